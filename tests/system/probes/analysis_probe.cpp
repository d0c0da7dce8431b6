// Runs the updater's version records, space checks and analysis inside the
// appliance sandbox, one call per command, and prints what they returned.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "updater_base.h"
#include "updater_analysis.h"

namespace {

int Usage()
{
    std::fprintf(stderr, "analysis_probe: unknown command\n");
    return 2;
}

} // namespace

// The exit status tells only whether a command was recognised with its exact argument count: 0
// once it ran, even when the updater's own rc is a failure, and 2 otherwise. Callers have to read
// rc from the output.
int main(int argc, char **argv)
{
    if (argc < 2) return Usage();
    std::string_view cmd = argv[1];
    if (cmd == "analyze" && argc == 4) { // update-dir network
        // The directory reaches the analysis through the global state, not as an argument, so it
        // has to be set before the call; a path longer than the field is cut to fit.
        std::snprintf(gUpdt.update_dir, sizeof gUpdt.update_dir, "%s", argv[2]);
        gUpdt.network_install = std::atoi(argv[3]);
        UPDTPatchInfo rec{};
        int rc = UPDTAnalyze(gUpdt.network_install, &rec);
        std::printf("rc=%d build=%d extract=%" PRId64 "\n", rc, rec.buildnumber, rec.extractsize);
        return 0;
    }
    if (cmd == "check" && argc == 6) { // system-root update-dir network allow-same
        UPDTSysInfo sys{};
        UPDTPatchInfo patch{};
        int error = 0;
        int rc = UPDTSysInfoGet(argv[2], &sys, &error);
        // Each step runs only if the one before returned 0, so rc and error come from the first
        // step that failed.
        if (rc == 0) rc = UPDTPatchInfoGet(argv[3], &patch, &error);
        if (rc == 0) rc = UPDTVersionCheck(&sys, &patch, std::atoi(argv[4]), std::atoi(argv[5]), &error);
        std::printf("rc=%d error=%d\n", rc, rc ? error : 0);
        return 0;
    }
    if (cmd == "sizecheck" && argc == 3) {
        // Parsed as signed, so a negative size can be passed too; the resizable command parses its
        // number as unsigned.
        std::printf("rc=%d\n", UPDTSysPartSizeCheck(std::strtoll(argv[2], nullptr, 10)));
        return 0;
    }
    if (cmd == "resizable" && argc == 3) {
        std::printf("rc=%d\n", UPDTSysPartResizable(std::strtoull(argv[2], nullptr, 10)));
        return 0;
    }
    if (cmd == "rcpart" && argc == 4) {
        uint64_t start = 0, type = 0;
        int64_t size = RCPartitionConfigs(std::atoi(argv[2]), argv[3], &start, &type);
        std::printf("size=%" PRId64 " start=%" PRIu64 " type=0x%" PRIx64 "\n", size, start, type);
        return 0;
    }
    return Usage();
}
