// What another user plants at the names an update makes on the volume root
// and at the boot partition's mount point: each name is made fresh, whatever
// stood there is removed, never followed, and the update runs as it does on
// a clean appliance.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h> // RENAME_EXCHANGE
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "system/appliance.h"
#include "system/in_appliance.h"
#include "system/mounts.h"
#include "system/must.h"
#include "system/syscall_trace.h"
#include "system/update_road_fixture.h"

namespace {

using zarn::test::Appliance;
using zarn::test::Must;

constexpr const char kSecret[] = "/etc/secret";
constexpr const char kSecretText[] = "root only secret 7f3a\n";

enum class Hazard { kLinkToSecret, kFifo, kOthersFile, kDirectory, kLinkToZero };

const char *HazardName(Hazard h)
{
    switch (h) {
    case Hazard::kLinkToSecret: return "LinkToSecret";
    case Hazard::kFifo: return "Fifo";
    case Hazard::kOthersFile: return "OthersFile";
    case Hazard::kDirectory: return "Directory";
    case Hazard::kLinkToZero: return "LinkToDevZero";
    }
    return "?";
}

struct Planted {
    std::string path;
    Hazard hazard;
};

void PrintTo(const Planted &p, std::ostream *os) { *os << p.path << " " << HazardName(p.hazard); }

// The shell line that plants the hazard at path, as uid 65534 would.
std::string PlantScript(const Planted &p)
{
    const std::string at = "'" + p.path + "'";
    switch (p.hazard) {
    case Hazard::kLinkToSecret: return "ln -s " + std::string(kSecret) + " " + at + " && chown -h 65534:65534 " + at;
    case Hazard::kFifo: return "mkfifo " + at + " && chown 65534:65534 " + at;
    case Hazard::kOthersFile: return "echo planted > " + at + " && chown 65534:65534 " + at + " && chmod 0666 " + at;
    case Hazard::kDirectory:
        // An empty directory of the user's own at the mount point (a full
        // one would only be refused there); on the volume, one with a file.
        if (p.path == "/tmp/bootmnt") return "mkdir " + at + " && chown 65534:65534 " + at + " && chmod 0777 " + at;
        return "mkdir " + at + " && echo planted > " + at + "/inside && chown -R 65534:65534 " + at + " && chmod 0777 " + at;
    case Hazard::kLinkToZero: return "ln -s /dev/zero " + at + " && chown -h 65534:65534 " + at;
    }
    return "false";
}

std::vector<Planted> Cases()
{
    std::vector<Planted> all;
    for (const char *path : {"/volume1/checksum.zarn", "/volume1/ZarnUpgrade.tar", "/volume1/zarnb@ckup", "/tmp/bootmnt"})
        for (Hazard h : {Hazard::kLinkToSecret, Hazard::kFifo, Hazard::kOthersFile, Hazard::kDirectory,
                         Hazard::kLinkToZero})
            all.push_back({path, h});
    return all;
}

class VolumeRootPlanted : public zarn::test::UpdateRoad, public ::testing::WithParamInterface<Planted> {};

TEST_P(VolumeRootPlanted, UpdateRunsAsOnACleanAppliance)
{
    const Planted &p = GetParam();
    Prepare();
    box.WriteFile(kSecret, kSecretText, 0600);
    Must(box.Sh("rm -rf '" + p.path + "' && " + PlantScript(p)), "plant");

    const auto r = Update({"-x"});
    ASSERT_FALSE(r.timed_out) << "the run hung";
    // As on a clean appliance: the whole road, the new boot files, the
    // archive staged under a manifest that verifies.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LastRecord(), "R:0:");
    ExpectInOrder(zarn::test::kFullRoad);
    ExpectWholeRoad(zarn::test::kWholeRoad);
    auto staged = box.Sh("/usr/lib/zarn-test/make_manifest --check /volume1");
    EXPECT_EQ(staged.status, 0) << staged.err;
    auto boot = zarn::test::OnPartition(box, "/dev/zarnboot2", "/usr/lib/zarn-test/make_manifest --check \"$m\"", true);
    EXPECT_EQ(boot.status, 0) << boot.err;
    EXPECT_FALSE(box.Exists("/volume1/zarnb@ckup")) << "the backup goes at the end";

    // The planted target is neither written nor copied anywhere.
    EXPECT_EQ(box.ReadFile(kSecret), kSecretText);
    EXPECT_EQ(box.Sh(std::string("stat -c %a:%u ") + kSecret).out, "600:0\n");
    EXPECT_EQ(box.Sh("grep -rlF -D skip 'root only secret 7f3a' /volume1 /tmp 2>/dev/null; true").out, "");
    auto copied = zarn::test::OnPartition(box, "/dev/zarnboot2", "! grep -rqF -D skip 'root only secret 7f3a' .", true);
    EXPECT_EQ(copied.status, 0) << "the secret reached the boot partition";
    // What stands at the name now is root's, or nothing.
    EXPECT_EQ(box.Sh("[ ! -e '" + p.path + "' ] && [ ! -L '" + p.path + "' ] || stat -c %u '" + p.path + "'").out,
              box.Exists(p.path) ? "0\n" : "")
        << p.path;
}

INSTANTIATE_TEST_SUITE_P(Table, VolumeRootPlanted, ::testing::ValuesIn(Cases()), [](const auto &info) {
    std::string n;
    for (char c : info.param.path) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n + "_" + HazardName(info.param.hazard);
});

// A user of the appliance (uid 65534) who plants a directory with content
// at a name of the volume root whenever the name is empty, and removes it
// again whenever the updater swaps it out, as a tight loop would at the
// worst moments: a tracer does it at each system call of the updater, for
// the first kWins rounds at each name. Every take of the name outlasts it.
struct ReplantCase {
    const char *name;
    std::vector<std::string> args; // of the updater
    std::string volume;
    std::vector<std::string> names; // where the user plants
    std::string staged;
    // Names the run takes and lets go again (the archive's private name):
    // there the user plants as well at each system call of every program
    // the updater starts (mv, rm, cksum, ...), whenever the name is empty,
    // and may keep what stands there at the end.
    std::vector<std::string> let_go = {};
};

void PrintTo(const ReplantCase &c, std::ostream *os) { *os << c.name; }

class VolumeRootReplanted : public zarn::test::UpdateRoad, public ::testing::WithParamInterface<ReplantCase> {};

constexpr int kWins = 40;
constexpr uid_t kUser = 65534;

bool UsersDirectory(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == kUser;
}

// What the user does to name at one step of the updater: true when it won a
// round there.
bool UserMove(const zarn::test::SyscallStop &s, const std::string &name)
{
    std::string from, to;
    unsigned flags = 0;
    if (s.Rename(&from, &to, &flags) && to == name && (flags & RENAME_EXCHANGE)) {
        // About to be swapped out: the user takes it away first.
        if (!UsersDirectory(name)) return false;
        (void)::unlink((name + "/inside").c_str());
        return ::rmdir(name.c_str()) == 0;
    }
    struct stat st;
    if (::lstat(name.c_str(), &st) == 0 || errno != ENOENT) return false;
    // Empty: the user plants a directory with content there.
    if (::mkdir(name.c_str(), 0777) != 0) return false;
    zarn::test::WriteFile(name + "/inside", "planted\n");
    return ::chown((name + "/inside").c_str(), kUser, kUser) == 0 && ::chown(name.c_str(), kUser, kUser) == 0 &&
           ::chmod(name.c_str(), 0777) == 0;
}

TEST_P(VolumeRootReplanted, UpdateEndsAsOnACleanAppliance)
{
    const ReplantCase &c = GetParam();
    Prepare();
    if (c.volume != "/volume1") box.AddVolume(c.volume, 8ull << 20);
    // A volume root anybody may write to, sticky as /tmp.
    Must(box.Sh("chmod 1777 " + c.volume), "world-writable volume root");
    const std::string archive = box.Sh("md5sum < /volume1/upd@te/hda1.tgz").out;

    std::vector<std::string> argv{zarn::test::kUpdater};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    zarn::test::InAppliance(
        box,
        [&] {
            std::map<std::string, int> wins, inside;
            const int status = zarn::test::RunTraced(
                argv,
                {"LD_PRELOAD=" + std::string(zarn::test::kBios), "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"},
                "/tmp/traced.out",
                [&](const zarn::test::SyscallStop &s) {
                    // Inside a program the updater started: at each of its
                    // steps (between mv's unlink of a name and its O_EXCL
                    // create, say) the user plants whenever the name is empty.
                    if (s.child) {
                        for (const std::string &n : c.let_go)
                            if (UserMove(zarn::test::SyscallStop{}, n)) ++inside[n];
                        return zarn::test::TraceNext::kGoOn;
                    }
                    for (const std::string &n : c.names)
                        if (wins[n] < kWins && UserMove(s, n)) ++wins[n];
                    return zarn::test::TraceNext::kGoOn;
                },
                c.let_go.empty() ? zarn::test::TraceWhom::kProgram : zarn::test::TraceWhom::kProgramAndChildren);
            EXPECT_TRUE(WIFEXITED(status)) << "wait status " << status;
            EXPECT_EQ(WEXITSTATUS(status), 0) << zarn::test::ReadFile("/tmp/traced.out");
            for (const std::string &n : c.names) {
                if (std::find(c.let_go.begin(), c.let_go.end(), n) != c.let_go.end()) {
                    EXPECT_GE(wins[n], 1) << n << ": the user never planted there";
                    EXPECT_GE(inside[n], 1) << n << ": the user never planted there while a program ran";
                } else {
                    EXPECT_EQ(wins[n], kWins) << n << ": the user won fewer rounds";
                }
            }
        },
        std::chrono::seconds(240));

    EXPECT_EQ(LastRecord(), "R:0:");
    auto staged = box.Sh("/usr/lib/zarn-test/make_manifest --check " + c.volume);
    EXPECT_EQ(staged.status, 0) << staged.err;
    EXPECT_EQ(box.Sh("cut -d' ' -f3 " + c.volume + "/checksum.zarn").out, c.staged + "\n");
    if (c.staged == "ZarnUpgrade.tar.gz") {
        EXPECT_EQ(box.Sh("md5sum < " + c.volume + "/ZarnUpgrade.tar.gz").out, archive);
    }
    auto boot = zarn::test::OnPartition(box, "/dev/zarnboot2", "/usr/lib/zarn-test/make_manifest --check \"$m\"", true);
    EXPECT_EQ(boot.status, 0) << boot.err;
    EXPECT_FALSE(box.Exists(c.volume + "/zarnb@ckup")) << "the backup goes at the end";
    for (const std::string &n : c.names) {
        if (!box.Exists(n) || std::find(c.let_go.begin(), c.let_go.end(), n) != c.let_go.end()) continue;
        EXPECT_EQ(box.Sh("stat -c %F:%u '" + n + "'").out, "regular file:0\n") << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tracer, VolumeRootReplanted,
    ::testing::Values(
        // A volume too small to extract on: the archive is moved.
        ReplantCase{"Moved",
                    {"-v", "/volume2"},
                    "/volume2",
                    {"/volume2/checksum.zarn", "/volume2/ZarnUpgrade.tar.gz", "/volume2/zarnb@ckup"},
                    "ZarnUpgrade.tar.gz"},
        // The archive copied to the other volume through its private name,
        // the user planting there inside every program the updater runs.
        ReplantCase{"MovedThroughItsPrivateName",
                    {"-v", "/volume2"},
                    "/volume2",
                    {"/volume2/ZarnUpgrade.tar.gz.staging"},
                    "ZarnUpgrade.tar.gz",
                    {"/volume2/ZarnUpgrade.tar.gz.staging"}},
        ReplantCase{"Extracted",
                    {"-x"},
                    "/volume1",
                    {"/volume1/checksum.zarn", "/volume1/ZarnUpgrade.tar", "/volume1/zarnb@ckup"},
                    "ZarnUpgrade.tar"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
