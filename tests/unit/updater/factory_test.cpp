// The factory partition's entry checks that need no partition.
#include <gtest/gtest.h>

#include "updater_factory.h"

namespace {

TEST(FactoryVerify, MaskWithoutItemsIsRefused)
{
    EXPECT_EQ(ZARNFactoryVerifyPatch(0), -1);
    // A negative mask names no items either; it must not pass unchecked.
    EXPECT_EQ(ZARNFactoryVerifyPatch(-1), -1);
}

TEST(FactoryUpdate, NullAbortFlagIsRefusedWith21)
{
    EXPECT_EQ(UPDTFactoryUpdate(nullptr), 21);
}

} // namespace
