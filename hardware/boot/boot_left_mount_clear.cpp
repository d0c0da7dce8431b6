// What a holder left mounted at the boot mount point (boot_internal.h).
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "boot_internal.h"
#include "hw_internal.h"

namespace {

// A holder that ended with a partition mounted may have mounted it more than
// once; a few rounds, then what is left is refused by the next mount.
constexpr int kRounds = 4;

// A mount point as the mount table spells it: blanks, tabs, newlines and
// backslashes in octal.
std::string Unescape(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const std::string_view oct = s.substr(i + 1, 3);
        if (s[i] == '\\' && oct.size() == 3 && oct.find_first_not_of("01234567") == std::string_view::npos) {
            out += static_cast<char>((oct[0] - '0') * 64 + (oct[1] - '0') * 8 + (oct[2] - '0'));
            i += 3;
            continue;
        }
        out += s[i];
    }
    return out;
}

// The device number of what is mounted on top at dir; 0 when nothing is.
dev_t MountedDevice(const char *dir)
{
    zarn::UniqueFile in(std::fopen("/proc/self/mountinfo", "re"));
    if (!in) return 0;
    dev_t top = 0;
    char *line = nullptr;
    size_t cap = 0;
    zarn::Cleanup free_line = [&] { std::free(line); };
    // Later lines are mounted later: the last one at dir is on top.
    while (getline(&line, &cap, in.get()) > 0) {
        unsigned maj = 0, min = 0;
        char point[4096];
        if (std::sscanf(line, "%*d %*d %u:%u %*s %4095s", &maj, &min, point) != 3) continue;
        if (Unescape(point) == dir) top = makedev(maj, min);
    }
    return top;
}

// The partition (1 or 2) of the boot device whose number dev is, else 0.
int BootPartitionOf(dev_t dev)
{
    for (int partition : {1, 2}) {
        struct stat st{};
        const char *node = zarn::boot::PartitionDevice(partition);
        if (stat(node, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == dev) return partition;
    }
    return 0;
}

} // namespace

namespace zarn::boot {

int LeftMountClear(const char *dir, zarn::SrcLoc at)
{
    int result = 0;
    for (int round = 0; round < kRounds; ++round) {
        const int partition = BootPartitionOf(MountedDevice(dir));
        if (partition == 0) break;
        ZARN_LOG_FN_FROM(at, at.file, "boot device %s left mounted at %s; unmounting it", PartitionDevice(partition),
                         dir);
        // The count it raised is its holder's, settled when the unit was
        // taken: an unmount lowers nothing.
        if (Unmount(dir, at) != 0) return -1;
        result = 1;
    }
    // Without its holder's note the mount tells that the count was raised,
    // not that it was never lowered: an earlier library lowered it even when
    // its unmount failed. Lowered on a guess, the count could say that no
    // install runs while the next one does; left, it says one runs until a
    // reboot.
    if (result == 1 && !InstallRecordFound())
        ZARN_LOG_FN_FROM(at, at.file, "no note of the raise of the holder that left it; install count on %s may stay "
                         "raised until a reboot", ZARN_BOOT_INSTALL_FLAG);
    return result;
}

} // namespace zarn::boot
