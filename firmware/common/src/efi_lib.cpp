// Service-table pointers, memory and GUID helpers, pools and the HOB walk.
#include "zarnefi/efi_lib.h"

// Holds the image handle and service-table pointers that the helpers below work through.
// EfiLibInitialize must run first, because the pool functions use gBS without a test, while the
// configuration-table lookup returns null as long as gST is unset. That lookup also finds the HOB
// list, which the two walk functions then search from any given entry.
EFI_HANDLE gImageHandle = nullptr;
EFI_SYSTEM_TABLE *gST = nullptr;
EFI_BOOT_SERVICES *gBS = nullptr;
EFI_RUNTIME_SERVICES *gRT = nullptr;
EFI_DXE_SERVICES *gDS = nullptr;

VOID S3BootScriptForget();

VOID EfiLibInitialize(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
  // The lookup reads gST, so this must follow its assignment; gDS stays null if the table is not
  // installed.
  gDS = (EFI_DXE_SERVICES *)EfiGetSystemConfigurationTable(&gEfiDxeServicesTableGuid);
  S3BootScriptForget();
}

VOID *EfiGetSystemConfigurationTable(CONST EFI_GUID *Guid) {
  if (gST == nullptr) return nullptr;
  for (UINTN i = 0; i < gST->NumberOfTableEntries; i++) {
    if (CompareGuid(&gST->ConfigurationTable[i].VendorGuid, Guid)) return gST->ConfigurationTable[i].VendorTable;
  }
  return nullptr;
}

VOID *CopyMem(VOID *Destination, CONST VOID *Source, UINTN Length) {
  UINT8 *d = (UINT8 *)Destination;
  CONST UINT8 *s = (CONST UINT8 *)Source;
  if (d == s || Length == 0) return Destination;
  // Copying upward is right unless the destination starts inside the source. With d = s + 2 and
  // Length 5, it would overwrite s[2] before reading it, so that case runs from the end.
  if (d < s || d >= s + Length) {
    for (UINTN i = 0; i < Length; i++) d[i] = s[i];
  } else {
    for (UINTN i = Length; i > 0; i--) d[i - 1] = s[i - 1];
  }
  return Destination;
}

VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  UINT8 *b = (UINT8 *)Buffer;
  for (UINTN i = 0; i < Length; i++) b[i] = Value;
  return Buffer;
}

VOID *ZeroMem(VOID *Buffer, UINTN Length) { return SetMem(Buffer, Length, 0); }

INTN CompareMem(CONST VOID *A, CONST VOID *B, UINTN Length) {
  CONST UINT8 *a = (CONST UINT8 *)A;
  CONST UINT8 *b = (CONST UINT8 *)B;
  for (UINTN i = 0; i < Length; i++) {
    // The sign follows the first differing byte, compared as unsigned: 0x01 against 0xFF gives
    // -254.
    if (a[i] != b[i]) return (INTN)a[i] - (INTN)b[i];
  }
  return 0;
}

BOOLEAN CompareGuid(CONST EFI_GUID *A, CONST EFI_GUID *B) { return CompareMem(A, B, sizeof(EFI_GUID)) == 0; }

UINTN AsciiStrLen(CONST CHAR8 *String) {
  UINTN n = 0;
  while (String[n] != 0) n++;
  return n;
}

VOID *AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size) {
  VOID *buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(Type, Size, &buffer))) return nullptr;
  return buffer;
}

VOID *AllocateZeroPool(EFI_MEMORY_TYPE Type, UINTN Size) {
  VOID *buffer = AllocatePool(Type, Size);
  if (buffer != nullptr) ZeroMem(buffer, Size);
  return buffer;
}

VOID FreePool(VOID *Buffer) {
  if (Buffer != nullptr) gBS->FreePool(Buffer);
}

VOID *GetHobList(VOID) { return EfiGetSystemConfigurationTable(&gEfiHobListGuid); }

VOID *GetNextHob(UINT16 Type, CONST VOID *HobStart) {
  CONST UINT8 *hob = (CONST UINT8 *)HobStart;
  if (hob == nullptr) return nullptr;
  while (!END_OF_HOB_LIST(hob)) {
    // The starting entry is tested too, so a caller looking for the next match must first step
    // past the last one.
    if (GET_HOB_TYPE(hob) == Type) return (VOID *)hob;
    if (GET_HOB_LENGTH(hob) < sizeof(EFI_HOB_GENERIC_HEADER)) return nullptr; // a broken list ends the walk
    hob = (CONST UINT8 *)GET_NEXT_HOB(hob);
  }
  return nullptr;
}

VOID *GetNextGuidHob(CONST EFI_GUID *Guid, CONST VOID *HobStart) {
  CONST UINT8 *hob = (CONST UINT8 *)HobStart;
  while ((hob = (CONST UINT8 *)GetNextHob(EFI_HOB_TYPE_GUID_EXTENSION, hob)) != nullptr) {
    // The length is checked before Name is read, so a short entry is skipped rather than read
    // beyond its end.
    if (GET_HOB_LENGTH(hob) >= sizeof(EFI_HOB_GUID_TYPE) &&
        CompareGuid(&((CONST EFI_HOB_GUID_TYPE *)hob)->Name, Guid)) {
      return (VOID *)hob;
    }
    // Without this step the next search would return the same entry forever.
    hob = (CONST UINT8 *)GET_NEXT_HOB(hob);
  }
  return nullptr;
}
