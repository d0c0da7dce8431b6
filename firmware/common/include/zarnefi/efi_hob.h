/* Hand-off blocks (PI volume 3): the list the earlier boot phase leaves,
 * reached through the system table's HOB-list configuration entry. Every
 * HOB starts with the generic header; lengths are multiples of 8. */
#ifndef ZARNEFI_EFI_HOB_H
#define ZARNEFI_EFI_HOB_H

#include "zarnefi/efi_base.h"

/* Fixes the byte layout of the HOB list, so a reader can take it in place from memory without
   copying or parsing. Each record begins with the generic header: a walker tests HobType, casts
   the pointer to the matching structure, then adds HobLength to the block's address to reach the
   next one, until it meets the end type. The assertions tie each complete record's size to that
   layout, since one shifted field would misread data another phase wrote. */
#define EFI_HOB_TYPE_HANDOFF 0x0001
#define EFI_HOB_TYPE_MEMORY_ALLOCATION 0x0002
#define EFI_HOB_TYPE_RESOURCE_DESCRIPTOR 0x0003
#define EFI_HOB_TYPE_GUID_EXTENSION 0x0004
#define EFI_HOB_TYPE_FV 0x0005
#define EFI_HOB_TYPE_CPU 0x0006
#define EFI_HOB_TYPE_UNUSED 0xFFFE
#define EFI_HOB_TYPE_END_OF_HOB_LIST 0xFFFF

typedef struct {
  UINT16 HobType;
  /* Counts the whole block, header included, and is the walker's step: a block at 0x1000 with
     length 48 puts the next at 0x1030. A length of 0 would keep the walk on the same block. */
  UINT16 HobLength;
  UINT32 Reserved;
} EFI_HOB_GENERIC_HEADER;
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "HOB header");

typedef UINT32 EFI_BOOT_MODE;
#define BOOT_WITH_FULL_CONFIGURATION 0x00
#define BOOT_ON_S3_RESUME 0x11

typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  EFI_BOOT_MODE BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
} EFI_HOB_HANDOFF_INFO_TABLE;
/* 8 bytes of header, two 4-byte fields and five 8-byte addresses: 8 + 8 + 40 = 56. */
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56, "PHIT HOB");
#define EFI_HOB_HANDOFF_TABLE_VERSION 0x0009

typedef struct {
  EFI_GUID Name;
  EFI_PHYSICAL_ADDRESS MemoryBaseAddress;
  UINT64 MemoryLength;
  EFI_MEMORY_TYPE MemoryType;
  /* Fills out the 4-byte memory type, so the descriptor is 40 bytes and the whole HOB 48, a
     multiple of 8. */
  UINT8 Reserved[4];
} EFI_HOB_MEMORY_ALLOCATION_HEADER;
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER AllocDescriptor;
} EFI_HOB_MEMORY_ALLOCATION;
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION) == 48, "memory allocation HOB");

typedef UINT32 EFI_RESOURCE_TYPE;
typedef UINT32 EFI_RESOURCE_ATTRIBUTE_TYPE;
#define EFI_RESOURCE_SYSTEM_MEMORY 0x00000000
#define EFI_RESOURCE_MEMORY_MAPPED_IO 0x00000001
#define EFI_RESOURCE_IO 0x00000002
#define EFI_RESOURCE_MEMORY_RESERVED 0x00000005
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Owner;
  EFI_RESOURCE_TYPE ResourceType;
  EFI_RESOURCE_ATTRIBUTE_TYPE ResourceAttribute;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  UINT64 ResourceLength;
} EFI_HOB_RESOURCE_DESCRIPTOR;
static_assert(sizeof(EFI_HOB_RESOURCE_DESCRIPTOR) == 48, "resource descriptor HOB");

/* A GUID-extension HOB: the name, then the owner's data at byte 24. */
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
} EFI_HOB_GUID_TYPE;
/* GET_GUID_HOB_DATA_SIZE subtracts these 24 bytes, so its result includes any padding: 20 bytes of
   data need a 48-byte HOB and are reported as 24. */
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID HOB");

typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  UINT8 SizeOfMemorySpace;
  UINT8 SizeOfIoSpace;
  UINT8 Reserved[6];
} EFI_HOB_CPU;
static_assert(sizeof(EFI_HOB_CPU) == 16, "CPU HOB");

#endif
