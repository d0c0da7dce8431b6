/* The drivers' library: the service-table pointers an entry point sets
 * once, memory and GUID helpers, the HOB walk, and the S3 boot-script
 * functions. Freestanding: no hosted header, no static constructor. */
#ifndef ZARNEFI_EFI_LIB_H
#define ZARNEFI_EFI_LIB_H

#include "zarnefi/efi_dxe.h"
#include "zarnefi/efi_hob.h"
#include "zarnefi/efi_tables.h"
#include "zarnefi/protocol_misc.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;
extern EFI_DXE_SERVICES *gDS; /* NULL when the system table holds none */

extern EFI_GUID gEfiHobListGuid;
extern EFI_GUID gEfiDxeServicesTableGuid;

/* Sets the pointers above from an entry point's arguments (and forgets any
 * save-state protocol an earlier run located). */
VOID EfiLibInitialize(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
/* The configuration table of that GUID, or NULL. */
VOID *EfiGetSystemConfigurationTable(IN CONST EFI_GUID *Guid);

VOID *CopyMem(OUT VOID *Destination, IN CONST VOID *Source, IN UINTN Length); /* overlap-safe */
VOID *SetMem(OUT VOID *Buffer, IN UINTN Length, IN UINT8 Value);
VOID *ZeroMem(OUT VOID *Buffer, IN UINTN Length);
INTN CompareMem(IN CONST VOID *A, IN CONST VOID *B, IN UINTN Length);
BOOLEAN CompareGuid(IN CONST EFI_GUID *A, IN CONST EFI_GUID *B);
UINTN AsciiStrLen(IN CONST CHAR8 *String);

/* Pool helpers over gBS: NULL on failure; AllocateZeroPool zeroes. */
VOID *AllocatePool(IN EFI_MEMORY_TYPE Type, IN UINTN Size);
VOID *AllocateZeroPool(IN EFI_MEMORY_TYPE Type, IN UINTN Size);
VOID FreePool(IN VOID *Buffer);

/* HOBs: the list from the system table; GetNextHob/GetNextGuidHob walk from
 * a HOB up to the end HOB and return the first match, or NULL. */
VOID *GetHobList(VOID);
VOID *GetNextHob(IN UINT16 Type, IN CONST VOID *HobStart);
VOID *GetNextGuidHob(IN CONST EFI_GUID *Guid, IN CONST VOID *HobStart);
#define GET_HOB_TYPE(Hob) (((CONST EFI_HOB_GENERIC_HEADER *)(Hob))->HobType)
#define GET_HOB_LENGTH(Hob) (((CONST EFI_HOB_GENERIC_HEADER *)(Hob))->HobLength)
#define GET_NEXT_HOB(Hob) ((VOID *)((CONST UINT8 *)(Hob) + GET_HOB_LENGTH(Hob)))
#define END_OF_HOB_LIST(Hob) (GET_HOB_TYPE(Hob) == (UINT16)EFI_HOB_TYPE_END_OF_HOB_LIST)
#define GET_GUID_HOB_DATA(Hob) ((VOID *)((UINT8 *)(Hob) + sizeof(EFI_HOB_GUID_TYPE)))
#define GET_GUID_HOB_DATA_SIZE(Hob) ((UINT16)(GET_HOB_LENGTH(Hob) - sizeof(EFI_HOB_GUID_TYPE)))

/* S3 boot script: each call appends one opcode through the S3 save-state
 * protocol, located on first use in DXE; an SMM driver names its own with
 * S3BootScriptUseProtocol (without one, records are dropped, not sent to
 * the boot services). The result tells whether the record was taken. */
VOID S3BootScriptUseProtocol(IN CONST EFI_S3_SAVE_STATE_PROTOCOL *Protocol);
EFI_STATUS S3BootScriptSaveMemWrite(IN EFI_BOOT_SCRIPT_WIDTH Width, IN UINT64 Address, IN UINTN Count,
                                    IN VOID *Buffer);
EFI_STATUS S3BootScriptSaveIoWrite(IN EFI_BOOT_SCRIPT_WIDTH Width, IN UINT64 Address, IN UINTN Count,
                                   IN VOID *Buffer);
/* Address as EFI_PCI_ADDRESS (bus << 24 | device << 16 | function << 8 | register). */
EFI_STATUS S3BootScriptSavePciCfgWrite(IN EFI_BOOT_SCRIPT_WIDTH Width, IN UINT64 Address, IN UINTN Count,
                                       IN VOID *Buffer);
EFI_STATUS S3BootScriptSaveInformationAsciiString(IN CONST CHAR8 *String);

#endif
