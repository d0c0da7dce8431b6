/* The board's chipset sideband (message) bus: registers behind three
 * 32-bit registers of PCI device 0/0/0 in the ECAM window. Shared by the
 * board's DXE and SMM drivers; a recorded write is three S3 boot-script
 * memory writes (extended address 0, data, control) that replay it. */
#ifndef ZARNEFI_MESSAGE_BUS_H
#define ZARNEFI_MESSAGE_BUS_H

#include "zarnefi/efi_base.h"

#define MSG_BUS_MCR 0xE00000D0u  /* control: opcode << 24 | port << 16 | register << 8 | 0xF0 */
#define MSG_BUS_MDR 0xE00000D4u  /* data */
#define MSG_BUS_MCRX 0xE00000D8u /* extended address, written 0 */
#define MSG_BUS_OPCODE_READ 0x10u
#define MSG_BUS_OPCODE_WRITE 0x11u
#define MSG_BUS_BYTE_ENABLES 0xF0u
#define MSG_BUS_COMMAND(opcode, port, reg)                                                       \
  (((UINT32)(opcode) << 24) | ((UINT32)(port) << 16) | (((UINT32)(reg) & 0xFFu) << 8) | MSG_BUS_BYTE_ENABLES)

UINT32 MessageBusRead(IN UINT8 Port, IN UINT8 Register);
VOID MessageBusWrite(IN UINT8 Port, IN UINT8 Register, IN UINT32 Value);
/* Records in the S3 boot script the write of Value to (Port, Register). */
VOID MessageBusWriteRecord(IN UINT8 Port, IN UINT8 Register, IN UINT32 Value);

#endif
