/* PCI protocols: EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL and EFI_PCI_IO_PROTOCOL
 * (UEFI), EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL (PI volume 5),
 * and the ACPI QWORD address-space descriptors their resource lists use. */
#ifndef ZARNEFI_PROTOCOL_PCI_H
#define ZARNEFI_PROTOCOL_PCI_H

#include "zarnefi/efi_base.h"

/* ---- ACPI address-space descriptors ---- */
#define ACPI_ADDRESS_SPACE_DESCRIPTOR 0x8A
/* A small ACPI item whose low three bits give its length: 0x79 & 7 is 1, so one byte follows. The
   address-space tag has bit 7 set instead, which marks a large item with a 16-bit length. */
#define ACPI_END_TAG_DESCRIPTOR 0x79
#define ACPI_ADDRESS_SPACE_TYPE_MEM 0x00
#define ACPI_ADDRESS_SPACE_TYPE_IO 0x01
#define ACPI_ADDRESS_SPACE_TYPE_BUS 0x02
/* Fits the SpecificFlag field of a memory descriptor: bits 1 and 2 both set ask for prefetchable
   memory. */
#define EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_CACHEABLE_PREFETCHABLE 0x06

#pragma pack(push, 1)
/* Packing is needed because Len sits at the odd offset 1 and the 64-bit fields start at 6; natural
   alignment would move them and break the ACPI byte format. */
typedef struct {
  UINT8 Desc;
  /* Excludes Desc and Len themselves, so a walk over a list steps by Len + 3: 0x2B + 3 = 46 bytes. */
  UINT16 Len;
  UINT8 ResType;
  UINT8 GenFlag;
  UINT8 SpecificFlag;
  /* For memory requests this is 32 or 64 and tells whether the range must lie below 4 GB or may go
     above it. */
  UINT64 AddrSpaceGranularity;
  UINT64 AddrRangeMin;
  /* In a list given to SubmitResources this carries the alignment as a mask, not an end address:
     0xFFF asks for a 4 KB boundary. */
  UINT64 AddrRangeMax;
  /* In the list from GetProposedResources this holds one of the EFI_RESOURCE_ status values
     defined below. */
  UINT64 AddrTranslationOffset;
  UINT64 AddrLen;
} EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR;
typedef struct {
  UINT8 Desc;
  /* Zero is accepted as "no checksum", so a list builder need not sum the descriptors. */
  UINT8 Checksum;
} EFI_ACPI_END_TAG_DESCRIPTOR;
#pragma pack(pop)
static_assert(sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) == 46, "QWORD descriptor");
static_assert(OFFSET_OF(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR, AddrSpaceGranularity) == 6, "QWORD descriptor");
/* One byte, a word and three more bytes make 6; four 64-bit fields then bring AddrLen to 6 + 32 =
   38, and its own 8 bytes end the descriptor at 46. */
static_assert(OFFSET_OF(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR, AddrLen) == 38, "QWORD descriptor");
static_assert(sizeof(EFI_ACPI_END_TAG_DESCRIPTOR) == 2, "end tag");
#define ACPI_QWORD_DESCRIPTOR_LENGTH 0x2B /* the descriptor less its 3-byte header */

/* ---- Root-bridge I/O ---- */
typedef enum {
  EfiPciWidthUint8,
  EfiPciWidthUint16,
  EfiPciWidthUint32,
  EfiPciWidthUint64,
  EfiPciWidthFifoUint8,
  EfiPciWidthFifoUint16,
  EfiPciWidthFifoUint32,
  EfiPciWidthFifoUint64,
  EfiPciWidthFillUint8,
  EfiPciWidthFillUint16,
  EfiPciWidthFillUint32,
  EfiPciWidthFillUint64,
  EfiPciWidthMaximum
} EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH;

typedef enum {
  /* Directions are seen from the device: BusMasterRead means the device reads system memory, so
     the CPU fills the buffer before Map. Choosing the wrong one can lose the data where bounce
     buffers are in use. */
  EfiPciOperationBusMasterRead,
  EfiPciOperationBusMasterWrite,
  EfiPciOperationBusMasterCommonBuffer,
  /* The 64 variants are for devices that can address memory above 4 GB; the plain ones may have to
     be mapped through a low buffer. */
  EfiPciOperationBusMasterRead64,
  EfiPciOperationBusMasterWrite64,
  EfiPciOperationBusMasterCommonBuffer64,
  EfiPciOperationMaximum
} EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION;

#define EFI_PCI_ATTRIBUTE_ISA_MOTHERBOARD_IO 0x0001
#define EFI_PCI_ATTRIBUTE_ISA_IO 0x0002
#define EFI_PCI_ATTRIBUTE_VGA_PALETTE_IO 0x0004
#define EFI_PCI_ATTRIBUTE_VGA_MEMORY 0x0008
#define EFI_PCI_ATTRIBUTE_VGA_IO 0x0010
#define EFI_PCI_ATTRIBUTE_IDE_PRIMARY_IO 0x0020
#define EFI_PCI_ATTRIBUTE_IDE_SECONDARY_IO 0x0040
#define EFI_PCI_ATTRIBUTE_MEMORY_WRITE_COMBINE 0x0080
#define EFI_PCI_ATTRIBUTE_MEMORY_CACHED 0x0800
#define EFI_PCI_ATTRIBUTE_MEMORY_DISABLE 0x1000
/* Passed to AllocateBuffer, this says that the device can produce 64-bit addresses, so the pages
   may come from above 4 GB. */
#define EFI_PCI_ATTRIBUTE_DUAL_ADDRESS_CYCLE 0x8000

/* The address of Pci.Read/Pci.Write: register, function, device and bus
 * in the low 32 bits, an extended register in the upper 32. */
typedef struct {
  UINT8 Register;
  UINT8 Function;
  UINT8 Device;
  UINT8 Bus;
  UINT32 ExtendedRegister;
} EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_PCI_ADDRESS;
static_assert(sizeof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_PCI_ADDRESS) == 8, "PCI address");
/* The fields are joined without masking, so func must stay within 0 to 7 and reg within 0xFF, or
   they spill into their neighbour. Bus 0, device 31, function 0, register 0xDC gives 0x1F00DC. */
#define EFI_PCI_ADDRESS(bus, dev, func, reg)                                                     \
  ((UINT64)(((UINT64)(bus) << 24) | ((UINT64)(dev) << 16) | ((UINT64)(func) << 8) | (UINT64)(reg)))
/* Registers from 0x100 up need this form, because the low register field has only 8 bits. Bus 0,
   device 31, function 0, register 0x100 gives 0x00000100001F0000. With extreg 0 the upper half is
   zero, and the low register field, also 0, applies. */
#define EFI_PCI_ADDRESS_EXT(bus, dev, func, extreg) (EFI_PCI_ADDRESS(bus, dev, func, 0) | ((UINT64)(extreg) << 32))

typedef struct _EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;
/* Repeats the read until (value & Mask) == Value or Delay runs out. Delay is in 100 ns units, so
   10 ms is 100000; Result receives the last value read, also after a timeout. */
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM)(
    IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, IN UINT64 Address,
    IN UINT64 Mask, IN UINT64 Value, IN UINT64 Delay, OUT UINT64 *Result);
/* Mem, Io and Pci share this signature, but for Pci the Address must be built with EFI_PCI_ADDRESS
   or EFI_PCI_ADDRESS_EXT. Count is in units of Width. */
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM)(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                   IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                                                   IN UINT64 Address, IN UINTN Count,
                                                                   IN OUT VOID *Buffer);
typedef struct {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_IO_MEM Write;
} EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS;
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_COPY_MEM)(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                     IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                                                     IN UINT64 DestAddress, IN UINT64 SrcAddress,
                                                                     IN UINTN Count);
/* NumberOfBytes may come back smaller than asked, so a long transfer has to loop over the rest.
   Program the device with DeviceAddress, not HostAddress, and keep Mapping for Unmap. */
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_MAP)(
    IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION Operation,
    IN VOID *HostAddress, IN OUT UINTN *NumberOfBytes, OUT EFI_PHYSICAL_ADDRESS *DeviceAddress, OUT VOID **Mapping);
/* Completes the transfer: after a bus-master write the CPU must not read the buffer until this has
   returned, as the data may still be in a bounce buffer. */
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_UNMAP)(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                  IN VOID *Mapping);
/* Memory for a common-buffer mapping has to come from here, since ordinary pages may not be
   reachable by both CPU and device. Pages counts 4 KB units. */
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ALLOCATE_BUFFER)(
    IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, IN EFI_ALLOCATE_TYPE Type, IN EFI_MEMORY_TYPE MemoryType,
    IN UINTN Pages, OUT VOID **HostAddress, IN UINT64 Attributes);
/* Pages must be the same number that was given to AllocateBuffer for this address. */
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FREE_BUFFER)(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                        IN UINTN Pages, OUT VOID *HostAddress);
/* Pushes posted writes from the bridge to system memory; it belongs after the device has finished
   and before Unmap. */
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FLUSH)(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This);
/* Supports tells which attributes may be set and Attributes which are set now; either pointer may
   be null, but not both. */
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GET_ATTRIBUTES)(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                           OUT UINT64 *Supports OPTIONAL,
                                                                           OUT UINT64 *Attributes OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_SET_ATTRIBUTES)(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                           IN UINT64 Attributes,
                                                                           IN OUT UINT64 *ResourceBase OPTIONAL,
                                                                           IN OUT UINT64 *ResourceLength OPTIONAL);
/* Resources receives a list of the address-space descriptors above, closed by an end tag; it has
   no count, so the tag is what ends a walk. */
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_CONFIGURATION)(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                          OUT VOID **Resources);

struct _EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL {
  EFI_HANDLE ParentHandle;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM PollMem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_POLL_IO_MEM PollIo;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Pci;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_COPY_MEM CopyMem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_MAP Map;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_UNMAP Unmap;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ALLOCATE_BUFFER AllocateBuffer;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FREE_BUFFER FreeBuffer;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_FLUSH Flush;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GET_ATTRIBUTES GetAttributes;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_SET_ATTRIBUTES SetAttributes;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_CONFIGURATION Configuration;
  UINT32 SegmentNumber;
};
static_assert(OFFSET_OF(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Mem) == 24, "root-bridge I/O");
/* One handle, two poll functions and the Mem and Io pairs come first: 7 * 8 = 56. */
static_assert(OFFSET_OF(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Pci) == 56, "root-bridge I/O");
static_assert(OFFSET_OF(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, CopyMem) == 72, "root-bridge I/O");
static_assert(OFFSET_OF(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Flush) == 112, "root-bridge I/O");
static_assert(OFFSET_OF(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Configuration) == 136, "root-bridge I/O");
static_assert(OFFSET_OF(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, SegmentNumber) == 144, "root-bridge I/O");

/* ---- Host-bridge resource allocation ---- */
#define EFI_PCI_HOST_BRIDGE_COMBINE_MEM_PMEM 1
/* Bits reported by GetAllocAttributes: this one says the root bridge has windows above 4 GB, while
   COMBINE_MEM_PMEM says that prefetchable and plain memory share one window. */
#define EFI_PCI_HOST_BRIDGE_MEM64_DECODE 2

/* Passed to NotifyPhase in enumeration order: bus numbers are settled before resources are
   collected, and AllocateResources precedes SetResources. FreeResources is the way back when a
   proposal doesn't fit and the requests must be submitted again. */
typedef enum {
  EfiPciHostBridgeBeginEnumeration,
  EfiPciHostBridgeBeginBusAllocation,
  EfiPciHostBridgeEndBusAllocation,
  EfiPciHostBridgeBeginResourceAllocation,
  EfiPciHostBridgeAllocateResources,
  EfiPciHostBridgeSetResources,
  EfiPciHostBridgeFreeResources,
  EfiPciHostBridgeEndResourceAllocation,
  EfiPciHostBridgeEndEnumeration,
  EfiMaxPciHostBridgeEnumerationPhase
} EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PHASE;

typedef enum {
  EfiPciBeforeChildBusEnumeration,
  EfiPciBeforeResourceCollection
} EFI_PCI_CONTROLLER_RESOURCE_ALLOCATION_PHASE;

/* Translation offsets of GetProposedResources. */
#define EFI_RESOURCE_NONEXISTENT 0xFFFFFFFFFFFFFFFFULL
/* The request was met only in part. Compare this and NONEXISTENT as exact 64-bit values; neither
   is an offset to add to an address. */
#define EFI_RESOURCE_LESS 0xFFFFFFFFFFFFFFFEULL
#define EFI_RESOURCE_SATISFIED 0x0000000000000000ULL

typedef struct _EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL_NOTIFY_PHASE)(
    IN EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *This, IN EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PHASE Phase);
/* Start with a null handle and pass each result back in; EFI_NOT_FOUND marks the end of the root
   bridges. */
typedef EFI_STATUS(EFIAPI *EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL_GET_NEXT_ROOT_BRIDGE)(
    IN EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *This, IN OUT EFI_HANDLE *RootBridgeHandle);
typedef EFI_STATUS(EFIAPI *EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL_GET_ATTRIBUTES)(
    IN EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *This, IN EFI_HANDLE RootBridgeHandle, OUT UINT64 *Attributes);
/* Configuration returns the bus range open to this root bridge as a bus-type descriptor; the
   enumerator hands the range it really used to SetBusNumbers. */
typedef EFI_STATUS(EFIAPI *EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL_START_BUS_ENUMERATION)(
    IN EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *This, IN EFI_HANDLE RootBridgeHandle,
    OUT VOID **Configuration);
typedef EFI_STATUS(EFIAPI *EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL_SET_BUS_NUMBERS)(
    IN EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *This, IN EFI_HANDLE RootBridgeHandle,
    IN VOID *Configuration);
/* Comes before the AllocateResources phase; the answer is then read back through
   GetProposedResources for the same root bridge. */
typedef EFI_STATUS(EFIAPI *EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL_SUBMIT_RESOURCES)(
    IN EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *This, IN EFI_HANDLE RootBridgeHandle,
    IN VOID *Configuration);
typedef EFI_STATUS(EFIAPI *EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL_GET_PROPOSED_RESOURCES)(
    IN EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *This, IN EFI_HANDLE RootBridgeHandle,
    OUT VOID **Configuration);
/* PciAddress is passed by value; at 8 bytes it fits one register in the EFI x64 calling
   convention, so a caller that passes a pointer would hand over a wrong address. */
typedef EFI_STATUS(EFIAPI *EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL_PREPROCESS_CONTROLLER)(
    IN EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *This, IN EFI_HANDLE RootBridgeHandle,
    IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_PCI_ADDRESS PciAddress,
    IN EFI_PCI_CONTROLLER_RESOURCE_ALLOCATION_PHASE Phase);

struct _EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL {
  EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL_NOTIFY_PHASE NotifyPhase;
  EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL_GET_NEXT_ROOT_BRIDGE GetNextRootBridge;
  EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL_GET_ATTRIBUTES GetAllocAttributes;
  EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL_START_BUS_ENUMERATION StartBusEnumeration;
  EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL_SET_BUS_NUMBERS SetBusNumbers;
  EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL_SUBMIT_RESOURCES SubmitResources;
  EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL_GET_PROPOSED_RESOURCES GetProposedResources;
  EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL_PREPROCESS_CONTROLLER PreprocessController;
};
static_assert(sizeof(EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL) == 64, "host-bridge allocation");

/* ---- PCI I/O (what drivers of this board use: configuration reads and the option ROM) ---- */
typedef enum {
  EfiPciIoWidthUint8,
  EfiPciIoWidthUint16,
  EfiPciIoWidthUint32,
  EfiPciIoWidthUint64,
  /* Set by hand because the eight FIFO and fill widths are not listed: 4 + 8 = 12 keeps the bound
     equal to EfiPciWidthMaximum. */
  EfiPciIoWidthMaximum = 12
} EFI_PCI_IO_PROTOCOL_WIDTH;
typedef struct _EFI_PCI_IO_PROTOCOL EFI_PCI_IO_PROTOCOL;
/* Offset is a plain register number with no bus, device or function, because each protocol
   instance belongs to a single PCI function. */
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_CONFIG)(IN EFI_PCI_IO_PROTOCOL *This, IN EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       IN UINT32 Offset, IN UINTN Count, IN OUT VOID *Buffer);
typedef struct {
  EFI_PCI_IO_PROTOCOL_CONFIG Read;
  EFI_PCI_IO_PROTOCOL_CONFIG Write;
} EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS;
struct _EFI_PCI_IO_PROTOCOL {
  VOID *PollMem;
  VOID *PollIo;
  /* Two slots standing for the read and write functions; they keep Pci at its place in the table. */
  VOID *Mem[2];
  VOID *Io[2];
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  VOID *CopyMem;
  VOID *Map;
  VOID *Unmap;
  VOID *AllocateBuffer;
  VOID *FreeBuffer;
  VOID *Flush;
  VOID *GetLocation;
  VOID *Attributes;
  VOID *GetBarAttributes;
  VOID *SetBarAttributes;
  /* Bounds each access to RomImage; check it before following an offset taken from the image. */
  UINT64 RomSize;
  VOID *RomImage;
};
static_assert(OFFSET_OF(EFI_PCI_IO_PROTOCOL, Pci) == 48, "PCI I/O");
/* Six slots, the two of Pci and ten more: 18 * 8 = 144. */
static_assert(OFFSET_OF(EFI_PCI_IO_PROTOCOL, RomSize) == 144, "PCI I/O");
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 160, "PCI I/O");

/* Legacy option-ROM header and PCI data structure. */
#define PCI_EXPANSION_ROM_HEADER_SIGNATURE 0xAA55
/* The offset is relative to the start of the ROM image, so the structure lies at image + word, and
   its signature should be checked before its fields are used. */
#define PCI_ROM_PCIR_OFFSET 0x18 /* word: offset of the PCI data structure */
#define PCI_DATA_STRUCTURE_SIGNATURE SIGNATURE_32('P', 'C', 'I', 'R')
#define PCI_DATA_VENDOR_OFFSET 4
/* Stored lowest byte first, so the base class is at 0x0F: a VGA adapter has 00 00 03 here. */
#define PCI_DATA_CLASS_CODE_OFFSET 0x0D /* three bytes: programming interface, subclass, base class */

extern EFI_GUID gEfiPciRootBridgeIoProtocolGuid;
extern EFI_GUID gEfiPciHostBridgeResourceAllocationProtocolGuid;
extern EFI_GUID gEfiPciIoProtocolGuid;
extern EFI_GUID gEfiDevicePathProtocolGuid;

#endif
