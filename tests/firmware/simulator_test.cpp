// The simulator itself: the rules its GCD maps, protocol database, arena,
// HOB builder and device models enforce, which the driver tests rely on.
#include <gtest/gtest.h>

#include <cstring>

#include "fwsim.h"
#include "zarnefi/efi_lib.h"
#include "zarnefi/hw_access.h"
#include "zarnefi/message_bus.h"

namespace zarn::fwsim {
namespace {

// The steps build on one another: nearly all work on the single MMIO range from 0x10000 up to
// 0x20000, added below in a 36-bit space.
TEST(GcdRules, AddAllocateFreeFollowThePiRules) {
  Gcd gcd(1ull << 36, false);
  EXPECT_EQ(gcd.Add(EfiGcdMemoryTypeMemoryMappedIo, 0x1000, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gcd.Add(EfiGcdMemoryTypeNonExistent, 0x1000, 0x1000, 0), EFI_INVALID_PARAMETER);
  ASSERT_EQ(gcd.Add(EfiGcdMemoryTypeMemoryMappedIo, 0x10000, 0x10000, EFI_MEMORY_UC), EFI_SUCCESS);
  // 0x18000 to 0x27FFF overlaps the upper half of the existing range.
  EXPECT_EQ(gcd.Add(EfiGcdMemoryTypeReserved, 0x18000, 0x10000, 0), EFI_ACCESS_DENIED);
  // The base lies far outside the space, and base plus length would wrap past 64 bits; the wrap
  // must not make it look small enough.
  EXPECT_EQ(gcd.Add(EfiGcdMemoryTypeReserved, ~0ull - 10, 0x100, 0), EFI_UNSUPPORTED);
  int image = 0;
  UINT64 base = 0;
  // The other arguments would do; the missing image handle alone makes this invalid.
  EXPECT_EQ(gcd.Allocate(EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeMemoryMappedIo, 0, 0x100, &base, nullptr,
                         nullptr),
            EFI_INVALID_PARAMETER);
  // The alignment is an exponent, so 12 asks for 4 KiB. That is why the next 0x100 bytes land at
  // 0x11000 and not at 0x10100.
  ASSERT_EQ(gcd.Allocate(EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeMemoryMappedIo, 12, 0x100, &base, &image,
                         nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(base, 0x10000u);
  UINT64 next = 0;
  ASSERT_EQ(gcd.Allocate(EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeMemoryMappedIo, 12, 0x100, &next, &image,
                         nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(next, 0x11000u);
  UINT64 at = 0x10000;
  // The range exists, but its first bytes already belong to the first allocation.
  EXPECT_EQ(gcd.Allocate(EfiGcdAllocateAddress, EfiGcdMemoryTypeMemoryMappedIo, 0, 0x10, &at, &image, nullptr),
            EFI_NOT_FOUND);
  UINT64 big = 0;
  // Twice the size of the whole range, so no search can place it.
  EXPECT_EQ(gcd.Allocate(EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeMemoryMappedIo, 0, 0x20000, &big, &image,
                         nullptr),
            EFI_NOT_FOUND);
  UINT64 top = 0;
  ASSERT_EQ(gcd.Allocate(EfiGcdAllocateAnySearchTopDown, EfiGcdMemoryTypeMemoryMappedIo, 0, 0x100, &top, &image,
                         nullptr),
            EFI_SUCCESS);
  // The highest place that fits: 0x20000 - 0x100 = 0x1FF00.
  EXPECT_EQ(top, 0x1FF00u);
  EXPECT_EQ(gcd.Free(0x30000, 0x100), EFI_NOT_FOUND);
  EXPECT_EQ(gcd.Free(base, 0x100), EFI_SUCCESS);
  // The first free gave the bytes back, so a second one finds no allocation there.
  EXPECT_EQ(gcd.Free(base, 0x100), EFI_NOT_FOUND);
  // The range was added with EFI_MEMORY_UC as its one capability, so write-back cannot be set on
  // it, while the next call succeeds.
  EXPECT_EQ(gcd.SetAttributes(0x10000, 0x1000, EFI_MEMORY_WB), EFI_UNSUPPORTED);
  EXPECT_EQ(gcd.SetAttributes(0x10000, 0x1000, EFI_MEMORY_UC), EFI_SUCCESS);
  EXPECT_EQ(gcd.SetAttributes(0x0, 0x1000, EFI_MEMORY_UC), EFI_UNSUPPORTED);
  Gcd::Range r;
  // 1 << 36 is the first address past the space. 0x40000 lies within it but was never added, so it
  // is reported as nonexistent rather than not found.
  EXPECT_EQ(gcd.Get(1ull << 36, &r), EFI_NOT_FOUND);
  ASSERT_EQ(gcd.Get(0x40000, &r), EFI_SUCCESS);
  EXPECT_EQ(r.type, EfiGcdMemoryTypeNonExistent);
}

// The context is the test's int counter, so the test can tell how many times the event was
// signalled.
void EFIAPI CountNotify(EFI_EVENT, VOID *ctx) { ++*(int *)ctx; }

TEST(ProtocolDatabase, InstallsNotifyAndLocateThroughTheRegistration) {
  Firmware fw;
  EfiLibInitialize(fw.image(), fw.st());
  EFI_GUID guid = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  int calls = 0;
  EFI_EVENT event = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &calls, &event), EFI_SUCCESS);
  // A notify event needs a function. The steps below go on using event, so the refused call must
  // leave the variable as it was.
  EXPECT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr, &event), EFI_INVALID_PARAMETER);
  VOID *reg = nullptr;
  ASSERT_EQ(gBS->RegisterProtocolNotify(&guid, event, &reg), EFI_SUCCESS);
  int a = 1, b = 2;
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&h, &guid, EFI_NATIVE_INTERFACE, &a), EFI_SUCCESS);
  EXPECT_EQ(calls, 1);
  // A handle carries a GUID at most once, even if the second interface pointer differs.
  EXPECT_EQ(gBS->InstallProtocolInterface(&h, &guid, EFI_NATIVE_INTERFACE, &b), EFI_INVALID_PARAMETER);
  // At a raised TPL the notify waits for the TPL to come down.
  EFI_TPL old = gBS->RaiseTPL(TPL_NOTIFY);
  EFI_HANDLE h2 = nullptr;
  // The event runs at TPL_CALLBACK, below TPL_NOTIFY, so the count stays at 1 until RestoreTPL.
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&h2, &guid, &b, nullptr), EFI_SUCCESS);
  EXPECT_EQ(calls, 1);
  gBS->RestoreTPL(old);
  EXPECT_EQ(calls, 2);
  VOID *found = nullptr;
  // With a registration key each call returns the next interface not yet seen through that key:
  // first a, then b, then nothing.
  ASSERT_EQ(gBS->LocateProtocol(&guid, reg, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &a);
  ASSERT_EQ(gBS->LocateProtocol(&guid, reg, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &b);
  EXPECT_EQ(gBS->LocateProtocol(&guid, reg, &found), EFI_NOT_FOUND);
  // Handle h holds &a, and an uninstall must name the interface that is really installed.
  EXPECT_EQ(gBS->UninstallProtocolInterface(h, &guid, &b), EFI_NOT_FOUND);
  size_t handles = fw.HandleCount();
  EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(h2, &guid, &b, nullptr), EFI_SUCCESS);
  EXPECT_EQ(fw.HandleCount(), handles - 1); // a handle with no protocol left goes
  EXPECT_EQ(gBS->CloseEvent(event), EFI_SUCCESS);
  EXPECT_EQ(gBS->CloseEvent(event), EFI_INVALID_PARAMETER);
}

TEST(ProtocolDatabase, ADevicePathAlreadyOnAHandleIsRefused) {
  Firmware fw;
  EfiLibInitialize(fw.image(), fw.st());
  const UINT8 path[] = {0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0, 0x7F, 0xFF, 4, 0};
  // The copy has the same bytes at another address, so the refusal below proves that contents are
  // compared, not pointers.
  std::vector<UINT8> copy(path, path + sizeof path);
  EFI_HANDLE a = nullptr, b = nullptr;
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&a, &gEfiDevicePathProtocolGuid, (VOID *)path, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&b, &gEfiDevicePathProtocolGuid, copy.data(), nullptr),
            EFI_ALREADY_STARTED);
  // A failed install must not leave a new, empty handle behind.
  EXPECT_EQ(b, nullptr);
}

TEST(Arena, PoolsAndPagesAreBelow4GbAndChecked) {
  Firmware fw;
  EfiLibInitialize(fw.image(), fw.st());
  VOID *p = nullptr;
  ASSERT_EQ(gBS->AllocatePool(EfiBootServicesData, 100, &p), EFI_SUCCESS);
  EXPECT_LT((UINT64)(uintptr_t)p, 0x100000000ull);
  EXPECT_EQ(fw.OutstandingPools(), 1u);
  // Only the address that was handed out is accepted. The refused call must also leave the pool
  // alive, since the next line frees it properly.
  EXPECT_EQ(gBS->FreePool((UINT8 *)p + 8), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->FreePool(p), EFI_SUCCESS);
  EXPECT_EQ(gBS->FreePool(p), EFI_INVALID_PARAMETER);
  // On input this is the highest address allowed, on output the start of the pages.
  EFI_PHYSICAL_ADDRESS a = 0xFFFFFFFF;
  ASSERT_EQ(gBS->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 3, &a), EFI_SUCCESS);
  EXPECT_EQ(a & 0xFFF, 0u);
  // The page count has to match the allocation. After the mismatch the full three pages can still
  // be freed.
  EXPECT_EQ(gBS->FreePages(a, 2), EFI_NOT_FOUND);
  EXPECT_EQ(gBS->FreePages(a, 3), EFI_SUCCESS);
  // Conventional memory is the type of free memory, so it cannot be asked for.
  EXPECT_EQ(gBS->AllocatePool(EfiConventionalMemory, 8, &p), EFI_INVALID_PARAMETER);
}

TEST(HobList, GuidHobsAreFoundUpToTheEndHob) {
  Firmware fw;
  EFI_GUID one = {1, 0, 0, {}}, two = {2, 0, 0, {}}, three = {3, 0, 0, {}};
  // The wanted HOB sits between others, so the search has to step over HOBs of several lengths;
  // the search for three has to pass them all and stop at the end HOB.
  fw.SetHobList(HobBuilder().Cpu(36, 16).Guid(one, {1}).Guid(two, {2, 2, 2, 2, 2, 2, 2, 2, 2}).Resource(0, 0, 0, 4096));
  EfiLibInitialize(fw.image(), fw.st());
  auto *hob = (UINT8 *)GetNextGuidHob(&two, GetHobList());
  ASSERT_NE(hob, nullptr);
  // 24 header bytes plus 9 data bytes are 33, padded to 40. Byte 24 is the first data byte.
  EXPECT_EQ(GET_HOB_LENGTH(hob), 40u);
  EXPECT_EQ(hob[24], 2);
  EXPECT_EQ(GetNextGuidHob(&three, GetHobList()), nullptr);
  EXPECT_EQ(GET_HOB_TYPE(GetHobList()), EFI_HOB_TYPE_HANDOFF);
  EXPECT_NE(GetNextHob(EFI_HOB_TYPE_CPU, GetHobList()), nullptr);
}

TEST(Devices, PciCapabilityListsAreLinked) {
  Machine m;
  SetCurrentMachine(&m);
  PciFunction &fn = m.pci.Add(0, 28, 0, 0x8086, 0x1234, 0x060400);
  UINT8 pm = m.pci.AddCapability(fn, 0x01, {0, 0, 0, 0, 0, 0});
  UINT8 pcie = m.pci.AddCapability(fn, 0x10, std::vector<uint8_t>(0x3A, 0));
  UINT16 aer = m.pci.AddExtendedCapability(fn, 0x0001, 1, std::vector<uint8_t>(0x40, 0));
  UINT16 vc = m.pci.AddExtendedCapability(fn, 0x0002, 1, {});
  UINTN cfg = PCI_ECAM_ADDRESS(0, 28, 0, 0);
  // Bit 4 of the status register announces a capability list, whose first offset is at 0x34. Each
  // entry holds its ID and then the offset of the next one; 0 ends the list.
  EXPECT_EQ(MmioRead16(cfg + 6) & 0x10, 0x10);
  EXPECT_EQ(MmioRead8(cfg + 0x34), pm);
  EXPECT_EQ(MmioRead8(cfg + pm + 1), pcie);
  EXPECT_EQ(MmioRead8(cfg + pcie), 0x10);
  EXPECT_EQ(MmioRead8(cfg + pcie + 1), 0);
  // An extended capability header keeps the next offset in bits 31 to 20 and its ID in the low 16
  // bits. The first such header sits at 0x100.
  EXPECT_EQ(MmioRead32(cfg + 0x100) >> 20, vc);
  EXPECT_EQ(aer, 0x100);
  EXPECT_EQ(MmioRead32(cfg + vc) & 0xFFFF, 2u);
  MmioWrite8(cfg + pm, 0x55); // capability headers are read-only
  EXPECT_EQ(MmioRead8(cfg + pm), 0x01);
  // A function that is not there reads as all ones and, as the check of faults below shows, does
  // not count as a fault.
  EXPECT_EQ(MmioRead32(PCI_ECAM_ADDRESS(0, 27, 0, 0)), 0xFFFFFFFFu);
  // The port-based access has to reach the same configuration space; offset 2 is the device ID
  // given to Add.
  EXPECT_EQ(PciCf8Read16(0, 28, 0, 2), 0x1234);
  EXPECT_TRUE(m.faults.empty());
  // Nothing is mapped at this address, so the read is recorded as a fault.
  MmioRead32(0x90000000);
  EXPECT_EQ(m.faults.size(), 1u);
  // The machine is a local object, so the global pointer must be cleared before it goes away.
  SetCurrentMachine(nullptr);
}

TEST(Devices, SmramLockIsStickyAndPmStatusIsWriteOneToClear) {
  Machine m;
  m.StandardBoard();
  SetCurrentMachine(&m);
  MessageBusWrite(0x02, 0x04, 0x7);
  // The lock is already set by the write before, so this attempt to clear it changes nothing.
  MessageBusWrite(0x02, 0x04, 0x0);
  EXPECT_EQ(MessageBusRead(0x02, 0x04), 0x7u);
  // Sets bit 8 of the 16-bit status register directly in its second byte. Writing 0x0100 then
  // clears that bit instead of setting it.
  m.pm.regs[0x01] = 0x01;
  IoWrite16(0x400, 0x0100);
  EXPECT_EQ(IoRead16(0x400), 0u);
  // 0x3C00 sets the sleep enable bit 13 and puts 7 into the sleep type field in bits 10 to 12, the
  // value checked below.
  IoWrite32(0x404, 0x3C00);
  ASSERT_TRUE(m.pm.slept.has_value());
  EXPECT_EQ(*m.pm.slept, 7u);
  // Bit 7 of the index port is not part of the index, so 0x8D selects register 0x0D.
  IoWrite8(0x70, 0x8D);
  IoWrite8(0x71, 0x42);
  EXPECT_EQ(m.cmos[0x0D], 0x42);
  // A budget of 1 lets one read through and makes the second throw, which ends a driver loop that
  // would otherwise poll forever.
  m.read_budget = 1;
  IoRead8(0x71);
  EXPECT_THROW(IoRead8(0x71), ReadBudgetExhausted);
  SetCurrentMachine(nullptr);
}

TEST(Devices, TheFlashPartIsDeafWhileBusyAndProgramOnlyClearsBits) {
  FlashChip chip(0x10000);
  chip.busy_polls = 2;
  uint8_t a5 = 0xA5, ff = 0xFF;
  // Refused, and counted in ignored together with the write enable sent while busy; those two make
  // the final count of 2.
  EXPECT_FALSE(chip.Program(0x10, &a5, 1)); // no write enable
  chip.WriteEnable();
  ASSERT_TRUE(chip.Program(0x10, &a5, 1));
  chip.WriteEnable(); // busy: not taken
  EXPECT_FALSE(chip.wel);
  // Each status read uses up one busy poll: two reads show busy, the third shows ready.
  EXPECT_EQ(chip.ReadStatus() & 1, 1);
  EXPECT_EQ(chip.ReadStatus() & 1, 1);
  EXPECT_EQ(chip.ReadStatus() & 1, 0);
  chip.WriteEnable();
  // Programming can only turn ones into zeros: 0xA5 & 0xFF is still 0xA5. Only an erase brings
  // back 0xFF.
  ASSERT_TRUE(chip.Program(0x10, &ff, 1));
  EXPECT_EQ(chip.bytes[0x10], 0xA5);
  // Ends the busy time at once instead of polling it away, or the next write enable would be
  // ignored.
  chip.busy_left = 0;
  chip.WriteEnable();
  ASSERT_TRUE(chip.Erase(0x0034)); // the whole block around it
  EXPECT_EQ(chip.bytes[0x10], 0xFF);
  EXPECT_EQ(chip.ignored, 2u);
}

// The standard board as the current machine, with its SPI controller's address.
struct SpiBoard : ::testing::Test {
  SpiBoard() {
    m.StandardBoard();
    SetCurrentMachine(&m);
    // The base address can be read only after StandardBoard has set the machine up.
    spi = m.RcbaBase() + SpiController::kOffset;
  }
  // The body runs before the member m is destroyed, so the global pointer never outlives the
  // machine.
  ~SpiBoard() override { SetCurrentMachine(nullptr); }
  Machine m;
  UINT64 spi = 0;
};

TEST_F(SpiBoard, SpiCyclesShowProgressThenDoneAndErrorsClearByWritingOne) {
  // One poll per cycle: the first status read shows it running, the second its result.
  m.spi.cycle_polls = 1;
  m.spi.protected_ranges.push_back({0x1000, 0x1FFF});
  // Software sequencing: erase a protected block (opcode-menu entry 4).
  MmioWrite32(spi + 0x08, 0x1000);
  MmioWrite32(spi + 0x90, 0x00004600);
  EXPECT_EQ(MmioRead8(spi + 0x90) & 1, 1);  // cycle in progress
  // Under this mask just bit 3 is set: bit 0 has dropped and bit 2 stays clear. Writing 0x0C then
  // clears the error, as ones written to these bits reset them.
  EXPECT_EQ(MmioRead8(spi + 0x90) & 0xD, 8); // done with an error
  MmioWrite8(spi + 0x90, 0x0C);
  EXPECT_EQ(MmioRead8(spi + 0x90), 0);
  // Hardware sequencing: program one byte; the sequencer sends its own write
  // enable, and the cycle lasts until the part has programmed the byte.
  m.spi.flash.busy_polls = 2;
  MmioWrite32(spi + 0x10, 0x3C);
  MmioWrite32(spi + 0x08, 0x2000);
  MmioWrite16(spi + 0x06, 0x0005);
  // Bit 5 means running and bit 0 done; bit 14 stays set throughout. The two busy polls of the
  // part show up as two running reads. The last mask adds bits 1 and 2, which must be clear.
  EXPECT_EQ(MmioRead16(spi + 0x04) & 0x4021, 0x4020);
  EXPECT_EQ(MmioRead16(spi + 0x04) & 0x4021, 0x4020);
  EXPECT_EQ(MmioRead16(spi + 0x04) & 0x4027, 0x4001);
  EXPECT_EQ(m.spi.flash.bytes[0x2000], 0x3C);
  EXPECT_FALSE(m.spi.flash.Busy());
  // The BIOS region ends with the flash, mapped just below 4 GiB.
  EXPECT_EQ(((MmioRead32(spi + 0x58) >> 16) + 1) * 4096, m.spi.flash.bytes.size());
  EXPECT_EQ(MmioRead8(m.FlashBase() + 0x2000), 0x3C);
  EXPECT_TRUE(m.faults.empty());
}

TEST_F(SpiBoard, TheHardwareSequencerWaitsForABusyPartWhereSoftwareSequencingIsIgnored) {
  // The controller itself adds no delay, so all the waiting seen here comes from the part's three
  // busy polls.
  m.spi.cycle_polls = 0;
  m.spi.flash.busy_polls = 3;
  // The control write starts the cycles, so data and address have to be in place before it.
  auto software_program = [&](uint32_t at, uint8_t value) {
    MmioWrite32(spi + 0x10, value);
    MmioWrite32(spi + 0x08, at);
    MmioWrite32(spi + 0x90, 0x00406600); // write enable, then program
  };
  // Software sequencing leaves the part busy after a program, and deaf.
  software_program(0x3000, 0x11);
  ASSERT_TRUE(m.spi.flash.Busy());
  software_program(0x3001, 0x22);
  // Still the erased value: the second program never reached the array.
  EXPECT_EQ(m.spi.flash.bytes[0x3001], 0xFF);
  EXPECT_EQ(m.spi.flash.ignored, 2u); // its write enable and its program
  // The hardware sequencer holds its program until the part is ready.
  MmioWrite32(spi + 0x10, 0x33);
  MmioWrite32(spi + 0x08, 0x3002);
  MmioWrite16(spi + 0x06, 0x0005);
  // The cycle is already recorded but held back; taken turns true only when the part accepts it.
  ASSERT_FALSE(m.spi.cycles.back().taken);
  int reads = 0;
  while ((MmioRead16(spi + 0x04) & 0x21) != 0x01 && reads < 100) reads++;
  EXPECT_GT(reads, 3); // the part's wait, then its own program
  EXPECT_LT(reads, 100);
  EXPECT_EQ(m.spi.flash.bytes[0x3002], 0x33);
  EXPECT_TRUE(m.spi.cycles.back().taken);
  EXPECT_FALSE(m.spi.flash.Busy()); // done means the part is done too
  EXPECT_EQ(m.spi.flash.ignored, 2u);
  // An erase sent while the part is busy is held the same way.
  software_program(0x3003, 0x44);
  MmioWrite32(spi + 0x08, 0x3000);
  MmioWrite16(spi + 0x06, 0x0007);
  while ((MmioRead16(spi + 0x04) & 0x21) != 0x01 && reads < 200) reads++;
  // The erase covers the block around 0x3000, so the 0x33 programmed above is gone. An unchanged
  // ignored count shows that the erase was held, not lost.
  EXPECT_EQ(m.spi.flash.bytes[0x3002], 0xFF);
  EXPECT_EQ(m.spi.flash.erases, 1u);
  EXPECT_EQ(m.spi.flash.ignored, 2u);
}

TEST(Devices, TheSuperIoListensOnlyAfterItsKey) {
  SuperIo sio;
  sio.Write(0x2E, 0x07);
  // A data write before the key has no effect and is counted as ignored.
  sio.Write(0x2F, 0x01);
  EXPECT_FALSE(sio.configuring);
  EXPECT_EQ(sio.ignored, 1u);
  // Three of the four key bytes are not enough; the fourth, sent below, opens configuration mode.
  for (uint8_t b : {0x87, 0x01, 0x55}) sio.Write(0x2E, b);
  EXPECT_FALSE(sio.configuring);
  sio.Write(0x2E, 0x55);
  ASSERT_TRUE(sio.configuring);
  // Register 0x07 selects logical device 3 and register 0x30 activates it, which is why Active(3)
  // holds afterwards.
  sio.Write(0x2E, 0x07);
  sio.Write(0x2F, 0x03);
  sio.Write(0x2E, 0x30);
  sio.Write(0x2F, 0x01);
  EXPECT_TRUE(sio.Active(3));
  EXPECT_EQ(sio.Read(0x2F), 0x01);
  // Writing 2 to register 0x02 leaves configuration mode. The data port then reads 0xFF, as if
  // nothing answered.
  sio.Write(0x2E, 0x02);
  sio.Write(0x2F, 0x02);
  EXPECT_FALSE(sio.configuring);
  EXPECT_EQ(sio.Read(0x2F), 0xFF);
}

TEST(Devices, TheProcessorLoadsOnlyANewerUpdateMeantForIt) {
  Machine m;
  SetCurrentMachine(&m);
  UINT64 page = 0;
  // The update must lie in the machine's arena because the processor is given its address through
  // an MSR.
  ASSERT_EQ(m.arena.AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &page), EFI_SUCCESS);
  auto put = [&](UINT32 revision, UINT32 flags) {
    // 512 words are the 2048 bytes of the total size in the last header word: 48 header bytes plus
    // 2000 data bytes.
    UINT32 h[512] = {1, revision, 0, 0x00030673, 0, 1, flags, 2000, 2048};
    UINT32 sum = 0;
    for (UINT32 w : h) sum += w;
    // Word 4 is still zero while summing, so storing the negated sum makes all words add up to 0
    // modulo 2^32, as the checksum rule demands.
    h[4] = 0u - sum;
    std::memcpy((void *)(uintptr_t)page, h, sizeof(h));
  };
  put(0x200, 0x02); // older than the running 0x300
  // The MSR takes the address of the update data, which starts after the 48-byte header.
  AsmWriteMsr64(0x79, page + 48);
  put(0x400, 0x01); // another platform
  AsmWriteMsr64(0x79, page + 48);
  EXPECT_TRUE(m.cpu.loaded.empty());
  put(0x400, 0x02);
  AsmWriteMsr64(0x79, page + 48);
  // The running revision is read by clearing the MSR, executing CPUID leaf 1 and then reading the
  // upper half; the order matters.
  AsmWriteMsr64(0x8B, 0);
  UINT32 eax = 0;
  AsmCpuid(1, 0, &eax, nullptr, nullptr, nullptr);
  EXPECT_EQ(eax, 0x00030673u);
  EXPECT_EQ(AsmReadMsr64(0x8B) >> 32, 0x400u);
  // The platform ID is a number while the update's flags are a bit mask: ID 1 matches 1 << 1 =
  // 0x02, so the update flagged 0x01 was not for this processor.
  EXPECT_EQ((AsmReadMsr64(0x17) >> 50) & 7, 1u);
  SetCurrentMachine(nullptr);
}

} // namespace
} // namespace zarn::fwsim
