/*
 * Copies a raw host record and puts the copy into one of two kinds of list. A first chip becomes a
 * unit with a unit-wide handle, its own chip behind it and a device list, and is appended. A later
 * chip gets a plain chip handle and is placed by its EMID. The raw record is left as it was, so
 * the caller can free both lists separately.
 */
#include <cstdlib>
#include <cstring>

#include "ebox/ebox_internal.h"

namespace {

// A copy of what identifies the raw record; its list and handle are made anew.
EboxHost *CopyOf(const EboxHost *raw)
{
    // Zeroed memory keeps next, device_list and handle.chip null, so the record can be freed at
    // any later step.
    auto *n = static_cast<EboxHost *>(std::calloc(1, sizeof(EboxHost)));
    if (!n) return nullptr;
    std::memcpy(n->vendor_id, raw->vendor_id, sizeof n->vendor_id);
    std::memcpy(n->device_id, raw->device_id, sizeof n->device_id);
    std::memcpy(n->host_path, raw->host_path, sizeof n->host_path);
    n->host = raw->host;
    n->deep_sleep = raw->deep_sleep;
    return n;
}

bool BuildUnit(EboxHost *n, SzList *sequence)
{
    // The unit handle comes first: it allocates the empty chip that the next call fills.
    if (!EboxUnitHandleGet(n->host_path, &n->handle, n->host)) return false;
    if (!EboxHandleGet(n->host_path, n->handle.chip, n->host)) return false;
    n->device_list = ZARNLIBCSzListAlloc(512);
    if (!n->device_list) return false;
    char list[512] = {};
    if (!EboxInfoKeyGet("zarn_device_list", n->handle.info_path, list, sizeof list)) return false;
    if (!zarn::ebox::DeviceListAppend(&n->device_list, list)) return false;
    // Without a sequence the unit is number 1.
    if (!sequence) {
        n->unit_no = 1;
        return true;
    }
    // The unit's first disk is what its number is looked up by, so an empty device list fails the
    // unit.
    const char *first = ZARNLIBCSzListGet(n->device_list, 0);
    if (!first) return false;
    n->unit_no = zarn::ebox::UnitNumber(sequence, first);
    return true;
}

// Later chips in ascending order of EMID; equal numbers keep their order.
bool InsertByEmid(EboxHost **list, EboxHost *n)
{
    char mine[32] = {};
    EboxHost **at = list;
    for (; *at; at = &(*at)->next) {
        char theirs[32] = {};
        std::memset(mine, 0, sizeof mine);
        if (!EboxHostInfoDeviceEmidGet(&(*at)->handle, theirs, sizeof theirs) ||
            !EboxHostInfoDeviceEmidGet(&n->handle, mine, sizeof mine)) {
            ZARN_LOG("Failed to get EMID of %s", (*at)->host_path);
            return false;
        }
        // The comparison is numeric, so "10" goes behind "9", which a comparison of strings would
        // reverse. Stopping only at a greater number puts a chip behind those with an equal one.
        if (std::strtol(theirs, nullptr, 10) > std::strtol(mine, nullptr, 10)) break;
    }
    n->next = *at;
    *at = n;
    return true;
}

} // namespace

extern "C" int EboxHostInfoInsert(EboxHost **list, EboxHost *host, SzList *sequence)
{
    if (!list || !host) return 0;
    EboxHost *n = CopyOf(host);
    if (!n) return 0;
    bool ok;
    if (EboxHostIsFirstChip(host)) {
        ok = BuildUnit(n, sequence);
        if (ok) {
            EboxHost **end = list;
            while (*end) end = &(*end)->next;
            *end = n;
        }
    } else {
        // The handle must be filled before the insertion, which reads the EMID through it.
        ok = EboxHandleGet(n->host_path, &n->handle, n->host) && InsertByEmid(list, n);
    }
    if (!ok) {
        // The copy is linked only on success, and its next is still null here, so this frees the
        // one record with its chips and device list.
        EboxHostListFree(n);
        return 0;
    }
    return 1;
}
