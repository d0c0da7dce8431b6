// The board's SPI controller and flash chip, the Super I/O chip and the
// processor's identity and microcode loader, as their data sheets and
// manuals describe them.
#include <cstring>

#include "fwsim.h"

namespace zarn::fwsim {

// ---------------------------------------------------------------- flash chip
uint8_t FlashChip::ReadStatus() {
  // The status is formed before the countdown, so the read that takes busy_left from 1 to 0 still
  // returns the earlier state. A negative busy_left is not counted down at all.
  uint8_t status = (uint8_t)((Busy() ? 1 : 0) | (wel ? 2 : 0));
  if (busy_left > 0) busy_left--;
  return status;
}

void FlashChip::WriteEnable() {
  // A command that arrives while the part is busy has no effect except on the ignored counter,
  // which tests can inspect.
  if (Busy()) {
    ignored++;
    return;
  }
  wel = true;
}

bool FlashChip::Program(uint32_t offset, const uint8_t *data, unsigned n) {
  if (Busy() || !wel) {
    ignored++;
    return false;
  }
  // A page program wraps within its 256-byte page, as the parts do.
  for (unsigned i = 0; i < n; i++) {
    // Only the low 8 address bits advance: four bytes at 0x1FE land at 0x1FE, 0x1FF, 0x100 and
    // 0x101.
    uint32_t at = (offset & ~0xFFu) | ((offset + i) & 0xFFu);
    // Programming can clear bits but not set them, so a byte needs an erase before it can take
    // arbitrary data.
    if (at < bytes.size()) bytes[at] &= data[i];
  }
  // The write enable is used up by one command; the next program or erase needs a new one.
  wel = false;
  busy_left = busy_polls;
  programs++;
  return true;
}

bool FlashChip::Erase(uint32_t offset) {
  if (Busy() || !wel) {
    ignored++;
    return false;
  }
  // The mask works only if erase_block is a power of two. With 0x1000, offset 0x1234 gives block
  // start 0x1000.
  uint32_t first = offset & ~(erase_block - 1);
  if (first < bytes.size()) std::memset(bytes.data() + first, 0xFF, std::min<size_t>(erase_block, bytes.size() - first));
  wel = false;
  busy_left = busy_polls;
  erases++;
  return true;
}

// ---------------------------------------------------------------- SPI controller
namespace {
constexpr uint32_t kHsfs = 0x04, kHsfc = 0x06, kFaddr = 0x08, kFdata = 0x10, kFreg1 = 0x58, kSsfs = 0x90,
                   kPreop = 0x94, kOpmenu = 0x98;
constexpr uint8_t kDefaultMenu[8] = {0x9F, 0x03, 0x05, 0x01, 0x20, 0xD8, 0x02, 0x04};
} // namespace

// The region register holds the limit in its upper half and the base in its lower half. An 8 MB
// part, for example, would give 0x7FF << 16 | 0x100, which is 0x07FF0100.
SpiController::SpiController() {
  std::memcpy(regs_ + kOpmenu, kDefaultMenu, sizeof(kDefaultMenu));
  regs_[kPreop] = 0x06; // write enable
  regs_[kPreop + 1] = 0x50;
  // The BIOS region ends with the flash: limit (size - 1) in 4 KB units.
  SetFreg1(((uint32_t)((flash.bytes.size() - 1) >> 12) << 16) | 0x0100);
}

void SpiController::SetFreg1(uint32_t v) { std::memcpy(regs_ + kFreg1, &v, 4); }

bool SpiController::Protected(uint32_t first, uint32_t last) const {
  // Both ends of a range are inclusive, so touching a single protected byte is enough to refuse
  // the access.
  for (auto &r : protected_ranges)
    if (first <= r.second && last >= r.first) return true;
  return false;
}

// The value is put together byte by byte, so registers of different kinds can share one wide read.
// Reading the low status bytes has side effects: each such read moves a running operation on by
// one step.
uint32_t SpiController::Read(uint32_t off, unsigned width) {
  uint32_t v = 0;
  for (unsigned i = 0; i < width; i++) {
    uint32_t r = off + i;
    uint8_t b = regs_[r];
    if (r == kHsfs) {
      // HardwareGo stores the done bit at once; it is masked here until the sequencer has
      // finished.
      if (HardwareInProgress()) b = (uint8_t)((b & ~1u) | 0x20); // not done yet
    } else if (r == kHsfs + 1) {
      b = (uint8_t)((b & ~0x40u) | (descriptor_valid ? 0x40 : 0));
    } else if (r == kSsfs) {
      // A positive count falls by one per read, while a negative one keeps the controller busy for
      // good.
      if (sw_busy_ != 0) {
        b = (uint8_t)((b & ~4u) | 1);
        if (sw_busy_ > 0) sw_busy_--;
      }
    }
    v |= (uint32_t)b << (8 * i);
  }
  return v;
}

void SpiController::Write(uint32_t off, unsigned width, uint32_t value) {
  // The go bits are collected first and acted on after the loop, so a wide write has stored all
  // its bytes before a cycle starts.
  bool hw_go = false, sw_go = false;
  for (unsigned i = 0; i < width; i++) {
    uint32_t r = off + i;
    uint8_t b = (uint8_t)(value >> (8 * i));
    if (r == kHsfs) {
      regs_[r] &= (uint8_t)~(b & 0x07); // done and errors: write 1 to clear
    } else if (r == kHsfs + 1 || (r >= kFreg1 && r < kFreg1 + 4)) {
      // read-only
    } else if (r == kHsfc) {
      // The go bit is not stored, so it reads back as 0.
      regs_[r] = b & ~1u;
      hw_go = (b & 1) != 0;
    } else if (r == kSsfs) {
      regs_[r] &= (uint8_t)~(b & 0x1C);
    } else if (r == kSsfs + 1) {
      regs_[r] = b & ~2u;
      sw_go = (b & 2) != 0;
    } else if (r < kSize) {
      regs_[r] = b;
    }
  }
  if (hw_go) HardwareGo((uint16_t)(regs_[kHsfc] | regs_[kHsfc + 1] << 8));
  if (sw_go) {
    uint32_t control = 0;
    std::memcpy(&control, regs_ + kSsfs, 4);
    // Bit 9 is the go bit that was stripped when the second byte was stored. SoftwareGo does not
    // test it.
    SoftwareGo(control | 0x200);
  }
}

void SpiController::HardwareGo(uint16_t hsfc) {
  // Bits 1 and 2 select the cycle and bits 8 to 13 hold the length minus one: 0x3F04 is a program
  // (kind 2) of 64 bytes.
  unsigned kind = (hsfc >> 1) & 3;
  unsigned n = ((hsfc >> 8) & 0x3F) + 1;
  uint32_t addr = 0;
  std::memcpy(&addr, regs_ + kFaddr, 4);
  addr &= 0x1FFFFFF;
  Cycle c = {true, kind == 0 ? 'D' : kind == 2 ? 'P' : kind == 3 ? 'E' : '?', addr, false, false};
  if (!descriptor_valid || kind == 1 || addr + n > flash.bytes.size()) {
    regs_[kHsfs] |= 0x03; // done, cycle error
    c.error = true;
  } else if (kind == 0) {
    for (unsigned i = 0; i < n; i++) regs_[kFdata + i] = flash.bytes[addr + i];
    regs_[kHsfs] |= 0x01;
    c.taken = true;
  } else {
    // An erase is checked against protection over its whole block, a program only over the bytes
    // it writes.
    uint32_t first = kind == 3 ? addr & ~(flash.erase_block - 1) : addr;
    uint32_t last = kind == 3 ? first + flash.erase_block - 1 : addr + n - 1;
    if (Protected(first, last)) {
      regs_[kHsfs] |= 0x05; // done, access error
      c.error = true;
    } else {
      hw_write_ = HardwareWrite{};
      hw_write_.active = true;
      hw_write_.erase = kind == 3;
      hw_write_.address = addr;
      hw_write_.length = n;
      // The data is captured now, so later writes to the data registers cannot change a program
      // that is still waiting for the part.
      std::memcpy(hw_write_.data, regs_ + kFdata, n);
      // This is the index the cycle gets from the push_back below, so it has to be taken before
      // that call.
      hw_write_.cycle = cycles.size();
      regs_[kHsfs] |= 0x01;
    }
  }
  cycles.push_back(c);
  hw_busy_ = cycle_polls;
  // The cycle must already be in the log, because HardwareIssue marks it there. If the part is
  // still busy, HardwareInProgress issues the command later.
  if (hw_write_.active && !flash.Busy()) HardwareIssue();
}

// The sequencer sends the write enable itself, then the command.
void SpiController::HardwareIssue() {
  // Without this the part would ignore the command, since Program and Erase need the write enable
  // latch.
  flash.WriteEnable();
  bool taken = hw_write_.erase ? flash.Erase(hw_write_.address)
                               : flash.Program(hw_write_.address, hw_write_.data, hw_write_.length);
  cycles[hw_write_.cycle].taken = taken;
  hw_write_.issued = true;
}

// One read of the hardware status: the sequencer's own poll of the part.
bool SpiController::HardwareInProgress() {
  bool progress = false;
  if (hw_busy_ != 0) {
    progress = true;
    if (hw_busy_ > 0) hw_busy_--;
  }
  if (hw_write_.active) {
    if (flash.Busy()) {
      // Polling the part is what counts its busy time down; without it the operation would never
      // finish.
      flash.ReadStatus();
      progress = true;
    } else if (!hw_write_.issued) {
      HardwareIssue();
      // The poll that issues a delayed command still reports progress, so done cannot show before
      // the part has been polled again.
      progress = true;
    } else {
      hw_write_.active = false;
    }
  }
  return progress;
}

void SpiController::SoftwareGo(uint32_t control) {
  // Bits 12 to 14 select the menu slot, bit 10 asks for a prefix, bit 8 picks which one, bit 22
  // says data follows and bits 16 to 21 hold the length minus one. A control value of 0x430000
  // therefore moves 4 bytes.
  uint8_t opcode = regs_[kOpmenu + ((control >> 12) & 7)];
  bool atomic = (control & 0x400) != 0;
  uint8_t prefix = regs_[kPreop + ((control >> 8) & 1)];
  bool data = (control & 0x400000) != 0;
  unsigned n = data ? ((control >> 16) & 0x3F) + 1 : 0;
  uint32_t addr = 0;
  std::memcpy(&addr, regs_ + kFaddr, 4);
  addr &= 0xFFFFFF;
  if (atomic && prefix == 0x06) flash.WriteEnable();
  Cycle c = {false, '?', addr, false, false};
  bool error = false;
  switch (opcode) {
  case 0x05:
    c.op = 'S';
    regs_[kFdata] = flash.ReadStatus();
    c.taken = true;
    break;
  case 0x9F:
    c.op = 'I';
    std::memcpy(regs_ + kFdata, &flash.jedec_id, 3);
    c.taken = true;
    break;
  case 0x03:
    c.op = 'D';
    error = addr + n > flash.bytes.size();
    if (!error) std::memcpy(regs_ + kFdata, flash.bytes.data() + addr, n);
    c.taken = !error;
    break;
  case 0x06:
    c.op = 'W';
    flash.WriteEnable();
    c.taken = true;
    break;
  case 0x02:
    c.op = 'P';
    // A program without data is still checked as if it touched one byte.
    error = addr + (n ? n : 1) > flash.bytes.size() || Protected(addr, addr + (n ? n : 1) - 1);
    // If the part ignores the command, for instance for want of a write enable, the cycle ends as
    // done without an error and only taken stays false.
    if (!error) c.taken = flash.Program(addr, regs_ + kFdata, n);
    break;
  case 0x20: {
    c.op = 'E';
    uint32_t first = addr & ~(flash.erase_block - 1);
    error = first >= flash.bytes.size() || Protected(first, first + flash.erase_block - 1);
    if (!error) c.taken = flash.Erase(addr);
    break;
  }
  default:
    // An opcode without a case above ends in an error even if the menu offers it.
    error = true;
  }
  c.error = error;
  regs_[kSsfs] |= error ? 0x08 : 0x04;
  cycles.push_back(c);
  sw_busy_ = cycle_polls;
}

// ---------------------------------------------------------------- Super I/O
void SuperIo::Write(uint32_t port, uint8_t value) {
  static constexpr uint8_t kKey[4] = {0x87, 0x01, 0x55, 0x55};
  if (!configuring) {
    if (port == 0x2E) {
      // A wrong byte that equals the first key byte starts a new attempt: 0x87, 0x01, 0x87 leaves
      // the position at 1, not 0.
      key_pos = value == kKey[key_pos] ? key_pos + 1 : (value == kKey[0] ? 1 : 0);
      if (key_pos == 4) {
        configuring = true;
        key_pos = 0;
      }
    } else {
      ignored++;
    }
    return;
  }
  if (port == 0x2E) {
    index = value;
    return;
  }
  if (index == 0x02) {
    if (value & 0x02) configuring = false; // back to waiting for the key
    global[0x02] = value & ~0x02;
  } else if (index < 0x30) {
    global[index] = value;
  } else {
    // Indexes from 0x30 up are banked by the logical device selected in global register 0x07;
    // lower ones are shared by all devices.
    ld[global[0x07] & 15][index] = value;
  }
}

uint8_t SuperIo::Read(uint32_t port) const {
  if (!configuring) return 0xFF;
  if (port == 0x2E) return index;
  return index < 0x30 ? global[index] : ld[global[0x07] & 15][index];
}

// ---------------------------------------------------------------- processor
void Machine::Cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
  regs[0] = regs[1] = regs[2] = regs[3] = 0;
  if (leaf == 0) regs[0] = 1;
  if (leaf == 1) {
    regs[0] = cpu.signature;
    // Leaf 1 publishes the microcode revision in the upper half of MSR 0x8B, so software has to
    // run CPUID before it reads that MSR.
    msrs[0x8B] = (UINT64)cpu.revision << 32;
  }
}

void Machine::SetMsr(uint32_t index, UINT64 v) {
  // Writing this MSR triggers a load and the address itself is not kept.
  if (index == 0x79) {
    LoadMicrocode(v);
    return;
  }
  msrs[index] = v;
}

void Machine::LoadMicrocode(UINT64 data_address) {
  // The address points at the data, 48 bytes past the header. A refused load gives no signal;
  // software can tell only from a revision that has not changed.
  if (cpu.refuse || data_address < 48) return;
  UINT64 at = data_address - 48;
  uint32_t h[12];
  PhysRead(at, h, sizeof(h));
  // A data size of 0 stands for the default total of 2048 bytes, and the total field is then not
  // used.
  uint32_t data = h[7], total = data == 0 ? 2048 : h[8];
  if (h[0] != 1 || h[5] != 1 || total < 48 || total > 16384 || total % 4 || (data != 0 && data > total - 48)) return;
  std::vector<uint8_t> bytes(total);
  PhysRead(at, bytes.data(), total);
  // The 32-bit words of the whole update, taken modulo 2^32, must add up to 0.
  uint32_t sum = 0;
  for (uint32_t i = 0; i < total; i += 4) {
    uint32_t w;
    std::memcpy(&w, &bytes[i], 4);
    sum += w;
  }
  if (sum != 0) return;
  auto matches = [&](uint32_t sig, uint32_t flags) {
    // The flags hold one bit per platform: platform_id 2 needs bit 0x04.
    return sig == (cpu.signature & 0x0FFF3FFFu) && (flags & (1u << cpu.platform_id)) != 0;
  };
  bool ok = matches(h[3], h[6]);
  // What follows the data is the extended signature table, a 20-byte header with 12-byte entries.
  // The loop stops at the space really there: 44 bytes hold two entries whatever count says.
  uint32_t rest = data == 0 ? 0 : total - 48 - data;
  if (!ok && rest >= 20) {
    uint32_t count;
    std::memcpy(&count, &bytes[48 + data], 4);
    for (uint32_t i = 0; i < count && 20 + (i + 1) * 12 <= rest && !ok; i++) {
      uint32_t e[2];
      std::memcpy(e, &bytes[48 + data + 20 + i * 12], 8);
      ok = matches(e[0], e[1]);
    }
  }
  // An update that is not newer than the running revision is ignored.
  if (!ok || h[1] <= cpu.revision) return;
  cpu.revision = h[1];
  cpu.loaded.push_back(h[1]);
}

} // namespace zarn::fwsim
