// What a holder left mounted at the boot mount point (boot_internal.h).
#include <sys/mount.h>

#include <cerrno>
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
    dev_t top = 0;
    // Later lines are mounted later: the last one at dir is on top.
    zarn::boot::MountTableEach([&](dev_t dev, const char *point) {
        if (Unescape(point) == dir) top = dev;
    });
    return top;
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
