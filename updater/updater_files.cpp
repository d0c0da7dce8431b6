#include "updater_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "updater_base.h"
#include "updater_paths.h"
#include "zarn/core.h"
#include "zarn/fresh_file.h"
#include "zarn/trusted_file.h"

namespace {

// The whole file open at fd, at most max bytes, into text; false with errno
// EFBIG when it holds more, or the read's errno.
bool ReadWhole(int fd, size_t max, std::string &text)
{
    text.assign(max + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    if (got > max) {
        errno = EFBIG;
        return false;
    }
    text.resize(got);
    return true;
}

} // namespace

zarn::UniqueFd UPDTFreshFileCreate(const char *path, mode_t mode)
{
    return zarn::FreshFileOpen(path, mode);
}

UPDTWaitStatus UPDTFileInstall(const char *src, const std::string &dst, const std::string &tmp, UPDTCopy how)
{
    const UPDTWaitStatus kFailed = UPDTWaitStatus::Exited(1);
    ::unlink(tmp.c_str());
    // cp would copy a directory, a link or a device as what it is.
    struct stat st;
    if (!UPDTRegularFileOpen(src, &st)) return kFailed;
    const int fork = how == UPDTCopy::kRunHere ? UPDT_FORK_HERE : 0;
    UPDTWaitStatus copied = UPDTRunArgv({UPDT_TOOL_CP, "-af", src, tmp.c_str()}, {.fork = fork});
    if (copied.ok() && !zarn::FreshFileInstall(tmp.c_str(), dst.c_str(), zarn::kFreshSyncDirectory)) copied = kFailed;
    if (!copied.ok()) ::unlink(tmp.c_str());
    return copied;
}

zarn::UniqueFd UPDTRegularFileOpen(const char *path, struct stat *st)
{
    // The update directory's files keep the owners the archive gives them.
    zarn::UniqueFd fd = zarn::TrustedFileOpen(path, ZARN_TRUST_ANY_OWNER, st);
    if (!fd && path) {
        if (errno == EPERM)
            ZARN_LOG("%s is not a regular file", path);
        else
            ZARN_LOG("failed to open %s [%m]", path);
    }
    return fd;
}

int UPDTFileDataCopy(int src, off_t size, int out, const char *dst)
{
    char buf[1 << 16];
    off_t at = 0;
    while (at < size) {
        const size_t want = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(sizeof buf), size - at));
        const ssize_t n = ::pread(src, buf, want, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ZARN_LOG("failed to read the source of %s [%m]", dst);
            return -1;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ZARN_LOG("failed to write %s [%m]", dst);
                return -1;
            }
            done += w;
        }
        at += n;
    }
    return 0;
}

int UPDTFileCopyFrom(int src, const struct stat &st, const char *dst, UPDTCopyAs as)
{
    if (src < 0 || !dst) return -1;
    // cp -f makes a new file without the set-id bits.
    const mode_t mode = st.st_mode & (as == UPDTCopyAs::kArchive ? 07777 : 0777);
    zarn::UniqueFd out(::open(dst, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out) {
        ZARN_LOG("failed to open %s [%m]", dst);
        return -1;
    }
    if (UPDTFileDataCopy(src, st.st_size, out.get(), dst) != 0) return -1;
    // As cp -a would leave it; a file system without owners or modes (vfat)
    // keeps its own.
    if (as == UPDTCopyAs::kArchive) {
        (void)::fchown(out.get(), st.st_uid, st.st_gid);
        (void)::fchmod(out.get(), st.st_mode & 07777);
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::futimens(out.get(), times);
    if (::fsync(out.get()) != 0 || out.close() != 0) {
        ZARN_LOG("failed to flush %s [%m]", dst);
        return -1;
    }
    return 0;
}

int UPDTSyncPath(const char *path)
{
    if (!path) return -1;
    zarn::UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!fd || ::fsync(fd.get()) != 0) {
        ZARN_LOG("failed to flush %s [%m]", path);
        return -1;
    }
    return 0;
}

int UPDTSyncFs(const char *path)
{
    if (!path) return -1;
    zarn::UniqueFd fd(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::syncfs(fd.get()) != 0) {
        ZARN_LOG("failed to flush the file system of %s [%m]", path);
        return -1;
    }
    return 0;
}

int UPDTStatusKeySet(const char *path, const char *key, const char *value)
{
    // Another program's status text: a few lines, never megabytes.
    constexpr size_t kMaxBytes = 64 << 10;
    if (!path || !key || !value) return -1;
    // Only root's own file is read, and it lends the new one its mode, as a
    // rewrite in place would keep it; anything planted at the name in /tmp
    // is replaced unread by a file made new. The text is written as one
    // fresh file.
    struct stat st{};
    zarn::UniqueFd old = zarn::TrustedFileOpen(path, 0, &st);
    std::string text;
    if (old && !ReadWhole(old.get(), kMaxBytes, text)) {
        if (errno == EFBIG) {
            ZARN_LOG("refused to write %s: larger than %zu bytes", path, kMaxBytes);
            return -1;
        }
        text.clear();
    }
    const std::string line = std::string(key) + "=\"" + value + "\"\n";
    std::string out;
    bool replaced = false;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string_view l(text.data() + at, end - at);
        const size_t eq = l.find('=');
        if (eq != std::string_view::npos && l.substr(0, eq) == key) {
            if (!replaced) out += line;
            replaced = true;
        } else {
            out += l;
            if (out.back() != '\n') out += '\n';
        }
        at = end;
    }
    if (!replaced) out += line;
    return zarn::StatusFileReplace(path, out, 0644, old ? &st : nullptr) == 0 ? 0 : -1;
}
