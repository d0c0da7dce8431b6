#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "ebox/ebox_internal.h"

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
    if (!chip || !EboxHandleGet(r->host_path, chip.get(), r->host)) return false;
    char key[32] = {};
    if (!EboxSataHostGet(chip.get(), key, sizeof key)) return false;
    EboxHost *unit = UnitByKey(units, EboxSataHostGet, key);
    if (unit && EboxUnitChipAttach(unit, chip.get())) {
        (void)chip.release(); // the unit holds the chip now
        return true;
    }
    std::memset(key, 0, sizeof key);
    if (!EboxPortNoGet(chip.get(), key, sizeof key)) return false;
    unit = UnitByKey(units, EboxPortNoGet, key);
    if (unit && EboxUnitChipAttach(unit, chip.get())) {
        (void)chip.release(); // the unit holds the chip now
        return true;
    }
    return false;
}

// The appliance's sequence of units: Ok with *seq the list (null when there
// is none), or the failure the merge reports.
enum class SeqRead { Ok, NoMemory, ParseFailed };
SeqRead SequenceOfUnits(zarn::UniqueSzList *seq)
{
    // Anyone may write /tmp: a sequence counts only as root's own regular
    // file, read through the descriptor that was checked.
    zarn::UniqueFd fd = zarn::TrustedFileOpen(ZARN_EBOX_SEQ_FILE);
    if (!fd) return SeqRead::Ok;
    const std::string path = zarn::DescriptorPath(fd.get());
    char value[512] = {};
    if (ZARNLIBCFileGetKeyValue(path.c_str(), ZARN_EBOX_SEQ_KEY, value, sizeof value, 0) <= 0) return SeqRead::Ok;
    zarn::UniqueSzList list(ZARNLIBCSzListAlloc(0));
    if (!list) return SeqRead::NoMemory;
    if (ZARNLIBCStrSep(value, ",", zarn::InOutParam(list)) < 0) return SeqRead::ParseFailed;
    *seq = std::move(list);
    return SeqRead::Ok;
}

} // namespace

extern "C" EboxHost *EboxHostInfoMerge(EboxHost *raw)
{
    if (!raw) return nullptr;
    zarn::UniqueSzList sequence;
    switch (SequenceOfUnits(&sequence)) {
    case SeqRead::Ok: break;
    case SeqRead::NoMemory: ZARN_LOG("no mem space available."); return nullptr;
    case SeqRead::ParseFailed: ZARN_LOG("failed to parse host sequence."); return nullptr;
    }
    EboxHost *units = nullptr;
    EboxHost *later = nullptr;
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
