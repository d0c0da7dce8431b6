/*
 * Collects disk names into buf, each followed by a blank. EunitDiskListGet walks the SCSI hosts in
 * sysfs and passes the device list of each host that has one to EunitListAppend, which adds to
 * what buf already holds. Success needs at least one name written. When room runs out the call
 * fails, and the names written so far stay in buf.
 */
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disk/disk_name_internal.h"

namespace zarn::disk {

// Returns false only when buf is full; text that does not parse merely ends the list. With
// check_open, names that cannot be opened read-write are left out. "/dev/sda,/dev/sdb" appends
// "sda sdb ".
bool EunitListAppend(const char *list, int check_open, char *buf, int len, bool *written)
{
    const char *p = list;
    for (;;) {
        char letters[256] = {};
        int used = 0;
        // %n stores the characters consumed and does not count in the result: "/dev/sda,/dev/sdb"
        // sets used to 8, which leaves p at the comma. Only letters match, so a digit ends the
        // name and the list.
        if (std::sscanf(p, "/dev/%255[a-zA-Z]%n", letters, &used) != 1 || used <= 0) return true;
        p += used;
        bool keep = true;
        if (check_open) {
            char node[300];
            std::snprintf(node, sizeof node, "/dev/%s", letters);
            zarn::UniqueFd fd(open(node, O_RDWR | O_CLOEXEC));
            keep = static_cast<bool>(fd);
        }
        if (keep) {
            // With "sda " in a buffer of 8, "sdb" needs 4 + 3 + 2 = 9 and is refused.
            const size_t have = std::strlen(buf);
            // The name, its blank and the terminator must fit.
            if (have + std::strlen(letters) + 2 > static_cast<size_t>(len)) {
                ZARN_ERR(ZARN_E_NO_ROOM);
                return false;
            }
            std::snprintf(buf + have, static_cast<size_t>(len) - have, "%s ", letters);
            *written = true;
        }
        if (*p != ',') return true;
        ++p;
    }
}

} // namespace zarn::disk

extern "C" int EunitDiskListGet(int checkOpen, char *buf, int len)
{
    if (!buf || len <= 0) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    // Appending finds its place with strlen, so buf must start as an empty string.
    std::memset(buf, 0, static_cast<size_t>(len));
    dirent **entries = nullptr;
    const int n = scandir(ZARN_SYSFS_SCSI_HOST, &entries, nullptr, alphasort);
    if (n < 0) return -1;
    // scandir allocates each entry as well as the array, so both are freed, on every return from
    // here.
    zarn::Cleanup free_entries = [&] {
        for (int i = 0; i < n; ++i) std::free(entries[i]);
        std::free(entries);
    };
    bool written = false;
    for (int i = 0; i < n; ++i) {
        if (fnmatch("host*", entries[i]->d_name, 0) != 0) continue;
        char info[1024], list[256] = {};
        std::snprintf(info, sizeof info, ZARN_SYSFS_SCSI_HOST "%s/" ZARN_EBOX_INFO_FILE, entries[i]->d_name);
        if (ZARNLIBCFileGetKeyValue(info, "zarn_device_list", list, sizeof list, 0) <= 0) continue;
        if (!zarn::disk::EunitListAppend(list, checkOpen, buf, len, &written)) return -1;
    }
    return written ? 0 : -1;
}
