/* EFI_SMM_ACCESS2_PROTOCOL (PI volume 4) with the SMRAM descriptors and
 * their HOB, and the CSM legacy-region protocol that
 * controls the shadow attributes of the BIOS segments below 1 MB. */
#ifndef ZARNEFI_PROTOCOL_SMM_H
#define ZARNEFI_PROTOCOL_SMM_H

#include "zarnefi/efi_base.h"

/* Describes SMRAM regions and the two protocol tables that control access to low memory. A
   region's state is a mask of the bits below, carried in the same descriptor whether it comes from
   the HOB or from GetCapabilities. SMRAM is opened, filled, closed and then locked in that order,
   since locking ends the chance to open it again before a reset. */
#define EFI_SMRAM_OPEN 0x00000001ULL
#define EFI_SMRAM_CLOSED 0x00000002ULL
#define EFI_SMRAM_LOCKED 0x00000004ULL
#define EFI_CACHEABLE 0x00000008ULL
#define EFI_ALLOCATED 0x00000010ULL
#define EFI_NEEDS_TESTING 0x00000020ULL
#define EFI_NEEDS_ECC_INITIALIZATION 0x00000040ULL

typedef struct {
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  /* The address the CPU uses to reach the region, which may differ from PhysicalStart. */
  EFI_PHYSICAL_ADDRESS CpuStart;
  UINT64 PhysicalSize;
  UINT64 RegionState;
} EFI_SMRAM_DESCRIPTOR;
static_assert(sizeof(EFI_SMRAM_DESCRIPTOR) == 32, "SMRAM descriptor");

/* The data of the SMRAM GUID HOB: a count, then the descriptors 8 bytes on. */
typedef struct {
  UINT32 NumberOfSmmReservedRegions;
  /* Declared with one element but followed by as many as the count says: two regions take 8 + 2 *
     32 = 72 bytes, so sizeof must not be used as the data length. */
  EFI_SMRAM_DESCRIPTOR Descriptor[1];
} EFI_SMRAM_HOB_DESCRIPTOR_BLOCK;
static_assert(OFFSET_OF(EFI_SMRAM_HOB_DESCRIPTOR_BLOCK, Descriptor) == 8, "SMRAM HOB block");

typedef struct _EFI_SMM_ACCESS2_PROTOCOL EFI_SMM_ACCESS2_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_SMM_OPEN2)(IN EFI_SMM_ACCESS2_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_SMM_CLOSE2)(IN EFI_SMM_ACCESS2_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_SMM_LOCK2)(IN EFI_SMM_ACCESS2_PROTOCOL *This);
/* SmramMapSize is in bytes: a first call with 0 fails with EFI_BUFFER_TOO_SMALL and returns the
   size needed; a result of 96 means 96 / 32 = 3 descriptors. */
typedef EFI_STATUS(EFIAPI *EFI_SMM_CAPABILITIES2)(IN CONST EFI_SMM_ACCESS2_PROTOCOL *This,
                                                  IN OUT UINTN *SmramMapSize, IN OUT EFI_SMRAM_DESCRIPTOR *SmramMap);
struct _EFI_SMM_ACCESS2_PROTOCOL {
  EFI_SMM_OPEN2 Open;
  EFI_SMM_CLOSE2 Close;
  EFI_SMM_LOCK2 Lock;
  EFI_SMM_CAPABILITIES2 GetCapabilities;
  BOOLEAN LockState;
  BOOLEAN OpenState;
};
static_assert(OFFSET_OF(EFI_SMM_ACCESS2_PROTOCOL, LockState) == 32, "SMM access 2");
static_assert(OFFSET_OF(EFI_SMM_ACCESS2_PROTOCOL, OpenState) == 33, "SMM access 2");

typedef struct _EFI_LEGACY_REGION_PROTOCOL EFI_LEGACY_REGION_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_REGION_DECODE)(IN EFI_LEGACY_REGION_PROTOCOL *This, IN UINT32 Start,
                                                     IN UINT32 Length, IN BOOLEAN *On);
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_REGION_LOCK)(IN EFI_LEGACY_REGION_PROTOCOL *This, IN UINT32 Start,
                                                   IN UINT32 Length, OUT UINT32 *Granularity OPTIONAL);
/* Lock, BootLock and UnLock share one signature, so the compiler can't catch a mix-up. UnLock
   makes a shadowed range writable, Lock write-protects it, and BootLock does so until the next
   reset. */
typedef EFI_LEGACY_REGION_LOCK EFI_LEGACY_REGION_BOOT_LOCK;
typedef EFI_LEGACY_REGION_LOCK EFI_LEGACY_REGION_UNLOCK;
struct _EFI_LEGACY_REGION_PROTOCOL {
  EFI_LEGACY_REGION_DECODE Decode;
  EFI_LEGACY_REGION_LOCK Lock;
  EFI_LEGACY_REGION_BOOT_LOCK BootLock;
  EFI_LEGACY_REGION_UNLOCK UnLock;
};
static_assert(sizeof(EFI_LEGACY_REGION_PROTOCOL) == 32, "legacy region");

extern EFI_GUID gEfiSmmAccess2ProtocolGuid;
extern EFI_GUID gEfiLegacyRegionProtocolGuid;

#endif
