// The graphics OpRegion and the memory and I/O map.
#include "chipset_fixture.h"

namespace zarn::fwsim::testing {
namespace {

// Checks what the driver's entry point leaves behind for graphics and for the GCD maps. Tests
// change the simulated PCI, PM or message bus registers before RunEntry, because the entry point
// reads them while it runs, and inspect memory, registers and maps afterwards. The OpRegion is
// built in two stages: the header and mailbox fields at entry, then the VBT once a video ROM is
// available. OpRegion fields are read by byte offset through memcpy, since some are not aligned to
// their size. The later tests look up GCD ranges by address and compare type, owner and bounds.
UINT32 Get32(const UINT8 *p, size_t off) {
  UINT32 v;
  std::memcpy(&v, p + off, 4);
  return v;
}
UINT16 Get16(const UINT8 *p, size_t off) {
  UINT16 v;
  std::memcpy(&v, p + off, 2);
  return v;
}

class IgdOpRegionTest : public ChipsetBoard {};

TEST_F(IgdOpRegionTest, TheOpRegionHoldsTheHeaderAndMailboxFields) {
  RunEntry();
  const UINT8 *op = OpRegion();
  ASSERT_NE(op, nullptr);
  // Compares exactly 16 bytes, because the signature fills its field and has no terminator.
  EXPECT_EQ(std::memcmp(op, "IntelGraphicsMem", 16), 0);
  // 0x2000 is two 4 KB pages, the amount the allocation test below expects.
  EXPECT_EQ(Get32(op, 0x10), 0x2000u);
  EXPECT_EQ(Get32(op, 0x14), 0x02000000u);
  EXPECT_STREQ((const char *)op + 0x18, "Intel");
  EXPECT_EQ(Get32(op, 0x58), 0x1Fu);
  EXPECT_EQ(Get32(op, 0x1AC), 1u);
  EXPECT_EQ(Get32(op, 0x310), 0xFFu);
  EXPECT_EQ(Get32(op, 0x314), 0x80000006u);
  EXPECT_EQ(Get32(op, 0x318), 0x80000064u);
  // Entry k equals 0x8000 + (10 * k << 8) + 255 * k / 10, rounded down. For k = 3 that is 0x8000 +
  // 0x1E00 + 0x4C = 0x9E4C.
  const UINT16 levels[] = {0x8000, 0x8A19, 0x9433, 0x9E4C, 0xA866, 0xB27F, 0xBC99, 0xC6B2, 0xD0CC, 0xDAE5, 0xE4FF};
  for (int k = 0; k <= 10; k++) EXPECT_EQ(Get16(op, 0x31C + 2 * k), levels[k]) << k;
  EXPECT_EQ(Get32(op, 0x39E), 0x8000005Au);
  // Nothing else is set before the VBT arrives.
  for (size_t i = 0x400; i < IGD_OPREGION_SIZE; i++) ASSERT_EQ(op[i], 0) << i;
  // These four bytes are filled from the VBT, so they stay zero until it has been copied.
  EXPECT_EQ(Get32(op, 0x38), 0u);

  auto *igd = fw.machine.pci.Find(0, 2, 0);
  // The register is 32 bits wide and holds the region's address, so a region above 4 GB could not
  // be published here.
  EXPECT_EQ(igd->Read(0xFC, 4), (UINT32)(uintptr_t)op);
  // Bit 15 has to be set and bit 0 clear; the mask ignores the bits between.
  EXPECT_EQ(igd->Read(0xE0, 2) & 0x8001, 0x8000u);
  auto *proto = Protocol<IGD_OPREGION_PROTOCOL>(gIgdOpRegionProtocolGuid);
  ASSERT_NE(proto, nullptr);
  EXPECT_EQ(proto->OpRegion, op);
}

TEST_F(IgdOpRegionTest, TheOpRegionIsAcpiNvsPagesBelow4Gb) {
  RunEntry();
  auto &allocs = fw.machine.arena.allocations();
  auto it = allocs.find((UINT64)(uintptr_t)OpRegion());
  ASSERT_NE(it, allocs.end());
  EXPECT_EQ(it->second.type, EfiACPIMemoryNVS);
  // The type and the limit are checked as requested, not only the address that came out. A region
  // that landed low by chance would not pass.
  EXPECT_EQ(it->second.how, AllocateMaxAddress);
  EXPECT_LE(it->second.max_address, 0xFFFFFFFFull);
  EXPECT_EQ(it->second.pages, 2u);
}

TEST_F(IgdOpRegionTest, ThePmRegistersArePrepared) {
  // Both bytes start as all ones, so the expected 0x0200 proves that bits are cleared as well as
  // set.
  fw.machine.pm.regs[0x64] = 0xFF;
  fw.machine.pm.regs[0x65] = 0xFF;
  // Bit 0 is set beforehand to show that the driver adds 0x40 and keeps what was there: 0x01
  // becomes 0x41.
  fw.machine.pm.regs[0x28] = 0x01;
  RunEntry();
  EXPECT_EQ(fw.machine.pm.Read(0x64, 2), 0x0200u);
  EXPECT_EQ(fw.machine.pm.Read(0x20, 4), 0x40u);
  EXPECT_EQ(fw.machine.pm.Read(0x28, 2), 0x41u);
}

TEST_F(IgdOpRegionTest, TheVbtIsCopiedWhenTheVideoRomIsAnnounced) {
  RunEntry();
  EFI_HANDLE h = nullptr;
  int token = 0;
  // Installing the protocol triggers the copy. The expected bytes come from the machine's video
  // ROM, not from the token.
  ASSERT_EQ(fw.Install(&h, gLegacyVideoRomReadyProtocolGuid, &token), EFI_SUCCESS);
  const UINT8 *op = OpRegion();
  const auto &rom = fw.machine.video_rom;
  EXPECT_EQ(std::memcmp(op + 0x400, &rom[0x1000], 0x200), 0);
  // Four bytes at offset 0x4F of the VBT are repeated in the OpRegion header at 0x38.
  EXPECT_EQ(std::memcmp(op + 0x38, &rom[0x1000 + 0x4F], 4), 0);
  // The first byte after the 0x200-byte VBT is still zero, so the copy stops at the VBT's own size
  // and does not fill the room.
  EXPECT_EQ(op[0x400 + 0x200], 0);
}

struct RomCase {
  const char *name;
  std::vector<uint8_t> rom;
  bool copied;
};

class VbtCopyTest : public IgdOpRegionTest, public ::testing::WithParamInterface<RomCase> {};

TEST_P(VbtCopyTest, OnlyAnIntelRomWithAVbtThatFitsIsCopied) {
  RunEntry();
  // The ROM is swapped after the entry point has run and the copy is called directly, so the case
  // does not depend on the ready notification.
  fw.machine.video_rom = GetParam().rom;
  EFI_STATUS status = CopyVbtToOpRegion(nullptr, OpRegion());
  EXPECT_EQ(status, GetParam().copied ? EFI_SUCCESS : EFI_UNSUPPORTED);
  const UINT8 *op = OpRegion();
  bool any = false;
  // The entry point leaves this area zero, so a single nonzero byte means something was copied,
  // even if the status said otherwise.
  for (size_t i = 0x400; i < IGD_OPREGION_SIZE; i++) any |= op[i] != 0;
  EXPECT_EQ(any, GetParam().copied);
  EXPECT_TRUE(fw.machine.faults.empty());
}

std::vector<uint8_t> NoVbt() {
  auto rom = IntelVideoRom();
  // Only the first signature byte is spoiled; the rest of the ROM stays valid, so the signature
  // check alone decides.
  rom[0x1000] = 'X';
  return rom;
}

// The VBT area starts at 0x400 in a region of 0x2000 bytes, which leaves 0x1C00. That size just
// fits and 0x1C01 is one byte too many.
INSTANTIATE_TEST_SUITE_P(Roms, VbtCopyTest,
                         ::testing::Values(RomCase{"Intel", IntelVideoRom(), true},
                                           RomCase{"FillsTheRoom", IntelVideoRom(0x1C00), true},
                                           RomCase{"LargerThanTheRoom", IntelVideoRom(0x1C01), false},
                                           RomCase{"OtherVendor", IntelVideoRom(0x200, 0x1002), false},
                                           RomCase{"NoVbtSignature", NoVbt(), false},
                                           RomCase{"NoRom", {}, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// The ROMs are added one after another and the unsuitable ones stay, so the final success also
// shows that the search goes on past them.
TEST_F(IgdOpRegionTest, FindIntelVgaOptionRomLooksAtThePciIoRoms) {
  RunEntry();
  fw.AddPciIoRom(IntelVideoRom(0x200, 0x1002));
  EXPECT_EQ(FindIntelVgaOptionRom(), EFI_UNSUPPORTED);
  auto truncated = IntelVideoRom();
  truncated.resize(0x44); // the PCI data structure runs past the image
  fw.AddPciIoRom(truncated);
  EXPECT_EQ(FindIntelVgaOptionRom(), EFI_UNSUPPORTED);
  fw.AddPciIoRom(IntelVideoRom());
  EXPECT_EQ(FindIntelVgaOptionRom(), EFI_SUCCESS);
  EXPECT_EQ(fw.OutstandingPools(), 1u); // the SMRAM descriptors; the handle buffers went back
}

TEST_F(IgdOpRegionTest, WithoutAGraphicsDeviceOnlyTheAddressIsPublished) {
  // The device has to go before RunEntry, as the entry point decides then whether there is
  // graphics to set up.
  fw.machine.pci.functions.erase(PciBus::Bdf(0, 2, 0));
  size_t events = fw.EventCount();
  RunEntry();
  const UINT8 *op = OpRegion();
  ASSERT_NE(op, nullptr);
  for (size_t i = 0; i < IGD_OPREGION_SIZE; i++) ASSERT_EQ(op[i], 0) << i;
  // An unchanged count means no event was left waiting for a video ROM.
  EXPECT_EQ(fw.EventCount(), events);
  EXPECT_EQ(fw.Find(gIgdOpRegionProtocolGuid), nullptr);
  // And no stolen-memory ranges.
  Gcd::Range r;
  // This is where the reserved range begins when the graphics device is present.
  ASSERT_EQ(fw.gcd_mem.Get(0x7BF00000, &r), EFI_SUCCESS);
  EXPECT_EQ(r.type, EfiGcdMemoryTypeNonExistent);
}

// ---- the memory and I/O map

class GcdMapTest : public ChipsetBoard {
 protected:
  // Uses EXPECT because ASSERT needs a function returning void. A failed lookup is recorded and r,
  // which starts zeroed, is still returned.
  Gcd::Range At(UINT64 a) {
    Gcd::Range r = {};
    EXPECT_EQ(fw.gcd_mem.Get(a, &r), EFI_SUCCESS);
    return r;
  }
};

TEST_F(GcdMapTest, TheChipsetRangesAreAddedAndAllocated) {
  RunEntry();
  Gcd::Range io;
  ASSERT_EQ(fw.gcd_io.Get(0x1000, &io), EFI_SUCCESS);
  EXPECT_EQ(io.type, EfiGcdIoTypeIo);
  EXPECT_EQ(io.base + io.length, 0x10000u);
  Gcd::Range window = At(0x80000000);
  EXPECT_EQ(window.type, EfiGcdMemoryTypeMemoryMappedIo);
  // The window is added without an owner so that the host bridge can allocate from it later; the
  // ECAM range below is claimed by the driver at once.
  EXPECT_EQ(window.image, nullptr);
  EXPECT_EQ(window.base + window.length, 0xE0000000u);
  Gcd::Range ecam = At(0xE0000000);
  EXPECT_EQ(ecam.type, EfiGcdMemoryTypeMemoryMappedIo);
  EXPECT_EQ(ecam.image, fw.image());
  // 256 MB is 1 MB of configuration space for each of 256 buses.
  EXPECT_EQ(ecam.length, 0x10000000u);
  EXPECT_EQ(ecam.caps, EFI_MEMORY_UC);
  // 64 MB of stolen memory and the megabyte below it, one reserved range.
  Gcd::Range stolen = At(0x7C000000);
  EXPECT_EQ(stolen.type, EfiGcdMemoryTypeReserved);
  EXPECT_EQ(stolen.base, 0x7BF00000u);
  // 0x7C000000 plus 64 MB is 0x80000000, and the megabyte below moves the start to 0x7BF00000.
  EXPECT_EQ(stolen.base + stolen.length, 0x80000000u);
  EXPECT_EQ(At(0).attrs, EFI_MEMORY_WB);
  EXPECT_EQ(At(0xA0000).attrs, EFI_MEMORY_UC);
  for (auto [base, len] : {std::pair<UINT64, UINT64>{0xFEC00000, 0x1000}, {0xFED00000, 0x400}, {0xFED20000, 0x80000}}) {
    Gcd::Range r = At(base);
    EXPECT_EQ(r.type, EfiGcdMemoryTypeMemoryMappedIo) << std::hex << base;
    EXPECT_EQ(r.image, fw.image()) << std::hex << base;
    EXPECT_EQ(r.base + r.length, base + len) << std::hex << base;
  }
}

struct BoundaryCase {
  const char *name;
  UINT32 boundary;
  bool window;
};

class BoundaryTest : public GcdMapTest, public ::testing::WithParamInterface<BoundaryCase> {};

TEST_P(BoundaryTest, ThePciWindowIsAddedOnlyBelowTheEcamWindow) {
  fw.machine.msgbus.Set(0x02, 0x08, GetParam().boundary);
  RunEntry();
  // The low 27 bits of the register are not part of the address: 0x80000005 gives 0x80000000.
  UINT64 b = GetParam().boundary & 0xF8000000u;
  // With a boundary at or above the ECAM window there is no window start to look at, so an address
  // just below ECAM is probed to show that nothing was added.
  Gcd::Range r = At(b < 0xE0000000u ? b : 0xD0000000u);
  EXPECT_EQ(r.type == EfiGcdMemoryTypeMemoryMappedIo && r.image == nullptr, GetParam().window);
  EXPECT_EQ(At(0xE0000000).image, fw.image()); // the ECAM window is there in every case
}

INSTANTIATE_TEST_SUITE_P(Boundaries, BoundaryTest,
                         ::testing::Values(BoundaryCase{"TwoGigabytes", 0x80000005u, true},
                                           BoundaryCase{"AtEcam", 0xE0000000u, false},
                                           BoundaryCase{"AboveEcam", 0xF0000000u, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(GcdMapTest, SizeCodeZeroAddsOnlyTheMegabyteBelowTheStolenBase) {
  // The size code is changed before the entry point runs, because the stolen range is sized from
  // it there.
  fw.machine.pci.Find(0, 2, 0)->Set(0x52, 1, 0x00);
  RunEntry();
  EXPECT_EQ(At(0x7C000000).type, EfiGcdMemoryTypeNonExistent);
  Gcd::Range gtt = At(0x7BF00000);
  EXPECT_EQ(gtt.type, EfiGcdMemoryTypeReserved);
  EXPECT_EQ(gtt.length, 0x100000u);
}

} // namespace
} // namespace zarn::fwsim::testing
