// The ISA ACPI protocol on the chipset's LPC bridge, offered through the
// UEFI driver model: a fixed table of the board's ISA devices and their
// resources. Start opens the bridge's PCI I/O by driver and Stop closes it.
#include "SioIsaAcpiDxe.h"

namespace {

// Serves a fixed table of five ISA devices through the ISA ACPI protocol and binds that protocol
// to the LPC bridge. IsaDevicesReset must fill the table before the protocol is used; lookups by
// the enumerate, resource and clear functions then go through FindIsaDevice. Supported probes a
// controller and leaves nothing open, Start installs the protocol on the controller's own handle,
// and Stop undoes Start in reverse. The table and the protocol instance are globals, so what
// IsaAcpiInitDevice clears stays cleared for later callers until the table is reset.
#define PNP_ID(n) EISA_PNP_ID(n)
constexpr UINT32 kPnp0501 = PNP_ID(0x0501); // serial port
constexpr UINT32 kPnp0401 = PNP_ID(0x0401); // parallel port
constexpr UINT32 kPnp0303 = PNP_ID(0x0303); // keyboard
constexpr UINT32 kPnp0F03 = PNP_ID(0x0F03); // mouse
constexpr UINT32 kPnp0604 = PNP_ID(0x0604); // floppy controller
constexpr UINT32 kPnp0A03 = PNP_ID(0x0A03); // PCI root bridge

// Each list ends with an all-zero entry. I/O entries hold an inclusive port range, so 0x3F8 to
// 0x3FF is eight ports; interrupt entries put the IRQ in the third field and leave the last 0.
// Port base and IRQ must agree with kSioInitTable, which gives logical device 1 base 0x3F8 and IRQ
// 4.
EFI_ISA_ACPI_RESOURCE mSerialResources[] = {
    {EFI_ISA_ACPI_RESOURCE_IO, 0, 0x3F8, 0x3FF}, {EFI_ISA_ACPI_RESOURCE_INTERRUPT, 0, 4, 0}, {0, 0, 0, 0}};
EFI_ISA_ACPI_RESOURCE mParallelResources[] = {
    {EFI_ISA_ACPI_RESOURCE_IO, 0, 0x378, 0x37F}, {EFI_ISA_ACPI_RESOURCE_INTERRUPT, 0, 7, 0}, {0, 0, 0, 0}};
EFI_ISA_ACPI_RESOURCE mKeyboardResources[] = {
    {EFI_ISA_ACPI_RESOURCE_IO, 0, 0x60, 0x64}, {EFI_ISA_ACPI_RESOURCE_INTERRUPT, 0, 1, 0}, {0, 0, 0, 0}};
// The same ports as the keyboard, since both sit behind one controller; only the IRQ differs, 12
// against 1.
EFI_ISA_ACPI_RESOURCE mMouseResources[] = {
    {EFI_ISA_ACPI_RESOURCE_IO, 0, 0x60, 0x64}, {EFI_ISA_ACPI_RESOURCE_INTERRUPT, 0, 12, 0}, {0, 0, 0, 0}};
EFI_ISA_ACPI_RESOURCE mFloppyResources[] = {{EFI_ISA_ACPI_RESOURCE_IO, 0, 0x3F0, 0x3F7},
                                            {EFI_ISA_ACPI_RESOURCE_INTERRUPT, 0, 6, 0},
                                            {EFI_ISA_ACPI_RESOURCE_DMA, 0x51, 2, 0},
                                            {0, 0, 0, 0}};

// This service and the next three fill protocol slots the driver does not implement: whatever the
// arguments, they change nothing and report EFI_UNSUPPORTED.
EFI_STATUS EFIAPI IsaAcpiSetPower(EFI_ISA_ACPI_PROTOCOL *, EFI_ISA_ACPI_DEVICE_ID *, BOOLEAN) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI IsaAcpiGetPosResource(EFI_ISA_ACPI_PROTOCOL *, EFI_ISA_ACPI_DEVICE_ID *,
                                        EFI_ISA_ACPI_RESOURCE_LIST **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI IsaAcpiSetResource(EFI_ISA_ACPI_PROTOCOL *, EFI_ISA_ACPI_DEVICE_ID *, EFI_ISA_ACPI_RESOURCE_LIST *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI IsaAcpiEnableDevice(EFI_ISA_ACPI_PROTOCOL *, EFI_ISA_ACPI_DEVICE_ID *, BOOLEAN) {
  return EFI_UNSUPPORTED;
}

UINT16 NodeLength(CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  // The length is stored as two bytes, low byte first, so it is assembled by hand: {0x0C, 0x00}
  // gives 12.
  return (UINT16)(Node->Length[0] | Node->Length[1] << 8);
}

// The LPC bridge's path: the PCI root bridge, then device 31 function 0.
BOOLEAN IsLpcBridgePath(CONST EFI_DEVICE_PATH_PROTOCOL *Path) {
  auto *acpi = (CONST ACPI_HID_DEVICE_PATH *)Path;
  // The type and length tests come first, so HID and UID are read only once the node is known to
  // be a full ACPI node.
  if (Path->Type != ACPI_DEVICE_PATH || Path->SubType != ACPI_DP || NodeLength(Path) != sizeof(*acpi) ||
      acpi->HID != kPnp0A03 || acpi->UID != 0) {
    return FALSE;
  }
  // The first node's length was checked against its structure size, so the second node starts
  // exactly there.
  auto *pci = (CONST PCI_DEVICE_PATH *)((CONST UINT8 *)Path + sizeof(*acpi));
  return pci->Header.Type == HARDWARE_DEVICE_PATH && pci->Header.SubType == HW_PCI_DP &&
         NodeLength(&pci->Header) == sizeof(*pci) && pci->Function == 0 && pci->Device == 31;
}

} // namespace

// One row more than the devices, for the terminator. Until IsaDevicesReset runs, static zeroing
// makes the first HID 0 and the table reads as empty.
EFI_ISA_ACPI_RESOURCE_LIST mIsaDevices[ISA_DEVICE_COUNT + 1];
EFI_ISA_ACPI_PROTOCOL mIsaAcpi = {IsaAcpiDeviceEnumerate, IsaAcpiSetPower,     IsaAcpiGetCurResource,
                                  IsaAcpiGetPosResource,  IsaAcpiSetResource,  IsaAcpiEnableDevice,
                                  IsaAcpiInitDevice,      IsaAcpiInterfaceInit};

// Finds the row matching both HID and UID, and the row after it. An unknown id leaves both results
// null; the last device gives a row but no next. For the parallel port, Row is entry 1 and NextRow
// entry 2; for the floppy controller, Row is entry 4 and NextRow null, because entry 5 has HID 0.
VOID FindIsaDevice(EFI_ISA_ACPI_DEVICE_ID *Device, EFI_ISA_ACPI_RESOURCE_LIST **Row,
                   EFI_ISA_ACPI_RESOURCE_LIST **NextRow) {
  *Row = nullptr;
  *NextRow = nullptr;
  // A null id means "before the first device", which is how an enumeration begins.
  if (Device == nullptr) {
    *NextRow = mIsaDevices[0].Device.HID != 0 ? &mIsaDevices[0] : nullptr;
    return;
  }
  for (UINTN i = 0; mIsaDevices[i].Device.HID != 0; i++) {
    if (mIsaDevices[i].Device.HID == Device->HID && mIsaDevices[i].Device.UID == Device->UID) {
      *Row = &mIsaDevices[i];
      *NextRow = mIsaDevices[i + 1].Device.HID != 0 ? &mIsaDevices[i + 1] : nullptr;
      return;
    }
  }
}

// Drops only the row's pointer, not its id: a zeroed HID would end the table early and hide the
// rows behind it. The resource array itself is untouched, so IsaDevicesReset can attach it again.
// Only UID 0 is looked up.
VOID IsaClearResources(UINT32 Hid) {
  EFI_ISA_ACPI_DEVICE_ID id = {Hid, 0};
  EFI_ISA_ACPI_RESOURCE_LIST *row = nullptr, *next = nullptr;
  FindIsaDevice(&id, &row, &next);
  if (row != nullptr) row->ResourceItem = nullptr;
}

// Device is read as well as written: it holds the previous id, or null to start, and receives a
// pointer into the table itself. After the last device, or for an unknown id, the result is
// EFI_NOT_FOUND and *Device keeps its value.
EFI_STATUS EFIAPI IsaAcpiDeviceEnumerate(EFI_ISA_ACPI_PROTOCOL *This, EFI_ISA_ACPI_DEVICE_ID **Device) {
  if (Device == nullptr) return EFI_INVALID_PARAMETER;
  EFI_ISA_ACPI_RESOURCE_LIST *row = nullptr, *next = nullptr;
  FindIsaDevice(*Device, &row, &next);
  if (next == nullptr) return EFI_NOT_FOUND;
  *Device = &next->Device;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IsaAcpiGetCurResource(EFI_ISA_ACPI_PROTOCOL *This, EFI_ISA_ACPI_DEVICE_ID *Device,
                                        EFI_ISA_ACPI_RESOURCE_LIST **ResourceList) {
  if (ResourceList == nullptr) return EFI_INVALID_PARAMETER;
  EFI_ISA_ACPI_RESOURCE_LIST *row = nullptr, *next = nullptr;
  FindIsaDevice(Device, &row, &next);
  // A cleared device is still enumerated but has no resources to report, so it ends here just like
  // an unknown or null id.
  if (row == nullptr || row->ResourceItem == nullptr) return EFI_NOT_FOUND;
  *ResourceList = row;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IsaAcpiInitDevice(EFI_ISA_ACPI_PROTOCOL *This, EFI_ISA_ACPI_DEVICE_ID *Device) {
  // Whatever device is named, only the serial port stays in use.
  IsaClearResources(kPnp0604);
  // Each call enters and leaves configuration mode by itself. The numbers are Super I/O logical
  // devices, not table indexes: 0 goes with the floppy controller, 6 the mouse, 5 the keyboard and
  // 3 the parallel port.
  SioDeactivateDevice(0);
  IsaClearResources(kPnp0F03);
  SioDeactivateDevice(6);
  IsaClearResources(kPnp0303);
  SioDeactivateDevice(5);
  IsaClearResources(kPnp0F03);
  SioDeactivateDevice(6);
  IsaClearResources(kPnp0401);
  SioDeactivateDevice(3);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IsaAcpiInterfaceInit(EFI_ISA_ACPI_PROTOCOL *This) { return EFI_SUCCESS; }

VOID IsaDevicesReset(VOID) {
  EFI_ISA_ACPI_RESOURCE_LIST rows[ISA_DEVICE_COUNT + 1] = {
      {{kPnp0501, 0}, mSerialResources}, {{kPnp0401, 0}, mParallelResources}, {{kPnp0303, 0}, mKeyboardResources},
      {{kPnp0F03, 0}, mMouseResources},  {{kPnp0604, 0}, mFloppyResources},   {{0, 0}, nullptr}};
  // The rows are copied off the stack, while the resource arrays they point to are static and
  // outlive the call.
  CopyMem(mIsaDevices, rows, sizeof(rows));
}

EFI_STATUS EFIAPI SioDriverBindingSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                            EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  EFI_DEVICE_PATH_PROTOCOL *path = nullptr;
  EFI_STATUS status = gBS->OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, (VOID **)&path,
                                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  BOOLEAN lpc = path != nullptr && IsLpcBridgePath(path);
  // The path was needed only for the test above, so it is closed before either outcome; a probe
  // must not keep a by-driver open.
  gBS->CloseProtocol(Controller, &gEfiDevicePathProtocolGuid, This->DriverBindingHandle, Controller);
  if (!lpc) return EFI_UNSUPPORTED;

  EFI_PCI_IO_PROTOCOL *pciIo = nullptr;
  // While Start holds this protocol by driver, the open fails, so a controller already managed is
  // not offered again.
  status = gBS->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, (VOID **)&pciIo, This->DriverBindingHandle,
                             Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  UINT32 config[16];
  status = pciIo->Pci.Read(pciIo, EfiPciIoWidthUint32, 0, ARRAY_SIZE(config), config);
  gBS->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
  if (EFI_ERROR(status)) return status;

  // Configuration dwords pack several fields: 0x71108086 splits into vendor 0x8086 and device
  // 0x7110, and a third dword of 0x06010000 gives base class 6, subclass 1.
  UINT16 vendor = (UINT16)config[0];
  UINT16 device = (UINT16)(config[0] >> 16);
  UINT16 command = (UINT16)config[1];
  UINT8 subClass = (UINT8)(config[2] >> 16);
  UINT8 baseClass = (UINT8)(config[2] >> 24);
  // Both I/O and memory decoding must be enabled, and the device must be a bridge. Subclass 1 is
  // an ISA bridge; 0x80, "other bridge", is accepted for one vendor and device pair only.
  if ((command & 0x3) != 0x3 || baseClass != 0x06) return EFI_UNSUPPORTED;
  if (subClass == 0x01 || (subClass == 0x80 && vendor == 0x8086 && device == 0x7110)) return EFI_SUCCESS;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SioDriverBindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                        EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  EFI_PCI_IO_PROTOCOL *pciIo = nullptr;
  EFI_STATUS status = gBS->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, (VOID **)&pciIo,
                                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;
  // A non-null handle makes the install add to the controller instead of creating a new handle.
  EFI_HANDLE handle = Controller;
  status = gBS->InstallMultipleProtocolInterfaces(&handle, &gEfiIsaAcpiProtocolGuid, &mIsaAcpi, nullptr);
  if (EFI_ERROR(status)) {
    // Without this close, a failed Start would leave the controller claimed by the driver.
    gBS->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
  }
  return status;
}

EFI_STATUS EFIAPI SioDriverBindingStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                       UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) {
  EFI_ISA_ACPI_PROTOCOL *isa = nullptr;
  EFI_STATUS status = gBS->OpenProtocol(Controller, &gEfiIsaAcpiProtocolGuid, (VOID **)&isa,
                                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(status)) return status;
  // Uninstalling comes first: if it fails, PCI I/O is still open and the driver still manages the
  // controller.
  status = gBS->UninstallMultipleProtocolInterfaces(Controller, &gEfiIsaAcpiProtocolGuid, isa, nullptr);
  if (EFI_ERROR(status)) return status;
  gBS->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}
