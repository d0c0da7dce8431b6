/*
 * Searches a values page for an attribute id and returns its raw value as a number.
 */
#include <cstdlib>

#include "smartctl/smart_internal.h"

namespace zarn::smart {

int AttrRawById(const unsigned char *values, int id)
{
    if (!values) return -1;
    const auto *page = reinterpret_cast<const SmartValuesPage *>(values);
    for (const SmartAttrEntry &e : page->attr) {
        if (e.id != id) continue;
        char text[SMART_ATTR_RAW_TEXT_SIZE];
        SmartAttrRawValueParse(text, reinterpret_cast<const unsigned char *>(&e));
        // Reading back the parser's text keeps its special case: a temperature is one byte,
        // without its minimum and maximum.
        return static_cast<int>(std::strtol(text, nullptr, 10));
    }
    return -1;
}

} // namespace zarn::smart
