// Checks that an EFI image is a PE32+ x86-64 EFI boot-service driver that
// stands alone (no import, no delay-load import, no unresolved symbol left
// in its map) and that its entry point is the named driver function. A DXE
// SMM driver (kind smm) has the same subsystem and must hold the SMM
// services; a DXE driver (kind dxe) must not.
//   efi_image_check <image.efi> <image.map> <entry symbol> [dxe|smm]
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

} // namespace

int main(int argc, char **argv) {
  if (argc != 4 && argc != 5) return Fail("usage: efi_image_check <image.efi> <image.map> <entry symbol> [dxe|smm]");
  const std::string kind = argc == 5 ? argv[4] : "dxe";
  if (kind != "dxe" && kind != "smm") return Fail("kind " + kind + " is neither dxe nor smm");
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> img((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
  std::printf("%s: PE32+ EFI boot-service driver%s, x86-64, no imports, entry %s at RVA 0x%X\n", argv[1],
              kind == "smm" ? " (DXE SMM)" : "", argv[3], entry);
  return 0;
}
