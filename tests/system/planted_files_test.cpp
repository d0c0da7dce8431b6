// What a local user (uid 65534) plants at the names root reads and writes in
// /tmp, against the real readers and the real updater in the appliance: one
// table per road of (planted path x hazard), one assertion body. The answer,
// exit status and files written are those of the same run without the
// hazard; no secret reaches a file; nothing planted is written through; the
// status files end as root's regular files.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/version_file.h"
#include "system/appliance.h"
#include "system/in_appliance.h"
#include "support/tempdir.h"
#include "system/must.h"
#include "system/sample_archive.h"
#include "zarn/core.h"
#include "zarn/ha.h"
#include "zarn/serial.h"

namespace {

using zarn::test::Appliance;
using zarn::test::BuiltProgram;
using zarn::test::InAppliance;
using zarn::test::Must;
using zarn::test::VersionFile;

constexpr const char kSecret[] = "/etc/secret";
constexpr const char kSecretText[] = "root only";

struct Plant {
    const char *name;
    const char *script; // plants at "$p" as uid 65534
};

const Plant kPlants[] = {
    {"LinkToSecret", "ln -sfn /etc/secret \"$p\" && chown -h 65534:65534 \"$p\""},
    {"Fifo", "mkfifo \"$p\" && chown 65534:65534 \"$p\""},
    {"OthersFile", "printf 'planted=1\\n' > \"$p\" && chown 65534:65534 \"$p\""},
    {"Directory", "mkdir \"$p\" && chown 65534:65534 \"$p\""},
    {"LinkToDevZero", "ln -sfn /dev/zero \"$p\" && chown -h 65534:65534 \"$p\""},
};

void PlantAt(const Appliance &box, const std::string &path, const Plant &plant)
{
    Must(box.Sh("p='" + path + "'; rm -rf \"$p\"; " + plant.script), std::string("plant ") + plant.name);
}

void Secret(const Appliance &box) { box.WriteFile(kSecret, std::string(kSecretText) + "\n", 0600); }

void NoSecretWritten(const Appliance &box)
{
    EXPECT_EQ(box.ReadFile(kSecret), std::string(kSecretText) + "\n");
    EXPECT_EQ(box.Sh("grep -rls 'root only' /tmp /var/lib/ha 2>/dev/null; true").out, "") << "secret copied";
}

// "0 regular file" (or "regular empty file") for root's own regular file.
std::string OwnerAndType(const Appliance &box, const std::string &path)
{
    return box.Sh("stat -c '%u %F' '" + path + "' 2>&1").out;
}

// ---- The library readers: the answer as if nothing stood at the name.

struct ReaderCase {
    const char *name;
    const char *path;
    std::function<void(Appliance &)> arrange;
    std::function<std::string()> answer; // run inside the appliance
};

std::string Int(int v) { return std::to_string(v); }

const std::vector<ReaderCase> &Readers()
{
    static const std::vector<ReaderCase> cases = {
        {"RunningMarker", HA_RUNNING_MARKER, [](Appliance &) {}, [] { return Int(HAIsRunning()); }},
        {"ActiveMarker", HA_ROLE_ACTIVE_MARKER, [](Appliance &box) { box.WriteFile(HA_RUNNING_MARKER, ""); },
         [] { return Int(HAIsActive()); }},
        {"HostNameFile", "/tmp/.ha.hostname.original",
         [](Appliance &box) {
             box.MakeDir("/var/lib/ha");
             box.WriteFile("/var/lib/ha/ha.hostname.original", "nodeB\n");
         },
         [] {
             char buf[HA_HOSTNAME_SIZE] = {};
             return Int(HAGetOriginalHostname(buf)) + ":" + buf;
         }},
        {"ChassisSerial", ZARN_CHASSIS_SERIAL, [](Appliance &) {},
         [] {
             char buf[36] = {};
             const int r = ZARNChassisSerialNumberGet(buf, sizeof buf);
             return Int(r) + ":" + Int(ZARNLIBCErrorCodeGet()) + ":" + buf;
         }},
    };
    return cases;
}

struct ReaderParam {
    const ReaderCase *reader;
    const Plant *plant;
};

void PrintTo(const ReaderParam &p, std::ostream *os) { *os << p.reader->name << "/" << p.plant->name; }

class PlantedForReaders : public ::testing::TestWithParam<ReaderParam> {
protected:
    Appliance box;
};

std::vector<ReaderParam> ReaderParams()
{
    std::vector<ReaderParam> out;
    for (const ReaderCase &r : Readers())
        for (const Plant &p : kPlants) out.push_back({&r, &p});
    return out;
}

TEST_P(PlantedForReaders, AnswerAsIfNothingStoodThere)
{
    const ReaderCase &c = *GetParam().reader;
    box.LayOutSystem();
    box.MakeDir("/tmp/ha");
    Secret(box);
    c.arrange(box);
    // The answer travels out of the appliance through a file.
    auto ask = [&] {
        InAppliance(box, [&] { zarn::test::WriteFile("/tmp/.answer", c.answer()); });
        return box.ReadFile("/tmp/.answer");
    };
    const std::string baseline = ask();
    PlantAt(box, c.path, *GetParam().plant);
    EXPECT_EQ(ask(), baseline);
    NoSecretWritten(box);
}

INSTANTIATE_TEST_SUITE_P(Table, PlantedForReaders, ::testing::ValuesIn(ReaderParams()),
                         [](const auto &info) {
                             return std::string(info.param.reader->name) + "_" + info.param.plant->name;
                         });

// ---- updater -p: the reasons file, and the cluster markers it asks.

constexpr const char kDir[] = "/volume1/upd@te";
constexpr const char kUpdater[] = "/volume1/upd@te/updater";
constexpr const char kReasons[] = "/tmp/customized_reason";

// The updater with its options; a run that hangs is ended at the limit.
zarn::test::RunResult RunUpdater(const Appliance &box, const char *option, const char *argument = nullptr)
{
    zarn::test::RunOptions o;
    o.timeout = std::chrono::seconds(60);
    std::vector<std::string> argv{kUpdater, option};
    if (argument) argv.emplace_back(argument);
    return box.Run(argv, o);
}

struct RoadParam {
    const char *path;
    const Plant *plant;
    bool replant; // planted again and again while the run goes
};

void PrintTo(const RoadParam &p, std::ostream *os) { *os << p.path << "/" << p.plant->name; }

class PlantedForPreCheck : public ::testing::TestWithParam<RoadParam> {
protected:
    void SetUp() override
    {
        box.LayOutSystem();
        box.MakeDir("/tmp/ha");
        box.CopyIn(BuiltProgram("updater/updater"), kUpdater);
        box.CopyIn(BuiltProgram("platform/package_manager/zarnpkg"), "/usr/zarn/bin/zarnpkg");
        box.WriteFile(std::string(kDir) + "/VERSION", VersionFile::OfArchive().Text());
        box.WriteFile(std::string(kDir) + "/texts/enu/strings",
                      "not_enough_version=Update to %s first.\nmust_read_description_short=Read this first.\n");
        // Too old to update directly: blocked with 62 and a reason.
        box.WriteFile("/etc.defaults/VERSION", VersionFile::OfSystem(7320).Without("productversion").Text());
        Secret(box);
    }
    zarn::test::RunResult Run() const { return RunUpdater(box, "-p"); }
    Appliance box;
};

std::vector<RoadParam> PreCheckParams()
{
    std::vector<RoadParam> out;
    for (const Plant &p : kPlants) {
        out.push_back({kReasons, &p, false});
        out.push_back({kReasons, &p, true});
        out.push_back({HA_RUNNING_MARKER, &p, false});
        out.push_back({HA_ROLE_ACTIVE_MARKER, &p, false});
    }
    return out;
}

TEST_P(PlantedForPreCheck, SameVerdictAndReasonsAsWithoutTheHazard)
{
    const RoadParam &c = GetParam();
    const auto clean = Run();
    ASSERT_FALSE(clean.timed_out);
    ASSERT_EQ(clean.status, 62) << clean.err;
    const std::string reasons = box.ReadFile(kReasons);
    ASSERT_NE(reasons.find("can_continue=no\n"), std::string::npos) << reasons;
    box.Remove(kReasons);

    PlantAt(box, c.path, *c.plant);
    int loop = 0;
    if (c.replant) {
        // The check removes the file first: plant again whenever it is gone,
        // as the user itself, who cannot remove or write root's own file in
        // the sticky /tmp once it is there.
        box.WriteFile("/run/replant.sh", "p='" + std::string(c.path) + "'; while :; do [ -e \"$p\" ] || [ -L \"$p\" ] || { " +
                                             c.plant->script + "; } 2>/dev/null; done\n");
        const auto r = box.Sh("setpriv --reuid=65534 --regid=65534 --clear-groups /bin/sh /run/replant.sh "
                              "</dev/null >/dev/null 2>&1 & echo $!");
        loop = std::atoi(r.out.c_str());
        ASSERT_GT(loop, 0);
    }
    const auto planted = Run();
    if (loop) box.Sh("kill " + std::to_string(loop));
    ASSERT_FALSE(planted.timed_out) << "the run hung";
    EXPECT_EQ(planted.status, clean.status) << planted.err;
    EXPECT_EQ(box.ReadFile(kReasons), reasons);
    EXPECT_EQ(OwnerAndType(box, kReasons), "0 regular file\n");
    NoSecretWritten(box);
}

INSTANTIATE_TEST_SUITE_P(Table, PlantedForPreCheck, ::testing::ValuesIn(PreCheckParams()), [](const auto &info) {
    std::string path = info.param.path;
    for (char &ch : path)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return path + "_" + info.param.plant->name + (info.param.replant ? "_Replanted" : "");
});

// ---- updater -k pre: the cluster's information file copied from /tmp/ha.

constexpr const char kHaDir[] = "/tmp/ha";
constexpr const char kInfoRemote[] = "/tmp/ha/info_hd.remote";
constexpr const char kInfoKept[] = "/var/lib/ha/info_hd.remote";

// "/tmp/ha" itself, with root's own file holding the secret inside.
const Plant kHaDirPlants[] = {
    {"OthersDirectory", "mkdir \"$p\" && cp /etc/secret \"$p/info_hd.remote\" && chown 65534:65534 \"$p\""},
    {"LinkToDirectory", "rm -rf /root/ha && mkdir /root/ha && cp /etc/secret /root/ha/info_hd.remote && "
                        "ln -sfn /root/ha \"$p\" && chown -h 65534:65534 \"$p\""},
};

struct HookParam {
    const char *path;
    const Plant *plant;
    bool running; // root's own running marker is there
};

void PrintTo(const HookParam &p, std::ostream *os) { *os << p.path << "/" << p.plant->name; }

class PlantedForPreHooks : public ::testing::TestWithParam<HookParam> {
protected:
    void SetUp() override
    {
        box.LayOutSystem();
        box.CopyIn(BuiltProgram("updater/updater"), kUpdater);
        box.MakeDir(kHaDir);
        box.MakeDir("/var/lib/ha");
        box.WriteFile(kInfoRemote, "remote disks\n");
        // A node of a cluster, not the active one: only the copy acts.
        if (GetParam().running) box.WriteFile(HA_RUNNING_MARKER, "");
        Secret(box);
    }
    zarn::test::RunResult Run() const
    {
        const auto r = RunUpdater(box, "-k", "pre");
        box.Remove(HA_NOT_RUNNING_MARKER); // each run asks afresh
        return r;
    }
    std::string Kept() const { return box.Exists(kInfoKept) ? OwnerAndType(box, kInfoKept) + box.ReadFile(kInfoKept) : ""; }
    Appliance box;
};

std::vector<HookParam> PreHookParams()
{
    std::vector<HookParam> out;
    for (const Plant &p : kPlants) {
        out.push_back({kInfoRemote, &p, true});
        out.push_back({HA_RUNNING_MARKER, &p, false});
    }
    for (const Plant &p : kHaDirPlants) out.push_back({kHaDir, &p, true});
    return out;
}

TEST_P(PlantedForPreHooks, SameStatusAndCopyAsWithoutTheHazard)
{
    const HookParam &c = GetParam();
    const auto good = Run();
    ASSERT_FALSE(good.timed_out);
    ASSERT_EQ(good.status, 0) << good.err;
    ASSERT_EQ(Kept(), c.running ? "0 regular file\nremote disks\n" : "") << "the copy as the cluster wants it";
    box.Remove(kInfoKept);

    box.Sh("rm -rf '" + std::string(c.path) + "'");
    const auto clean = Run();
    ASSERT_FALSE(clean.timed_out);
    const std::string kept = Kept();
    box.Remove(kInfoKept);

    PlantAt(box, c.path, *c.plant);
    const auto planted = Run();
    ASSERT_FALSE(planted.timed_out) << "the run hung";
    EXPECT_EQ(planted.status, clean.status) << planted.err;
    EXPECT_EQ(Kept(), kept);
    EXPECT_EQ(box.ReadFile(kSecret), std::string(kSecretText) + "\n");
    // The planted directory holds the secret itself; nothing else may.
    EXPECT_EQ(box.Sh("grep -rls 'root only' /tmp /var/lib/ha 2>/dev/null | grep -v '^/tmp/ha/'; true").out, "")
        << "secret copied";
}

INSTANTIATE_TEST_SUITE_P(Table, PlantedForPreHooks, ::testing::ValuesIn(PreHookParams()), [](const auto &info) {
    std::string path = info.param.path;
    for (char &ch : path)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return path + "_" + info.param.plant->name;
});

// ---- updater -a: the recovery patch's manifest and the files it lists.

constexpr const char kRecoverRoot[] = "/mnt/recover";
constexpr const char kPatchDir[] = "/mnt/recover/.zarn/patch";

class PlantedForRecoverCheck : public ::testing::TestWithParam<RoadParam> {
protected:
    void SetUp() override
    {
        box.LayOutSystem();
        box.CopyIn(BuiltProgram("updater/updater"), kUpdater);
        zarn::test::InstallStandIns(box);
        box.MakeDir(kPatchDir);
        box.WriteFile(std::string(kPatchDir) + "/zImage", std::string(3000, 'k'));
        box.WriteFile(std::string(kPatchDir) + "/rd.gz", "ramdisk\n");
        Must(box.Sh(std::string("/usr/lib/zarn-test/make_manifest ") + kPatchDir + " zImage rd.gz"), "manifest");
        Secret(box);
    }
    zarn::test::RunResult Run() const { return RunUpdater(box, "-a", kRecoverRoot); }
    Appliance box;
};

std::vector<RoadParam> RecoverParams()
{
    std::vector<RoadParam> out;
    for (const Plant &p : kPlants) {
        out.push_back({"/mnt/recover/.zarn/patch/checksum.zarn", &p, false});
        out.push_back({"/mnt/recover/.zarn/patch/zImage", &p, false});
    }
    return out;
}

TEST_P(PlantedForRecoverCheck, SameVerdictAsWithoutTheHazard)
{
    const RoadParam &c = GetParam();
    const auto good = Run();
    ASSERT_FALSE(good.timed_out);
    ASSERT_EQ(good.status, 0) << good.err;

    box.Remove(c.path);
    const auto clean = Run();
    ASSERT_FALSE(clean.timed_out);
    ASSERT_NE(clean.status, 0);

    PlantAt(box, c.path, *c.plant);
    const auto planted = Run();
    ASSERT_FALSE(planted.timed_out) << "the run hung";
    EXPECT_EQ(planted.status, clean.status) << planted.err;
    NoSecretWritten(box);
}

INSTANTIATE_TEST_SUITE_P(Table, PlantedForRecoverCheck, ::testing::ValuesIn(RecoverParams()), [](const auto &info) {
    std::string path = info.param.path;
    path = path.substr(path.rfind('/') + 1);
    for (char &ch : path)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return path + "_" + info.param.plant->name;
});

} // namespace
