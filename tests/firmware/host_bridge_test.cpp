// The host bridge's resource allocation: the PCI bus driver's phase
// sequence, bus numbers, submitted descriptors and their allocation in the
// GCD maps.
#include "chipset_fixture.h"

namespace zarn::fwsim::testing {
namespace {

#pragma pack(push, 1)
// Exercises the host bridge protocol on a simulated board, from bus numbering through submission,
// allocation and release of PCI resources. The fixture runs the driver's entry point, then keeps
// the protocol and the root bridge handle that the tests pass back in. Qword and List build the
// descriptor bytes for Submit, and Phase moves the bridge's state machine on. Results are read
// from three places: the bridge's own records through Node, the GCD maps in fw, and the descriptor
// lists the protocol returns. Submission has to come before EfiPciHostBridgeAllocateResources,
// since allocation works on the submitted records.
struct ResourceList {
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR desc[4];
  EFI_ACPI_END_TAG_DESCRIPTOR end;
};
#pragma pack(pop)

// The alignment travels in AddrRangeMax as a mask, one less than a power of two: 0xFFF asks for 4
// KB. Fields not set here stay zero, so a caller that needs a start address fills in AddrRangeMin
// itself.
EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Qword(UINT8 type, UINT64 gran, UINT8 flags, UINT64 len, UINT64 align) {
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR d = {};
  d.Desc = ACPI_ADDRESS_SPACE_DESCRIPTOR;
  d.Len = ACPI_QWORD_DESCRIPTOR_LENGTH;
  d.ResType = type;
  d.SpecificFlag = flags;
  d.AddrSpaceGranularity = gran;
  d.AddrLen = len;
  d.AddrRangeMax = align;
  return d;
}

// A list of the given descriptors followed by the end tag.
std::vector<uint8_t> List(std::initializer_list<EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR> descs, UINT8 end = 0x79) {
  std::vector<uint8_t> out;
  for (auto &d : descs) {
    const uint8_t *p = (const uint8_t *)&d;
    out.insert(out.end(), p, p + sizeof(d));
  }
  // The end tag is two bytes, the tag and a checksum. A case that passes another value for end
  // gets a list whose terminator is not recognised.
  out.push_back(end);
  // ACPI treats a zero checksum in the end tag as valid, so none is computed.
  out.push_back(0);
  return out;
}

class HostBridgeTest : public ChipsetBoard {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests use hb and root without
  // checking them again.
  void SetUp() override {
    RunEntry();
    hb = HostBridge();
    root = RootHandle();
    ASSERT_NE(hb, nullptr);
    ASSERT_NE(root, nullptr);
  }
  EFI_STATUS Phase(EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PHASE p) { return hb->NotifyPhase(hb, p); }
  // The vector is a copy that dies when Submit returns, so what a test sees afterwards is the
  // bridge's own record and not this buffer.
  EFI_STATUS Submit(std::vector<uint8_t> list) { return hb->SubmitResources(hb, root, list.data()); }
  // Returns a snapshot. Call it again after a phase change, because an earlier copy does not
  // follow the bridge's record.
  PCI_RES_NODE Node(int i) { return mRootBridge.ResAllocNode[i]; }
  EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *hb = nullptr;
  EFI_HANDLE root = nullptr;
};

// Walks the phases in the order a PCI bus driver uses them. The steps depend on each other: the
// bus range set early on and the memory base allocated later both come back from Configuration at
// the end.
TEST_F(HostBridgeTest, ThePciBusDriversPhaseSequenceAllocatesFromTheGcdMaps) {
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(hb->GetNextRootBridge(hb, &h), EFI_SUCCESS);
  EXPECT_EQ(h, root);
  // The handle from the first call is the position to continue from, and a single root bridge
  // means the second call finds no successor.
  EXPECT_EQ(hb->GetNextRootBridge(hb, &h), EFI_NOT_FOUND);
  UINT64 attrs = 0;
  ASSERT_EQ(hb->GetAllocAttributes(hb, root, &attrs), EFI_SUCCESS);
  // Bit 0 is the PI attribute for combining prefetchable with ordinary memory, and the 64-bit
  // decode bit is clear. The submit cases that refuse flag 6 and granularity 64 match this value.
  EXPECT_EQ(attrs, 1u);

  ASSERT_EQ(Phase(EfiPciHostBridgeBeginEnumeration), EFI_SUCCESS);
  ASSERT_EQ(Phase(EfiPciHostBridgeBeginBusAllocation), EFI_SUCCESS);
  VOID *buses = nullptr;
  ASSERT_EQ(hb->StartBusEnumeration(hb, root, &buses), EFI_SUCCESS);
  auto *bus = (EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *)buses;
  // The unary plus makes a temporary of the packed field, so the macro's reference parameter does
  // not bind to a member that may be misaligned.
  EXPECT_EQ(+bus->ResType, ACPI_ADDRESS_SPACE_TYPE_BUS);
  EXPECT_EQ(+bus->AddrRangeMin, 0u);
  EXPECT_EQ(+bus->AddrLen, 256u);
  EXPECT_EQ(((EFI_ACPI_END_TAG_DESCRIPTOR *)(bus + 1))->Desc, 0x79);
  // The bridge offers 256 buses and the test hands back only three, which must show up as buses 0
  // to 2 in Configuration below.
  bus->AddrLen = 3;
  ASSERT_EQ(hb->SetBusNumbers(hb, root, buses), EFI_SUCCESS);
  // The returned list is pool memory that the caller has to free; the proposed resources below
  // follow the same rule.
  fw.bs()->FreePool(buses);
  ASSERT_EQ(Phase(EfiPciHostBridgeEndBusAllocation), EFI_SUCCESS);
  EXPECT_EQ(Phase(EfiPciHostBridgeBeginEnumeration), EFI_NOT_READY); // no restart after bus allocation

  ASSERT_EQ(Phase(EfiPciHostBridgeBeginResourceAllocation), EFI_SUCCESS);
  // Asks for 0x100 bytes of I/O aligned to 0x100 and 3 MB of memory aligned to 1 MB.
  ASSERT_EQ(Submit(List({Qword(1, 0, 0, 0x100, 0xFF), Qword(0, 32, 0, 0x300000, 0xFFFFF)})), EFI_SUCCESS);
  ASSERT_EQ(Phase(EfiPciHostBridgeAllocateResources), EFI_SUCCESS);
  PCI_RES_NODE io = Node(TypeIo), mem = Node(TypeMem32);
  EXPECT_EQ(io.Status, ResAllocated);
  EXPECT_EQ(io.Base % 0x100, 0u);
  EXPECT_GE(io.Base, 0x1000u); // the I/O the driver added to the map
  EXPECT_EQ(mem.Status, ResAllocated);
  EXPECT_EQ(mem.Base, 0x80000000u); // bottom of the PCI window the driver added
  Gcd::Range r;
  ASSERT_EQ(fw.gcd_mem.Get(mem.Base, &r), EFI_SUCCESS);
  // The range now carries the driver's image handle as its owner, which tells it apart from window
  // space that is still free.
  EXPECT_EQ(r.image, fw.image());
  EXPECT_EQ(r.type, EfiGcdMemoryTypeMemoryMappedIo);

  VOID *proposed = nullptr;
  ASSERT_EQ(hb->GetProposedResources(hb, root, &proposed), EFI_SUCCESS);
  auto *p = (EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *)proposed;
  EXPECT_EQ(+p[0].ResType, ACPI_ADDRESS_SPACE_TYPE_IO);
  EXPECT_EQ(+p[0].AddrRangeMin, io.Base);
  // In a proposed list the translation offset carries the allocation status instead of an address
  // offset.
  EXPECT_EQ(+p[0].AddrTranslationOffset, EFI_RESOURCE_SATISFIED);
  EXPECT_EQ(+p[1].AddrRangeMin, 0x80000000u);
  EXPECT_EQ(+p[1].AddrLen, 0x300000u);
  EXPECT_EQ(+p[1].AddrSpaceGranularity, 32u);
  // Entries 2 to 4 are resource types nobody submitted. They are still listed, with zero length,
  // so the end tag sits at index 5 whatever was asked for.
  for (int i = 2; i < 5; i++) {
    EXPECT_EQ(+p[i].AddrTranslationOffset, EFI_RESOURCE_NONEXISTENT) << i;
    EXPECT_EQ(+p[i].AddrLen, 0u) << i;
  }
  EXPECT_EQ(+p[2].SpecificFlag, 6);
  EXPECT_EQ(+p[3].AddrSpaceGranularity, 64u);
  EXPECT_EQ(((EFI_ACPI_END_TAG_DESCRIPTOR *)&p[5])->Desc, 0x79);
  fw.bs()->FreePool(proposed);

  ASSERT_EQ(Phase(EfiPciHostBridgeSetResources), EFI_SUCCESS);
  ASSERT_EQ(Phase(EfiPciHostBridgeEndResourceAllocation), EFI_SUCCESS);
  ASSERT_EQ(Phase(EfiPciHostBridgeEndEnumeration), EFI_SUCCESS);
  EXPECT_EQ(Phase((EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PHASE)9), EFI_INVALID_PARAMETER);

  VOID *config = nullptr;
  auto *rb = RootBridge();
  ASSERT_EQ(rb->Configuration(rb, &config), EFI_SUCCESS);
  auto *c = (EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *)config;
  EXPECT_EQ(+c[TypeMem32].AddrRangeMin, 0x80000000u);
  // 0x80000000 + 0x300000 - 1 = 0x802FFFFF, as the maximum is inclusive.
  EXPECT_EQ(+c[TypeMem32].AddrRangeMax, 0x802FFFFFu);
  EXPECT_EQ(+c[TypeBus].AddrRangeMin, 0u);
  EXPECT_EQ(+c[TypeBus].AddrRangeMax, 2u);
}

TEST_F(HostBridgeTest, FreeResourcesGivesTheRangesBackAndAllowsARestart) {
  ASSERT_EQ(Phase(EfiPciHostBridgeBeginEnumeration), EFI_SUCCESS);
  ASSERT_EQ(Submit(List({Qword(1, 0, 0, 0x40, 0x3F), Qword(0, 32, 0, 0x1000, 0xFFF)})), EFI_SUCCESS);
  ASSERT_EQ(Phase(EfiPciHostBridgeAllocateResources), EFI_SUCCESS);
  // The base is saved before the release, because the record is reset to ResNone and the GCD
  // lookup still needs the address.
  UINT64 base = Node(TypeMem32).Base;
  ASSERT_EQ(Phase(EfiPciHostBridgeFreeResources), EFI_SUCCESS);
  EXPECT_EQ(Node(TypeMem32).Status, ResNone);
  EXPECT_EQ(Node(TypeIo).Status, ResNone);
  Gcd::Range r;
  ASSERT_EQ(fw.gcd_mem.Get(base, &r), EFI_SUCCESS);
  EXPECT_EQ(r.image, nullptr);
  // With the records gone there is nothing to allocate, so the sequence has to start over from
  // enumeration.
  EXPECT_EQ(Phase(EfiPciHostBridgeAllocateResources), EFI_NOT_READY);
  EXPECT_EQ(Phase(EfiPciHostBridgeBeginEnumeration), EFI_SUCCESS);
}

TEST_F(HostBridgeTest, AnAlignmentOf0xFFFAsksTheGcdFor4KbAlignment) {
  // Fragment the window so that only a 4 KB-aligned start fits.
  UINT64 at = 0x80000000;
  // Sixteen bytes at the bottom of the window are taken. A looser alignment could start at
  // 0x80000010, while a 4 KB one has to move up to 0x80001000.
  ASSERT_EQ(fw.gcd_mem.Allocate(EfiGcdAllocateAddress, EfiGcdMemoryTypeMemoryMappedIo, 0, 0x10, &at, fw.image(),
                                nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(Submit(List({Qword(0, 32, 0, 0x2000, 0xFFF)})), EFI_SUCCESS);
  ASSERT_EQ(Phase(EfiPciHostBridgeAllocateResources), EFI_SUCCESS);
  EXPECT_EQ(Node(TypeMem32).Base, 0x80001000u);
}

TEST_F(HostBridgeTest, AFailedMemoryAllocationAsksForFewerResourcesInsteadOfResetting) {
  ASSERT_EQ(Submit(List({Qword(0, 32, 0, 0x80000000ull, 0xFFFFF)})), EFI_SUCCESS); // larger than the window
  EFI_STATUS status = EFI_SUCCESS;
  // Run reports how the call ended, so a reset inside the phase would show as an outcome other
  // than Returned.
  ASSERT_EQ(fw.Run([&] { status = Phase(EfiPciHostBridgeAllocateResources); }), Firmware::Outcome::Returned);
  EXPECT_EQ(status, EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(fw.reset.has_value());
  EXPECT_EQ(Node(TypeMem32).Status, ResSubmitted);
  EXPECT_EQ(Node(TypeMem32).Length, 0u); // the GCD said not found, not out of resources
  VOID *proposed = nullptr;
  ASSERT_EQ(hb->GetProposedResources(hb, root, &proposed), EFI_SUCCESS);
  // Entry 1 is the 32-bit memory record. EFI_RESOURCE_LESS tells the bus driver to come back with
  // a smaller request.
  EXPECT_EQ(+((EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *)proposed)[1].AddrTranslationOffset, EFI_RESOURCE_LESS);
  fw.bs()->FreePool(proposed);
}

// The two failures leave different records: out of resources keeps the requested length of 0x100,
// while not found sets it to zero. The second allocation needs no new submission because the
// record survives the first failure.
TEST_F(HostBridgeTest, AFailedIoAllocationReturnsTheGcdsStatus) {
  ASSERT_EQ(Submit(List({Qword(1, 0, 0, 0x100, 0xFF)})), EFI_SUCCESS);
  fw.fail_gcd_allocate_io = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(Phase(EfiPciHostBridgeAllocateResources), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Node(TypeIo).Length, 0x100u);
  fw.fail_gcd_allocate_io = EFI_NOT_FOUND;
  EXPECT_EQ(Phase(EfiPciHostBridgeAllocateResources), EFI_NOT_FOUND);
  EXPECT_EQ(Node(TypeIo).Length, 0u);
}

struct SubmitCase {
  const char *name;
  std::vector<uint8_t> list;
  EFI_STATUS want;
  // The record states expected after the call; a refused list must leave both at ResNone.
  RES_STATUS io, mem;
};

class SubmitResourcesTest : public HostBridgeTest, public ::testing::WithParamInterface<SubmitCase> {};

TEST_P(SubmitResourcesTest, EveryDescriptorIsCheckedBeforeAnyIsApplied) {
  const SubmitCase &c = GetParam();
  EXPECT_EQ(Submit(c.list), c.want);
  EXPECT_EQ(Node(TypeIo).Status, c.io);
  EXPECT_EQ(Node(TypeMem32).Status, c.mem);
  EXPECT_EQ(mHostBridge.ResourceSubmitted, c.io != ResNone || c.mem != ResNone);
}

// Several refused lists begin with a valid descriptor, so applying entries while still checking
// would leave a record at ResSubmitted. The mask 0xFE fails because 0xFE + 1 is no power of two,
// while 0xFFFFFFFF has the right form and fails on size. The last case has two valid descriptors
// and only the end tag is wrong.
const SubmitCase kSubmitCases[] = {
    {"Empty", List({}), EFI_SUCCESS, ResNone, ResNone},
    {"IoAndMemory", List({Qword(1, 0, 0, 0x100, 0xFF), Qword(0, 32, 0, 0x1000, 0xFFF)}), EFI_SUCCESS, ResSubmitted,
     ResSubmitted},
    {"BusIsSkipped", List({Qword(2, 0, 0, 4, 0)}), EFI_SUCCESS, ResNone, ResNone},
    {"NoEndTag", List({Qword(1, 0, 0, 0x100, 0xFF)}, 0x00), EFI_INVALID_PARAMETER, ResNone, ResNone},
    {"LengthAbove4Gb", List({Qword(1, 0, 0, 0x100, 0xFF), Qword(0, 32, 0, 0x100000000ull, 0xFFF)}),
     EFI_INVALID_PARAMETER, ResNone, ResNone},
    {"AlignmentNotPowerOfTwoLessOne", List({Qword(1, 0, 0, 0x100, 0xFE)}), EFI_INVALID_PARAMETER, ResNone, ResNone},
    {"AlignmentTooLarge", List({Qword(1, 0, 0, 0x100, 0xFFFFFFFFull)}), EFI_INVALID_PARAMETER, ResNone, ResNone},
    {"Memory64Refused", List({Qword(1, 0, 0, 0x100, 0xFF), Qword(0, 64, 0, 0x1000, 0xFFF)}), EFI_INVALID_PARAMETER,
     ResNone, ResNone},
    {"PrefetchableRefusedWhenCombined", List({Qword(0, 32, 6, 0x1000, 0xFFF)}), EFI_INVALID_PARAMETER, ResNone,
     ResNone},
    {"LastOneBadLeavesTheFirstUnapplied", List({Qword(0, 32, 0, 0x1000, 0xFFF), Qword(1, 0, 0, 0x10, 0x7)}, 0x01),
     EFI_INVALID_PARAMETER, ResNone, ResNone},
};
INSTANTIATE_TEST_SUITE_P(Cases, SubmitResourcesTest, ::testing::ValuesIn(kSubmitCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HostBridgeTest, SetBusNumbersTakesOneBusRangeWithin0To255) {
  auto bus = [](UINT64 min, UINT64 len) {
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR d = Qword(2, 0, 0, len, 0);
    d.AddrRangeMin = min;
    return d;
  };
  EXPECT_EQ(hb->SetBusNumbers(hb, root, List({bus(0, 256)}).data()), EFI_SUCCESS);
  // Starting at bus 1, 256 buses would end at bus 256, one past the limit.
  EXPECT_EQ(hb->SetBusNumbers(hb, root, List({bus(1, 256)}).data()), EFI_INVALID_PARAMETER);
  // 200 + (2^64 - 101) wraps round to 99, so a check on the sum alone would accept this range.
  EXPECT_EQ(hb->SetBusNumbers(hb, root, List({bus(200, ~0ull - 100)}).data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hb->SetBusNumbers(hb, root, List({Qword(1, 0, 0, 1, 0)}).data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hb->SetBusNumbers(hb, root, List({bus(0, 1), bus(1, 1)}).data()), EFI_INVALID_PARAMETER);
  // The address of fw serves as a handle that is not the root bridge.
  EXPECT_EQ(hb->SetBusNumbers(hb, &fw, List({bus(0, 1)}).data()), EFI_INVALID_PARAMETER);
}

TEST_F(HostBridgeTest, GetProposedResourcesNeedsASubmittedRecord) {
  VOID *proposed = nullptr;
  EXPECT_EQ(hb->GetProposedResources(hb, root, &proposed), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hb->PreprocessController(hb, root, {}, EfiPciBeforeChildBusEnumeration), EFI_SUCCESS);
  EXPECT_EQ(hb->PreprocessController(hb, fw.image(), {}, EfiPciBeforeChildBusEnumeration), EFI_INVALID_PARAMETER);
}

} // namespace
} // namespace zarn::fwsim::testing
