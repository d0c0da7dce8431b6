// The cached configuration flags and the system-partition device, read from
// the appliance's own zarninfo.conf files and /tmp markers. Each body is one
// process of the appliance: the caches live as long as it does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/tempdir.h"
#include "system/appliance.h"
#include "system/in_appliance.h"
#include "zarn/hardware.h"

namespace {

using zarn::test::Appliance;
using zarn::test::InAppliance;
using zarn::test::WriteFile;

// Puts configuration text and /tmp markers into a simulated appliance, then calls the flag readers
// from bodies run by InAppliance and compares their answers. Most answers are kept for the life of
// a process, so a changed file shows up in the next body and not in the one already running; a
// case therefore writes its files first and starts a body after. Markers in /tmp outlive a body
// and carry an answer to the next one until a test removes them. The last test follows two of the
// flags into the choice of the system partition's device name.
constexpr const char *kDefaults = "/etc.defaults/zarninfo.conf";

class ConfFlags : public ::testing::Test {
protected:
    void SetUp() override
    {
        box.MakeDir("/etc.defaults");
        // Tests replace this whole file instead of adding to it, so the unique line survives only
        // where a test writes it again.
        box.WriteFile(kDefaults, "unique=\"zarn_x86_64_nxm4\"\n");
        box.WriteFile("/etc/zarninfo.conf", "");
    }
    // GoogleTest builds a new fixture object for each test, so files and markers last from body to
    // body within one test but do not reach the next test.
    Appliance box;
};

struct FlagCase {
    int (*flag)();
    const char *key;
};

// Every flag with its key, the cases of the shared yes test.
const FlagCase kKeyIsYesFlags[] = {
    {ZARNLIBCConfUsbQarvel, "usbqarvel"},
    {ZARNLIBCConfSupportRaid, "supportraid"},
    {ZARNLIBCConfBlockM2Sata, "blockm2sata"},
    {ZARNLIBCConfRootOnIsolatedDisk, "root_on_isolated_disk"},
    {ZARNLIBCConfSupportDiskStatusDebug, "support_disk_status_debug"},
    {ZARNLIBCConfSupportMultipath, "support_multipath"},
    {ZARNLIBCConfSupportSas, "supportsas"},
    {ZARNLIBCConfSupportDiskCompatibility, "support_disk_compatibility"},
    {ZARNLIBCConfSupportZarnDriveAbility, "support_zarndrive_ability"},
};

// The loop gives all keys the same value, so a reader that looked up a neighbour's key would still
// pass it. The single key set at the end catches such a mix-up.
TEST_F(ConfFlags, EachFlagReadsItsOwnKey)
{
    struct Value {
        const char *text;
        int want;
    };
    // Letter case, surrounding quotes and a trailing space do not spoil a yes, but the whole word
    // has to match: "yesss" starts with yes and still gives 0, as does an empty value.
    const Value values[] = {{"yes", 1}, {"\"Yes\"", 1}, {"yes ", 1}, {"no", 0}, {"yesss", 0}, {"", 0}};
    for (const auto &v : values) {
        std::string conf = "unique=\"zarn_x86_64_nxm4\"\n";
        for (const auto &f : kKeyIsYesFlags) conf += std::string(f.key) + "=" + v.text + "\n";
        box.WriteFile(kDefaults, conf);
        // Each value needs a new body. In a shared one the 1 cached for "yes" would still be the
        // answer when the fourth value, "no", is tried.
        InAppliance(box, [&] {
            for (const auto &f : kKeyIsYesFlags) EXPECT_EQ(f.flag(), v.want) << f.key << " value [" << v.text << "]";
        });
    }
    // One key set: only its own flag answers yes.
    box.WriteFile(kDefaults, "supportsas=yes\n");
    InAppliance(box, [] {
        EXPECT_EQ(ZARNLIBCConfSupportSas(), 1);
        EXPECT_EQ(ZARNLIBCConfSupportMultipath(), 0);
        EXPECT_EQ(ZARNLIBCConfSupportRaid(), 0);
    });
}

TEST_F(ConfFlags, ExactValueFlags)
{
    // Lies outside the flags' answers of 0 and 1, so it can mark a flag that the case leaves out.
    constexpr int kNotAsked = -1;
    struct Case {
        const char *conf;
        int ali_nxm, uart2, is_virtual;
    };
    // These readers compare exactly, unlike the shared yes test: "Yes" and "YES" give 0 here. For
    // zarnbios the whole value counts too, so "kvm", a mere beginning of "kvmx64", is not a
    // virtual platform. An empty file gives 0 for all three.
    const Case cases[] = {
        {"ali_nxm=yes\nsupportuart2=yes\n", 1, 1, kNotAsked},
        {"ali_nxm=Yes\nsupportuart2=YES\n", 0, 0, kNotAsked},
        {"zarnbios=kvmx64\n", kNotAsked, kNotAsked, 1},
        {"zarnbios=nxmcloud\n", kNotAsked, kNotAsked, 1},
        {"zarnbios=kvm\n", kNotAsked, kNotAsked, 0},
        {"zarnbios=KVMX64\n", kNotAsked, kNotAsked, 0},
        {"", 0, 0, 0},
    };
    for (const auto &c : cases) {
        box.WriteFile(kDefaults, c.conf);
        InAppliance(box, [&] {
            if (c.ali_nxm != kNotAsked) {
                EXPECT_EQ(ZARNLIBCConfAliNxm(), c.ali_nxm) << c.conf;
            }
            if (c.uart2 != kNotAsked) {
                EXPECT_EQ(ZARNLIBCConfSupportUart2(), c.uart2) << c.conf;
            }
            if (c.is_virtual != kNotAsked) {
                EXPECT_EQ(ZARNLIBCConfIsVirtualPlatform(), c.is_virtual) << c.conf;
            }
        });
    }
}

TEST_F(ConfFlags, AnswersStayCachedForTheProcess)
{
    box.WriteFile(kDefaults, "supportraid=yes\nsupportsas=yes\n");
    InAppliance(box, [] {
        EXPECT_EQ(ZARNLIBCConfSupportRaid(), 1);
        EXPECT_EQ(ZARNLIBCConfSupportSas(), 1);
        // The key is absent at this point. That 0 is cached like any other answer, which the
        // second look below shows after the key has become yes.
        EXPECT_EQ(ZARNLIBCConfBlockM2Sata(), 0);
        // Written from inside the body, because the change has to come after the first answers and
        // before the same process asks again.
        WriteFile(kDefaults, "supportraid=no\nsupportsas=no\nblockm2sata=yes\n");
        EXPECT_EQ(ZARNLIBCConfSupportRaid(), 1);
        EXPECT_EQ(ZARNLIBCConfSupportSas(), 1);
        EXPECT_EQ(ZARNLIBCConfBlockM2Sata(), 0);
    });
    // A fresh process reads the file again.
    InAppliance(box, [] {
        EXPECT_EQ(ZARNLIBCConfSupportRaid(), 0);
        EXPECT_EQ(ZARNLIBCConfSupportSas(), 0);
        EXPECT_EQ(ZARNLIBCConfBlockM2Sata(), 1);
    });
    // Even an unreadable file is answered once.
    box.Remove(kDefaults);
    InAppliance(box, [] {
        // With no file to read the answer is 0, and it stays 0 although a file saying yes appears
        // before the next call.
        EXPECT_EQ(ZARNLIBCConfSupportRaid(), 0);
        WriteFile(kDefaults, "supportraid=yes\n");
        EXPECT_EQ(ZARNLIBCConfSupportRaid(), 0);
    });
}

TEST_F(ConfFlags, DualHeadLeavesAMarkerForLaterProcesses)
{
    box.WriteFile(kDefaults, "support_dual_head=yes\n");
    // The first question finds no marker, so the key answers it and the reader leaves
    // /tmp/.dualhead behind.
    InAppliance(box, [] { EXPECT_EQ(ZARNLIBCConfSupportDualHead(), 1); });
    EXPECT_TRUE(box.Exists("/tmp/.dualhead"));
    EXPECT_FALSE(box.Exists("/tmp/.not.dualhead"));
    // The marker decides; the configuration is not read again.
    box.WriteFile(kDefaults, "support_dual_head=no\n");
    InAppliance(box, [] { EXPECT_EQ(ZARNLIBCConfSupportDualHead(), 1); });

    // Without the marker the key decides again. It says no by now, so the answer is 0 and the
    // opposite marker is left.
    box.Remove("/tmp/.dualhead");
    InAppliance(box, [] {
        EXPECT_EQ(ZARNLIBCConfSupportDualHead(), 0);
        WriteFile("/tmp/.dualhead", "");
        EXPECT_EQ(ZARNLIBCConfSupportDualHead(), 0);
    });
    EXPECT_TRUE(box.Exists("/tmp/.not.dualhead"));

    // The "not" marker wins whatever the key says.
    box.Remove("/tmp/.dualhead");
    box.WriteFile(kDefaults, "support_dual_head=YES\n");
    // A new process has no cached answer and the key says yes, so this 0 can come only from
    // /tmp/.not.dualhead, left by the body before.
    InAppliance(box, [] { EXPECT_EQ(ZARNLIBCConfSupportDualHead(), 0); });
}

TEST_F(ConfFlags, MarkerIsNotCreatedThroughASymlink)
{
    box.WriteFile(kDefaults, "support_dual_head=yes\n");
    // The link dangles: /etc/victim does not exist, so a create that followed the link would make
    // it, and the check below would find it.
    auto r = box.Sh("ln -s /etc/victim /tmp/.dualhead");
    ASSERT_EQ(r.status, 0) << r.err;
    // Failing to leave the marker does not change the answer, which still comes from the key.
    InAppliance(box, [] { EXPECT_EQ(ZARNLIBCConfSupportDualHead(), 1); });
    EXPECT_FALSE(box.Exists("/etc/victim"));
    EXPECT_TRUE(box.SyslogHas("Failed to touch '/tmp/.dualhead'"));
}

// A marker counts only as a regular file of root's: anything else a user
// can plant in /tmp leaves the answer to the key.
TEST_F(ConfFlags, OnlyRootsRegularFileIsAMarker)
{
    enum Kind { kGood, kLink, kFifo, kOtherOwner, kDirectory };
    const struct {
        Kind kind;
        const char *what;
    } plants[] = {
        {kGood, "root's file"}, {kLink, "link to root's file"}, {kFifo, "FIFO"},
        {kOtherOwner, "another user's file"}, {kDirectory, "directory"},
    };
    // The two flags read different configuration files, so the table names the file along with the
    // key and both markers.
    const struct {
        int (*flag)();
        const char *conf, *key, *yes_marker, *no_marker;
    } flags[] = {
        {ZARNLIBCConfSupportDualHead, kDefaults, "support_dual_head", "/tmp/.dualhead", "/tmp/.not.dualhead"},
        {ZARNLIBCConfSystemdrRunning, "/etc/zarninfo.conf", "runsystemdr", "/tmp/.systemdr.running",
         "/tmp/.systemdr.not.running"},
    };
    for (const auto &f : flags) {
        for (const bool yes_planted : {true, false}) {
            for (const auto &p : plants) {
                // The key says the opposite of the planted marker.
                box.WriteFile(f.conf, std::string(f.key) + (yes_planted ? "=no\n" : "=yes\n"));
                const char *marker = yes_planted ? f.yes_marker : f.no_marker;
                // Because key and marker disagree, the answer tells which of them was used. With
                // the yes marker planted and the key at no, root's file gives 1 from the marker,
                // while a FIFO in its place gives 0 from the key.
                const int want = p.kind == kGood ? (yes_planted ? 1 : 0) : (yes_planted ? 0 : 1);
                InAppliance(box, [&] {
                    switch (p.kind) {
                    // One assertion covers both calls: if creat fails it returns -1, and close(-1)
                    // fails as well.
                    case kGood: ASSERT_EQ(::close(::creat(marker, 0644)), 0); break;
                    // The target is a regular file of root's, so a check that followed the link
                    // would accept it. Only looking at the link itself tells them apart.
                    case kLink: ASSERT_EQ(::symlink("/etc/zarninfo.conf", marker), 0); break;
                    case kFifo: ASSERT_EQ(::mkfifo(marker, 0666), 0) << std::strerror(errno); break;
                    case kOtherOwner:
                        ASSERT_EQ(::close(::creat(marker, 0644)), 0);
                        // The id only has to differ from root's 0. The file is regular in all
                        // other respects, so ownership alone decides this case.
                        ASSERT_EQ(::chown(marker, 4321, 4321), 0);
                        break;
                    case kDirectory: ASSERT_EQ(::mkdir(marker, 0755), 0) << std::strerror(errno); break;
                    }
                    EXPECT_EQ(f.flag(), want) << f.key << ", " << p.what << " at " << marker;
                    // Removed from inside: the fixture's paths follow links.
                    for (const char *m : {f.yes_marker, f.no_marker})
                        if (::rmdir(m) != 0) ::unlink(m);
                });
            }
        }
    }
}

TEST_F(ConfFlags, SystemRecoveryStateIsReadOnEveryCall)
{
    box.WriteFile("/etc/zarninfo.conf", "runsystemdr=no\n");
    InAppliance(box, [] {
        EXPECT_EQ(ZARNLIBCConfSystemdrRunning(), 0);
        ::unlink("/tmp/.systemdr.not.running");
        WriteFile("/etc/zarninfo.conf", "runsystemdr=yes\n");
        // The marker of the first call has been unlinked, so the key is read again within the same
        // process. A cached answer would still be 0.
        EXPECT_EQ(ZARNLIBCConfSystemdrRunning(), 1);
        WriteFile("/etc/zarninfo.conf", "runsystemdr=no\n");
        // The call before left /tmp/.systemdr.running, and that marker now outweighs the key,
        // which is back at no.
        EXPECT_EQ(ZARNLIBCConfSystemdrRunning(), 1);
    });
    EXPECT_TRUE(box.Exists("/tmp/.systemdr.running"));
    // The defaults file is not the one asked.
    box.Remove("/tmp/.systemdr.running");
    // Neither a marker nor a key in /etc/zarninfo.conf may remain here, or the yes in the defaults
    // file would not be put to the test.
    box.WriteFile("/etc/zarninfo.conf", "");
    box.WriteFile(kDefaults, "runsystemdr=yes\n");
    InAppliance(box, [] { EXPECT_EQ(ZARNLIBCConfSystemdrRunning(), 0); });
}

// The device name in a buffer of size bytes that starts as 63 'X'.
struct SysDev {
    int rc;
    std::string buf;
};

// The buffer is 64 bytes whatever size says. Size is only the length the function is told, so
// small values can be tried without a real overrun.
SysDev SystemDevice(size_t size)
{
    char buf[64];
    std::memset(buf, 'X', sizeof buf);
    // Ends the filler, so an untouched buffer reads as a string of 63 'X' when it is copied into
    // the result.
    buf[sizeof buf - 1] = '\0';
    const int rc = ZARNDiskSysDevicePathGet(buf, size);
    return {rc, buf};
}

TEST_F(ConfFlags, SystemPartitionDeviceForEachFlagCombination)
{
    struct Case {
        const char *conf;
        const char *device;
    };
    // RAID is decided first and gives /dev/md0 with or without ali_nxm. Only without RAID does
    // ali_nxm=yes select /dev/sda5, and everything else falls to /dev/sda1.
    const Case cases[] = {
        {"supportraid=yes\nali_nxm=yes\n", "/dev/md0"},
        {"supportraid=yes\n", "/dev/md0"},
        {"supportraid=no\nali_nxm=yes\n", "/dev/sda5"},
        {"ali_nxm=no\n", "/dev/sda1"},
        {"", "/dev/sda1"},
    };
    for (const auto &c : cases) {
        box.WriteFile(kDefaults, c.conf);
        InAppliance(box, [&] {
            const SysDev got = SystemDevice(64);
            EXPECT_EQ(got.rc, 0) << c.conf;
            EXPECT_EQ(got.buf, c.device) << c.conf;
        });
    }
    box.WriteFile(kDefaults, "");
    // A zero length, or a buffer too small for the whole name, leaves it untouched.
    InAppliance(box, [] {
        // "/dev/sda1" has 9 characters and needs a tenth byte for its end, so 9 is the largest
        // size that must fail and 10 the smallest that fits.
        for (size_t size : {0, 9}) {
            const SysDev got = SystemDevice(size);
            EXPECT_EQ(got.rc, -1) << size;
            EXPECT_EQ(got.buf, std::string(63, 'X')) << size;
        }
        const SysDev fits = SystemDevice(10);
        EXPECT_EQ(fits.rc, 0);
        EXPECT_EQ(fits.buf, "/dev/sda1");
    });
    EXPECT_TRUE(box.SyslogHas("out put szDevPath can not be NULL and path length can't be zero"));
}

} // namespace
