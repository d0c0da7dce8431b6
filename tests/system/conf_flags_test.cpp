// The cached configuration flags and the system-partition device, read from
// the appliance's own zarninfo.conf files and /tmp markers. Each run of the
// probe is one process: the caches live as long as it does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/appliance.h"

namespace {

using zarn::test::Appliance;
using zarn::test::BuiltProgram;

constexpr const char *kDefaults = "/etc.defaults/zarninfo.conf";

class ConfFlags : public ::testing::Test {
protected:
    void SetUp() override
    {
        box.CopyIn(BuiltProgram("probes/conf_probe"), "/probes/conf_probe");
        box.MakeDir("/etc.defaults");
        box.WriteFile(kDefaults, "unique=\"zarn_x86_64_nxm4\"\n");
        box.WriteFile("/etc/zarninfo.conf", "");
    }
    std::string Probe(const std::vector<std::string> &steps) const
    {
        std::vector<std::string> argv{"/probes/conf_probe"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        auto r = box.Run(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    Appliance box;
};

struct FlagCase {
    const char *flag;
    const char *key;
};

// Every flag with its key, the cases of the shared yes test.
const FlagCase kKeyIsYesFlags[] = {
    {"usbqarvel", "usbqarvel"},
    {"supportraid", "supportraid"},
    {"blockm2sata", "blockm2sata"},
    {"rootisolated", "root_on_isolated_disk"},
    {"diskstatusdebug", "support_disk_status_debug"},
    {"multipath", "support_multipath"},
    {"sas", "supportsas"},
    {"diskcompat", "support_disk_compatibility"},
    {"driveability", "support_zarndrive_ability"},
};

TEST_F(ConfFlags, EachFlagReadsItsOwnKey)
{
    struct Value {
        const char *text;
        int want;
    };
    const Value values[] = {{"yes", 1}, {"\"Yes\"", 1}, {"yes ", 1}, {"no", 0}, {"yesss", 0}, {"", 0}};
    for (const auto &v : values) {
        std::string conf = "unique=\"zarn_x86_64_nxm4\"\n";
        for (const auto &f : kKeyIsYesFlags) conf += std::string(f.key) + "=" + v.text + "\n";
        box.WriteFile(kDefaults, conf);
        std::vector<std::string> steps;
        std::string want;
        for (const auto &f : kKeyIsYesFlags) {
            steps.emplace_back(f.flag);
            want += std::string(f.flag) + "=" + std::to_string(v.want) + "\n";
        }
        EXPECT_EQ(Probe(steps), want) << "value [" << v.text << "]";
    }
    // One key set: only its own flag answers yes.
    box.WriteFile(kDefaults, "supportsas=yes\n");
    EXPECT_EQ(Probe({"sas", "multipath", "supportraid"}), "sas=1\nmultipath=0\nsupportraid=0\n");
}

TEST_F(ConfFlags, ExactValueFlags)
{
    struct Case {
        const char *conf;
        const char *steps;
        const char *want;
    };
    const Case cases[] = {
        {"ali_nxm=yes\nsupportuart2=yes\n", "alinxm uart2", "alinxm=1\nuart2=1\n"},
        {"ali_nxm=Yes\nsupportuart2=YES\n", "alinxm uart2", "alinxm=0\nuart2=0\n"},
        {"zarnbios=kvmx64\n", "virtual", "virtual=1\n"},
        {"zarnbios=nxmcloud\n", "virtual", "virtual=1\n"},
        {"zarnbios=kvm\n", "virtual", "virtual=0\n"},
        {"zarnbios=KVMX64\n", "virtual", "virtual=0\n"},
        {"", "alinxm uart2 virtual", "alinxm=0\nuart2=0\nvirtual=0\n"},
    };
    for (const auto &c : cases) {
        box.WriteFile(kDefaults, c.conf);
        std::vector<std::string> steps;
        std::string s = c.steps;
        for (size_t p = 0, q; p < s.size(); p = q + 1) {
            q = s.find(' ', p);
            if (q == std::string::npos) q = s.size();
            steps.push_back(s.substr(p, q - p));
        }
        EXPECT_EQ(Probe(steps), c.want) << c.conf;
    }
}

TEST_F(ConfFlags, AnswersStayCachedForTheProcess)
{
    box.WriteFile(kDefaults, "supportraid=yes\nsupportsas=yes\n");
    const std::string flip = std::string("set:") + kDefaults + ":supportraid=no\\nsupportsas=no\\nblockm2sata=yes\\n";
    EXPECT_EQ(Probe({"supportraid", "sas", "blockm2sata", flip, "supportraid", "sas", "blockm2sata"}),
              "supportraid=1\nsas=1\nblockm2sata=0\nsupportraid=1\nsas=1\nblockm2sata=0\n");
    // A fresh process reads the file again.
    EXPECT_EQ(Probe({"supportraid", "sas", "blockm2sata"}), "supportraid=0\nsas=0\nblockm2sata=1\n");
    // Even an unreadable file is answered once.
    box.Remove(kDefaults);
    const std::string put = std::string("set:") + kDefaults + ":supportraid=yes\\n";
    EXPECT_EQ(Probe({"supportraid", put, "supportraid"}), "supportraid=0\nsupportraid=0\n");
}

TEST_F(ConfFlags, DualHeadLeavesAMarkerForLaterProcesses)
{
    box.WriteFile(kDefaults, "support_dual_head=yes\n");
    EXPECT_EQ(Probe({"dualhead"}), "dualhead=1\n");
    EXPECT_TRUE(box.Exists("/tmp/.dualhead"));
    EXPECT_FALSE(box.Exists("/tmp/.not.dualhead"));
    // The marker decides; the configuration is not read again.
    box.WriteFile(kDefaults, "support_dual_head=no\n");
    EXPECT_EQ(Probe({"dualhead"}), "dualhead=1\n");

    box.Remove("/tmp/.dualhead");
    EXPECT_EQ(Probe({"dualhead", "set:/tmp/.dualhead:", "dualhead"}), "dualhead=0\ndualhead=0\n");
    EXPECT_TRUE(box.Exists("/tmp/.not.dualhead"));

    // The "not" marker wins whatever the key says.
    box.Remove("/tmp/.dualhead");
    box.WriteFile(kDefaults, "support_dual_head=YES\n");
    EXPECT_EQ(Probe({"dualhead"}), "dualhead=0\n");
}

TEST_F(ConfFlags, MarkerIsNotCreatedThroughASymlink)
{
    box.WriteFile(kDefaults, "support_dual_head=yes\n");
    auto r = box.Sh("ln -s /etc/victim /tmp/.dualhead");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Probe({"dualhead"}), "dualhead=1\n");
    EXPECT_FALSE(box.Exists("/etc/victim"));
    EXPECT_TRUE(box.SyslogHas("Failed to touch '/tmp/.dualhead'"));
}

TEST_F(ConfFlags, SystemRecoveryStateIsReadOnEveryCall)
{
    box.WriteFile("/etc/zarninfo.conf", "runsystemdr=no\n");
    EXPECT_EQ(Probe({"systemdr", "rm:/tmp/.systemdr.not.running", "set:/etc/zarninfo.conf:runsystemdr=yes\\n",
                     "systemdr", "set:/etc/zarninfo.conf:runsystemdr=no\\n", "systemdr"}),
              "systemdr=0\nsystemdr=1\nsystemdr=1\n");
    EXPECT_TRUE(box.Exists("/tmp/.systemdr.running"));
    // The defaults file is not the one asked.
    box.Remove("/tmp/.systemdr.running");
    box.WriteFile("/etc/zarninfo.conf", "");
    box.WriteFile(kDefaults, "runsystemdr=yes\n");
    EXPECT_EQ(Probe({"systemdr"}), "systemdr=0\n");
}

TEST_F(ConfFlags, SystemPartitionDeviceForEachFlagCombination)
{
    struct Case {
        const char *conf;
        const char *want;
    };
    const Case cases[] = {
        {"supportraid=yes\nali_nxm=yes\n", "sysdev=0 /dev/md0\n"},
        {"supportraid=yes\n", "sysdev=0 /dev/md0\n"},
        {"supportraid=no\nali_nxm=yes\n", "sysdev=0 /dev/sda5\n"},
        {"ali_nxm=no\n", "sysdev=0 /dev/sda1\n"},
        {"", "sysdev=0 /dev/sda1\n"},
    };
    for (const auto &c : cases) {
        box.WriteFile(kDefaults, c.conf);
        EXPECT_EQ(Probe({"sysdev:64"}), c.want) << c.conf;
    }
    box.WriteFile(kDefaults, "");
    // A zero length, or a buffer too small for the whole name, leaves it untouched.
    std::string untouched = "sysdev=-1 " + std::string(63, 'X') + "\n";
    EXPECT_EQ(Probe({"sysdev:0", "sysdev:9", "sysdev:10"}), untouched + untouched + "sysdev=0 /dev/sda1\n");
    EXPECT_TRUE(box.SyslogHas("out put szDevPath can not be NULL and path length can't be zero"));
}

} // namespace
