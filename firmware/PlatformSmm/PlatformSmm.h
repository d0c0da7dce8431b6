/* PlatformSmm's private face: the SMI handlers, the S3 save of PCI
 * configuration, the SPI flash access, the NV variable-store check and the
 * processor-microcode update interface with its flash store. */
#ifndef PLATFORM_SMM_H
#define PLATFORM_SMM_H

#include "zarnefi/efi_lib.h"
#include "zarnefi/efi_smm.h"
#include "zarnefi/hw_access.h"
#include "zarnefi/message_bus.h"

extern "C" EFI_STATUS EFIAPI PlatformSmmEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

/* ---- ACPI power management at PMBASE 0x400, and the board's ports ---- */
#define PM1_STS 0x400        /* 16-bit, write 1 to clear */
#define PM1_EN 0x402         /* 16-bit */
#define PM1_CNT 0x404
#define PM_TIMER 0x408       /* 24-bit count at 3.579545 MHz */
#define PM1_STS_PWRBTN 0x0100u
#define PM1_CNT_SCI_EN 0x00000001u
#define PM1_CNT_SLP_TYP_S5 0x00001C00u
#define PM1_CNT_SLP_EN 0x00002000u
#define PM_TIMER_HZ 3579545u
#define BOARD_S5_WAKE_PORT 0x428
#define BOARD_S3_SAVE_PORT_A 0x430
#define BOARD_S3_SAVE_PORT_B 0x468
#define BOARD_S3_MARK_PORT 0x504
#define BOARD_SMI_CONTROL_PORT 0x530
#define CMOS_INDEX 0x70
#define CMOS_DATA 0x71
#define PCD_TOKEN_S5_WAKE 197

#define SW_SMI_ACPI_ENABLE 0xA0
#define SW_SMI_ACPI_DISABLE 0xA1
#define SW_SMI_BIOS_UPDATE 0x44

EFI_STATUS EFIAPI PowerButtonHandler(IN EFI_HANDLE DispatchHandle, IN CONST VOID *Context, IN OUT VOID *CommBuffer,
                                     IN OUT UINTN *CommBufferSize);
EFI_STATUS EFIAPI S3EntryHandler(IN EFI_HANDLE DispatchHandle, IN CONST VOID *Context, IN OUT VOID *CommBuffer,
                                 IN OUT UINTN *CommBufferSize);
EFI_STATUS EFIAPI S5EntryHandler(IN EFI_HANDLE DispatchHandle, IN CONST VOID *Context, IN OUT VOID *CommBuffer,
                                 IN OUT UINTN *CommBufferSize);
EFI_STATUS EFIAPI AcpiEnableSwSmiHandler(IN EFI_HANDLE DispatchHandle, IN CONST VOID *Context,
                                         IN OUT VOID *CommBuffer, IN OUT UINTN *CommBufferSize);
EFI_STATUS EFIAPI AcpiDisableSwSmiHandler(IN EFI_HANDLE DispatchHandle, IN CONST VOID *Context,
                                          IN OUT VOID *CommBuffer, IN OUT UINTN *CommBufferSize);
EFI_STATUS EFIAPI BiosUpdateApiHandler(IN EFI_HANDLE DispatchHandle, IN CONST VOID *Context, IN OUT VOID *CommBuffer,
                                       IN OUT UINTN *CommBufferSize);

extern BOOLEAN mS5WakeFlag;
/* The NV variable-store check's result. The check is advisory: the handlers
 * are registered before it runs, so the entry point succeeds whatever it
 * finds and keeps the outcome here. */
extern EFI_STATUS mNvStoreStatus;

/* ---- S3 save of PCI configuration ---- */
typedef struct {
  INT32 Type;
  UINT32 A;
  UINT32 B;
} PCI_CONFIG_SAVE_ROW;
#define PCI_SAVE_SELECT 0xFF
#define PCI_SAVE_RANGE 0
#define PCI_SAVE_RANGE_WIDE 1
#define PCI_SAVE_CAPABILITY 2
#define PCI_SAVE_EXTENDED_CAPABILITY 3
#define PCI_CONFIG_SAVE_ROWS 201
extern CONST PCI_CONFIG_SAVE_ROW kPciConfigSaveTable[PCI_CONFIG_SAVE_ROWS];

EFI_STATUS SavePciConfigTableToBootScript(IN CONST PCI_CONFIG_SAVE_ROW *Rows, IN UINTN Count);
EFI_STATUS SavePciConfigToBootScript(VOID);
/* The configuration-space offset of a capability of the function at Ecam,
 * or 0 when it is not present. */
UINT32 FindPciCapability(IN UINTN Ecam, IN UINT8 Id);
UINT32 FindPciExpressCapability(IN UINTN Ecam, IN UINT16 Id);

/* ---- SPI flash ---- */
#define SPI_BASE 0xFED1F800u
#define R_SPI_HSFS 0x04
#define R_SPI_HSFC 0x06
#define R_SPI_FADDR 0x08
#define R_SPI_FDATA0 0x10
#define R_SPI_FREG1 0x58
#define R_SPI_SSFS 0x90
#define B_SPI_HSFS_FDONE 0x0001u
#define B_SPI_HSFS_FCERR 0x0002u
#define B_SPI_HSFS_AEL 0x0004u
#define B_SPI_HSFS_SCIP 0x0020u
#define B_SPI_HSFS_FDV 0x4000u
#define B_SPI_SSFS_SCIP 0x01u
#define B_SPI_SSFS_CDS 0x04u
#define B_SPI_SSFS_FCERR 0x08u
#define B_SPI_SSFS_AEL 0x10u
#define V_SPI_HSFC_WRITE 0x0005u
#define V_SPI_HSFC_ERASE 0x0007u
#define V_SPI_SW_READ_STATUS 0x00402200u
#define V_SPI_SW_PROGRAM 0x00406600u
#define V_SPI_SW_ERASE 0x00004600u
#define V_SPI_SW_READ_ID 0x00420200u
#define SPI_SW_ADDRESS_OFFSET 0x200000u

typedef enum { SpiRead = 0, SpiProgram = 1, SpiErase = 2, SpiReadId = 3 } SPI_ACCESS_TYPE;

/* The board's flash: 4 KiB erase blocks; software sequencing reaches the
 * mapped window through this base (an 8 MiB part mapped below 4 GiB). */
extern UINT32 mSpiEraseBlockSize;
extern UINT32 mSpiSoftwareBaseOffset;
/* Bounds of the waits, in PM-timer ticks, and in polls whatever the timer
 * does; the first bound reached ends the wait. */
#define SPI_CYCLE_TIMEOUT_TICKS (PM_TIMER_HZ / 10)   /* 100 ms */
#define SPI_READY_TIMEOUT_TICKS (PM_TIMER_HZ * 3)    /* 3 s, past a block erase */
#define SPI_WAIT_POLLS 100000u

BOOLEAN SpiWaitCycleDone(VOID);
EFI_STATUS SpiWaitFlashReady(VOID);
EFI_STATUS SpiFlashAccess(IN UINTN Type, IN UINT32 Address, IN OUT UINTN *Length, IN OUT VOID *Buffer);

/* ---- NV variable store ---- */
#define NV_FV_BASE 0xFFF90000u
#define NV_FV_SIZE 0xA000u
#define NV_STORE_BUFFER_SIZE 0x12000u
#define NV_STORE_FRESH_SIZE 0x10000u
typedef struct {
  UINT8 *Buffer;
  UINT32 StoreAddress;
  UINT32 Reserved;
  UINT64 HwErrorTotal; /* variables with attribute bits 0x9 both set */
  UINT64 OtherTotal;
  UINT64 EndOffset;
  UINT64 Reserved2;
} NV_STORE_SUMMARY;
static_assert(sizeof(NV_STORE_SUMMARY) == 48, "summary record");
extern NV_STORE_SUMMARY *mNvStoreSummary;
EFI_STATUS CheckNvVariableStore(VOID);

/* ---- Processor-microcode update interface ---- */
#define MICROCODE_STORE_BASE 0xFFF9A000u
#define MICROCODE_STORE_SIZE 0x4000u
#define MICROCODE_SLOT_SIZE 2048u
#define MICROCODE_SLOTS 8u
#define MICROCODE_MAX_SIZE 16384u
#define MICROCODE_HEADER_SIZE 48u
#define MICROCODE_FLASH_FLAG_ADDRESS 0x70DCu
#define MSR_IA32_PLATFORM_ID 0x17
#define MSR_IA32_BIOS_UPDT_TRIG 0x79
#define MSR_IA32_BIOS_SIGN_ID 0x8B

typedef struct {
  UINT32 HeaderVersion;
  UINT32 UpdateRevision;
  UINT32 Date;
  UINT32 ProcessorSignature;
  UINT32 Checksum;
  UINT32 LoaderRevision;
  UINT32 ProcessorFlags;
  UINT32 DataSize;
  UINT32 TotalSize;
  UINT32 Reserved[3];
} MICROCODE_HEADER;
typedef struct {
  UINT32 Count;
  UINT32 Checksum;
  UINT32 Reserved[3];
} MICROCODE_EXT_TABLE_HEADER;
typedef struct {
  UINT32 ProcessorSignature;
  UINT32 ProcessorFlags;
  UINT32 Checksum;
} MICROCODE_EXT_SIGNATURE;
static_assert(sizeof(MICROCODE_HEADER) == 48, "microcode header");
static_assert(sizeof(MICROCODE_EXT_TABLE_HEADER) == 20, "extended signature table header");
static_assert(sizeof(MICROCODE_EXT_SIGNATURE) == 12, "extended signature");

/* The caller's register image at RSI. */
typedef struct {
  UINT32 Eax;
  UINT32 Ebx;
  UINT32 Ecx;
  UINT32 Edx;
  UINT16 Si;
  UINT16 Reserved1;
  UINT16 Di;
  UINT16 Reserved2;
  UINT32 Eflags;
  UINT16 Es;
  UINT16 Reserved3;
} BIOS_UPDATE_REGISTERS;
#define BIOS_UPDATE_REGISTERS_SIZE 30u /* through ES */
static_assert(OFFSET_OF(BIOS_UPDATE_REGISTERS, Di) == 20, "register image");
static_assert(OFFSET_OF(BIOS_UPDATE_REGISTERS, Eflags) == 24, "register image");
static_assert(OFFSET_OF(BIOS_UPDATE_REGISTERS, Es) == 28, "register image");

#define BIOS_UPDATE_SIGNATURE 0xD042u
/* Returned when RSI names no request of this interface: a warning-class
 * status, so the SMI is not taken as failed. */
#define BIOS_UPDATE_NO_REQUEST ((EFI_STATUS)0x2000000000000000ULL)

#define BIOS_UPDATE_SUCCESS 0x00
#define BIOS_UPDATE_NOT_IMPLEMENTED 0x86
#define BIOS_UPDATE_WRITE_FAILURE 0x91
#define BIOS_UPDATE_BAD_CONTROL_TASK 0x92
#define BIOS_UPDATE_STORAGE_FULL 0x93
#define BIOS_UPDATE_CPU_NOT_PRESENT 0x94
#define BIOS_UPDATE_INVALID_HEADER 0x95
#define BIOS_UPDATE_INVALID_CHECKSUM 0x96
#define BIOS_UPDATE_SECURITY_FAILURE 0x97
#define BIOS_UPDATE_INVALID_REVISION 0x98
#define BIOS_UPDATE_UPDATE_NUM_INVALID 0x99
#define BIOS_UPDATE_NOT_EMPTY 0x9A

typedef struct {
  BOOLEAN Valid;
  UINT32 Signature;
  UINT32 PlatformId;
  BOOLEAN HaveBest;
  UINT32 BestOffset;
  UINT32 BestSize;
  UINT32 BestRevision;
  UINT32 UpdateCount;
  UINT32 FreeSlots;
  UINT32 ReplaceSlots;
} MICROCODE_SCAN_CACHE;
extern MICROCODE_SCAN_CACHE mMicrocodeCache;

/* The SMRAM buffers of the interface: the store image and the caller's update. */
EFI_STATUS MicrocodeInitialize(VOID);
VOID ScanMicrocodeStore(VOID);
EFI_STATUS LoadMicrocodeUpdate(IN CONST UINT8 *Update);
EFI_STATUS PlaceMicrocodeUpdate(IN OUT UINT8 *Image, IN UINTN ImageSize, IN CONST UINT8 *Update, IN UINT32 Size);
EFI_STATUS WriteMicrocodeStore(IN CONST UINT8 *Update, IN UINT32 Size, IN OUT UINT8 *Buffer);
EFI_STATUS ReadMicrocodeSlot(IN CONST UINT8 *Image, IN UINTN Slot, OUT UINT32 *Offset, OUT UINT32 *Size);

#endif
