/* EFI_CPU_IO2_PROTOCOL (PI volume 5) and EFI_METRONOME_ARCH_PROTOCOL (PI
 * volume 2): the processor's memory and I/O cycles, and the tick source of
 * bounded waits. */
#ifndef ZARNEFI_PROTOCOL_CPU_IO_H
#define ZARNEFI_PROTOCOL_CPU_IO_H

#include "zarnefi/efi_base.h"

/* Lays out two firmware tables that callers reach by pointer: one gives memory and I/O cycles a
   single shared signature, the other pairs a wait function with the length of its tick. The width
   values run in three groups of four, so value & 3 is the log2 of the access size. */
typedef enum {
  EfiCpuIoWidthUint8,
  EfiCpuIoWidthUint16,
  EfiCpuIoWidthUint32,
  EfiCpuIoWidthUint64,
  EfiCpuIoWidthFifoUint8,
  EfiCpuIoWidthFifoUint16,
  EfiCpuIoWidthFifoUint32,
  EfiCpuIoWidthFifoUint64,
  EfiCpuIoWidthFillUint8,
  EfiCpuIoWidthFillUint16,
  EfiCpuIoWidthFillUint32,
  EfiCpuIoWidthFillUint64,
  EfiCpuIoWidthMaximum
} EFI_CPU_IO_PROTOCOL_WIDTH;

typedef struct _EFI_CPU_IO2_PROTOCOL EFI_CPU_IO2_PROTOCOL;
/* Count is in units of Width, not bytes: EfiCpuIoWidthUint16 with Count 4 moves 8 bytes, and
   Buffer must hold them. */
typedef EFI_STATUS(EFIAPI *EFI_CPU_IO_PROTOCOL_IO_MEM)(IN EFI_CPU_IO2_PROTOCOL *This,
                                                       IN EFI_CPU_IO_PROTOCOL_WIDTH Width, IN UINT64 Address,
                                                       IN UINTN Count, IN OUT VOID *Buffer);
typedef struct {
  EFI_CPU_IO_PROTOCOL_IO_MEM Read;
  EFI_CPU_IO_PROTOCOL_IO_MEM Write;
} EFI_CPU_IO_PROTOCOL_ACCESS;
struct _EFI_CPU_IO2_PROTOCOL {
  EFI_CPU_IO_PROTOCOL_ACCESS Mem;
  EFI_CPU_IO_PROTOCOL_ACCESS Io;
};
static_assert(sizeof(EFI_CPU_IO2_PROTOCOL) == 32, "CPU I/O 2");

typedef struct _EFI_METRONOME_ARCH_PROTOCOL EFI_METRONOME_ARCH_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_METRONOME_WAIT_FOR_TICK)(IN EFI_METRONOME_ARCH_PROTOCOL *This,
                                                        IN UINT32 TickNumber);
struct _EFI_METRONOME_ARCH_PROTOCOL {
  EFI_METRONOME_WAIT_FOR_TICK WaitForTick;
  /* Divide a wait by this and round up, or it ends early: 25 us is 250 units, which at a period of
     100 takes 3 ticks. */
  UINT32 TickPeriod; /* in 100 ns units */
};
static_assert(OFFSET_OF(EFI_METRONOME_ARCH_PROTOCOL, TickPeriod) == 8, "metronome");

extern EFI_GUID gEfiCpuIo2ProtocolGuid;
extern EFI_GUID gEfiMetronomeArchProtocolGuid;

#endif
