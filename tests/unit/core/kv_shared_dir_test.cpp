// The key=value writers in a directory every user may write (/tmp): what
// another user planted at the name is never followed, waited on, read or
// kept; root's own file there is rewritten as anywhere else. And the modes
// the writers give, there and in a private directory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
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
    mode_t made_new;                           // the mode of a file it makes new
    bool exact;                                // made_new as it stands, else less the umask
};

const Writer kWriters[] = {
    {"single key", [](const char *p) { return ZARNLIBCFileSetKeyValue(p, "reason", "x", nullptr); }, "reason=x\n", 0666, false},
    {"key set",
     [](const char *p) {
         zarn::UniqueSzHash h(ZARNLIBCSzHashAlloc(0));
         if (!h || ZARNLIBCSzHashSetValue(zarn::InOutParam(h), "reason", "x") < 0) return -1;
         return ZARNLIBCFileSetKeys(p, h.get(), nullptr, nullptr);
     },
     "reason=x\n", 0644, true},
    {"pairs",
     [](const char *p) {
         zarn::UniqueSzHash h(ZARNLIBCSzHashAlloc(0));
         if (!h || ZARNLIBCSzHashSetValue(zarn::InOutParam(h), "reason", "x") < 0) return -1;
         return ZARNLIBCFileSetPair(p, h.get(), nullptr);
     },
     "reason=x\n", 0666, false},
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

// A user plants a directory at the name again whenever it is free, in a
// tight loop: however often it wins between two steps of a rewrite, every
// rewrite ends with root's file at the name.
TEST(FileSetKeyValueSharedDir, RewritesHoldAgainstAUserReplantingDirectories)
{
    constexpr int kCalls = 100;
    for (const Writer &w : kWriters) {
        SCOPED_TRACE(w.name);
        Tmp t;
        const auto call = [&] { return w.write(t.name.c_str()) >= 0; };
        EXPECT_EQ(FailuresAgainstAReplantingUser(t, kCalls, call, w.text), 0) << "rewrites failed of " << 2 * kCalls;
        SecretIntact(t);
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

// A missing file is made new with the writer's mode, less the umask unless
// the writer names an exact one; a rewrite keeps the file's mode whatever
// the umask. Another user's file planted in a shared directory lends
// nothing: root's file replaces it as a new one.
TEST(FileSetKeyValueModes, NewFilesTakeTheUmaskRewritesKeepTheMode)
{
    enum Before { kMissing, kOwn0644, kPlanted0644 };
    struct Case {
        const char *what;
        bool shared;
        Before before;
    };
    const Case cases[] = {
        {"missing, private directory", false, kMissing},
        {"root's 0644 file, private directory", false, kOwn0644},
        {"missing, shared directory", true, kMissing},
        {"root's 0644 file, shared directory", true, kOwn0644},
        {"another user's 0644 file, shared directory", true, kPlanted0644},
    };
    for (const Writer &w : kWriters) {
        for (const Case &c : cases) {
            for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
                char umask_text[8];
                std::snprintf(umask_text, sizeof umask_text, "%04o", static_cast<unsigned>(mask));
                SCOPED_TRACE(std::string(w.name) + ": " + c.what + ", umask " + umask_text);
                Tmp t;
                if (!c.shared) {
                    ASSERT_EQ(::chmod(t.dir.path().c_str(), 0755), 0);
                }
                if (c.before != kMissing) {
                    t.dir.Write("status", "old=1\n");
                    ASSERT_EQ(::chmod(t.name.c_str(), 0644), 0);
                    if (c.before == kPlanted0644) {
                        ASSERT_EQ(::chown(t.name.c_str(), kNobody, kNobody), 0);
                    }
                }
                const mode_t old = ::umask(mask);
                const int rc = w.write(t.name.c_str());
                ::umask(old);
                ASSERT_GE(rc, 0);
                const mode_t made_new = w.exact ? w.made_new : w.made_new & ~mask;
                const struct stat st = LstatOf(t.name);
                const mode_t want = c.before == kOwn0644 ? 0644 : made_new;
                EXPECT_EQ(st.st_mode & 07777, want) << std::oct << "mode 0" << (st.st_mode & 07777) << ", not 0" << want;
                EXPECT_EQ(st.st_uid, 0u);
            }
        }
    }
}

} // namespace
