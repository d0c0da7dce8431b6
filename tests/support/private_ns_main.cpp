// Tests that touch the appliance's fixed paths run in a private mount namespace with their own /tmp, so
// that whatever a test leaves behind, even when it is killed, goes with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

#include "support/private_mounts.h"

int main(int argc, char **argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with("--gtest_list_tests")) listing = true;
    if (!listing && !zarn::test::EnterPrivateMounts()) {
        std::perror("system tests need root: private mount namespace");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
