// PlatformSmm's entry point, its SMI handlers (power button, sleep entries,
// ACPI mode) and the NV variable-store check.
#include <set>
#include <sstream>

#include "platform_smm_fixture.h"

namespace zarn::fwsim::testing {
namespace {

// Drives PlatformSmm on a simulated board and checks what it leaves in the registers, the flash
// and the recorded S3 script. A test arranges the board first, then runs the entry point or only
// the SMM library's start, then raises an SMI or calls a function inside fw.Run and reads the
// simulator's state back. SmmHandlerTest runs the entry point in SetUp, and S3EntryTest adds its
// PCI devices before that happens. The NV store fixtures leave the entry point out, so that each
// test makes the store check itself. Expected S3 counts are worked out from kPciConfigSaveTable,
// so they follow the table when its rows change.
UINT32 Io32(Firmware &fw, UINT32 port) { return fw.machine.IoRead(port, 4); }

// ---------------------------------------------------------------- entry
TEST_F(SmmBoard, EntryRegistersEveryHandlerAndChecksTheStore) {
  RunEntry();
  // The letter picks the kind of SMI source. One 'P' is the power button, the two 'X' are the S3
  // and S5 entries, and the three 'W' are the software SMIs for ACPI enable, ACPI disable and the
  // update interface.
  EXPECT_EQ(smm.HandlerCount('P'), 1u);
  EXPECT_EQ(smm.HandlerCount('X'), 2u);
  EXPECT_EQ(smm.HandlerCount('W'), 3u);
  EXPECT_EQ(mNvStoreStatus, EFI_SUCCESS);
}

TEST_F(SmmBoard, ABrokenStoreLeavesTheHandlersInPlace) {
  // 0xFC differs from the healthy state 0xFE in one bit, which is enough for the check to refuse
  // the store. The failure shows in mNvStoreStatus only, and the entry point still returns
  // success.
  FormatNvStore(0xFC, 0xFFFFFFFF);
  ASSERT_EQ(Entry(), EFI_SUCCESS); // the image stays: its handlers are registered
  EXPECT_EQ(mNvStoreStatus, EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(smm.HandlerCount('W'), 3u);
  // A handler count alone would not show that the handlers work, so one is run: the press must
  // still end in a sleep request of type 7.
  fw.Run([&] { smm.PowerButton(); });
  EXPECT_EQ(fw.machine.pm.sleeps, std::vector<unsigned>{7});
}

TEST_F(SmmBoard, WithoutTheCpuProtocolTheUpdateInterfaceIsNotOffered) {
  // The removal has to come before RunEntry, because the choice of which handlers to register is
  // made there. One 'W' handler goes and the two for ACPI mode stay.
  smm.Remove(gEfiSmmCpuProtocolGuid);
  RunEntry();
  EXPECT_EQ(smm.HandlerCount('W'), 2u);
  // Raising the SMI that nobody handles must come back normally, not hang or reset the board.
  EXPECT_EQ(fw.Run([&] { smm.SoftwareSmi(SW_SMI_BIOS_UPDATE, 0, 0x6000); }), Firmware::Outcome::Returned);
}

TEST_F(SmmBoard, WithoutTheSmmSaveStateS3EntryRecordsNothingThroughTheBootServices) {
  smm.Remove(gEfiS3SmmSaveStateProtocolGuid);
  RunEntry();
  ASSERT_EQ(fw.Run([&] { smm.Sleep(SxS3); }), Firmware::Outcome::Returned);
  EXPECT_TRUE(fw.s3.ops.empty()); // the DXE save state is there, but not for SMM
}

// ---------------------------------------------------------------- handlers
class SmmHandlerTest : public SmmBoard {
 protected:
  void SetUp() override {
    // All bits start set so that a handler's cleared bit can be seen: the power button leaves 0xEF
    // (bit 4 low) and ACPI enable leaves 0xBF (bit 6 low).
    fw.machine.gpio_io[0x30] = 0xFF;
    fw.pcd[PCD_TOKEN_S5_WAKE] = 1;
    RunEntry();
  }
};

TEST_F(SmmHandlerTest, EachPowerButtonPressTurnsTheBoardOffAndClearsOnlyItsStatus) {
  for (int press = 1; press <= 2; press++) {
    // PM1 status bits are cleared by writing ones. A handler that wrote back the whole value it
    // had read would clear these three as well, and regs[0] would no longer read 0x31.
    fw.machine.pm.regs[0] = 0x31; // timer, bus-master and global status are pending too
    fw.Run([&] { smm.PowerButton(); });
    // Bit 0 of the second byte is bit 8 of PM1 status, the power button. Left set, it would keep
    // the event pending after the handler returns.
    EXPECT_EQ(fw.machine.pm.regs[1] & 0x01, 0) << press;
    EXPECT_EQ(fw.machine.pm.regs[0], 0x31) << press;
    // The list grows by one entry of type 7 for each press, so the second pass also shows that the
    // handler works again after its first run.
    EXPECT_EQ(fw.machine.pm.sleeps, std::vector<unsigned>(press, 7));
  }
  EXPECT_EQ(fw.machine.gpio_io[0x30], 0xEF);
  EXPECT_TRUE(fw.machine.faults.empty()) << fw.machine.faults.front();
}

TEST_F(SmmHandlerTest, S5EntrySetsTheWakeBitWhenTheBoardAsksForIt) {
  fw.Run([&] { smm.Sleep(SxS5); });
  EXPECT_EQ(Io32(fw, BOARD_S5_WAKE_PORT) & 0x2000, 0x2000u);
  fw.Run([&] { smm.Sleep(SxS4); }); // no handler
  EXPECT_TRUE(fw.s3.ops.empty());
}

// The counterpart of the test above. It uses SmmBoard directly, as SmmHandlerTest would set the
// PCD flag, and expects the whole port to stay zero, not just bit 13.
TEST_F(SmmBoard, S5EntryLeavesTheWakeBitWithoutTheBoardFlag) {
  RunEntry();
  fw.Run([&] { smm.Sleep(SxS5); });
  EXPECT_EQ(Io32(fw, BOARD_S5_WAKE_PORT), 0u);
}

TEST_F(SmmHandlerTest, AcpiEnableThenDisableSwitchesSciOnAndOff) {
  fw.machine.cmos[0x0D] = 0x80;
  // Enables the timer (bit 0) and global (bit 5) events beforehand. Enabling ACPI must replace
  // them with the power button alone, bit 8, which is the 0x0100 read back below.
  fw.machine.pm.Write(2, 2, 0x0021);
  ASSERT_EQ(fw.Run([&] { EXPECT_EQ(smm.SoftwareSmi(SW_SMI_ACPI_ENABLE), EFI_SUCCESS); }),
            Firmware::Outcome::Returned);
  EXPECT_EQ(Io32(fw, PM1_CNT) & 1, 1u);
  EXPECT_EQ(fw.machine.pm.Read(2, 2), 0x0100u);
  EXPECT_EQ(fw.machine.gpio_io[0x30], 0xBF);
  EXPECT_EQ(fw.machine.cmos[0x0D], 0);
  ASSERT_EQ(fw.Run([&] { EXPECT_EQ(smm.SoftwareSmi(SW_SMI_ACPI_DISABLE), EFI_SUCCESS); }),
            Firmware::Outcome::Returned);
  EXPECT_EQ(Io32(fw, PM1_CNT) & 1, 0u);
  // Disabling turns off SCI_EN but leaves the power button enable as it was, so a press can still
  // raise an event outside ACPI mode.
  EXPECT_EQ(fw.machine.pm.Read(2, 2), 0x0100u);
}

// A board with the devices S3 entry saves: 0/27/0 without the extended
// capability 2, the root ports with it or without capabilities.
class S3EntryTest : public SmmHandlerTest {
 protected:
  // The devices are in place before the base SetUp runs the entry point. The script is emptied
  // last, so that the tests count only what they trigger themselves.
  void SetUp() override {
    PciBus &pci = fw.machine.pci;
    PciFunction &audio = pci.Add(0, 27, 0, 0x8086, 0x0F04, 0x040300);
    pci.AddCapability(audio, 0x01, {0, 0, 0, 0, 0, 0});
    pci.AddCapability(audio, 0x10, std::vector<uint8_t>(0x3A, 0x11));
    PciFunction &rp0 = pci.Add(0, 28, 0, 0x8086, 0x0F48, 0x060400);
    pci.AddCapability(rp0, 0x10, std::vector<uint8_t>(0x3A, 0x22));
    pci.AddExtendedCapability(rp0, 0x0001, 1, std::vector<uint8_t>(0x40, 0x33));
    ext2 = pci.AddExtendedCapability(rp0, 0x0002, 1, std::vector<uint8_t>(0x30, 0x44));
    PciFunction &rp1 = pci.Add(0, 28, 1, 0x8086, 0x0F4A, 0x060400);
    pci.AddCapability(rp1, 0x05, {0, 0, 0, 0});
    pci.AddCapability(rp1, 0x10, std::vector<uint8_t>(0x3A, 0x55));
    // 0/28/2 has a capability list that points at itself.
    PciFunction &rp2 = pci.Add(0, 28, 2, 0x8086, 0x0F4C, 0x060400);
    pci.AddCapability(rp2, 0x05, {0, 0});
    rp2.Set(0x41, 1, 0x40);
    // Gives every function present so far the same command register. Saved byte by byte its low
    // half shows up as 0x7, which the 0/31/0 check looks for. Functions added later must set it
    // themselves.
    for (auto &f : pci.functions) f.second.Set(0x04, 2, 0x0107);
    // Known values behind the chipset registers, each of which must turn up in the last six script
    // lines: 0x1234 from the message bus, 0xA5A5 and 0x5A5A from the two I/O ports.
    fw.machine.msgbus.Set(0x02, 0x04, 0x1234);
    fw.machine.IoWrite(BOARD_S3_SAVE_PORT_A, 4, 0xA5A5);
    fw.machine.IoWrite(BOARD_S3_SAVE_PORT_B, 4, 0x5A5A);
    SmmHandlerTest::SetUp();
    fw.s3.ops.clear();
  }
  uint16_t ext2 = 0;
};

TEST_F(S3EntryTest, SavesEveryPresentRangeByteByByteThenTheChipsetRegisters) {
  ASSERT_EQ(fw.Run([&] { smm.Sleep(SxS3); }), Firmware::Outcome::Returned);
  // Which rows a board like this one records: capability rows where the
  // capability is there, the extended capability 2 only on 0/28/0.
  std::set<uint32_t> with_cap = {PciBus::Bdf(0, 27, 0), PciBus::Bdf(0, 28, 0), PciBus::Bdf(0, 28, 1)};
  size_t want = 0;
  uint32_t bdf = 0;
  // A select row names the function for the rows after it: bus in the low byte of A, device in A's
  // upper half, function in B. In the other rows the upper half of A is a byte count. Plain ranges
  // count for every selected function, while capability rows count only where the capability can
  // be found. 0/28/2 is left out of with_cap because its looping list never leads to 0x10.
  for (const auto &row : kPciConfigSaveTable) {
    if (row.Type == PCI_SAVE_SELECT) bdf = PciBus::Bdf(row.A & 0xFF, row.A >> 16, row.B);
    else if (row.Type <= PCI_SAVE_RANGE_WIDE) want += row.A >> 16;
    else if (row.Type == PCI_SAVE_CAPABILITY && with_cap.count(bdf)) want += row.A >> 16;
    else if (row.Type == PCI_SAVE_EXTENDED_CAPABILITY && bdf == PciBus::Bdf(0, 28, 0)) want += row.A >> 16;
  }
  auto lines = fw.s3.Lines();
  size_t bytes = 0;
  // Adds one for each line that starts with "MEM8 ". Since the ranges are saved byte by byte, the
  // number of such lines equals the sum of the row lengths.
  for (auto &l : lines) bytes += l.rfind("MEM8 ", 0) == 0;
  EXPECT_EQ(bytes, want);
  auto has = [&](const std::string &line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  char line[80];
  // The device number sits at bit 15 of the configuration address, so 28 << 15 gives 0xE00E0000
  // for 0/28/0. Offset 0x14 lies within the capability's 0x30 filler bytes of 0x44, which ties the
  // saved address to the place where the capability was really found.
  std::snprintf(line, sizeof line, "MEM8 0x%X = 0x44", (unsigned)(0xE0000000u + (28u << 15) + ext2 + 0x14));
  EXPECT_TRUE(has(line)) << line;
  std::snprintf(line, sizeof line, "MEM8 0x%X = 0x7", (unsigned)(0xE0000000u + (31u << 15) + 0x04));
  EXPECT_TRUE(has(line)) << line; // 0/31/0's command register
  ASSERT_GE(lines.size(), 6u);
  // The order is part of the check, as the script is replayed in sequence. The 0xD0 line carries
  // port 0x02 and register 0x04, the ones SetUp filled, and comes after the 0xD4 line holding
  // their data.
  std::vector<std::string> tail(lines.end() - 6, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"MEM32 0xE00000D8 = 0x0", "MEM32 0xE00000D4 = 0x1234",
                                            "MEM32 0xE00000D0 = 0x110204F0", "IO32 0x430 = 0xA5A5",
                                            "IO32 0x468 = 0x5A5A", "IO32 0x504 = 0x1"}));
  EXPECT_TRUE(fw.machine.faults.empty()) << fw.machine.faults.front();
}

TEST_F(S3EntryTest, CapabilityWalksEndOnLoopsLowPointersAndAbsentSpace) {
  fw.Run([&] {
    EXPECT_EQ(FindPciCapability(PCI_ECAM_ADDRESS(0, 28, 2, 0), 0x10), 0u); // the loop ends
    EXPECT_NE(FindPciCapability(PCI_ECAM_ADDRESS(0, 28, 1, 0), 0x10), 0u);
    EXPECT_EQ(FindPciExpressCapability(PCI_ECAM_ADDRESS(0, 27, 0, 0), 2), 0u);
    EXPECT_EQ(FindPciExpressCapability(PCI_ECAM_ADDRESS(0, 28, 0, 0), 2), ext2);
    EXPECT_EQ(FindPciCapability(PCI_ECAM_ADDRESS(0, 28, 3, 0), 0x10), 0u); // no device
  });
  // Capabilities start at 0x40, after the standard header. With the pointer at 0x20 the same
  // function that had capability 0x10 a moment ago must now report none.
  fw.machine.pci.Find(0, 28, 1)->Set(0x34, 1, 0x20); // a pointer into the header
  fw.Run([&] { EXPECT_EQ(FindPciCapability(PCI_ECAM_ADDRESS(0, 28, 1, 0), 0x10), 0u); });
}

// A pointer of 0xFF is "not present" (what an absent or unimplemented
// pointer reads); masked to 0xFC it would land on a device register that
// may happen to hold the wanted id.
struct CapabilityPointerCase {
  const char *name;
  uint8_t pointer;   // at 0x34
  uint8_t next;      // of a capability 0x05 at 0x40, when the pointer leads there
  uint32_t expected; // where capability 0x10 is found; 0: not present
};
// GoogleTest finds this overload by argument type and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const CapabilityPointerCase &c, std::ostream *os) { *os << c.name; }

class CapabilityPointerTest : public S3EntryTest, public ::testing::WithParamInterface<CapabilityPointerCase> {
 protected:
  // 0/28/3: a root port whose byte 0xFC reads 0x10, the id the save rows ask for.
  PciFunction &Port() {
    PciFunction &fn = fw.machine.pci.Add(0, 28, 3, 0x8086, 0x0F4E, 0x060400);
    fn.Set(0xFC, 4, 0x00000010);
    fn.Set(0x40, 1, 0x05);
    fn.Set(0x41, 1, GetParam().next);
    fn.Set(0x60, 2, 0x0010); // capability 0x10 at 0x60, ending its list
    fn.Set(0x34, 1, GetParam().pointer);
    // S3EntryTest's loop over the functions has already run when this port is added, so the
    // command register is set here.
    fn.Set(0x04, 2, 0x0107);
    return fn;
  }
};

TEST_P(CapabilityPointerTest, APointerOfAllOnesEndsTheWalkBeforeItIsMasked) {
  const CapabilityPointerCase &c = GetParam();
  Port();
  fw.Run([&] { EXPECT_EQ(FindPciCapability(PCI_ECAM_ADDRESS(0, 28, 3, 0), 0x10), c.expected); });
  // S3 entry records the port's plain rows, and its capability rows only
  // where the capability is.
  size_t want = 0;
  bool port = false;
  for (const auto &row : kPciConfigSaveTable) {
    // Same reading of the rows as in the full-table test, narrowed to 0/28/3. Extended capability
    // rows are not counted, since this port is given no extended capability.
    if (row.Type == PCI_SAVE_SELECT) port = PciBus::Bdf(row.A & 0xFF, row.A >> 16, row.B) == PciBus::Bdf(0, 28, 3);
    else if (port && (row.Type <= PCI_SAVE_RANGE_WIDE || (row.Type == PCI_SAVE_CAPABILITY && c.expected != 0)))
      want += row.A >> 16;
  }
  // Drops what earlier steps recorded, so that only this S3 entry is counted.
  fw.s3.ops.clear();
  ASSERT_EQ(fw.Run([&] { smm.Sleep(SxS3); }), Firmware::Outcome::Returned);
  const UINT64 first = PCI_ECAM_ADDRESS(0, 28, 3, 0);
  size_t recorded = 0;
  // Each function owns 0x1000 bytes of configuration space, so the address alone tells which
  // entries belong to the port. The count matches the byte total only if each entry saves one
  // byte.
  for (const auto &op : fw.s3.ops) recorded += op.address >= first && op.address < first + 0x1000;
  EXPECT_EQ(recorded, want);
}

// In the last case 0x43 masks to 0x40, where capability 0x05 sits; its next pointer 0x63 masks to
// 0x60, where 0x10 is found. In the second case the walk also reaches 0x40, but the next pointer
// 0xFF ends it there. The first and third cases end at the list pointer, so the 0x60 in them is
// never followed.
INSTANTIATE_TEST_SUITE_P(
    Pointers, CapabilityPointerTest,
    ::testing::Values(CapabilityPointerCase{"ListPointerNotPresent", 0xFF, 0x60, 0},
                      CapabilityPointerCase{"NextPointerNotPresent", 0x40, 0xFF, 0},
                      CapabilityPointerCase{"ListPointerZero", 0x00, 0x60, 0},
                      CapabilityPointerCase{"ReservedLowBitsAreMaskedOff", 0x43, 0x63, 0x60}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(S3EntryTest, AnUnknownRowTypeStopsTheWalk) {
  // The first range saves two bytes, type 7 then stops the walk, and the last row must leave
  // nothing behind. That is why exactly two entries are expected.
  PCI_CONFIG_SAVE_ROW rows[] = {{PCI_SAVE_SELECT, 31u << 16, 0}, {PCI_SAVE_RANGE, 2u << 16, 4}, {7, 0, 0},
                                {PCI_SAVE_RANGE, 1u << 16, 0}};
  EFI_STATUS status = EFI_SUCCESS;
  fw.Run([&] { status = SavePciConfigTableToBootScript(rows, 4); });
  EXPECT_EQ(status, EFI_UNSUPPORTED);
  EXPECT_EQ(fw.s3.ops.size(), 2u);
  // The type is signed, so a check of the upper bound alone would take -1 for a valid row.
  rows[2].Type = -1;
  fw.Run([&] { status = SavePciConfigTableToBootScript(rows, 4); });
  EXPECT_EQ(status, EFI_UNSUPPORTED);
}

// ---------------------------------------------------------------- NV store check
struct NvCase {
  const char *name;
  UINT16 header_length;
  UINT8 format, state;
  UINT32 size;
  bool guid_ok;
  bool protect;
  EFI_STATUS want;
  unsigned programs;
};
void PrintTo(const NvCase &c, std::ostream *os) { *os << c.name; }

class NvStoreTest : public SmmBoard, public ::testing::WithParamInterface<NvCase> {
 protected:
  // Starts only the library, not the entry point, which would run the store check too and write
  // the size before the test could look.
  void SetUp() override { ASSERT_EQ(SmmLibInitialize(fw.image(), fw.st()), EFI_SUCCESS); }
  EFI_STATUS Check() {
    EFI_STATUS status = EFI_ABORTED;
    EXPECT_EQ(fw.Run([&] { status = CheckNvVariableStore(); }), Firmware::Outcome::Returned);
    return status;
  }
};

TEST_P(NvStoreTest, TheStoreIsCheckedAndItsSizeWrittenOnce) {
  const NvCase &c = GetParam();
  FormatNvStore(c.state, c.size);
  std::memcpy(Flash(NV_FV_BASE + EFI_FVH_HEADER_LENGTH_OFFSET), &c.header_length, 2);
  // The store follows the volume header, so its address moves with the header length. For 0xFFFF
  // the good store still lies at kStore, and the check must fail because it goes by the length it
  // reads.
  UINT32 store = NV_FV_BASE + c.header_length;
  if (c.header_length == kFvHeaderLength) {
    VARIABLE_STORE_HEADER *h = (VARIABLE_STORE_HEADER *)Flash(kStore);
    h->Format = c.format;
    if (!c.guid_ok) h->Signature.Data1 ^= 1;
  }
  if (c.protect) {
    // Protected ranges are given as offsets into the flash part, not as mapped addresses, so the
    // flash base is taken off first.
    UINT32 off = store - (UINT32)fw.machine.FlashBase();
    fw.machine.spi.protected_ranges.push_back({off, off + 0xFFF});
  }
  size_t pools = smm.OutstandingPools();
  EXPECT_EQ(Check(), c.want);
  EXPECT_EQ(fw.machine.spi.flash.programs, c.programs);
  if (c.want != EFI_SUCCESS) {
    EXPECT_EQ(smm.OutstandingPools(), pools); // both allocations given back
    return;
  }
  // On success the summary and the buffer stay allocated for later use through mNvStoreSummary,
  // hence two more pools than before.
  EXPECT_EQ(smm.OutstandingPools(), pools + 2);
  UINT32 size;
  // The size follows the 16-byte GUID in the store header. An unwritten size of all ones is
  // replaced by the room left after the volume header; a written one must stay as it is.
  std::memcpy(&size, Flash(kStore + 16), 4);
  EXPECT_EQ(size, c.size == 0xFFFFFFFFu ? NV_FV_SIZE - kFvHeaderLength : c.size);
  ASSERT_NE(mNvStoreSummary, nullptr);
  EXPECT_EQ(mNvStoreSummary->StoreAddress, kStore);
  VARIABLE_STORE_HEADER fresh;
  // The buffer holds a new, empty store image with its own header, and its last byte is 0xFF, as
  // in erased flash.
  std::memcpy(&fresh, mNvStoreSummary->Buffer, sizeof(fresh));
  EXPECT_EQ(fresh.Size, NV_STORE_FRESH_SIZE);
  EXPECT_EQ(fresh.State, VARIABLE_STORE_HEALTHY);
  EXPECT_EQ(mNvStoreSummary->Buffer[NV_STORE_BUFFER_SIZE - 1], 0xFF);
}

// The programs column tells the paths apart. Filling in the four-byte size takes four program
// cycles, a size already written takes none, and neither a refused store nor a protected range may
// change the flash.
INSTANTIATE_TEST_SUITE_P(
    Cases, NvStoreTest,
    ::testing::Values(NvCase{"SizeUnwritten", kFvHeaderLength, 0x5A, 0xFE, 0xFFFFFFFF, true, false, EFI_SUCCESS, 4},
                      NvCase{"SizeWritten", kFvHeaderLength, 0x5A, 0xFE, 0x9FB8, true, false, EFI_SUCCESS, 0},
                      NvCase{"NotHealthy", kFvHeaderLength, 0x5A, 0xFC, 0xFFFFFFFF, true, false, EFI_VOLUME_CORRUPTED,
                             0},
                      NvCase{"NotFormatted", kFvHeaderLength, 0x00, 0xFE, 0xFFFFFFFF, true, false,
                             EFI_VOLUME_CORRUPTED, 0},
                      NvCase{"NotAVariableStore", kFvHeaderLength, 0x5A, 0xFE, 0xFFFFFFFF, false, false,
                             EFI_VOLUME_CORRUPTED, 0},
                      NvCase{"ErasedVolume", 0xFFFF, 0x5A, 0xFE, 0xFFFFFFFF, true, false, EFI_VOLUME_CORRUPTED, 0},
                      NvCase{"SizeWriteRefused", kFvHeaderLength, 0x5A, 0xFE, 0xFFFFFFFF, true, true,
                             EFI_DEVICE_ERROR, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// Tests here are plain TEST_F although the base takes parameters, so none of them may call
// GetParam.
class NvWalkTest : public NvStoreTest {
 protected:
  // The store header is 28 bytes long: GUID 16, size 4, format and state 1 each, reserved 2 and 4.
  // The first variable header follows it.
  UINT32 at = kStore + 28;
  void Variable(UINT8 state, UINT32 attributes, UINT32 name, UINT32 data) {
    VARIABLE_HEADER v = {};
    v.StartId = VARIABLE_DATA;
    v.State = state;
    v.Attributes = attributes;
    v.NameSize = name;
    v.DataSize = data;
    std::memcpy(Flash(at), &v, sizeof(v));
    // All ones in any of these fields marks a header that was not finished, whose lengths can't be
    // used. The walk then steps over the 32-byte header alone. Otherwise the step is header, name
    // and data rounded up to 4: 32 + 8 + 5 = 45 becomes 48.
    bool skip = state == 0xFF || attributes == 0xFFFFFFFF || name == 0xFFFFFFFF || data == 0xFFFFFFFF;
    at += skip ? 32 : (32 + name + data + 3) & ~3u;
  }
};

TEST_F(NvWalkTest, VariablesAreSummedByKind) {
  FormatNvStore(VARIABLE_STORE_HEALTHY, 0x9FB8);
  Variable(0x3F, 0x0B, 8, 5);       // a hardware error record: 48 bytes
  Variable(0x3F, 0x07, 10, 3);      // 48
  Variable(0xFF, 0x07, 10, 3);      // a header being written: 32 on
  Variable(0x3F, 0x01, 2, 2);       // 36
  ASSERT_EQ(Check(), EFI_SUCCESS);
  // Attribute bit 0x08 makes the first record a hardware error record. The others add up to 48 +
  // 36 = 84. The unfinished header counts in neither total but still moves the end offset.
  EXPECT_EQ(mNvStoreSummary->HwErrorTotal, 48u);
  EXPECT_EQ(mNvStoreSummary->OtherTotal, 84u);
  EXPECT_EQ(mNvStoreSummary->EndOffset, 28u + 48 + 48 + 32 + 36);
}

TEST_F(NvWalkTest, HeadersSitAtAlignedAddressesWhateverTheVolumeHeaderLength) {
  const UINT16 length = 0x4A;
  // Clears the store that the fixture placed at 0x48, which would overlap the one written at 0x4A.
  std::memset(Flash(NV_FV_BASE), 0xFF, 0x200);
  std::memcpy(Flash(NV_FV_BASE + EFI_FVH_HEADER_LENGTH_OFFSET), &length, 2);
  VARIABLE_STORE_HEADER h = {gEfiVariableGuid, 0x1000, VARIABLE_STORE_FORMATTED, VARIABLE_STORE_HEALTHY, 0, 0};
  std::memcpy(Flash(NV_FV_BASE + length), &h, sizeof(h));
  // The store header ends at 0x4A + 28 = 0x66 in the volume, so the first variable sits at 0x68.
  // The walk must round the address, not the offset within the store. The end offset is then 28 +
  // 2 bytes of padding + 40 = 70.
  at = (NV_FV_BASE + length + 28 + 3) & ~3u;
  Variable(0x3F, 0x07, 4, 4);
  ASSERT_EQ(Check(), EFI_SUCCESS);
  EXPECT_EQ(mNvStoreSummary->OtherTotal, 40u);
  EXPECT_EQ(mNvStoreSummary->EndOffset, at - (NV_FV_BASE + length));
}

TEST_F(NvWalkTest, TheWalkEndsAtTheStoresEnd) {
  // The store is 256 bytes long. The first variable ends at 28 + 40 = 68. The second would need
  // 1064 bytes more, so the walk stops at 68 without counting it.
  FormatNvStore(VARIABLE_STORE_HEALTHY, 0x100);
  Variable(0x3F, 0x07, 4, 4);    // 40
  Variable(0x3F, 0x07, 8, 0x400); // past the store's size: not counted
  ASSERT_EQ(Check(), EFI_SUCCESS);
  EXPECT_EQ(mNvStoreSummary->OtherTotal, 40u);
  EXPECT_EQ(mNvStoreSummary->EndOffset, 68u);
  // Headers as far as the flash goes: the walk stops at the volume.
  FormatNvStore(VARIABLE_STORE_HEALTHY, 0x7FFFFFFF);
  // Starts again at the first header. The headers laid down next run 0x1000 bytes beyond the
  // volume, and the claimed store size is far larger still, so only a limit taken from the volume
  // itself can end the walk in time.
  at = kStore + 28;
  while (at + 32 <= NV_FV_BASE + NV_FV_SIZE + 0x1000) Variable(0xFF, 0, 0, 0);
  ASSERT_EQ(Check(), EFI_SUCCESS);
  EXPECT_LE(mNvStoreSummary->EndOffset, NV_FV_SIZE - kFvHeaderLength);
  EXPECT_EQ(mNvStoreSummary->OtherTotal, 0u);
}

TEST_F(NvStoreTest, ProgrammingTheSizeIsFourReadyWaitedCycles) {
  FormatNvStore(VARIABLE_STORE_HEALTHY, 0xFFFFFFFF);
  // Forgets the cycles made during setup, so that the string built below holds only those of the
  // check.
  fw.machine.spi.cycles.clear();
  ASSERT_EQ(Check(), EFI_SUCCESS);
  std::string ops;
  for (auto &c : fw.machine.spi.cycles) ops += c.op;
  // Each program follows a status read that found the part ready.
  size_t programs = 0;
  // In the string 'P' is a program cycle and 'S' a status read. Programming while the part is busy
  // could lose the byte, so an 'S' must stand directly before each 'P'.
  for (size_t i = 0; i < ops.size(); i++) {
    if (ops[i] != 'P') continue;
    programs++;
    EXPECT_EQ(ops[i - 1], 'S') << ops;
  }
  EXPECT_EQ(programs, 4u);
}

} // namespace
} // namespace zarn::fwsim::testing
