// The legacy region: which segments a range touches, Lock/BootLock set the
// segment bits, UnLock clears them, empty and wrapping ranges touch nothing.
#include "chipset_fixture.h"

namespace zarn::fwsim::testing {
namespace {

// Runs address ranges through the legacy region protocol and checks which segment bits change in
// message bus register 0x03 of port 0x02. The fixture installs only this protocol, not the whole
// driver. Lock and BootLock start from a register without the segment bits, UnLock from one with
// both, and the remaining bits must survive.
constexpr UINT32 E = LEGACY_SEGMENT_E, Fseg = LEGACY_SEGMENT_F;

struct RangeCase {
  const char *name;
  UINT32 start, length;
  EFI_STATUS want;
  UINT32 bits;
};

class LegacyRegionTest : public ChipsetBoard, public ::testing::WithParamInterface<RangeCase> {
 protected:
  void SetUp() override {
    // The library needs the image handle and system table before the protocol can be installed.
    EfiLibInitialize(fw.image(), fw.st());
    ASSERT_EQ(InstallLegacyRegion(), EFI_SUCCESS);
    lr = Protocol<EFI_LEGACY_REGION_PROTOCOL>(gEfiLegacyRegionProtocolGuid);
    ASSERT_NE(lr, nullptr);
  }
  void TearDown() override { UninstallLegacyRegion(); }
  EFI_LEGACY_REGION_PROTOCOL *lr = nullptr;
};

TEST_P(LegacyRegionTest, LockSetsAndUnLockClearsTheTouchedSegments) {
  const RangeCase &c = GetParam();
  const UINT32 other = 0x80000001u; // the register's other bits
  for (auto op : {&EFI_LEGACY_REGION_PROTOCOL::Lock, &EFI_LEGACY_REGION_PROTOCOL::BootLock}) {
    fw.machine.msgbus.Set(0x02, 0x03, other);
    // Cleared after the register is preset, so the log holds only what the protocol call does.
    fw.machine.msgbus.ops.clear();
    UINT32 granularity = 0;
    EXPECT_EQ((lr->*op)(lr, c.start, c.length, &granularity), c.want);
    // The granularity is reported even when the range is refused.
    EXPECT_EQ(granularity, LEGACY_REGION_GRANULARITY);
    EXPECT_EQ(Msg(0x02, 0x03), other | c.bits);
    if (c.bits == 0) {
      EXPECT_TRUE(fw.machine.msgbus.ops.empty()) << "touched the register";
    }
  }
  fw.machine.msgbus.Set(0x02, 0x03, other | E | Fseg);
  EXPECT_EQ(lr->UnLock(lr, c.start, c.length, nullptr), c.want);
  EXPECT_EQ(Msg(0x02, 0x03), (other | E | Fseg) & ~c.bits);
}

// 0xEFFFF with length 2 covers the last byte of E and the first of F. 0xF0000 + 0xFFFF0001 wraps
// to 0xE0001 in 32 bits and is refused.
INSTANTIATE_TEST_SUITE_P(
    Ranges, LegacyRegionTest,
    ::testing::Values(RangeCase{"CandDSegments", 0xC0000, 0x20000, EFI_SUCCESS, 0},
                      RangeCase{"WholeLegacyArea", 0xC0000, 0x40000, EFI_SUCCESS, E | Fseg},
                      RangeCase{"ESegment", 0xE0000, 0x10000, EFI_SUCCESS, E},
                      RangeCase{"FSegment", 0xF0000, 0x10000, EFI_SUCCESS, Fseg},
                      RangeCase{"LastByteOfD", 0xDFFFF, 1, EFI_SUCCESS, 0},
                      RangeCase{"AcrossEandF", 0xEFFFF, 2, EFI_SUCCESS, E | Fseg},
                      RangeCase{"DintoE", 0xD8000, 0x10000, EFI_SUCCESS, E},
                      RangeCase{"AboveOneMegabyte", 0x100000, 0x1000, EFI_SUCCESS, 0},
                      RangeCase{"Empty", 0xE0000, 0, EFI_SUCCESS, 0},
                      RangeCase{"EmptyAtZero", 0, 0, EFI_SUCCESS, 0},
                      RangeCase{"Wrapping", 0xF0000, 0xFFFF0001u, EFI_INVALID_PARAMETER, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// A plain TEST_F on a parameterized fixture runs once and must not call GetParam.
TEST_F(LegacyRegionTest, DecodeChangesNothing) {
  fw.machine.msgbus.Set(0x02, 0x03, 0x5);
  BOOLEAN on = TRUE;
  EXPECT_EQ(lr->Decode(lr, 0xE0000, 0x20000, &on), EFI_SUCCESS);
  EXPECT_EQ(Msg(0x02, 0x03), 0x5u);
  EXPECT_TRUE(fw.machine.msgbus.ops.empty());
}

} // namespace
} // namespace zarn::fwsim::testing
