/* The UEFI system table with its boot and runtime services, the
 * configuration table and the device-path node header. Every slot is at the
 * offset UEFI fixes for it; a service a driver of this board
 * does not call keeps its slot with a plain pointer type. */
#ifndef ZARNEFI_EFI_TABLES_H
#define ZARNEFI_EFI_TABLES_H

#include "zarnefi/efi_base.h"

/* Describes the tables through which a driver calls the firmware. The image entry point receives
   the system table, which leads to the boot services, the runtime services and an array of
   GUID-tagged configuration tables; a call is then a jump through a function pointer at a fixed
   offset. Because the firmware fills these structures and the driver only overlays its own
   declarations on them, order, width and calling convention must agree exactly, and the assertions
   stop the build when a checked offset or size moves. Device-path nodes, which are byte-packed
   records and not tables, are laid out here too. */
typedef struct {
  UINT64 Signature;
  UINT32 Revision;
  /* Size of the whole table that starts with this header, not of the header alone: 376 for the
     boot services declared below. */
  UINT32 HeaderSize;
  /* Computed over HeaderSize bytes with this field taken as 0, so code that replaces a service
     pointer in a table has to recompute it. */
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;
static_assert(sizeof(EFI_TABLE_HEADER) == 24, "table header");

/* The text reads in memory order: on a little-endian machine the lowest byte, 0x49, is stored
   first and is the 'I' that starts the string. */
#define EFI_SYSTEM_TABLE_SIGNATURE 0x5453595320494249ULL   /* "IBI SYST" */
#define EFI_BOOT_SERVICES_SIGNATURE 0x56524553544f4f42ULL  /* "BOOTSERV" */
#define EFI_RUNTIME_SERVICES_SIGNATURE 0x56524553544e5552ULL /* "RUNTSERV" */
#define EFI_DXE_SERVICES_SIGNATURE 0x565245535f455844ULL   /* "DXE_SERV" */

/* Device path nodes: a 4-byte header, the length little-endian in two bytes. */
#pragma pack(push, 1)
typedef struct {
  UINT8 Type;
  UINT8 SubType;
  /* Length of the node including this header, and so the step to the next node. Two bytes instead
     of a UINT16 avoid an alignment demand: 12 is stored as {12, 0}, 0x0104 as {0x04, 0x01}. */
  UINT8 Length[2];
} EFI_DEVICE_PATH_PROTOCOL;
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  /* Packing matters because nodes follow each other without padding: after a 12-byte ACPI node and
     a 6-byte PCI node the next starts at 18, where a UINT32 is not naturally aligned. */
  UINT32 HID;
  UINT32 UID;
} ACPI_HID_DEVICE_PATH;
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  /* Function comes before Device, the reverse of the usual device/function order, so a positional
     initialiser for device 2, function 0 ends in 0, 2. */
  UINT8 Function;
  UINT8 Device;
} PCI_DEVICE_PATH;
#pragma pack(pop)
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "device path header");
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12, "ACPI HID node");
static_assert(sizeof(PCI_DEVICE_PATH) == 6, "PCI node");
#define HARDWARE_DEVICE_PATH 0x01
#define HW_PCI_DP 0x01
/* A subtype has meaning only together with its type: HW_PCI_DP and ACPI_DP are both 1, so code
   must compare both bytes. */
#define ACPI_DEVICE_PATH 0x02
#define ACPI_DP 0x01
/* A path ends with a bare 4-byte node of this type and the subtype below; without it a walker
   would run on into unrelated memory. */
#define END_DEVICE_PATH_TYPE 0x7F
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xFF
#define PNP_EISA_ID_CONST 0x41d0
/* Puts the 16-bit product number above the compressed "PNP" vendor code: 0x0A03, a PCI root
   bridge, becomes 0x0A030000 | 0x41D0 = 0x0A0341D0. */
#define EISA_PNP_ID(id) ((UINT32)(((id) << 16) | PNP_EISA_ID_CONST))

/* Decides which optional arguments of LocateHandle count: AllHandles uses neither,
   ByRegisterNotify takes the registration as SearchKey, and ByProtocol takes the GUID. */
typedef enum { AllHandles, ByRegisterNotify, ByProtocol } EFI_LOCATE_SEARCH_TYPE;
typedef enum { EFI_NATIVE_INTERFACE } EFI_INTERFACE_TYPE;
typedef enum { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific } EFI_RESET_TYPE;

/* Distinct bits, though only certain combinations are valid, such as BY_DRIVER with EXCLUSIVE,
   0x30. */
#define EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL 0x00000001u
#define EFI_OPEN_PROTOCOL_GET_PROTOCOL 0x00000002u
#define EFI_OPEN_PROTOCOL_TEST_PROTOCOL 0x00000004u
#define EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER 0x00000008u
#define EFI_OPEN_PROTOCOL_BY_DRIVER 0x00000010u
#define EFI_OPEN_PROTOCOL_EXCLUSIVE 0x00000020u

/* Returns the previous level, which must be handed to RestoreTPL; the new level may not be below
   the current one. Nested raises are undone in reverse order. */
typedef EFI_TPL(EFIAPI *EFI_RAISE_TPL)(IN EFI_TPL NewTpl);
typedef VOID(EFIAPI *EFI_RESTORE_TPL)(IN EFI_TPL OldTpl);
/* Pages counts 4 KiB units, so 8 KiB is 2. Memory is also an input for some types: with
   AllocateMaxAddress it holds the highest acceptable address on entry and the allocated base on
   return, and has to be set before the call. */
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_PAGES)(IN EFI_ALLOCATE_TYPE Type, IN EFI_MEMORY_TYPE MemoryType,
                                               IN UINTN Pages, IN OUT EFI_PHYSICAL_ADDRESS *Memory);
typedef EFI_STATUS(EFIAPI *EFI_FREE_PAGES)(IN EFI_PHYSICAL_ADDRESS Memory, IN UINTN Pages);
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(IN EFI_MEMORY_TYPE PoolType, IN UINTN Size, OUT VOID **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(IN VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT)(IN UINT32 Type, IN EFI_TPL NotifyTpl,
                                             IN EFI_EVENT_NOTIFY NotifyFunction OPTIONAL,
                                             IN VOID *NotifyContext OPTIONAL, OUT EFI_EVENT *Event);
typedef EFI_STATUS(EFIAPI *EFI_SIGNAL_EVENT)(IN EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_EVENT)(IN EFI_EVENT Event);
/* If *Handle is NULL the firmware creates a handle and stores it there; otherwise the protocol is
   added to the existing one. The interface pointer is recorded, not its contents, so the structure
   must outlive the installation. */
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(IN OUT EFI_HANDLE *Handle, IN EFI_GUID *Protocol,
                                                           IN EFI_INTERFACE_TYPE InterfaceType,
                                                           IN VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_REINSTALL_PROTOCOL_INTERFACE)(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol,
                                                             IN VOID *OldInterface, IN VOID *NewInterface);
/* Interface must be the same pointer that was installed, as it identifies which instance to
   remove. */
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_PROTOCOL_INTERFACE)(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol,
                                                             IN VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_HANDLE_PROTOCOL)(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol,
                                                OUT VOID **Interface);
/* Event is signalled on later installations of the protocol. Instances already present are not
   announced by them, so a driver also has to look once itself; Registration is the key for finding
   the new ones. */
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_PROTOCOL_NOTIFY)(IN EFI_GUID *Protocol, IN EFI_EVENT Event,
                                                         OUT VOID **Registration);
/* BufferSize is in bytes, not handles. When it is too small the call fails and writes the size
   needed: three handles need 24, and the caller retries with a buffer that large. */
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE)(IN EFI_LOCATE_SEARCH_TYPE SearchType, IN EFI_GUID *Protocol OPTIONAL,
                                              IN VOID *SearchKey OPTIONAL, IN OUT UINTN *BufferSize,
                                              OUT EFI_HANDLE *Buffer);
/* A GUID already in the list has its pointer replaced, and a NULL Table removes the entry. */
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_CONFIGURATION_TABLE)(IN EFI_GUID *Guid, IN VOID *Table);
typedef EFI_STATUS(EFIAPI *EFI_STALL)(IN UINTN Microseconds);
/* Interface may be left out only when Attributes is TEST_PROTOCOL, which just asks whether the
   protocol is there. Opens made BY_DRIVER are tracked by agent and controller, so CloseProtocol
   needs the same pair. */
typedef EFI_STATUS(EFIAPI *EFI_OPEN_PROTOCOL)(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol,
                                              OUT VOID **Interface OPTIONAL, IN EFI_HANDLE AgentHandle,
                                              IN EFI_HANDLE ControllerHandle, IN UINT32 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_PROTOCOL)(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol,
                                               IN EFI_HANDLE AgentHandle, IN EFI_HANDLE ControllerHandle);
/* NoHandles is a count, unlike BufferSize in LocateHandle. The firmware allocates the array and
   the caller must release it with FreePool. */
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE_BUFFER)(IN EFI_LOCATE_SEARCH_TYPE SearchType,
                                                     IN EFI_GUID *Protocol OPTIONAL, IN VOID *SearchKey OPTIONAL,
                                                     OUT UINTN *NoHandles, OUT EFI_HANDLE **Buffer);
/* Returns one matching interface without saying which handle holds it; use the handle searches
   when several instances can exist. */
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(IN EFI_GUID *Protocol, IN VOID *Registration OPTIONAL,
                                                OUT VOID **Interface);
/* The arguments after Handle are pairs of GUID and interface pointer, closed by a NULL. The
   compiler cannot check them, and without the NULL the firmware would read past the list. */
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES)(IN OUT EFI_HANDLE *Handle, ...);
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES)(IN EFI_HANDLE Handle, ...);
typedef VOID(EFIAPI *EFI_COPY_MEM)(IN VOID *Destination, IN VOID *Source, IN UINTN Length);
typedef VOID(EFIAPI *EFI_SET_MEM)(IN VOID *Buffer, IN UINTN Size, IN UINT8 Value);
/* With an EventGroup, signalling one event of the group signals the others as well; the group GUID
   is how drivers wait for system-wide moments such as ready to boot. */
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT_EX)(IN UINT32 Type, IN EFI_TPL NotifyTpl,
                                                IN EFI_EVENT_NOTIFY NotifyFunction OPTIONAL,
                                                IN CONST VOID *NotifyContext OPTIONAL,
                                                IN CONST EFI_GUID *EventGroup OPTIONAL, OUT EFI_EVENT *Event);
/* As wide as a function pointer, so later slots stay in place, but not callable. To start using
   such a service, give its slot the proper function type without moving it. */
typedef VOID *EFI_UNUSED_SERVICE; /* a slot no driver of this board calls */

typedef struct {
  EFI_TABLE_HEADER Hdr;
  EFI_RAISE_TPL RaiseTPL;
  EFI_RESTORE_TPL RestoreTPL;
  EFI_ALLOCATE_PAGES AllocatePages;
  EFI_FREE_PAGES FreePages;
  EFI_UNUSED_SERVICE GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  EFI_CREATE_EVENT CreateEvent;
  EFI_UNUSED_SERVICE SetTimer;
  EFI_UNUSED_SERVICE WaitForEvent;
  EFI_SIGNAL_EVENT SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  EFI_UNUSED_SERVICE CheckEvent;
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  EFI_REINSTALL_PROTOCOL_INTERFACE ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  /* Occupies offset 160, between HandleProtocol at 152 and RegisterProtocolNotify at 168. */
  VOID *Reserved;
  EFI_REGISTER_PROTOCOL_NOTIFY RegisterProtocolNotify;
  EFI_LOCATE_HANDLE LocateHandle;
  EFI_UNUSED_SERVICE LocateDevicePath;
  EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;
  EFI_UNUSED_SERVICE LoadImage;
  EFI_UNUSED_SERVICE StartImage;
  EFI_UNUSED_SERVICE Exit;
  EFI_UNUSED_SERVICE UnloadImage;
  EFI_UNUSED_SERVICE ExitBootServices;
  EFI_UNUSED_SERVICE GetNextMonotonicCount;
  EFI_STALL Stall;
  EFI_UNUSED_SERVICE SetWatchdogTimer;
  EFI_UNUSED_SERVICE ConnectController;
  EFI_UNUSED_SERVICE DisconnectController;
  EFI_OPEN_PROTOCOL OpenProtocol;
  EFI_CLOSE_PROTOCOL CloseProtocol;
  EFI_UNUSED_SERVICE OpenProtocolInformation;
  EFI_UNUSED_SERVICE ProtocolsPerHandle;
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES InstallMultipleProtocolInterfaces;
  EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES UninstallMultipleProtocolInterfaces;
  EFI_UNUSED_SERVICE CalculateCrc32;
  EFI_COPY_MEM CopyMem;
  EFI_SET_MEM SetMem;
  EFI_CREATE_EVENT_EX CreateEventEx;
} EFI_BOOT_SERVICES;
/* The first slot follows the 24-byte header, and slot n, counted from 0, lies at 24 + 8n:
   AllocatePool is slot 5, at 64. A swap of two slots that are not checked here moves no offset, so
   compare the order with the UEFI table when editing. */
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, RaiseTPL) == 24, "boot services");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, AllocatePages) == 40, "boot services");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, AllocatePool) == 64, "boot services");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, CreateEvent) == 80, "boot services");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, SignalEvent) == 104, "boot services");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, InstallProtocolInterface) == 128, "boot services");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, HandleProtocol) == 152, "boot services");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, RegisterProtocolNotify) == 168, "boot services");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, InstallConfigurationTable) == 192, "boot services");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, Stall) == 248, "boot services");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, OpenProtocol) == 280, "boot services");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, LocateHandleBuffer) == 312, "boot services");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, LocateProtocol) == 320, "boot services");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces) == 328, "boot services");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, CopyMem) == 352, "boot services");
/* 44 pointer slots after the header: 24 + 44 * 8 = 376. */
static_assert(sizeof(EFI_BOOT_SERVICES) == 376, "boot services");

/* Does not return to the caller, so anything that must reach hardware or storage has to be
   finished first. */
typedef VOID(EFIAPI *EFI_RESET_SYSTEM)(IN EFI_RESET_TYPE ResetType, IN EFI_STATUS ResetStatus, IN UINTN DataSize,
                                       IN VOID *ResetData OPTIONAL);
/* DataSize holds the buffer's capacity on entry and the variable's size on return. A first call
   with 0 fails as too small but yields the size to allocate. */
typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(IN CHAR16 *VariableName, IN EFI_GUID *VendorGuid,
                                             OUT UINT32 *Attributes OPTIONAL, IN OUT UINTN *DataSize,
                                             OUT VOID *Data OPTIONAL);
/* A DataSize of 0 in a plain, non-appending write deletes the variable, so an empty value cannot
   be stored. Name and GUID together identify the variable. */
typedef EFI_STATUS(EFIAPI *EFI_SET_VARIABLE)(IN CHAR16 *VariableName, IN EFI_GUID *VendorGuid, IN UINT32 Attributes,
                                             IN UINTN DataSize, IN VOID *Data);

/* Unlike the boot services, these stay callable after ExitBootServices. */
typedef struct {
  EFI_TABLE_HEADER Hdr;
  EFI_UNUSED_SERVICE GetTime;
  EFI_UNUSED_SERVICE SetTime;
  EFI_UNUSED_SERVICE GetWakeupTime;
  EFI_UNUSED_SERVICE SetWakeupTime;
  EFI_UNUSED_SERVICE SetVirtualAddressMap;
  EFI_UNUSED_SERVICE ConvertPointer;
  EFI_GET_VARIABLE GetVariable;
  EFI_UNUSED_SERVICE GetNextVariableName;
  EFI_SET_VARIABLE SetVariable;
  EFI_UNUSED_SERVICE GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM ResetSystem;
  EFI_UNUSED_SERVICE UpdateCapsule;
  EFI_UNUSED_SERVICE QueryCapsuleCapabilities;
  EFI_UNUSED_SERVICE QueryVariableInfo;
} EFI_RUNTIME_SERVICES;
static_assert(OFFSET_OF(EFI_RUNTIME_SERVICES, GetVariable) == 72, "runtime services");
static_assert(OFFSET_OF(EFI_RUNTIME_SERVICES, ResetSystem) == 104, "runtime services");
/* 14 slots after the header: 24 + 14 * 8 = 136. */
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 136, "runtime services");

/* One entry of an unsorted array: a reader compares VendorGuid entry by entry up to
   NumberOfTableEntries, and the GUID tells it how to interpret VendorTable. */
typedef struct {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
} EFI_CONFIGURATION_TABLE;
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24, "configuration table entry");

typedef struct {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  /* A 4-byte field at 32; the padding after it aligns ConsoleInHandle at 40, which leads to
     RuntimeServices at 88. */
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  VOID *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  VOID *ConOut;
  EFI_HANDLE StandardErrorHandle;
  VOID *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  /* Valid only until ExitBootServices, after which neither this table nor copies of the pointer
     may be used. */
  EFI_BOOT_SERVICES *BootServices;
  /* Number of entries, not bytes. Installing a table can change it along with the array pointer,
     so read both afresh for each search. */
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
} EFI_SYSTEM_TABLE;
static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, RuntimeServices) == 88, "system table");
static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, BootServices) == 96, "system table");
static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, ConfigurationTable) == 112, "system table");
static_assert(sizeof(EFI_SYSTEM_TABLE) == 120, "system table");

/* An error status from a driver's entry point makes the firmware unload the image, so protocols
   and events created before the failure must be removed first. */
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

#endif
