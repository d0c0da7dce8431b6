/* The PI SMM environment (volume 4) as an SMM driver of this board sees it:
 * the SMM system table, EFI_SMM_BASE2_PROTOCOL that hands it out, the CPU
 * save state through EFI_SMM_CPU_PROTOCOL, and the power-button, sleep and
 * software-SMI dispatch protocols that call a driver's handlers. */
#ifndef ZARNEFI_EFI_SMM_H
#define ZARNEFI_EFI_SMM_H

#include "zarnefi/efi_tables.h"
#include "zarnefi/protocol_cpu_io.h"

/* ---- SMM system table ---- */
#define SMM_SMST_SIGNATURE SIGNATURE_32('S', 'M', 'S', 'T')

/* Gives an SMM driver the binary interfaces it needs from load time to the handling of an SMI.
   While loading, the driver finds the base protocol through the boot services and asks it for the
   SMM system table; from that table it locates the dispatch protocols and registers handlers that
   share one signature. When an SMI arrives, the dispatcher calls the handler, which can use the
   CPU protocol to read or change the interrupted processor's saved registers. The tables are
   filled in by other firmware, so field order and size must not change. */
typedef struct _EFI_SMM_SYSTEM_TABLE2 EFI_SMM_SYSTEM_TABLE2;
/* One signature serves all the dispatch protocols below, so the meaning of CommBuffer depends on
   the source: a software SMI passes an EFI_SMM_SW_CONTEXT. Context is the registration context,
   and the optional pointers may be NULL, so a handler has to test them before use. */
typedef EFI_STATUS(EFIAPI *EFI_SMM_HANDLER_ENTRY_POINT2)(IN EFI_HANDLE DispatchHandle, IN CONST VOID *Context OPTIONAL,
                                                         IN OUT VOID *CommBuffer OPTIONAL,
                                                         IN OUT UINTN *CommBufferSize OPTIONAL);
/* With a HandlerType the handler is called for communications carrying that GUID; with NULL it
   becomes a root handler, called on SMIs regardless of source. Keep the returned handle, as it is
   what SmiHandlerUnRegister takes. */
typedef EFI_STATUS(EFIAPI *EFI_SMM_INTERRUPT_REGISTER)(IN EFI_SMM_HANDLER_ENTRY_POINT2 Handler,
                                                       IN CONST EFI_GUID *HandlerType OPTIONAL,
                                                       OUT EFI_HANDLE *DispatchHandle);
typedef EFI_STATUS(EFIAPI *EFI_SMM_INTERRUPT_UNREGISTER)(IN EFI_HANDLE DispatchHandle);

/* The SMM I/O services share the CPU I/O 2 layout. */
typedef EFI_CPU_IO2_PROTOCOL EFI_SMM_CPU_IO2_PROTOCOL;

struct _EFI_SMM_SYSTEM_TABLE2 {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *SmmFirmwareVendor;
  /* Four bytes of padding follow this field, which puts the next pointer at 40 and SmmIo at 48. */
  UINT32 SmmFirmwareRevision;
  EFI_UNUSED_SERVICE SmmInstallConfigurationTable;
  /* Embedded by value, not through a pointer: its 32 bytes run from 48 to 80, where
     SmmAllocatePool begins. A change in the CPU I/O 2 layout would therefore move the slots after
     it. */
  EFI_SMM_CPU_IO2_PROTOCOL SmmIo;
  EFI_ALLOCATE_POOL SmmAllocatePool;
  EFI_FREE_POOL SmmFreePool;
  EFI_ALLOCATE_PAGES SmmAllocatePages;
  EFI_FREE_PAGES SmmFreePages;
  EFI_UNUSED_SERVICE SmmStartupThisAp;
  /* A zero-based processor index, the same numbering that ReadSaveState and WriteSaveState take as
     CpuIndex; valid values are below NumberOfCpus. */
  UINTN CurrentlyExecutingCpu;
  UINTN NumberOfCpus;
  /* Array with one size per processor, parallel to the pointers in CpuSaveState. */
  UINTN *CpuSaveStateSize;
  VOID **CpuSaveState;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *SmmConfigurationTable;
  EFI_INSTALL_PROTOCOL_INTERFACE SmmInstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE SmmUninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL SmmHandleProtocol;
  EFI_UNUSED_SERVICE SmmRegisterProtocolNotify;
  EFI_LOCATE_HANDLE SmmLocateHandle;
  EFI_LOCATE_PROTOCOL SmmLocateProtocol;
  EFI_UNUSED_SERVICE SmiManage;
  EFI_SMM_INTERRUPT_REGISTER SmiHandlerRegister;
  EFI_SMM_INTERRUPT_UNREGISTER SmiHandlerUnRegister;
};
static_assert(OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmIo) == 48, "SMST");
static_assert(OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmAllocatePool) == 80, "SMST");
static_assert(OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, NumberOfCpus) == 128, "SMST");
static_assert(OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmInstallProtocolInterface) == 168, "SMST");
static_assert(OFFSET_OF(EFI_SMM_SYSTEM_TABLE2, SmmLocateProtocol) == 208, "SMST");
/* The last slot, SmiHandlerUnRegister, begins at 232 and takes 8 bytes, so a slot added or dropped
   anywhere changes this total. */
static_assert(sizeof(EFI_SMM_SYSTEM_TABLE2) == 240, "SMST");

/* ---- SMM base 2: reached through the boot services while the driver loads ---- */
typedef struct _EFI_SMM_BASE2_PROTOCOL EFI_SMM_BASE2_PROTOCOL;
/* The answer comes back through InSmram; the returned status only tells whether the query itself
   worked. */
typedef EFI_STATUS(EFIAPI *EFI_SMM_INSIDE_OUT2)(IN CONST EFI_SMM_BASE2_PROTOCOL *This, OUT BOOLEAN *InSmram);
/* Meant to be called from a driver's entry point while it runs in SMM; outside SMM the call fails
   and gives no table, so the status must be checked before Smst is used. */
typedef EFI_STATUS(EFIAPI *EFI_SMM_GET_SMST_LOCATION2)(IN CONST EFI_SMM_BASE2_PROTOCOL *This,
                                                       IN OUT EFI_SMM_SYSTEM_TABLE2 **Smst);
struct _EFI_SMM_BASE2_PROTOCOL {
  EFI_SMM_INSIDE_OUT2 InSmm;
  EFI_SMM_GET_SMST_LOCATION2 GetSmstLocation;
};

/* ---- CPU save state ---- */
typedef enum {
  /* The numbers are fixed by the PI specification and are not consecutive, RIP being 46 and RFLAGS
     51, so a register must be named by its constant and not by counting on from another. */
  EFI_SMM_SAVE_STATE_REGISTER_RAX = 38,
  EFI_SMM_SAVE_STATE_REGISTER_RBX = 39,
  EFI_SMM_SAVE_STATE_REGISTER_RCX = 40,
  EFI_SMM_SAVE_STATE_REGISTER_RDX = 41,
  EFI_SMM_SAVE_STATE_REGISTER_RSP = 42,
  EFI_SMM_SAVE_STATE_REGISTER_RBP = 43,
  EFI_SMM_SAVE_STATE_REGISTER_RSI = 44,
  EFI_SMM_SAVE_STATE_REGISTER_RDI = 45,
  EFI_SMM_SAVE_STATE_REGISTER_RIP = 46,
  EFI_SMM_SAVE_STATE_REGISTER_RFLAGS = 51,
  /* From 512 up the values name no plain register but information derived from the save state;
     this one fills an EFI_SMM_SAVE_STATE_IO_INFO. */
  EFI_SMM_SAVE_STATE_REGISTER_IO = 512,
  EFI_SMM_SAVE_STATE_REGISTER_LMA = 513,
  EFI_SMM_SAVE_STATE_REGISTER_PROCESSOR_ID = 514
} EFI_SMM_SAVE_STATE_REGISTER;

typedef enum {
  /* The value is the power of two of the access size: 1 << 2 = 4 bytes for UINT32. */
  EFI_SMM_SAVE_STATE_IO_WIDTH_UINT8 = 0,
  EFI_SMM_SAVE_STATE_IO_WIDTH_UINT16 = 1,
  EFI_SMM_SAVE_STATE_IO_WIDTH_UINT32 = 2,
  EFI_SMM_SAVE_STATE_IO_WIDTH_UINT64 = 3
} EFI_SMM_SAVE_STATE_IO_WIDTH;
typedef enum { EFI_SMM_SAVE_STATE_IO_TYPE_INPUT = 1, EFI_SMM_SAVE_STATE_IO_TYPE_OUTPUT = 2 } EFI_SMM_SAVE_STATE_IO_TYPE;

/* What the I/O instruction that raised the SMI did. */
typedef struct {
  /* Only the low bytes covered by IoWidth are meaningful: a one-byte OUT leaves its value in bits
     0 to 7. */
  UINT64 IoData;
  UINT16 IoPort;
  EFI_SMM_SAVE_STATE_IO_WIDTH IoWidth;
  EFI_SMM_SAVE_STATE_IO_TYPE IoType;
} EFI_SMM_SAVE_STATE_IO_INFO;
/* IoData takes 0 to 7, IoPort 8 and 9, then two bytes of padding, the two 4-byte enums at 12 and
   16, and four bytes of tail padding to align the UINT64: 24 in all. */
static_assert(sizeof(EFI_SMM_SAVE_STATE_IO_INFO) == 24, "save-state I/O information");

typedef struct _EFI_SMM_CPU_PROTOCOL EFI_SMM_CPU_PROTOCOL;
/* Width is a byte count, not the I/O width code above, and Buffer must hold that many bytes: 4 for
   a 32-bit register value, 24 for the I/O record. */
typedef EFI_STATUS(EFIAPI *EFI_SMM_READ_SAVE_STATE)(IN CONST EFI_SMM_CPU_PROTOCOL *This, IN UINTN Width,
                                                    IN EFI_SMM_SAVE_STATE_REGISTER Register, IN UINTN CpuIndex,
                                                    OUT VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_SMM_WRITE_SAVE_STATE)(IN CONST EFI_SMM_CPU_PROTOCOL *This, IN UINTN Width,
                                                     IN EFI_SMM_SAVE_STATE_REGISTER Register, IN UINTN CpuIndex,
                                                     IN CONST VOID *Buffer);
struct _EFI_SMM_CPU_PROTOCOL {
  EFI_SMM_READ_SAVE_STATE ReadSaveState;
  EFI_SMM_WRITE_SAVE_STATE WriteSaveState;
};

/* ---- Software SMI dispatch ---- */
typedef struct {
  /* The command value that selects the handler. Register takes this context as IN OUT because
     (UINTN)-1 asks the dispatcher to choose a free value and write it back here; any other value
     must not exceed MaximumSwiValue. */
  UINTN SwSmiInputValue;
} EFI_SMM_SW_REGISTER_CONTEXT;
/* The communication buffer a software-SMI handler gets. */
typedef struct {
  /* Index of the processor that raised the SMI, to be passed as CpuIndex when reading that
     processor's saved registers. */
  UINTN SwSmiCpuIndex;
  UINT8 CommandPort;
  UINT8 DataPort;
} EFI_SMM_SW_CONTEXT;

typedef struct _EFI_SMM_SW_DISPATCH2_PROTOCOL EFI_SMM_SW_DISPATCH2_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_SMM_SW_REGISTER2)(IN CONST EFI_SMM_SW_DISPATCH2_PROTOCOL *This,
                                                 IN EFI_SMM_HANDLER_ENTRY_POINT2 DispatchFunction,
                                                 IN OUT EFI_SMM_SW_REGISTER_CONTEXT *RegisterContext,
                                                 OUT EFI_HANDLE *DispatchHandle);
/* Takes the handle that Register returned, so a driver that may withdraw its handler has to store
   it. */
typedef EFI_STATUS(EFIAPI *EFI_SMM_SW_UNREGISTER2)(IN CONST EFI_SMM_SW_DISPATCH2_PROTOCOL *This,
                                                   IN EFI_HANDLE DispatchHandle);
struct _EFI_SMM_SW_DISPATCH2_PROTOCOL {
  EFI_SMM_SW_REGISTER2 Register;
  EFI_SMM_SW_UNREGISTER2 UnRegister;
  /* The largest input value Register accepts, itself included. */
  UINTN MaximumSwiValue;
};

/* ---- Sleep-state dispatch ---- */
typedef enum { SxS0, SxS1, SxS2, SxS3, SxS4, SxS5, EfiMaximumSleepType } EFI_SLEEP_TYPE;
/* EfiMaximumPhase, like EfiMaximumSleepType, marks the end of the range and is not a value to
   register. */
typedef enum { SxEntry, SxExit, EfiMaximumPhase } EFI_SLEEP_PHASE;
typedef struct {
  /* Type and Phase together select the event: {SxS3, SxEntry}, that is {3, 0}, calls the handler
     on the way into S3, and leaving S3 needs a second registration with SxExit. */
  EFI_SLEEP_TYPE Type;
  EFI_SLEEP_PHASE Phase;
} EFI_SMM_SX_REGISTER_CONTEXT;

typedef struct _EFI_SMM_SX_DISPATCH2_PROTOCOL EFI_SMM_SX_DISPATCH2_PROTOCOL;
/* Here the context is CONST: unlike the software SMI one, it carries nothing back to the caller. */
typedef EFI_STATUS(EFIAPI *EFI_SMM_SX_REGISTER2)(IN CONST EFI_SMM_SX_DISPATCH2_PROTOCOL *This,
                                                 IN EFI_SMM_HANDLER_ENTRY_POINT2 DispatchFunction,
                                                 IN CONST EFI_SMM_SX_REGISTER_CONTEXT *RegisterContext,
                                                 OUT EFI_HANDLE *DispatchHandle);
typedef EFI_STATUS(EFIAPI *EFI_SMM_SX_UNREGISTER2)(IN CONST EFI_SMM_SX_DISPATCH2_PROTOCOL *This,
                                                   IN EFI_HANDLE DispatchHandle);
struct _EFI_SMM_SX_DISPATCH2_PROTOCOL {
  EFI_SMM_SX_REGISTER2 Register;
  EFI_SMM_SX_UNREGISTER2 UnRegister;
};

/* ---- Power-button dispatch ---- */
typedef enum { EfiPowerButtonEntry, EfiPowerButtonExit, EfiPowerButtonMax } EFI_POWER_BUTTON_PHASE;
typedef struct {
  /* Chooses between the button being pressed (entry) and released (exit); a driver that needs both
     registers twice and keeps two handles. */
  EFI_POWER_BUTTON_PHASE Phase;
} EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT;

typedef struct _EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_SMM_POWER_BUTTON_REGISTER2)(IN CONST EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL *This,
                                                           IN EFI_SMM_HANDLER_ENTRY_POINT2 DispatchFunction,
                                                           IN EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT *RegisterContext,
                                                           OUT EFI_HANDLE *DispatchHandle);
typedef EFI_STATUS(EFIAPI *EFI_SMM_POWER_BUTTON_UNREGISTER2)(IN CONST EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL *This,
                                                             IN EFI_HANDLE DispatchHandle);
struct _EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL {
  EFI_SMM_POWER_BUTTON_REGISTER2 Register;
  EFI_SMM_POWER_BUTTON_UNREGISTER2 UnRegister;
};

/* Not CONST, because the locate services take a plain EFI_GUID pointer. */
extern EFI_GUID gEfiSmmBase2ProtocolGuid;
extern EFI_GUID gEfiSmmCpuProtocolGuid;
extern EFI_GUID gEfiSmmSwDispatch2ProtocolGuid;
extern EFI_GUID gEfiSmmSxDispatch2ProtocolGuid;
extern EFI_GUID gEfiSmmPowerButtonDispatch2ProtocolGuid;

/* ---- The SMM services an SMM driver uses (smm_lib.cpp) ---- */
extern EFI_SMM_SYSTEM_TABLE2 *gSmst;
/* Takes the SMM system table from EFI_SMM_BASE2_PROTOCOL and points the S3
 * boot-script functions at the SMM S3 save-state protocol. */
EFI_STATUS SmmLibInitialize(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
/* Whether [Address, Address + Length) lies wholly outside every SMRAM
 * range, without wrapping. The ranges come from EFI_SMM_ACCESS2_PROTOCOL
 * at initialisation; without them no buffer is outside. */
BOOLEAN SmmIsBufferOutsideSmram(IN EFI_PHYSICAL_ADDRESS Address, IN UINT64 Length);
/* SMRAM pool: NULL on failure. */
VOID *SmmAllocatePool(IN EFI_MEMORY_TYPE Type, IN UINTN Size);
/* For buffers from SmmAllocatePool; memory from the boot services' pool belongs to a different
   allocator and must go back through FreePool. */
VOID SmmFreePool(IN VOID *Buffer);
/* An SMM protocol, or NULL. */
VOID *SmmLocateProtocol(IN EFI_GUID *Guid);

#endif
