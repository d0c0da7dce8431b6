// ChipsetInitDxe's entry point and the chipset registers that must be set
// before PCI enumeration. Writes that must survive S3 are recorded in the
// boot script right after they are made.
#include "ChipsetInitDxe.h"

namespace {

constexpr UINT32 kRcbaTable[16] = {0x0000000F, 0x000F0000, 0x00000000, 0x000000F0, 0x0F000000, 0x00000000,
                                   0x0000F000, 0x00000000, 0x0000000F, 0x000F0000, 0x00000000, 0x000000F0,
                                   0x0F000000, 0x00000000, 0x0000F000, 0x00000000};

// Records the value read back, so the script replays what the register holds and not what was
// asked of it.
VOID RecordMem32(UINTN Address) {
  UINT32 value = MmioRead32(Address);
  S3BootScriptSaveMemWrite(EfiBootScriptWidthUint32, Address, 1, &value);
}

// Bits outside AndMask are cleared before OrMask is set: 0x12345678 with masks 0x0000FFFF and
// 0x01010000 becomes 0x01015678.
UINT32 And32(UINTN Address, UINT32 AndMask, UINT32 OrMask) {
  return MmioWrite32(Address, (MmioRead32(Address) & AndMask) | OrMask);
}

// Everything the entry point installed goes before it fails: the image is
// unloaded, and no interface or notify function may point into it.
VOID UndoEntry() {
  // Reverse of the install order. This also runs after a partial install, so each call has to cope
  // with a part that was never installed.
  UninstallIgdOpRegion();
  UninstallLegacyRegion();
  UninstallSmmAccess2();
  UninstallPciBridges();
}

} // namespace

extern "C" EFI_STATUS EFIAPI ChipsetInitDxeEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EfiLibInitialize(ImageHandle, SystemTable);
  // Zeroed before the first install, so that handles and pointers are null for any later step or
  // undo that looks at them.
  ZeroMem(&mHostBridge, sizeof(mHostBridge));
  ZeroMem(&mRootBridge, sizeof(mRootBridge));
  ZeroMem(&mSmmAccess, sizeof(mSmmAccess));
  ZeroMem(&mLegacyRegion, sizeof(mLegacyRegion));

  S3BootScriptSaveInformationAsciiString("ChipsetInitDxeEntryBegin");
  // The only failure that skips UndoEntry, because no earlier step has installed anything.
  if (EFI_ERROR(InstallPciHostBridge())) return EFI_DEVICE_ERROR;

  EFI_METRONOME_ARCH_PROTOCOL *metronome = nullptr;
  EFI_CPU_IO2_PROTOCOL *cpuIo = nullptr;
  // A missing metronome or CPU I/O protocol is no error at this point; InstallPciRootBridge
  // receives null and its status decides.
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiMetronomeArchProtocolGuid, nullptr, (VOID **)&metronome))) {
    metronome = nullptr;
  }
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiCpuIo2ProtocolGuid, nullptr, (VOID **)&cpuIo))) cpuIo = nullptr;

  if (EFI_ERROR(InstallPciRootBridge(metronome, cpuIo))) {
    UndoEntry();
    return EFI_DEVICE_ERROR;
  }

  InitializeChipset();

  EFI_STATUS status = InstallSmmAccess2();
  if (!EFI_ERROR(status)) status = InstallLegacyRegion();
  if (!EFI_ERROR(status)) status = InstallIgdOpRegion();
  if (EFI_ERROR(status)) {
    UndoEntry();
    return status;
  }
  SetupGcdMemoryMap();

  S3BootScriptSaveInformationAsciiString("ChipsetInitDxeEntryEnd");
  PCD_PROTOCOL *pcd = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&gPcdProtocolGuid, nullptr, (VOID **)&pcd))) {
    // Reached only when no install step has failed; without the PCD protocol the marker is simply
    // not set.
    pcd->Set16(PCD_TOKEN_CHIPSET_STAGE, PCD_CHIPSET_STAGE_DONE);
  }
  return EFI_SUCCESS;
}

EFI_STATUS InitializeChipset(VOID) {
  EFI_CPU_IO2_PROTOCOL *cpuIo = nullptr;
  gBS->LocateProtocol(&gEfiCpuIo2ProtocolGuid, nullptr, (VOID **)&cpuIo);
  // Bit 0 is not part of the address: a register value of 0xFED1C001 gives the base 0xFED1C000.
  UINTN rcba = MmioRead32(PCI_ECAM_ADDRESS(LPC_BUS, LPC_DEV, LPC_FUNC, R_LPC_RCBA)) & ~1u;
  UINT16 gpioBase = (UINT16)(MmioRead16(PCI_ECAM_ADDRESS(LPC_BUS, LPC_DEV, LPC_FUNC, R_LPC_GPIO_BASE)) & ~1u);
  (VOID) gpioBase;

  InitializeRcbaAndMessageBus(rcba);

  UINT32 value = MessageBusRead(MSG_PORT_PMC, 0x88);
  MessageBusWrite(MSG_PORT_PMC, 0x88, value & ~(BIT1 | BIT0));
  MessageBusWriteRecord(MSG_PORT_PMC, 0x88, MessageBusRead(MSG_PORT_PMC, 0x88));

  ProgramRcba(rcba);

  // There is no timeout: boot goes no further until BIT1 clears.
  while (MessageBusRead(MSG_PORT_PMC, 0x26) & BIT1) {
  }
  return EFI_SUCCESS;
}

VOID InitializeRcbaAndMessageBus(UINTN Rcba) {
  // Four registers 32 bytes apart, at offsets 0x2080, 0x20A0, 0x20C0 and 0x20E0. Bits 0 to 22 are
  // kept, bits 27 and 28 set and the other high bits cleared.
  for (UINTN i = 0; i < 4; i++) {
    UINTN reg = Rcba + 0x2080 + 32 * i;
    And32(reg, 0x007FFFFF, 0x18000000);
    RecordMem32(reg);
  }
  UINT32 value = MessageBusRead(MSG_PORT_PMC, 0x14);
  MessageBusWrite(MSG_PORT_PMC, 0x14, value & 0x80000001);
  MessageBusWriteRecord(MSG_PORT_PMC, 0x14, MessageBusRead(MSG_PORT_PMC, 0x14));

  // Neither this write nor the next one goes into the boot script.
  MessageBusWrite(MSG_PORT_PMC, 0x44, MessageBusRead(MSG_PORT_PMC, 0x44) | 0x00010000);
  MessageBusWrite(MSG_PORT_PMC, 0x2C, 0x86000040);

  MessageBusWrite(MSG_PORT_PMC, 0x20, 0x81000002);
  MessageBusWriteRecord(MSG_PORT_PMC, 0x20, MessageBusRead(MSG_PORT_PMC, 0x20));
}

VOID ProgramRcba(UINTN Rcba) {
  MmioWrite32(Rcba + 0x1C, 0x00120000);
  RecordMem32(Rcba + 0x1C);
  And32(Rcba + 0x88, 0xFFFFFFFF, 0x00109000);
  MmioWrite16(Rcba + 0x1FC, (UINT16)(MmioRead16(Rcba + 0x1FC) | 0x060B));
  And32(Rcba + 0x1F4, 0xFFFFFFFF, 0x86000040);
  // The two masks together cover all eight bits, so the byte written is 0x45 whatever was read.
  MmioWrite8(Rcba + 0x220, (UINT8)((MmioRead8(Rcba + 0x220) & ~0xBA) | 0x45));
  And32(Rcba + 0x2024, ~BIT7, 0);
  And32(Rcba + 0x104, 0xFF02FFFF, 0x00020000);
  And32(Rcba + 0x110, 0x0000FFFF, 0x01010000);
  And32(Rcba + 0x20, 0xF9FFFFFF, 0x01000000);
  RecordMem32(Rcba + 0x20);
  MmioWrite8(Rcba + 0x14, (UINT8)(MmioRead8(Rcba + 0x14) & BIT0));
  RecordMem32(Rcba + 0x14);
  MmioWrite8(Rcba + 0x20, (UINT8)((MmioRead8(Rcba + 0x20) & BIT0) | BIT1));
  // The write above is one byte wide, but the record covers the whole 32-bit register.
  RecordMem32(Rcba + 0x20);
  And32(Rcba + 0x20, ~0x00060000u, 0x00080000);
  // The sixteen words fill offsets 0x30 to 0x6C.
  for (UINTN i = 0; i < ARRAY_SIZE(kRcbaTable); i++) {
    MmioWrite32(Rcba + 0x30 + 4 * i, kRcbaTable[i]);
    RecordMem32(Rcba + 0x30 + 4 * i);
  }
  And32(Rcba + 0x20, 0xFFFFFFFF, BIT16);
  And32(Rcba + 0x20, 0xFFFFFFFF, BIT31);
  // BIT16 is forced into the recorded value, so the replay sets it even if the register reads back
  // with it clear.
  UINT32 value = MmioRead32(Rcba + 0x20) | BIT16;
  S3BootScriptSaveMemWrite(EfiBootScriptWidthUint32, Rcba + 0x20, 1, &value);
  // BIT1 and then BIT0 must clear before the last write is made.
  while (MmioRead8(Rcba + 0x26) & BIT1) {
  }
  while (MmioRead8(Rcba + 0x26) & BIT0) {
  }
  MmioWrite8(Rcba + 0x234, (UINT8)((MmioRead8(Rcba + 0x234) & 0x03) | 0x03));
}
