// The longer line rules of key=value files (kv_internal.h), shared by the
// readers and writers.
#include "kv_internal.h"

namespace zarn::kv {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The line's first piece and rest into out; false when it has no piece
// (empty, or nothing but "=").
bool SplitFirstPiece(std::string_view line, KeyPiece &out)
{
    // Leading "=" signs count as empty pieces and are skipped: "==a=b=c" gives i = 2 and eq = 3,
    // so piece is "a" and rest is "b=c".
    size_t i = 0;
    while (i < line.size() && line[i] == '=') ++i;
    if (i == line.size()) return false;
    size_t eq = line.find('=', i);
    if (eq == std::string_view::npos) {
        out.piece = line.substr(i);
        out.rest = {};
        out.has_rest = false;
    } else {
        out.piece = line.substr(i, eq - i);
        out.rest = line.substr(eq + 1);
        out.has_rest = true;
    }
    return true;
}

} // namespace

int OpenRewriteSource(const char *path, int flags, bool &exposed)
{
    exposed = ::geteuid() == 0 && trust::SharedDirectory(path);
    if (!exposed) return ::open(path, flags);
    struct stat st{};
    UniqueFd fd(trust::OpenAndStat(path, O_RDONLY, st));
    // A directory of root's own is passed on so that KeptAttributes can refuse it; what fails
    // these tests ends as ENOENT, which KeptAttributes takes for a missing file.
    if (fd && st.st_uid == 0 && (trust::OwnersOwn(st, 0, true) || S_ISDIR(st.st_mode)) && trust::Blocking(fd.get()))
        return fd.release();
    errno = ENOENT;
    return -1;
}

std::string_view Trim(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    // The length test keeps a lone quote from counting as both ends. Blanks inside the quotes
    // stay, and one pair goes at most: ""x"" becomes "x".
    if (e - b >= 2 && s[b] == '"' && s[e - 1] == '"') {
        ++b;
        --e;
    }
    return s.substr(b, e - b);
}

bool LineIsKey(std::string_view line, std::string_view key, KeyPiece &kp)
{
    if (IsComment(line)) return false;
    if (!SplitFirstPiece(line, kp)) return false;
    // Only the piece is trimmed, so key must come without outer blanks. kp is filled even when the
    // answer is false.
    return Trim(kp.piece) == key;
}

long HeaderClose(const char *line, long length)
{
    if (!line || length < 1) return -1;
    // The scan ends at a NUL or at length, whichever is first. For "[ab] \n" e goes from 6 to 4
    // and the result is 3.
    size_t e = ::strnlen(line, static_cast<size_t>(length));
    if (e == 0 || line[0] != '[') return -1;
    while (e > 0 && IsSpace(line[e - 1])) --e;
    if (e < 2 || line[e - 1] != ']') return -1;
    return static_cast<long>(e - 1);
}

int SetPairOfLine(const char *line, UniqueSzList &pair, SzHash **hash)
{
    // The list is reused from line to line; emptied first, its items 0 and 1 are this line's key
    // and value.
    ZARNLIBCSzListClear(pair.get());
    if (ZARNLIBCStrSepPair(line, zarn::InOutParam(pair)) != 0) return 0;
    const char *key = ZARNLIBCSzListGet(pair.get(), 0), *value = ZARNLIBCSzListGet(pair.get(), 1);
    return ZARNLIBCSzHashSetValue(hash, key, value) < 0 ? -1 : 0;
}

int KeptAttributes(int fd, struct stat &st, const struct stat *&keep)
{
    keep = nullptr;
    if (fd >= 0) {
        if (::fstat(fd, &st) != 0) return ZARN_E_STAT;
        if (S_ISDIR(st.st_mode)) return ZARN_E_OPEN;
        keep = &st;
        return 0;
    }
    // errno must still be what the failed open left, so nothing that can change it may run between
    // that open and this call.
    return errno == ENOENT ? 0 : ZARN_E_OPEN;
}

} // namespace zarn::kv
