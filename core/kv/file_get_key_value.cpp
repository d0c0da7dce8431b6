/*
 * Scans a file for lines of one key and copies the chosen value, trimmed, to the caller's buffer.
 * The first line of the key ends the scan unless ZARN_KV_LAST_MATCH is set, in which case the
 * whole file is read and later values replace earlier ones.
 */
#include <cstring>
#include <string>

#include "core_internal.h"
#include "kv_internal.h"

namespace {

// The value of a key line: text after the "=" up to the newline, trimmed;
// false when nothing follows the "=".
bool LineValue(const zarn::kv::KeyPiece &kp, std::string_view &value)
{
    if (!kp.has_rest) return false;
    std::string_view v = kp.rest.substr(0, kp.rest.find('\n'));
    // "key=" directly before the newline counts as no value, while "key= " passes this test and is
    // trimmed to an empty value that is found.
    if (v.empty()) return false;
    value = zarn::kv::Trim(v);
    return true;
}

int Body(const char *path, const char *key, char *buf, int buflen, int flags)
{
    // A null buf is accepted with buflen 0, which lets a caller ask for the size needed without
    // copying.
    if (!path || !key || flags < 0 || buflen < 0 || (!buf && buflen != 0)) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    zarn::UniqueFile f(std::fopen(path, "re"));
    if (!f) {
        ZARN_ERR(ZARN_E_OPEN);
        return -1;
    }
    const std::string_view want(key);
    const bool last = flags & ZARN_KV_LAST_MATCH;
    zarn::kv::LineBuf line;
    std::string value;
    bool have = false;
    while (line.Read(f.get())) {
        zarn::kv::KeyPiece kp;
        if (!zarn::kv::LineIsKey(line.Text(), want, kp)) continue;
        std::string_view v;
        if (LineValue(kp, v)) {
            value.assign(v);
            have = true;
        }
        // Without the flag the scan stops here even when the line had no value, so the key is then
        // reported as not found.
        if (!last) break;
    }
    if (!have) {
        ZARN_ERR(ZARN_E_KEY_NOT_FOUND);
        return 0;
    }
    // The terminator is counted, so "on" returns 3 and an empty value returns 1, which keeps 0
    // free for a key that was not found.
    const size_t need = value.size() + 1;
    if (buf) {
        if (need > static_cast<size_t>(buflen)) {
            ZARN_ERR(ZARN_E_BUFFER_SMALL);
            return -1;
        }
        std::memcpy(buf, value.c_str(), need);
    }
    return static_cast<int>(need);
}

} // namespace

extern "C" int ZARNLIBCFileGetKeyValue(const char *path, const char *key, char *buf, int buflen, int flags)
{
    return ZARN_NO_THROW(-1, [&] { return Body(path, key, buf, buflen, flags); });
}
