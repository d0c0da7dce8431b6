// The board's SPI flash through the chipset's SPI controller, in hardware
// sequencing when the flash descriptor is valid and software sequencing
// otherwise. Every cycle's error bits are looked at and a program is read
// back, so a protected range or a failed cycle is an error, never a
// silent success. Every wait has two bounds, the ACPI PM timer and a count
// of polls: a timer that does not advance cannot make a wait endless.
#include "PlatformSmm.h"

UINT32 mSpiEraseBlockSize = SIZE_4KB;
UINT32 mSpiSoftwareBaseOffset = 0x600000;

namespace {

// Elapsed time on the 24-bit PM timer, summed poll by poll so that it
// survives any number of wraps.
class PmDeadline {
 public:
  explicit PmDeadline(UINT64 Ticks) : last_(Now()), limit_(Ticks) {}
  BOOLEAN Expired() {
    UINT32 now = Now();
    elapsed_ += (now - last_) & 0xFFFFFFu;
    last_ = now;
    return elapsed_ >= limit_;
  }

 private:
  static UINT32 Now() { return IoRead32(PM_TIMER) & 0xFFFFFFu; }
  UINT32 last_;
  UINT64 elapsed_ = 0;
  UINT64 limit_;
};

BOOLEAN HardwareSequencing() { return (MmioRead16(SPI_BASE + R_SPI_HSFS) & B_SPI_HSFS_FDV) != 0; }

UINT32 HardwareAddress(UINT32 Address) {
  UINT32 limit = (MmioRead32(SPI_BASE + R_SPI_FREG1) >> 16) & 0x1FFFu;
  return Address + (limit + 1) * SIZE_4KB;
}

UINT32 SoftwareAddress(UINT32 Address) { return Address + mSpiSoftwareBaseOffset + SPI_SW_ADDRESS_OFFSET; }

// The done and error bits are write-1-to-clear: writing them back clears them.
VOID ClearHardwareStatus() {
  MmioWrite16(SPI_BASE + R_SPI_HSFS,
              (UINT16)(MmioRead16(SPI_BASE + R_SPI_HSFS) | B_SPI_HSFS_FDONE | B_SPI_HSFS_FCERR | B_SPI_HSFS_AEL));
}
VOID ClearSoftwareStatus() {
  MmioWrite32(SPI_BASE + R_SPI_SSFS, MmioRead32(SPI_BASE + R_SPI_SSFS) | B_SPI_SSFS_CDS | B_SPI_SSFS_FCERR);
}

BOOLEAN CycleFailed(BOOLEAN Hardware) {
  if (Hardware) return (MmioRead16(SPI_BASE + R_SPI_HSFS) & (B_SPI_HSFS_FCERR | B_SPI_HSFS_AEL)) != 0;
  return (MmioRead8(SPI_BASE + R_SPI_SSFS) & (B_SPI_SSFS_FCERR | B_SPI_SSFS_AEL)) != 0;
}

// Polls until the controller has no cycle in progress: a software cycle, or
// with a valid descriptor a hardware one.
BOOLEAN WaitCycleDone(UINT64 Ticks) {
  PmDeadline deadline(Ticks);
  for (UINT32 poll = 0; poll < SPI_WAIT_POLLS; poll++) {
    BOOLEAN busy = (MmioRead8(SPI_BASE + R_SPI_SSFS) & B_SPI_SSFS_SCIP) != 0;
    UINT16 hsfs = MmioRead16(SPI_BASE + R_SPI_HSFS);
    if ((hsfs & B_SPI_HSFS_FDV) && (hsfs & B_SPI_HSFS_SCIP)) busy = TRUE;
    if (!busy) return TRUE;
    if (deadline.Expired()) return FALSE;
  }
  return FALSE;
}

// A software-sequenced cycle that moves at most one dword through data 0.
EFI_STATUS SoftwareCycle(UINT32 FlashAddress, UINT32 Command) {
  ClearSoftwareStatus();
  MmioWrite32(SPI_BASE + R_SPI_FADDR, FlashAddress);
  MmioWrite32(SPI_BASE + R_SPI_SSFS, Command);
  if (!SpiWaitCycleDone()) return EFI_DEVICE_ERROR;
  return CycleFailed(FALSE) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// A program or erase cycle at a mapped address, in the mode the controller
// is in now; its error bits decide the outcome.
EFI_STATUS WriteCycle(UINT32 Address, UINT16 HardwareControl, UINT32 SoftwareCommand) {
  BOOLEAN hardware = HardwareSequencing();
  if (hardware) {
    ClearHardwareStatus();
    MmioWrite32(SPI_BASE + R_SPI_FADDR, HardwareAddress(Address));
    MmioWrite16(SPI_BASE + R_SPI_HSFC, HardwareControl);
  } else {
    ClearSoftwareStatus();
    MmioWrite32(SPI_BASE + R_SPI_FADDR, SoftwareAddress(Address));
    MmioWrite32(SPI_BASE + R_SPI_SSFS, SoftwareCommand);
  }
  // The hardware sequencer's cycle lasts until the part has programmed or
  // erased: it gets the part's time, not a bus cycle's.
  if (!WaitCycleDone(hardware ? SPI_READY_TIMEOUT_TICKS : SPI_CYCLE_TIMEOUT_TICKS)) return EFI_DEVICE_ERROR;
  return CycleFailed(hardware) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS ProgramByte(UINT32 Address, UINT8 Value) {
  EFI_STATUS status = SpiWaitFlashReady();
  if (EFI_ERROR(status)) return status;
  MmioWrite32(SPI_BASE + R_SPI_FDATA0, Value);
  return WriteCycle(Address, V_SPI_HSFC_WRITE, V_SPI_SW_PROGRAM);
}

EFI_STATUS EraseBlock(UINT32 Address) {
  EFI_STATUS status = WriteCycle(Address, V_SPI_HSFC_ERASE, V_SPI_SW_ERASE);
  if (EFI_ERROR(status)) return status;
  // The part ignores commands while it erases: wait before the next block.
  return SpiWaitFlashReady();
}

// What the flash holds now equals Expected (or is erased when Expected is NULL).
BOOLEAN ReadsBack(UINT32 Address, CONST UINT8 *Expected, UINTN Length) {
  UINT8 chunk[64];
  for (UINTN done = 0; done < Length;) {
    UINTN n = Length - done < sizeof(chunk) ? Length - done : sizeof(chunk);
    PhysicalRead(Address + done, chunk, n);
    for (UINTN i = 0; i < n; i++) {
      if (chunk[i] != (Expected != nullptr ? Expected[done + i] : 0xFF)) return FALSE;
    }
    done += n;
  }
  return TRUE;
}

} // namespace

BOOLEAN SpiWaitCycleDone(VOID) { return WaitCycleDone(SPI_CYCLE_TIMEOUT_TICKS); }

EFI_STATUS SpiWaitFlashReady(VOID) {
  PmDeadline deadline(SPI_READY_TIMEOUT_TICKS);
  for (UINT32 poll = 0; poll < SPI_WAIT_POLLS; poll++) {
    EFI_STATUS status = SoftwareCycle(0, V_SPI_SW_READ_STATUS);
    if (EFI_ERROR(status)) return status;
    if ((MmioRead32(SPI_BASE + R_SPI_FDATA0) & BIT0) == 0) return EFI_SUCCESS; // write in progress clear
    if (deadline.Expired()) return EFI_DEVICE_ERROR;
  }
  return EFI_DEVICE_ERROR;
}

EFI_STATUS SpiFlashAccess(UINTN Type, UINT32 Address, UINTN *Length, VOID *Buffer) {
  if (Length == nullptr || (Buffer == nullptr && Type != SpiErase)) return EFI_INVALID_PARAMETER;
  if (!SpiWaitCycleDone()) return EFI_DEVICE_ERROR;
  // Every range lies below 4 GiB, where the flash is mapped.
  if (Type != SpiReadId && *Length > (UINT64)BASE_4GB - Address) return EFI_INVALID_PARAMETER;
  UINT8 *bytes = (UINT8 *)Buffer;
  switch (Type) {
  case SpiRead:
    PhysicalRead(Address, Buffer, *Length);
    return EFI_SUCCESS;
  case SpiProgram: {
    for (UINTN i = 0; i < *Length; i++) {
      EFI_STATUS status = ProgramByte(Address + (UINT32)i, bytes[i]);
      if (EFI_ERROR(status)) return status;
    }
    EFI_STATUS status = SpiWaitFlashReady();
    if (EFI_ERROR(status)) return status;
    return ReadsBack(Address, bytes, *Length) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  }
  case SpiErase: {
    UINT32 block = mSpiEraseBlockSize;
    // A block that is not whole would erase bytes outside the range.
    if (block == 0 || *Length < block || *Length % block != 0 || Address % block != 0) {
      *Length = block;
      return EFI_UNSUPPORTED;
    }
    for (UINTN done = 0; done < *Length; done += block) {
      EFI_STATUS status = EraseBlock(Address + (UINT32)done);
      if (EFI_ERROR(status)) return status;
    }
    return ReadsBack(Address, nullptr, *Length) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  }
  case SpiReadId: {
    EFI_STATUS status = SoftwareCycle(0, V_SPI_SW_READ_ID);
    if (EFI_ERROR(status)) return status;
    UINT32 id = MmioRead32(SPI_BASE + R_SPI_FDATA0);
    CopyMem(Buffer, &id, sizeof(id));
    return EFI_SUCCESS;
  }
  default:
    return EFI_UNSUPPORTED;
  }
}
