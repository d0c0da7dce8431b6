// SioIsaAcpiDxe: the Super I/O set-up and its S3 records, the driver
// binding on the LPC bridge, and the ISA device enumeration.
#include <gtest/gtest.h>

#include <cstring>

#include "SioIsaAcpiDxe.h"
#include "fwsim.h"

namespace zarn::fwsim::testing {
namespace {

// Runs the driver's entry point, its driver binding and its ISA ACPI protocol on a simulated
// board, then checks what they leave in the Super I/O registers, the S3 script and the handle
// database. Entry() has to run before Binding() is used, because the entry point installs the
// binding. Supported, Start and Stop then act on a handle from AddPciIoDevice, whose device path
// comes from LpcPath. IsaAcpiTest does both the entry and the start in SetUp, so its tests begin
// with the ISA protocol installed.
std::vector<uint8_t> LpcPath(UINT8 device = 31, UINT8 function = 0, UINT32 hid = EISA_PNP_ID(0x0A03)) {
  // An ACPI node of 12 bytes, a PCI node of 6 and an end node of 4 make 22. They are packed at
  // offsets 0, 12 and 18, since a path is walked by adding each node's length to its address.
  std::vector<uint8_t> p(12 + 6 + 4, 0);
  ACPI_HID_DEVICE_PATH acpi = {{ACPI_DEVICE_PATH, ACPI_DP, {12, 0}}, hid, 0};
  // The node holds the function before the device, the reverse of the parameters. Swapped, device
  // 31 function 0 would read as device 0 function 31.
  PCI_DEVICE_PATH pci = {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {6, 0}}, function, device};
  EFI_DEVICE_PATH_PROTOCOL end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  std::memcpy(p.data(), &acpi, 12);
  std::memcpy(p.data() + 12, &pci, 6);
  std::memcpy(p.data() + 18, &end, 4);
  return p;
}

class SioBoard : public ::testing::Test {
 protected:
  // Offset 0x04 is the PCI command register. Its low three bits turn on I/O decoding, memory
  // decoding and bus mastering, so a test that leaves the register alone has a bridge that
  // Supported accepts.
  SioBoard() { fw.machine.pci.Find(0, 31, 0)->Set(0x04, 2, 0x0007); }
  EFI_STATUS Entry() {
    // The status stays EFI_ABORTED unless the lambda assigns it, so a run cut short cannot pass
    // for success.
    EFI_STATUS status = EFI_ABORTED;
    EXPECT_EQ(fw.Run([&] { status = SioIsaAcpiDxeEntryPoint(fw.image(), fw.st()); }), Firmware::Outcome::Returned);
    return status;
  }
  EFI_DRIVER_BINDING_PROTOCOL *Binding() {
    EFI_HANDLE h = nullptr;
    auto *b = (EFI_DRIVER_BINDING_PROTOCOL *)fw.Find(gEfiDriverBindingProtocolGuid, &h);
    EXPECT_EQ(h, fw.image());
    return b;
  }
  std::vector<std::string> Lines() { return fw.s3.Lines(); }
  Firmware fw;
};

TEST_F(SioBoard, LoadProgramsTheSuperIoAndRecordsEveryByteForResume) {
  ASSERT_EQ(Entry(), EFI_SUCCESS);
  EFI_DRIVER_BINDING_PROTOCOL *b = Binding();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Version, 1u);
  EXPECT_EQ(b->DriverBindingHandle, fw.image());
  auto lines = Lines();
  // Key, 29 pairs, exit, the keyboard record, five deactivations of 14 bytes.
  ASSERT_EQ(lines.size(), 4u + 58 + 2 + 1 + 5 * 14);
  // The key is four writes to the index port alone. The first index and data pair then selects
  // logical device 0 through register 7.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
            (std::vector<std::string>{"IO8 0x2E = 0x87", "IO8 0x2E = 0x1", "IO8 0x2E = 0x55", "IO8 0x2E = 0x55",
                                      "IO8 0x2E = 0x7", "IO8 0x2F = 0x0"}));
  // The key takes indices 0 to 3 and the 29 pairs 4 to 61, which puts the exit pair at 62 and 63
  // and the keyboard record at 64. The 70 deactivation records fill 65 to 134.
  EXPECT_EQ(lines[62], "IO8 0x2E = 0x2");
  EXPECT_EQ(lines[63], "IO8 0x2F = 0x2");
  EXPECT_EQ(lines[64], "IO8 0x64 = 0xAA");
  EXPECT_TRUE(fw.machine.kbc_commands.empty()); // recorded for resume only
  const SuperIo &sio = fw.machine.sio;
  EXPECT_FALSE(sio.configuring);
  for (UINT8 ldn : {0, 3, 5, 6}) EXPECT_FALSE(sio.Active(ldn)) << (int)ldn;
  EXPECT_EQ(sio.Base(0), 0u);
  EXPECT_TRUE(sio.Active(1));
  EXPECT_EQ(sio.Base(1), 0x3F8u);
  EXPECT_EQ(sio.Irq(1), 4u);
  EXPECT_EQ(sio.Base(7), 0x680u);
  EXPECT_EQ(sio.Base(4), 0x6C0u);
  // Device 5 is one of the inactive devices above, yet its interrupt settings are still there:
  // deactivation must not wipe what was programmed before.
  EXPECT_EQ(sio.Irq(5), 1u);
  EXPECT_EQ(sio.ld[5][0x72], 0x0C);
  EXPECT_EQ(sio.ignored, 0u);
  // The streamed front() is evaluated only when the check fails, and then the list has an entry to
  // show.
  EXPECT_TRUE(fw.machine.faults.empty()) << fw.machine.faults.front();
}

TEST_F(SioBoard, ReplayingTheScriptRestoresTheSameSuperIo) {
  ASSERT_EQ(Entry(), EFI_SUCCESS);
  // The entry point does not run on this second machine; the replayed script is all that programs
  // it.
  Machine resumed;
  resumed.StandardBoard();
  fw.s3.Replay(resumed);
  // Compares the registers of all logical devices, including those the load test does not name.
  EXPECT_EQ(std::memcmp(resumed.sio.ld, fw.machine.sio.ld, sizeof(resumed.sio.ld)), 0);
  EXPECT_FALSE(resumed.sio.configuring);
  EXPECT_EQ(resumed.kbc_commands, std::vector<uint8_t>{0xAA});
}

TEST_F(SioBoard, AFailedBindingInstallIsTheEntrysResult) {
  fw.FailInstall(gEfiDriverBindingProtocolGuid, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Entry(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fw.Find(gEfiDriverBindingProtocolGuid), nullptr);
}

// The path goes to the controller's handle and the four numbers to the configuration space of
// 0:31.0, so a row can spoil one and leave the other good. AnotherDevice has the registers of a
// proper ISA bridge and is refused for its path alone.
struct BridgeCase {
  const char *name;
  std::vector<uint8_t> path;
  UINT16 vendor, device;
  UINT32 class_code;
  UINT16 command;
  EFI_STATUS want;
};
// Lets gtest print a case by its name instead of dumping the bytes of the structure.
void PrintTo(const BridgeCase &c, std::ostream *os) { *os << c.name; }

class SioSupportedTest : public SioBoard, public ::testing::WithParamInterface<BridgeCase> {};

TEST_P(SioSupportedTest, TakesOnlyTheLpcBridgeWithItsDecodingOn) {
  const BridgeCase &c = GetParam();
  ASSERT_EQ(Entry(), EFI_SUCCESS);
  // The registers change after Entry(), so only Supported sees the row's values.
  PciFunction &lpc = *fw.machine.pci.Find(0, 31, 0);
  lpc.Set(0x00, 2, c.vendor);
  lpc.Set(0x02, 2, c.device);
  // Three bytes from 0x09 are the programming interface, the subclass and the base class: 0x060100
  // is base class 6, subclass 1, an ISA bridge. The revision at 0x08 keeps its value.
  lpc.Set(0x09, 3, c.class_code);
  lpc.Set(0x04, 2, c.command);
  EFI_HANDLE controller = fw.AddPciIoDevice(0, 31, 0, c.path);
  EFI_STATUS status = EFI_ABORTED;
  fw.Run([&] { status = Binding()->Supported(Binding(), controller, nullptr); });
  EXPECT_EQ(status, c.want);
  EXPECT_EQ(fw.OpenCount(controller, gEfiPciIoProtocolGuid, ~0u), 0u); // every open closed again
  EXPECT_EQ(fw.OpenCount(controller, gEfiDevicePathProtocolGuid, ~0u), 0u);
}

// I/O decoding is bit 0 of the command and memory decoding bit 1, so 0x0006 and 0x0005 lack one
// each, while 0x0003 is enough. Class 0x068000, "other bridge", is taken for device 0x7110 but not
// for 0x7111. The last three rows differ from the first in the path alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, SioSupportedTest,
    ::testing::Values(BridgeCase{"IsaBridge", LpcPath(), 0x8086, 0x0F1C, 0x060100, 0x0007, EFI_SUCCESS},
                      BridgeCase{"IoDecodingOff", LpcPath(), 0x8086, 0x0F1C, 0x060100, 0x0006, EFI_UNSUPPORTED},
                      BridgeCase{"MemoryDecodingOff", LpcPath(), 0x8086, 0x0F1C, 0x060100, 0x0005, EFI_UNSUPPORTED},
                      BridgeCase{"OtherBridgeOfTheKnownDevice", LpcPath(), 0x8086, 0x7110, 0x068000, 0x0003,
                                 EFI_SUCCESS},
                      BridgeCase{"OtherBridge", LpcPath(), 0x8086, 0x7111, 0x068000, 0x0003, EFI_UNSUPPORTED},
                      BridgeCase{"NotABridge", LpcPath(), 0x8086, 0x0F1C, 0x0C0500, 0x0003, EFI_UNSUPPORTED},
                      BridgeCase{"AnotherDevice", LpcPath(30), 0x8086, 0x0F1C, 0x060100, 0x0007, EFI_UNSUPPORTED},
                      BridgeCase{"AnotherFunction", LpcPath(31, 3), 0x8086, 0x0F1C, 0x060100, 0x0007,
                                 EFI_UNSUPPORTED},
                      BridgeCase{"NotUnderTheRootBridge", LpcPath(31, 0, EISA_PNP_ID(0x0A08)), 0x8086, 0x0F1C,
                                 0x060100, 0x0007, EFI_UNSUPPORTED}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SioBoard, ReadErrorsOfSupportedAreReturnedAsTheyAre) {
  ASSERT_EQ(Entry(), EFI_SUCCESS);
  EFI_HANDLE controller = fw.AddPciIoDevice(0, 31, 0, LpcPath());
  // Set after Entry() so that the failing reads are those of Supported. The error must come back
  // unchanged, not as EFI_UNSUPPORTED.
  fw.fail_pci_read = EFI_DEVICE_ERROR;
  EFI_STATUS status = EFI_ABORTED;
  fw.Run([&] { status = Binding()->Supported(Binding(), controller, nullptr); });
  EXPECT_EQ(status, EFI_DEVICE_ERROR);
  EXPECT_EQ(fw.OpenCount(controller, gEfiPciIoProtocolGuid, ~0u), 0u);
}

class IsaAcpiTest : public SioBoard {
 protected:
  // Start installs the protocol, so the lookup has to follow it. A failed ASSERT here keeps gtest
  // from running the test body, which is why the tests use isa unchecked.
  void SetUp() override {
    ASSERT_EQ(Entry(), EFI_SUCCESS);
    controller = fw.AddPciIoDevice(0, 31, 0, LpcPath());
    ASSERT_EQ(Start(), EFI_SUCCESS);
    isa = (EFI_ISA_ACPI_PROTOCOL *)fw.Find(gEfiIsaAcpiProtocolGuid);
    ASSERT_NE(isa, nullptr);
  }
  EFI_STATUS Start() {
    EFI_STATUS status = EFI_ABORTED;
    fw.Run([&] { status = Binding()->Start(Binding(), controller, nullptr); });
    return status;
  }
  EFI_STATUS Stop() {
    EFI_STATUS status = EFI_ABORTED;
    // Zero children asks for the controller itself to be stopped.
    fw.Run([&] { status = Binding()->Stop(Binding(), controller, 0, nullptr); });
    return status;
  }
  std::vector<UINT32> Enumerate() {
    std::vector<UINT32> ids;
    // A null pointer asks for the first row. Each success moves d to the next row, and the call
    // after the last one ends the loop.
    EFI_ISA_ACPI_DEVICE_ID *d = nullptr;
    while (isa->DeviceEnumerate(isa, &d) == EFI_SUCCESS) ids.push_back(d->HID);
    return ids;
  }
  EFI_HANDLE controller = nullptr;
  EFI_ISA_ACPI_PROTOCOL *isa = nullptr;
};

// The order is the table's and matters to the comparisons with Enumerate(). The serial port,
// 0x0501, comes first.
const std::vector<UINT32> kAllDevices = {EISA_PNP_ID(0x0501), EISA_PNP_ID(0x0401), EISA_PNP_ID(0x0303),
                                         EISA_PNP_ID(0x0F03), EISA_PNP_ID(0x0604)};

TEST_F(IsaAcpiTest, StartHoldsThePciIoByDriverAndStopGivesItBack) {
  EXPECT_EQ(fw.OpenCount(controller, gEfiPciIoProtocolGuid, EFI_OPEN_PROTOCOL_BY_DRIVER), 1u);
  EXPECT_EQ(Start(), EFI_ALREADY_STARTED); // a second start finds it held
  EXPECT_EQ(fw.HandlesWith(gEfiIsaAcpiProtocolGuid).size(), 1u);
  ASSERT_EQ(Stop(), EFI_SUCCESS);
  EXPECT_EQ(fw.OpenCount(controller, gEfiPciIoProtocolGuid, ~0u), 0u);
  EXPECT_EQ(fw.Find(gEfiIsaAcpiProtocolGuid), nullptr);
  EXPECT_NE(Stop(), EFI_SUCCESS);
  ASSERT_EQ(Start(), EFI_SUCCESS); // and it can start again
}

TEST_F(IsaAcpiTest, AFailedInstallGivesThePciIoBack) {
  // SetUp has already started the driver; without this stop, Start would return
  // EFI_ALREADY_STARTED and never reach the install that is to fail.
  ASSERT_EQ(Stop(), EFI_SUCCESS);
  fw.FailInstall(gEfiIsaAcpiProtocolGuid, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Start(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fw.OpenCount(controller, gEfiPciIoProtocolGuid, ~0u), 0u);
}

TEST_F(IsaAcpiTest, EnumerationWalksTheTableInOrder) {
  EXPECT_EQ(Enumerate(), kAllDevices);
  // No row has this ID, so the walk has no place to go on from.
  EFI_ISA_ACPI_DEVICE_ID unknown = {EISA_PNP_ID(0x0700), 0};
  EFI_ISA_ACPI_DEVICE_ID *d = &unknown;
  EXPECT_EQ(isa->DeviceEnumerate(isa, &d), EFI_NOT_FOUND);
  EXPECT_EQ(isa->DeviceEnumerate(isa, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(IsaAcpiTest, ResourcesAreTheTablesUntilInitDeviceLeavesOnlyTheSerialPort) {
  EFI_ISA_ACPI_DEVICE_ID floppy = {EISA_PNP_ID(0x0604), 0};
  EFI_ISA_ACPI_RESOURCE_LIST *list = nullptr;
  ASSERT_EQ(isa->GetCurResource(isa, &floppy, &list), EFI_SUCCESS);
  EXPECT_EQ(list->Device.HID, floppy.HID);
  std::vector<std::vector<UINT32>> items;
  // The list carries no count: an item of the end type closes it.
  for (auto *r = list->ResourceItem; r->Type != EFI_ISA_ACPI_RESOURCE_END_OF_LIST; r++)
    items.push_back({r->Type, r->Attribute, r->StartRange, r->EndRange});
  // Each item is type, attribute, start and end: ports 0x3F0 to 0x3F7, interrupt 6 and DMA channel
  // 2. Interrupt and channel numbers sit in the start field, with the end at 0.
  EXPECT_EQ(items, (std::vector<std::vector<UINT32>>{{1, 0, 0x3F0, 0x3F7}, {4, 0, 6, 0}, {3, 0x51, 2, 0}}));

  // Counted after the entry's own records, so the difference is what InitDevice adds: 5 * 14 = 70.
  size_t records = fw.s3.ops.size();
  EFI_ISA_ACPI_DEVICE_ID serial = {EISA_PNP_ID(0x0501), 0};
  EFI_STATUS status = EFI_ABORTED;
  // The floppy is the device passed in, but the effect is not limited to it, as the loop over all
  // IDs shows.
  fw.Run([&] { status = isa->InitDevice(isa, &floppy); });
  ASSERT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(fw.s3.ops.size(), records + 5 * 14); // the deactivations are recorded for resume too
  for (UINT32 hid : kAllDevices) {
    EFI_ISA_ACPI_DEVICE_ID id = {hid, 0};
    EXPECT_EQ(isa->GetCurResource(isa, &id, &list), hid == serial.HID ? EFI_SUCCESS : EFI_NOT_FOUND) << std::hex
                                                                                                      << hid;
  }
  // The serial port is first in kAllDevices, so this relies on the four failing calls after it
  // leaving list as it was.
  EXPECT_EQ(list->ResourceItem[0].StartRange, 0x3F8u);
  EXPECT_EQ(Enumerate(), kAllDevices); // the rows stay
  EXPECT_TRUE(fw.machine.sio.Active(1));
  for (UINT8 ldn : {0, 3, 5, 6}) EXPECT_FALSE(fw.machine.sio.Active(ldn));
}

TEST_F(IsaAcpiTest, TheOtherOperationsAreUnsupported) {
  EFI_ISA_ACPI_DEVICE_ID serial = {EISA_PNP_ID(0x0501), 0};
  EFI_ISA_ACPI_RESOURCE_LIST *list = nullptr;
  EXPECT_EQ(isa->SetPower(isa, &serial, TRUE), EFI_UNSUPPORTED);
  EXPECT_EQ(isa->GetPosResource(isa, &serial, &list), EFI_UNSUPPORTED);
  EXPECT_EQ(isa->SetResource(isa, &serial, list), EFI_UNSUPPORTED);
  EXPECT_EQ(isa->EnableDevice(isa, &serial, TRUE), EFI_UNSUPPORTED);
  // The exception among these calls: it reports success.
  EXPECT_EQ(isa->InterfaceInit(isa), EFI_SUCCESS);
}

} // namespace
} // namespace zarn::fwsim::testing
