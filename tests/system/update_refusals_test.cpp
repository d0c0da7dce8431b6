// Every way the update road ends before a boot file is written, each caused
// for real on the prepared appliance: the refusal leaves its status, its last
// progress record and its update-log line, and nothing else.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/version_file.h"
#include "system/appliance.h"
#include "system/mounts.h"
#include "system/must.h"
#include "system/sample_archive.h"
#include "system/update_road_fixture.h"

namespace {

using zarn::test::Appliance;
using zarn::test::kUpdater;
using zarn::test::Must;
using zarn::test::SampleArchive;

constexpr const char kArchiveVersion[] = "/volume1/upd@te/VERSION";

struct Refusal {
    std::string name;
    std::function<void(Appliance &)> setup; // on the prepared appliance
    std::vector<std::string> args;          // the updater's arguments
    int status;
    std::string record;                   // the last progress record
    std::vector<std::string> syslog;      // lines that name the cause
    std::string message = {};             // the "extramsg" left for the user, if any
    SampleArchive archive = {};           // the archive the appliance receives
    std::vector<std::string> start = {kUpdater}; // how the updater is started
    std::string cwd = "/";
};

void PrintTo(const Refusal &r, std::ostream *os) { *os << r.name; }

void DropKey(Appliance &box, const std::string &file, const std::string &key)
{
    Must(box.Sh("sed -i '/^" + key + "=/d' " + file), "drop " + key);
}

// Zeroes the start of a device: its file system is gone, the device stays.
void WipeFileSystem(Appliance &box, const std::string &device)
{
    Must(box.Sh("dd if=/dev/zero of=" + device + " bs=64k count=32 conv=notrunc,fsync status=none"),
         "wipe " + device);
}

void RunningVersion(Appliance &box, int build)
{
    box.WriteFile("/etc.defaults/VERSION", zarn::test::VersionFile::OfSystem(build).Text());
}

SampleArchive OtherModel()
{
    SampleArchive a;
    a.unique = "zarn_x86_64_nxm8";
    return a;
}

SampleArchive MajorOne()
{
    SampleArchive a;
    a.major = 1;
    return a;
}

// A shell that leaves its working directory in the /proc directory of a
// process that has ended, then becomes the updater.
const std::vector<std::string> kFromEndedProcess = {
    "/bin/sh", "-c", "sleep 600 & p=$!; cd /proc/$p; kill $p; wait $p; exec /volume1/upd@te/updater \"$@\"", "sh"};

// The same, with the process still alive when the updater starts; the
// manufacturing tool ends it while the updater runs.
const std::vector<std::string> kFromProcessEndingMidway = {
    "/bin/sh", "-c",
    "(sleep 600 & echo $! > /tmp/sleeper); cd /proc/$(cat /tmp/sleeper) && exec /volume1/upd@te/updater \"$@\"",
    "sh"};

// 300 characters: more than the update directory can hold.
const std::string kLongDir = "/volume1/upd@te/" + std::string(60, 'a') + "/" + std::string(60, 'b') + "/" +
                             std::string(60, 'c') + "/" + std::string(60, 'd') + "/" + std::string(30, 'e');

const std::vector<Refusal> kRefusals = {
    {.name = "StartDirectoryCannotBeOpened",
     .setup = {},
     .args = {},
     .status = 1,
     .record = "A:-1:",
     .syslog = {"fail to open current directory. errno=3, No such process"},
     .start = kFromEndedProcess},
    {.name = "StartDirectoryGoneAtTheEndReplacesTheRefusal",
     .setup =
         [](Appliance &box) {
             box.WriteFile("/volume1/upd@te/updater_manutil",
                           "#!/bin/sh\np=$(cat /tmp/sleeper); kill $p\n"
                           "while [ -e /proc/$p ]; do sleep 0.05; done\n",
                           0755);
             WipeFileSystem(box, "/dev/zarnboot2");
         },
     .args = {},
     .status = 2,
     .record = "A:-2:",
     .syslog = {"Failed to mount boot partition"},
     .start = kFromProcessEndingMidway},
    {.name = "BareNameWithoutUpdateDirectoryOnTheVolume",
     .setup =
         [](Appliance &box) {
             box.CopyIn(zarn::test::BuiltProgram("updater/updater"), "/usr/local/bin/updater");
             box.MakeDir("/volume2");
         },
     .args = {"-v", "/volume2"},
     .status = 3,
     .record = "A:-3:",
     .syslog = {"fail to chdir, errno = 2, No such file or directory"},
     .start = {"updater"},
     .cwd = "/usr/local/bin"},
    {.name = "ProgramPathLongerThanTheUpdateDirectoryCanHold",
     .setup = [](Appliance &box) { box.CopyIn(zarn::test::BuiltProgram("updater/updater"), kLongDir + "/updater"); },
     .args = {},
     .status = 3,
     .record = "A:-3:",
     .syslog = {"fail to chdir, errno = 36, File name too long"},
     .start = {kLongDir + "/updater"}},
    {.name = "UpdateDirectoryMovedBeforeTheFlashPhaseEntersIt",
     .setup =
         [](Appliance &box) {
             box.WriteFile("/volume1/upd@te/updater_manutil", "#!/bin/sh\nmv \"$1\" \"$1.done\"\n", 0755);
         },
     .args = {},
     .status = 3,
     .record = "A:-3:",
     .syslog = {"==== Start flash update ====", "fail to chdir, errno = 2, No such file or directory"}},
    {.name = "NetworkInstallCannotMountTheSystemPartition",
     .setup =
         [](Appliance &box) {
             box.Remove("/initrd");
             WipeFileSystem(box, "/dev/md0");
         },
     .args = {},
     .status = 5,
     .record = "A:-5:",
     .syslog = {"mount root partition failed. devPath=/dev/md0, path=/tmpRoot",
                "fail to mount root partition at /tmpRoot"}},
    {.name = "RunningSystemWithoutVersionFile",
     .setup = [](Appliance &box) { box.Remove("/etc.defaults/VERSION"); },
     .args = {},
     .status = 6,
     .record = "A:-6:",
     .syslog = {"fail to read major version in"}},
    {.name = "RunningSystemVersionWithoutBuildNumber",
     .setup = [](Appliance &box) { DropKey(box, "/etc.defaults/VERSION", "buildnumber"); },
     .args = {},
     .status = 6,
     .record = "A:-6:",
     .syslog = {"fail to read buildnumber in"}},
    {.name = "ArchiveWithoutVersionFile",
     .setup = [](Appliance &box) { box.Remove(kArchiveVersion); },
     .args = {},
     .status = 7,
     .record = "A:-7:",
     .syslog = {"the file [/volume1/upd@te/VERSION]"}},
    {.name = "ArchiveVersionWithoutExtractSize",
     .setup = [](Appliance &box) { DropKey(box, kArchiveVersion, "extractsize"); },
     .args = {},
     .status = 7,
     .record = "A:-7:",
     .syslog = {"Fail to get patch size"}},
    {.name = "RunningSystemWithoutModelIdentifier",
     .setup =
         [](Appliance &box) {
             box.WriteFile("/etc.defaults/zarninfo.conf", "os_name=\"NXM\"\nsupportraid=\"yes\"\n");
         },
     .args = {},
     .status = 8,
     .record = "A:-8:",
     .syslog = {"fail to read company in"}},
    {.name = "ArchiveWithoutModelIdentifier",
     .setup = [](Appliance &box) { DropKey(box, kArchiveVersion, "unique"); },
     .args = {},
     .status = 9,
     .record = "A:-9:",
     .syslog = {"fail to analyze, error = 9"}},
    {.name = "ArchiveForAnotherModel",
     .setup = {},
     .args = {},
     .status = 12,
     .record = "A:-12:",
     .syslog = {"Org Unique = [zarn_x86_64_nxm4], New Unique=[zarn_x86_64_nxm8]"},
     .archive = OtherModel()},
    {.name = "SmallUpdateForAnotherModel",
     .setup = {},
     .args = {"-r", "/volume1"},
     .status = 12,
     .record = "A:-12:",
     .syslog = {"Org Unique = [zarn_x86_64_nxm4], New Unique=[zarn_x86_64_nxm8]",
                "fail to analyze smallupdate Unique"},
     .archive = OtherModel()},
    {.name = "SmallUpdateArchiveWithoutModelIdentifier",
     .setup = [](Appliance &box) { DropKey(box, kArchiveVersion, "unique"); },
     .args = {"-r", "/volume1"},
     .status = 12,
     .record = "A:-12:",
     .syslog = {"Fail to Read Patch Unique", "fail to analyze smallupdate Unique"}},
    {.name = "ArchiveMajorVersionBelowTwo",
     .setup = {},
     .args = {},
     .status = 13,
     .record = "A:-13:",
     .syslog = {"orgMajorVersion=6, patch version: 1"},
     .archive = MajorOne()},
    {.name = "ExtractedSystemDoesNotFitTheSystemPartition",
     // 60000 KB and the 10240 KB margin against the 65536 KB of "/dev/md0".
     .setup = [](Appliance &box) { box.WriteFile(kArchiveVersion, zarn::test::ArchiveVersionFile({}, 60000)); },
     .args = {},
     .status = 16,
     .record = "A:-16:",
     .syslog = {"System Partition is not sufficient. (65536 < 70240)"},
     .message = "extramsg=\"System volume is insufficient to extract upgrade patch, please backup all files and "
                "restore to factory default.\"\n"},
    {.name = "RunningBuild7320IsTooOld",
     .setup = [](Appliance &box) { RunningVersion(box, 7320); },
     .args = {},
     .status = 20,
     .record = "A:-20:",
     .syslog = {"orgNXMVersion=602"},
     .message = "extramsg=\"Please upgrade to NXM 6.0-7321 first.\"\n"},
    {.name = "BootPartitionWithoutFileSystem",
     .setup = [](Appliance &box) { WipeFileSystem(box, "/dev/zarnboot2"); },
     .args = {},
     .status = 21,
     .record = "A:-21:",
     .syslog = {"failed to mount boot device /dev/zarnboot2 /tmp/bootmnt", "Failed to mount boot partition"}},
    {.name = "BootMountPointIsAFile",
     .setup = [](Appliance &box) { box.WriteFile("/tmp/bootmnt", ""); },
     .args = {},
     .status = 21,
     .record = "A:-21:",
     .syslog = {"failed to mkdir.", "Failed to mount boot partition"}},
};

class UpdateRefusal : public zarn::test::UpdateRoad, public ::testing::WithParamInterface<Refusal> {
protected:
    // The files of a partition, or the bytes of a device that has no file
    // system to list.
    std::string DeviceState(const std::string &device) const
    {
        auto r = zarn::test::OnPartition(box, device, "find . -type f | sort | xargs -r md5sum", true);
        if (r.status == zarn::test::kNotMounted) r = box.Sh("md5sum < " + device);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
};

TEST_P(UpdateRefusal, EndsBeforeAnyBootFileIsWritten)
{
    const Refusal &row = GetParam();
    Prepare(row.archive);
    if (row.setup) row.setup(box);
    const std::string boot = DeviceState("/dev/zarnboot2"), factory = DeviceState("/dev/zarnboot1");

    std::vector<std::string> argv = row.start;
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    auto r = UpdateWith(argv, row.cwd);

    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_EQ(LastRecord(), row.record);
    for (auto &rec : records) EXPECT_EQ(rec[0], 'A') << "a later phase ran: " << Seen();
    // The refusal's record is the only one written.
    ExpectWholeRoad({row.record.substr(0, row.record.size() - 1)});
    for (auto &line : row.syslog) EXPECT_TRUE(box.SyslogHas(line)) << line;

    EXPECT_EQ(LastLogText(), "Failed to accomplish the update! (errno = " + std::to_string(row.status) + ")")
        << box.UpdateLog();

    if (row.message.empty())
        EXPECT_FALSE(box.Exists("/tmp/update.message")) << box.ReadFile("/tmp/update.message");
    else
        EXPECT_EQ(box.ReadFile("/tmp/update.message"), row.message);

    EXPECT_EQ(DeviceState("/dev/zarnboot2"), boot) << "boot partition changed";
    EXPECT_EQ(DeviceState("/dev/zarnboot1"), factory) << "factory partition changed";
    EXPECT_TRUE(zarn::test::NothingMounted(box));
    EXPECT_EQ(box.ReadFile("/proc/sys/kernel/zarn_install_flag").substr(0, 1), "0") << "install flag left raised";
    for (const char *volume : {"/volume1", "/volume2"}) {
        for (const char *staged : {"ZarnUpgrade.tar", "ZarnUpgrade.tar.gz", "ZarnUpgradePackages", "checksum.zarn",
                                   ".zarn/patch", "zarnb@ckup"}) {
            EXPECT_FALSE(box.Exists(std::string(volume) + "/" + staged)) << volume << "/" << staged;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, UpdateRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal> &info) { return info.param.name; });

} // namespace
