// The key=value writers in a directory every user may write (/tmp): what
// another user planted at the name is never followed, waited on, read or
// kept; root's own file there is rewritten as anywhere else.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>

#include "planted_fixture.h"
#include "zarn/core.h"
#include "zarn/owners.h"

namespace {

using namespace zarn::test;

struct Writer {
    const char *name;
    std::function<int(const char *path)> write; // result >= 0: success
    const char *text;                          // the file then holds exactly this
};

const Writer kWriters[] = {
    {"single key", [](const char *p) { return ZARNLIBCFileSetKeyValue(p, "reason", "x", nullptr); }, "reason=x\n"},
    {"key set",
     [](const char *p) {
         zarn::UniqueSzHash h(ZARNLIBCSzHashAlloc(0));
         if (!h || ZARNLIBCSzHashSetValue(zarn::InOutParam(h), "reason", "x") < 0) return -1;
         return ZARNLIBCFileSetKeys(p, h.get(), nullptr, nullptr);
     },
     "reason=x\n"},
    {"pairs",
     [](const char *p) {
         zarn::UniqueSzHash h(ZARNLIBCSzHashAlloc(0));
         if (!h || ZARNLIBCSzHashSetValue(zarn::InOutParam(h), "reason", "x") < 0) return -1;
         return ZARNLIBCFileSetPair(p, h.get(), nullptr);
     },
     "reason=x\n"},
};

TEST(FileSetKeyValueSharedDir, PlantedNamesAreReplacedUnread)
{
    for (const Writer &w : kWriters) {
        for (const Hazard &h : Hazards()) {
            SCOPED_TRACE(std::string(w.name) + ": " + h.what);
            Tmp t;
            h.plant(t);
            EXPECT_GE(w.write(t.name.c_str()), 0);
            RootsOwnFile(t, w.text);
            h.intact(t);
        }
    }
}

TEST(FileSetKeyValueSharedDir, RootsOwnFileKeepsItsLinesAndMode)
{
    Tmp t;
    t.dir.Write("status", "keep=1\nreason=old\n");
    ASSERT_EQ(::chmod(t.name.c_str(), 0640), 0);
    EXPECT_EQ(ZARNLIBCFileSetKeyValue(t.name.c_str(), "reason", "new", nullptr), 1);
    RootsOwnFile(t, "keep=1\nreason=new\n", 0640);
}

} // namespace
