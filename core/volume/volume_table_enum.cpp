/*
 * Reads the volume table, a text file with one volume per line in six blank-separated columns,
 * into a linked list of rows. Each line is split, turned into a row by FillRow and shown to the
 * caller's handler, whose verdict keeps the row, drops it or ends the scan. Kept rows stay in a
 * private list until the scan is over, so a failure leaves the caller's list as it was.
 */
#include <cstdlib>
#include <cstring>

#include "core_internal.h"
#include "volume_internal.h"

namespace {

// An unknown word counts as normal and does not reject the row.
int Status(const char *s)
{
    if (std::strcmp(s, "crashed") == 0) return ZARN_VOL_STATUS_CRASHED;
    if (std::strcmp(s, "not_support") == 0) return ZARN_VOL_STATUS_NOT_SUPPORT;
    return ZARN_VOL_STATUS_NORMAL;
}

int Task(const char *s) { return std::strcmp(s, "building") == 0 ? ZARN_VOL_TASK_BUILDING : ZARN_VOL_TASK_NONE; }

// Zero marks an unknown word, and FillRow then refuses the row; the other word columns fall back
// to a default instead.
int Location(const char *s)
{
    if (std::strcmp(s, "loc-internal") == 0) return ZARN_VOL_LOC_INTERNAL;
    if (std::strcmp(s, "loc-eunit") == 0) return ZARN_VOL_LOC_EUNIT;
    if (std::strcmp(s, "loc-usb") == 0) return ZARN_VOL_LOC_USB;
    if (std::strcmp(s, "loc-esata") == 0) return ZARN_VOL_LOC_ESATA;
    return 0;
}

int Container(const char *s)
{
    if (std::strcmp(s, "cnr-cross") == 0) return ZARN_VOL_CNR_CROSS;
    if (std::strcmp(s, "cnr-internal") == 0) return ZARN_VOL_CNR_INTERNAL;
    if (std::strcmp(s, "cnr-eunit") == 0) return ZARN_VOL_CNR_EUNIT;
    return ZARN_VOL_CNR_OTHER;
}

// A path column that does not fit its field is refused, never cut.
bool CopyPath(char (&dst)[128], const char *src)
{
    // The terminator needs a byte as well, so at most 127 characters fit.
    size_t n = std::strlen(src);
    if (n >= sizeof dst) return false;
    std::memcpy(dst, src, n + 1);
    return true;
}

// Fills a row from the six columns; false leaves the row to be freed.
bool FillRow(VolumeTabRow &row, const SzList *cols, const char *line)
{
    if (!CopyPath(row.dev_path, cols->item[0]) || !CopyPath(row.mount_path, cols->item[1])) {
        ZARN_LOG_AT(LOG_DEBUG, "Wrong volume table row format [%s]", line);
        ZARN_ERR(ZARN_E_PATH_LONG);
        return false;
    }
    row.status = Status(cols->item[2]);
    row.task = Task(cols->item[3]);
    row.location = Location(cols->item[4]);
    row.container = Container(cols->item[5]);
    if (!row.location) {
        ZARN_LOG_AT(LOG_DEBUG, "Invalid location [%s] in volumetab column", cols->item[4]);
        ZARN_ERR(ZARN_E_VOLUMETAB);
        ZARN_LOG_AT(LOG_DEBUG, "Fail to parse volume table column from [%s]", line);
        return false;
    }
    return true;
}

} // namespace

namespace zarn::volume {

int TableEnumAt(const char *path, VolumeTabRow **list, const VolumeTabHandler *handler)
{
    if (!list || !handler || !handler->handle) {
        ZARN_LOG("Bad parameters");
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    // A missing table means no volumes: success, with the list untouched.
    if (!ZARNLIBCFileExist(path)) return 0;

    zarn::UniqueSzList lines(ZARNLIBCSzListAlloc(0));
    zarn::UniqueSzList cols(ZARNLIBCSzListAlloc(0));
    if (!lines || !cols) return -1;
    if (ZARNLIBCFileReadLines(path, zarn::InOutParam(lines)) != 0) {
        ZARN_LOG_AT(LOG_DEBUG, "Fail to open [%s]", path);
        return -1;
    }

    zarn::UniqueVolumeTabRowList kept;
    for (int i = 0; i < lines->count; ++i) {
        const char *line = lines->item[i];
        ZARNLIBCSzListClear(cols.get());
        const int n = ZARNLIBCStrTok(line, " \t\n", zarn::InOutParam(cols));
        if (n != 6 || cols->count != 6) {
            ZARN_LOG_AT(LOG_DEBUG, "Wrong volume table row format [%s]", line);
            // A malformed line costs only itself; the lines after it are still read.
            continue;
        }
        zarn::UniqueMalloc<VolumeTabRow> row(
            static_cast<VolumeTabRow *>(std::calloc(1, sizeof(VolumeTabRow))));
        if (!row) {
            ZARN_LOG_AT(LOG_DEBUG, "calloc failed. %m");
            continue;
        }
        if (!FillRow(*row, cols.get(), line)) continue;

        int verdict = handler->handle(row.get(), handler->data);
        if (verdict == ZARN_VOLTAB_DROP) continue;
        // Returning before the splice below means the caller gets none of the rows kept so far.
        if (verdict == ZARN_VOLTAB_ABORT) return -1;
        // Pushing at the front reverses the order: lines A, B, C come out as C, B, A. STOP is
        // tested only afterwards, so the row that caused it is kept.
        row->next = kept.release();
        kept.reset(row.release());
        if (verdict == ZARN_VOLTAB_STOP) break;
    }
    if (kept) {
        // The kept rows go in front of whatever the caller's list holds.
        VolumeTabRow *last = kept.get();
        while (last->next) last = last->next;
        last->next = *list;
        *list = kept.release();
    }
    return 0;
}

} // namespace zarn::volume

extern "C" int ZARNVolumeTableEnum(VolumeTabRow **list, const VolumeTabHandler *handler)
{
    return zarn::volume::TableEnumAt(ZARN_VOLUMETAB_PATH, list, handler);
}
