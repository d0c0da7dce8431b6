/* The PI DXE services table: the global coherency domain (GCD) memory and
 * I/O space maps. Alignment arguments are bit counts (2^Alignment). */
#ifndef ZARNEFI_EFI_DXE_H
#define ZARNEFI_EFI_DXE_H

#include "zarnefi/efi_tables.h"

/* Declares the binary interface of the DXE services table, through which drivers add, allocate,
   free and remove ranges of memory and I/O space and read back their descriptors. The enums
   classify ranges and choose how an allocation searches, the descriptors report a range's state,
   and the function types give the table's slots their signatures. Enum values, field order and
   slot order are all fixed by the firmware on the other side, so nothing may be reordered or
   inserted; the static asserts catch layout slips at build time. */
typedef enum {
  EfiGcdMemoryTypeNonExistent,
  EfiGcdMemoryTypeReserved,
  EfiGcdMemoryTypeSystemMemory,
  EfiGcdMemoryTypeMemoryMappedIo,
  EfiGcdMemoryTypePersistent,
  EfiGcdMemoryTypeMoreReliable,
  EfiGcdMemoryTypeMaximum
} EFI_GCD_MEMORY_TYPE;

/* Numbered separately from the memory types: 2 means I/O here but system memory there, so the two
   enums must not be mixed. */
typedef enum { EfiGcdIoTypeNonExistent, EfiGcdIoTypeReserved, EfiGcdIoTypeIo, EfiGcdIoTypeMaximum } EFI_GCD_IO_TYPE;

/* Chooses how BaseAddress is used on input: ignored for the "any" searches, an upper limit for the
   "max address" ones, and the exact base for EfiGcdAllocateAddress. */
typedef enum {
  EfiGcdAllocateAnySearchBottomUp,
  EfiGcdAllocateMaxAddressSearchBottomUp,
  EfiGcdAllocateAddress,
  EfiGcdAllocateAnySearchTopDown,
  EfiGcdAllocateMaxAddressSearchTopDown,
  EfiGcdMaxAllocateType
} EFI_GCD_ALLOCATE_TYPE;

typedef struct {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  /* Capabilities are the attributes the range can support; Attributes are those now in force. Both
     take EFI_MEMORY_ bits. */
  UINT64 Capabilities;
  UINT64 Attributes;
  /* Four bytes at offset 32, followed by four of padding, so that ImageHandle lands on 40. */
  EFI_GCD_MEMORY_TYPE GcdMemoryType;
  /* The owner of an allocated range; null while nobody has allocated it. */
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
} EFI_GCD_MEMORY_SPACE_DESCRIPTOR;
static_assert(OFFSET_OF(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, GcdMemoryType) == 32, "GCD memory descriptor");
static_assert(sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR) == 56, "GCD memory descriptor");

typedef struct {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  EFI_GCD_IO_TYPE GcdIoType;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
} EFI_GCD_IO_SPACE_DESCRIPTOR;
/* 8 + 8 + 4, four bytes of padding, then two 8-byte handles: 40. */
static_assert(sizeof(EFI_GCD_IO_SPACE_DESCRIPTOR) == 40, "GCD I/O descriptor");

typedef EFI_STATUS(EFIAPI *EFI_ADD_MEMORY_SPACE)(IN EFI_GCD_MEMORY_TYPE GcdMemoryType,
                                                 IN EFI_PHYSICAL_ADDRESS BaseAddress, IN UINT64 Length,
                                                 IN UINT64 Capabilities);
/* Claims part of a space that was added earlier. BaseAddress carries the request in and the chosen
   base out; an Alignment of 12 asks for a multiple of 2^12, or 4 KB. */
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_MEMORY_SPACE)(IN EFI_GCD_ALLOCATE_TYPE GcdAllocateType,
                                                      IN EFI_GCD_MEMORY_TYPE GcdMemoryType, IN UINTN Alignment,
                                                      IN UINT64 Length, IN OUT EFI_PHYSICAL_ADDRESS *BaseAddress,
                                                      IN EFI_HANDLE ImageHandle,
                                                      IN EFI_HANDLE DeviceHandle OPTIONAL);
/* Reverses an allocation: the range stays in the map but loses its owner. */
typedef EFI_STATUS(EFIAPI *EFI_FREE_MEMORY_SPACE)(IN EFI_PHYSICAL_ADDRESS BaseAddress, IN UINT64 Length);
/* Reverses an add, so a range still allocated has to be freed first. */
typedef EFI_STATUS(EFIAPI *EFI_REMOVE_MEMORY_SPACE)(IN EFI_PHYSICAL_ADDRESS BaseAddress, IN UINT64 Length);
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_SPACE_DESCRIPTOR)(IN EFI_PHYSICAL_ADDRESS BaseAddress,
                                                            OUT EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor);
typedef EFI_STATUS(EFIAPI *EFI_SET_MEMORY_SPACE_ATTRIBUTES)(IN EFI_PHYSICAL_ADDRESS BaseAddress, IN UINT64 Length,
                                                            IN UINT64 Attributes);
/* The service allocates the descriptor array, and the caller releases it with FreePool. */
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_SPACE_MAP)(OUT UINTN *NumberOfDescriptors,
                                                     OUT EFI_GCD_MEMORY_SPACE_DESCRIPTOR **MemorySpaceMap);
typedef EFI_STATUS(EFIAPI *EFI_ADD_IO_SPACE)(IN EFI_GCD_IO_TYPE GcdIoType, IN EFI_PHYSICAL_ADDRESS BaseAddress,
                                             IN UINT64 Length);
/* The same contract as the memory version, with ports in place of addresses; Alignment is again a
   bit count. */
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_IO_SPACE)(IN EFI_GCD_ALLOCATE_TYPE GcdAllocateType,
                                                  IN EFI_GCD_IO_TYPE GcdIoType, IN UINTN Alignment, IN UINT64 Length,
                                                  IN OUT EFI_PHYSICAL_ADDRESS *BaseAddress, IN EFI_HANDLE ImageHandle,
                                                  IN EFI_HANDLE DeviceHandle OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_FREE_IO_SPACE)(IN EFI_PHYSICAL_ADDRESS BaseAddress, IN UINT64 Length);
typedef EFI_STATUS(EFIAPI *EFI_REMOVE_IO_SPACE)(IN EFI_PHYSICAL_ADDRESS BaseAddress, IN UINT64 Length);
typedef EFI_STATUS(EFIAPI *EFI_GET_IO_SPACE_DESCRIPTOR)(IN EFI_PHYSICAL_ADDRESS BaseAddress,
                                                        OUT EFI_GCD_IO_SPACE_DESCRIPTOR *Descriptor);
/* As with the memory map, the returned array belongs to the caller. */
typedef EFI_STATUS(EFIAPI *EFI_GET_IO_SPACE_MAP)(OUT UINTN *NumberOfDescriptors,
                                                 OUT EFI_GCD_IO_SPACE_DESCRIPTOR **IoSpaceMap);

/* Reached by offset in a table the firmware built, so each slot must keep its place even when no
   driver here calls it. */
typedef struct {
  EFI_TABLE_HEADER Hdr;
  EFI_ADD_MEMORY_SPACE AddMemorySpace;
  EFI_ALLOCATE_MEMORY_SPACE AllocateMemorySpace;
  EFI_FREE_MEMORY_SPACE FreeMemorySpace;
  EFI_REMOVE_MEMORY_SPACE RemoveMemorySpace;
  EFI_GET_MEMORY_SPACE_DESCRIPTOR GetMemorySpaceDescriptor;
  EFI_SET_MEMORY_SPACE_ATTRIBUTES SetMemorySpaceAttributes;
  EFI_GET_MEMORY_SPACE_MAP GetMemorySpaceMap;
  EFI_ADD_IO_SPACE AddIoSpace;
  EFI_ALLOCATE_IO_SPACE AllocateIoSpace;
  EFI_FREE_IO_SPACE FreeIoSpace;
  EFI_REMOVE_IO_SPACE RemoveIoSpace;
  EFI_GET_IO_SPACE_DESCRIPTOR GetIoSpaceDescriptor;
  EFI_GET_IO_SPACE_MAP GetIoSpaceMap;
  /* The last five slots carry no usable signature; they only hold the table to its full size. */
  EFI_UNUSED_SERVICE Dispatch;
  EFI_UNUSED_SERVICE Schedule;
  EFI_UNUSED_SERVICE Trust;
  EFI_UNUSED_SERVICE ProcessFirmwareVolume;
  EFI_UNUSED_SERVICE SetMemorySpaceCapabilities;
} EFI_DXE_SERVICES;
static_assert(OFFSET_OF(EFI_DXE_SERVICES, AddMemorySpace) == 24, "DXE services");
/* Four 8-byte pointers after the 24-byte header: 24 + 4 * 8 = 56. */
static_assert(OFFSET_OF(EFI_DXE_SERVICES, GetMemorySpaceDescriptor) == 56, "DXE services");
static_assert(OFFSET_OF(EFI_DXE_SERVICES, AddIoSpace) == 80, "DXE services");
static_assert(OFFSET_OF(EFI_DXE_SERVICES, FreeIoSpace) == 96, "DXE services");
/* Eighteen slots in all: 24 + 18 * 8 = 168. */
static_assert(sizeof(EFI_DXE_SERVICES) == 168, "DXE services");

#endif
