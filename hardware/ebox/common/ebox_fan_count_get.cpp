/*
 * Takes the fan count from the model's group, or -1 without one.
 */
#include "ebox/ebox_internal.h"

extern "C" int EboxFanCountGet(EboxHandle *h)
{
    const zarn::ebox::GroupInfo *g = zarn::ebox::CountGroup(h);
    return g ? g->fans : -1;
}
