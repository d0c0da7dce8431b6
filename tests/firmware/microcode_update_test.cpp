// The processor-microcode update interface on software SMI 0x44: presence,
// writing into the flash store (new, replaced in place, compacted), the
// refusals, the slot reads, and the caller buffers it never trusts.
#include "platform_smm_fixture.h"

namespace zarn::fwsim::testing {
namespace {

// Drives the microcode update service the way a caller does: a register image in low memory, a
// software SMI, then the status and carry flag read back from the image. Updates are made from an
// UpdateShape, where Other describes a different processor and Ours the simulated one. A write
// passes its checks and is loaded into the processor before the flash store is changed, so the
// tests compare both the list of loaded revisions and the store's bytes. The store is a row of 2
// KB slots, and an update takes as many whole slots as its size needs.
UpdateShape Other(UINT32 revision = 0x100) {
  UpdateShape u;
  u.signature = 0x000306A9; // another processor
  u.revision = revision;
  return u;
}

UpdateShape Ours(UINT32 revision, UINT32 total = 2048) {
  UpdateShape u;
  u.revision = revision;
  u.total = total;
  // The header takes 48 bytes, so the data fills the rest of the total: 2048 leaves 2000.
  u.data = total - 48;
  return u;
}

class MicrocodeTest : public SmmBoard {
 protected:
  void SetUp() override { RunEntry(); }
  std::vector<uint8_t> Store() { return FlashRange(MICROCODE_STORE_BASE, MICROCODE_STORE_SIZE); }
  // Builds the store contents expected after a write: updates packed from the start in the given
  // order, with 0xFF in the unused space.
  std::vector<uint8_t> Slots(const std::vector<std::vector<uint8_t>> &updates) {
    std::vector<uint8_t> s(MICROCODE_STORE_SIZE, 0xFF);
    size_t at = 0;
    for (auto &u : updates) {
      std::copy(u.begin(), u.end(), s.begin() + (long)at);
      // Rounds up to whole slots, so 2048 bytes advance by one slot and 4096 by two.
      at += (u.size() + 2047) / 2048 * 2048;
    }
    return s;
  }
};

TEST_F(MicrocodeTest, PresenceAnswersWithTheInterfaceSignatureAndEightSlots) {
  Registers r;
  // Carry is set on the way in, so a clear flag afterwards was cleared by the handler.
  r.eflags = 1;
  Registers out = Call(r);
  EXPECT_FALSE(out.Carry());
  EXPECT_EQ(out.eax & 0xFFFF, 0u);
  EXPECT_EQ(out.ebx, 0x494E5445u);
  EXPECT_EQ(out.ecx, 0x4C504550u);
  EXPECT_EQ(out.edx, 1u);
  EXPECT_EQ(out.si, 8u);
  EXPECT_EQ(last_status, EFI_SUCCESS);
}

TEST_F(MicrocodeTest, AWriteIntoAnEmptyStoreIsLoadedThenStoredInSlotZero) {
  auto update = MakeUpdate(Ours(0x400));
  Registers out = Write(update);
  EXPECT_FALSE(out.Carry());
  EXPECT_EQ(out.Status(), 0);
  EXPECT_EQ(fw.machine.cpu.loaded, std::vector<uint32_t>{0x400});
  EXPECT_EQ(Store(), Slots({update}));
  EXPECT_EQ(fw.machine.low_ram[MICROCODE_FLASH_FLAG_ADDRESS] & 1, 0); // set around the write only
  // The whole store was rewritten: four erased blocks.
  EXPECT_EQ(fw.machine.spi.flash.erases, 4u);
  EXPECT_EQ(fw.machine.spi.flash.ignored, 0u);
}

struct WriteCase {
  const char *name;
  std::vector<UpdateShape> stored;
  UpdateShape update;
  bool refuse;
  UINT8 status;
  std::vector<int> after; /* indexes into stored, -1 the update; empty: the flash untouched */
};

// GoogleTest prints a parameter through this overload; without it a failure would show the raw
// bytes of the struct.
void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }

class MicrocodeWriteTest : public MicrocodeTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(MicrocodeWriteTest, TheStoreChangesOnlyAsTheOutcomeSays) {
  const WriteCase &c = GetParam();
  std::vector<std::vector<uint8_t>> stored;
  for (auto &s : c.stored) stored.push_back(MakeUpdate(s));
  StoreUpdates(stored);
  fw.machine.cpu.refuse = c.refuse;
  auto before = Store();
  // Counted after the store has been filled, so only cycles caused by the write under test make a
  // difference.
  unsigned cycles = fw.machine.spi.flash.erases + fw.machine.spi.flash.programs;
  auto update = MakeUpdate(c.update);
  Registers out = Write(update);
  EXPECT_EQ(out.Status(), c.status);
  EXPECT_EQ(out.Carry(), c.status != 0);
  // Comparing contents alone would miss an erase followed by writing the same bytes back, so the
  // cycle counters have to stand still too.
  if (c.after.empty()) {
    EXPECT_EQ(Store(), before);
    EXPECT_EQ(fw.machine.spi.flash.erases + fw.machine.spi.flash.programs, cycles);
    return;
  }
  std::vector<std::vector<uint8_t>> want;
  for (int i : c.after) want.push_back(i < 0 ? update : stored[(size_t)i]);
  EXPECT_EQ(Store(), Slots(want));
}

// In the compacting case both of our updates go, the other two move down and the new one follows,
// which gives {1, 3, -1}. In NoSlotsLeft six slots are used and 6144 bytes need three, but two
// remain. NoRoomForTheReplacement uses seven; dropping our old update frees one, and two are still
// too few.
INSTANTIATE_TEST_SUITE_P(
    Cases, MicrocodeWriteTest,
    ::testing::Values(
        WriteCase{"EqualRevisionIsNotNewer", {Ours(0x400)}, Ours(0x400), false, 0x98, {}},
        WriteCase{"LowerRevisionIsNotNewer", {Other(), Ours(0x400)}, Ours(0x3FF), false, 0x98, {}},
        WriteCase{"SameSizeReplacesInPlace", {Other(1), Ours(0x400), Other(2)}, Ours(0x401), false, 0, {0, -1, 2}},
        WriteCase{"OtherSizeCompactsTheStore",
                  {Ours(0x400), Other(1), Ours(0x300), Other(2)},
                  Ours(0x401, 4096),
                  false,
                  0,
                  {1, 3, -1}},
        WriteCase{"NewUpdateFollowsTheOthers", {Other(1), Other(2)}, Ours(0x400, 4096), false, 0, {0, 1, -1}},
        WriteCase{"ProcessorRefusal", {Other(1)}, Ours(0x400), true, 0x97, {}},
        WriteCase{"NoSlotsLeft",
                  {Other(1), Other(2), Other(3), Other(4), Other(5), Other(6)},
                  Ours(0x400, 6144),
                  false,
                  0x93,
                  {}},
        WriteCase{"NoRoomForTheReplacement",
                  {Other(1), Other(2), Other(3), Other(4), Other(5), Other(6), Ours(0x400)},
                  Ours(0x401, 6144),
                  false,
                  0x93,
                  {}},
        WriteCase{"AnotherProcessorsUpdate", {}, Other(7), false, 0x94, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MicrocodeTest, AnExtendedSignatureMatchesWhenTheHeaderDoesNot) {
  UpdateShape u = Other(0x500);
  // Leaves room behind the data for the extended table: 20 bytes of table header and two entries
  // of 12. The data is then 2048 - 48 - 44 = 1956 bytes.
  u.data = 2048 - 48 - 20 - 2 * 12;
  u.extended = {{0x000306A9, 0x01}, {0x00030673, 0x02}};
  Registers out = Write(MakeUpdate(u));
  EXPECT_EQ(out.Status(), 0);
  // The header names another processor, so the update can only have been accepted through the
  // second extended entry.
  EXPECT_EQ(fw.machine.cpu.revision, 0x500u);
}

struct BadUpdate {
  const char *name;
  size_t field; /* dword index into the header, or 99 to break the sum */
  UINT32 value;
  UINT8 status;
};

void PrintTo(const BadUpdate &c, std::ostream *os) { *os << c.name; }

class MicrocodeBadUpdateTest : public MicrocodeTest, public ::testing::WithParamInterface<BadUpdate> {};

TEST_P(MicrocodeBadUpdateTest, IsRefusedBeforeAnythingIsLoadedOrWritten) {
  const BadUpdate &c = GetParam();
  auto update = MakeUpdate(Ours(0x400));
  // Byte 100 lies past the 48-byte header, so the header fields stay valid and only the sum is
  // wrong.
  if (c.field == 99) update[100] ^= 1;
  else std::memcpy(&update[4 * c.field], &c.value, 4);
  auto before = Store();
  Registers out = Write(update);
  EXPECT_EQ(out.Status(), c.status);
  EXPECT_TRUE(out.Carry());
  EXPECT_TRUE(fw.machine.cpu.loaded.empty());
  EXPECT_EQ(Store(), before);
}

// Field numbers count dwords, so 7 is the data size and 8 the total. 16388 is one dword above the
// 16384-byte store, which keeps it a multiple of four so that only the size is at fault. A data
// size of 4000 plus the header exceeds the total of 2048, and 40 is less than the header itself.
INSTANTIATE_TEST_SUITE_P(Cases, MicrocodeBadUpdateTest,
                         ::testing::Values(BadUpdate{"HeaderVersion", 0, 2, 0x95},
                                           BadUpdate{"LoaderRevision", 5, 0, 0x95},
                                           BadUpdate{"Checksum", 99, 0, 0x96},
                                           // Too large is told before the sum is even looked at.
                                           BadUpdate{"TooLarge", 8, 16385 + 3, 0x93},
                                           BadUpdate{"DataPastTheTotal", 7, 4000, 0x96},
                                           BadUpdate{"TotalBelowTheHeader", 8, 40, 0x96},
                                           BadUpdate{"TotalNotInDwords", 8, 2046, 0x96}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MicrocodeTest, AnExtendedTableLongerThanTheUpdateIsRefused) {
  UpdateShape u = Ours(0x400);
  // Reserves exactly 32 bytes for the table, 20 for its header and 12 for one entry.
  u.data = 2048 - 48 - 32;
  u.extended = {{0x000306A9, 0x01}};
  auto update = MakeUpdate(u);
  UINT32 count = 1000; // entries far past the update's end
  // The entry count is the table's first dword. A count of 1000 would need 12020 bytes where 32
  // are left, so it must be refused before the entries are walked.
  std::memcpy(&update[48 + u.data], &count, 4);
  EXPECT_EQ(Write(update).Status(), 0x96);
  EXPECT_TRUE(fw.machine.cpu.loaded.empty());
}

TEST_F(MicrocodeTest, BuffersInSmramAreRefusedAndLeftAlone) {
  auto update = MakeUpdate(Ours(0x400));
  // The update named in the legacy SMRAM segment.
  Registers w;
  w.ebx = 1;
  // Segment 0xA000 is address 0xA0000, the start of the legacy SMRAM segment.
  w.es = 0xA000;
  Registers out = Call(w);
  EXPECT_TRUE(out.Carry());
  EXPECT_EQ(out.Status(), 0x86);
  // An update that runs from below into SMRAM.
  std::memcpy(fw.machine.low_ram.data() + 0xA0000 - 1024, update.data(), 1024);
  // The first 1024 bytes, with a valid header, lie in ordinary memory and the rest would fall into
  // SMRAM. Checking only the start address or the header would let this through.
  w.es = (0xA0000 - 1024) >> 4;
  out = Call(w);
  EXPECT_EQ(out.Status(), 0x86);
  EXPECT_TRUE(fw.machine.cpu.loaded.empty());
  // A read into SMRAM.
  StoreUpdates({update});
  Registers r;
  r.ebx = 3;
  r.es = 0xA000;
  EXPECT_EQ(Call(r).Status(), 0x86);
  // A register image in TSEG: nothing is touched, not even the image.
  std::vector<uint8_t> tseg((uint8_t *)(uintptr_t)smm.tseg_base, (uint8_t *)(uintptr_t)(smm.tseg_base + smm.tseg_size));
  EXPECT_EQ(fw.Run([&] { last_status = smm.SoftwareSmi(SW_SMI_BIOS_UPDATE, 0, smm.tseg_base + 0x100); }),
            Firmware::Outcome::Returned);
  // The refusal comes back as the handler's status and not in the registers, because storing an
  // error code in the image would itself write to SMRAM.
  EXPECT_EQ(last_status, BIOS_UPDATE_NO_REQUEST);
  EXPECT_EQ(std::memcmp(tseg.data(), (void *)(uintptr_t)smm.tseg_base, tseg.size()), 0);
  EXPECT_TRUE(fw.machine.faults.empty()) << fw.machine.faults.front();
}

TEST_F(MicrocodeTest, NoRequestIsAnsweredForAnEmptyOrForeignRegisterImage) {
  for (UINT64 rsi : {0ull, 0xFFFFFFFFull}) {
    EXPECT_EQ(fw.Run([&] { last_status = smm.SoftwareSmi(SW_SMI_BIOS_UPDATE, 0, rsi); }), Firmware::Outcome::Returned);
    EXPECT_EQ(last_status, BIOS_UPDATE_NO_REQUEST);
  }
  Registers r;
  // A different function number in eax belongs to some other service, so the image must come back
  // as it was.
  r.eax = 0xE820;
  Registers out = Call(r);
  EXPECT_EQ(last_status, BIOS_UPDATE_NO_REQUEST);
  EXPECT_EQ(out.eax, 0xE820u); // untouched
}

TEST_F(MicrocodeTest, TheCallerIsTheCpuWhoseSaveStateShowsTheSmi) {
  // CPU 0 holds a misleading RSI while the SMI is raised on CPU 1, so a handler that took the
  // first CPU would read the wrong address.
  smm.cpus[0].regs[EFI_SMM_SAVE_STATE_REGISTER_RSI] = 0x12345; // not an image
  Registers r;
  uint8_t *image = fw.machine.low_ram.data() + kRegsAt;
  // The image is written by hand here: eax is at offset 0 and ebx at offset 4, where the answer is
  // read below.
  std::memset(image, 0, 32);
  std::memcpy(image, &r.eax, 4);
  EXPECT_EQ(fw.Run([&] { last_status = smm.SoftwareSmi(SW_SMI_BIOS_UPDATE, 1, kRegsAt); }),
            Firmware::Outcome::Returned);
  EXPECT_EQ(last_status, EFI_SUCCESS);
  UINT32 ebx;
  std::memcpy(&ebx, image + 4, 4);
  EXPECT_EQ(ebx, 0x494E5445u);
}

TEST_F(MicrocodeTest, ControlFunctionChecksTheTask) {
  for (UINT32 task : {1u, 2u, 3u}) {
    Registers r;
    // The low byte selects the function and the next byte is the task, so task 3 gives 0x302.
    // Tasks 1 and 2 are accepted and 3 is refused with 0x92.
    r.ebx = task << 8 | 2;
    Registers out = Call(r);
    EXPECT_EQ(out.ebx & 0xFF, 1u);
    EXPECT_EQ(out.Status(), task == 3 ? 0x92 : 0) << task;
    EXPECT_EQ(out.Carry(), task == 3);
  }
  Registers r;
  r.ebx = 7;
  EXPECT_EQ(Call(r).Status(), 0x86);
}

TEST_F(MicrocodeTest, ReadsGiveBackStoredUpdatesBySlot) {
  auto big = MakeUpdate(Ours(0x400, 4096));
  auto small = MakeUpdate(Other(1));
  // The 4096-byte update fills slots 0 and 1, so the small one starts at slot 2 and slot 1 is only
  // a continuation.
  StoreUpdates({big, small});
  Registers out = Read(0);
  EXPECT_EQ(out.Status(), 0);
  EXPECT_EQ(out.ebx & 0xFF, 1u);
  EXPECT_EQ(std::memcmp(fw.machine.low_ram.data() + kReadAt, big.data(), big.size()), 0);
  out = Read(1);
  EXPECT_EQ(out.Status(), 0x9A); // inside the 4096-byte update
  EXPECT_TRUE(out.Carry());
  out = Read(2);
  EXPECT_EQ(out.Status(), 0);
  EXPECT_EQ(std::memcmp(fw.machine.low_ram.data() + kReadAt, small.data(), small.size()), 0);
  out = Read(5); // empty: one slot of 0xFF
  EXPECT_EQ(out.Status(), 0);
  EXPECT_EQ(fw.machine.low_ram[kReadAt + 2047], 0xFF);
  // Slots run from 0 to 7, so 8 is the first number out of range.
  EXPECT_EQ(Read(8).Status(), 0x99);
}

TEST_F(MicrocodeTest, SizesInTheFlashAreClampedToTheStore) {
  // Slot 0 claims no size at all, slot 1 far more than the store holds.
  auto zero = MakeUpdate(Other(1));
  UINT32 nothing = 0;
  // Byte 32 is dword 8 of the header, the total size. A size of zero still has to count as one
  // slot, or the scan would never move on.
  std::memcpy(&zero[32], &nothing, 4);
  auto huge = MakeUpdate(Other(2));
  UINT32 lots = 0x7FFFFFF0;
  std::memcpy(&huge[32], &lots, 4);
  StoreUpdates({zero, huge});
  Registers out = Read(1);
  EXPECT_EQ(out.Status(), 0);
  // Only 2048 bytes are compared because that is the real length of the image, whatever its header
  // claims.
  EXPECT_EQ(std::memcmp(fw.machine.low_ram.data() + kReadAt, huge.data(), 2048), 0);
  EXPECT_EQ(Read(7).Status(), 0x9A); // the huge one spans to the end of the store
  // The scan ends: a new update finds no free slot.
  EXPECT_EQ(Write(MakeUpdate(Ours(0x400))).Status(), 0x93);
  EXPECT_TRUE(fw.machine.faults.empty()) << fw.machine.faults.front();
}

TEST_F(MicrocodeTest, AProtectedStoreFailsTheWriteAsAFlashError) {
  // Protected ranges use offsets within the flash, so the mapped address is reduced by the flash
  // base. The end of the range is inclusive.
  UINT32 first = MICROCODE_STORE_BASE - (UINT32)fw.machine.FlashBase();
  fw.machine.spi.protected_ranges.push_back({first, first + MICROCODE_STORE_SIZE - 1});
  auto before = Store();
  Registers out = Write(MakeUpdate(Ours(0x400)));
  EXPECT_EQ(out.Status(), 0x91);
  EXPECT_TRUE(out.Carry());
  EXPECT_EQ(Store(), before);
}

// A PM timer that does not advance and a flash that never gets done: the
// SMI still ends, within the read budget, and the write is a failure.
struct StuckFlash {
  const char *name;
  bool hardware;
  // A value of -1 never runs out, so either the part stays busy or the controller's cycle never
  // completes.
  int part_busy, cycle_polls;
};
void PrintTo(const StuckFlash &c, std::ostream *os) { *os << c.name; }

class MicrocodeStuckFlashTest : public MicrocodeTest, public ::testing::WithParamInterface<StuckFlash> {};

TEST_P(MicrocodeStuckFlashTest, AWriteEndsAsAFlashErrorInsteadOfPollingForEver) {
  const StuckFlash &c = GetParam();
  // With the timer standing still, a timeout that relies on it alone would never expire, so the
  // polling needs a bound of its own.
  fw.machine.pm.timer_step = 0;
  // A valid descriptor selects hardware sequencing and an invalid one software sequencing, so both
  // flash paths are tried.
  fw.machine.spi.descriptor_valid = c.hardware;
  fw.machine.spi.flash.busy_left = c.part_busy;
  fw.machine.spi.cycle_polls = c.cycle_polls;
  unsigned programs = fw.machine.spi.flash.programs;
  Registers out = Write(MakeUpdate(Ours(0x400))); // the SMI returned
  EXPECT_EQ(out.Status(), 0x91);
  EXPECT_TRUE(out.Carry());
  EXPECT_EQ(fw.machine.spi.flash.programs, programs);
}

// Each case blocks one of the two waits and lets the other finish, so the two polling loops are
// tested separately in both modes.
INSTANTIATE_TEST_SUITE_P(Cases, MicrocodeStuckFlashTest,
                         ::testing::Values(StuckFlash{"HardwarePartNeverReady", true, -1, 2},
                                           StuckFlash{"HardwareCycleNeverDone", true, 0, -1},
                                           StuckFlash{"SoftwarePartNeverReady", false, -1, 2},
                                           StuckFlash{"SoftwareCycleNeverDone", false, 0, -1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MicrocodeTest, TheStoreIsScannedAfreshAfterAWrite) {
  ASSERT_EQ(Write(MakeUpdate(Ours(0x400))).Status(), 0);
  // The write changed the flash, so the cached scan is dropped and the next request has to read
  // the store again.
  EXPECT_FALSE(mMicrocodeCache.Valid);
  // Writing the same revision again is refused only if the new scan has found it. This request
  // changes nothing, so its scan result stays valid.
  EXPECT_EQ(Write(MakeUpdate(Ours(0x400))).Status(), 0x98); // the new one is now the stored one
  EXPECT_TRUE(mMicrocodeCache.Valid);
  EXPECT_EQ(mMicrocodeCache.BestRevision, 0x400u);
  // One of the eight slots holds the 2 KB update.
  EXPECT_EQ(mMicrocodeCache.FreeSlots, 7u);
}

} // namespace
} // namespace zarn::fwsim::testing
