#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core_internal.h"
#include "kv_internal.h"

namespace {

// The file does not exist yet: write it with the single line. O_EXCL, so a
// planted symbolic link is not followed.
int CreateWithLine(const char *path, const char *format, const char *key, const char *value)
{
    zarn::UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, zarn::kv::kNewFileMode));
    if (!fd) {
        ZARN_ERR(ZARN_E_OPEN);
        return -1;
    }
    zarn::UniqueFile f(::fdopen(fd.get(), "w"));
    if (!f) {
        ZARN_ERR(ZARN_E_OPEN);
        ::unlink(path);
        return -1;
    }
    (void)fd.release(); // the stream owns the descriptor now
    bool ok = std::fprintf(f.get(), format, key, value) >= 0;
    ok = ok && std::fflush(f.get()) == 0;
    ok = ok && ::fsync(fileno(f.get())) == 0;
    ok = f.close() == 0 && ok;
    if (!ok) {
        // The file did not exist before: leave none half-written.
        ::unlink(path);
        ZARN_ERR(ZARN_E_WRITE);
        return -1;
    }
    return 1;
}

} // namespace

namespace {

int Body(const char *path, const char *key, const char *value, const char *format)
{
    if (!path || !key || !value) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    if (!format) format = zarn::kv::kDefaultFormat;
    if (!ZARNLIBCFileCheckFormat(format)) return -1;
    if (!zarn::kv::WritableKey(key) || !zarn::kv::WritableValue(value)) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    bool exposed = false;
    zarn::UniqueFd fd(zarn::kv::OpenRewriteSource(path, O_RDONLY | O_CLOEXEC, exposed));
    zarn::UniqueFile in(fd ? ::fdopen(fd.get(), "r") : nullptr);
    if (in) (void)fd.release(); // the stream owns the descriptor now
    if (!in) {
        // Only a missing file is made anew; one that cannot be read is kept.
        if (fd || errno != ENOENT) {
            ZARN_ERR(ZARN_E_OPEN);
            return -1;
        }
        // Where something planted may stand at the name, the new file is
        // renamed over it instead.
        if (!exposed) return CreateWithLine(path, format, key, value);
    }
    struct stat st;
    const struct stat *keep = nullptr;
    if (const int err = zarn::kv::KeptAttributes(in ? fileno(in.get()) : -1, st, keep)) {
        ZARN_ERR(err);
        return -1;
    }
    // The file there keeps its owner and mode; one made new, in place of
    // nothing or of what was planted, is the caller's with the new-file mode
    // less the umask, as CreateWithLine makes it.
    zarn::FreshFile tmp;
    if (!tmp.Create(path, zarn::kv::RewriteMode(keep)) || !tmp.stream()) {
        ZARN_ERR(ZARN_E_OPEN);
        return -1;
    }
    FILE *out = tmp.stream();
    const std::string_view want(key);
    zarn::kv::LineBuf line;
    bool replaced = false, empty = true, ends_nl = true;
    while (in && line.Read(in.get())) {
        empty = false;
        ends_nl = line.EndsLine();
        zarn::kv::KeyPiece kp;
        std::string_view text = line.Text();
        if (!zarn::kv::LineIsKey(text, want, kp)) {
            if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) {
                ZARN_ERR(ZARN_E_WRITE);
                return -1;
            }
            continue;
        }
        if (replaced) continue; // later lines of the key go
        replaced = true;
        // The line's own key text, its blanks and quotes kept.
        std::string_view own = kp.piece;
        if (!kp.has_rest && !own.empty() && own.back() == '\n') own.remove_suffix(1);
        if (std::fprintf(out, format, std::string(own).c_str(), value) < 0) {
            ZARN_ERR(ZARN_E_WRITE);
            return -1;
        }
    }
    if (in && std::ferror(in.get())) {
        ZARN_ERR(ZARN_E_WRITE);
        return -1;
    }
    if (!replaced) {
        if (!empty && !ends_nl && std::fputc('\n', out) == EOF) {
            ZARN_ERR(ZARN_E_WRITE);
            return -1;
        }
        if (std::fprintf(out, format, key, value) < 0) {
            ZARN_ERR(ZARN_E_WRITE);
            return -1;
        }
    }
    if (const int err = tmp.Install(path, keep, exposed ? zarn::kFreshReplaceAny : 0, ZARN_HERE)) {
        ZARN_ERR(err);
        return -1;
    }
    return 1;
}

} // namespace

extern "C" int ZARNLIBCFileSetKeyValue(const char *path, const char *key, const char *value, const char *format)
{
    return ZARN_NO_THROW(-1, [&] { return Body(path, key, value, format); });
}
