/* The one way driver code reaches hardware: memory-mapped registers, I/O
 * ports, PCI configuration through the ECAM window or ports 0xCF8/0xCFC,
 * MSRs, CPUID, and copies from and to physical memory that is not the
 * driver's own (option ROMs, firmware tables). In the EFI build these are
 * volatile accesses and in/out/rdmsr/wrmsr/cpuid instructions
 * (hw_access_efi.cpp); on the host the simulated machine answers them. */
#ifndef ZARNEFI_HW_ACCESS_H
#define ZARNEFI_HW_ACCESS_H

#include "zarnefi/efi_base.h"

UINT8 MmioRead8(IN UINTN Address);
UINT16 MmioRead16(IN UINTN Address);
UINT32 MmioRead32(IN UINTN Address);
UINT64 MmioRead64(IN UINTN Address);
UINT8 MmioWrite8(IN UINTN Address, IN UINT8 Value);
UINT16 MmioWrite16(IN UINTN Address, IN UINT16 Value);
UINT32 MmioWrite32(IN UINTN Address, IN UINT32 Value);
UINT64 MmioWrite64(IN UINTN Address, IN UINT64 Value);

UINT8 IoRead8(IN UINTN Port);
UINT16 IoRead16(IN UINTN Port);
UINT32 IoRead32(IN UINTN Port);
UINT8 IoWrite8(IN UINTN Port, IN UINT8 Value);
UINT16 IoWrite16(IN UINTN Port, IN UINT16 Value);
UINT32 IoWrite32(IN UINTN Port, IN UINT32 Value);

UINT64 AsmReadMsr64(IN UINT32 Index);
UINT64 AsmWriteMsr64(IN UINT32 Index, IN UINT64 Value);
VOID AsmCpuid(IN UINT32 Leaf, IN UINT32 SubLeaf, OUT UINT32 *Eax OPTIONAL, OUT UINT32 *Ebx OPTIONAL,
              OUT UINT32 *Ecx OPTIONAL, OUT UINT32 *Edx OPTIONAL);

VOID PhysicalRead(IN UINT64 Address, OUT VOID *Buffer, IN UINTN Length);
VOID PhysicalWrite(IN UINT64 Address, IN CONST VOID *Buffer, IN UINTN Length);

/* PCI configuration helpers built on the accessors above. */
#define PCI_ECAM_BASE 0xE0000000u
#define PCI_ECAM_ADDRESS(bus, dev, func, reg)                                                    \
  ((UINTN)PCI_ECAM_BASE + ((UINTN)(bus) << 20) + ((UINTN)(dev) << 15) + ((UINTN)(func) << 12) + (UINTN)(reg))
#define PCI_CF8_ADDRESS(bus, dev, func, reg)                                                     \
  (0x80000000u | ((UINT32)(bus) << 16) | ((UINT32)(dev) << 11) | ((UINT32)(func) << 8) | ((UINT32)(reg) & 0xFCu))
UINT16 PciCf8Read16(IN UINT32 Bus, IN UINT32 Device, IN UINT32 Function, IN UINT32 Register);
UINT16 PciCf8Write16(IN UINT32 Bus, IN UINT32 Device, IN UINT32 Function, IN UINT32 Register, IN UINT16 Value);
UINT32 PciCf8Read32(IN UINT32 Bus, IN UINT32 Device, IN UINT32 Function, IN UINT32 Register);
UINT32 PciCf8Write32(IN UINT32 Bus, IN UINT32 Device, IN UINT32 Function, IN UINT32 Register, IN UINT32 Value);

#endif
