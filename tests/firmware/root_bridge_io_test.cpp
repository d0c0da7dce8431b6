// The root bridge's I/O protocol: aperture and alignment bounds, counts that
// overflow, configuration cycles through ECAM, DMA mapping below 4 GiB,
// polls, copies and attributes.
#include "chipset_fixture.h"

namespace zarn::fwsim::testing {
namespace {

// Each test starts after the driver's entry point has run, with rb set to the protocol it
// installed and the machine's fault list empty.
class RootBridgeIoTest : public ChipsetBoard {
 protected:
  void SetUp() override {
    RunEntry();
    rb = RootBridge();
    ASSERT_NE(rb, nullptr);
    // Faults noted while the entry point ran are dropped, so a later check of the list speaks for
    // the test's own accesses alone.
    fw.machine.faults.clear();
  }
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *rb = nullptr;
};

// The expected status also decides whether the test demands an untouched bus: any want other than
// EFI_SUCCESS does.
struct IoCase {
  const char *name;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width;
  UINT64 address;
  UINTN count;
  EFI_STATUS want;
};

class RootBridgeIoBoundsTest : public RootBridgeIoTest, public ::testing::WithParamInterface<IoCase> {};

TEST_P(RootBridgeIoBoundsTest, IoReadStaysBelowTheLimitAligned) {
  const IoCase &c = GetParam();
  UINT8 buffer[64] = {};
  // The budget serves as a probe for bus reads. A refused call must leave it at exactly 1000.
  fw.machine.read_budget = 1000;
  EXPECT_EQ(rb->Io.Read(rb, c.width, c.address, c.count, buffer), c.want);
  if (c.want != EFI_SUCCESS) {
    EXPECT_EQ(fw.machine.read_budget, 1000u) << "the refused access reached the bus";
  }
}

// An access must end at or below 0xFFFF: two bytes at 0xFFFE would end at 0x10000 and are refused,
// one byte there ends at 0xFFFF and passes. A FIFO access stays on one port, so 16 bytes at 0xFFFE
// count as one. In HugeCountOverflows, (2^63 - 1) * 4 wraps to -4 in 64 bits, so an unguarded end
// would come out as 0x3FC and look valid.
INSTANTIATE_TEST_SUITE_P(
    Cases, RootBridgeIoBoundsTest,
    ::testing::Values(IoCase{"PmStatus", EfiPciWidthUint16, 0x400, 1, EFI_SUCCESS},
                      IoCase{"Misaligned", EfiPciWidthUint16, 0x3F9, 1, EFI_INVALID_PARAMETER},
                      IoCase{"ReachesTheLimit", EfiPciWidthUint16, 0xFFFE, 1, EFI_INVALID_PARAMETER},
                      IoCase{"LastPortBelowLimit", EfiPciWidthUint8, 0xFFFE, 1, EFI_SUCCESS},
                      IoCase{"AtTheLimit", EfiPciWidthUint8, 0xFFFF, 1, EFI_INVALID_PARAMETER},
                      IoCase{"CountPastTheLimit", EfiPciWidthUint32, 0xFFF0, 8, EFI_INVALID_PARAMETER},
                      IoCase{"FifoCountsOneElement", EfiPciWidthFifoUint8, 0xFFFE, 16, EFI_SUCCESS},
                      IoCase{"HugeCountOverflows", EfiPciWidthUint32, 0x400, ~(UINTN)0 / 2, EFI_INVALID_PARAMETER},
                      IoCase{"WidthTooLarge", (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH)12, 0x400, 1,
                             EFI_INVALID_PARAMETER}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RootBridgeIoTest, MemoryAccessesStayInsideTheFourGigabyteAperture) {
  UINT32 v = 0;
  fw.machine.read_budget = 1000;
  // Two 4-byte elements from 0xFFFFFFFC end at 0x100000004, past 4 GiB, although the first element
  // alone would fit.
  EXPECT_EQ(rb->Mem.Read(rb, EfiPciWidthUint32, 0xFFFFFFFC, 2, &v), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rb->Mem.Read(rb, EfiPciWidthUint32, 0x100000000ull, 1, &v), EFI_INVALID_PARAMETER);
  // 2^61 elements of 8 bytes make 2^64, which wraps to a length of 0. The bound has to be checked
  // without forming that product.
  EXPECT_EQ(rb->Mem.Read(rb, EfiPciWidthUint64, 0xFFFFFFF8, (UINTN)1 << 61, &v), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.machine.read_budget, 1000u);
  // 0xE0000000 is the start of ECAM, so this reads the ID register of 00:00.0, with the vendor ID
  // in the low half.
  EXPECT_EQ(rb->Mem.Read(rb, EfiPciWidthUint32, 0xE0000000, 1, &v), EFI_SUCCESS);
  EXPECT_EQ(v, 0x0F008086u);
  EXPECT_EQ(rb->Mem.Read(rb, EfiPciWidthUint32, 0, 1, nullptr), EFI_INVALID_PARAMETER);
  static PCI_ROOT_BRIDGE_INSTANCE other; // another instance: its tag is not ours
  // Static storage leaves the rest of the instance zero. Copying Io alone gives working function
  // pointers inside an instance that must still be rejected.
  other.Io = *rb;
  EXPECT_EQ(rb->Mem.Read(&other.Io, EfiPciWidthUint32, 0xE0000000, 1, &v), EFI_INVALID_PARAMETER);
}

TEST_F(RootBridgeIoTest, PciAccessGoesThroughEcamWithinOneFunction) {
  UINT16 ids[2] = {};
  // The 32-bit ID register is read as two 16-bit elements, which also shows that the offset
  // advances by the width.
  ASSERT_EQ(rb->Pci.Read(rb, EfiPciWidthUint16, EFI_PCI_ADDRESS(0, 31, 0, 0), 2, ids), EFI_SUCCESS);
  EXPECT_EQ(ids[0], 0x8086);
  EXPECT_EQ(ids[1], 0x0F1C);
  UINT32 value = 0x12345678;
  // Offset 0x104 lies beyond the first 256 bytes, so the write has to reach extended configuration
  // space.
  ASSERT_EQ(rb->Pci.Write(rb, EfiPciWidthUint32, EFI_PCI_ADDRESS_EXT(0, 2, 0, 0x104), 1, &value), EFI_SUCCESS);
  EXPECT_EQ(fw.machine.pci.Find(0, 2, 0)->Read(0x104, 4), 0x12345678u);
  UINT8 fill = 0xAB;
  // A fill width takes one source element and repeats it over count targets, here offsets 0x70 to
  // 0x73.
  ASSERT_EQ(rb->Pci.Write(rb, EfiPciWidthFillUint8, EFI_PCI_ADDRESS(0, 2, 0, 0x70), 4, &fill), EFI_SUCCESS);
  EXPECT_EQ(fw.machine.pci.Find(0, 2, 0)->Read(0x70, 4), 0xABABABABu);

  fw.machine.read_budget = 1000;
  UINT64 wide = 0;
  // The refusals below cover a 64-bit width, device 32, function 8, offset 0x1000, a run from
  // 0xFFC that would end at 0x1004, and a count whose byte length overflows. None of them may
  // reach the bus, which the unchanged budget shows.
  EXPECT_EQ(rb->Pci.Read(rb, EfiPciWidthUint64, EFI_PCI_ADDRESS(0, 0, 0, 0), 1, &wide), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rb->Pci.Read(rb, EfiPciWidthUint8, EFI_PCI_ADDRESS(0, 32, 0, 0), 1, &wide), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rb->Pci.Read(rb, EfiPciWidthUint8, EFI_PCI_ADDRESS(0, 0, 8, 0), 1, &wide), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rb->Pci.Read(rb, EfiPciWidthUint8, EFI_PCI_ADDRESS_EXT(0, 0, 0, 0x1000), 1, &wide),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(rb->Pci.Read(rb, EfiPciWidthUint32, EFI_PCI_ADDRESS_EXT(0, 0, 0, 0xFFC), 2, &wide),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(rb->Pci.Read(rb, EfiPciWidthUint32, EFI_PCI_ADDRESS(0, 0, 0, 0), ~(UINTN)0 / 2, &wide),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.machine.read_budget, 1000u);
}

TEST_F(RootBridgeIoTest, MapAbove4GbBouncesBelowAndUnmapCopiesBack) {
  // A heap buffer of the host lies far above 4 GiB, as memory above 4 GiB would.
  std::vector<uint8_t> host(5000);
  for (size_t i = 0; i < host.size(); i++) host[i] = (uint8_t)i;
  ASSERT_GT((UINT64)(uintptr_t)host.data(), 0xFFFFFFFFull);
  UINTN bytes = host.size();
  EFI_PHYSICAL_ADDRESS device = 0;
  VOID *mapping = nullptr;
  ASSERT_EQ(rb->Map(rb, EfiPciOperationBusMasterRead, host.data(), &bytes, &device, &mapping), EFI_SUCCESS);
  EXPECT_LT(device + bytes, 0x100000000ull);
  EXPECT_NE(mapping, nullptr);
  EXPECT_EQ(std::memcmp((void *)(uintptr_t)device, host.data(), host.size()), 0);
  // 5000 bytes do not fit one 4 KiB page, so the bounce buffer takes two.
  EXPECT_EQ(fw.machine.arena.allocations().at(device).pages, 2u);
  ASSERT_EQ(rb->Unmap(rb, mapping), EFI_SUCCESS);
  EXPECT_EQ(fw.machine.arena.allocations().count(device), 0u);

  ASSERT_EQ(rb->Map(rb, EfiPciOperationBusMasterWrite, host.data(), &bytes, &device, &mapping), EFI_SUCCESS);
  // This stands in for the device writing to memory. The data reaches host only when Unmap copies
  // it back, and the check of byte 4999 shows that the full length was copied.
  std::memset((void *)(uintptr_t)device, 0x5C, bytes);
  ASSERT_EQ(rb->Unmap(rb, mapping), EFI_SUCCESS);
  EXPECT_EQ(host[4999], 0x5C);
  // A common buffer is shared by processor and device at the same time, so a bounce copy cannot
  // serve it and the call is refused above 4 GiB.
  EXPECT_EQ(rb->Map(rb, EfiPciOperationBusMasterCommonBuffer, host.data(), &bytes, &device, &mapping),
            EFI_UNSUPPORTED);
  EXPECT_EQ(rb->Map(rb, (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION)6, host.data(), &bytes, &device, &mapping),
            EFI_INVALID_PARAMETER);
  fw.FailAllocationsAfter(1); // the record, not the bounce pages
  ASSERT_EQ(rb->Map(rb, EfiPciOperationBusMasterRead, host.data(), &bytes, &device, &mapping), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(bytes, 0u);
  fw.FailAllocationsAfter(-1);
  EXPECT_EQ(fw.OutstandingPools(), 1u); // the SMRAM descriptors only: no mapping record leaked
}

TEST_F(RootBridgeIoTest, MapBelow4GbUsesTheBufferAsItIs) {
  VOID *buffer = nullptr;
  ASSERT_EQ(rb->AllocateBuffer(rb, AllocateAnyPages, EfiBootServicesData, 2, &buffer, 0), EFI_SUCCESS);
  UINTN bytes = 0x2000;
  EFI_PHYSICAL_ADDRESS device = 0;
  // A non-null start value makes the later nullptr check prove that Map wrote the output.
  VOID *mapping = &bytes;
  ASSERT_EQ(rb->Map(rb, EfiPciOperationBusMasterCommonBuffer, buffer, &bytes, &device, &mapping), EFI_SUCCESS);
  EXPECT_EQ(device, (UINT64)(uintptr_t)buffer);
  EXPECT_EQ(mapping, nullptr);
  EXPECT_EQ(rb->Unmap(rb, mapping), EFI_SUCCESS);
  EXPECT_EQ(rb->FreeBuffer(rb, 2, buffer), EFI_SUCCESS);
  // Attribute bit 0x1 is refused as unsupported, and EfiLoaderData as an invalid memory type for
  // this call.
  EXPECT_EQ(rb->AllocateBuffer(rb, AllocateAnyPages, EfiBootServicesData, 1, &buffer, 0x1), EFI_UNSUPPORTED);
  EXPECT_EQ(rb->AllocateBuffer(rb, AllocateAnyPages, EfiLoaderData, 1, &buffer, 0), EFI_INVALID_PARAMETER);
}

TEST_F(RootBridgeIoTest, PollMemWaitsTicksAndTimesOut) {
  UINT64 result = 0;
  UINT64 vid = 0xE0000000;
  // The first read already matches, so the poll returns without waiting a single tick.
  EXPECT_EQ(rb->PollMem(rb, EfiPciWidthUint16, vid, 0xFFFF, 0x8086, 100000, &result), EFI_SUCCESS);
  EXPECT_EQ(fw.ticks, 0u);
  // With a delay of 0 the register is read once and the call succeeds even on a mismatch; result
  // carries the value read.
  EXPECT_EQ(rb->PollMem(rb, EfiPciWidthUint16, vid, 0xFFFF, 0x1234, 0, &result), EFI_SUCCESS);
  EXPECT_EQ(result, 0x8086u);
  // 25000 (100 ns units) over 10000-unit ticks: ceil 3 ticks, and one more.
  EXPECT_EQ(rb->PollMem(rb, EfiPciWidthUint16, vid, 0xFFFF, 0x1234, 25000, &result), EFI_TIMEOUT);
  EXPECT_EQ(fw.ticks, 4u);
  EXPECT_EQ(rb->PollIo(rb, EfiPciWidthFifoUint8, 0x400, 1, 0, 1, &result), EFI_INVALID_PARAMETER);
}

TEST_F(RootBridgeIoTest, CopyMemCopiesBackwardsOverAnOverlap) {
  VOID *buffer = nullptr;
  ASSERT_EQ(rb->AllocateBuffer(rb, AllocateAnyPages, EfiBootServicesData, 1, &buffer, 0), EFI_SUCCESS);
  auto *b = (uint8_t *)buffer;
  for (int i = 0; i < 16; i++) b[i] = (uint8_t)i;
  UINT64 a = (UINT64)(uintptr_t)b;
  // Six 2-byte elements move up by two bytes, so source and target overlap. An ascending copy
  // would overwrite each element before reading it and spread the bytes 0, 1 over the target.
  // Bytes 14 and 15 lie past the 12 copied and must survive.
  ASSERT_EQ(rb->CopyMem(rb, EfiPciWidthUint16, a + 2, a, 6), EFI_SUCCESS);
  const uint8_t want[] = {0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15};
  EXPECT_EQ(std::memcmp(b, want, 16), 0);
  EXPECT_EQ(rb->CopyMem(rb, EfiPciWidthFifoUint8, a, a + 1, 1), EFI_INVALID_PARAMETER);
  rb->FreeBuffer(rb, 1, buffer);
}

TEST_F(RootBridgeIoTest, AttributesAndThePrimaryIdeDecode) {
  // current starts at 1 so that the 0 expected below proves it was written.
  UINT64 supported = 0, current = 1;
  ASSERT_EQ(rb->GetAttributes(rb, &supported, &current), EFI_SUCCESS);
  EXPECT_EQ(supported, 0x3Eu);
  EXPECT_EQ(current, 0u);
  EXPECT_EQ(rb->GetAttributes(rb, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // Bit 0x1 is not in the supported mask 0x3E, so the request is turned down.
  EXPECT_EQ(rb->SetAttributes(rb, 0x1, nullptr, nullptr), EFI_UNSUPPORTED);
  fw.s3.ops.clear();
  fw.machine.pci.Find(0, 31, 1)->Set(0x40, 2, 0x0307);
  ASSERT_EQ(rb->SetAttributes(rb, EFI_PCI_ATTRIBUTE_IDE_PRIMARY_IO | EFI_PCI_ATTRIBUTE_ISA_IO, nullptr, nullptr),
            EFI_SUCCESS);
  // Bit 15 has been added to the 0x0307 planted above and the other bits are kept. The same value
  // must also appear in the S3 script, so that a resume repeats the write.
  EXPECT_EQ(fw.machine.pci.Find(0, 31, 1)->Read(0x40, 2), 0x8307u);
  EXPECT_EQ(fw.s3.Lines(), std::vector<std::string>{"PCI16 00:1F.1 0x40 = 0x8307"});
  ASSERT_EQ(rb->GetAttributes(rb, nullptr, &current), EFI_SUCCESS);
  // 0x22 is the sum of the two requested attributes, 0x20 for primary IDE and 0x02 for ISA I/O.
  EXPECT_EQ(current, 0x22u);
  EXPECT_EQ(rb->Flush(rb), EFI_SUCCESS);
  EXPECT_TRUE(fw.machine.faults.empty());
}

} // namespace
} // namespace zarn::fwsim::testing
