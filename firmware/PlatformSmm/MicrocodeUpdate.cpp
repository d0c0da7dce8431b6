// The processor-microcode update interface (software SMI 0x44) and the
// microcode store of 8 slots in the flash. Nothing a caller names is
// trusted: the register image and the update are copied into SMRAM after
// their ranges are found outside it, and every check runs on the copies.
// Sizes taken from the flash are clamped to the store.
#include "PlatformSmm.h"

// Serves a register-based request to query, write or read microcode updates kept in flash.
// BiosUpdateApiHandler copies the caller's registers, makes sure mMicrocodeCache is filled, runs
// the requested function and writes the registers back. A write goes from FetchUpdate through the
// checks in WriteUpdate to WriteMicrocodeStore, which edits an image of the store and then
// rewrites the flash. The cache holds the processor's identity and the best stored update;
// matching and placement depend on it, so a scan must come first, and a write marks it stale.
MICROCODE_SCAN_CACHE mMicrocodeCache;

namespace {

EFI_SMM_CPU_PROTOCOL *mSmmCpu = nullptr;
// One buffer shared by scanning, reading and writing. Each of those loads the store into it anew,
// so its contents must not be relied on from one operation to the next.
UINT8 *mStoreImage = nullptr; /* MICROCODE_STORE_SIZE bytes of SMRAM */
UINT8 *mUpdateCopy = nullptr; /* MICROCODE_MAX_SIZE bytes of SMRAM */

CONST MICROCODE_HEADER *HeaderAt(CONST UINT8 *Image, UINT32 Offset) {
  return (CONST MICROCODE_HEADER *)(Image + Offset);
}

BOOLEAN SlotEmpty(CONST UINT8 *Image, UINT32 Offset) { return HeaderAt(Image, Offset)->HeaderVersion == 0xFFFFFFFFu; }

// In the Intel format a zero DataSize marks an update of the default size, and its TotalSize is
// not to be used.
UINT32 DeclaredSize(CONST MICROCODE_HEADER *h) { return h->DataSize == 0 ? MICROCODE_SLOT_SIZE : h->TotalSize; }

// The slots a stored update spans: at least its own, at most the rest of the store.
UINT32 StoredSlots(CONST UINT8 *Image, UINT32 Offset) {
  // Held in 64 bits so that rounding up cannot wrap, even for a TotalSize of 0xFFFFFFFF.
  UINT64 size = DeclaredSize(HeaderAt(Image, Offset));
  // Rounds up to whole slots: with 2048-byte slots, 5000 bytes take (5000 + 2047) / 2048 = 3.
  UINT64 slots = (size + MICROCODE_SLOT_SIZE - 1) / MICROCODE_SLOT_SIZE;
  UINT32 left = (MICROCODE_STORE_SIZE - Offset) / MICROCODE_SLOT_SIZE;
  // The minimum of one keeps the loops that step by this count moving; the maximum keeps them
  // inside the store.
  if (slots == 0) slots = 1;
  return slots > left ? left : (UINT32)slots;
}

// The signature must be equal, and the flags are a bit mask of platform IDs: for ID 2 the bit is
// 4, so flags 0x14 match. ProcessorIdentity must have filled the cache.
BOOLEAN MatchesProcessor(UINT32 Signature, UINT32 Flags) {
  return Signature == mMicrocodeCache.Signature && (Flags & (1u << mMicrocodeCache.PlatformId)) != 0;
}

// Adds modulo 2^32; a correct update or extended table sums to zero. Bytes after the last whole
// dword are ignored, and the copy into v avoids unaligned reads.
UINT32 DwordSum(CONST UINT8 *Data, UINTN Length) {
  UINT32 sum = 0;
  for (UINTN i = 0; i + 4 <= Length; i += 4) {
    UINT32 v;
    CopyMem(&v, Data + i, 4);
    sum += v;
  }
  return sum;
}

VOID ProcessorIdentity() {
  UINT32 eax = 0;
  AsmCpuid(1, 0, &eax, nullptr, nullptr, nullptr);
  // Keeps stepping, model, family, type and the extended fields of CPUID leaf 1 and drops the
  // reserved bits, so the value can be compared with a header's signature.
  mMicrocodeCache.Signature = eax & 0x0FFF3FFFu;
  // The platform ID is in bits 52 to 50. Three bits give at most 7, which keeps the shift in
  // MatchesProcessor in range.
  mMicrocodeCache.PlatformId = (UINT32)((AsmReadMsr64(MSR_IA32_PLATFORM_ID) >> 50) & 7);
}

EFI_STATUS ReadStore(UINT8 *Image) {
  UINTN length = MICROCODE_STORE_SIZE;
  return SpiFlashAccess(SpiRead, MICROCODE_STORE_BASE, &length, Image);
}

// The sizes of an update, checked before anything is summed: 48 to 16384
// bytes in dwords, the data inside, and an extended table that fits.
UINT8 CheckUpdateSizes(CONST MICROCODE_HEADER *h, UINT32 *Total) {
  if (h->HeaderVersion != 1 || h->LoaderRevision != 1) return BIOS_UPDATE_INVALID_HEADER;
  UINT32 total = DeclaredSize(h);
  // Tested for default-size updates too, before the caller copies this many bytes into a buffer of
  // MICROCODE_MAX_SIZE.
  if (total > MICROCODE_MAX_SIZE) return BIOS_UPDATE_STORAGE_FULL;
  if (h->DataSize != 0) {
    // The minimum is tested before the header size is subtracted, so the difference cannot wrap.
    // With a 48-byte header and a total of 2048, the data may be at most 2000 bytes.
    if (total < MICROCODE_HEADER_SIZE || total % 4 != 0 || h->DataSize % 4 != 0 ||
        h->DataSize > total - MICROCODE_HEADER_SIZE) {
      return BIOS_UPDATE_INVALID_CHECKSUM;
    }
  }
  *Total = total;
  return BIOS_UPDATE_SUCCESS;
}

// The extended signature table of an update in SMRAM, or NULL; *Bad when
// one is there but does not fit the update.
CONST MICROCODE_EXT_TABLE_HEADER *ExtendedTable(CONST UINT8 *Update, UINT32 Total, BOOLEAN *Bad) {
  *Bad = FALSE;
  CONST MICROCODE_HEADER *h = HeaderAt(Update, 0);
  if (h->DataSize == 0) return nullptr;
  // Cannot go below zero, because CheckUpdateSizes has already found the data inside the total.
  // What remains after the data is the table.
  UINT32 rest = Total - MICROCODE_HEADER_SIZE - h->DataSize;
  if (rest == 0) return nullptr;
  auto *ext = (CONST MICROCODE_EXT_TABLE_HEADER *)(Update + MICROCODE_HEADER_SIZE + h->DataSize);
  // The first half ensures that Count itself is present before it is read. With a 20-byte table
  // header and 12-byte entries, 44 remaining bytes allow a count of 2.
  if (rest < sizeof(*ext) || ext->Count > (rest - sizeof(*ext)) / sizeof(MICROCODE_EXT_SIGNATURE)) {
    *Bad = TRUE;
    return nullptr;
  }
  return ext;
}

// Copies the caller's update into SMRAM and checks it there.
UINT8 FetchUpdate(UINT64 Address, UINT32 *Total) {
  // The header's range is checked by itself because the full length is not known until the header
  // has been read.
  if (!SmmIsBufferOutsideSmram(Address, sizeof(MICROCODE_HEADER))) return BIOS_UPDATE_NOT_IMPLEMENTED;
  MICROCODE_HEADER header;
  PhysicalRead(Address, &header, sizeof(header));
  UINT32 total = 0;
  UINT8 code = CheckUpdateSizes(&header, &total);
  if (code != BIOS_UPDATE_SUCCESS) return code;
  // Now that the length is known, the range is checked again in full; it can be much longer than
  // the header.
  if (!SmmIsBufferOutsideSmram(Address, total)) return BIOS_UPDATE_NOT_IMPLEMENTED;
  PhysicalRead(Address, mUpdateCopy, total);
  // The copy is what counts: its header must give the same sizes.
  UINT32 again = 0;
  // The caller's memory can change between the two reads, so the sizes are taken once more from
  // the bytes that will actually be used.
  code = CheckUpdateSizes(HeaderAt(mUpdateCopy, 0), &again);
  if (code != BIOS_UPDATE_SUCCESS) return code;
  if (again != total) return BIOS_UPDATE_INVALID_CHECKSUM;
  *Total = total;
  return BIOS_UPDATE_SUCCESS;
}

// Runs the checks from cheap to costly and writes only when they pass. The caller's buffer is
// given as a real-mode address: Es 0x9000 and Di 0x0100 mean 0x90100.
UINT8 WriteUpdate(CONST BIOS_UPDATE_REGISTERS *Regs) {
  UINT64 address = (UINT64)Regs->Es * 16 + Regs->Di;
  UINT32 total = 0;
  UINT8 code = FetchUpdate(address, &total);
  if (code != BIOS_UPDATE_SUCCESS) return code;
  CONST MICROCODE_HEADER *h = HeaderAt(mUpdateCopy, 0);
  if (DwordSum(mUpdateCopy, total) != 0) return BIOS_UPDATE_INVALID_CHECKSUM;
  BOOLEAN bad = FALSE;
  CONST MICROCODE_EXT_TABLE_HEADER *ext = ExtendedTable(mUpdateCopy, total, &bad);
  if (bad) return BIOS_UPDATE_INVALID_CHECKSUM;
  BOOLEAN match = FALSE;
  if (ext != nullptr) {
    UINTN length = sizeof(*ext) + (UINTN)ext->Count * sizeof(MICROCODE_EXT_SIGNATURE);
    // The extended table has a checksum of its own, and must sum to zero apart from the whole
    // update.
    if (DwordSum((CONST UINT8 *)ext, length) != 0) return BIOS_UPDATE_INVALID_CHECKSUM;
    auto *entries = (CONST MICROCODE_EXT_SIGNATURE *)(ext + 1);
    for (UINT32 i = 0; i < ext->Count && !match; i++) {
      match = MatchesProcessor(entries[i].ProcessorSignature, entries[i].ProcessorFlags);
    }
  }
  // The header's own signature counts as much as the table's entries; a match in either is enough.
  if (!match) match = MatchesProcessor(h->ProcessorSignature, h->ProcessorFlags);
  if (!match) return BIOS_UPDATE_CPU_NOT_PRESENT;
  // Equal revisions are refused too, so an update must be newer than the best one stored for this
  // processor.
  if (mMicrocodeCache.HaveBest && h->UpdateRevision <= mMicrocodeCache.BestRevision) {
    return BIOS_UPDATE_INVALID_REVISION;
  }
  EFI_STATUS status = WriteMicrocodeStore(mUpdateCopy, total, mStoreImage);
  // The store may have changed whatever the outcome: look at it afresh next time.
  mMicrocodeCache.Valid = FALSE;
  if (status == EFI_VOLUME_FULL) return BIOS_UPDATE_STORAGE_FULL;
  if (status == EFI_LOAD_ERROR) return BIOS_UPDATE_SECURITY_FAILURE;
  if (EFI_ERROR(status)) return BIOS_UPDATE_WRITE_FAILURE;
  return BIOS_UPDATE_SUCCESS;
}

UINT8 ReadUpdate(BIOS_UPDATE_REGISTERS *Regs) {
  if (Regs->Si > 7) return BIOS_UPDATE_UPDATE_NUM_INVALID;
  if (EFI_ERROR(ReadStore(mStoreImage))) return BIOS_UPDATE_WRITE_FAILURE;
  UINT32 offset = 0, size = 0;
  // Fails for a slot in the middle of a longer update, which has no header of its own to read
  // from.
  if (EFI_ERROR(ReadMicrocodeSlot(mStoreImage, Regs->Si, &offset, &size))) return BIOS_UPDATE_NOT_EMPTY;
  UINT64 address = (UINT64)Regs->Es * 16 + Regs->Di;
  // The length comes from ReadMicrocodeSlot, so the destination can be checked only after the slot
  // has been found.
  if (!SmmIsBufferOutsideSmram(address, size)) return BIOS_UPDATE_NOT_IMPLEMENTED;
  PhysicalWrite(address, mStoreImage + offset, size);
  Regs->Ebx = (Regs->Ebx & ~0xFFu) | 1;
  return BIOS_UPDATE_SUCCESS;
}

// The CPU whose I/O write raised this SMI, as its save state shows.
UINTN RaisingCpu() {
  for (UINTN i = 0; i < gSmst->NumberOfCpus; i++) {
    EFI_SMM_SAVE_STATE_IO_INFO io;
    if (!EFI_ERROR(mSmmCpu->ReadSaveState(mSmmCpu, sizeof(io), EFI_SMM_SAVE_STATE_REGISTER_IO, i, &io)) &&
        (io.IoData & 0xFF) == SW_SMI_BIOS_UPDATE) {
      return i;
    }
  }
  return 0;
}

} // namespace

// Gets the buffers once, ahead of the first request. If something is missing, both pointers end up
// null and BiosUpdateApiHandler then turns requests away.
EFI_STATUS MicrocodeInitialize(VOID) {
  ZeroMem(&mMicrocodeCache, sizeof(mMicrocodeCache));
  mSmmCpu = (EFI_SMM_CPU_PROTOCOL *)SmmLocateProtocol(&gEfiSmmCpuProtocolGuid);
  mStoreImage = (UINT8 *)SmmAllocatePool(EfiRuntimeServicesData, MICROCODE_STORE_SIZE);
  mUpdateCopy = (UINT8 *)SmmAllocatePool(EfiRuntimeServicesData, MICROCODE_MAX_SIZE);
  if (mSmmCpu == nullptr || mStoreImage == nullptr || mUpdateCopy == nullptr) {
    SmmFreePool(mStoreImage);
    SmmFreePool(mUpdateCopy);
    mStoreImage = mUpdateCopy = nullptr;
    return EFI_NOT_READY;
  }
  return EFI_SUCCESS;
}

// The register image is found through the RSI of the CPU that raised the SMI. Until the signature
// in its low EAX word is recognised nothing is written back; from then on the image is returned
// with the result, for failures as well.
EFI_STATUS EFIAPI BiosUpdateApiHandler(EFI_HANDLE DispatchHandle, CONST VOID *Context, VOID *CommBuffer,
                                       UINTN *CommBufferSize) {
  if (mSmmCpu == nullptr || mStoreImage == nullptr) return BIOS_UPDATE_NO_REQUEST;
  UINT64 rsi = 0;
  if (EFI_ERROR(mSmmCpu->ReadSaveState(mSmmCpu, sizeof(rsi), EFI_SMM_SAVE_STATE_REGISTER_RSI, RaisingCpu(), &rsi))) {
    return BIOS_UPDATE_NO_REQUEST;
  }
  // Only the low 32 bits are used, so the register image has to lie below 4 GiB.
  UINT32 at = (UINT32)rsi;
  if (at == 0 || at == 0xFFFFFFFFu || !SmmIsBufferOutsideSmram(at, BIOS_UPDATE_REGISTERS_SIZE)) {
    return BIOS_UPDATE_NO_REQUEST;
  }
  BIOS_UPDATE_REGISTERS regs = {};
  PhysicalRead(at, &regs, BIOS_UPDATE_REGISTERS_SIZE);
  if ((regs.Eax & 0xFFFF) != BIOS_UPDATE_SIGNATURE) return BIOS_UPDATE_NO_REQUEST;

  // Must precede the switch, because WriteUpdate matches signatures and revisions against the
  // cache.
  if (!mMicrocodeCache.Valid) ScanMicrocodeStore();
  // Bit 0 is the carry flag: clear reports success, and it is set again below if the function
  // fails.
  regs.Eflags &= ~BIT0;
  regs.Eax &= 0xFFFF0000u;
  UINT8 code = BIOS_UPDATE_SUCCESS;
  switch (regs.Ebx & 0xFF) {
  case 0: // presence
    regs.Ebx = 0x494E5445; // "INTE"
    regs.Ecx = 0x4C504550; // "PEPL"
    regs.Edx = 1;
    regs.Si = MICROCODE_SLOTS;
    break;
  case 1:
    code = WriteUpdate(&regs);
    break;
  case 2: {
    UINT8 task = (UINT8)(regs.Ebx >> 8);
    if (task != 1 && task != 2) code = BIOS_UPDATE_BAD_CONTROL_TASK;
    regs.Ebx = (regs.Ebx & ~0xFFu) | 1;
    break;
  }
  case 3:
    code = ReadUpdate(&regs);
    break;
  default:
    code = BIOS_UPDATE_NOT_IMPLEMENTED;
  }
  // The result goes into AH; a code of 3 makes the low word of EAX 0x0300.
  regs.Eax |= (UINT32)code << 8;
  if (code != BIOS_UPDATE_SUCCESS) regs.Eflags |= BIT0;
  PhysicalWrite(at, &regs, BIOS_UPDATE_REGISTERS_SIZE);
  return EFI_SUCCESS;
}

VOID ScanMicrocodeStore(VOID) {
  if (mMicrocodeCache.Valid) return;
  ZeroMem(&mMicrocodeCache, sizeof(mMicrocodeCache));
  mMicrocodeCache.Valid = TRUE;
  ProcessorIdentity();
  // The counts are in slots, not updates. With a matching update of 2 slots and a foreign one of 3
  // in a store of 8, used is 5, FreeSlots 3 and ReplaceSlots 5.
  UINT32 used = 0, matching = 0;
  if (mStoreImage != nullptr && !EFI_ERROR(ReadStore(mStoreImage)) && !SlotEmpty(mStoreImage, 0)) {
    for (UINT32 offset = 0; offset < MICROCODE_STORE_SIZE && !SlotEmpty(mStoreImage, offset);) {
      CONST MICROCODE_HEADER *h = HeaderAt(mStoreImage, offset);
      UINT32 slots = StoredSlots(mStoreImage, offset);
      if (MatchesProcessor(h->ProcessorSignature, h->ProcessorFlags)) {
        matching += slots;
        if (h->UpdateRevision > mMicrocodeCache.BestRevision) {
          mMicrocodeCache.HaveBest = TRUE;
          mMicrocodeCache.BestOffset = offset;
          mMicrocodeCache.BestSize = DeclaredSize(h);
          mMicrocodeCache.BestRevision = h->UpdateRevision;
        }
      }
      used += slots;
      mMicrocodeCache.UpdateCount++;
      offset += slots * MICROCODE_SLOT_SIZE;
    }
  }
  // StoredSlots limits each update to the rest of the store, so used cannot exceed
  // MICROCODE_SLOTS.
  mMicrocodeCache.FreeSlots = MICROCODE_SLOTS - used;
  mMicrocodeCache.ReplaceSlots = mMicrocodeCache.FreeSlots + matching;
}

// Tries the update on the running processor. The trigger MSR takes the address of the data behind
// the header; the revision register is then zeroed and CPUID run, which makes the processor report
// its current revision in the upper half.
EFI_STATUS LoadMicrocodeUpdate(CONST UINT8 *Update) {
  AsmWriteMsr64(MSR_IA32_BIOS_UPDT_TRIG, (UINT64)(UINTN)(Update + MICROCODE_HEADER_SIZE));
  AsmWriteMsr64(MSR_IA32_BIOS_SIGN_ID, 0);
  AsmCpuid(1, 0, nullptr, nullptr, nullptr, nullptr);
  UINT32 revision = (UINT32)(AsmReadMsr64(MSR_IA32_BIOS_SIGN_ID) >> 32);
  return revision == HeaderAt(Update, 0)->UpdateRevision ? EFI_SUCCESS : EFI_LOAD_ERROR;
}

// Edits the image in one of three ways: append when no best update is known, overwrite one of
// equal size, or compact the store. In each case the processor has to accept the update before the
// image changes. The cache must describe this same image.
EFI_STATUS PlaceMicrocodeUpdate(UINT8 *Image, UINTN ImageSize, CONST UINT8 *Update, UINT32 Size) {
  if (ImageSize != MICROCODE_STORE_SIZE || Size == 0 || Size > MICROCODE_STORE_SIZE) return EFI_INVALID_PARAMETER;
  UINT32 slots = (Size + MICROCODE_SLOT_SIZE - 1) / MICROCODE_SLOT_SIZE;
  MICROCODE_SCAN_CACHE &c = mMicrocodeCache;
  if (!c.HaveBest) {
    if (c.FreeSlots < slots) return EFI_VOLUME_FULL;
    EFI_STATUS status = LoadMicrocodeUpdate(Update);
    if (EFI_ERROR(status)) return status;
    // Updates are packed from the start, so the first free slot follows the used ones: with 8
    // slots and 3 free, it is slot 5.
    CopyMem(Image + (MICROCODE_SLOTS - c.FreeSlots) * MICROCODE_SLOT_SIZE, Update, Size);
    return EFI_SUCCESS;
  }
  if (c.BestSize == Size) {
    EFI_STATUS status = LoadMicrocodeUpdate(Update);
    if (EFI_ERROR(status)) return status;
    CopyMem(Image + c.BestOffset, Update, Size);
    return EFI_SUCCESS;
  }
  // ReplaceSlots counts the free slots plus those of updates for this processor, since compaction
  // drops all of the latter.
  if (c.ReplaceSlots < slots) return EFI_VOLUME_FULL;
  EFI_STATUS status = LoadMicrocodeUpdate(Update);
  if (EFI_ERROR(status)) return status;
  // Every update for another processor moves down in order; this one follows.
  UINT32 to = 0;
  for (UINT32 from = 0; from < MICROCODE_STORE_SIZE && !SlotEmpty(Image, from);) {
    CONST MICROCODE_HEADER *h = HeaderAt(Image, from);
    // Taken before the move, because an overlapping copy can overwrite the header at from.
    UINT32 n = StoredSlots(Image, from);
    if (!MatchesProcessor(h->ProcessorSignature, h->ProcessorFlags)) {
      CopyMem(Image + to, Image + from, n * MICROCODE_SLOT_SIZE);
      to += n * MICROCODE_SLOT_SIZE;
    }
    from += n * MICROCODE_SLOT_SIZE;
  }
  if (Size > MICROCODE_STORE_SIZE - to) return EFI_VOLUME_FULL;
  CopyMem(Image + to, Update, Size);
  to += Size;
  // Filling the remainder with 0xFF makes the next header read as empty, which ends the scans.
  SetMem(Image + to, MICROCODE_STORE_SIZE - to, 0xFF);
  return EFI_SUCCESS;
}

EFI_STATUS WriteMicrocodeStore(CONST UINT8 *Update, UINT32 Size, UINT8 *Buffer) {
  if (Buffer != (UINT8 *)(UINTN)MICROCODE_STORE_BASE) {
    EFI_STATUS status = ReadStore(Buffer);
    if (EFI_ERROR(status)) return status;
  }
  EFI_STATUS status = PlaceMicrocodeUpdate(Buffer, MICROCODE_STORE_SIZE, Update, Size);
  if (EFI_ERROR(status)) return status;
  MmioWrite8(MICROCODE_FLASH_FLAG_ADDRESS, (UINT8)(MmioRead8(MICROCODE_FLASH_FLAG_ADDRESS) | BIT0));
  // The whole store is rewritten, so no update is left half in the flash.
  UINTN length = MICROCODE_STORE_SIZE;
  status = SpiFlashAccess(SpiErase, MICROCODE_STORE_BASE, &length, nullptr);
  if (!EFI_ERROR(status)) {
    // The length is passed by pointer, so it is set again in case the erase changed it.
    length = MICROCODE_STORE_SIZE;
    status = SpiFlashAccess(SpiProgram, MICROCODE_STORE_BASE, &length, Buffer);
  }
  // Reached after a failed erase or program too, so the flag bit does not stay set.
  MmioWrite8(MICROCODE_FLASH_FLAG_ADDRESS, (UINT8)(MmioRead8(MICROCODE_FLASH_FLAG_ADDRESS) & ~BIT0));
  return status;
}

// Finds where a slot's contents start and how long they are. An empty slot succeeds and yields one
// slot of data.
EFI_STATUS ReadMicrocodeSlot(CONST UINT8 *Image, UINTN Slot, UINT32 *Offset, UINT32 *Size) {
  if (Slot >= MICROCODE_SLOTS) return EFI_INVALID_PARAMETER;
  // Marks are 0 for the first slot of an update, 1 for a continuation and 0xFF for neither. A
  // 3-slot update at slot 2 sets map[2] to 0 and map[3] and map[4] to 1, so asking for slot 3 is
  // refused.
  UINT8 map[MICROCODE_SLOTS];
  SetMem(map, sizeof(map), 0xFF);
  for (UINT32 i = 0; i < MICROCODE_SLOTS;) {
    UINT32 offset = i * MICROCODE_SLOT_SIZE;
    if (HeaderAt(Image, offset)->HeaderVersion != 1) {
      i++;
      continue;
    }
    UINT32 n = StoredSlots(Image, offset);
    map[i] = 0;
    // Stays inside the map because StoredSlots returns no more than the slots left from this
    // offset.
    for (UINT32 k = 1; k < n; k++) map[i + k] = 1;
    i += n;
  }
  if (map[Slot] == 1) return EFI_ABORTED;
  UINT32 offset = (UINT32)Slot * MICROCODE_SLOT_SIZE;
  UINT32 size = MICROCODE_SLOT_SIZE;
  CONST MICROCODE_HEADER *h = HeaderAt(Image, offset);
  if (map[Slot] == 0 && h->DataSize != 0) {
    size = h->TotalSize;
    // A size the flash got wrong reads one slot rather than past the store.
    if (size < MICROCODE_HEADER_SIZE || size > MICROCODE_STORE_SIZE - offset) size = MICROCODE_SLOT_SIZE;
  }
  *Offset = offset;
  *Size = size;
  return EFI_SUCCESS;
}
