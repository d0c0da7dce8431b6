/*
 * Creates a directory path one component at a time, walking a private copy from left to right.
 * Each round ends the copy at the next slash, tests that prefix, makes it if missing, then puts
 * the slash back. Directories that already exist keep their owner and mode, and those made before
 * a failure stay in place.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "core_internal.h"

namespace {

// Lets a directory that someone else made between our stat and mkdir count as success; a link to a
// directory passes too.
bool IsDir(const char *path)
{
    struct stat st{};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// The process umask is never touched (another thread may be creating
// files): a fixed mode is set with fchmod after mkdir.
extern "C" int ZARNFSMkdirP(const char *szPath, const char **failedAt, int replaceNonDir, uid_t uid, gid_t gid,
                            int mode)
{
    if (!szPath) {
        ZARN_ARG_FAIL("((void *)0) != szPath");
        return -1;
    }
    if (!*szPath) {
        ZARN_ARG_FAIL("0 != *szPath");
        return -1;
    }
    std::string copy;
    try {
        copy = szPath;
    } catch (const std::bad_alloc &) {
        ZARN_ERR(ZARN_E_OUT_OF_MEMORY);
        return -1;
    }
    const bool setOwner = !(uid == static_cast<uid_t>(-1) && gid == static_cast<gid_t>(-1));
    const uid_t owner = uid == static_cast<uid_t>(-1) ? geteuid() : uid;
    const gid_t group = gid == static_cast<gid_t>(-1) ? getegid() : gid;
    const mode_t mkMode = mode == -1 ? 0777 : static_cast<mode_t>(mode);

    // failedAt points into the caller's own string: a failure at b of "/a/b/c" gives "/c". errno
    // is set last so that nothing before it can change it.
    auto fail = [&](size_t at, int code, int err) {
        if (failedAt) *failedAt = szPath + at;
        ZARN_ERR(code);
        errno = err;
        return -1;
    };

    size_t start = copy[0] == '/' ? 1 : 0;
    for (;;) {
        size_t end = copy.find('/', start);
        if (end == std::string::npos) end = copy.size();
        // One trailing slash adds no round: in "/a/b/" b ends at 4, which is size 5 less 1.
        const bool last = end >= copy.size() - 1;
        const char saved = copy[end];
        copy[end] = '\0';
        const char *prefix = end == 0 ? "/" : copy.c_str();

        struct stat st{};
        bool missing = stat(prefix, &st) != 0;
        if (!missing && !S_ISDIR(st.st_mode)) {
            if (!replaceNonDir)
                return last ? fail(end, ZARN_E_NOT_DIR, EEXIST) : fail(end, ZARN_E_PATH_COMPONENT, ENOTDIR);
            // If this fails, mkdir finds the name still taken and the call ends with ZARN_E_MKDIR.
            unlink(prefix);
            missing = true;
        }
        if (missing) {
            if (mkdir(prefix, mkMode) == 0) {
                if (setOwner || mode != -1) {
                    // Owner and mode go to the directory just made, never
                    // through a link that took its place meanwhile.
                    zarn::UniqueFd dir(open(prefix, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                    if (!dir) return fail(end, ZARN_E_MKDIR, errno);
                    if (setOwner) {
                        [[maybe_unused]] int rc = fchown(dir.get(), owner, group);
                    }
                    // Comes after fchown, which can clear set-id bits. It also undoes the umask:
                    // 0777 under 022 left mkdir as 0755.
                    if (mode != -1) fchmod(dir.get(), mkMode);
                }
            } else if (errno != EEXIST || !IsDir(prefix)) {
                return fail(end, ZARN_E_MKDIR, errno);
            }
        }
        copy[end] = saved;
        if (last) {
            if (failedAt) *failedAt = szPath + end;
            return 0;
        }
        start = end + 1;
    }
}
