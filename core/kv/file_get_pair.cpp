/*
 * Feeds the lines of a file that are not comments to SetPairOfLine, which fills the caller's hash,
 * and returns the hash's total count. Sections are not told apart here.
 */
#include "core_internal.h"
#include "kv_internal.h"

extern "C" int ZARNLIBCFileGetPair(const char *path, SzHash **hash)
{
    if (!path || !hash || !*hash) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    // One scratch list serves all lines, so it is allocated once, before the file is opened.
    zarn::UniqueSzList pair(ZARNLIBCSzListAlloc(512));
    if (!pair) return -1;
    zarn::UniqueFile f(std::fopen(path, "re"));
    if (!f) {
        ZARN_ERR(ZARN_E_OPEN);
        return -1;
    }
    zarn::kv::LineBuf line;
    while (line.Read(f.get())) {
        const std::string_view text = line.Text();
        if (zarn::kv::IsComment(text)) continue;
        if (zarn::kv::SetPairOfLine(text.data(), pair, hash) < 0) return -1;
    }
    return (*hash)->count;
}
