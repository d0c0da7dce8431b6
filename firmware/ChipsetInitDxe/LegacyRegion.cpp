// The legacy-region protocol over the E and F BIOS segments: one attribute
// bit per 64 KB segment in a message-bus register. Set means locked (reads
// served from the shadow copy, writes refused), clear means writable.
#include "ChipsetInitDxe.h"

LEGACY_REGION_INSTANCE mLegacyRegion;

namespace {

// Shared body of the three protocol entry points. The granularity is reported even when the range
// is refused, and a caller may pass null for it.
EFI_STATUS Program(UINT32 Start, UINT32 Length, BOOLEAN Lock, UINT32 *Granularity) {
  EFI_STATUS status = LegacyRegionProgramPam(Start, Length, Lock);
  if (Granularity != nullptr) *Granularity = LEGACY_REGION_GRANULARITY;
  return status;
}

} // namespace

// Decoding of the legacy segments is fixed on this board.
EFI_STATUS EFIAPI NoOpSuccess(EFI_LEGACY_REGION_PROTOCOL *This, UINT32 Start, UINT32 Length, BOOLEAN *On) {
  return EFI_SUCCESS;
}

EFI_STATUS LegacyRegionProgramPam(UINT32 Start, UINT32 Length, BOOLEAN Lock) {
  if (Length == 0) return EFI_SUCCESS;
  // Comparing Length - 1 avoids overflow in the test itself: Start 0xFFFFF000 with Length 0x1000
  // just fits, while 0x1001 is refused. Length is not 0 here, so the subtraction cannot wrap.
  if (Length - 1 > 0xFFFFFFFFu - Start) return EFI_INVALID_PARAMETER; // the range wraps: touch nothing
  UINT32 last = Start + Length - 1;
  UINT32 bits = 0;
  // A segment is selected as soon as the range touches it, and its single bit then switches all 64
  // KB. Start 0xE8000 with Length 0x10000 ends at 0xF7FFF and so selects both E and F.
  if (Start < 0xF0000 && last > 0xDFFFF) bits |= LEGACY_SEGMENT_E;
  if (Start < 0x100000 && last > 0xEFFFF) bits |= LEGACY_SEGMENT_F;
  // A range wholly outside E and F succeeds without any register access.
  if (bits == 0) return EFI_SUCCESS;
  // Read, modify and write, so that the bits of a segment outside the range keep their state.
  UINT32 value = MessageBusRead(MSG_PORT_BUNIT, MSG_REG_BUNIT_LEGACY_SEGMENTS);
  value = Lock ? (value | bits) : (value & ~bits);
  MessageBusWrite(MSG_PORT_BUNIT, MSG_REG_BUNIT_LEGACY_SEGMENTS, value);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LegacyRegionLock(EFI_LEGACY_REGION_PROTOCOL *This, UINT32 Start, UINT32 Length,
                                   UINT32 *Granularity) {
  return Program(Start, Length, TRUE, Granularity);
}

// Has the same effect as LegacyRegionLock: UnLock can clear the bits again afterwards.
EFI_STATUS EFIAPI LegacyRegionBootLock(EFI_LEGACY_REGION_PROTOCOL *This, UINT32 Start, UINT32 Length,
                                       UINT32 *Granularity) {
  return Program(Start, Length, TRUE, Granularity);
}

EFI_STATUS EFIAPI LegacyRegionUnLock(EFI_LEGACY_REGION_PROTOCOL *This, UINT32 Start, UINT32 Length,
                                     UINT32 *Granularity) {
  return Program(Start, Length, FALSE, Granularity);
}

EFI_STATUS InstallLegacyRegion(VOID) {
  // Also nulls Handle, which makes InstallProtocolInterface create a new handle.
  ZeroMem(&mLegacyRegion, sizeof(mLegacyRegion));
  mLegacyRegion.Signature = LEGACY_REGION_INSTANCE_SIGNATURE;
  mLegacyRegion.ImageHandle = gImageHandle;
  mLegacyRegion.LegacyRegion.Decode = NoOpSuccess;
  mLegacyRegion.LegacyRegion.Lock = LegacyRegionLock;
  mLegacyRegion.LegacyRegion.BootLock = LegacyRegionBootLock;
  mLegacyRegion.LegacyRegion.UnLock = LegacyRegionUnLock;
  EFI_STATUS status = gBS->InstallProtocolInterface(&mLegacyRegion.Handle, &gEfiLegacyRegionProtocolGuid,
                                                    EFI_NATIVE_INTERFACE, &mLegacyRegion.LegacyRegion);
  // Leaves Handle null, so that a later UninstallLegacyRegion returns at once.
  if (EFI_ERROR(status)) ZeroMem(&mLegacyRegion, sizeof(mLegacyRegion));
  return status;
}

// Withdraws the protocol only. The segment bits stay as the last lock or unlock call left them.
VOID UninstallLegacyRegion(VOID) {
  if (mLegacyRegion.Handle == nullptr) return;
  gBS->UninstallProtocolInterface(mLegacyRegion.Handle, &gEfiLegacyRegionProtocolGuid, &mLegacyRegion.LegacyRegion);
  ZeroMem(&mLegacyRegion, sizeof(mLegacyRegion));
}
