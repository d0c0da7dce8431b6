// ChipsetInitDxe's entry: the S3 boot script of a run, the registers it
// leaves, failures that leave nothing installed, and polls that never end.
#include <cstdio>
#include <set>

#include "chipset_fixture.h"

namespace zarn::fwsim::testing {
namespace {


// Register values the board holds at power-on, before the driver runs.
void PowerOnValues(Machine &m) {
  // Nonzero starting values make the bits the driver clears visible: message register 0x14 goes
  // from all ones to 0x80000001, and 0x88 from 0xF7 to 0xF4.
  m.msgbus.Set(0x80, 0x14, 0xFFFFFFFF);
  m.msgbus.Set(0x80, 0x88, 0x000000F7);
  m.msgbus.Set(0x80, 0x44, 0x00000001);
  for (UINT32 off : {0x2080u, 0x20A0u, 0x20C0u, 0x20E0u}) m.rcba.Write(off, 4, 0xFFFFFFFF);
  m.rcba.Write(0x14, 4, 0x000000FF);
  m.rcba.Write(0x220, 4, 0x000000FF);
  m.rcba.Write(0x2024, 4, 0x000000FF);
}

class ChipsetInitTest : public ChipsetBoard {
 protected:
  void SetUp() override { PowerOnValues(fw.machine); }
};

std::string Hex(const char *fmt, UINT64 v) {
  char b[64];
  std::snprintf(b, sizeof b, fmt, (unsigned long long)v);
  return b;
}

// The expected list is built after the run because the OpRegion line needs the address the driver
// left in the global NVS. RCBA lines show the base 0xFED1C000 plus the offset, so 0x2080 appears
// as 0xFED1E080. A message-bus write takes three records, with the data at 0xD4 and the command
// last at 0xD0; command 0x118014F0 carries port 0x80 and register 0x14. The whole vector is
// compared, so a missing, extra or reordered record fails.
TEST_F(ChipsetInitTest, TheBootScriptRecordsTheChipsetWritesInOrder) {
  RunEntry();
  std::vector<std::string> want = {
      "INFO ChipsetInitDxeEntryBegin",
      // RCBA 0x2080 block
      "MEM32 0xFED1E080 = 0x187FFFFF", "MEM32 0xFED1E0A0 = 0x187FFFFF", "MEM32 0xFED1E0C0 = 0x187FFFFF",
      "MEM32 0xFED1E0E0 = 0x187FFFFF",
      // message bus 0x80/0x14, 0x20, 0x88
      "MEM32 0xE00000D8 = 0x0", "MEM32 0xE00000D4 = 0x80000001", "MEM32 0xE00000D0 = 0x118014F0",
      "MEM32 0xE00000D8 = 0x0", "MEM32 0xE00000D4 = 0x81000002", "MEM32 0xE00000D0 = 0x118020F0",
      "MEM32 0xE00000D8 = 0x0", "MEM32 0xE00000D4 = 0xF4", "MEM32 0xE00000D0 = 0x118088F0",
      // ProgramRcba
      "MEM32 0xFED1C01C = 0x120000", "MEM32 0xFED1C020 = 0x1000000", "MEM32 0xFED1C014 = 0x1",
      "MEM32 0xFED1C020 = 0x1000002",
      "MEM32 0xFED1C030 = 0xF", "MEM32 0xFED1C034 = 0xF0000", "MEM32 0xFED1C038 = 0x0", "MEM32 0xFED1C03C = 0xF0",
      "MEM32 0xFED1C040 = 0xF000000", "MEM32 0xFED1C044 = 0x0", "MEM32 0xFED1C048 = 0xF000",
      "MEM32 0xFED1C04C = 0x0", "MEM32 0xFED1C050 = 0xF", "MEM32 0xFED1C054 = 0xF0000", "MEM32 0xFED1C058 = 0x0",
      "MEM32 0xFED1C05C = 0xF0", "MEM32 0xFED1C060 = 0xF000000", "MEM32 0xFED1C064 = 0x0",
      "MEM32 0xFED1C068 = 0xF000", "MEM32 0xFED1C06C = 0x0", "MEM32 0xFED1C020 = 0x81090002",
      // the graphics OpRegion
      Hex("PCI32 00:02.0 0xFC = 0x%llX", (UINT64)(uintptr_t)OpRegion()), "PCI32 00:02.0 0xE0 = 0x8000",
      "INFO ChipsetInitDxeEntryEnd"};
  EXPECT_EQ(fw.s3.Lines(), want);
}

TEST_F(ChipsetInitTest, TheChipsetRegistersHoldTheirValues) {
  RunEntry();
  EXPECT_EQ(Rcba32(0x88), 0x00109000u);
  EXPECT_EQ(fw.machine.rcba.Read(0x1FC, 2), 0x060Bu);
  EXPECT_EQ(Rcba32(0x1F4), 0x86000040u);
  EXPECT_EQ(Rcba32(0x220), 0x45u);
  EXPECT_EQ(Rcba32(0x104), 0x00020000u);
  EXPECT_EQ(Rcba32(0x110), 0x01010000u);
  EXPECT_EQ(Rcba32(0x234), 0x03u);
  EXPECT_EQ(fw.machine.rcba.bytes[0x26] & 3, 0); // the driver waited for the busy bits
  EXPECT_EQ(Msg(0x80, 0x44), 0x00010001u);
  EXPECT_EQ(Msg(0x80, 0x2C), 0x86000040u);
  EXPECT_EQ(fw.pcd[PCD_TOKEN_CHIPSET_STAGE], 91u);
  for (EFI_GUID *g : {&gEfiPciHostBridgeResourceAllocationProtocolGuid, &gEfiPciRootBridgeIoProtocolGuid,
                      &gEfiDevicePathProtocolGuid, &gEfiSmmAccess2ProtocolGuid, &gEfiLegacyRegionProtocolGuid,
                      &gIgdOpRegionProtocolGuid}) {
    EXPECT_NE(fw.Find(*g), nullptr) << GuidText(*g);
  }
  auto *rb = RootBridge();
  EFI_HANDLE host = nullptr;
  HostBridge();
  // The root bridge must name as its parent the very handle that carries the host bridge protocol,
  // so Find is asked for that handle.
  fw.Find(gEfiPciHostBridgeResourceAllocationProtocolGuid, &host);
  EXPECT_EQ(rb->ParentHandle, host);
  auto *dp = (const UINT8 *)fw.Find(gEfiDevicePathProtocolGuid);
  const UINT8 want_dp[] = {0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0, 0x7F, 0xFF, 4, 0};
  EXPECT_EQ(std::memcmp(dp, want_dp, sizeof want_dp), 0);
}

// Compares the machine the driver ran on with a fresh one that has the same power-on values and
// gets only the script replayed. The difference sets must match exactly, so a register that newly
// loses its record and one that newly gains it both fail the test until the set is updated.
TEST_F(ChipsetInitTest, AResumeReplayingTheScriptRestoresTheRecordedRegisters) {
  RunEntry();
  Machine resumed;
  resumed.StandardBoard();
  PowerOnValues(resumed);
  fw.s3.Replay(resumed);
  EXPECT_TRUE(resumed.faults.empty());

  std::set<UINT32> rcba_diff;
  for (UINT32 off = 0; off < RcbaBlock::kSize; off += 4) {
    if (resumed.rcba.Get32(off) != fw.machine.rcba.Get32(off)) rcba_diff.insert(off);
  }
  // Written without a record, so lost over S3; and 0x24 holds the busy bits,
  // which the script starts but never waits for.
  EXPECT_EQ(rcba_diff, (std::set<UINT32>{0x24, 0x88, 0x104, 0x110, 0x1F4, 0x1FC, 0x220, 0x234, 0x2024}));

  std::set<UINT32> msg_diff;
  for (auto &[key, value] : fw.machine.msgbus.regs) {
    // The key has the port in its upper 32 bits and the register in its lower ones; port 0x80 and
    // register 0x44 become 0x8044.
    if (resumed.msgbus.regs[key] != value) msg_diff.insert((UINT32)(key >> 32) << 8 | (UINT32)key);
  }
  EXPECT_EQ(msg_diff, (std::set<UINT32>{0x8044, 0x802C, 0x8026}));
  for (UINT32 reg : {0xFCu, 0xE0u}) {
    EXPECT_EQ(resumed.pci.Find(0, 2, 0)->Read(reg, 4), fw.machine.pci.Find(0, 2, 0)->Read(reg, 4)) << reg;
  }
}

// Logging is switched on before the entry, so the empty log covers the whole run. The injected
// EFI_OUT_OF_RESOURCES comes back as EFI_DEVICE_ERROR, and the script holds the begin line without
// an end line.
TEST_F(ChipsetInitTest, AFailedHostBridgeInstallTouchesNoChipsetRegister) {
  fw.FailInstall(gEfiPciHostBridgeResourceAllocationProtocolGuid, EFI_OUT_OF_RESOURCES);
  fw.machine.log_accesses = true;
  EXPECT_EQ(Entry(), EFI_DEVICE_ERROR);
  EXPECT_TRUE(fw.machine.log.empty());
  EXPECT_EQ(fw.s3.Lines(), std::vector<std::string>{"INFO ChipsetInitDxeEntryBegin"});
}

// One way to make the entry fail: arrange changes the board before the entry runs, and want is the
// status the entry gives. That can differ from the injected one, as EFI_UNSUPPORTED does for
// SmmAccessInstall.
struct FailCase {
  const char *name;
  std::function<void(ChipsetBoard *, Firmware &)> arrange;
  EFI_STATUS want;
};

class EntryFailureTest : public ChipsetBoard, public ::testing::WithParamInterface<FailCase> {
 protected:
  EntryFailureTest() : ChipsetBoard(Options()) {}
  static FirmwareOptions Options() {
    FirmwareOptions o;
    // This option has to be settled while the firmware is constructed, before arrange can run, so
    // the case is recognised by its name; renaming it in the list alone would leave the NVS
    // present.
    o.global_nvs = std::string(GetParam().name) != "NoGlobalNvs";
    return o;
  }
};

TEST_P(EntryFailureTest, AFailingEntryLeavesNothingOfItsOwnInstalled) {
  GetParam().arrange(this, fw);
  // Counted after arrange and before the entry, so only what the entry itself leaves behind shows
  // as a difference.
  size_t handles = fw.HandleCount(), events = fw.EventCount();
  EXPECT_EQ(Entry(), GetParam().want);
  EXPECT_EQ(fw.HandleCount(), handles);
  EXPECT_EQ(fw.EventCount(), events);
  EXPECT_EQ(fw.OutstandingPools(), 0u);
  for (EFI_GUID *g : {&gEfiPciHostBridgeResourceAllocationProtocolGuid, &gEfiPciRootBridgeIoProtocolGuid,
                      &gEfiSmmAccess2ProtocolGuid, &gEfiLegacyRegionProtocolGuid, &gIgdOpRegionProtocolGuid}) {
    EXPECT_EQ(fw.Find(*g), nullptr) << GuidText(*g);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryFailureTest,
    ::testing::Values(
        FailCase{"RootBridgeInstall",
                 [](ChipsetBoard *, Firmware &f) { f.FailInstall(gEfiPciRootBridgeIoProtocolGuid, EFI_OUT_OF_RESOURCES); },
                 EFI_DEVICE_ERROR},
        FailCase{"NoSmramHob", [](ChipsetBoard *, Firmware &f) { f.SetHobList(HobBuilder()); }, EFI_NOT_FOUND},
        FailCase{"SmmAccessInstall",
                 [](ChipsetBoard *, Firmware &f) { f.FailInstall(gEfiSmmAccess2ProtocolGuid, EFI_OUT_OF_RESOURCES); },
                 EFI_UNSUPPORTED},
        FailCase{"LegacyRegionInstall",
                 [](ChipsetBoard *, Firmware &f) { f.FailInstall(gEfiLegacyRegionProtocolGuid, EFI_OUT_OF_RESOURCES); },
                 EFI_OUT_OF_RESOURCES},
        FailCase{"NoGlobalNvs", [](ChipsetBoard *, Firmware &) {}, EFI_NOT_FOUND},
        FailCase{"OpRegionInstall",
                 [](ChipsetBoard *, Firmware &f) { f.FailInstall(gIgdOpRegionProtocolGuid, EFI_OUT_OF_RESOURCES); },
                 EFI_OUT_OF_RESOURCES}),
    [](const auto &info) { return std::string(info.param.name); });

// The setting -1 keeps the bit busy, and the read budget is what stops the polling;
// BudgetExhausted instead of Returned shows the driver was still waiting.
TEST_F(ChipsetInitTest, AnRcbaBusyBitThatNeverClearsEndsTheRunInsteadOfHangingIt) {
  fw.machine.rcba.busy_reads = -1;
  fw.machine.read_budget = 200000;
  EXPECT_EQ(fw.Run([&] { ChipsetInitDxeEntryPoint(fw.image(), fw.st()); }), Firmware::Outcome::BudgetExhausted);
}

// The RCBA bit keeps its default here, with which the entry completes in other tests, so it is the
// message-bus poll that uses up the budget.
TEST_F(ChipsetInitTest, AMessageBusBusyBitThatNeverClearsEndsTheRunInsteadOfHangingIt) {
  fw.machine.msgbus.pmc_busy_reads = -1;
  fw.machine.read_budget = 200000;
  EXPECT_EQ(fw.Run([&] { ChipsetInitDxeEntryPoint(fw.image(), fw.st()); }), Firmware::Outcome::BudgetExhausted);
}

} // namespace
} // namespace zarn::fwsim::testing
