/*
 * Rewrites a key file in one pass, replacing the values of some keys and dropping the lines of
 * others. Body streams the old file through MoveLine into a temporary file, appends the keys that
 * had no line, and then installs the result at the path. The two hashes serve as work lists:
 * entries are removed as they are dealt with, so the caller's tables are used up by the call, and
 * partly so when it fails midway.
 */
#include <cerrno>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "core_internal.h"
#include "kv_internal.h"

namespace {

// One line of the old file: 1 when it was replaced or left out, 0 when
// copied, -1 on failure. ends_nl says whether what is written so far ends
// with a line break (a dropped line writes nothing and leaves it).
int MoveLine(const zarn::kv::LineBuf &line, SzHash *values, SzHash *drop, const char *format, FILE *out,
             bool &ends_nl)
{
    // Trimming and splitting change the text, so they work on a copy; a line that stays is written
    // from the original bytes, with its spacing intact.
    std::string copy(line.Text());
    const int n = ZARNLIBCStrTrimSpace(copy.data(), nullptr);
    bool plain = n <= 0 || copy[0] == ';' || copy[0] == '#' || copy[0] == '\n';
    std::string key;
    if (!plain) {
        char *cur = copy.data();
        char *piece = ZARNLIBCStrSepNonEmpty(&cur, "=");
        if (piece) key.assign(zarn::kv::Trim(piece));
        // Blank lines, comments and lines without key text are plain and get copied. What follows
        // the key is not looked at, so a line with the bare key counts as a line of that key.
        plain = key.empty();
    }
    // Drop is looked up before values. A key in both loses its first line here, and its value then
    // goes to a later line of the key or to the end of the file.
    if (!plain && drop && ZARNLIBCSzHashGetValue(drop, key.c_str())) {
        // Taking the key out means one entry drops one line; further lines of the same key are
        // kept.
        if (!ZARNLIBCSzHashRemoveKey(drop, key.c_str())) {
            ZARN_LOG("ZARNLIBCSzHashRemoveKey() szKey=%s", key.c_str());
            return -1;
        }
        return 1;
    }
    const char *value = plain ? nullptr : ZARNLIBCSzHashGetValue(values, key.c_str());
    if (!value) {
        if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) {
            ZARN_ERR(ZARN_E_WRITE);
            return -1;
        }
        ends_nl = line.EndsLine();
        return 0;
    }
    if (std::fprintf(out, format, key.c_str(), value) < 0) {
        ZARN_ERR(ZARN_E_WRITE);
        return -1;
    }
    // The written line ends as the format does, whatever the old line ended with.
    ends_nl = std::string_view(format).ends_with('\n');
    // What remains in values after the last line is what Body must append. It also means a second
    // line of the same key is copied unchanged.
    if (!ZARNLIBCSzHashRemoveKey(values, key.c_str())) {
        ZARN_LOG("ZARNLIBCSzHashRemoveKey() szKey=%s", key.c_str());
        return -1;
    }
    return 1;
}

} // namespace

namespace {

int Body(const char *path, SzHash *values, SzHash *drop, const char *format)
{
    if (!path || !values) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    if (!format) format = zarn::kv::kDefaultFormat;
    if (!ZARNLIBCFileCheckFormat(format)) return -1;
    // The pairs are checked before any file is opened, so a refused key or value leaves the file
    // and both tables untouched.
    if (!zarn::kv::WritablePairs(values)) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    struct stat st {};
    bool exposed = false;
    zarn::UniqueFd fd(zarn::kv::OpenRewriteSource(path, O_RDONLY | O_CLOEXEC, exposed));
    zarn::UniqueFile in(fd ? ::fdopen(fd.get(), "r") : nullptr);
    if (in) (void)fd.release(); // the stream owns the descriptor now
    // A successful fdopen has released fd above, so a descriptor still held here means that fdopen
    // failed.
    if (fd) {
        ZARN_ERR(ZARN_E_OPEN);
        return -1;
    }
    const struct stat *keep = nullptr;
    if (const int err = zarn::kv::KeptAttributes(in ? fileno(in.get()) : -1, st, keep)) {
        ZARN_ERR(err);
        return -1;
    }
    if (!keep) {
        // A new file: exactly 0644, of the real user and group.
        st = {};
        st.st_mode = 0644;
        st.st_uid = ::getuid();
        st.st_gid = ::getgid();
    }
    zarn::FreshFile tmp;
    if (!tmp.Create(path) || !tmp.stream()) {
        ZARN_ERR(ZARN_E_OPEN);
        return -1;
    }
    FILE *out = tmp.stream();
    int changed = 0;
    bool ends_nl = true;
    if (in) {
        zarn::kv::LineBuf line;
        while (line.Read(in.get())) {
            // An exception in MoveLine is turned into -1 here, inside the loop, so that the line
            // concerned is still logged.
            const int rc = ZARN_NO_THROW(-1, [&] { return MoveLine(line, values, drop, format, out, ends_nl); });
            if (rc < 0) {
                ZARN_LOG("ZARNLIBILineKeyMoveHash2File() failed! szBuf=%s, szFormat=%s", line.data(), format);
                return -1;
            }
            changed += rc;
        }
        if (std::ferror(in.get())) {
            ZARN_ERR(ZARN_E_WRITE);
            return -1;
        }
    }
    // The keys not met are appended, on a line of their own.
    zarn::UniqueSzList keys(ZARNLIBCSzListAlloc(1024));
    if (!keys) return -1;
    // The remaining keys are listed first because the loop below removes them from the hash while
    // it runs.
    if (ZARNLIBCSzHashEnumKey(values, zarn::InOutParam(keys)) < 0) {
        ZARN_LOG("ZARNLIBCSzHashEnumKey() failed!");
        return -1;
    }
    // Without this, appending "b=2" after an unfinished last line "a=1" would give "a=1b=2".
    if (keys->count > 0 && !ends_nl && std::fputc('\n', out) == EOF) {
        ZARN_ERR(ZARN_E_WRITE);
        return -1;
    }
    for (int i = 0; i < keys->count; ++i) {
        const char *key = ZARNLIBCSzListGet(keys.get(), i);
        if (std::fprintf(out, format, key, ZARNLIBCSzHashGetValue(values, key)) < 0) {
            ZARN_ERR(ZARN_E_WRITE);
            return -1;
        }
        ZARNLIBCSzHashRemoveKey(values, key);
        ++changed;
    }
    // Unlike keep, st is filled in for a new file too, so Install gets an owner and mode in both
    // cases.
    if (const int err = tmp.Install(path, &st, exposed ? zarn::kFreshReplaceAny : 0, ZARN_HERE)) {
        if (err == ZARN_E_RENAME) ZARN_LOG("file set keys rename fail %d [%m]", errno);
        ZARN_ERR(err);
        return -1;
    }
    // Replaced, dropped and appended lines all count: setting a and b and dropping c in a file
    // with lines for a and c gives 3.
    return changed;
}

} // namespace

extern "C" int ZARNLIBCFileSetKeys(const char *path, SzHash *values, SzHash *drop, const char *format)
{
    return ZARN_NO_THROW(-1, [&] { return Body(path, values, drop, format); });
}
