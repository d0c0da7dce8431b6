/*
 * Gives the temperature from a values page, or -1 for a null page or a missing entry.
 */
#include "smartctl/smart_internal.h"

extern "C" int SmartTemperatureAttrGet(const unsigned char *values)
{
    return zarn::smart::AttrRawById(values, SMART_ATTR_ID_TEMPERATURE);
}
