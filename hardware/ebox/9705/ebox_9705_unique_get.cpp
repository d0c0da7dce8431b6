/*
 * Turns the info file's Unique into the F9705 model's text; Ebox9705ReadGpio and Ebox9705WriteGpio
 * call it on each access to find the group.
 */
#include "ebox/ebox_internal.h"

extern "C" const char *Ebox9705UniqueGet(EboxHandle *h)
{
    if (!h) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return ZARN_EBOX_UNKNOWN;
    }
    char id[32] = {};
    if (!EboxInfoKeyGet("Unique", h->info_path, id, sizeof id)) {
        ZARN_ERR(ZARN_E_EXTERNAL);
        return ZARN_EBOX_UNKNOWN;
    }
    const zarn::ebox::Model *m = zarn::ebox::ModelById(id, zarn::ebox::Family::F9705);
    return m ? m->text : ZARN_EBOX_UNKNOWN;
}
