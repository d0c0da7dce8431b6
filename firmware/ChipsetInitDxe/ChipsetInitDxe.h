/* ChipsetInitDxe's private face: the steps of its entry point and the
 * instances behind the protocols it installs. */
#ifndef CHIPSET_INIT_DXE_H
#define CHIPSET_INIT_DXE_H

#include "zarnefi/efi_lib.h"
#include "zarnefi/hw_access.h"
#include "zarnefi/message_bus.h"
#include "zarnefi/protocol_board.h"
#include "zarnefi/protocol_cpu_io.h"
#include "zarnefi/protocol_pci.h"
#include "zarnefi/protocol_smm.h"

/* An error return means the installed protocols have been taken down again, since the image is
   then unloaded. */
extern "C" EFI_STATUS EFIAPI ChipsetInitDxeEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

/* ---- Chipset registers ---- */
#define LPC_BUS 0
/* Bus 0, device 31, function 0 is the LPC bridge, whose configuration space holds the base
   addresses below. */
#define LPC_DEV 31
#define LPC_FUNC 0
#define R_LPC_ACPI_BASE 0x40
/* Bit 0 of this register and of R_LPC_RCBA is no address bit; InitializeChipset masks it off. */
#define R_LPC_GPIO_BASE 0x48
#define R_LPC_RCBA 0xF0
#define MSG_PORT_BUNIT 0x02
#define MSG_PORT_PMC 0x80
#define PCD_TOKEN_CHIPSET_STAGE 32
/* Stored with Set16, so the value has to fit 16 bits. */
#define PCD_CHIPSET_STAGE_DONE 91

/* Runs the two steps below in order on one base address, then waits for the hardware. The entry
   point does not look at the result. */
EFI_STATUS InitializeChipset(VOID);
/* Rcba must come with bit 0 already cleared, because this step and ProgramRcba add plain byte
   offsets to it. */
VOID InitializeRcbaAndMessageBus(IN UINTN Rcba);
VOID ProgramRcba(IN UINTN Rcba);

/* ---- PCI host bridge and root bridge ---- */
#define PCI_HOST_BRIDGE_SIGNATURE SIGNATURE_32('p', 'h', 'b', 'g')
#define PCI_ROOT_BRIDGE_SIGNATURE SIGNATURE_32('p', 'r', 'b', 'g')

/* TypeMax sizes the ResAllocNode and Desc arrays, so it must stay last and a new type goes in
   before it. */
typedef enum { TypeIo = 0, TypeMem32, TypePMem32, TypeMem64, TypePMem64, TypeBus, TypeMax } PCI_RESOURCE_TYPE;
/* ResNone is zero, so the entry point's ZeroMem puts every node in this state. */
typedef enum { ResNone = 0, ResSubmitted = 2, ResAllocated = 3 } RES_STATUS;

typedef struct {
  UINTN Type;
  UINT64 Base;
  UINT64 Length;
  /* A 4 KB boundary is stored as 0xFFF, so (Base + Alignment) & ~Alignment rounds up: 0x1234
     becomes 0x2000. */
  UINT64 Alignment; /* 2^N - 1 */
  RES_STATUS Status;
} PCI_RES_NODE;

#pragma pack(push, 1)
/* Device paths are walked node by node by their lengths, so the end node must follow directly,
   without padding. */
typedef struct {
  ACPI_HID_DEVICE_PATH AcpiDevicePath;
  EFI_DEVICE_PATH_PROTOCOL EndDevicePath;
} PCI_ROOT_BRIDGE_DEVICE_PATH;
/* Six descriptors, one for each type below TypeMax, then the end tag. Packing matters because
   readers step from one descriptor straight to the next. */
typedef struct {
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Desc[TypeMax];
  EFI_ACPI_END_TAG_DESCRIPTOR End;
} PCI_ROOT_BRIDGE_CONFIGURATION;
#pragma pack(pop)

typedef struct {
  UINT32 Signature;
  EFI_HANDLE HostBridgeHandle;
  /* Held by value, so the interface lives inside this image and must be uninstalled before the
     image is unloaded. */
  EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL ResAlloc;
  BOOLEAN CanRestarted;
  BOOLEAN ResourceSubmitted;
  UINT64 AllocationAttributes;
} PCI_HOST_BRIDGE_INSTANCE;

typedef struct {
  UINT32 Signature;
  EFI_HANDLE Handle;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL Io;
  PCI_ROOT_BRIDGE_DEVICE_PATH DevicePath;
  UINT64 BusBase, BusLimit, MemBase, MemLimit, IoBase, IoLimit;
  /* By the protocol's rules, Attributes may hold only bits that are also in Supports. */
  UINT64 Supports;
  UINT64 Attributes;
  /* Indexed by PCI_RESOURCE_TYPE. */
  PCI_RES_NODE ResAllocNode[TypeMax];
  PCI_ROOT_BRIDGE_CONFIGURATION Configuration;
  EFI_CPU_IO2_PROTOCOL *CpuIo;
  EFI_METRONOME_ARCH_PROTOCOL *Metronome;
} PCI_ROOT_BRIDGE_INSTANCE;

/* A bounce-buffer mapping of RootBridgeIoMap. */
typedef struct {
  /* Kept because unmapping a bus-master write has to copy the data back to the caller's buffer,
     which takes the operation and the byte count. */
  UINTN Operation;
  UINTN NumberOfBytes;
  /* Whole pages covering NumberOfBytes: with 4 KB pages, 5000 bytes take 2. */
  UINTN NumberOfPages;
  EFI_PHYSICAL_ADDRESS HostAddress;
  EFI_PHYSICAL_ADDRESS MappedHostAddress;
} MAP_INFO;
/* Three UINTNs and two 64-bit addresses: 3 * 8 + 2 * 8 = 40, which holds only where UINTN is 8
   bytes wide. */
static_assert(sizeof(MAP_INFO) == 40, "mapping record");

/* The entry point zeroes both instances before it installs anything, so values set earlier are
   lost. */
extern PCI_HOST_BRIDGE_INSTANCE mHostBridge;
extern PCI_ROOT_BRIDGE_INSTANCE mRootBridge;

EFI_STATUS InstallPciHostBridge(VOID);
/* Called after InstallPciHostBridge. Either argument may be null, as the entry point passes null
   for a protocol it could not find. */
EFI_STATUS InstallPciRootBridge(IN EFI_METRONOME_ARCH_PROTOCOL *Metronome, IN EFI_CPU_IO2_PROTOCOL *CpuIo);
/* UndoEntry calls this last, and also when InstallPciRootBridge itself has failed, so it must
   handle a half-built pair. */
VOID UninstallPciBridges(VOID);

/* The PCI bus driver announces each stage of enumeration here; bus numbers are settled before
   resources are submitted, allocated and set. */
EFI_STATUS EFIAPI HostBridgeNotifyPhase(IN EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *This,
                                        IN EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PHASE Phase);
/* Works as an iterator: a null handle asks for the first root bridge, and EFI_NOT_FOUND ends the
   walk. */
EFI_STATUS EFIAPI HostBridgeGetNextRootBridge(IN EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *This,
                                              IN OUT EFI_HANDLE *RootBridgeHandle);
EFI_STATUS EFIAPI HostBridgeGetAllocAttributes(IN EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *This,
                                               IN EFI_HANDLE RootBridgeHandle, OUT UINT64 *Attributes);
/* The available bus range goes out here, and the range really used comes back through
   HostBridgeSetBusNumbers. */
EFI_STATUS EFIAPI HostBridgeStartBusEnumeration(IN EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *This,
                                                IN EFI_HANDLE RootBridgeHandle, OUT VOID **Configuration);
EFI_STATUS EFIAPI HostBridgeSetBusNumbers(IN EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *This,
                                          IN EFI_HANDLE RootBridgeHandle, IN VOID *Configuration);
/* Takes the resource needs of the root bridge; HostBridgeGetProposedResources answers them after
   the allocation phase. */
EFI_STATUS EFIAPI HostBridgeSubmitResources(IN EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *This,
                                            IN EFI_HANDLE RootBridgeHandle, IN VOID *Configuration);
EFI_STATUS EFIAPI HostBridgeGetProposedResources(IN EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *This,
                                                 IN EFI_HANDLE RootBridgeHandle, OUT VOID **Configuration);
EFI_STATUS EFIAPI HostBridgePreprocessController(IN EFI_PCI_HOST_BRIDGE_RESOURCE_ALLOCATION_PROTOCOL *This,
                                                 IN EFI_HANDLE RootBridgeHandle,
                                                 IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_PCI_ADDRESS PciAddress,
                                                 IN EFI_PCI_CONTROLLER_RESOURCE_ALLOCATION_PHASE Phase);

/* Delay counts units of 100 ns, so 10000 means 1 ms. The poll succeeds once the value read, masked
   with Mask, equals Value. */
EFI_STATUS EFIAPI RootBridgeIoPollMem(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                      IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, IN UINT64 Address,
                                      IN UINT64 Mask, IN UINT64 Value, IN UINT64 Delay, OUT UINT64 *Result);
EFI_STATUS EFIAPI RootBridgeIoPollIo(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                     IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, IN UINT64 Address,
                                     IN UINT64 Mask, IN UINT64 Value, IN UINT64 Delay, OUT UINT64 *Result);
/* Count is in units of Width, not bytes: four 32-bit accesses move 16 bytes. This holds for the
   other read and write functions too. */
EFI_STATUS EFIAPI RootBridgeIoMemRead(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                      IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, IN UINT64 Address,
                                      IN UINTN Count, IN OUT VOID *Buffer);
EFI_STATUS EFIAPI RootBridgeIoMemWrite(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                       IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, IN UINT64 Address,
                                       IN UINTN Count, IN OUT VOID *Buffer);
EFI_STATUS EFIAPI RootBridgeIoIoRead(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                     IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, IN UINT64 Address,
                                     IN UINTN Count, IN OUT VOID *Buffer);
EFI_STATUS EFIAPI RootBridgeIoIoWrite(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                      IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, IN UINT64 Address,
                                      IN UINTN Count, IN OUT VOID *Buffer);
/* Address packs bus, device, function and register into one byte each, from the top of the low 32
   bits: bus 0, device 31, function 0, register 0xF0 is 0x001F00F0. */
EFI_STATUS EFIAPI RootBridgeIoPciRead(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                      IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, IN UINT64 Address,
                                      IN UINTN Count, IN OUT VOID *Buffer);
EFI_STATUS EFIAPI RootBridgeIoPciWrite(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                       IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, IN UINT64 Address,
                                       IN UINTN Count, IN OUT VOID *Buffer);
/* Takes the direction as a flag. It lacks EFIAPI, so it must not be placed in a protocol slot. */
EFI_STATUS RootBridgeIoPciAccess(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, IN BOOLEAN Read,
                                 IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, IN UINT64 Address, IN UINTN Count,
                                 IN OUT VOID *Buffer);
/* The ranges may overlap; when the destination starts inside the source, the copy has to run from
   the end backwards. */
EFI_STATUS EFIAPI RootBridgeIoCopyMem(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                      IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, IN UINT64 DestAddress,
                                      IN UINT64 SrcAddress, IN UINTN Count);
/* NumberOfBytes may come back smaller than asked, and the caller must then map the rest
   separately. Mapping is the token that RootBridgeIoUnmap needs. */
EFI_STATUS EFIAPI RootBridgeIoMap(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                  IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION Operation, IN VOID *HostAddress,
                                  IN OUT UINTN *NumberOfBytes, OUT EFI_PHYSICAL_ADDRESS *DeviceAddress,
                                  OUT VOID **Mapping);
EFI_STATUS EFIAPI RootBridgeIoUnmap(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, IN VOID *Mapping);
EFI_STATUS EFIAPI RootBridgeIoAllocateBuffer(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, IN EFI_ALLOCATE_TYPE Type,
                                             IN EFI_MEMORY_TYPE MemoryType, IN UINTN Pages, OUT VOID **HostAddress,
                                             IN UINT64 Attributes);
/* Pages has to match the count given to RootBridgeIoAllocateBuffer. */
EFI_STATUS EFIAPI RootBridgeIoFreeBuffer(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, IN UINTN Pages,
                                         OUT VOID *HostAddress);
/* Shares its name with a legacy-region function below; the type of the slot it is assigned to
   selects the overload. */
EFI_STATUS EFIAPI NoOpSuccess(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This);
EFI_STATUS EFIAPI RootBridgeIoGetAttributes(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, OUT UINT64 *Supported,
                                            OUT UINT64 *Attributes);
EFI_STATUS EFIAPI RootBridgeIoSetAttributes(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, IN UINT64 Attributes,
                                            IN OUT UINT64 *ResourceBase, IN OUT UINT64 *ResourceLength);
/* The caller treats the returned descriptor list as read-only and does not free it. */
EFI_STATUS EFIAPI RootBridgeIoConfiguration(IN EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, OUT VOID **Resources);

/* ---- SMRAM access and legacy region ---- */
#define SMM_ACCESS_PRIVATE_DATA_SIGNATURE SIGNATURE_32('4', '5', 's', 'a')
#define LEGACY_REGION_INSTANCE_SIGNATURE SIGNATURE_32('R', 'E', 'G', 'N')
#define MSG_REG_BUNIT_SMRAM_CONTROL 0x04 /* bits 2:1 open, bit 0 lock */
#define SMRAM_CONTROL_OPEN (BIT1 | BIT2)
#define SMRAM_CONTROL_LOCK BIT0
#define MSG_REG_BUNIT_LEGACY_SEGMENTS 0x03 /* bit 2 E segment, bit 1 F segment */
#define LEGACY_SEGMENT_E BIT2
#define LEGACY_SEGMENT_F BIT1
/* 64 KB, the size of one segment: E covers 0xE0000 to 0xEFFFF and F covers 0xF0000 to 0xFFFFF. */
#define LEGACY_REGION_GRANULARITY 0x10000u

extern EFI_GUID gSmramDescriptorHobGuid;

typedef struct {
  UINT32 Signature;
  EFI_HANDLE Handle;
  EFI_SMM_ACCESS2_PROTOCOL SmmAccess;
  /* Element count of the SmramDesc array; the two must change together. */
  UINTN NumberRegions;
  EFI_SMRAM_DESCRIPTOR *SmramDesc;
  UINT64 CurrentState;
} SMM_ACCESS_PRIVATE_DATA;

typedef struct {
  UINT32 Signature;
  EFI_HANDLE Handle;
  EFI_HANDLE ImageHandle;
  EFI_LEGACY_REGION_PROTOCOL LegacyRegion;
} LEGACY_REGION_INSTANCE;

/* The entry point zeroes these two as well before the first install. */
extern SMM_ACCESS_PRIVATE_DATA mSmmAccess;
extern LEGACY_REGION_INSTANCE mLegacyRegion;

/* SMRAM access, legacy region and OpRegion are installed in this order and undone in reverse; each
   uninstall must also be harmless if its install never ran. */
EFI_STATUS InstallSmmAccess2(VOID);
VOID UninstallSmmAccess2(VOID);
EFI_STATUS InstallLegacyRegion(VOID);
VOID UninstallLegacyRegion(VOID);
EFI_STATUS EFIAPI SmmAccess2Open(IN EFI_SMM_ACCESS2_PROTOCOL *This);
EFI_STATUS EFIAPI SmmAccess2Close(IN EFI_SMM_ACCESS2_PROTOCOL *This);
/* Locking is normally one-way until reset, so any opening and closing of SMRAM has to come first. */
EFI_STATUS EFIAPI SmmAccess2Lock(IN EFI_SMM_ACCESS2_PROTOCOL *This);
/* Usually called twice: a buffer that is too small gives EFI_BUFFER_TOO_SMALL and the needed size
   in SmramMapSize. */
EFI_STATUS EFIAPI SmmAccess2GetCapabilities(IN CONST EFI_SMM_ACCESS2_PROTOCOL *This, IN OUT UINTN *SmramMapSize,
                                            IN OUT EFI_SMRAM_DESCRIPTOR *SmramMap);
EFI_STATUS EFIAPI NoOpSuccess(IN EFI_LEGACY_REGION_PROTOCOL *This, IN UINT32 Start, IN UINT32 Length,
                              IN BOOLEAN *On);
/* Start and Length are in bytes: 0xE0000 with 0x20000 spans both the E and the F segment. */
EFI_STATUS LegacyRegionProgramPam(IN UINT32 Start, IN UINT32 Length, IN BOOLEAN Lock);
EFI_STATUS EFIAPI LegacyRegionLock(IN EFI_LEGACY_REGION_PROTOCOL *This, IN UINT32 Start, IN UINT32 Length,
                                   OUT UINT32 *Granularity);
/* Unlike LegacyRegionLock, this lock is meant to last until the next reset. */
EFI_STATUS EFIAPI LegacyRegionBootLock(IN EFI_LEGACY_REGION_PROTOCOL *This, IN UINT32 Start, IN UINT32 Length,
                                       OUT UINT32 *Granularity);
EFI_STATUS EFIAPI LegacyRegionUnLock(IN EFI_LEGACY_REGION_PROTOCOL *This, IN UINT32 Start, IN UINT32 Length,
                                     OUT UINT32 *Granularity);

/* ---- Memory map and graphics OpRegion ---- */
#define IGD_BUS 0
#define IGD_DEV 2
#define IGD_FUNC 0
/* A register value of 0x0050 holds code (0x50 >> 4) & 7 = 5. */
#define R_IGD_GGC 0x52  /* bits 6:4 stolen-memory size code */
#define R_IGD_BSM 0x5C  /* base of stolen memory */
#define R_IGD_ASLE 0xE0 /* 16-bit */
/* The graphics driver finds the OpRegion through this address, so the memory must stay in place
   after boot. */
#define R_IGD_ASLS 0xFC /* OpRegion address */
#define MSG_REG_BUNIT_BOUNDARY 0x08
#define PCI_MMIO_WINDOW_TOP 0xE0000000u
#define LEGACY_VIDEO_ROM 0xC0000u

/* The entry point ignores this status, so a failure here does not undo the installs. */
EFI_STATUS SetupGcdMemoryMap(VOID);
EFI_STATUS InstallIgdOpRegion(VOID);
/* Any event whose notify function lies in this image must be closed here, since a failed entry
   unloads the image. */
VOID UninstallIgdOpRegion(VOID);
EFI_STATUS CopyVbtToOpRegion(IN EFI_EVENT Event, IN VOID *Context);
EFI_STATUS FindIntelVgaOptionRom(VOID);

#endif
