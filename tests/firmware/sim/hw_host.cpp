// The drivers' hardware accessors on the host: every access goes to the
// current simulated machine.
#include "fwsim.h"
#include "zarnefi/hw_access.h"

using zarn::fwsim::CurrentMachine;

// Implements the drivers' accessor functions as thin calls into the machine returned by
// CurrentMachine, looked up anew on each call. A machine must therefore be set before driver code
// runs, or the lookup throws. Reads pass the access width and narrow the result to it.
UINT8 MmioRead8(UINTN a) { return (UINT8)CurrentMachine().Read(a, 1); }
UINT16 MmioRead16(UINTN a) { return (UINT16)CurrentMachine().Read(a, 2); }
UINT32 MmioRead32(UINTN a) { return (UINT32)CurrentMachine().Read(a, 4); }
UINT64 MmioRead64(UINTN a) { return CurrentMachine().Read(a, 8); }
// The comma expression returns the value passed in, not a read-back, so a write costs no read and
// triggers no read side effects.
UINT8 MmioWrite8(UINTN a, UINT8 v) { return CurrentMachine().Write(a, 1, v), v; }
UINT16 MmioWrite16(UINTN a, UINT16 v) { return CurrentMachine().Write(a, 2, v), v; }
UINT32 MmioWrite32(UINTN a, UINT32 v) { return CurrentMachine().Write(a, 4, v), v; }
UINT64 MmioWrite64(UINTN a, UINT64 v) { return CurrentMachine().Write(a, 8, v), v; }

UINT8 IoRead8(UINTN p) { return (UINT8)CurrentMachine().IoRead((uint32_t)p, 1); }
UINT16 IoRead16(UINTN p) { return (UINT16)CurrentMachine().IoRead((uint32_t)p, 2); }
UINT32 IoRead32(UINTN p) { return CurrentMachine().IoRead((uint32_t)p, 4); }
UINT8 IoWrite8(UINTN p, UINT8 v) { return CurrentMachine().IoWrite((uint32_t)p, 1, v), v; }
UINT16 IoWrite16(UINTN p, UINT16 v) { return CurrentMachine().IoWrite((uint32_t)p, 2, v), v; }
UINT32 IoWrite32(UINTN p, UINT32 v) { return CurrentMachine().IoWrite((uint32_t)p, 4, v), v; }

UINT64 AsmReadMsr64(UINT32 i) { return CurrentMachine().Msr(i); }
UINT64 AsmWriteMsr64(UINT32 i, UINT64 v) { return CurrentMachine().SetMsr(i, v), v; }
// The machine fills all four registers in the order EAX, EBX, ECX, EDX, and callers pass null for
// those they do not want.
VOID AsmCpuid(UINT32 Leaf, UINT32 SubLeaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 regs[4];
  CurrentMachine().Cpuid(Leaf, SubLeaf, regs);
  if (Eax) *Eax = regs[0];
  if (Ebx) *Ebx = regs[1];
  if (Ecx) *Ecx = regs[2];
  if (Edx) *Edx = regs[3];
}

// Buffer copies use the machine's bytewise path, which charges one read for the whole buffer.
VOID PhysicalRead(UINT64 a, VOID *b, UINTN n) { CurrentMachine().PhysRead(a, b, n); }
VOID PhysicalWrite(UINT64 a, CONST VOID *b, UINTN n) { CurrentMachine().PhysWrite(a, b, n); }
