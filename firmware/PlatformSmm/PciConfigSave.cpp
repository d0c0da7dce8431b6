// S3 entry's save of PCI configuration: every byte of the listed ranges is
// recorded in the S3 boot script as a memory write of its ECAM address, so
// resume writes the same values back. Capability-relative rows find their
// capability first; a walk that loops or leaves the space ends as absent.
#include "PlatformSmm.h"

namespace {

// A carries the bus in its low byte and the device from bit 16, B the function: Sel(0, 31, 2)
// gives A = 0x1F0000 and B = 2, which the save loop unpacks with the same shifts.
constexpr PCI_CONFIG_SAVE_ROW Sel(UINT32 Bus, UINT32 Dev, UINT32 Func) { return {PCI_SAVE_SELECT, Bus | Dev << 16, Func}; }
constexpr PCI_CONFIG_SAVE_ROW R(UINT32 Off, UINT32 Count) { return {PCI_SAVE_RANGE, Count << 16, Off}; }
// The save loop gives this type no branch of its own: like R, the offset is absolute and the bytes
// are recorded one at a time.
constexpr PCI_CONFIG_SAVE_ROW W(UINT32 Off, UINT32 Count) { return {PCI_SAVE_RANGE_WIDE, Count << 16, Off}; }
// The count sits above the ID in A, so Cap(0x10, 0x0C, 4) gives A = 0x00040010; Off counts from
// wherever the capability is found.
constexpr PCI_CONFIG_SAVE_ROW Cap(UINT32 Id, UINT32 Off, UINT32 Count) {
  return {PCI_SAVE_CAPABILITY, Count << 16 | Id, Off};
}
constexpr PCI_CONFIG_SAVE_ROW Ext(UINT32 Id, UINT32 Off, UINT32 Count) {
  return {PCI_SAVE_EXTENDED_CAPABILITY, Count << 16 | Id, Off};
}

// Row order is replay order. The command register at 0x04 comes last, so the base addresses are
// back before resume turns decoding on again.
#define SATA_ROWS(dev, fn)                                                                                           \
  Sel(0, dev, fn), R(0x90, 1), R(0x09, 2), R(0x10, 2), R(0x14, 2), R(0x18, 2), R(0x1C, 2), R(0x20, 2), R(0x24, 4),    \
      R(0x3C, 1), R(0x40, 5), R(0x48, 1), R(0x4A, 2), R(0x54, 2), R(0x94, 4), R(0x0D, 1), R(0x93, 2), R(0x04, 2)
#define PORT_ROWS(dev, fn) Sel(0, dev, fn), R(0x20, 2), R(0x3C, 1), R(0x60, 1), R(0xC0, 2), R(0x04, 2)
#define PORT7_ROWS(dev, fn) Sel(0, dev, fn), R(0x10, 4), R(0x20, 2), R(0x3C, 1), R(0x60, 1), R(0xC0, 2), R(0x04, 2)
#define ROOT_PORT_ROWS(fn)                                                                                           \
  Sel(0, 28, fn), R(0x0C, 6), R(0x18, 6), R(0x20, 4), R(0x24, 4), R(0x3E, 2), R(0x04, 2), R(0xD8, 4), R(0x94, 4),     \
      Cap(0x10, 0x0C, 4), Cap(0x10, 0x08, 2), Cap(0x10, 0x1C, 1), Cap(0x10, 0x02, 2), Cap(0x10, 0x14, 4),             \
      Ext(2, 0x14, 1), Ext(2, 0x20, 4), Cap(0x10, 0x10, 2), W(0x318, 4)

// A list without a loop cannot have more entries than this, so running out of steps means the
// pointers circle.
constexpr UINTN kMaxCapabilities = 48;          // 4-byte entries in 0x40-0xFF
constexpr UINTN kMaxExtendedCapabilities = 960; // 4-byte headers in 0x100-0xFFF

} // namespace

// A Sel row governs the rows after it until the next Sel, so moving a row across one saves it from
// another function.
CONST PCI_CONFIG_SAVE_ROW kPciConfigSaveTable[] = {
    SATA_ROWS(31, 2),
    Sel(0, 30, 0), R(0x18, 6), R(0x20, 4), R(0x24, 4), R(0x3C, 1), R(0x3E, 2), R(0x04, 2),
    Sel(0, 31, 0), R(0xD9, 1), R(0x82, 2), R(0x40, 5), R(0xDC, 2), R(0x48, 2), R(0x4C, 1), R(0x60, 5), R(0x68, 4),
    R(0xA0, 2), R(0xA4, 1), R(0xA9, 1), R(0x80, 9), R(0x88, 3), R(0x04, 2),
    SATA_ROWS(31, 5),
    PORT_ROWS(29, 0), PORT_ROWS(29, 1), PORT_ROWS(29, 2), PORT_ROWS(29, 3), PORT7_ROWS(29, 7),
    PORT_ROWS(26, 0), PORT_ROWS(26, 1), PORT_ROWS(26, 2), PORT7_ROWS(26, 7),
    Sel(0, 31, 3), R(0x20, 2), R(0x3C, 1), R(0x40, 1), R(0x04, 2),
    Sel(0, 27, 0), R(0x10, 4), R(0x14, 4), R(0x3C, 1), R(0x04, 2), R(0x40, 1), R(0x4D, 1), Cap(0x10, 0x04, 2),
    Ext(2, 0x14, 4), Ext(2, 0x20, 4),
    ROOT_PORT_ROWS(0), ROOT_PORT_ROWS(1), ROOT_PORT_ROWS(2), ROOT_PORT_ROWS(3),
};
// Adding or dropping a row means changing PCI_CONFIG_SAVE_ROWS too, since the header's extern
// declaration carries that size.
static_assert(ARRAY_SIZE(kPciConfigSaveTable) == PCI_CONFIG_SAVE_ROWS, "the save table's rows");

UINT32 FindPciCapability(UINTN Ecam, UINT8 Id) {
  UINT32 ptr = MmioRead8(Ecam + 0x34);
  for (UINTN steps = 0; steps < kMaxCapabilities; steps++) {
    // 0 ends the list and 0xFF is not present; only then are the reserved
    // low bits dropped (0xFF masked would read a device register).
    if (ptr == 0 || ptr == 0xFF) return 0;
    ptr &= 0xFC;
    if (ptr < 0x40) return 0; // the header, not a capability
    UINT8 id = MmioRead8(Ecam + ptr);
    if (id == 0xFF || id == 0) return 0;
    if (id == Id) return ptr;
    // The raw next pointer goes back to the top of the loop, where the end checks and the mask
    // apply to it as to the first one.
    ptr = MmioRead8(Ecam + ptr + 1);
  }
  return 0;
}

UINT32 FindPciExpressCapability(UINTN Ecam, UINT16 Id) {
  UINT32 offset = 0x100;
  for (UINTN steps = 0; steps < kMaxExtendedCapabilities; steps++) {
    UINT32 header = MmioRead32(Ecam + offset);
    if (header == 0xFFFFFFFFu || (header & 0xFFFF) == 0xFFFF || header == 0) return 0;
    if ((header & 0xFFFF) == Id) return offset;
    // The next offset is in the header's top 12 bits, with the low two dropped: 0x1A010002 is ID 2
    // with the next header at 0x1A0.
    UINT32 next = (header >> 20) & 0xFFC;
    if (next == 0 || next < 0x100) return 0;
    offset = next;
  }
  return 0;
}

EFI_STATUS SavePciConfigTableToBootScript(CONST PCI_CONFIG_SAVE_ROW *Rows, UINTN Count) {
  BOOLEAN selected = FALSE;
  UINTN ecam = 0;
  for (UINTN i = 0; i < Count; i++) {
    CONST PCI_CONFIG_SAVE_ROW &row = Rows[i];
    if (row.Type == PCI_SAVE_SELECT) {
      ecam = PCI_ECAM_ADDRESS(row.A & 0xFF, (row.A >> 16) & 0x1F, row.B & 0x7, 0);
      selected = TRUE;
      continue;
    }
    // Select rows were handled above, so only 0 to 3 remain valid. An unknown type ends the save,
    // but rows already recorded stay in the script.
    if (row.Type < 0 || row.Type > PCI_SAVE_EXTENDED_CAPABILITY) return EFI_UNSUPPORTED;
    if (!selected) continue;
    UINT32 base = 0;
    if (row.Type == PCI_SAVE_CAPABILITY) {
      base = FindPciCapability(ecam, (UINT8)(row.A & 0xFF));
      // An absent capability skips only its own row; the rest of the function is still saved.
      if (base == 0) continue;
    } else if (row.Type == PCI_SAVE_EXTENDED_CAPABILITY) {
      base = FindPciExpressCapability(ecam, (UINT16)(row.A & 0xFF));
      if (base == 0) continue;
    }
    // With a capability at 0x40, Cap(0x10, 0x0C, 4) covers 0x4C to 0x4F. The fields are at most 16
    // bits wide, so the sum below cannot wrap.
    UINT32 start = base + (row.B & 0xFFFF);
    UINT32 count = row.A >> 16;
    if (start + count > 0x1000) continue; // outside the function's configuration space
    for (UINT32 k = 0; k < count; k++) {
      UINTN address = ecam + start + k;
      UINT8 value = MmioRead8(address);
      S3BootScriptSaveMemWrite(EfiBootScriptWidthUint8, address, 1, &value);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS SavePciConfigToBootScript(VOID) {
  return SavePciConfigTableToBootScript(kPciConfigSaveTable, ARRAY_SIZE(kPciConfigSaveTable));
}
