// The simulated board: PCI configuration space, message bus, RCBA, PM
// block, CMOS, video ROM and arena RAM behind one address decoder.
#include <sys/mman.h>

#include <cstdio>
#include <cstring>

#include "fwsim.h"

namespace zarn::fwsim {

namespace {
// Routes each simulated access to the device model that owns its address. Machine::Decode handles
// memory addresses, IoRead and IoWrite handle ports, and both take the movable window bases from
// the LPC function's configuration space at the time of access. Busy bits and the PM timer advance
// by counted reads instead of real time, so polling loops behave the same on each run. Accesses
// that no model claims are recorded in faults and execution goes on, while a spent read budget or
// an absent current machine throws.
std::string Hex(UINT64 v) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%llX", (unsigned long long)v);
  return b;
}
} // namespace

// ---------------------------------------------------------------- Arena
Arena::Arena(size_t bytes) : size_(bytes) {
  // MAP_32BIT: host pointers into the arena are physical addresses below 4 GiB.
  void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (p == MAP_FAILED) throw std::runtime_error("arena: mmap below 4 GiB failed");
  base_ = (UINT64)(uintptr_t)p;
  // One flag per page, indexed from base_. AllocatePages and FreePages keep these flags and
  // allocs_ in step.
  used_.assign(bytes / EFI_PAGE_SIZE, false);
}

Arena::~Arena() { munmap((void *)(uintptr_t)base_, size_); }

EFI_STATUS Arena::AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE mem, size_t pages, UINT64 *addr) {
  if (addr == nullptr || (unsigned)type >= MaxAllocateType) return EFI_INVALID_PARAMETER;
  // Type values from 0x70000000 up are the ranges UEFI leaves to OEMs and OS loaders, so they are
  // accepted although they lie past EfiMaxMemoryType.
  if ((unsigned)mem >= EfiMaxMemoryType && (unsigned)mem < 0x70000000u) return EFI_INVALID_PARAMETER;
  if (mem == EfiConventionalMemory || mem == EfiPersistentMemory) return EFI_INVALID_PARAMETER;
  if (pages == 0) return EFI_INVALID_PARAMETER;
  // Must come before the search: the unsigned used_.size() - pages + 1 would wrap for an oversized
  // request. It also bounds the byte count computed for AllocateAddress.
  if (pages > used_.size()) return EFI_OUT_OF_RESOURCES;
  // Does no bounds check of its own, so callers must ensure that first + pages stays within used_.
  auto fits = [&](size_t first) {
    for (size_t i = first; i < first + pages; i++)
      if (used_[i]) return false;
    return true;
  };
  size_t found = SIZE_MAX;
  if (type == AllocateAddress) {
    if (*addr & EFI_PAGE_MASK) return EFI_NOT_FOUND;
    if (!Contains(*addr, pages * EFI_PAGE_SIZE)) return EFI_NOT_FOUND;
    size_t first = (*addr - base_) / EFI_PAGE_SIZE;
    if (!fits(first)) return EFI_NOT_FOUND;
    found = first;
  } else {
    UINT64 max = type == AllocateMaxAddress ? *addr : ~0ull;
    // Top-down, as the DXE core hands out pages.
    for (size_t first = used_.size() - pages + 1; first-- > 0;) {
      // The last byte of the candidate, because max is inclusive. In a 4-page arena a 2-page
      // request tries first = 2, then 1, then 0.
      UINT64 end = base_ + (first + pages) * EFI_PAGE_SIZE - 1;
      if (end > max) continue;
      if (fits(first)) {
        found = first;
        break;
      }
    }
    if (found == SIZE_MAX) return EFI_OUT_OF_RESOURCES;
  }
  for (size_t i = found; i < found + pages; i++) used_[i] = true;
  // On input *addr holds the caller's ceiling, so it has to be saved for the record before the
  // result overwrites it.
  UINT64 max = type == AllocateMaxAddress ? *addr : 0;
  *addr = base_ + found * EFI_PAGE_SIZE;
  allocs_[*addr] = {type, mem, pages, max, false};
  return EFI_SUCCESS;
}

// Frees only a whole allocation, named by its exact start and page count. A partial free or an
// address inside an allocation returns EFI_NOT_FOUND and changes nothing.
EFI_STATUS Arena::FreePages(UINT64 addr, size_t pages) {
  auto it = allocs_.find(addr);
  if (it == allocs_.end() || it->second.pages != pages) return EFI_NOT_FOUND;
  size_t first = (addr - base_) / EFI_PAGE_SIZE;
  for (size_t i = first; i < first + pages; i++) used_[i] = false;
  allocs_.erase(it);
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------- PCI
uint32_t PciFunction::Read(uint32_t reg, unsigned width) const {
  uint32_t v = 0;
  // Builds the value byte by byte in little-endian order, so any alignment works: bytes 86 80 read
  // as 0x8086. Offsets wrap within the 4 KiB of configuration space.
  for (unsigned i = 0; i < width; i++) v |= (uint32_t)cfg[(reg + i) & 0xFFF] << (8 * i);
  return v;
}

void PciFunction::Write(uint32_t reg, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < width; i++) {
    uint32_t r = (reg + i) & 0xFFF;
    // Protection is per byte, so a wide write still updates its writable bytes. A 4-byte write at
    // 0x0C changes all but 0x0E when that byte is read-only.
    if (!ro[r]) cfg[r] = (uint8_t)(value >> (8 * i));
  }
}

// The board's own way in: it ignores the read-only marks that Write obeys, so identity and list
// fields can be set up or relinked after they are locked.
void PciFunction::Set(uint32_t reg, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < width; i++) cfg[(reg + i) & 0xFFF] = (uint8_t)(value >> (8 * i));
}

void PciFunction::ReadOnly(uint32_t reg, unsigned len) {
  for (unsigned i = 0; i < len; i++) ro[(reg + i) & 0xFFF] = 1;
}

PciFunction &PciBus::Add(uint32_t b, uint32_t d, uint32_t f, uint16_t vendor, uint16_t device, uint32_t class_code) {
  PciFunction &fn = functions[Bdf(b, d, f)];
  fn.Set(0x00, 2, vendor);
  fn.Set(0x02, 2, device);
  // The three bytes land at 0x09 to 0x0B, lowest first: 0x060100 puts class 0x06 at 0x0B and
  // subclass 0x01 at 0x0A.
  fn.Set(0x09, 3, class_code);
  fn.ReadOnly(0x00, 4);
  fn.ReadOnly(0x08, 4);
  fn.ReadOnly(0x0E, 1);
  fn.ReadOnly(0x34, 1);
  return fn;
}

PciFunction *PciBus::Find(uint32_t b, uint32_t d, uint32_t f) {
  auto it = functions.find(Bdf(b, d, f));
  return it == functions.end() ? nullptr : &it->second;
}

// Places the capability at next_cap and appends it to the list that starts at 0x34. Its own next
// pointer is zeroed first, since a zero pointer is what ends the walk to the tail.
uint8_t PciBus::AddCapability(PciFunction &fn, uint8_t id, const std::vector<uint8_t> &body) {
  uint8_t at = fn.next_cap;
  fn.Set(at, 1, id);
  fn.Set(at + 1, 1, 0);
  for (size_t i = 0; i < body.size(); i++) fn.Set(at + 2 + i, 1, body[i]);
  // Link it at the end of the list.
  uint8_t ptr = (uint8_t)fn.Read(0x34, 1);
  if (ptr == 0) {
    fn.Set(0x34, 1, at);
    fn.Set(0x06, 2, fn.Read(0x06, 2) | 0x10); // capabilities list
  } else {
    while (fn.Read(ptr + 1, 1) != 0) ptr = (uint8_t)fn.Read(ptr + 1, 1);
    fn.Set(ptr + 1, 1, at);
  }
  // Only the ID and next pointer are locked, so drivers can still write the body.
  fn.ReadOnly(at, 2);
  // Rounds up to the next dword, as list pointers must be dword-aligned. A 5-byte body at 0x40
  // ends at 0x47, and the next capability goes to 0x48.
  fn.next_cap = (uint8_t)((at + 2 + body.size() + 3) & ~3u);
  return at;
}

uint16_t PciBus::AddExtendedCapability(PciFunction &fn, uint16_t id, uint8_t version,
                                       const std::vector<uint8_t> &body) {
  uint16_t at = fn.next_ext;
  // The header holds the ID in bits 0-15, the version in 16-19 and the next offset in 20-31, which
  // stays 0 while this is the last entry.
  fn.Set(at, 4, (uint32_t)id | (uint32_t)(version & 0xF) << 16);
  for (size_t i = 0; i < body.size(); i++) fn.Set(at + 4 + i, 1, body[i]);
  if (fn.last_ext != 0) {
    uint32_t h = fn.Read(fn.last_ext, 4);
    // Keeps the previous header's ID and version and fills in its next offset: header 0x00010001
    // with a new entry at 0x148 becomes 0x14810001.
    fn.Set(fn.last_ext, 4, (h & 0xFFFFF) | (uint32_t)at << 20);
  }
  fn.ReadOnly(at, 4);
  fn.last_ext = at;
  fn.next_ext = (uint16_t)((at + 4 + body.size() + 3) & ~3u);
  return at;
}

uint32_t PciBus::Read(uint32_t bdf, uint32_t reg, unsigned width) {
  auto it = functions.find(bdf);
  // An absent function reads as all ones, which is how enumeration code recognises an empty slot.
  // Width 4 is handled apart because shifting a 32-bit 1 by 32 is undefined.
  if (it == functions.end()) return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  return it->second.Read(reg, width);
}

void PciBus::Write(uint32_t bdf, uint32_t reg, unsigned width, uint32_t value) {
  auto it = functions.find(bdf);
  if (it != functions.end()) it->second.Write(reg, width, value);
}

// ---------------------------------------------------------------- message bus
uint32_t MessageBus::Get(uint8_t port, uint32_t reg) const {
  auto it = regs.find(Key(port, reg));
  return it == regs.end() ? 0 : it->second;
}

void MessageBus::WriteReg(uint8_t port, uint32_t reg, uint32_t value) {
  if (port == 0x02 && reg == 0x04) {
    // SMRAM control: the lock bit is sticky and freezes the register.
    uint32_t old = Get(port, reg);
    // Tests the stored value, not the new one, so the write that sets the lock bit still takes
    // effect and later ones are dropped.
    if (old & 1) return;
    Set(port, reg, value);
    return;
  }
  if (port == 0x02 && reg == 0x08) return; // memory boundary: read-only
  if (port == 0x80 && reg == 0x26) return; // status: read-only
  Set(port, reg, value);
  // Bit 31 starts an operation: the countdown is loaded and busy bit 1 of the status register is
  // raised. Set is used because WriteReg refuses writes to 0x26.
  if (port == 0x80 && reg == 0x20 && (value & 0x80000000u)) {
    pmc_busy_left = pmc_busy_reads;
    Set(0x80, 0x26, Get(0x80, 0x26) | 2);
  }
}

void MessageBus::Command(uint32_t mcr, uint32_t mcrx, uint32_t &mdr) {
  uint8_t opcode = (uint8_t)(mcr >> 24);
  uint8_t port = (uint8_t)(mcr >> 16);
  // The low register byte comes from mcr and the upper 24 bits from mcrx. For example, mcr
  // 0x10802600 with mcrx 0 reads register 0x26 of port 0x80.
  uint32_t reg = ((mcr >> 8) & 0xFF) | (mcrx & 0xFFFFFF00u);
  if (opcode == 0x10 || opcode == 0x00 || opcode == 0x06) {
    if (port == 0x80 && reg == 0x26 && pmc_busy_left != 0) {
      // The count drops before the value is fetched, so with a count of 3 two status reads show
      // busy and the third shows it clear. A negative count is never lowered and stays busy for
      // good.
      if (pmc_busy_left > 0 && --pmc_busy_left == 0) Set(0x80, 0x26, Get(0x80, 0x26) & ~2u);
    }
    mdr = Get(port, reg);
  } else if (opcode == 0x11 || opcode == 0x01 || opcode == 0x07) {
    WriteReg(port, reg, mdr);
  }
  // Every command is recorded, even one whose opcode does nothing. For reads, mdr is already the
  // value returned.
  ops.push_back({opcode, port, reg, mdr});
}

// ---------------------------------------------------------------- RCBA
uint32_t RcbaBlock::Get32(uint32_t off) const {
  uint32_t v;
  std::memcpy(&v, bytes + off, 4);
  return v;
}

uint32_t RcbaBlock::Read(uint32_t off, unsigned width) {
  // True for any access that covers byte 0x26, whatever its start or width. With busy_reads at 2,
  // four successive reads return busy bits 3, 1, 1 and 0, since the second count starts only after
  // the first has run out.
  if (off <= 0x26 && off + width > 0x26) {
    // Busy bits of the operation started through bit 31 of 0x20: bit 1
    // clears first, then bit 0.
    if (bit1_left > 0 && --bit1_left == 0) bytes[0x26] &= ~2;
    else if (bit1_left == 0 && bit0_left > 0 && --bit0_left == 0) bytes[0x26] &= ~1;
  }
  uint32_t v = 0;
  std::memcpy(&v, bytes + off, width);
  return v;
}

void RcbaBlock::Write(uint32_t off, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < width; i++) {
    if (off + i == 0x26) continue; // status: read-only
    bytes[off + i] = (uint8_t)(value >> (8 * i));
  }
  // Bit 31 of 0x20 lives in byte 0x23, so only a write covering that byte starts the operation. A
  // later byte write to 0x20 does not restart it, even though the bit is still stored.
  if (off <= 0x23 && off + width > 0x23 && (Get32(0x20) & 0x80000000u)) {
    bytes[0x26] |= 3;
    bit1_left = busy_reads;
    bit0_left = busy_reads;
  }
}

// ---------------------------------------------------------------- PM block
uint32_t PmBlock::Read(uint32_t off, unsigned width) {
  // Each 32-bit read moves the 24-bit timer on by timer_step, so delay loops finish without real
  // time passing. It wraps like the ACPI timer: 0xFFFFF0 plus 0x20 reads as 0x10.
  if (off == 8 && width == 4) {
    timer = (timer + timer_step) & 0xFFFFFFu;
    timer_reads++;
    return timer;
  }
  uint32_t v = 0;
  std::memcpy(&v, regs + off, width);
  return v;
}

void PmBlock::Write(uint32_t off, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < width; i++) {
    uint32_t r = off + i;
    uint8_t b = (uint8_t)(value >> (8 * i));
    if (r < 2) {
      regs[r] &= (uint8_t)~b; // PM1 status: write 1 to clear
    } else if (r == 5 && (b & 0x20)) {
      slept = (b >> 2) & 7; // SLP_EN with SLP_TYP; SLP_EN reads back 0
      sleeps.push_back(*slept);
      regs[r] = b & ~0x20;
    } else {
      regs[r] = b;
    }
  }
}

// ---------------------------------------------------------------- Machine
namespace {
// A borrowed pointer: nothing here deletes it, so whoever sets it must keep the machine alive
// while it is current and clear it with null afterwards.
Machine *g_machine = nullptr;
}

Machine &CurrentMachine() {
  if (g_machine == nullptr) throw std::logic_error("no simulated machine");
  return *g_machine;
}

void SetCurrentMachine(Machine *m) { g_machine = m; }

// The first 640 KiB of memory start zeroed and are indexed directly by address in Decode.
Machine::Machine() : low_ram(0xA0000, 0) {}

void Machine::StandardBoard() {
  PciFunction &host = pci.Add(0, 0, 0, 0x8086, 0x0F00, 0x060000);
  host.ReadOnly(0xD0, 12); // the message-bus registers are decoded, not stored
  pci.Add(0, 2, 0, 0x8086, 0x0F31, 0x030000);
  PciFunction &igd = *pci.Find(0, 2, 0);
  igd.Set(0x52, 1, 0x70);       // 64 MB stolen
  igd.Set(0x5C, 4, 0x7C000000); // BSM
  igd.ReadOnly(0x5C, 4);
  PciFunction &lpc = pci.Add(0, 31, 0, 0x8086, 0x0F1C, 0x060100);
  lpc.Set(0x40, 4, 0x401);        // PMBASE 0x400
  lpc.Set(0x48, 4, 0x501);        // GPIO base 0x500
  // Bit 0 is the enable flag that RcbaBase tests and strips, which leaves the window at
  // 0xFED1C000.
  lpc.Set(0xF0, 4, 0xFED1C001);   // RCBA, enabled
  pci.Add(0, 31, 1, 0x8086, 0x0F18, 0x010180);
  msgbus.Set(0x02, 0x08, 0x80000000u | 0x1F); // boundary at 2 GiB, low bits the board's
}

// Read from configuration space on each access, so a driver that moves or disables the window sees
// the change at once. A result of 0 means there is no window.
UINT64 Machine::RcbaBase() const {
  auto it = pci.functions.find(PciBus::Bdf(0, 31, 0));
  if (it == pci.functions.end()) return 0;
  uint32_t v = it->second.Read(0xF0, 4);
  return (v & 1) ? (v & ~0x3FFFu) : 0;
}

uint32_t Machine::GpioBase() const {
  auto it = pci.functions.find(PciBus::Bdf(0, 31, 0));
  if (it == pci.functions.end()) return 0;
  // Masks off the low bits, so the stored 0x501 gives port base 0x500.
  return it->second.Read(0x48, 2) & 0xFF00u;
}

uint32_t Machine::PmBase() const {
  auto it = pci.functions.find(PciBus::Bdf(0, 31, 0));
  if (it == pci.functions.end()) return 0;
  return it->second.Read(0x40, 2) & 0xFF80u;
}

void Machine::Spend() {
  // A budget of N allows N reads and the next one throws, which ends a driver loop that polls for
  // a state that never comes. Writes are not charged.
  if (read_budget == 0) throw ReadBudgetExhausted();
  read_budget--;
}

// The order of the tests decides who answers where windows overlap. An access must fit a window
// entirely, otherwise it falls through to the later tests. Writes return a value that
// Machine::Write ignores.
UINT64 Machine::Decode(UINT64 addr, unsigned width, bool write, UINT64 value) {
  if (Ecam(addr)) {
    UINT64 off = addr - 0xE0000000ull;
    // Each function has 4 KiB here, so the address bits above 12 are its number. Address
    // 0xE00F80F0 is bus 0, device 31, function 0, register 0xF0.
    uint32_t bdf = (uint32_t)(off >> 12);
    uint32_t reg = (uint32_t)(off & 0xFFF);
    if (bdf == 0 && reg >= 0xD0 && reg < 0xDC) {
      if (width != 4 || (reg & 3)) {
        faults.push_back("message-bus register access not 32-bit at " + Hex(addr));
        return 0;
      }
      if (reg == 0xD0) {
        if (!write) return 0;
        // Writing 0xD0 runs the command at once, so the extended address at 0xD8 and, for a write,
        // the data at 0xD4 must be loaded beforehand. A read leaves its result at 0xD4.
        msgbus.Command((uint32_t)value, mcrx_, mdr_);
        return 0;
      }
      uint32_t &r = reg == 0xD4 ? mdr_ : mcrx_;
      if (write) r = (uint32_t)value;
      return r;
    }
    if (write) {
      pci.Write(bdf, reg, width, (uint32_t)value);
      return 0;
    }
    return pci.Read(bdf, reg, width);
  }
  UINT64 rbase = RcbaBase();
  // Tested before the general RCBA block, so the SPI controller wins wherever the two windows
  // overlap.
  if (rbase != 0 && addr >= rbase + SpiController::kOffset &&
      addr + width <= rbase + SpiController::kOffset + SpiController::kSize) {
    uint32_t off = (uint32_t)(addr - rbase - SpiController::kOffset);
    if (write) {
      spi.Write(off, width, (uint32_t)value);
      return 0;
    }
    return spi.Read(off, width);
  }
  if (rbase != 0 && addr >= rbase && addr + width <= rbase + RcbaBlock::kSize) {
    if (write) {
      rcba.Write((uint32_t)(addr - rbase), width, (uint32_t)value);
      return 0;
    }
    return rcba.Read((uint32_t)(addr - rbase), width);
  }
  if (addr >= 0xC0000 && addr + width <= 0xE0000) {
    if (write) {
      faults.push_back("write to the video ROM at " + Hex(addr));
      return 0;
    }
    UINT64 v = 0;
    for (unsigned i = 0; i < width; i++) {
      UINT64 o = addr - 0xC0000 + i;
      // Space in the window beyond the end of the ROM image reads as 0xFF.
      uint8_t b = o < video_rom.size() ? video_rom[o] : 0xFF;
      v |= (UINT64)b << (8 * i);
    }
    return v;
  }
  // The flash window ends exactly at 4 GiB. Reads come straight from the byte array held by the
  // SPI model, so there is no second copy to keep in step.
  if (addr >= FlashBase() && addr + width <= (1ull << 32)) {
    if (write) {
      faults.push_back("write to the mapped flash at " + Hex(addr));
      return 0;
    }
    UINT64 v = 0;
    std::memcpy(&v, spi.flash.bytes.data() + (addr - FlashBase()), width);
    return v;
  }
  void *ram = nullptr;
  // Low memory is an offset into a vector, while an arena address is itself a valid host pointer
  // and is used as it is.
  if (addr + width <= low_ram.size()) ram = low_ram.data() + addr;
  else if (arena.Contains(addr, width)) ram = (void *)(uintptr_t)addr;
  if (ram != nullptr) {
    if (write) {
      std::memcpy(ram, &value, width);
      return 0;
    }
    UINT64 v = 0;
    std::memcpy(&v, ram, width);
    return v;
  }
  faults.push_back(std::string(write ? "write" : "read") + " of nothing at " + Hex(addr));
  // An unclaimed read gives all ones cut to the access width: width 1 returns 0xFF and width 8
  // shifts by 0. The width must be 1 to 8 for the shift to be defined.
  return write ? 0 : ~0ull >> (64 - 8 * width);
}

UINT64 Machine::Read(UINT64 addr, unsigned width) {
  // Charged before decoding, so an access refused for lack of budget has no side effects and is
  // not logged.
  Spend();
  UINT64 v = Decode(addr, width, false, 0);
  if (log_accesses) log.push_back({'M', false, addr, width, v});
  return v;
}

void Machine::Write(UINT64 addr, unsigned width, UINT64 value) {
  if (log_accesses) log.push_back({'M', true, addr, width, value});
  Decode(addr, width, true, value);
}

uint32_t Machine::IoRead(uint32_t port, unsigned width) {
  Spend();
  // The default for ports nobody answers, and also for a configuration data read while the enable
  // bit of cf8 is clear, which is not recorded as a fault.
  uint32_t v = 0xFFFFFFFFu >> (32 - 8 * width);
  uint32_t pmbase = PmBase();
  if (port == 0xCF8 && width == 4) {
    v = cf8;
  } else if (port >= 0xCFC && port + width <= 0xD00) {
    if (cf8 & 0x80000000u) {
      uint32_t bdf = (cf8 >> 8) & 0xFFFF;
      // The low two bits of the register come from the data port. With cf8 at 0x8000F8F0, a read
      // of port 0xCFE reaches register 0xF2 of function 0xF8.
      v = pci.Read(bdf, (cf8 & 0xFC) + (port - 0xCFC), width);
    }
  } else if (pmbase != 0 && port >= pmbase && port + width <= pmbase + 0x80) {
    v = pm.Read(port - pmbase, width);
  } else if (GpioBase() != 0 && port >= GpioBase() && port + width <= GpioBase() + sizeof(gpio_io)) {
    // Cleared first because a narrow copy would otherwise leave the default ones in the upper
    // bytes.
    v = 0;
    std::memcpy(&v, gpio_io + (port - GpioBase()), width);
  } else if ((port == 0x2E || port == 0x2F) && width == 1) {
    v = sio.Read(port);
  } else if ((port == 0x71 || port == 0x73) && width == 1) {
    unsigned bank = port == 0x73;
    // Ports 0x70/0x71 serve the first 128 bytes and 0x72/0x73 the second. Bit 7 of the index is
    // dropped here, so index 0x90 in the second bank reads cmos[144].
    v = cmos[bank * 128 + (cmos_index[bank] & 0x7F)];
  } else if ((port == 0x70 || port == 0x72) && width == 1) {
    v = cmos_index[port == 0x72];
  } else {
    faults.push_back("I/O read of nothing at " + Hex(port));
  }
  if (log_accesses) log.push_back({'I', false, port, width, v});
  return v;
}

void Machine::IoWrite(uint32_t port, unsigned width, uint32_t value) {
  if (log_accesses) log.push_back({'I', true, port, width, value});
  uint32_t pmbase = PmBase();
  if (port == 0xCF8 && width == 4) {
    cf8 = value;
  } else if (port >= 0xCFC && port + width <= 0xD00) {
    // With the enable bit clear the write is dropped without a fault.
    if (cf8 & 0x80000000u) pci.Write((cf8 >> 8) & 0xFFFF, (cf8 & 0xFC) + (port - 0xCFC), width, value);
  } else if (pmbase != 0 && port >= pmbase && port + width <= pmbase + 0x80) {
    pm.Write(port - pmbase, width, value);
  } else if (GpioBase() != 0 && port >= GpioBase() && port + width <= GpioBase() + sizeof(gpio_io)) {
    std::memcpy(gpio_io + (port - GpioBase()), &value, width);
  } else if ((port == 0x2E || port == 0x2F) && width == 1) {
    sio.Write(port, (uint8_t)value);
  } else if (port == 0x64 && width == 1) {
    // Commands to the keyboard controller are only recorded in order and have no further effect
    // here.
    kbc_commands.push_back((uint8_t)value);
  } else if ((port == 0x70 || port == 0x72) && width == 1) {
    cmos_index[port == 0x72] = (uint8_t)value;
  } else if ((port == 0x71 || port == 0x73) && width == 1) {
    unsigned bank = port == 0x73;
    cmos[bank * 128 + (cmos_index[bank] & 0x7F)] = (uint8_t)value;
  } else {
    faults.push_back("I/O write of nothing at " + Hex(port));
  }
}

// The whole buffer costs one read from the budget and is not logged. Decoding byte by byte lets it
// cross from one region into another, but registers that count reads see every byte as a separate
// access.
void Machine::PhysRead(UINT64 addr, void *buf, size_t len) {
  Spend();
  uint8_t *out = (uint8_t *)buf;
  for (size_t i = 0; i < len; i++) out[i] = (uint8_t)Decode(addr + i, 1, false, 0);
}

// Also split into single bytes, so a buffer written over the message-bus registers records faults
// instead of running a command.
void Machine::PhysWrite(UINT64 addr, const void *buf, size_t len) {
  const uint8_t *in = (const uint8_t *)buf;
  for (size_t i = 0; i < len; i++) Decode(addr + i, 1, true, in[i]);
}

UINT64 Machine::Msr(uint32_t index) const {
  auto it = msrs.find(index);
  // An explicit entry in msrs takes priority. Otherwise the platform ID goes into bits 50-52, so
  // an ID of 3 reads as 0xC000000000000. Other unset registers read as 0.
  if (it == msrs.end() && index == 0x17) return (UINT64)(cpu.platform_id & 7) << 50;
  return it == msrs.end() ? 0 : it->second;
}

} // namespace zarn::fwsim
