/*
 * Looks up the info file's Unique among the F3xxx models and returns the model's text, or
 * ZARN_EBOX_UNKNOWN.
 */
#include "ebox/ebox_internal.h"

extern "C" const char *Ebox3xxxUniqueGet(EboxHandle *h)
{
    if (!h) return ZARN_EBOX_UNKNOWN;
    char id[32] = {};
    if (!EboxInfoKeyGet("Unique", h->info_path, id, sizeof id)) return ZARN_EBOX_UNKNOWN;
    const zarn::ebox::Model *m = zarn::ebox::ModelById(id, zarn::ebox::Family::F3xxx);
    return m ? m->text : ZARN_EBOX_UNKNOWN;
}
