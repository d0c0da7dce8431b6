/*
 * Loads key and value pairs from a file into the caller's hash, either for a list of wanted keys
 * or, with a null or empty list, for the whole file. Wanted keys are struck off a working list as
 * they are met, so reading can stop early once none are left.
 */
#include <string>

#include "core_internal.h"
#include "kv_internal.h"

namespace {

int Body(const char *path, SzList *wanted, SzHash **hash, const char *separators)
{
    if (!path || !hash || !*hash || !separators) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    // The keys still wanted.
    zarn::UniqueSzList work(ZARNLIBCSzListAlloc(512));
    if (!work) return -1;
    // The wanted keys are merged into a separate list because the loop removes the ones it finds;
    // the removals are made there and not in the caller's list.
    if (wanted && !ZARNLIBCSzListOr(zarn::InOutParam(work), wanted, 0)) {
        ZARN_LOG("ZARNLIBCSzListOr() failed!! zarnerr=[0x%04X]", ZARNLIBCErrorCodeGet());
        return -1;
    }
    const bool all = work->count == 0;
    zarn::UniqueFile f(std::fopen(path, "re"));
    if (!f) {
        ZARN_ERR(ZARN_E_OPEN);
        return -1;
    }
    zarn::kv::LineBuf line;
    std::string copy;
    while (line.Read(f.get())) {
        const std::string_view text = line.Text();
        if (zarn::kv::IsComment(text)) continue;
        // The split writes into its text, so it works on a copy of the line.
        copy.assign(text);
        char *cur = copy.data();
        char *piece = ZARNLIBCStrSepNonEmpty(&cur, separators);
        if (!piece || !cur) continue; // no separator after the key text
        const std::string key(zarn::kv::Trim(piece));
        if (key.empty()) continue;
        // The value is all that follows the first split: with "=" as separator, "a=b=c" gives key
        // "a" and value "b=c".
        const std::string value(zarn::kv::Trim(cur));
        if (all) {
            ZARNLIBCSzHashSetValue(hash, key.c_str(), value.c_str());
            continue;
        }
        const int at = ZARNLIBCSzListFind(work.get(), key.c_str());
        if (at < 0) continue;
        ZARNLIBCSzHashSetValue(hash, key.c_str(), value.c_str());
        // Once struck off, a key is no longer found, so its first line wins; when all keys are
        // taken, later lines of a key are set again instead.
        ZARNLIBCSzListRemove(work.get(), at);
        if (work->count == 0) break;
    }
    // Entries the hash held before the call are counted too.
    return (*hash)->count;
}

} // namespace

extern "C" int ZARNLIBCFileGetKeys(const char *path, SzList *wanted, SzHash **hash, const char *separators)
{
    return ZARN_NO_THROW(-1, [&] { return Body(path, wanted, hash, separators); });
}
