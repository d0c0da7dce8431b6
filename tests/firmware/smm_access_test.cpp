// SMRAM access: capabilities from the HOB, open, close and lock on the
// SMRAM control register, and the PI rules between them.
#include "chipset_fixture.h"

namespace zarn::fwsim::testing {
namespace {

// Drives the SMRAM access protocol on a simulated message bus and compares three views of one
// state: the bits of the control register, the protocol's OpenState and LockState, and the region
// states from GetCapabilities. SetUp seeds the register and installs the protocol from the board's
// SMRAM HOB. Bits 1 and 2 open SMRAM and bit 0 locks it, so the seeded 0x100 reads 0x106 when open
// and 0x101 when locked. SmramHobTest makes its own HOB list before it installs.
class SmmAccessTest : public ChipsetBoard {
 protected:
  void SetUp() override {
    // InstallSmmAccess2 is passed neither the image handle nor the system table, so the library
    // must have them first.
    EfiLibInitialize(fw.image(), fw.st());
    fw.machine.msgbus.Set(0x02, 0x04, 0x00000100u); // a bit of the board's beside the SMRAM bits
    ASSERT_EQ(InstallSmmAccess2(), EFI_SUCCESS);
    smm = Protocol<EFI_SMM_ACCESS2_PROTOCOL>(gEfiSmmAccess2ProtocolGuid);
    ASSERT_NE(smm, nullptr);
  }
  void TearDown() override { UninstallSmmAccess2(); }
  std::vector<EFI_SMRAM_DESCRIPTOR> Map() {
    // Size 0 makes the first call fail and report the bytes needed, which sizes the vector for the
    // second. The result is a copy, so call Map() again after each change of state.
    UINTN size = 0;
    EXPECT_EQ(smm->GetCapabilities(smm, &size, nullptr), EFI_BUFFER_TOO_SMALL);
    std::vector<EFI_SMRAM_DESCRIPTOR> map(size / sizeof(EFI_SMRAM_DESCRIPTOR));
    EXPECT_EQ(smm->GetCapabilities(smm, &size, map.data()), EFI_SUCCESS);
    return map;
  }
  UINT32 Control() { return Msg(0x02, 0x04); }
  EFI_SMM_ACCESS2_PROTOCOL *smm = nullptr;
};

TEST_F(SmmAccessTest, CapabilitiesReportTheHobDescriptorsAndTheNeededSize) {
  UINTN size = 0;
  EXPECT_EQ(smm->GetCapabilities(smm, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_SMRAM_DESCRIPTOR));
  // Room for one descriptor of two: the call must fail without filling even the first.
  size = sizeof(EFI_SMRAM_DESCRIPTOR);
  EFI_SMRAM_DESCRIPTOR one[2] = {};
  EXPECT_EQ(smm->GetCapabilities(smm, &size, one), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(one[0].PhysicalSize, 0u);
  auto map = Map();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map[0].PhysicalStart, 0x7B000000u);
  EXPECT_EQ(map[0].PhysicalSize, 0x800000u);
  EXPECT_EQ(map[1].CpuStart, 0xA0000u);
  EXPECT_FALSE(smm->OpenState);
  EXPECT_FALSE(smm->LockState);
}

TEST_F(SmmAccessTest, OpenSetsTheOpenBitsAndMarksEveryRegionOpen) {
  ASSERT_EQ(smm->Open(smm), EFI_SUCCESS);
  EXPECT_EQ(Control(), 0x106u);
  EXPECT_TRUE(smm->OpenState);
  for (auto &d : Map()) {
    EXPECT_TRUE(d.RegionState & EFI_SMRAM_OPEN);
    // Opening takes away both the closed and the allocated mark; Close puts both back.
    EXPECT_FALSE(d.RegionState & (EFI_SMRAM_CLOSED | EFI_ALLOCATED));
  }
}

TEST_F(SmmAccessTest, CloseClearsOnlyTheOpenBits) {
  ASSERT_EQ(smm->Open(smm), EFI_SUCCESS);
  ASSERT_EQ(smm->Close(smm), EFI_SUCCESS);
  EXPECT_EQ(Control(), 0x100u); // the board's bit survives
  EXPECT_FALSE(smm->OpenState);
  for (auto &d : Map()) {
    EXPECT_FALSE(d.RegionState & EFI_SMRAM_OPEN);
    EXPECT_TRUE(d.RegionState & EFI_SMRAM_CLOSED);
    EXPECT_TRUE(d.RegionState & EFI_ALLOCATED);
  }
}

TEST_F(SmmAccessTest, LockWhileOpenIsRefused) {
  ASSERT_EQ(smm->Open(smm), EFI_SUCCESS);
  // Close has to come before Lock. Close is refused once the lock bit is set, so a lock taken now
  // would leave SMRAM open.
  EXPECT_EQ(smm->Lock(smm), EFI_DEVICE_ERROR);
  EXPECT_EQ(Control(), 0x106u);
  EXPECT_FALSE(smm->LockState);
}

TEST_F(SmmAccessTest, LockSetsTheLockBitKeepingTheRestAndRefusesOpenAndClose) {
  ASSERT_EQ(smm->Lock(smm), EFI_SUCCESS);
  EXPECT_EQ(Control(), 0x101u);
  EXPECT_TRUE(smm->LockState);
  for (auto &d : Map()) EXPECT_TRUE(d.RegionState & EFI_SMRAM_LOCKED);
  EXPECT_EQ(smm->Open(smm), EFI_DEVICE_ERROR);
  EXPECT_EQ(Control(), 0x101u);
  EXPECT_EQ(smm->Close(smm), EFI_DEVICE_ERROR);
  EXPECT_FALSE(smm->OpenState);
}

TEST_F(SmmAccessTest, AForeignThisIsRefused) {
  static SMM_ACCESS_PRIVATE_DATA other; // another instance: its tag is not ours
  // The copied protocol equals ours, so only the structure around it can give the difference away.
  other.SmmAccess = *smm;
  EXPECT_EQ(smm->Open(&other.SmmAccess), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Control(), 0x100u);
}

// count is what the HOB claims and descriptors what it really holds. CountPastTheHob claims 200
// and holds 1, so trusting the count would read past its end.
struct HobCase {
  const char *name;
  bool present;
  UINT32 count;
  size_t descriptors;
  EFI_STATUS want;
};

// Built on ChipsetBoard, since SmmAccessTest's SetUp would install from the board's HOB before the
// case's list is in place.
class SmramHobTest : public ChipsetBoard, public ::testing::WithParamInterface<HobCase> {};

TEST_P(SmramHobTest, InstallTakesOnlyAHobThatHoldsItsDescriptors) {
  const HobCase &c = GetParam();
  HobBuilder hobs;
  hobs.Guid(gEfiDxeServicesTableGuid, {1, 2, 3, 4}); // another GUID HOB first
  if (c.present) {
    std::vector<EFI_SMRAM_DESCRIPTOR> descs(kSmram.begin(), kSmram.begin() + (long)c.descriptors);
    hobs.Guid(gSmramDescriptorHobGuid, SmramHobData(descs, c.count));
  }
  fw.SetHobList(hobs);
  EfiLibInitialize(fw.image(), fw.st());
  EXPECT_EQ(InstallSmmAccess2(), c.want);
  EXPECT_EQ(fw.Find(gEfiSmmAccess2ProtocolGuid) != nullptr, c.want == EFI_SUCCESS);
  // Called after refused installs too; in each case no pool may be left over.
  UninstallSmmAccess2();
  EXPECT_EQ(fw.OutstandingPools(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SmramHobTest,
                         ::testing::Values(HobCase{"NoHob", false, 0, 0, EFI_NOT_FOUND},
                                           HobCase{"TwoRegions", true, 2, 2, EFI_SUCCESS},
                                           HobCase{"NoRegions", true, 0, 0, EFI_SUCCESS},
                                           HobCase{"CountPastTheHob", true, 200, 1, EFI_NOT_FOUND}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace zarn::fwsim::testing
