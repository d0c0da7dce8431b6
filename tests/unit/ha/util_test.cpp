// The cluster library's small tools: formatting, environment, interface
// names, the validity of names and addresses, state and type names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "zarn/ha.h"

namespace {

// Unlike the standard snprintf, a cut result gives -1 instead of the length that was needed. Eight
// bytes hold seven characters and the NUL, so "1234567" fits and "12345678" is cut, yet the buffer
// still ends up terminated.
TEST(HaSnprintf, AnswersMinusOneWhenCut)
{
    char buf[8];
    EXPECT_EQ(HASnprintf(buf, sizeof buf, "%s", "1234567"), 7);
    EXPECT_EQ(HASnprintf(buf, sizeof buf, "%s", "12345678"), -1);
    EXPECT_STREQ(buf, "1234567");
    EXPECT_EQ(HAStringPrintf("%d-%s", 4, "x"), "4-x");
    // The string version cuts silently at 4095 characters, so a caller has no error value to look
    // at.
    EXPECT_EQ(HAStringPrintf("%s", std::string(5000, 'a').c_str()).size(), 4095u);
}

// Three outcomes are told apart: 0 stores the value, 1 means the variable is unset and clears the
// output, and -1 is an error. A value of 4096 characters is refused rather than cut and leaves the
// earlier output alone.
TEST(HaEnvGet, SetUnsetAndTooLong)
{
    std::string out = "old";
    ::unsetenv("ZARN_HA_TEST");
    EXPECT_EQ(HAEnvGet("ZARN_HA_TEST", &out), 1);
    EXPECT_EQ(out, "");
    ::setenv("ZARN_HA_TEST", "value", 1);
    EXPECT_EQ(HAEnvGet("ZARN_HA_TEST", &out), 0);
    EXPECT_EQ(out, "value");
    ::setenv("ZARN_HA_TEST", std::string(4096, 'v').c_str(), 1);
    EXPECT_EQ(HAEnvGet("ZARN_HA_TEST", &out), -1);
    EXPECT_EQ(out, "value") << "untouched";
    EXPECT_EQ(HAEnvGet("", &out), -1);
    ::unsetenv("ZARN_HA_TEST");
}

TEST(HaIfKind, ByTheStartOfTheName)
{
    // The kind depends on the prefix alone, while the index needs digits right after it:
    // "ethernet" counts as an eth interface but has no index. At most two digits are used, so
    // "eth123" gives 12.
    struct Case {
        const char *name;
        int kind, index, rc;
    };
    const Case cases[] = {
        {"eth0", HA_IF_ETH, 0, 0},          {"ethernet", HA_IF_ETH, -1, -1}, {"ntb_eth1", HA_IF_ETH, 1, 0},
        {"bond2", HA_IF_BOND, 2, 0},        {"bond", HA_IF_BOND, -1, -1},    {"ovs_eth4", HA_IF_OVS_ETH, 4, 0},
        {"ovs_bond12", HA_IF_OVS_BOND, 12, 0}, {"ovs_bond3", HA_IF_OVS_BOND, 3, 0}, {"eth123", HA_IF_ETH, 12, 0},
        {"wlan0", HA_IF_OTHER, -1, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(HAIfKindGet(c.name), c.kind) << c.name;
        HAIfIndex idx{-1, -1};
        EXPECT_EQ(HAIfIndexGet(c.name, &idx), c.rc) << c.name;
        // On failure the contents of idx are not part of what is checked.
        if (c.rc == 0) {
            EXPECT_EQ(idx.index, c.index) << c.name;
        }
    }
    // Null gives the same kind as an unknown name; only the error code tells the two apart.
    EXPECT_EQ(HAIfKindGet(nullptr), HA_IF_OTHER);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    HAIfIndex idx{};
    EXPECT_EQ(HAIfIndexGet("wlan0", &idx), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_IFACE_INDEX);
}

TEST(HaValid, HostNamesAndAddresses)
{
    // 63 characters is the longest host name accepted, and 64 is refused below. Both strings are
    // named variables because the loops keep bare pointers into them.
    const std::string longest(63, 'h');
    for (const char *good : {"nodeB", "a", "NXM-01", longest.c_str()})
        EXPECT_TRUE(HAHostnameIsValid(good)) << good;
    const std::string too_long(64, 'h');
    // A dash is fine inside a name but not at its start. Dots, spaces, a trailing newline and
    // non-ASCII letters are refused, so a full domain name doesn't pass.
    for (const char *bad : {"", "-rf", "node;reboot", "node b", "node.local", "nodé", "a\n", too_long.c_str()})
        EXPECT_FALSE(HAHostnameIsValid(bad)) << bad;
    EXPECT_FALSE(HAHostnameIsValid(nullptr));
    // Numeric IPv4 and IPv6 addresses pass. A name such as "host" does not, nor does a valid
    // address with anything after it, even a single space.
    for (const char *good : {"127.0.0.1", "169.254.1.2", "::1", "fe80::1"}) EXPECT_TRUE(HAAddressIsValid(good)) << good;
    for (const char *bad : {"", "1.2.3", "1.2.3.4 ", "1.2.3.4;x", "host", "256.1.1.1"})
        EXPECT_FALSE(HAAddressIsValid(bad)) << bad;
}

TEST(HaNames, StatesAndNodeTypes)
{
    EXPECT_STREQ(HANodeStateName(HA_NODE_STATE_WARNING_OFFLINE), "warning_offline");
    // Numbers outside the known states, on either side, give a printable word, so the result can
    // go straight into a message.
    EXPECT_STREQ(HANodeStateName(8), "unknown");
    EXPECT_STREQ(HANodeStateName(-1), "unknown");
    EXPECT_EQ(HANodeTypeToConfType(HA_NODE_LOCAL), HA_CONF_LOCAL_HOST);
    EXPECT_EQ(HANodeTypeToConfType(HA_NODE_REMOTE), HA_CONF_REMOTE_HOST);
    EXPECT_EQ(HANodeTypeToConfType(HA_NODE_HOST0), HA_CONF_HOST0);
    EXPECT_EQ(HANodeTypeToConfType(HA_NODE_HOST1), HA_CONF_HOST1);
    EXPECT_EQ(HANodeTypeToConfType(0), HA_CONF_INVALID);
    // Starts at -1 so that the check below proves the mapping wrote its answer; a type it doesn't
    // know, such as 49, is reported by returning false.
    int real = -1;
    EXPECT_TRUE(HAConfTypeMap(HA_CONF_MAC1, &real));
    EXPECT_EQ(real, HA_CONF_MAC1);
    EXPECT_FALSE(HAConfTypeMap(49, &real));
}

} // namespace
