/* The board's own interfaces: the ACPI Global NVS area, the integrated
 * graphics OpRegion (laid out as Intel's published IGD OpRegion format
 * describes), and the protocol whose installation says the legacy video
 * option ROM is in place. */
#ifndef ZARNEFI_PROTOCOL_BOARD_H
#define ZARNEFI_PROTOCOL_BOARD_H

#include "zarnefi/efi_base.h"

typedef struct {
  VOID *Area; /* the Global NVS area the ACPI tables name */
} EFI_GLOBAL_NVS_AREA_PROTOCOL;
#define GLOBAL_NVS_OPREGION_ADDRESS_OFFSET 680 /* dword: the OpRegion's address */
#define GLOBAL_NVS_PANEL_BYTE_OFFSET 186       /* byte mirrored into the OpRegion mailbox */

#define IGD_OPREGION_SIZE SIZE_8KB
#define IGD_OPREGION_VBT_OFFSET 0x400
typedef struct {
  VOID *OpRegion; /* IGD_OPREGION_SIZE bytes of ACPI NVS memory below 4 GiB */
} IGD_OPREGION_PROTOCOL;

extern EFI_GUID gEfiGlobalNvsAreaProtocolGuid;
extern EFI_GUID gIgdOpRegionProtocolGuid;
extern EFI_GUID gLegacyVideoRomReadyProtocolGuid;

#endif
