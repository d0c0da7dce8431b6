#include "updater_manifest.h"

#include <sys/stat.h>

#include <cstring>

#include "updater_files.h"
#include "updater_paths.h"
#include "updater_run.h"
#include "zarn/owners.h"

namespace {

// An extended regular expression that matches a manifest line whose third
// field, the path, is exactly name: fields are runs of anything but blanks
// and tabs, and a line may begin with blanks.
std::string PathFieldPattern(const char *name)
{
    std::string p = "^[[:blank:]]*[^[:blank:]]+[[:blank:]]+[^[:blank:]]+[[:blank:]]+";
    for (const char *c = name; *c; ++c) {
        if (std::strchr("\\^$.|?*+()[]{}", *c)) p += '\\';
        p += *c;
    }
    return p + "([[:blank:]]|$)";
}

} // namespace

UPDTWaitStatus UPDTManifestLinesSelect(const char *name, int out_fd, std::string *command)
{
    const std::string pattern = PathFieldPattern(name);
    // -a: a NUL ends a manifest line's fields, and grep would otherwise take
    // such a manifest for a binary file and print none of its lines.
    const char *argv[] = {UPDT_TOOL_GREP, "-a", "-i", "-E", "--", pattern.c_str(), nullptr};
    if (command) {
        char text[1024];
        *command = std::string(UPDTArgvText(argv, text, sizeof text)) + " " UPDT_MANIFEST;
    }
    // grep reads the manifest from the descriptor checked here.
    zarn::UniqueFd manifest = UPDTRegularFileOpen(UPDT_MANIFEST);
    if (!manifest) return UPDTWaitStatus::Exited(2);
    struct stat before;
    const bool sized = ::fstat(out_fd, &before) == 0 && S_ISREG(before.st_mode);
    const UPDTWaitStatus status = UPDTRunArgv(argv, {.in_fd = manifest.get(), .out_fd = out_fd});
    // Success that wrote no line is no selection: the manifest built from it
    // could never verify.
    struct stat after;
    if (status.ok() && sized && ::fstat(out_fd, &after) == 0 && after.st_size == before.st_size)
        return UPDTWaitStatus::Exited(1);
    return status;
}

UPDTWaitStatus UPDTManifestTreeLinesSelect(const char *name, int out_fd)
{
    // Picked here: the migration backup asks once for each of its files.
    zarn::UniqueFd manifest = UPDTRegularFileOpen(UPDT_MANIFEST);
    if (!manifest) return UPDTWaitStatus::Exited(2);
    return UPDTWaitStatus(UPDTManifestTreeScan(manifest.get(), name, out_fd));
}
