/*
 * Turns an attribute entry's raw bytes into a number, returned and also written as decimal text.
 */
#include <cstdio>

#include "smartctl/smart_internal.h"

extern "C" long long SmartAttrRawValueParse(char *out, const unsigned char *entry)
{
    // A non-null out must have room for SMART_ATTR_RAW_TEXT_SIZE bytes.
    if (!out || !entry) {
        ZARN_LOG("Invalid input !");
        return -1;
    }
    const auto *e = reinterpret_cast<const SmartAttrEntry *>(entry);
    // The temperatures keep minimum and maximum in the other raw bytes.
    if (e->id == SMART_ATTR_ID_AIRFLOW_TEMPERATURE || e->id == SMART_ATTR_ID_TEMPERATURE) {
        std::snprintf(out, SMART_ATTR_RAW_TEXT_SIZE, "%d", e->raw[0]);
        return e->raw[0];
    }
    long long value = 0;
    // The lowest byte comes first, so the loop runs backwards: 0x10, 0x27 and four zeros give
    // 0x2710, or 10000.
    for (int i = 5; i >= 0; --i) value = value << 8 | e->raw[i];
    std::snprintf(out, SMART_ATTR_RAW_TEXT_SIZE, "%lld", value);
    return value;
}
