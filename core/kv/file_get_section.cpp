/*
 * Fills the caller's hash with the pairs of one named section. Lines are skipped until
 * ZARNLIBCFileMatchSection accepts a header, then handed to SetPairOfLine up to the next line that
 * starts with a bracket.
 */
#include "core_internal.h"
#include "kv_internal.h"

extern "C" int ZARNLIBCFileGetSection(const char *path, const char *section, SzHash **hash)
{
    if (!path || !section || !hash || !*hash) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    zarn::UniqueSzList pair(ZARNLIBCSzListAlloc(512));
    if (!pair) return -1;
    zarn::UniqueFile f(std::fopen(path, "re"));
    if (!f) {
        ZARN_ERR(ZARN_E_OPEN);
        return -1;
    }
    zarn::kv::LineBuf line;
    bool inside = false;
    while (line.Read(f.get())) {
        const std::string_view text = line.Text();
        if (!inside) {
            inside = ZARNLIBCFileMatchSection(text.data(), static_cast<int>(text.size()), section) == 1;
            // The header line itself is consumed here and is not parsed as a pair.
            continue;
        }
        if (!text.empty() && text[0] == '[') break; // only the first section of the name
        if (zarn::kv::SetPairOfLine(text.data(), pair, hash) < 0) return -1;
    }
    // A missing section and one without pairs both leave the hash as it was, so an empty hash
    // gives 0 for either.
    return (*hash)->count;
}
