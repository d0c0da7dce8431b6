/* Smaller PI protocols that the board's drivers call:
 * the S3 save-state protocols behind the boot-script functions (volume 5),
 * and the dynamic-PCD protocol (volume 3, addressed by token number). */
#ifndef ZARNEFI_PROTOCOL_MISC_H
#define ZARNEFI_PROTOCOL_MISC_H

#include "zarnefi/efi_base.h"

/* ---- S3 save state ---- */
#define EFI_BOOT_SCRIPT_IO_WRITE_OPCODE 0x00
/* These numbers are what callers pass as OpCode to Write and Insert, and they decide how the
   arguments after it are read. */
#define EFI_BOOT_SCRIPT_IO_READ_WRITE_OPCODE 0x01
#define EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE 0x02
#define EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE 0x03
#define EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE 0x04
#define EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE 0x05
#define EFI_BOOT_SCRIPT_SMBUS_EXECUTE_OPCODE 0x06
#define EFI_BOOT_SCRIPT_STALL_OPCODE 0x07
#define EFI_BOOT_SCRIPT_DISPATCH_OPCODE 0x08
#define EFI_BOOT_SCRIPT_DISPATCH_2_OPCODE 0x09
#define EFI_BOOT_SCRIPT_INFORMATION_OPCODE 0x0A
#define EFI_BOOT_SCRIPT_PCI_CONFIG2_WRITE_OPCODE 0x0B
#define EFI_BOOT_SCRIPT_PCI_CONFIG2_READ_WRITE_OPCODE 0x0C
#define EFI_BOOT_SCRIPT_IO_POLL_OPCODE 0x0D
#define EFI_BOOT_SCRIPT_MEM_POLL_OPCODE 0x0E
#define EFI_BOOT_SCRIPT_PCI_CONFIG_POLL_OPCODE 0x0F
#define EFI_BOOT_SCRIPT_PCI_CONFIG2_POLL_OPCODE 0x10

/* The numbering matches the CPU I/O and PCI root-bridge widths, so value & 3 again gives the log2
   of the size: EfiBootScriptWidthFifoUint32 is 6, 6 & 3 is 2, hence 4 bytes. */
typedef enum {
  EfiBootScriptWidthUint8,
  EfiBootScriptWidthUint16,
  EfiBootScriptWidthUint32,
  EfiBootScriptWidthUint64,
  EfiBootScriptWidthFifoUint8,
  EfiBootScriptWidthFifoUint16,
  EfiBootScriptWidthFifoUint32,
  EfiBootScriptWidthFifoUint64,
  EfiBootScriptWidthFillUint8,
  EfiBootScriptWidthFillUint16,
  EfiBootScriptWidthFillUint32,
  EfiBootScriptWidthFillUint64,
  EfiBootScriptWidthMaximum
} EFI_BOOT_SCRIPT_WIDTH;

/* Write (This, OpCode, ...): the arguments follow the opcode as PI
 * lists them; IO/MEM/PCI_CONFIG writes take (Width,
 * UINT64 Address, UINTN Count, VOID *Buffer), INFORMATION takes (UINT32
 * Length, EFI_PHYSICAL_ADDRESS Information). The SMM variant has the same
 * layout. */
typedef struct _EFI_S3_SAVE_STATE_PROTOCOL EFI_S3_SAVE_STATE_PROTOCOL;
/* The compiler can't convert what follows OpCode, so cast each argument to its exact type: a bare
   int given for a UINT64 address may leave the upper half undefined. */
typedef EFI_STATUS(EFIAPI *EFI_S3_SAVE_STATE_WRITE)(IN CONST EFI_S3_SAVE_STATE_PROTOCOL *This, IN UINTN OpCode, ...);
typedef VOID *EFI_S3_BOOT_SCRIPT_POSITION;
/* TRUE inserts before Position and FALSE after it. With no position given, TRUE means the start of
   the script and FALSE its end. */
typedef EFI_STATUS(EFIAPI *EFI_S3_SAVE_STATE_INSERT)(IN CONST EFI_S3_SAVE_STATE_PROTOCOL *This, IN BOOLEAN BeforeOrAfter,
                                                     IN OUT EFI_S3_BOOT_SCRIPT_POSITION *Position OPTIONAL,
                                                     IN UINTN OpCode, ...);
/* CreateIfNotFound decides whether an unknown Label is added at the place the other arguments name
   or reported as an error. */
typedef EFI_STATUS(EFIAPI *EFI_S3_SAVE_STATE_LABEL)(IN CONST EFI_S3_SAVE_STATE_PROTOCOL *This, IN BOOLEAN BeforeOrAfter,
                                                    IN BOOLEAN CreateIfNotFound,
                                                    IN OUT EFI_S3_BOOT_SCRIPT_POSITION *Position OPTIONAL,
                                                    IN CONST CHAR8 *Label);
/* RelativePosition is unsigned although the result may be -1 for "earlier"; that arrives as all
   ones, so cast it to INTN before testing its sign. */
typedef EFI_STATUS(EFIAPI *EFI_S3_SAVE_STATE_COMPARE)(IN CONST EFI_S3_SAVE_STATE_PROTOCOL *This,
                                                      IN EFI_S3_BOOT_SCRIPT_POSITION Position1,
                                                      IN EFI_S3_BOOT_SCRIPT_POSITION Position2,
                                                      OUT UINTN *RelativePosition);
struct _EFI_S3_SAVE_STATE_PROTOCOL {
  EFI_S3_SAVE_STATE_WRITE Write;
  EFI_S3_SAVE_STATE_INSERT Insert;
  EFI_S3_SAVE_STATE_LABEL Label;
  EFI_S3_SAVE_STATE_COMPARE Compare;
};
static_assert(sizeof(EFI_S3_SAVE_STATE_PROTOCOL) == 32, "S3 save state");

extern EFI_GUID gEfiS3SaveStateProtocolGuid;
extern EFI_GUID gEfiS3SmmSaveStateProtocolGuid;

/* ---- Dynamic PCDs by token number ---- */
typedef UINT8 (EFIAPI *PCD_PROTOCOL_GET8)(IN UINTN TokenNumber);
/* The getters return the bare value with no status, so a caller can't detect a bad token from the
   result. The width called must match the size the token was declared with. */
typedef UINT16 (EFIAPI *PCD_PROTOCOL_GET16)(IN UINTN TokenNumber);
typedef UINT32 (EFIAPI *PCD_PROTOCOL_GET32)(IN UINTN TokenNumber);
typedef UINT64 (EFIAPI *PCD_PROTOCOL_GET64)(IN UINTN TokenNumber);
typedef BOOLEAN (EFIAPI *PCD_PROTOCOL_GET_BOOLEAN)(IN UINTN TokenNumber);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET8)(IN UINTN TokenNumber, IN UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET16)(IN UINTN TokenNumber, IN UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET32)(IN UINTN TokenNumber, IN UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET64)(IN UINTN TokenNumber, IN UINT64 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_BOOLEAN)(IN UINTN TokenNumber, IN BOOLEAN Value);
typedef struct {
  /* Slots typed VOID * only hold their place in the table; calling one needs a cast to the right
     function type first. */
  VOID *SetSku;
  PCD_PROTOCOL_GET8 Get8;
  PCD_PROTOCOL_GET16 Get16;
  PCD_PROTOCOL_GET32 Get32;
  PCD_PROTOCOL_GET64 Get64;
  VOID *GetPtr;
  PCD_PROTOCOL_GET_BOOLEAN GetBool;
  VOID *GetSize;
  /* Seven slots that must stay in number: dropping one would shift every setter below by 8 bytes. */
  VOID *GetEx[7]; /* Get8Ex .. GetSizeEx */
  PCD_PROTOCOL_SET8 Set8;
  PCD_PROTOCOL_SET16 Set16;
  PCD_PROTOCOL_SET32 Set32;
  PCD_PROTOCOL_SET64 Set64;
  VOID *SetPtr;
  PCD_PROTOCOL_SET_BOOLEAN SetBool;
  VOID *SetEx[6]; /* Set8Ex .. SetBoolEx */
  VOID *CallbackOnSet;
  VOID *CancelCallback;
  VOID *GetNextToken;
  VOID *GetNextTokenSpace;
} PCD_PROTOCOL;
/* Eight slots, the seven of GetEx and Set8 come first: 16 * 8 = 128. This catches a lost or extra
   slot in the getter half. */
static_assert(OFFSET_OF(PCD_PROTOCOL, Set16) == 128, "PCD protocol");
static_assert(sizeof(PCD_PROTOCOL) == 248, "PCD protocol");

extern EFI_GUID gPcdProtocolGuid;

/* ---- Variable store ---- */
/* The variable store in an NV firmware volume begins with this header. */
typedef struct {
  EFI_GUID Signature;
  /* Counts the whole store, this header included, so it bounds a walk over the variables that
     follow. */
  UINT32 Size;
  UINT8 Format;
  UINT8 State;
  UINT16 Reserved;
  UINT32 Reserved1;
} VARIABLE_STORE_HEADER;
/* The fields add up to 16 + 4 + 1 + 1 + 2 + 4 = 28 with no padding; the first variable header
   follows on a 4-byte boundary. */
static_assert(sizeof(VARIABLE_STORE_HEADER) == 28, "variable store header");
#define VARIABLE_STORE_FORMATTED 0x5A
#define VARIABLE_STORE_HEALTHY 0xFE
/* One variable: its header, then the name and the data. */
typedef struct {
  UINT16 StartId;
  /* Flash can clear bits without an erase, so a variable changes state by clearing further bits
     here. */
  UINT8 State;
  UINT8 Reserved;
  UINT32 Attributes;
  /* In bytes, with the terminating null of the CHAR16 name: "Setup" takes 12. The data therefore
     starts at header + 32 + NameSize. */
  UINT32 NameSize;
  UINT32 DataSize;
  EFI_GUID VendorGuid;
} VARIABLE_HEADER;
static_assert(sizeof(VARIABLE_HEADER) == 32, "variable header");
#define VARIABLE_DATA 0x55AA
#define EFI_VARIABLE_NON_VOLATILE 0x00000001u
#define EFI_VARIABLE_HARDWARE_ERROR_RECORD 0x00000008u
/* The variable store starts at the volume base plus the word read here: a header length of 0x48
   puts it at base + 0x48. */
#define EFI_FVH_HEADER_LENGTH_OFFSET 0x30 /* word in a firmware-volume header */

extern EFI_GUID gEfiVariableGuid;

#endif
