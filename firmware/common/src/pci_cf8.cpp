// PCI configuration through the 0xCF8 address and 0xCFC data ports.
#include "zarnefi/hw_access.h"

// The two ports work as a pair, so no other configuration access may come between the steps.
// Register & 2 picks the half of the dword: register 0x06 is read at 0xCFE.
UINT16 PciCf8Read16(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register) {
  IoWrite32(0xCF8, PCI_CF8_ADDRESS(Bus, Device, Function, Register));
  return IoRead16(0xCFC + (Register & 2));
}

UINT16 PciCf8Write16(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register, UINT16 Value) {
  IoWrite32(0xCF8, PCI_CF8_ADDRESS(Bus, Device, Function, Register));
  return IoWrite16(0xCFC + (Register & 2), Value);
}

// Uses 0xCFC whatever the low bits of Register are, so callers pass multiples of four.
UINT32 PciCf8Read32(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register) {
  IoWrite32(0xCF8, PCI_CF8_ADDRESS(Bus, Device, Function, Register));
  return IoRead32(0xCFC);
}

UINT32 PciCf8Write32(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register, UINT32 Value) {
  IoWrite32(0xCF8, PCI_CF8_ADDRESS(Bus, Device, Function, Register));
  return IoWrite32(0xCFC, Value);
}
