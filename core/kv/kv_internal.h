// Line rules of key=value files, shared by the readers and writers.
#ifndef ZARN_KV_INTERNAL_H
#define ZARN_KV_INTERNAL_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "trust/trust_internal.h"
#include "zarn/owners.h"
#include "zarn/str.h"
#include "zarn/szhash.h"
#include "zarn/szlist.h"

namespace zarn::kv {

inline constexpr const char *kDefaultFormat = "%s=%s\n";

// The file a rewrite starts from, opened with flags. When root writes in a
// directory others may write (/tmp), what stands at the name may be theirs:
// only root's own regular file is read (no link followed, no FIFO waited
// on, no file with a second name, none that others may write), and root's
// own directory is refused as
// anywhere; anything else is left unread and the rewrite replaces it as if
// nothing had been there (-1, errno ENOENT). `exposed` tells the install to
// replace whatever stands at the name then.
int OpenRewriteSource(const char *path, int flags, bool &exposed);

// The mode a file made new by a "w" open asks for; the umask applies.
inline constexpr mode_t kNewFileMode = 0666;

// The owner, group and mode a rewrite keeps: those of the open file fd, into
// st, with keep pointing at st. When fd < 0 because the file is missing
// (errno ENOENT), keep is null: the file is made new. 0, or the error code
// that refuses the rewrite: a directory, or a file that exists but cannot be
// opened, is never replaced.
int KeptAttributes(int fd, struct stat &st, const struct stat *&keep);

// The mode of the temporary file a rewrite writes: a new file's own, or,
// until the kept mode is given to it, one only the caller may read (the old
// file may have been private).
inline mode_t RewriteMode(const struct stat *keep) { return keep ? 0600 : kNewFileMode; }

// Blanks (space, tab, CR, LF) off both ends, then one pair of enclosing
// double quotes.
std::string_view Trim(std::string_view s);

inline bool IsComment(std::string_view line) { return !line.empty() && (line[0] == ';' || line[0] == '#'); }

// A line split like one ZARNLIBCStrSepNonEmpty(&p, "=") call: the first
// non-empty piece before a "=" and what follows that "=".
struct KeyPiece {
    std::string_view piece;
    std::string_view rest;
    bool has_rest = false;
};

// ZARNLIBCFileLineKeyMatch without touching the line.
bool LineIsKey(std::string_view line, std::string_view key, KeyPiece &kp);

// White space after a section header's "]" (the C locale's isspace).
inline bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The position of the closing "]" when the first length bytes of line are a
// section header ("[" first, the last "]" followed by white space only); -1
// otherwise. The name lies between position 1 and that "]".
long HeaderClose(const char *line, long length);

// Keys and values a writer may put into a file without changing its lines.
inline bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }
inline bool WritableKey(std::string_view key)
{
    if (HasLineBreak(key) || key.find('=') != std::string_view::npos) return false;
    return key.empty() || (key[0] != ';' && key[0] != '#' && key[0] != '[');
}
inline bool WritableValue(std::string_view value) { return !HasLineBreak(value); }

// The lines of a stream one at a time, in getline's own growing buffer.
class LineBuf {
public:
    bool Read(FILE *f) { return (len_ = ::getline(zarn::InOutParam(buf_), &cap_, f)) > 0; }
    // The bytes read, the newline included; valid after a successful Read.
    const char *data() const { return buf_.get(); }
    size_t size() const { return static_cast<size_t>(len_); }
    bool EndsLine() const { return len_ > 0 && buf_.get()[len_ - 1] == '\n'; }
    // The line as a C string (up to an embedded NUL).
    std::string_view Text() const { return std::string_view(buf_.get(), std::strlen(buf_.get())); }

private:
    UniqueMalloc<char> buf_;
    size_t cap_ = 0;
    ssize_t len_ = 0;
};

// Keys and values of a hash that a writer may put into a file.
inline bool WritablePairs(const SzHash *h)
{
    for (int i = 0; h && i < h->nslots; ++i)
        if (h->slot[i].key && (!WritableKey(h->slot[i].key) || !WritableValue(h->slot[i].value))) return false;
    return true;
}

// The key and value of a line into *hash, through the work list pair; a
// line without "=" or without a key adds nothing. -1 when the hash fails.
int SetPairOfLine(const char *line, UniqueSzList &pair, SzHash **hash);

} // namespace zarn::kv

#endif
