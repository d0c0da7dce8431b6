// The integrated graphics OpRegion: built in ACPI NVS memory below 4 GiB,
// announced to the graphics device and the Global NVS area, filled with
// the Video BIOS Table once the video option ROM is in place.
#include "ChipsetInitDxe.h"

namespace {

constexpr UINT32 kVbtSignature = SIGNATURE_32('$', 'V', 'B', 'T');
constexpr UINT16 kIntelVendor = 0x8086;
constexpr UINTN kOpRegionPages = EFI_SIZE_TO_PAGES(IGD_OPREGION_SIZE);

// State shared by the install and uninstall paths. A null Handle means the protocol is not
// published and a null VbtEvent means there is no event to close; UninstallIgdOpRegion relies on
// both.
struct {
  EFI_HANDLE Handle;
  IGD_OPREGION_PROTOCOL Protocol;
  EFI_EVENT VbtEvent;
  VOID *Registration;
} mIgd;

// The fields are written with CopyMem because some offsets are not naturally aligned: 0x39E, for
// one, is not a multiple of 4.
VOID Put32(UINT8 *Base, UINTN Offset, UINT32 Value) { CopyMem(Base + Offset, &Value, sizeof(Value)); }
VOID Put16(UINT8 *Base, UINTN Offset, UINT16 Value) { CopyMem(Base + Offset, &Value, sizeof(Value)); }

UINT16 PhysRead16(UINT64 Address) {
  UINT16 v = 0;
  PhysicalRead(Address, &v, sizeof(v));
  return v;
}
UINT32 PhysRead32(UINT64 Address) {
  UINT32 v = 0;
  PhysicalRead(Address, &v, sizeof(v));
  return v;
}

// Follows the option ROM layout: the header signature first, then the 16-bit pointer to the PCI
// data structure, then the vendor ID in that structure. The pointer is used only once the
// signature has matched.
BOOLEAN LegacyVideoRomIsIntel() {
  if (PhysRead16(LEGACY_VIDEO_ROM) != PCI_EXPANSION_ROM_HEADER_SIGNATURE) return FALSE;
  UINT16 pcir = PhysRead16(LEGACY_VIDEO_ROM + PCI_ROM_PCIR_OFFSET);
  return PhysRead16(LEGACY_VIDEO_ROM + pcir + PCI_DATA_VENDOR_OFFSET) == kIntelVendor;
}

// Writes only the fields that differ from zero, so the caller must have cleared the region first.
// Nvs is read once, here; a later change of the panel byte does not reach the OpRegion.
VOID FillOpRegion(UINT8 *Op, CONST UINT8 *Nvs) {
  CONST CHAR8 signature[] = "IntelGraphicsMem";
  static_assert(sizeof(signature) == 17, "OpRegion signature with its NUL");
  // Copies 17 bytes, so the terminating NUL lands on offset 0x10, which the next write then fills.
  CopyMem(Op + 0x00, signature, sizeof(signature));
  Put32(Op, 0x10, 0x2000);
  Put32(Op, 0x14, 0x02000000);
  CopyMem(Op + 0x18, "Intel", 6);
  Put32(Op, 0x58, 0x1F);
  Put32(Op, 0x1AC, 1);
  Put32(Op, 0x310, 0xFF);
  Put32(Op, 0x314, 0x80000006);
  Put32(Op, 0x318, 0x80000064);
  // Eleven 16-bit entries at 0x31C to 0x330, each with bit 15 set. The high part steps by 10 and
  // the low byte runs from 0 to 255: k = 0 gives 0x8000, k = 5 gives 0xB27F and k = 10 gives
  // 0xE4FF.
  for (UINT32 k = 0; k <= 10; k++) Put16(Op, 0x31C + 2 * k, (UINT16)(0x8000 + ((10 * k) << 8) + (51 * k) / 2));
  Put32(Op, 0x39E, (UINT32)Nvs[GLOBAL_NVS_PANEL_BYTE_OFFSET] | BIT31);
}

// Adapts CopyVbtToOpRegion to the notify signature, which returns nothing, so a refused VBT goes
// unreported here.
VOID EFIAPI CopyVbtNotify(EFI_EVENT Event, VOID *Context) { CopyVbtToOpRegion(Event, Context); }

} // namespace

EFI_STATUS CopyVbtToOpRegion(EFI_EVENT Event, VOID *Context) {
  // Context is the OpRegion address that InstallIgdOpRegion gave to CreateEvent. All checks come
  // before the first write, so a refused table leaves the region as it was.
  UINT8 *op = (UINT8 *)Context;
  if (!LegacyVideoRomIsIntel()) {
    FindIntelVgaOptionRom();
    if (!LegacyVideoRomIsIntel()) return EFI_UNSUPPORTED;
  }
  // The 16-bit value at 0x1A is an offset from the start of the ROM, not an address.
  UINT64 vbt = LEGACY_VIDEO_ROM + PhysRead16(LEGACY_VIDEO_ROM + 0x1A);
  if (PhysRead32(vbt) != kVbtSignature) return EFI_UNSUPPORTED;
  // The table states its own length, so it has to be bounded before it is used as a copy size.
  UINT16 length = PhysRead16(vbt + 0x18);
  // The VBT must fit the OpRegion's room after its mailboxes.
  if (length > IGD_OPREGION_SIZE - IGD_OPREGION_VBT_OFFSET) return EFI_UNSUPPORTED;
  CopyMem(op + 0x18, "Intel", 6);
  PhysicalRead(vbt + 0x4F, op + 0x38, 4);
  PhysicalRead(vbt, op + IGD_OPREGION_VBT_OFFSET, length);
  return EFI_SUCCESS;
}

EFI_STATUS FindIntelVgaOptionRom(VOID) {
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  EFI_STATUS status = gBS->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, nullptr, &count, &handles);
  if (EFI_ERROR(status)) return EFI_UNSUPPORTED;
  EFI_STATUS result = EFI_UNSUPPORTED;
  // The scan ends at the first Intel VGA image. A handle without a usable image is passed over and
  // does not fail the search.
  for (UINTN i = 0; i < count && result != EFI_SUCCESS; i++) {
    EFI_PCI_IO_PROTOCOL *pciIo = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(handles[i], &gEfiPciIoProtocolGuid, (VOID **)&pciIo))) continue;
    CONST UINT8 *rom = (CONST UINT8 *)pciIo->RomImage;
    UINT64 size = pciIo->RomSize;
    // Ensures that the two-byte pointer read below stays within the image.
    if (rom == nullptr || size < PCI_ROM_PCIR_OFFSET + 2) continue;
    UINT16 sig, pcir, vendor;
    CopyMem(&sig, rom, 2);
    CopyMem(&pcir, rom + PCI_ROM_PCIR_OFFSET, 2);
    // The PCI data structure must lie within the image.
    if (sig != PCI_EXPANSION_ROM_HEADER_SIGNATURE || (UINT64)pcir + PCI_DATA_CLASS_CODE_OFFSET + 3 > size) continue;
    CopyMem(&vendor, rom + pcir + PCI_DATA_VENDOR_OFFSET, 2);
    CONST UINT8 *cls = rom + pcir + PCI_DATA_CLASS_CODE_OFFSET;
    // The class code is stored low byte first: cls[2] is the base class (3, display), cls[1] the
    // subclass (0, VGA) and cls[0] the programming interface.
    if (vendor == kIntelVendor && cls[2] == 0x03 && cls[1] == 0x00 && cls[0] == 0x00) result = EFI_SUCCESS;
  }
  FreePool(handles);
  return result;
}

EFI_STATUS InstallIgdOpRegion(VOID) {
  // Clearing the state first lets each failure path call UninstallIgdOpRegion, which then undoes
  // only what has been set up.
  ZeroMem(&mIgd, sizeof(mIgd));
  EFI_GLOBAL_NVS_AREA_PROTOCOL *nvs = nullptr;
  EFI_STATUS status = gBS->LocateProtocol(&gEfiGlobalNvsAreaProtocolGuid, nullptr, (VOID **)&nvs);
  if (EFI_ERROR(status)) return status;
  // The OS finds the OpRegion through 32-bit pointers: it lives below 4 GiB.
  EFI_PHYSICAL_ADDRESS address = 0xFFFFFFFFULL;
  // With AllocateMaxAddress, address is the highest acceptable address on input and the allocated
  // base on output. The limit makes the later casts to UINT32 lossless.
  status = gBS->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, kOpRegionPages, &address);
  if (EFI_ERROR(status)) return status;
  UINT8 *op = (UINT8 *)(UINTN)address;
  ZeroMem(op, IGD_OPREGION_SIZE);
  // Published before the device check, so the Global NVS area holds the address of a zeroed region
  // even when no graphics device answers.
  Put32((UINT8 *)nvs->Area, GLOBAL_NVS_OPREGION_ADDRESS_OFFSET, (UINT32)address);

  if (MmioRead32(PCI_ECAM_ADDRESS(IGD_BUS, IGD_DEV, IGD_FUNC, 0)) == 0xFFFFFFFFu) return EFI_SUCCESS;

  FillOpRegion(op, (CONST UINT8 *)nvs->Area);
  // The region is passed as the event's context, and the VBT is copied only when the event is
  // signalled.
  status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CopyVbtNotify, op, &mIgd.VbtEvent);
  if (EFI_ERROR(status)) {
    mIgd.VbtEvent = nullptr;
    return status;
  }
  status = gBS->RegisterProtocolNotify(&gLegacyVideoRomReadyProtocolGuid, mIgd.VbtEvent, &mIgd.Registration);
  if (EFI_ERROR(status)) {
    UninstallIgdOpRegion();
    return status;
  }

  MmioWrite32(PCI_ECAM_ADDRESS(IGD_BUS, IGD_DEV, IGD_FUNC, R_IGD_ASLS), (UINT32)address);
  UINTN asle = PCI_ECAM_ADDRESS(IGD_BUS, IGD_DEV, IGD_FUNC, R_IGD_ASLE);
  // Clears bit 0 and sets bit 15, keeping bits 1 to 14: 0x0003 becomes 0x8002.
  MmioWrite16(asle, (UINT16)((MmioRead16(asle) & 0x7FFE) | 0x8000));
  // The S3 boot script replays these writes on resume, as configuration space does not keep its
  // contents across S3. The values saved are the ones read back from the device.
  UINT32 value = MmioRead32(PCI_ECAM_ADDRESS(IGD_BUS, IGD_DEV, IGD_FUNC, R_IGD_ASLS));
  S3BootScriptSavePciCfgWrite(EfiBootScriptWidthUint32, EFI_PCI_ADDRESS(IGD_BUS, IGD_DEV, IGD_FUNC, R_IGD_ASLS), 1,
                              &value);
  value = MmioRead32(asle);
  S3BootScriptSavePciCfgWrite(EfiBootScriptWidthUint32, EFI_PCI_ADDRESS(IGD_BUS, IGD_DEV, IGD_FUNC, R_IGD_ASLE), 1,
                              &value);

  EFI_CPU_IO2_PROTOCOL *cpuIo = nullptr;
  status = gBS->LocateProtocol(&gEfiCpuIo2ProtocolGuid, nullptr, (VOID **)&cpuIo);
  if (EFI_ERROR(status)) {
    UninstallIgdOpRegion();
    return status;
  }
  // Bit 0 is not part of the base: 0x0401 gives 0x0400.
  UINT64 pmBase = MmioRead16(PCI_ECAM_ADDRESS(LPC_BUS, LPC_DEV, LPC_FUNC, R_LPC_ACPI_BASE)) & ~1u;
  UINT16 v16 = 0;
  cpuIo->Io.Read(cpuIo, EfiCpuIoWidthUint16, pmBase + 0x64, 1, &v16);
  // Only bit 9 survives, so the write back carries either 0x0200 or 0 and no other set bit.
  v16 &= BIT9;
  cpuIo->Io.Write(cpuIo, EfiCpuIoWidthUint16, pmBase + 0x64, 1, &v16);
  UINT32 v32 = 0x40;
  cpuIo->Io.Write(cpuIo, EfiCpuIoWidthUint32, pmBase + 0x20, 1, &v32);
  cpuIo->Io.Read(cpuIo, EfiCpuIoWidthUint16, pmBase + 0x28, 1, &v16);
  // Here the other bits are kept and only bit 6 is added, unlike the write to pmBase + 0x64.
  v16 |= BIT6;
  cpuIo->Io.Write(cpuIo, EfiCpuIoWidthUint16, pmBase + 0x28, 1, &v16);

  mIgd.Protocol.OpRegion = op;
  // The published interface lies inside mIgd, so mIgd must not be cleared while the protocol is
  // installed.
  status = gBS->InstallMultipleProtocolInterfaces(&mIgd.Handle, &gIgdOpRegionProtocolGuid, &mIgd.Protocol, nullptr);
  if (EFI_ERROR(status)) {
    // A null handle makes the cleanup skip the protocol that was never installed and close only
    // the event.
    mIgd.Handle = nullptr;
    UninstallIgdOpRegion();
    return status;
  }
  return EFI_SUCCESS;
}

// The OpRegion itself stays: the Global NVS area already points at it.
VOID UninstallIgdOpRegion(VOID) {
  if (mIgd.Handle != nullptr) {
    gBS->UninstallMultipleProtocolInterfaces(mIgd.Handle, &gIgdOpRegionProtocolGuid, &mIgd.Protocol, nullptr);
    mIgd.Handle = nullptr;
  }
  if (mIgd.VbtEvent != nullptr) {
    gBS->CloseEvent(mIgd.VbtEvent);
    mIgd.VbtEvent = nullptr;
  }
}
