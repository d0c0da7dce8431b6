/*
 * Turns the raw host list into units in two passes. Records of first chips go into the units list
 * together with the sequence, and the rest wait in a second list. Each waiting record is then
 * built into a chip handle and attached to the unit whose first chip shares its SATA host or,
 * failing that, its port number. A sequence that cannot be parsed ends the merge with null, while
 * a failed insert is only logged.
 */
#include <cstdlib>
#include <cstring>

#include "ebox_internal.h"

namespace {

using ChipKey = int (*)(EboxHandle *, char *, int);

// The first unit whose first chip's key (sata_host or port_no) equals the chip's.
EboxHost *UnitByKey(EboxHost *units, ChipKey get, const char *want)
{
    for (EboxHost *u = units; u; u = u->next) {
        char value[32] = {};
        if (u->handle.chip && get(u->handle.chip, value, sizeof value) && std::strcmp(value, want) == 0) return u;
    }
    return nullptr;
}

// Attaches the later chip of raw record r to its unit; false when it is dropped.
bool AttachLaterChip(EboxHost *units, const EboxHost *r)
{
    zarn::UniqueMalloc<EboxHandle> chip(static_cast<EboxHandle *>(std::calloc(1, sizeof(EboxHandle))));
    // Both keys are read from the chip itself, so its handle must be built before a unit can be
    // looked for.
    if (!chip || !EboxHandleGet(r->host_path, chip.get(), r->host)) return false;
    char key[32] = {};
    if (!EboxSataHostGet(chip.get(), key, sizeof key)) return false;
    EboxHost *unit = UnitByKey(units, EboxSataHostGet, key);
    if (unit && EboxUnitChipAttach(unit, chip.get())) {
        // The unit holds the chip from here on; without the release it would be freed on return.
        chip.release();
        return true;
    }
    std::memset(key, 0, sizeof key);
    if (!EboxPortNoGet(chip.get(), key, sizeof key)) return false;
    unit = UnitByKey(units, EboxPortNoGet, key);
    if (unit && EboxUnitChipAttach(unit, chip.get())) {
        chip.release();
        return true;
    }
    return false;
}

} // namespace

extern "C" EboxHost *EboxHostInfoMerge(EboxHost *raw)
{
    if (!raw) return nullptr;
    SzList *seq_list = nullptr;
    switch (zarn::ebox::SequenceRead(ZARN_EBOX_SEQ_FILE, &seq_list)) {
    case zarn::ebox::SeqRead::Ok: break;
    case zarn::ebox::SeqRead::NoMemory: ZARN_LOG("no mem space available."); return nullptr;
    case zarn::ebox::SeqRead::ParseFailed: ZARN_LOG("failed to parse host sequence."); return nullptr;
    }
    zarn::UniqueSzList sequence(seq_list);
    EboxHost *units = nullptr;
    EboxHost *later = nullptr;
    // A later chip may come before its unit in the raw list, so attaching waits until this pass is
    // over.
    for (EboxHost *r = raw; r; r = r->next) {
        const int ok = EboxHostIsFirstChip(r) ? EboxHostInfoInsert(&units, r, sequence.get())
                                              : EboxHostInfoInsert(&later, r, nullptr);
        if (!ok) ZARN_LOG("failed to merge host %u", r->host);
    }
    if (units)
        for (EboxHost *r = later; r; r = r->next) (void)AttachLaterChip(units, r);
    EboxHostListFree(later);
    return units;
}
