// What another user plants at the names an update makes on the volume root
// and at the boot partition's mount point: each name is made fresh, whatever
// stood there is removed, never followed, and the update runs as it does on
// a clean appliance.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "system/appliance.h"
#include "system/mounts.h"
#include "system/must.h"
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

} // namespace
