// The chipset's sideband bus through the control, data and extended-address
// registers of device 0/0/0.
#include "zarnefi/message_bus.h"

#include "zarnefi/efi_lib.h"
#include "zarnefi/hw_access.h"

UINT32 MessageBusRead(UINT8 Port, UINT8 Register) {
  // Cleared first, so that an extended address left by an earlier access does not apply to this
  // one. Writing MCR then starts the read, and MDR holds its result.
  MmioWrite32(MSG_BUS_MCRX, 0);
  MmioWrite32(MSG_BUS_MCR, MSG_BUS_COMMAND(MSG_BUS_OPCODE_READ, Port, Register));
  return MmioRead32(MSG_BUS_MDR);
}

VOID MessageBusWrite(UINT8 Port, UINT8 Register, UINT32 Value) {
  MmioWrite32(MSG_BUS_MCRX, 0);
  // The data must be in place before the command, since the MCR write sends it.
  MmioWrite32(MSG_BUS_MDR, Value);
  MmioWrite32(MSG_BUS_MCR, MSG_BUS_COMMAND(MSG_BUS_OPCODE_WRITE, Port, Register));
}

// Saves the same three writes, in MessageBusWrite's order, for replay on S3 resume; the bus itself
// is not touched now.
VOID MessageBusWriteRecord(UINT8 Port, UINT8 Register, UINT32 Value) {
  UINT32 zero = 0;
  UINT32 data = Value;
  UINT32 command = MSG_BUS_COMMAND(MSG_BUS_OPCODE_WRITE, Port, Register);
  S3BootScriptSaveMemWrite(EfiBootScriptWidthUint32, MSG_BUS_MCRX, 1, &zero);
  S3BootScriptSaveMemWrite(EfiBootScriptWidthUint32, MSG_BUS_MDR, 1, &data);
  S3BootScriptSaveMemWrite(EfiBootScriptWidthUint32, MSG_BUS_MCR, 1, &command);
}
