// The cluster configuration's accessors, the cluster's serial number and the
// serial-number readers that ask for it.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "system/appliance.h"
#include "system/cluster_box.h"
#include "system/in_appliance.h"
#include "zarn/ha.h"
#include "zarn/serial.h"

namespace {

using zarn::test::Appliance;
using zarn::test::ClusterBox;
using zarn::test::InAppliance;
using zarn::test::ToolCall;

// Stops at the first nonzero byte and returns true for an n of 0, so a caller must pass the exact
// length it expects cleared, such as the first 6 bytes of a 64-byte buffer.
bool AllZero(const char *buf, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (buf[i]) return false;
    return true;
}

// SetUp puts the cluster in the running state before each test body. A test that wants the other
// state changes it itself, either through Running(false) together with HA_NOT_RUNNING_MARKER or by
// switching the marker files from inside the appliance.
class HaAccessors : public ::testing::Test {
protected:
    void SetUp() override { cluster.Running(); }
    // Adds extra lines after the common cluster configuration and then drops the read cache.
    // Without the removal a later read could still answer with a value cached from the
    // configuration that was just replaced.
    void Conf(const std::string &extra) const
    {
        cluster.Conf(std::string(zarn::test::kClusterConf) + extra);
        box.Remove(HA_CONF_CACHE_PATH);
    }
    // Must stay declared before cluster, which is built from it: members are constructed in this
    // order and destroyed in the reverse one.
    Appliance box;
    ClusterBox cluster{box};
};

TEST_F(HaAccessors, ClusterSerialFromTheConfigurationOrTheKernel)
{
    struct Case {
        // A null kernel or custom means that the kernel file does not exist for that row, which is
        // not the same as a file with empty content.
        const char *conf, *kernel, *custom;
        // In the rows below kind 0 goes with ha_sn and HA_KERNEL_SERIAL, and kind 1 with
        // ha_sn_custom and HA_KERNEL_CUSTOM_SERIAL. Kind 3 also gets the custom number of the
        // kernel.
        int kind, buflen, result;
        const char *serial; // "" with a zeroed buffer, null untouched
    };
    // 31 characters need 32 bytes with the terminator, so the row with a buflen of 31 fails by one
    // byte. The string has to outlive the table, which keeps only its c_str() pointer.
    const std::string long_custom = "ha_sn_custom=\"" + std::string(31, 'C') + "\"\n";
    // The first rows set the order of the sources: a nonempty configuration value wins, and an
    // absent or empty one falls back to the kernel file, whose line break is dropped. The limits
    // are met from both sides: 35 digits pass and 36 fail although the buffer has 64 bytes, and
    // the nine characters of CLUSTER01 fail in a buffer of 9 because the terminator has no room.
    const Case cases[] = {
        {"ha_sn=\"CLUSTER01\"\n", "BOXSERIAL\n", nullptr, 0, 64, 0, "CLUSTER01"},
        {"", "BOXSERIAL\n", nullptr, 0, 64, 0, "BOXSERIAL"},
        {"ha_sn=\"\"\n", "BOXSERIAL\n", nullptr, 0, 64, 0, "BOXSERIAL"},
        {"ha_sn_custom=\"CUST7\"\n", nullptr, "KCUSTOM\n", 1, 64, 0, "CUST7"},
        {"", nullptr, "KCUSTOM\n", 3, 64, 0, "KCUSTOM"},
        {"", "12345678901234567890123456789012345\n", nullptr, 0, 64, 0, "12345678901234567890123456789012345"},
        // Does not fit: a zeroed buffer and a failure, never a cut serial.
        {"", nullptr, "0123456789\n", 1, 8, -1, ""},
        {"ha_sn=\"CLUSTER01\"\n", nullptr, nullptr, 0, 9, -1, ""},
        {long_custom.c_str(), nullptr, nullptr, 1, 31, -1, ""},
        {"", "123456789012345678901234567890123456\n", nullptr, 0, 64, -1, ""},
        {"", nullptr, nullptr, 0, 64, -1, nullptr},
    };
    for (const auto &c : cases) {
        Conf(c.conf);
        // Both kernel files go first, so a null in this row really means an absent file and not
        // one left by the row before.
        box.Remove(HA_KERNEL_SERIAL);
        box.Remove(HA_KERNEL_CUSTOM_SERIAL);
        if (c.kernel) box.WriteFile(HA_KERNEL_SERIAL, c.kernel);
        if (c.custom) box.WriteFile(HA_KERNEL_CUSTOM_SERIAL, c.custom);
        InAppliance(box, [&] {
            // The filling tells the two kinds of failure apart: a buffer the call never touched
            // still starts with x, while a cleared one holds only zero bytes.
            std::vector<char> buf(static_cast<size_t>(c.buflen), 'x');
            // Resets the error record, so the code checked after a failure comes from this call
            // and not from an earlier one.
            ZARNLIBCErrorSet(0, "test", 0);
            EXPECT_EQ(HAGetSn(c.kind, buf.data(), c.buflen), c.result) << c.conf << c.kernel;
            // No source has a serial in this row. The call fails, but unlike the does-not-fit case
            // it leaves the caller's buffer alone.
            if (!c.serial) {
                EXPECT_EQ(buf[0], 'x');
            } else if (c.serial[0]) {
                EXPECT_STREQ(buf.data(), c.serial);
            } else {
                EXPECT_TRUE(AllZero(buf.data(), buf.size())) << c.conf;
                EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
            }
        });
    }
    // The messages of all rows are looked at together here, so these two checks show that some row
    // logged them, not which one.
    EXPECT_TRUE(box.SyslogHas("Failed to get HA serial number from conf."));
    EXPECT_TRUE(box.SyslogHas("Failed to get serial number"));
    // A null buffer and a size of zero or below are all refused with -1.
    InAppliance(box, [] {
        char buf[8];
        EXPECT_EQ(HAGetSn(0, nullptr, 8), -1);
        EXPECT_EQ(HAGetSn(0, buf, 0), -1);
        EXPECT_EQ(HAGetSn(0, buf, -4), -1);
    });
}

TEST_F(HaAccessors, SerialNumberReadersAskTheKernelOrTheCluster)
{
    // One file ends in a line break and the other does not. The readers must give the bare text
    // for both.
    box.WriteFile(ZARN_KERNEL_SERIAL, "ABCDEF\n");
    box.WriteFile(ZARN_KERNEL_CUSTOM_SERIAL, "CUSTOM-9");
    InAppliance(box, [] {
        char buf[64];
        // Seven bytes are the exact fit: six characters and the terminator.
        EXPECT_EQ(ZARNKernelSerialNumberRead(buf, 7, 0), 0);
        EXPECT_STREQ(buf, "ABCDEF");
        // Old content would hide what the failing read does. After this fill the six bytes the
        // caller offered must turn to zero, and the seventh must keep its x, since it lies outside
        // the size passed in.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(ZARNKernelSerialNumberRead(buf, 6, 0), -1) << "no room for the terminator";
        EXPECT_TRUE(AllZero(buf, 6));
        EXPECT_EQ(buf[6], 'x');
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
        EXPECT_EQ(ZARNKernelCustomSerialNumberGet(buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "CUSTOM-9");
        EXPECT_EQ(ZARNKernelSerialNumberGet(buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "ABCDEF");
        // A code left by an earlier call would look like one set by the next call, so the record
        // is cleared before checking that a wrong kind does not write to it.
        ZARNLIBCErrorSet(0, "test", 0);
        EXPECT_EQ(ZARNKernelSerialNumberRead(buf, sizeof buf, 2), -1);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), 0) << "a wrong kind leaves the record";
        // A null buffer does set the record, in contrast to the wrong kind just above.
        EXPECT_EQ(ZARNKernelSerialNumberRead(nullptr, 8, 0), -1);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
        EXPECT_EQ(ZARNKernelSerialNumberRead(buf, 0, 0), -1);
        EXPECT_EQ(ZARNIsDnxm(), 0);
    });

    // Not running, not dual-head: the kernel's numbers.
    cluster.Running(false);
    // The tests pair this marker with Running(false) wherever the library is to see a stopped
    // cluster.
    box.WriteFile(HA_NOT_RUNNING_MARKER, "");
    InAppliance(box, [] {
        char buf[64];
        EXPECT_EQ(ZARNSerialNumberGet(buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "ABCDEF");
        EXPECT_EQ(ZARNCustomSerialNumberGet(buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "CUSTOM-9");
        EXPECT_EQ(ZARNSerialNumberGet(buf, 0), -1);
    });

    // A dual-head box outside a running cluster has no serial number of its own.
    box.WriteFile("/etc.defaults/zarninfo.conf", "unique=\"zarn_x86_64_nxm4\"\nsupport_dual_head=\"yes\"\n");
    box.Remove("/tmp/.not.dualhead"); // the answer the earlier calls kept
    // The kernel files still hold ABCDEF and CUSTOM-9 at this point. The -1 therefore shows that
    // being dual-head outweighs numbers that could be read.
    InAppliance(box, [] {
        char buf[64];
        EXPECT_EQ(ZARNSerialNumberGet(buf, sizeof buf), -1);
        EXPECT_EQ(ZARNCustomSerialNumberGet(buf, sizeof buf), -1);
    });

    // In a running cluster the cluster's numbers count.
    box.Remove(HA_NOT_RUNNING_MARKER);
    cluster.Running();
    Conf("ha_sn=\"HA-SN-1\"\nha_sn_custom=\"HA-CUSTOM-1\"\n");
    // The box is still set up as dual-head and the kernel files still hold other numbers, so the
    // values expected here can only come from ha.conf.
    InAppliance(box, [] {
        char buf[64];
        EXPECT_EQ(ZARNSerialNumberGet(buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "HA-SN-1");
        EXPECT_EQ(ZARNCustomSerialNumberGet(buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "HA-CUSTOM-1");
    });

    // 40 digits would fit the 64-byte buffer easily. The refusal comes from the reader's own
    // length limit, and it clears all 64 bytes instead of handing out a shortened number.
    box.WriteFile(ZARN_KERNEL_SERIAL, std::string(40, '7'));
    InAppliance(box, [] {
        char buf[64];
        EXPECT_EQ(ZARNKernelSerialNumberRead(buf, sizeof buf, 0), -1) << "longer than a serial number";
        EXPECT_TRUE(AllZero(buf, sizeof buf));
    });
}

TEST_F(HaAccessors, ChassisAndContainerEditionSerials)
{
    // Neither serial file has been written yet, so both readers fail on opening. The argument
    // checks at the end report a different code, ZARN_E_BAD_PARAM.
    InAppliance(box, [] {
        char buf[32];
        EXPECT_EQ(ZARNChassisSerialNumberGet(buf, sizeof buf), -1);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_OPEN);
        EXPECT_EQ(ZARNDnxmSerialNumberGet(buf, sizeof buf), -1);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_OPEN);
        EXPECT_EQ(ZARNDnxmSerialNumberGet(nullptr, 4), -1);
        EXPECT_EQ(ZARNDnxmSerialNumberGet(buf, 0), -1);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    });
    // Matched letter for letter, so any change to the library's wording or to the text of the
    // checked condition breaks these two lines.
    EXPECT_TRUE(box.SyslogHas("Invaild Argument (((void *)0) != szSerial)=[0]"));
    EXPECT_TRUE(box.SyslogHas("Invaild Argument (0 < cbSize)=[0]"));
    // The blanks around the value, its quotes and the whole second line must all be gone from the
    // result, which leaves just CH-42.
    box.WriteFile(ZARN_CHASSIS_SERIAL, "  \"CH-42\"  \nsecond line\n");
    box.MakeDir("/usr/zarn/etc/zarndnxm");
    box.WriteFile(ZARN_DNXM_SERIAL, "DN-77\n");
    InAppliance(box, [] {
        char buf[32];
        EXPECT_EQ(ZARNChassisSerialNumberGet(buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "CH-42");
        // CH-42 has five characters and needs six bytes, so a size of 5 fails and the five bytes
        // are cleared.
        EXPECT_EQ(ZARNChassisSerialNumberGet(buf, 5), -1);
        EXPECT_TRUE(AllZero(buf, 5));
        EXPECT_EQ(ZARNDnxmSerialNumberGet(buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "DN-77");
    });
    // An empty file opens but has no line to give. The code is therefore ZARN_E_READ, where the
    // absent file at the start gave ZARN_E_OPEN.
    box.WriteFile(ZARN_CHASSIS_SERIAL, "");
    InAppliance(box, [] {
        char buf[32];
        EXPECT_EQ(ZARNChassisSerialNumberGet(buf, sizeof buf), -1);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_READ);
    });
}

TEST_F(HaAccessors, HostNamesAndInterfacesOfTheConfiguration)
{
    // Slot 3 of the plain interfaces is enabled with a capital T and slot 2 of the bonds in lower
    // case. The address checks further down depend on that difference.
    Conf("ha_hostname=\"clusterX\"\nha_if_main=\"bond0\"\nha_ip3=\"10.0.0.9\"\nha_netmask3=\"255.255.255.0\"\n"
         "ha_if_enabled3=\"True\"\nha_bond_if2=\"bond2\"\nha_bond_ip2=\"10.0.2.9\"\nha_bond_netmask2=\"255.255.0.0\"\n"
         "ha_bond_if_enabled2=\"true\"\n");
    InAppliance(box, [] {
        char buf[HA_HOSTNAME_SIZE];
        EXPECT_EQ(HAConfHeartbeatIfGet(buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "eth1");
        EXPECT_EQ(HAConfHeartbeatIfGet(buf, 0), -1);
        EXPECT_EQ(HAConfHostnameGet(buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "clusterX");
        EXPECT_EQ(HAConfMainIfGet(buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "bond0");
        // The name nodeA would fit in 63 bytes, yet the call refuses: it wants the full
        // HA_HOSTNAME_SIZE whatever the length of the actual name.
        EXPECT_EQ(HANodeHostnameGet(buf, 63, 1), -1);
        // The last argument is no host index: 1 gives nodeA, which the configuration stores as
        // host0, and 0 gives the other node.
        EXPECT_EQ(HANodeHostnameGet(buf, sizeof buf, 1), 0);
        EXPECT_STREQ(buf, "nodeA");
        EXPECT_EQ(HANodeHostnameGet(buf, sizeof buf, 0), 0);
        EXPECT_STREQ(buf, "nodeB");

        // The first argument selects the field (0 the interface name, 1 the address, 3 the enabled
        // flag) and the interface name selects the key family and slot. So eth3 with 1 reads
        // ha_ip3, and ovs_bond2 with 3 reads ha_bond_if_enabled2, the ovs_ prefix having no part
        // in the choice.
        EXPECT_EQ(HAConfIfValueGet(1, "eth3", buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "10.0.0.9");
        EXPECT_EQ(HAConfIfValueGet(3, "ovs_bond2", buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "true");
        EXPECT_EQ(HAConfIfValueGet(0, "bond2", buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "bond2");
        // Field 4 does not exist, and wlan0 belongs to neither the eth nor the bond family.
        EXPECT_EQ(HAConfIfValueGet(4, "eth3", buf, sizeof buf), -1);
        EXPECT_EQ(HAConfIfValueGet(0, "wlan0", buf, sizeof buf), -1);

        char ip[20], mask[20];
        // Starts at a value the call never reports, so the 0 expected below proves that the flag
        // was written.
        int enabled = 7;
        EXPECT_EQ(HAConfIfAddrGet("eth3", ip, sizeof ip, mask, sizeof mask, &enabled), 0);
        EXPECT_STREQ(ip, "10.0.0.9");
        EXPECT_STREQ(mask, "255.255.255.0");
        EXPECT_EQ(enabled, 0) << "only the exact text true enables";
        EXPECT_EQ(HAConfIfAddrGet("bond2", ip, sizeof ip, mask, sizeof mask, &enabled), 0);
        EXPECT_EQ(enabled, 1);
        EXPECT_STREQ(ip, "10.0.2.9");
        EXPECT_EQ(HAConfIfAddrGet("eth3", ip, 0, mask, sizeof mask, &enabled), -1);
        EXPECT_EQ(HAConfIfAddrGet("xyz3", ip, sizeof ip, mask, sizeof mask, &enabled), -1);

        // The name is accepted once and then two bad ones follow. A line break inside a value
        // would end its line in ha.conf and begin another key, here ha_sn, so it has to be
        // refused, and the read afterwards must still give new-cluster.
        EXPECT_EQ(HAConfHostnameSet("new-cluster"), 0);
        EXPECT_EQ(HAConfHostnameSet("bad name"), -1);
        EXPECT_EQ(HAConfHostnameSet("x\nha_sn=forged"), -1);
        EXPECT_EQ(HAConfHostnameGet(buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "new-cluster");
    });
    EXPECT_NE(box.ReadFile(HA_CONF_PATH).find("ha_hostname=\"new-cluster\"\n"), std::string::npos);
    EXPECT_TRUE(box.SyslogHas("Failed to parse interface xyz3"));

    // Without the cluster: this box's own name for either node.
    cluster.Running(false);
    box.WriteFile(HA_NOT_RUNNING_MARKER, "");
    InAppliance(box, [] {
        // The 15 is the length of boxname.example without a terminator, as sethostname expects.
        // The result below is cut at the first dot.
        ASSERT_EQ(::sethostname("boxname.example", 15), 0);
        char buf[HA_HOSTNAME_SIZE];
        EXPECT_EQ(HANodeHostnameGet(buf, sizeof buf, 0), 0);
        EXPECT_STREQ(buf, "boxname");
        // ha.conf has not been rewritten since the values were read above. The getters and the
        // setter fail because the cluster does not run, not because the keys are gone.
        EXPECT_EQ(HAConfMainIfGet(buf, sizeof buf), -1);
        char ip[20], mask[20];
        int enabled = 0;
        EXPECT_EQ(HAConfIfAddrGet("eth3", ip, sizeof ip, mask, sizeof mask, &enabled), -1);
        EXPECT_EQ(HAConfIfSet("eth3", "10.0.0.9", "255.255.255.0", 1), -1);
    });
    EXPECT_TRUE(box.SyslogHas("ha not runnign"));
}

TEST_F(HaAccessors, InterfaceSettingsAreWrittenAndTheAddressRestarted)
{
    cluster.Stack();
    cluster.Hook("crm_resource", "case \"$*\" in\n"
                                 "*'--parameter-value false') echo 0 > /run/platform/cluster/unmanaged ;;\n"
                                 "*'--parameter-value true') echo 1 > /run/platform/cluster/unmanaged ;;\n"
                                 "esac\n");
    cluster.Hook("cibadmin", "read -r st < /run/platform/cluster/unmanaged; exit $st\n");
    Conf("ha_ip3=\"10.0.0.9\"\nha_netmask3=\"255.255.255.0\"\nha_if_enabled3=\"true\"\n");
    // The address and mask differ from the stored ones on purpose: with enabled at 0 they must be
    // ignored, and ha_ip3 stays 10.0.0.9.
    InAppliance(box, [] { EXPECT_EQ(HAConfIfSet("eth3", "10.9.9.9", "255.0.0.0", 0), 0); });
    std::string conf = box.ReadFile(HA_CONF_PATH);
    EXPECT_NE(conf.find("ha_if_enabled3=\"false\"\n"), std::string::npos);
    EXPECT_NE(conf.find("ha_ip3=\"10.0.0.9\"\n"), std::string::npos) << "disabling writes only the flag";
    // Disabling restarts the address as well, as exactly one stop followed by one start. The
    // comparison covers both the order and the count.
    EXPECT_EQ(cluster.Calls("IPaddr2"), (std::vector<ToolCall>{{"IPaddr2", "stop"}, {"IPaddr2", "start"}}));

    cluster.ClearCalls();
    // The digits choose slot 4 of the bond keys, while ha_bond_if4 stores the name as passed, with
    // its ovs_ prefix. Enabling writes all four keys of the slot.
    InAppliance(box, [] { EXPECT_EQ(HAConfIfSet("ovs_bond4", "10.4.4.4", "255.255.255.0", 1), 0); });
    conf = box.ReadFile(HA_CONF_PATH);
    for (const char *line : {"ha_bond_if4=\"ovs_bond4\"\n", "ha_bond_ip4=\"10.4.4.4\"\n",
                             "ha_bond_netmask4=\"255.255.255.0\"\n", "ha_bond_if_enabled4=\"true\"\n"})
        EXPECT_NE(conf.find(line), std::string::npos) << line;
    EXPECT_EQ(cluster.Calls("IPaddr2").size(), 2u);

    // An address that is none never reaches the configuration or the agent.
    cluster.ClearCalls();
    InAppliance(box, [] {
        EXPECT_EQ(HAConfIfSet("eth5", "10.0.0.5 dev lo", "255.255.255.0", 1), -1);
        // The stray quote would close the value early in the quoted form ha.conf uses.
        EXPECT_EQ(HAConfIfSet("eth5", "10.0.0.5", "255.255.255.0\"", 1), -1);
        EXPECT_EQ(HAConfIfSet("eth5", nullptr, "255.255.255.0", 1), -1);
    });
    EXPECT_TRUE(cluster.Calls().empty());
    EXPECT_EQ(box.ReadFile(HA_CONF_PATH).find("ha_ip5"), std::string::npos);

    // A restart that fails is the setter's failure.
    cluster.Status("IPaddr2", 1);
    // These are arguments the setter would accept, so the failure can only come from the address
    // tool, which now exits with 1.
    InAppliance(box, [] { EXPECT_EQ(HAConfIfSet("eth3", "10.0.0.9", "255.255.255.0", 1), -1); });
    EXPECT_TRUE(box.SyslogHas("Failed to restart ip."));
}

TEST_F(HaAccessors, OriginalMacOfTheKernelInterfaceOrTheConfiguration)
{
    Conf("ha_mac_1=\"aa:bb:cc:dd:ee:01\"\n");
    InAppliance(box, [] {
        // A network of the test's own with the port this box would have.
        ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << std::strerror(errno);
        // A dummy port where the kernel has the driver, else one end of a pair.
        auto port = [](const std::string &name, const std::string &mac) {
            const std::string add = "ip link add " + name + " type dummy 2>/dev/null || ip link add " + name +
                                    " type veth peer name peer_" + name;
            // The address is set in a second command because it then works the same for either
            // kind of port.
            return ::system(add.c_str()) == 0 && ::system(("ip link set " + name + " address " + mac).c_str()) == 0;
        };
        // The mixed case is deliberate. The kernel stores the address as bytes, so the lower-case
        // text expected below does not depend on how it was typed here.
        ASSERT_TRUE(port("ovs_eth2", "02:AB:cd:0e:f1:23"));
        ASSERT_TRUE(port("ovs_eth1", "02:00:00:00:00:01"));
        // 17 characters of a MAC address and the terminator.
        char buf[18];
        EXPECT_EQ(HAConfOriginalMacGet(1, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "aa:bb:cc:dd:ee:01") << "the configuration's while the cluster runs";
        EXPECT_EQ(HAConfOriginalMacGet(2, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "02:ab:cd:0e:f1:23") << "no value in the configuration: the port's";
        // Slot 3 has neither a ha_mac_3 key nor a port, so both sources fail.
        EXPECT_EQ(HAConfOriginalMacGet(3, buf, sizeof buf), -1);
        EXPECT_EQ(HAConfOriginalMacGet(2, nullptr, 18), -1);
        EXPECT_EQ(HAConfOriginalMacGet(2, buf, 0), -1);
        // Nine bytes hold eight characters and the terminator. This getter cuts the text and still
        // returns 0, unlike the serial readers, which clear the buffer and fail.
        char cut[9];
        EXPECT_EQ(HAConfOriginalMacGet(2, cut, sizeof cut), 0);
        EXPECT_STREQ(cut, "02:ab:cd");

        ::unlink(HA_RUNNING_MARKER);
        // The markers are switched within the same process, between two calls. The next call must
        // notice, so the running state may not be remembered from the calls above.
        ZARNLIBCFileTouch(HA_NOT_RUNNING_MARKER);
        EXPECT_EQ(HAConfOriginalMacGet(1, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "02:00:00:00:00:01") << "without the cluster: always the port's";
    });
    EXPECT_TRUE(box.SyslogHas("Failed to get original mac: ovs_eth3. No such device"));
    EXPECT_TRUE(box.SyslogHas("HA is not running"));
}

TEST_F(HaAccessors, RemoteCleanEmptiesTheRemoteValuesUntilAWriteFails)
{
    // This box is nodeA, stored as host0, so the keys with index 1 are the remote ones that have
    // to be emptied.
    Conf("host1=\"nodeB\"\nip1=\"10.0.0.2\"\nis_hybrid=\"true\"\nmac1_0=\"66:77:88:99:aa:00\"\n");
    InAppliance(box, [] { EXPECT_EQ(HAConfRemoteClean(), 0); });
    const std::string conf = box.ReadFile(HA_CONF_PATH);
    EXPECT_NE(conf.find("host1=\"\"\n"), std::string::npos);
    EXPECT_NE(conf.find("ip1=\"\"\n"), std::string::npos);
    EXPECT_NE(conf.find("mac1_0=\"\"\n"), std::string::npos);
    // Slots 0 and 11 are the two ends of the twelve MAC slots.
    EXPECT_NE(conf.find("mac1_11=\"\"\n"), std::string::npos);
    EXPECT_NE(conf.find("host0=\"nodeA\"\n"), std::string::npos) << "the local node's values stay";
    EXPECT_NE(conf.find("mac0_2=\"00:11:22:33:44:55\"\n"), std::string::npos);
    EXPECT_EQ(conf.find("is_hybrid=\"true\""), std::string::npos);

    // Which node is remote cannot be told: the first write stands, the rest
    // is not done.
    cluster.Conf("host1=\"nodeB\"\nis_hybrid=\"true\"\n");
    // The configuration was replaced without the fixture's Conf, which drops the cache, so that
    // has to be done here. A cached host0 would otherwise still tell which node is remote.
    box.Remove(HA_CONF_CACHE_PATH);
    InAppliance(box, [] { EXPECT_EQ(HAConfRemoteClean(), -1); });
    // The exact text shows the order of the writes: is_hybrid is reset first, and cleaning the
    // remote host is the step that fails, because host0 is missing. Hence host1 keeps nodeB.
    EXPECT_EQ(box.ReadFile(HA_CONF_PATH), "host1=\"nodeB\"\nis_hybrid=\"false\"\n");
    EXPECT_TRUE(box.SyslogHas("failed to clean remote host."));
}

} // namespace
