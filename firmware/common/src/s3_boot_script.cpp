// S3 boot-script records through the S3 save-state protocol.
#include "zarnefi/efi_lib.h"

namespace {
// Shared by all save calls. Null with mChosen clear means the next call looks the protocol up;
// null with mChosen set means there is none to use.
CONST EFI_S3_SAVE_STATE_PROTOCOL *mSaveState = nullptr;
// Named by an SMM driver: never looked up in the boot services, which are
// gone by the time its handlers run.
BOOLEAN mChosen = FALSE;

CONST EFI_S3_SAVE_STATE_PROTOCOL *SaveState() {
  // A failed lookup is not remembered, so a later call tries again once the protocol may have been
  // installed.
  if (mSaveState == nullptr && !mChosen && gBS != nullptr) {
    VOID *iface = nullptr;
    if (!EFI_ERROR(gBS->LocateProtocol(&gEfiS3SaveStateProtocolGuid, nullptr, &iface))) {
      mSaveState = (CONST EFI_S3_SAVE_STATE_PROTOCOL *)iface;
    }
  }
  return mSaveState;
}

EFI_STATUS SaveWrite(UINTN OpCode, EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, UINTN Count, VOID *Buffer) {
  CONST EFI_S3_SAVE_STATE_PROTOCOL *s3 = SaveState();
  if (s3 == nullptr) return EFI_NOT_READY;
  // Write is variadic: the opcode decides which arguments are read, so their types and order must
  // match what it expects.
  return s3->Write(s3, OpCode, Width, Address, Count, Buffer);
}
} // namespace

// Back to the starting state, in which the next save may search the boot services.
VOID S3BootScriptForget() {
  mSaveState = nullptr;
  mChosen = FALSE;
}

// Passing null is a choice too: no lookup follows and saves return EFI_NOT_READY.
VOID S3BootScriptUseProtocol(CONST EFI_S3_SAVE_STATE_PROTOCOL *Protocol) {
  mSaveState = Protocol;
  mChosen = TRUE;
}

EFI_STATUS S3BootScriptSaveMemWrite(EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, UINTN Count, VOID *Buffer) {
  return SaveWrite(EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, Width, Address, Count, Buffer);
}

EFI_STATUS S3BootScriptSaveIoWrite(EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, UINTN Count, VOID *Buffer) {
  return SaveWrite(EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, Width, Address, Count, Buffer);
}

EFI_STATUS S3BootScriptSavePciCfgWrite(EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, UINTN Count, VOID *Buffer) {
  return SaveWrite(EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE, Width, Address, Count, Buffer);
}

EFI_STATUS S3BootScriptSaveInformationAsciiString(CONST CHAR8 *String) {
  CONST EFI_S3_SAVE_STATE_PROTOCOL *s3 = SaveState();
  if (s3 == nullptr) return EFI_NOT_READY;
  // The length includes the terminator: "abc" is recorded as 4 bytes.
  UINT32 length = (UINT32)AsciiStrLen(String) + 1;
  return s3->Write(s3, EFI_BOOT_SCRIPT_INFORMATION_OPCODE, length, (EFI_PHYSICAL_ADDRESS)(UINTN)String);
}
