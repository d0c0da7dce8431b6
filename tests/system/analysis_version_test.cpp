// The updater's version records, the version check and the analysis, called
// inside the appliance sandbox against its fixed paths and tools.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/version_file.h"
#include "system/appliance.h"
#include "system/in_appliance.h"
#include "updater_analysis.h"
#include "updater_base.h"
#include "updater_records.h"

namespace {

using zarn::test::Appliance;
using zarn::test::BuiltProgram;
using zarn::test::InAppliance;
using zarn::test::VersionFile;

constexpr const char *kUpdateDir = "/volume1/upd@te";
// Both the system's zarninfo.conf and the archive's VERSION carry this by default, so the model
// comparison passes unless a test changes one side.
constexpr const char *kUnique = "zarn_x86_64_nxm4";

// The defaults describe a system at build 7321, the lowest build the tests below show accepted
// outside a network install. A case names just the fields in which it differs. The product is not
// derived from major and minor, so {.minor = 1} still writes productversion 7.0.
struct Version {
    int major = 7;
    int minor = 0;
    int phase = 0;
    int build = 7321;
    std::string product = "7.0"; // empty: no productversion key
};

VersionFile VersionOf(const Version &v)
{
    VersionFile f;
    f.Major(v.major).Minor(v.minor).Phase(v.phase).Build(v.build);
    if (!v.product.empty()) f.Product(v.product);
    return f;
}

// Sets up a system, an archive and a partition table with which the analysis succeeds, so that a
// test can break one condition and look for its code. The const members write files from the host
// side; the static ones call the updater and belong inside InAppliance.
class AnalysisTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This program from the build tree takes the place of sfdisk. Partition() supplies its
        // answers in /run/platform/sfdisk, and the tests read the arguments it was called with
        // from sfdisk.args.
        box.CopyIn(BuiltProgram("platform/sfdisk"), "/sbin/sfdisk");
        box.MakeDir("/run/platform/sfdisk");
        box.MakeDir(kUpdateDir);
        System(Version{});
        Patch(Version{.major = 7, .minor = 1, .build = 7400, .product = "7.1"});
        // A system partition of 2490240 KB that cannot be grown.
        Partition("sda1", "/dev/sda1   2048  4982527  4980480  fd\n");
        // sda1 covers sectors 2048 to 4982527, which makes 4980480 sectors of 512 bytes, and sda3
        // begins at the very next sector.
        Partition("sda3", "/dev/sda3   4982528  9176831  4194304  fd\n");
    }

    // Both files are rewritten on each call, so System(Version{}) also brings back the default
    // configuration after a test has changed it.
    void System(const Version &v, const std::string &conf = std::string("unique=\"") + kUnique + "\"\n") const
    {
        box.MakeDir("/etc.defaults");
        box.WriteFile("/etc.defaults/VERSION", VersionOf(v).Text());
        box.WriteFile("/etc.defaults/zarninfo.conf", conf);
    }

    void Patch(const Version &v, int64_t extract = 300000, int64_t package = 1000, const std::string &unique = kUnique,
               const std::string &dir = kUpdateDir) const
    {
        VersionFile f = VersionOf(v);
        if (!unique.empty()) f.Unique(unique);
        // The sizes are in KB and go in without quotes, while the version keys are quoted, so the
        // updater meets both forms in one file.
        f.ExtractKb(extract, VersionFile::kBare)
            .PackageKb(package, VersionFile::kBare)
            .IndexDbKb(10, VersionFile::kBare)
            .HdPackImgKb(20, VersionFile::kBare);
        box.WriteFile(dir + "/VERSION", f.Text());
    }

    void Partition(const std::string &name, const std::string &line) const
    {
        box.WriteFile("/run/platform/sfdisk/" + name, line);
    }

    // Inside the appliance: the analysis of the update directory.
    static int Analyze(int network = 0)
    {
        UPDTRun run;
        std::snprintf(run.facts.update_dir, sizeof run.facts.update_dir, "%s", kUpdateDir);
        run.facts.network_install = network;
        // The unmount of "/tmpRoot" reads the fact from the process's run.
        UPDTProcessRunSet(run);
        // The filled record is dropped: the tests judge by the returned code, the syslog and the
        // message file.
        UPDTPatchInfo rec{};
        return UPDTAnalyze(run, &rec);
    }

    // Inside the appliance: the version check of the system below "/"
    // against the update directory's archive; its result and stored code.
    static std::pair<int, int> Check(int network, int allow_same)
    {
        UPDTSysInfo sys{};
        UPDTPatchInfo patch{};
        int error = 0;
        // A step runs only if the one before it returned 0, so the stored code comes from the
        // first step that failed. After success the pair is {0, 0}, whatever was left in error.
        int rc = UPDTSysInfoGet("/", &sys, &error);
        if (rc == 0) rc = UPDTPatchInfoGet(kUpdateDir, &patch, &error);
        if (rc == 0) rc = UPDTVersionCheck(&sys, &patch, network, allow_same, &error);
        return {rc, rc ? error : 0};
    }

    // Inside the appliance: partition n's size, start and type, as
    // "size start type".
    static std::string PartitionOf(int n, const char *disk)
    {
        uint64_t start = 0, type = 0;
        // The size is signed because the lookup reports failure as -1.
        const int64_t size = RCPartitionConfigs(n, disk, &start, &type);
        char text[96];
        std::snprintf(text, sizeof text, "%" PRId64 " %" PRIu64 " 0x%" PRIx64, size, start, type);
        return text;
    }

    // A missing file reads as no text, so a test can compare one string whether or not a message
    // was written.
    std::string Message() const { return box.Exists("/tmp/update.message") ? box.ReadFile("/tmp/update.message") : ""; }

    // Comparing this line with the whole file also shows that nothing else was written to it.
    static std::string Extramsg(const std::string &text) { return "extramsg=\"" + text + "\"\n"; }

    // gtest builds a new fixture object for each test, so each test has its own appliance. The
    // cases inside one test share it: files and syslog lines of earlier cases are still there.
    Appliance box;
};

TEST_F(AnalysisTest, VersionPairs)
{
    // In this table 20 goes with a system below build 7321, 10 with an archive whose build is not
    // higher than the system's, and 13 with major version 1 on either side.
    struct Case {
        Version system;
        Version archive;
        int rc;
        // SyslogHas searches what was logged since the appliance started, so a row proves
        // something only if its fragment differs from those of the rows before it.
        const char *log;
        const char *extramsg; // "" for none
    } cases[] = {
        {{.build = 7320}, {.minor = 1, .build = 7400}, 20, "orgNXMVersion=700", "Please upgrade to NXM 6.0-7321 first."},
        {{.build = 7321}, {.minor = 1, .build = 7400}, 0, "orgBuildNumber = 7321, newBuildNumber=7400", ""},
        {{.build = 7321}, {.build = 7321}, 10, "orgBuildNumber = 7321, newBuildNumber=7321", ""},
        {{.build = 7400}, {.build = 7321}, 10, "orgBuildNumber = 7400, newBuildNumber=7321", ""},
        {{.major = 1, .build = 7400}, {.build = 7500}, 13, "orgMajorVersion=1, patch version: 7", ""},
        {{.build = 7400}, {.major = 1, .build = 7500}, 13, "orgMajorVersion=7, patch version: 1", ""},
    };
    for (const Case &c : cases) {
        // The message file outlives a run. Without this, the second row, which expects no message,
        // would find the text of the first.
        box.Remove("/tmp/update.message");
        System(c.system);
        Patch(c.archive);
        InAppliance(box, [&] { EXPECT_EQ(c.rc, Analyze()) << c.log; });
        EXPECT_TRUE(box.SyslogHas(c.log)) << c.log;
        EXPECT_EQ(*c.extramsg ? Extramsg(c.extramsg) : "", Message()) << c.log;
    }
}

// The refusal's text goes into root's own message file, which keeps its mode
// whatever the umask; a file made new, also in place of one another user
// planted in /tmp, is root's and takes the umask.
TEST_F(AnalysisTest, RefusalKeepsTheMessageFilesModeNewOneTakesTheUmask)
{
    // The umask of 077 takes away the bits for group and others, which is why a file made new
    // shows 600 while root's existing file stays at 644.
    struct Case {
        const char *what;
        bool file;          // a 0644 file stands there
        const char *owner;  // its owner
        const char *after;  // mode and owner afterwards
    } cases[] = {
        {"no message file", false, "", "600 0\n"},
        {"root's 0644 file", true, "0:0", "644 0\n"},
        {"another user's 0644 file", true, "65534:65534", "600 0\n"},
    };
    // Build 7320 is one below the minimum, so each case ends in the same refusal and differs only
    // in the file it finds.
    System({.build = 7320});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        box.Remove("/tmp/update.message");
        if (c.file) {
            // The old line tells the two outcomes apart: it survives if the file is kept and is
            // gone if a new file took its place.
            box.WriteFile("/tmp/update.message", "old=\"1\"\n", 0644);
            ASSERT_EQ(box.Sh(std::string("chown ") + c.owner + " /tmp/update.message").status, 0);
        }
        InAppliance(box, [&] {
            ::umask(077);
            EXPECT_EQ(20, Analyze());
        });
        EXPECT_EQ(box.Sh("stat -c '%a %u' /tmp/update.message").out, c.after);
        const std::string kept = c.file && std::string(c.owner) == "0:0" ? "old=\"1\"\n" : "";
        EXPECT_EQ(Message(), kept + Extramsg("Please upgrade to NXM 6.0-7321 first."));
    }
}

TEST_F(AnalysisTest, AcceptedCheckWritesTheUpdateLogInBothForms)
{
    Patch(Version{.minor = 1, .build = 7400, .product = "7.1"});
    // An ASSERT inside the lambda leaves the lambda alone; the macro around the call is what ends
    // the test.
    ASSERT_NO_FATAL_FAILURE(InAppliance(box, [&] { ASSERT_EQ(0, Analyze()); }));
    EXPECT_NE(std::string::npos, box.UpdateLog().find("\tUpgrade from version 7.0.7321 to version 7.1.7400\n"))
        << box.UpdateLog();

    // Build 7330 is below 7400, so the check accepts the archive although the system's minor
    // version, 2, is higher than the archive's 1.
    System(Version{.minor = 2, .phase = 3, .build = 7330, .product = ""}); // no productversion: still valid
    ASSERT_NO_FATAL_FAILURE(InAppliance(box, [&] { ASSERT_EQ(0, Analyze()); }));
    // Phase 3 appears between minor version and build, giving 7.2.3.7330, while the phase 0 of the
    // run above was left out, giving 7.0.7321.
    EXPECT_NE(std::string::npos, box.UpdateLog().find("\tUpgrade from version 7.2.3.7330 to version 7.1.7400\n"))
        << box.UpdateLog();
}

TEST_F(AnalysisTest, MinimumVersionTexts)
{
    // The rows sit on both sides of each step: 2.0 is sent to 2.1, 2.1 and 4.2 to 4.3, 4.3 and
    // 4.99 to 5.0. From 5.0 on the build counts as well, with 5564 sent to 5.2-5565 and 5565 to
    // 6.0-7321.
    struct Case {
        int major, minor, build;
        const char *text;
    } cases[] = {
        {2, 0, 7000, "Please upgrade to NXM 2.1 first."},    {2, 1, 7000, "Please upgrade to NXM 4.3 first."},
        {4, 2, 7000, "Please upgrade to NXM 4.3 first."},    {4, 3, 7000, "Please upgrade to NXM 5.0 first."},
        {4, 99, 7000, "Please upgrade to NXM 5.0 first."},   {5, 0, 5564, "Please upgrade to NXM 5.2-5565 first."},
        {5, 0, 5565, "Please upgrade to NXM 6.0-7321 first."}, {6, 2, 7320, "Please upgrade to NXM 6.0-7321 first."},
    };
    for (const Case &c : cases) {
        System(Version{.major = c.major, .minor = c.minor, .build = c.build});
        // The check itself returns -1 and stores 20, where Analyze() returns the code directly.
        InAppliance(box, [&] { EXPECT_EQ(Check(0, 0), std::make_pair(-1, 20)) << c.text; });
        // The file is not removed between rows, so this also shows that a new refusal replaces the
        // earlier extramsg line instead of adding a second one.
        EXPECT_EQ(Extramsg(c.text), Message());
    }
}

TEST_F(AnalysisTest, NetworkInstallAndDiskCheckAcceptTheSameBuild)
{
    // Either flag lets an equal build through, 7400 on 7400, which is refused with 10 when both
    // are 0. A network install still refuses the older build 7399.
    struct Case {
        int system, archive;
        int network, allow_same;
        std::pair<int, int> expected; // result and stored code
    } cases[] = {
        {7400, 7400, 1, 0, {0, 0}}, {7400, 7399, 1, 0, {-1, 10}},
        {7400, 7400, 0, 1, {0, 0}}, {7400, 7400, 0, 0, {-1, 10}},
        {7000, 7400, 1, 0, {0, 0}}, // an old system is no refusal in a network install
    };
    for (const Case &c : cases) {
        System(Version{.build = c.system});
        Patch(Version{.build = c.archive});
        InAppliance(box, [&] {
            EXPECT_EQ(c.expected, Check(c.network, c.allow_same))
                << c.system << " " << c.archive << " " << c.network << c.allow_same;
        });
    }
}

TEST_F(AnalysisTest, ModelIdentifierIsComparedWithoutCase)
{
    // The sizes repeat the defaults, just to reach the argument for the identifier.
    Patch(Version{.build = 7400}, 300000, 1000, "ZARN_X86_64_NXM4");
    InAppliance(box, [&] { EXPECT_EQ(0, Analyze()); });
    Patch(Version{.build = 7400}, 300000, 1000, "zarn_arm_nxm2");
    InAppliance(box, [&] { EXPECT_EQ(12, Analyze()); });
    // The log names the system's identifier first and the archive's second.
    EXPECT_TRUE(box.SyslogHas("Org Unique = [zarn_x86_64_nxm4], New Unique=[zarn_arm_nxm2]"));
}

TEST_F(AnalysisTest, UnreadableRecordsGiveTheirCodes)
{
    Patch(Version{.build = 7400}, 300000, 1000, "");
    InAppliance(box, [&] { EXPECT_EQ(9, Analyze()); }); // archive without model identifier

    Patch(Version{.build = 0});
    InAppliance(box, [&] { EXPECT_EQ(7, Analyze()); });
    // The numbers are build, major and minor version, so build 0 of 7.0 reads 0, 7, 0.
    EXPECT_TRUE(box.SyslogHas("bad buildnumber or version of patch in [/volume1/upd@te]: 0, 7, 0"));

    box.WriteFile(std::string(kUpdateDir) + "/VERSION", "");
    InAppliance(box, [&] { EXPECT_EQ(7, Analyze()); });
    EXPECT_TRUE(box.SyslogHas("the file [/volume1/upd@te/VERSION]"));

    // The archive is made valid again first, so that the system's own record is the one at fault
    // from here on.
    Patch(Version{.build = 7400});
    System(Version{}, "os_name=\"NXM\"\n");
    InAppliance(box, [&] { EXPECT_EQ(8, Analyze()); });
    EXPECT_TRUE(box.SyslogHas("fail to read company in //etc.defaults/zarninfo.conf"));

    System(Version{});
    // This leaves out the minor version. The call before it restored the configuration, which
    // would otherwise still give 8.
    box.WriteFile("/etc.defaults/VERSION", VersionFile().Major(7).Build(7321).Text());
    InAppliance(box, [&] { EXPECT_EQ(6, Analyze()); });
    EXPECT_TRUE(box.SyslogHas("fail to read minor version in //etc.defaults/VERSION"));
}

TEST_F(AnalysisTest, SystemPartitionSizeAtTheBoundary)
{
    // 4980480 sectors are 2490240 KB; 10240 KB stay free.
    Patch(Version{.build = 7400}, 2490240 - 10240);
    InAppliance(box, [&] { EXPECT_EQ(0, Analyze()); });
    // The first 20 characters are exactly the first recorded call with its newline; later calls
    // may follow in the same file.
    EXPECT_EQ("-l -uS -N1 /dev/sda\n", box.ReadFile("/run/platform/sfdisk.args").substr(0, 20));

    Patch(Version{.build = 7400}, 2490240 - 10240 + 1);
    InAppliance(box, [&] { EXPECT_EQ(16, Analyze()); });
    EXPECT_TRUE(box.SyslogHas("System Partition is not sufficient. (2490240 < 2490241)"));
    EXPECT_EQ(Extramsg("System volume is insufficient to extract upgrade patch, please backup all files and restore "
                       "to factory default."),
              Message());
}

TEST_F(AnalysisTest, ResizableSystemPartitionCountsAsGrown)
{
    // Sectors 2048 to 532129 make 530082, the largest size accepted as resizable below; 530083 is
    // refused.
    Partition("sda1", "/dev/sda1   2048  532129  530082  fd\n");
    Partition("sda3", "/dev/sda3   1333332  9176831  7843500  fd\n");
    InAppliance(box, [] {
        EXPECT_EQ(1, UPDTSysPartResizable(530082));
        EXPECT_EQ(1, UPDTSysPartResizable(273042));
        EXPECT_EQ(0, UPDTSysPartResizable(530083));
    });
    // The partition holds just 265041 KB, yet the limit lies at 361431 KB: 351191 + 10240 passes
    // and one KB more does not. A partition that can grow is thus measured by its later size.
    Patch(Version{.build = 7400}, 361431 - 10240);
    InAppliance(box, [&] { EXPECT_EQ(0, Analyze()); });
    Patch(Version{.build = 7400}, 361431 - 10240 + 1);
    InAppliance(box, [&] { EXPECT_EQ(16, Analyze()); });

    // A data partition that starts too early: the partition keeps its own size.
    Partition("sda3", "/dev/sda3   1333331  9176831  7843501  fd\n");
    InAppliance(box, [] { EXPECT_EQ(0, UPDTSysPartResizable(530082)); });
    EXPECT_TRUE(box.SyslogHas("System Partition is not resizeable. (1333331)"));
    // With sda3 one sector too early the limit falls back to 530082 / 2 = 265041 KB, so 254801 KB
    // is the most that can be extracted.
    Patch(Version{.build = 7400}, 265041 - 10240);
    InAppliance(box, [&] { EXPECT_EQ(0, Analyze()); });
    Patch(Version{.build = 7400}, 265041 - 10240 + 1);
    InAppliance(box, [&] { EXPECT_EQ(16, Analyze()); });
}

TEST_F(AnalysisTest, AliNxmModelsUsePartitionsFiveAndSeven)
{
    // With ali_nxm set, partition 5 is asked for the system's size and partition 7 for the start
    // of the data.
    System(Version{}, std::string("unique=\"") + kUnique + "\"\nali_nxm=\"yes\"\n");
    Partition("sda5", "/dev/sda5   2048  532129  530082  fd\n");
    Partition("sda7", "/dev/sda7   1400000  9176831  7776832  fd\n");
    Patch(Version{.build = 7400}, 361431 - 10240);
    InAppliance(box, [&] { EXPECT_EQ(0, Analyze()); });
    // The result alone would not show which partition was read, because sda1 from SetUp is large
    // enough too. The recorded arguments do.
    EXPECT_NE(std::string::npos, box.ReadFile("/run/platform/sfdisk.args").find("-l -uS -N5 /dev/sda\n"));
    EXPECT_NE(std::string::npos, box.ReadFile("/run/platform/sfdisk.args").find("-l -uS -N7 /dev/sda\n"));
}

TEST_F(AnalysisTest, RaidSystemPartitionSizeFromTheDevice)
{
    // With supportraid set, the size comes from the block device /dev/md0 instead of a partition.
    System(Version{}, std::string("unique=\"") + kUnique + "\"\nsupportraid=\"yes\"\n");
    box.AddBlockDevice("/dev/md0", 64ull << 20, ""); // 65536 KB
    Patch(Version{.build = 7400}, 65536 - 10240);
    InAppliance(box, [&] { EXPECT_EQ(0, Analyze()); });
    Patch(Version{.build = 7400}, 65536 - 10240 + 1);
    InAppliance(box, [&] { EXPECT_EQ(16, Analyze()); });
    EXPECT_FALSE(box.Exists("/run/platform/sfdisk.args")); // the partition table is not asked
}

TEST_F(AnalysisTest, PartitionLinesMustBeNumbers)
{
    InAppliance(box, [] {
        // The disk may be named with or without its /dev/ prefix.
        EXPECT_EQ("4980480 2048 0xfd", PartitionOf(1, "/dev/sda"));
        EXPECT_EQ("4980480 2048 0xfd", PartitionOf(1, "sda"));
    });
    const char *bad[] = {
        "/dev/sda1   2048  4982527  49x0480  fd\n", // not a number
        "/dev/sda1   *  2048  4982527  4980480  fd\n", // a boot-flag column
        "/dev/sda1   2048  4982527  4980480\n",     // no type id
        "/dev/sda1   2048  4982527  4980480  zz\n", // not hexadecimal
        "/dev/sda1   -2048  4982527  4980480  fd\n",
        "",
    };
    for (const char *line : bad) {
        Partition("sda1", line);
        InAppliance(box, [&] { EXPECT_EQ(-1, RCPartitionConfigs(1, "/dev/sda", nullptr, nullptr)) << line; });
    }
    // sda1 still holds the last bad line here, and the analysis answers with the same code as for
    // a partition that is too small.
    InAppliance(box, [&] { EXPECT_EQ(16, Analyze()); }); // a size that cannot be learnt is not enough
    EXPECT_TRUE(box.SyslogHas("RCPartitionConfigs(/dev/sda1) failed"));
    InAppliance(box, [] { EXPECT_EQ(-1, RCPartitionConfigs(0, "/dev/sda", nullptr, nullptr)); });
}

class PackageSpaceTest : public AnalysisTest {
protected:
    void SetUp() override
    {
        AnalysisTest::SetUp();
        // Only a network install reaches the package check of an old system;
        // it then looks for the system on the disks.
        box.AddDisk("/dev/sda", {{32ull << 20, "ext4"}});
        // Build 7277 lies below the minimum of 7321, so Analyze() without the network flag would
        // stop at the version check with 20. The tests here therefore pass 1.
        System(Version{.build = 7277});
        Patch(Version{.build = 7400}, 300000, 1000);
    }

    // Free KB of a volume, made even so that it can equal 2 x packageextractsize.
    int64_t EvenAvailableKB(const std::string &mount)
    {
        for (int i = 0; i < 4; ++i) {
            auto r = box.Sh("stat -f -c '%a %S' " + mount);
            int64_t blocks = std::stoll(r.out), size = std::stoll(r.out.substr(r.out.find(' ') + 1));
            // With blocks of 2 KB or more the result is already even. With 1 KB blocks it can be
            // odd, and a pad file of 1 KB shifts it; conv=fsync gets the block allocated before
            // the next look.
            int64_t kb = blocks * size / 1024;
            if (kb % 2 == 0) return kb;
            box.Sh("dd if=/dev/zero of=" + mount + "/pad" + std::to_string(i) + " bs=1024 count=1 conv=fsync");
        }
        ADD_FAILURE() << "no even free space on " << mount;
        return 0;
    }
};

TEST_F(PackageSpaceTest, OnlyExternalVolumesPass)
{
    box.AddVolume("/volumeUSB1/usbshare", 32ull << 20);
    // 1 << 30 KB is 1 TiB, far beyond the 32 MiB volume, so this passes only if external volumes
    // are not measured.
    Patch(Version{.build = 7400}, 300000, 1 << 30);
    InAppliance(box, [&] { EXPECT_EQ(0, Analyze(1)); });
    EXPECT_TRUE(box.SyslogHas("CheckPackageSize, err=0"));
    EXPECT_FALSE(box.SyslogHas("Find ["));
}

TEST_F(PackageSpaceTest, InternalVolumeNeedsMoreThanTwiceThePackage)
{
    // ext2: no delayed allocation or lazy set-up that moves the free space.
    box.AddVolume("/volume1", 64ull << 20, "ext2");
    box.AddVolume("/volumeUSB1/usbshare", 32ull << 20);

    int64_t avail = EvenAvailableKB("/volume1");
    ASSERT_GT(avail, 0);
    // Twice avail / 2 is avail itself, because avail is even, and the check wants more than that.
    Patch(Version{.build = 7400}, 300000, avail / 2); // exactly the free space: not enough
    InAppliance(box, [&] { EXPECT_EQ(16, Analyze(1)); });
    char mb[64];
    // The integer division comes before the cast on purpose: 50000 KB give 48 + 1 and print as
    // 49.00, not 49.83.
    std::snprintf(mb, sizeof mb, "%.2f", static_cast<double>(avail / 1024 + 1));
    EXPECT_EQ(Extramsg(std::string("Insufficient capacity for update. Please make sure the volume has at least ") + mb +
                       " MB available."),
              Message());
    EXPECT_TRUE(box.SyslogHas("[CheckPackageSize] Find [2] internal volume, external volume count= [1]"));
    EXPECT_TRUE(box.SyslogHas("CheckPackageSize, err=-1"));

    // Free space is measured afresh, as it may have moved since. Twice avail / 2 - 1 is avail - 2,
    // which leaves room to spare.
    avail = EvenAvailableKB("/volume1");
    Patch(Version{.build = 7400}, 300000, avail / 2 - 1);
    InAppliance(box, [&] { EXPECT_EQ(0, Analyze(1)); });
    EXPECT_TRUE(box.SyslogHas("CheckPackageSize, err=0"));
}

TEST_F(PackageSpaceTest, NewerSystemOnTheDiskRefusesTheArchive)
{
    // The system on the disk gets build 7500 while the running one stays at 7277, so a refusal
    // with 10 shows that the disk's version was compared. The VERSION text serves as printf's
    // format, which works because it holds no percent sign, backslash or single quote.
    auto r = box.Sh("set -e; mkdir -p /mnt/d; mount /dev/sda1 /mnt/d; mkdir -p /mnt/d/etc.defaults\n"
                    "cp /etc.defaults/zarninfo.conf /mnt/d/etc.defaults/\n"
                    "printf '" + VersionOf(Version{.build = 7500}).Text() + "' > /mnt/d/etc.defaults/VERSION\n"
                    "umount /mnt/d");
    ASSERT_EQ(0, r.status) << r.err;
    InAppliance(box, [&] { EXPECT_EQ(10, Analyze(1)); });
    EXPECT_TRUE(box.SyslogHas("orgBuildNumber = 7500, newBuildNumber=7400"));
    EXPECT_EQ("", box.Sh("awk '$2 == \"/tmpRoot\"' /proc/mounts").out); // released again
}

TEST_F(PackageSpaceTest, EmptyDiskIsNoRefusal)
{
    // sda1 holds just the fresh ext4 from SetUp, so there is no installed version to compare the
    // archive with.
    InAppliance(box, [&] { EXPECT_EQ(0, Analyze(1)); });
    EXPECT_EQ("", box.Sh("awk '$2 == \"/tmpRoot\"' /proc/mounts").out);
}

} // namespace
