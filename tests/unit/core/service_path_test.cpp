/*
 * Pins down how a service name and a config type become a file path, and the table that ties
 * setting keys to the layer they belong to. Every path call returns 0 or -1, and the tests also
 * look at the output buffer after a failure, since its content depends on the reason for the
 * refusal.
 */
#include "service_fixture.h"

#include <cstring>

namespace {

TEST(ServicePath, BuildsTheApplianceFilePaths)
{
    char path[4096];
    const std::pair<ServiceCfgType, const char *> cases[] = {
        {SERVICE_CFG_TYPE_BASE, "/usr/zarn/etc/zarnservice.d/ldap.cfg"},
        {SERVICE_CFG_TYPE_OVERRIDE, "/usr/zarn/etc/zarnservice.override/ldap.cfg"},
        {SERVICE_CFG_TYPE_RUNTIME, "/run/zarnservice/service/ldap.cfg"},
    };
    for (auto &[type, want] : cases) {
        ASSERT_EQ(ZARNServiceCfgConfigPathGet(type, "ldap", path, sizeof path), 0);
        EXPECT_STREQ(path, want);
    }
}

TEST(ServicePath, RefusesNamesThatLeaveTheDirectory)
{
    char path[4096];
    for (const char *name : {"a/b", "/etc/shadow", "..", ".", "../x", "x/", "/"}) {
        // The marker proves that a refused name leaves the caller's buffer as it was.
        std::strcpy(path, "untouched");
        // Clearing the code first makes each pass prove its own error, not one left by the name
        // before.
        ZARNLIBCErrorSet(0, nullptr, 0);
        EXPECT_EQ(ZARNServiceCfgConfigPathGet(SERVICE_CFG_TYPE_RUNTIME, name, path, sizeof path), -1) << name;
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM) << name;
        EXPECT_STREQ(path, "untouched") << name;
    }
    // Dots inside a name are a name.
    EXPECT_EQ(ZARNServiceCfgConfigPathGet(SERVICE_CFG_TYPE_BASE, "...", path, sizeof path), 0);
    EXPECT_EQ(ZARNServiceCfgConfigPathGet(SERVICE_CFG_TYPE_BASE, "a..b", path, sizeof path), 0);
}

TEST(ServicePath, RefusesPathsThatDoNotFit)
{
    char path[64];
    // The path has 32 characters, so with its terminator it needs 33 bytes; 37 leaves room to
    // spare.
    EXPECT_EQ(ZARNServiceCfgConfigPathGet(SERVICE_CFG_TYPE_RUNTIME, "abc", path, 37), 0);
    EXPECT_STREQ(path, "/run/zarnservice/service/abc.cfg");
    // One more character makes 34 bytes with the terminator, one more than the 33 given.
    EXPECT_EQ(ZARNServiceCfgConfigPathGet(SERVICE_CFG_TYPE_RUNTIME, "abcd", path, 33), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BUFFER_SMALL);
    // A path that does not fit leaves an empty string, whereas a refused name leaves the buffer
    // alone.
    EXPECT_STREQ(path, "");
}

TEST(ServicePath, RefusesBadArguments)
{
    char path[64];
    EXPECT_EQ(ZARNServiceCfgConfigPathGet(SERVICE_CFG_TYPE_BASE, nullptr, path, sizeof path), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    EXPECT_EQ(ZARNServiceCfgConfigPathGet(SERVICE_CFG_TYPE_BASE, "a", nullptr, 10), -1);
    EXPECT_EQ(ZARNServiceCfgConfigPathGet(SERVICE_CFG_TYPE_BASE, "a", path, 0), -1);
    // A type that is too large and, below, a negative one are both refused.
    EXPECT_EQ(ZARNServiceCfgConfigPathGet(static_cast<ServiceCfgType>(3), "a", path, sizeof path), -1);
    EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
    EXPECT_EQ(ZARNServiceCfgConfigPathGet(static_cast<ServiceCfgType>(-1), "a", path, sizeof path), -1);
}

TEST(ServicePath, InfoTableRowsInOrder)
{
    const ServiceCfgInfo *t = ZARNServiceCfgInfoTableGet();
    const int bits[] = {0x1, 0x2, 0x80, 0x4, 0x8, 0x10, 0x20, 0x40, 0x100};
    int i = 0;
    for (; t[i].key != nullptr; ++i) {
        // Stops the test before bits[i] would be read past its nine entries if the table grew.
        ASSERT_LT(i, 9);
        EXPECT_EQ(t[i].info, bits[i]);
        // Only the 0x80 row belongs to the runtime layer.
        EXPECT_EQ(t[i].type, t[i].info == 0x80 ? SERVICE_CFG_TYPE_RUNTIME : SERVICE_CFG_TYPE_OVERRIDE);
    }
    // Catches a table that ends early, which the loop alone would accept.
    EXPECT_EQ(i, 9);
    EXPECT_STREQ(t[2].key, "custom");
    EXPECT_EQ(t[2].parent, nullptr);
    EXPECT_STREQ(t[0].parent, "required_resource");
}

} // namespace
