// The manifest lines of an archive entry picked from the manifest's text:
// by the path field alone, ignoring case, the entry itself or what lies
// below it as a directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "support/tempdir.h"
#include "updater_manifest.h"
#include "zarn/owners.h"

namespace {

using zarn::test::TempDir;

struct Case {
    const char *line;
    bool picked;
};

// Every line is asked for with the name "sas_tool".
const Case kCases[] = {
    {"1 2 sas_tool 3 4", true},
    {"   1 2 sas_tool 3 4", true},
    {"\t1\t2\tSAS_Tool\t3\t4", true},
    {"1 2 sas_tool", true},
    {"1 2 sas_tool/fw.bin 3 4", true},
    {"1 2 sas_tool/sub/fw.bin 3 4", true},
    {"1 2 sas_tool/ 3 4", false},
    {"1 2 sas_tool2 3 4", false},
    {"1 2 sas_tool.old 3 4", false},
    {"1 2 old/sas_tool 3 4", false},
    {"1 2 sas-tool 3 4", false},
    {"sas_tool 1 2 3 4", false},
    {"1 sas_tool 2 3 4", false},
    {"1 2", false},
    {"#Zarncksum 1 2 3", false},
    {"", false},
};

class ManifestTreeScan : public ::testing::Test {
protected:
    // The scan of manifest for name: its result, and what it wrote after
    // the text out held already.
    int Scan(const std::string &manifest, const char *name, std::string *picked, const std::string &before = "")
    {
        dir_.Write("checksum.zarn", manifest);
        dir_.Write("lines", before);
        zarn::UniqueFd in(::open(dir_.Path("checksum.zarn").c_str(), O_RDONLY | O_CLOEXEC));
        zarn::UniqueFd out(::open(dir_.Path("lines").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        const int rc = UPDTManifestTreeScan(in.get(), name, out.get());
        *picked = dir_.Read("lines").substr(before.size());
        return rc;
    }
    TempDir dir_;
};

TEST_F(ManifestTreeScan, PicksByThePathFieldAlone)
{
    for (const Case &c : kCases) {
        std::string picked;
        const int rc = Scan(std::string(c.line) + "\n", "sas_tool", &picked);
        EXPECT_EQ(rc, c.picked ? 0 : 1 << 8) << "[" << c.line << "]";
        EXPECT_EQ(picked, c.picked ? std::string(c.line) + "\n" : "") << "[" << c.line << "]";
    }
}

// In manifest order, appended to what the work file holds, the last line
// ended as every other; a name is no pattern.
TEST_F(ManifestTreeScan, AppendsTheLinesInManifestOrder)
{
    std::string picked;
    EXPECT_EQ(Scan("1 2 rd.gz 3 4\n5 6 zImage 7 8\n9 9 rdXgz 9 9\n10 11 RD.GZ 12 13", "rd.gz", &picked, "0 0 x 0 0\n"), 0);
    EXPECT_EQ(picked, "1 2 rd.gz 3 4\n10 11 RD.GZ 12 13\n");
}

TEST_F(ManifestTreeScan, UnreadableManifestIsTrouble)
{
    zarn::UniqueFd out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    EXPECT_EQ(UPDTManifestTreeScan(-1, "zImage", out.get()), 2 << 8);
    zarn::UniqueFd dir(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(UPDTManifestTreeScan(dir.get(), "zImage", out.get()), 2 << 8);
}

} // namespace
