/*
 * Reads a file line by line and pushes the name between the brackets of its section headers onto
 * the caller's list, in file order. Names pushed before a failure stay in the list.
 */
#include <string>

#include "core_internal.h"
#include "kv_internal.h"

namespace {

int Body(const char *path, SzList **list)
{
    if (!path || !list || !*list) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    zarn::UniqueFile f(std::fopen(path, "re"));
    if (!f) {
        ZARN_ERR(ZARN_E_OPEN);
        return -1;
    }
    zarn::kv::LineBuf line;
    while (line.Read(f.get())) {
        const std::string_view text = line.Text();
        const long close = zarn::kv::HeaderClose(text.data(), static_cast<long>(text.size()));
        if (close < 0) continue;
        if (text.size() >= 1024) return -1;
        // With close at 3, as for "[ab]", this takes two characters from index 1, leaving out both
        // brackets.
        if (ZARNLIBCSzListPush(list, std::string(text.substr(1, static_cast<size_t>(close) - 1)).c_str()) < 0)
            return -1;
    }
    // The count is that of the whole list, so entries it held before the call are included.
    return (*list)->count;
}

} // namespace

extern "C" int ZARNLIBCFileEnumSection(const char *path, SzList **list)
{
    return ZARN_NO_THROW(-1, [&] { return Body(path, list); });
}
