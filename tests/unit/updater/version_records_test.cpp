// The version records read from a system root and an update directory, and
// the dotted-version comparison.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/tempdir.h"
#include "updater_analysis.h"
#include "updater_records.h"

namespace {

using zarn::test::TempDir;

// Builds a system root in a temporary directory. UPDTSysInfoGet takes unique and os_name from
// zarninfo.conf and the version fields from VERSION, both under etc.defaults, which SetUp makes
// before a test writes them.
class SysInfoTest : public ::testing::Test {
protected:
    void SetUp() override { mkdir(root.Path("etc.defaults").c_str(), 0755); }
    void Conf(const std::string &text) { root.Write("etc.defaults/zarninfo.conf", text); }
    void Version(const std::string &text) { root.Write("etc.defaults/VERSION", text); }
    TempDir root;
};

TEST_F(SysInfoTest, ReadsEveryField)
{
    Conf("unique=\"zarn_x86_64_nxm4\"\nos_name=\"NXMX\"\n");
    Version("majorversion=\"7\"\nminorversion=\"123\"\nbuildphase=\"4\"\nproductversion=\"7.1\"\nbuildnumber=\"7400\"\n");
    UPDTSysInfo rec{};
    int error = 0;
    ASSERT_EQ(0, UPDTSysInfoGet(root.path().c_str(), &rec, &error));
    EXPECT_EQ(7, rec.major);
    EXPECT_EQ(123, rec.minor);
    // 7 * 100 + 123 % 100 = 723, while minor itself keeps the full 123.
    EXPECT_EQ(723, rec.version); // the minor version counts modulo 100
    EXPECT_EQ(4, rec.buildphase);
    EXPECT_EQ(7400, rec.buildnumber);
    EXPECT_STREQ("7.1", rec.productversion);
    EXPECT_STREQ("zarn_x86_64_nxm4", rec.unique);
    EXPECT_STREQ("NXMX", rec.os_name);
}

TEST_F(SysInfoTest, MissingOsNameAndProductVersionHaveDefaults)
{
    // Values may stand without quotes, too.
    Conf("unique=u\n");
    Version("majorversion=6\nminorversion=2\nbuildphase=0\nbuildnumber=7321\n");
    UPDTSysInfo rec{};
    int error = 0;
    ASSERT_EQ(0, UPDTSysInfoGet(root.path().c_str(), &rec, &error));
    EXPECT_STREQ("NXM", rec.os_name);
    EXPECT_STREQ("", rec.productversion);
}

TEST_F(SysInfoTest, FailuresStoreTheirCode)
{
    // Code 8 means zarninfo.conf has no unique; 6 means a number in VERSION is missing, malformed,
    // too long or too low. Major 0 with minor 99 gives 0 * 100 + 99 = 99, which is refused.
    struct Case {
        const char *conf;
        const char *version;
        int error;
    } cases[] = {
        {"os_name=NXM\n", "majorversion=6\nminorversion=2\nbuildphase=0\nbuildnumber=7321\n", 8},
        {"unique=u\n", "minorversion=2\nbuildphase=0\nbuildnumber=7321\n", 6},
        {"unique=u\n", "majorversion=6\nminorversion=2\nbuildphase=0\n", 6},
        {"unique=u\n", "majorversion=12345\nminorversion=2\nbuildphase=0\nbuildnumber=7321\n", 6}, // 5 bytes
        {"unique=u\n", "majorversion=6\nminorversion=2\nbuildphase=0\nbuildnumber=0\n", 6},
        {"unique=u\n", "majorversion=0\nminorversion=99\nbuildphase=0\nbuildnumber=7321\n", 6}, // version 99
        {"unique=u\n", "majorversion=x\nminorversion=2\nbuildphase=0\nbuildnumber=7321\n", 6},
    };
    for (const Case &c : cases) {
        Conf(c.conf);
        Version(c.version);
        UPDTSysInfo rec{};
        int error = 0;
        EXPECT_EQ(-1, UPDTSysInfoGet(root.path().c_str(), &rec, &error)) << c.version;
        EXPECT_EQ(c.error, error) << c.version;
    }
    int error = 0;
    EXPECT_EQ(-1, UPDTSysInfoGet(nullptr, nullptr, &error));
    // Null arguments fail without storing a code, so the return value has to be checked first.
    EXPECT_EQ(0, error);
}

class PatchInfoTest : public ::testing::Test {
protected:
    // A complete record, from which the failure tests remove one line at a time. Its extractsize
    // of 5000000000 does not fit in 32 bits, so the field must be wider.
    static constexpr const char *kFull =
        "unique=\"zarn_x86_64_nxm4\"\nmajorversion=\"7\"\nminorversion=\"1\"\nbuildphase=\"0\"\n"
        "productversion=\"7.1\"\nbuildnumber=\"7400\"\nextractsize=\"5000000000\"\npackageextractsize=\"2000\"\n"
        "indexdbextractsize=\"30\"\nzarnhdpackimgextractsize=\"40\"\n";
    // Folds result and code into one number, 0 for success, so that each check is a single
    // comparison.
    int Read(UPDTPatchInfo *rec)
    {
        int error = 0;
        return UPDTPatchInfoGet(dir.path().c_str(), rec, &error) == 0 ? 0 : error;
    }
    TempDir dir;
};

TEST_F(PatchInfoTest, ReadsEveryField)
{
    dir.Write("VERSION", kFull);
    UPDTPatchInfo rec{};
    ASSERT_EQ(0, Read(&rec));
    EXPECT_STREQ("zarn_x86_64_nxm4", rec.unique);
    EXPECT_STREQ("7.1", rec.productversion);
    // 7 * 100 + 1 = 701, the same formula as for the system's record.
    EXPECT_EQ(701, rec.version);
    EXPECT_EQ(7400, rec.buildnumber);
    EXPECT_EQ(5000000000LL, rec.extractsize);
    EXPECT_EQ(2000, rec.packageextractsize);
    EXPECT_EQ(30, rec.indexdbextractsize);
    EXPECT_EQ(40, rec.zarnhdpackimgextractsize);
}

TEST_F(PatchInfoTest, FailuresStoreTheirCode)
{
    const std::string full = kFull;
    // Returns a copy of the record without the key's line, newline included. The first match is
    // the one cut: "extractsize=" also occurs inside packageextractsize, so extractsize has to
    // stand before it in kFull.
    auto without = [&](const std::string &key) {
        std::string s = full;
        size_t at = s.find(key + "=");
        return s.erase(at, s.find('\n', at) - at + 1);
    };
    UPDTPatchInfo r{};
    // A missing unique has its own code, 9; the numeric keys below share 7.
    dir.Write("VERSION", without("unique"));
    EXPECT_EQ(9, Read(&r));
    for (const char *key : {"majorversion", "minorversion", "buildphase", "buildnumber", "extractsize",
                            "packageextractsize", "indexdbextractsize", "zarnhdpackimgextractsize"}) {
        dir.Write("VERSION", without(key));
        EXPECT_EQ(7, Read(&r)) << key;
    }
    dir.Write("VERSION", without("productversion")); // may be missing
    EXPECT_EQ(0, Read(&r));

    // An empty file lacks unique as well, yet it reports 7 and not 9.
    dir.Write("VERSION", "");
    EXPECT_EQ(7, Read(&r));
    dir.Write("VERSION", kFull);
    // Root can open a file whatever its mode, so in a test run as root the 7 has to come from a
    // look at the mode bits.
    chmod(dir.Path("VERSION").c_str(), 0044); // the owner may not read it
    EXPECT_EQ(7, Read(&r));
    // The file must go first, since mkdir() fails on a name that is taken. A directory called
    // VERSION is then refused like an unreadable file.
    unlink(dir.Path("VERSION").c_str());
    mkdir(dir.Path("VERSION").c_str(), 0755);
    EXPECT_EQ(7, Read(&r));
}

TEST(VersionCompare, DottedVersions)
{
    // Parts compare one by one, and a version that runs out of parts is the lower: 6.2 comes
    // before 6.2.1. An empty last part adds nothing, so 6.2. equals 6.2. The words alpha, beta and
    // rc rise in that order, rc stays below the number 0, and RC counts as rc. An unknown word
    // such as x equals 0.
    struct Case {
        const char *a, *b;
        int result;
    } cases[] = {
        {"6.2", "6.2.1", -1}, {"6.2.1", "6.2", 1}, {"1.beta", "1.alpha", 1}, {"1.rc", "1.0", -1},
        {"1.RC", "1.beta", 1}, {"7.0", "7.0", 0},  {"10.1", "9.9", 1},       {"", "1", -1},
        {"1", "", 1},          {"", "", 0},        {"6.2", "6.2.", 0},       {"2.x", "2.0", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(c.result, UPDTVersionCompare(c.a, c.b)) << c.a << " vs " << c.b;
    // A null on either side gives 0, the same answer as for equal versions, so a caller that must
    // tell them apart has to test for null itself.
    EXPECT_EQ(0, UPDTVersionCompare(nullptr, "1"));
    EXPECT_EQ(0, UPDTVersionCompare("1", nullptr));
}

} // namespace
