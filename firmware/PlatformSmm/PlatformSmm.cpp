// PlatformSmm's entry point and SMI handlers: the power button turns the
// board off, S3 entry saves what resume must restore, S5 entry may arm a
// wake bit, software SMIs 0xA0 and 0xA1 switch ACPI mode, and 0x44 serves
// the processor-microcode update interface.
#include "PlatformSmm.h"

BOOLEAN mS5WakeFlag = FALSE;
EFI_STATUS mNvStoreStatus = EFI_NOT_STARTED;

namespace {

// (port, register) pairs of message-bus registers that S3 entry saves, ended by 0xFF.
constexpr UINT8 kMessageBusSaveList[] = {0x02, 0x04, 0xFF};

BOOLEAN PcdS5WakeFlag() {
  PCD_PROTOCOL *pcd = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gPcdProtocolGuid, nullptr, (VOID **)&pcd)) || pcd == nullptr) return FALSE;
  return pcd->GetBool(PCD_TOKEN_S5_WAKE);
}

VOID RecordIo32(UINTN Port, UINT32 Value) { S3BootScriptSaveIoWrite(EfiBootScriptWidthUint32, Port, 1, &Value); }

VOID RegisterSwSmi(EFI_SMM_SW_DISPATCH2_PROTOCOL *Sw, EFI_SMM_HANDLER_ENTRY_POINT2 Handler, UINTN Value) {
  EFI_SMM_SW_REGISTER_CONTEXT context = {Value};
  EFI_HANDLE handle = nullptr;
  Sw->Register(Sw, Handler, &context, &handle);
}

} // namespace

extern "C" EFI_STATUS EFIAPI PlatformSmmEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS status = SmmLibInitialize(ImageHandle, SystemTable);
  if (EFI_ERROR(status)) return status; // nothing registered: the image may go
  BOOLEAN updateApi = !EFI_ERROR(MicrocodeInitialize());

  auto *button = (EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL *)SmmLocateProtocol(&gEfiSmmPowerButtonDispatch2ProtocolGuid);
  if (button != nullptr) {
    EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT context = {EfiPowerButtonEntry};
    EFI_HANDLE handle = nullptr;
    button->Register(button, PowerButtonHandler, &context, &handle);
  }
  auto *sx = (EFI_SMM_SX_DISPATCH2_PROTOCOL *)SmmLocateProtocol(&gEfiSmmSxDispatch2ProtocolGuid);
  if (sx != nullptr) {
    EFI_SMM_SX_REGISTER_CONTEXT s3 = {SxS3, SxEntry};
    EFI_SMM_SX_REGISTER_CONTEXT s5 = {SxS5, SxEntry};
    EFI_HANDLE handle = nullptr;
    sx->Register(sx, S3EntryHandler, &s3, &handle);
    handle = nullptr;
    sx->Register(sx, S5EntryHandler, &s5, &handle);
  }
  mS5WakeFlag = PcdS5WakeFlag();
  auto *sw = (EFI_SMM_SW_DISPATCH2_PROTOCOL *)SmmLocateProtocol(&gEfiSmmSwDispatch2ProtocolGuid);
  if (sw != nullptr) {
    RegisterSwSmi(sw, AcpiEnableSwSmiHandler, SW_SMI_ACPI_ENABLE);
    RegisterSwSmi(sw, AcpiDisableSwSmiHandler, SW_SMI_ACPI_DISABLE);
    if (updateApi) RegisterSwSmi(sw, BiosUpdateApiHandler, SW_SMI_BIOS_UPDATE);
  }
  // The handlers are registered: failing now would unload the image under
  // them, so the store check only reports.
  mNvStoreStatus = CheckNvVariableStore();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PowerButtonHandler(EFI_HANDLE DispatchHandle, CONST VOID *Context, VOID *CommBuffer,
                                     UINTN *CommBufferSize) {
  IoWrite16(BOARD_SMI_CONTROL_PORT, (UINT16)(IoRead16(BOARD_SMI_CONTROL_PORT) & ~0x0010u));
  // Write-1-to-clear: only the power-button status goes.
  IoWrite16(PM1_STS, (UINT16)PM1_STS_PWRBTN);
  IoWrite32(PM1_CNT, (IoRead32(PM1_CNT) & ~PM1_CNT_SLP_EN) | PM1_CNT_SLP_TYP_S5);
  IoWrite32(PM1_CNT, IoRead32(PM1_CNT) | PM1_CNT_SLP_EN);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI S3EntryHandler(EFI_HANDLE DispatchHandle, CONST VOID *Context, VOID *CommBuffer,
                                 UINTN *CommBufferSize) {
  SavePciConfigToBootScript();
  for (UINTN i = 0; i + 1 < ARRAY_SIZE(kMessageBusSaveList) && kMessageBusSaveList[i] != 0xFF; i += 2) {
    UINT8 port = kMessageBusSaveList[i];
    UINT8 reg = kMessageBusSaveList[i + 1];
    MessageBusWriteRecord(port, reg, MessageBusRead(port, reg));
  }
  RecordIo32(BOARD_S3_SAVE_PORT_A, IoRead32(BOARD_S3_SAVE_PORT_A));
  RecordIo32(BOARD_S3_SAVE_PORT_B, IoRead32(BOARD_S3_SAVE_PORT_B));
  RecordIo32(BOARD_S3_MARK_PORT, 1);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI S5EntryHandler(EFI_HANDLE DispatchHandle, CONST VOID *Context, VOID *CommBuffer,
                                 UINTN *CommBufferSize) {
  if (mS5WakeFlag) IoWrite32(BOARD_S5_WAKE_PORT, IoRead32(BOARD_S5_WAKE_PORT) | 0x2000);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AcpiEnableSwSmiHandler(EFI_HANDLE DispatchHandle, CONST VOID *Context, VOID *CommBuffer,
                                         UINTN *CommBufferSize) {
  IoWrite32(BOARD_SMI_CONTROL_PORT, IoRead32(BOARD_SMI_CONTROL_PORT) & ~0x40u);
  IoWrite16(PM1_EN, (UINT16)PM1_STS_PWRBTN);
  IoWrite8(CMOS_INDEX, 0x0D);
  IoWrite8(CMOS_DATA, 0);
  IoWrite32(PM1_CNT, IoRead32(PM1_CNT) | PM1_CNT_SCI_EN);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AcpiDisableSwSmiHandler(EFI_HANDLE DispatchHandle, CONST VOID *Context, VOID *CommBuffer,
                                          UINTN *CommBufferSize) {
  IoWrite32(PM1_CNT, IoRead32(PM1_CNT) & ~PM1_CNT_SCI_EN);
  return EFI_SUCCESS;
}
