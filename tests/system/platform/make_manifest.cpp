// Test-only: writes the checksum manifest of a sample update directory, as
// the build system that makes update archives would. Runs in the appliance
// (it needs the appliance's cksum). With --check it verifies a directory.
#include <cstdio>
#include <string>

#include "zarn/hardware.h"

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--check") {
        const int rc = ZARNCksumCheckDir(argv[2]);
        if (rc) std::printf("0x%04X\n", rc);
        return rc ? 1 : 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_manifest DIR FILE... | make_manifest --check DIR\n");
        return 2;
    }
    const std::string manifest = std::string(argv[1]) + "/checksum.zarn";
    FILE *out = std::fopen(manifest.c_str(), "w");
    if (!out) return 1;
    for (int i = 2; i < argc; ++i) {
        char line[1024];
        if (int rc = ZARNCksumLineMake(argv[1], argv[i], line, sizeof(line))) {
            std::fprintf(stderr, "make_manifest: %s: 0x%04X\n", argv[i], rc);
            std::fclose(out);
            return 1;
        }
        std::fputs(line, out);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
