// The accessors on the real machine: volatile memory accesses and the
// processor's port, MSR and CPUID instructions. EFI build only.
#include "zarnefi/hw_access.h"

// The volatile cast makes the compiler emit one access of exactly this width for each call,
// neither merged nor dropped. Address is used directly as a pointer, so it must be mapped.
UINT8 MmioRead8(UINTN Address) { return *(volatile UINT8 *)Address; }
UINT16 MmioRead16(UINTN Address) { return *(volatile UINT16 *)Address; }
UINT32 MmioRead32(UINTN Address) { return *(volatile UINT32 *)Address; }
UINT64 MmioRead64(UINTN Address) { return *(volatile UINT64 *)Address; }
// Returns the Value passed in, not a read-back, so a call makes a single access; a caller that
// needs what the register kept must read it.
UINT8 MmioWrite8(UINTN Address, UINT8 Value) {
  *(volatile UINT8 *)Address = Value;
  return Value;
}
UINT16 MmioWrite16(UINTN Address, UINT16 Value) {
  *(volatile UINT16 *)Address = Value;
  return Value;
}
UINT32 MmioWrite32(UINTN Address, UINT32 Value) {
  *(volatile UINT32 *)Address = Value;
  return Value;
}
UINT64 MmioWrite64(UINTN Address, UINT64 Value) {
  *(volatile UINT64 *)Address = Value;
  return Value;
}

// The port is cut to 16 bits, so 0x10CF8 would reach 0x0CF8. The "Nd" constraint allows an
// immediate for constants up to 255 and DX otherwise.
UINT8 IoRead8(UINTN Port) {
  UINT8 v;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(v) : "Nd"((UINT16)Port));
  return v;
}
UINT16 IoRead16(UINTN Port) {
  UINT16 v;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(v) : "Nd"((UINT16)Port));
  return v;
}
UINT32 IoRead32(UINTN Port) {
  UINT32 v;
  __asm__ __volatile__("inl %w1, %0" : "=a"(v) : "Nd"((UINT16)Port));
  return v;
}
UINT8 IoWrite8(UINTN Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"((UINT16)Port));
  return Value;
}
UINT16 IoWrite16(UINTN Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"((UINT16)Port));
  return Value;
}
UINT32 IoWrite32(UINTN Port, UINT32 Value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"((UINT16)Port));
  return Value;
}

UINT64 AsmReadMsr64(UINT32 Index) {
  UINT32 lo, hi;
  __asm__ __volatile__("rdmsr" : "=a"(lo), "=d"(hi) : "c"(Index));
  // The widening cast must come before the shift: hi = 1 and lo = 2 give 0x100000002.
  return ((UINT64)hi << 32) | lo;
}
UINT64 AsmWriteMsr64(UINT32 Index, UINT64 Value) {
  __asm__ __volatile__("wrmsr" : : "c"(Index), "a"((UINT32)Value), "d"((UINT32)(Value >> 32)));
  return Value;
}
// The instruction overwrites all four registers, so the results land in locals first; a null
// pointer skips that result.
VOID AsmCpuid(UINT32 Leaf, UINT32 SubLeaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 a, b, c, d;
  __asm__ __volatile__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(Leaf), "c"(SubLeaf));
  if (Eax) *Eax = a;
  if (Ebx) *Ebx = b;
  if (Ecx) *Ecx = c;
  if (Edx) *Edx = d;
}

// Copies one byte at a time, so a wide register in the range sees byte accesses. A Length of 0
// touches nothing.
VOID PhysicalRead(UINT64 Address, VOID *Buffer, UINTN Length) {
  volatile CONST UINT8 *s = (volatile CONST UINT8 *)(UINTN)Address;
  UINT8 *d = (UINT8 *)Buffer;
  for (UINTN i = 0; i < Length; i++) d[i] = s[i];
}
VOID PhysicalWrite(UINT64 Address, CONST VOID *Buffer, UINTN Length) {
  volatile UINT8 *d = (volatile UINT8 *)(UINTN)Address;
  CONST UINT8 *s = (CONST UINT8 *)Buffer;
  for (UINTN i = 0; i < Length; i++) d[i] = s[i];
}
