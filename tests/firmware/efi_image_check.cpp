// Checks that an EFI image is a PE32+ x86-64 EFI boot-service driver that
// stands alone (no import, no delay-load import, no unresolved symbol left
// in its map) and that its entry point is the named driver function. A DXE
// SMM driver (kind smm) has the same subsystem and must hold the SMM
// services; a DXE driver (kind dxe) must not.
// Given the same objects linked at another base, it also checks the base
// relocations: the words that differ between the two links are the image's
// absolute addresses, and the image's base-relocation table must fix up
// exactly those. An image without absolute addresses needs no table.
//   efi_image_check <image.efi> <image.map> <entry symbol> [dxe|smm [<rebased image.efi>]]
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

int Fail(const std::string &what) {
  std::fprintf(stderr, "efi_image_check: %s\n", what.c_str());
  return 1;
}

template <class T> bool Get(const std::vector<uint8_t> &b, size_t off, T *out) {
  if (off > b.size() || sizeof(T) > b.size() - off) return false;
  std::memcpy(out, b.data() + off, sizeof(T));
  return true;
}

std::vector<uint8_t> ReadFile(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Section {
  uint32_t rva, virtual_size, raw_offset, raw_size;
};

// What the loader sees of a PE32+ image: its base, its sections, and the
// image laid out in memory at its preferred base.
struct LoadedImage {
  uint64_t base = 0;
  uint32_t reloc_rva = 0, reloc_size = 0;
  std::vector<Section> sections;
  std::vector<uint8_t> memory;
};

bool Load(const std::vector<uint8_t> &img, LoadedImage *out, std::string *why) {
  uint32_t pe_off = 0, ndirs = 0, size_of_image = 0;
  uint16_t nsections = 0, opt_size = 0;
  if (!Get(img, 0x3C, &pe_off) || !Get(img, pe_off + 6, &nsections) || !Get(img, pe_off + 20, &opt_size)) {
    *why = "truncated headers";
    return false;
  }
  size_t opt = pe_off + 24;
  if (!Get(img, opt + 24, &out->base) || !Get(img, opt + 56, &size_of_image) || !Get(img, opt + 108, &ndirs) ||
      size_of_image > (64u << 20)) {
    *why = "truncated or oversized optional header";
    return false;
  }
  if (ndirs > 5 && (!Get(img, opt + 152, &out->reloc_rva) || !Get(img, opt + 156, &out->reloc_size))) {
    *why = "truncated data directories";
    return false;
  }
  out->memory.assign(size_of_image, 0);
  for (unsigned i = 0; i < nsections; i++) {
    size_t at = opt + opt_size + 40 * i;
    Section s{};
    if (!Get(img, at + 8, &s.virtual_size) || !Get(img, at + 12, &s.rva) || !Get(img, at + 16, &s.raw_size) ||
        !Get(img, at + 20, &s.raw_offset)) {
      *why = "truncated section table";
      return false;
    }
    uint32_t n = s.raw_size < s.virtual_size ? s.raw_size : s.virtual_size;
    if (s.rva > size_of_image || n > size_of_image - s.rva || s.raw_offset > img.size() ||
        n > img.size() - s.raw_offset) {
      *why = "a section lies outside the image or the file";
      return false;
    }
    std::memcpy(out->memory.data() + s.rva, img.data() + s.raw_offset, n);
    out->sections.push_back(s);
  }
  return true;
}

// Applies the image's base-relocation table as a loader does for a load at
// Base + Delta; the RVAs it fixed up go to *fixed.
bool Relocate(LoadedImage *image, uint64_t delta, std::vector<uint32_t> *fixed, std::string *why) {
  const std::vector<uint8_t> &m = image->memory;
  uint64_t end = (uint64_t)image->reloc_rva + image->reloc_size;
  if (end > m.size()) {
    *why = "the base-relocation table lies outside the image";
    return false;
  }
  std::vector<uint8_t> table(m.begin() + image->reloc_rva, m.begin() + (long)end);
  for (size_t at = 0; at < table.size();) {
    uint32_t page = 0, block = 0;
    if (!Get(table, at, &page) || !Get(table, at + 4, &block) || block < 8 || block % 2 != 0 ||
        block > table.size() - at) {
      *why = "a malformed base-relocation block";
      return false;
    }
    for (size_t e = at + 8; e + 2 <= at + block; e += 2) {
      uint16_t entry = 0;
      Get(table, e, &entry);
      unsigned type = entry >> 12;
      uint64_t rva = (uint64_t)page + (entry & 0xFFF);
      if (type == 0) continue; // padding
      if (type != 10) {
        *why = "a base relocation of type " + std::to_string(type) + ", not DIR64";
        return false;
      }
      uint64_t value = 0;
      if (!Get(image->memory, rva, &value)) {
        *why = "a base relocation outside the image";
        return false;
      }
      value += delta;
      std::memcpy(image->memory.data() + rva, &value, sizeof(value));
      fixed->push_back((uint32_t)rva);
    }
    at += block;
  }
  return true;
}

// The image relocated by its own table must equal the same objects linked
// at the other base, section by section; the table itself is left out.
int CheckRelocations(const std::vector<uint8_t> &img, const char *rebased_path, uint32_t *fixups) {
  LoadedImage image, rebased;
  std::string why;
  if (!Load(img, &image, &why)) return Fail(why);
  if (!Load(ReadFile(rebased_path), &rebased, &why)) return Fail(std::string(rebased_path) + ": " + why);
  if (image.memory.size() != rebased.memory.size() || image.sections.size() != rebased.sections.size() ||
      image.base == rebased.base) {
    return Fail(std::string(rebased_path) + " is not the same image linked at another base");
  }
  std::vector<uint32_t> fixed;
  if (!Relocate(&image, rebased.base - image.base, &fixed, &why)) return Fail(why);
  for (size_t i = 0; i < image.sections.size(); i++) {
    const Section &s = image.sections[i];
    if (s.rva != rebased.sections[i].rva || s.virtual_size != rebased.sections[i].virtual_size) {
      return Fail(std::string(rebased_path) + " has another section layout");
    }
    for (uint32_t rva = s.rva; rva < s.rva + s.virtual_size && rva < image.memory.size(); rva++) {
      if (image.reloc_size != 0 && rva >= image.reloc_rva && rva - image.reloc_rva < image.reloc_size) continue;
      if (image.memory[rva] == rebased.memory[rva]) continue;
      char at[16];
      std::snprintf(at, sizeof at, "0x%X", (unsigned)rva);
      if (image.reloc_size == 0) {
        return Fail(std::string("an absolute address at RVA ") + at + " and no base-relocation table");
      }
      return Fail(std::string("the base relocations do not fix up the absolute address at RVA ") + at);
    }
  }
  *fixups = (uint32_t)fixed.size();
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 4 || argc > 6) {
    return Fail("usage: efi_image_check <image.efi> <image.map> <entry symbol> [dxe|smm [<rebased image.efi>]]");
  }
  const std::string kind = argc >= 5 ? argv[4] : "dxe";
  if (kind != "dxe" && kind != "smm") return Fail("kind " + kind + " is neither dxe nor smm");
  std::vector<uint8_t> img = ReadFile(argv[1]);
  uint16_t mz = 0;
  uint32_t pe_off = 0, sig = 0;
  if (!Get(img, 0, &mz) || mz != 0x5A4D) return Fail("no MZ header");
  if (!Get(img, 0x3C, &pe_off) || !Get(img, pe_off, &sig) || sig != 0x00004550) return Fail("no PE signature");
  size_t coff = pe_off + 4;
  uint16_t machine = 0, nsections = 0, opt_size = 0;
  Get(img, coff, &machine);
  Get(img, coff + 2, &nsections);
  Get(img, coff + 16, &opt_size);
  if (machine != 0x8664) return Fail("machine is not x86-64");
  uint16_t characteristics = 0;
  Get(img, coff + 18, &characteristics);
  if (characteristics & 0x0001) return Fail("relocations stripped: the image cannot load at any address");
  size_t opt = coff + 20;
  uint16_t magic = 0, subsystem = 0;
  uint32_t entry = 0, ndirs = 0;
  uint64_t image_base = 0;
  if (!Get(img, opt, &magic) || magic != 0x20B) return Fail("not PE32+");
  Get(img, opt + 16, &entry);
  Get(img, opt + 24, &image_base);
  Get(img, opt + 68, &subsystem);
  Get(img, opt + 108, &ndirs);
  if (subsystem != 11) return Fail("subsystem " + std::to_string(subsystem) + " is not an EFI boot-service driver (11)");
  auto dir = [&](unsigned i, uint32_t *rva, uint32_t *size) {
    *rva = *size = 0;
    if (i >= ndirs) return;
    Get(img, opt + 112 + 8 * i, rva);
    Get(img, opt + 116 + 8 * i, size);
  };
  uint32_t rva, size;
  dir(1, &rva, &size);
  if (rva != 0 || size != 0) return Fail("the image imports from another module");
  dir(13, &rva, &size);
  if (rva != 0 || size != 0) return Fail("the image has delay-load imports");
  for (unsigned i = 0; i < nsections; i++) {
    char name[9] = {};
    std::memcpy(name, img.data() + opt + opt_size + 40 * i, 8);
    if (std::strncmp(name, ".idata", 6) == 0) return Fail("the image has an import section");
    if (std::strncmp(name, ".CRT", 4) == 0) return Fail("the image has static constructors");
  }

  // The map gives the driver function's address as Rva+Base.
  std::ifstream map(argv[2]);
  std::string line;
  uint64_t symbol_va = 0;
  bool found = false, smm_services = false;
  while (std::getline(map, line)) {
    std::istringstream words(line);
    std::string section, symbol, va;
    if (!(words >> section >> symbol >> va)) continue;
    if (symbol == argv[3] && section.find(':') != std::string::npos) {
      symbol_va = std::stoull(va, nullptr, 16);
      found = true;
    }
    if (symbol.find("__imp_") == 0) return Fail("the map names an import: " + symbol);
    if (symbol == "?gSmst@@3PEAU_EFI_SMM_SYSTEM_TABLE2@@EA" || symbol == "gSmst") smm_services = true;
  }
  if (!found) return Fail(std::string("the map does not name ") + argv[3]);
  if (kind == "smm" && !smm_services) return Fail("an SMM driver's image without the SMM system table");
  if (kind == "dxe" && smm_services) return Fail("a DXE driver's image with the SMM system table");
  if (symbol_va - image_base != entry) return Fail(std::string("the entry point is not ") + argv[3]);
  std::string fixups = "base relocations not checked";
  if (argc == 6) {
    uint32_t n = 0;
    if (int rc = CheckRelocations(img, argv[5], &n); rc != 0) return rc;
    fixups = n == 0 ? "no absolute addresses" : std::to_string(n) + " absolute addresses, each with its base relocation";
  }
  std::printf("%s: PE32+ EFI boot-service driver%s, x86-64, no imports, entry %s at RVA 0x%X, %s\n", argv[1],
              kind == "smm" ? " (DXE SMM)" : "", argv[3], entry, fixups.c_str());
  return 0;
}
