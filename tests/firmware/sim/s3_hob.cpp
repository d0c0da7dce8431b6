// The S3 boot script's printed form and replay, and the HOB builder.
#include <cstdio>
#include <cstring>

#include "fwsim.h"

namespace zarn::fwsim {

namespace {
// The low two bits of a width hold the log2 of the element size, and the Fifo and Fill groups
// repeat the same four sizes, so the mask drops the group. EfiBootScriptWidthFifoUint16 is 5: 5 &
// 3 = 1, which gives 2 bytes.
unsigned ElementBytes(UINT32 width) { return 1u << (width & 3); }
bool IsFifo(UINT32 w) { return w >= EfiBootScriptWidthFifoUint8 && w <= EfiBootScriptWidthFifoUint64; }
bool IsFill(UINT32 w) { return w >= EfiBootScriptWidthFillUint8 && w <= EfiBootScriptWidthFillUint64; }

// Zero-extends one little-endian element. Nothing is bounds-checked here, so data must hold at
// least (index + 1) * size bytes.
UINT64 Element(const std::vector<uint8_t> &data, size_t index, unsigned size) {
  UINT64 v = 0;
  std::memcpy(&v, data.data() + index * size, size);
  return v;
}

// Each element of a write record: (address, value).
template <class F> void ForEachElement(const S3Op &op, F f) {
  unsigned size = ElementBytes(op.width);
  // A Fifo width keeps the address and walks the data; a Fill width walks the address and repeats
  // element 0. A FillUint16 record at 0x1000 with count 3 yields 0x1000, 0x1002 and 0x1004, each
  // with the first value.
  for (size_t i = 0; i < op.count; i++) {
    UINT64 addr = op.address + (IsFifo(op.width) ? 0 : i * size);
    UINT64 value = Element(op.data, IsFill(op.width) ? 0 : i, size);
    f(addr, value, size);
  }
}
} // namespace

std::vector<std::string> S3Script::Lines() const {
  std::vector<std::string> out;
  char line[160];
  // Writes give one line per element, not per record, so a record with count 4 prints four lines.
  // Script order is kept.
  for (const S3Op &op : ops) {
    switch (op.opcode) {
    case EFI_BOOT_SCRIPT_INFORMATION_OPCODE:
      out.push_back("INFO " + op.info);
      break;
    case EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_IO_WRITE_OPCODE:
      ForEachElement(op, [&](UINT64 a, UINT64 v, unsigned size) {
        // The lambda reuses the one buffer captured by reference; push_back copies it into a
        // string before the next element overwrites it.
        std::snprintf(line, sizeof line, "%s%u 0x%llX = 0x%llX",
                      op.opcode == EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE ? "MEM" : "IO", size * 8, (unsigned long long)a,
                      (unsigned long long)v);
        out.push_back(line);
      });
      break;
    case EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE:
      ForEachElement(op, [&](UINT64 a, UINT64 v, unsigned size) {
        // A script PCI address packs register, function, device and bus into bytes 0 to 3. A
        // nonzero upper half is the extended register and replaces byte 0. So 0x001F0040 prints as
        // 00:1F.0 with register 0x40.
        UINT64 reg = (a >> 32) != 0 ? (a >> 32) : (a & 0xFF);
        std::snprintf(line, sizeof line, "PCI%u %02X:%02X.%X 0x%llX = 0x%llX", size * 8, (unsigned)((a >> 24) & 0xFF),
                      (unsigned)((a >> 16) & 0xFF), (unsigned)((a >> 8) & 0xFF), (unsigned long long)reg,
                      (unsigned long long)v);
        out.push_back(line);
      });
      break;
    default:
      // Read-modify-write records also land here: they show only their opcode, though Replay
      // carries them out.
      std::snprintf(line, sizeof line, "OP 0x%02llX", (unsigned long long)op.opcode);
      out.push_back(line);
    }
  }
  return out;
}

// Applies the records to the machine in script order, so a later write to the same register wins.
void S3Script::Replay(Machine &m) const {
  for (const S3Op &op : ops) {
    switch (op.opcode) {
    case EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE:
      ForEachElement(op, [&](UINT64 a, UINT64 v, unsigned size) { m.Write(a, size, v); });
      break;
    case EFI_BOOT_SCRIPT_IO_WRITE_OPCODE:
      ForEachElement(op, [&](UINT64 a, UINT64 v, unsigned size) { m.IoWrite((uint32_t)a, size, (uint32_t)v); });
      break;
    case EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE:
      ForEachElement(op, [&](UINT64 a, UINT64 v, unsigned size) {
        UINT64 reg = (a >> 32) != 0 ? (a >> 32) : (a & 0xFF);
        // Converts the packed address to a memory-mapped configuration address: bus at bit 20,
        // device at bit 15, function at bit 12. 0x001F0040 becomes 0xE00F8040.
        UINT64 ecam = 0xE0000000ull + (((a >> 24) & 0xFF) << 20) + (((a >> 16) & 0x1F) << 15) +
                        (((a >> 8) & 0x7) << 12) + reg;
        m.Write(ecam, size, v);
      });
      break;
    case EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE: {
      unsigned size = ElementBytes(op.width);
      // The mask names the bits to keep, and data is ORed in afterwards. Reading 0xF3 with mask
      // 0xF0 and data 0x05 writes back 0xF5. Just element 0 of each buffer is used.
      UINT64 v = (m.Read(op.address, size) & Element(op.mask, 0, size)) | Element(op.data, 0, size);
      m.Write(op.address, size, v);
      break;
    }
    case EFI_BOOT_SCRIPT_IO_READ_WRITE_OPCODE: {
      unsigned size = ElementBytes(op.width);
      uint32_t v = (uint32_t)((m.IoRead((uint32_t)op.address, size) & Element(op.mask, 0, size)) |
                              Element(op.data, 0, size));
      m.IoWrite((uint32_t)op.address, size, v);
      break;
    }
    default:
      break; // information and stalls change no device
    }
  }
}

// ---------------------------------------------------------------- HOBs
HobBuilder::HobBuilder() {
  // The handoff HOB has to come first in a list, so it is laid down before any other can be
  // appended. Its end pointer stays zero until Build knows the final address.
  EFI_HOB_HANDOFF_INFO_TABLE phit = {};
  phit.Header.HobType = EFI_HOB_TYPE_HANDOFF;
  phit.Header.HobLength = sizeof(phit);
  phit.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  phit.BootMode = BOOT_WITH_FULL_CONFIGURATION;
  bytes_.resize(sizeof(phit));
  std::memcpy(bytes_.data(), &phit, sizeof(phit));
}

HobBuilder &HobBuilder::Guid(const EFI_GUID &name, const std::vector<uint8_t> &data) {
  // HOB lengths are multiples of 8 so that the next header stays aligned. The GUID header takes 24
  // bytes: 1 data byte gives 32, and 9 data bytes give 40.
  size_t len = (sizeof(EFI_HOB_GUID_TYPE) + data.size() + 7) & ~size_t{7};
  // HobLength is 16 bits wide and 0xFFF8 is its largest multiple of 8. Anything longer would be
  // cut by the cast below and break the walk to the next HOB.
  if (len > 0xFFF8) throw std::length_error("HOB too long");
  EFI_HOB_GUID_TYPE h = {};
  h.Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  h.Header.HobLength = (UINT16)len;
  h.Name = name;
  size_t at = bytes_.size();
  // The zero fill also covers the padding after the data, which the copies below do not touch.
  bytes_.resize(at + len, 0);
  std::memcpy(bytes_.data() + at, &h, sizeof(h));
  if (!data.empty()) std::memcpy(bytes_.data() + at + sizeof(h), data.data(), data.size());
  return *this;
}

HobBuilder &HobBuilder::Resource(uint32_t type, uint32_t attrs, UINT64 start, UINT64 len) {
  EFI_HOB_RESOURCE_DESCRIPTOR r = {};
  r.Header.HobType = EFI_HOB_TYPE_RESOURCE_DESCRIPTOR;
  r.Header.HobLength = sizeof(r);
  r.ResourceType = type;
  r.ResourceAttribute = attrs;
  r.PhysicalStart = start;
  r.ResourceLength = len;
  size_t at = bytes_.size();
  // The descriptor's size is already a multiple of 8, so unlike Guid this needs no rounding.
  bytes_.resize(at + sizeof(r));
  std::memcpy(bytes_.data() + at, &r, sizeof(r));
  return *this;
}

HobBuilder &HobBuilder::Cpu(uint8_t mem_bits, uint8_t io_bits) {
  EFI_HOB_CPU c = {};
  c.Header.HobType = EFI_HOB_TYPE_CPU;
  c.Header.HobLength = sizeof(c);
  // Both sizes are address widths in bits, not byte counts: 36 means a 64 GiB memory space.
  c.SizeOfMemorySpace = mem_bits;
  c.SizeOfIoSpace = io_bits;
  size_t at = bytes_.size();
  bytes_.resize(at + sizeof(c));
  std::memcpy(bytes_.data() + at, &c, sizeof(c));
  return *this;
}

void *HobBuilder::Build(Arena &arena) const {
  // Works on a copy, so the builder stays unchanged and can be extended or built again; each call
  // allocates its own pages.
  std::vector<uint8_t> all = bytes_;
  EFI_HOB_GENERIC_HEADER end = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  size_t at = all.size();
  all.resize(at + sizeof(end));
  std::memcpy(all.data() + at, &end, sizeof(end));
  UINT64 addr = 0;
  if (EFI_ERROR(arena.AllocatePages(AllocateAnyPages, EfiBootServicesData, EFI_SIZE_TO_PAGES(all.size()), &addr))) {
    throw std::runtime_error("no arena room for the HOB list");
  }
  auto *phit = (EFI_HOB_HANDOFF_INFO_TABLE *)all.data();
  // The end pointer is an absolute address, so it can be set only after the allocation, and must
  // be set before the copy into the arena. It points at the end HOB itself, not past it.
  phit->EfiEndOfHobList = addr + at;
  std::memcpy((void *)(uintptr_t)addr, all.data(), all.size());
  return (void *)(uintptr_t)addr;
}

} // namespace zarn::fwsim
