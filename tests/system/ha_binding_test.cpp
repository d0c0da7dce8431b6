// The binding progress in /tmp/.ha.status, the cluster's address files, the
// enabled interface slots, the tool environment and the line-file helpers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "system/appliance.h"
#include "system/cluster_box.h"
#include "system/in_appliance.h"
#include "zarn/ha.h"

namespace {

using zarn::test::Appliance;
using zarn::test::ClusterBox;
using zarn::test::InAppliance;

// Sets no running state in advance. Tests whose result depends on it call Running themselves.
class HaBinding : public ::testing::Test {
protected:
    Appliance box;
    ClusterBox cluster{box};
};

TEST_F(HaBinding, ProgressIsKeptInTheStatusFile)
{
    InAppliance(box, [] {
        // A failed read must still write the output, turning this 9 into 0.
        int p = 9;
        EXPECT_EQ(HABindingProgressGet(&p), -1) << "no status file";
        EXPECT_EQ(p, 0);
        EXPECT_EQ(HAIsBinding(), 0);
        // The first set has to create the file. The two progress values are separate keys in it,
        // so setting one must not disturb the other.
        EXPECT_EQ(HABindingProgressSet(5), 0);
        EXPECT_EQ(HAUnbindingProgressSet(2), 0);
        EXPECT_EQ(HABindingProgressGet(&p), 0);
        EXPECT_EQ(p, 5);
        EXPECT_EQ(HAUnbindingProgressGet(&p), 0);
        EXPECT_EQ(p, 2);
    });
    EXPECT_EQ(box.ReadFile(HA_STATUS_PATH), "BINDING=\"5\"\nUNBINDING=\"2\"\n");
    // Only the fixed start of the message is matched, since an error code in hexadecimal follows
    // it.
    EXPECT_TRUE(box.SyslogHas("Failed to get binding progress [0x"));

    // Rewritten whole, keeping the file's mode.
    ASSERT_EQ(::chmod(box.Path(HA_STATUS_PATH).c_str(), 0600), 0);
    // The mode was narrowed to 0600 just before. A rewrite that put a new file in place without
    // copying the mode would show up in the check below.
    InAppliance(box, [] { EXPECT_EQ(HABindingProgressSet(6), 0); });
    struct stat st;
    ASSERT_EQ(::stat(box.Path(HA_STATUS_PATH).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(box.ReadFile(HA_STATUS_PATH), "BINDING=\"6\"\nUNBINDING=\"2\"\n");

    struct Case {
        const char *status; // null: no file
        bool marker;
        int binding;
    };
    // A progress of 3 counts as binding and 7 does not. The marker alone is enough for a 1, even
    // beside a 7 or without any status file. A file with only the UNBINDING key, or with a value
    // such as 7x that is not a plain number, gives 0.
    const Case cases[] = {
        {"BINDING=\"7\"\n", false, 0}, {"BINDING=\"3\"\n", false, 1}, {"BINDING=\"7\"\n", true, 1},
        {nullptr, true, 1},            {nullptr, false, 0},           {"UNBINDING=\"1\"\n", false, 0},
        {"BINDING=\"7x\"\n", false, 0},
    };
    for (const auto &c : cases) {
        // The status file and the marker are both removed for each row, or a null status would
        // silently reuse the file of the row before.
        box.Remove(HA_STATUS_PATH);
        if (c.status) box.WriteFile(HA_STATUS_PATH, c.status);
        box.Remove(HA_PASSIVE_BINDING_MARKER);
        if (c.marker) box.WriteFile(HA_PASSIVE_BINDING_MARKER, "");
        InAppliance(box, [&] { EXPECT_EQ(HAIsBinding(), c.binding) << (c.status ? c.status : "-") << c.marker; });
    }
}

TEST_F(HaBinding, ClusterAddressesAreWholeTrimmedLinesOfTheAddressFiles)
{
    box.MakeDir("/var/lib/ha");
    box.WriteFile("/var/lib/ha/ip.local", "10.0.0.1\n");
    // The address follows an empty line and a line of blanks and carries blanks, a tab and a
    // carriage return, so it matches only after trimming. A search that finds nothing in this file
    // also has to get through the line of 1500 characters.
    box.WriteFile("/var/lib/ha/ip.remote", "\n   \n10.0.0.7  \t\r\n" + std::string(1500, 'x') + "\n");
    cluster.Running();
    InAppliance(box, [] {
        EXPECT_EQ(HAIsHaAddress("10.0.0.1"), 1);
        EXPECT_EQ(HAIsHaAddress("10.0.0.7"), 1);
        // One text is longer than a stored address and the next one shorter, which rules out a
        // match on a prefix in either direction.
        EXPECT_EQ(HAIsHaAddress("10.0.0.70"), 0);
        EXPECT_EQ(HAIsHaAddress("10.0.0"), 0);
        // The remote file has lines that are empty once trimmed, yet an empty address must not
        // match them.
        EXPECT_EQ(HAIsHaAddress(""), 0);
        EXPECT_EQ(HAIsHaAddress(nullptr), 0);
        // A missing file and a null path both count as line not found, without a separate error
        // value.
        EXPECT_EQ(HAFileHasLine("/var/lib/ha/none", "10.0.0.1"), 0);
        EXPECT_EQ(HAFileHasLine(nullptr, "10.0.0.1"), 0);
    });
    cluster.Running(false);
    box.WriteFile(HA_NOT_RUNNING_MARKER, "");
    InAppliance(box, [] { EXPECT_EQ(HAIsHaAddress("10.0.0.7"), 0) << "not while the cluster does not run"; });
}

TEST_F(HaBinding, PopFirstLineLeavesTheRestInPlace)
{
    struct Case {
        const char *text;
        int buflen;
        const char *line, *rest;
    };
    // The popped line keeps its line break if it had one. In the third row a buffer of 4 receives
    // abc and the terminator, but the whole first line leaves the file, so def is lost and only
    // rest remains. An empty file is a success that does not touch the buffer.
    const Case cases[] = {
        {"a\nbb\nccc\n", 64, "a\n", "bb\nccc\n"},
        {"only line", 64, "only line", ""},
        {"abcdef\nrest", 4, "abc", "rest"},
        {"", 64, "untouched", ""},
    };
    for (const auto &c : cases) {
        // The 0640 is given explicitly so that the mode check after the pop has something definite
        // to compare with.
        box.WriteFile("/var/lib/queue", c.text, 0640);
        InAppliance(box, [&] {
            std::string buf(static_cast<size_t>(c.buflen), '\0');
            std::strcpy(buf.data(), "untouched");
            EXPECT_EQ(HAFilePopFirstLine("/var/lib/queue", buf.data(), c.buflen), 0);
            EXPECT_STREQ(buf.c_str(), c.line);
        });
        EXPECT_EQ(box.ReadFile("/var/lib/queue"), c.rest) << c.text;
        struct stat st;
        ASSERT_EQ(::stat(box.Path("/var/lib/queue").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
    InAppliance(box, [] {
        char buf[8];
        // A missing file, a size of zero, a null buffer and a missing directory each give -1.
        EXPECT_EQ(HAFilePopFirstLine("/var/lib/missing", buf, sizeof buf), -1);
        EXPECT_EQ(HAFilePopFirstLine("/var/lib/queue", buf, 0), -1);
        EXPECT_EQ(HAFilePopFirstLine("/var/lib/queue", nullptr, 8), -1);
        EXPECT_EQ(HAFilePopFirstLine("/nowhere/queue", buf, sizeof buf), -1);
    });
    // rfind with position 0 finds the text only at the start of a name, so this catches anything
    // beginning with queue and a dot but not the queue file itself. It runs last in order to cover
    // the failed calls too.
    for (const auto &entry : std::filesystem::directory_iterator(box.Path("/var/lib")))
        EXPECT_EQ(entry.path().filename().string().rfind("queue.", 0), std::string::npos) << "a temporary file left";
}

TEST_F(HaBinding, EnabledInterfacesInSlotOrderAndNeverMoreThanTwelve)
{
    // Slot 0 has a plain interface and a bond, both enabled, slot 1 has only a plain one, and slot
    // 2 says True with a capital, which does not enable it. That leaves three entries.
    cluster.Conf("host0=\"nodeA\"\nha_if0=\"eth0\"\nha_ip0=\"10.0.0.1\"\nha_netmask0=\"255.255.255.0\"\n"
                 "ha_if_enabled0=\"true\"\nha_bond_if0=\"bond0\"\nha_bond_ip0=\"10.1.0.1\"\n"
                 "ha_bond_netmask0=\"255.255.0.0\"\nha_bond_if_enabled0=\"true\"\n"
                 "ha_if1=\"eth1\"\nha_ip1=\"10.0.1.1\"\nha_netmask1=\"255.0.0.0\"\nha_if_enabled1=\"true\"\n"
                 "ha_if2=\"eth2\"\nha_if_enabled2=\"True\"\n");
    InAppliance(box, [] {
        HAIfEntry e[HA_IF_ENTRIES];
        // Eleven is refused although only three entries would be stored: the caller must always
        // offer room for the full twelve.
        EXPECT_EQ(HAEnabledIfListGet(e, 11), -1);
        EXPECT_EQ(HAEnabledIfListGet(nullptr, 12), -1);
        // Within a slot the plain interface comes before the bond, and the next slot follows after
        // that: eth0, bond0, eth1.
        ASSERT_EQ(HAEnabledIfListGet(e, 12), 3);
        EXPECT_STREQ(e[0].ifname, "eth0");
        EXPECT_STREQ(e[0].ip, "10.0.0.1");
        EXPECT_STREQ(e[1].ifname, "bond0");
        EXPECT_STREQ(e[1].netmask, "255.255.0.0");
        EXPECT_STREQ(e[2].ifname, "eth1");
        EXPECT_STREQ(e[2].ip, "10.0.1.1");
        EXPECT_STREQ(e[3].ifname, "") << "the rest is cleared";
    });

    std::string all = "host0=\"nodeA\"\n";
    // Twelve slots with an interface and a bond each make 24 enabled candidates for twelve
    // entries.
    for (int slot = 0; slot < 12; ++slot) {
        const std::string s = std::to_string(slot);
        all += "ha_if" + s + "=\"eth" + s + "\"\nha_if_enabled" + s + "=\"true\"\nha_bond_if" + s + "=\"bond" + s +
               "\"\nha_bond_if_enabled" + s + "=\"true\"\n";
    }
    cluster.Conf(all);
    box.Remove(HA_CONF_CACHE_PATH);
    InAppliance(box, [] {
        // The guard bytes lie directly behind the array, so an entry written past its end would
        // overwrite some of the G characters.
        struct {
            HAIfEntry e[HA_IF_ENTRIES];
            char guard[64];
        } room;
        std::memset(room.guard, 'G', sizeof room.guard);
        ASSERT_EQ(HAEnabledIfListGet(room.e, HA_IF_ENTRIES), 12);
        // With two entries per slot the twelve are used up after slot 5. Index 11 is therefore
        // bond5, and slots 6 to 11 are left out.
        EXPECT_STREQ(room.e[11].ifname, "bond5");
        EXPECT_EQ(std::string(room.guard, sizeof room.guard), std::string(64, 'G')) << "nothing past the twelve";
    });
}

TEST_F(HaBinding, ToolEnvironmentAddsTheToolDirectoriesOnce)
{
    InAppliance(box, [] {
        struct Case {
            const char *path; // null: unset
            const char *want;
        };
        // Missing tool directories go to the front in a fixed order, and /usr/local/bin goes to
        // the end. Empty elements disappear, so the colons around /bin leave only /bin. In the
        // last row three of the four are already present and keep their places, so just the
        // missing one is put in front.
        const Case cases[] = {
            {"/bin", "/usr/bin:/var/packages/Twinfold/target/usr/bin:/var/packages/Twinfold/target/sbin:/bin:"
                     "/usr/local/bin"},
            {nullptr, "/usr/bin:/var/packages/Twinfold/target/usr/bin:/var/packages/Twinfold/target/sbin:"
                      "/usr/local/bin"},
            {"", "/usr/bin:/var/packages/Twinfold/target/usr/bin:/var/packages/Twinfold/target/sbin:"
                 "/usr/local/bin"},
            {"::/bin::", "/usr/bin:/var/packages/Twinfold/target/usr/bin:/var/packages/Twinfold/target/sbin:/bin:"
                         "/usr/local/bin"},
            // Whole elements: /usr/bin/x is not /usr/bin, /usr/local/bin2 not /usr/local/bin.
            {"/usr/bin/x:/usr/local/bin2", "/usr/bin:/var/packages/Twinfold/target/usr/bin:"
                                           "/var/packages/Twinfold/target/sbin:/usr/bin/x:/usr/local/bin2:"
                                           "/usr/local/bin"},
            {"/usr/local/bin:/var/packages/Twinfold/target/sbin:/usr/bin",
             "/var/packages/Twinfold/target/usr/bin:/usr/local/bin:/var/packages/Twinfold/target/sbin:/usr/bin"},
        };
        for (const auto &c : cases) {
            if (c.path) {
                ::setenv("PATH", c.path, 1);
            } else {
                ::unsetenv("PATH");
            }
            ::unsetenv("OCF_ROOT");
            // OCF_ROOT was unset for this row, so the value checked below was set by this call and
            // not by the previous row.
            ASSERT_EQ(HAToolEnvSet(), 0);
            EXPECT_STREQ(std::getenv("PATH"), c.want) << (c.path ? c.path : "unset");
            EXPECT_STREQ(std::getenv("OCF_ROOT"), "/var/packages/Twinfold/target/lib/ocf/");
            // The second call works on the PATH the first one produced, where every directory is
            // already present.
            ASSERT_EQ(HAToolEnvSet(), 0);
            EXPECT_STREQ(std::getenv("PATH"), c.want) << "a second run changes nothing";
        }
    });
}

} // namespace
