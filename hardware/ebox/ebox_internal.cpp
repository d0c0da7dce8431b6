// The shared helpers of the expansion-unit operations (ebox_internal.h).
#include "ebox_internal.h"

namespace zarn::ebox {

namespace {

// The first model whose long text is text or begins with it (the counts).
const Model *ModelByTextPrefix(const char *text)
{
    // A shortened text takes the first row that begins with it: the common prefix plus "DX4" gives
    // DX400, not DX410. An empty text would match the first row, so CountGroup turns it away
    // beforehand.
    const std::string_view t(text);
    for (const Model &m : kModels)
        if (std::string_view(m.text).starts_with(t)) return &m;
    return nullptr;
}

} // namespace

Group GroupOfText(const char *text)
{
    if (!text) return Group::None;
    for (const Model &m : kModels)
        if (std::strcmp(m.text, text) == 0) return m.group;
    return Group::None;
}

int GpioAnswerGet(EboxHandle *h, unsigned int *value)
{
    char buf[32] = {};
    // A result of 0 or less leaves *value untouched. The text is read as hex, with or without 0x:
    // "1f" and "0x1f" both give 31.
    if (GpioFileOps().get_key(h->gpio_path, "gpio", buf, sizeof buf) <= 0) return 0;
    *value = static_cast<unsigned int>(std::strtoul(buf, nullptr, 16));
    return 1;
}

int ErrorState(EboxHandle *h)
{
    if (!h->ErrorProcessGet) return 0;
    int flag = 0;
    if (!h->ErrorProcessGet(h, &flag)) return -1;
    // Any non-zero flag becomes 1, which the callers compare against.
    return flag ? 1 : 0;
}

const GroupInfo *CountGroup(EboxHandle *h)
{
    if (!h) return nullptr;
    if (ErrorState(h) != 0) return nullptr;
    if (!h->UniqueGet) return nullptr;
    const char *text = h->UniqueGet(h);
    if (!text || !*text) return nullptr;
    const Model *m = ModelByTextPrefix(text);
    // For example, the full text of DX510 leads to group G3C, with 2 fans and 5 disks per chip.
    return m ? InfoOf(m->group) : nullptr;
}

// fail is stored before any check, so *answer holds it even when true is returned; only the
// error-handling state replaces it.
bool Begin9705(EboxHandle *h, int fail, int in_error, int *answer, int query_code, zarn::SrcLoc at)
{
    *answer = fail;
    if (!h) {
        ZARN_ERR_FROM(at, ZARN_E_BAD_PARAM);
        return false;
    }
    const int state = ErrorState(h);
    if (state < 0) {
        if (query_code) ZARN_ERR_FROM(at, query_code);
        return false;
    }
    if (state == 1) {
        *answer = in_error;
        return false;
    }
    return true;
}

// Takes the same steps as Begin9705 but records no error codes.
bool Begin3xxx(EboxHandle *h, int fail, int in_error, int *answer)
{
    *answer = fail;
    if (!h) return false;
    const int state = ErrorState(h);
    if (state < 0) return false;
    if (state == 1) {
        *answer = in_error;
        return false;
    }
    return true;
}

int HostSemOp(EboxHandle *h, short op, zarn::SrcLoc at)
{
    if (!h) return 0;
    // SetHostMembers lets a handle live without its semaphore, so a negative Semid is resolved
    // here on demand.
    if (h->Semid < 0 && !ZARNEBox3xxxSemGet(h, &h->Semid)) {
        ZARN_LOG_FROM(at, "ZARNEBox3xxxSemGet fail\n");
        return 0;
    }
    struct sembuf sb{};
    sb.sem_num = 0;
    sb.sem_op = op;
    sb.sem_flg = SEM_UNDO;
    // A wait interrupted by a signal also ends here, as a failure with its errno logged.
    if (semop(h->Semid, &sb, 1) != 0) {
        ZARN_LOG_FROM(at, "semop fail semid %d errno %d\n", h->Semid, errno);
        return 0;
    }
    return 1;
}

void SetHostMembers(EboxHandle *h, const char *host_dir, unsigned int host, zarn::SrcLoc at)
{
    h->host = host;
    // The parts are joined without a separator, so a slash between them must come from host_dir or
    // the file name.
    std::snprintf(h->gpio_path, sizeof h->gpio_path, "%s%s", host_dir, ZARN_EBOX_GPIO_FILE);
    std::snprintf(h->info_path, sizeof h->info_path, "%s%s", host_dir, ZARN_EBOX_INFO_FILE);
    // A negative value marks the set as not yet obtained; Ebox3xxxWait and HostSemOp test for it
    // before semop.
    h->Semid = -1;
    // Wait and Signal try again when the semaphore cannot be had now.
    if (!ZARNEBox3xxxSemGet(h, &h->Semid)) ZARN_LOG_FROM(at, "init public member Semid fail\n");
}

bool Selector9705(EboxHandle *h, int pin, unsigned int *sel, zarn::SrcLoc at)
{
    if (!h->PinMaskGet) {
        ZARN_ERR_FROM(at, ZARN_E_NOT_SUPPORTED);
        return false;
    }
    const int s = h->PinMaskGet(h, pin);
    // 0xff means the pin has no usable mask; *sel is then left unwritten.
    if (s == 0xff) {
        ZARN_ERR_FROM(at, ZARN_E_EXTERNAL);
        return false;
    }
    *sel = static_cast<unsigned int>(s);
    return true;
}

unsigned int UnitNumber(const SzList *seq, const char *first_path)
{
    // The first five characters are skipped without being compared, so a shorter path must stop
    // here or the pointer would pass its end.
    if (std::strlen(first_path) < 5) return 0;
    const std::string_view name(first_path + 5);
    if (name.empty()) return 0;
    unsigned int leading = 0;
    for (int i = 0; i < seq->count; ++i) {
        const char *entry = ZARNLIBCSzListGet(seq, i);
        if (!entry || !*entry) continue;
        if (name == entry) return static_cast<unsigned int>(i + 1);
        // Only the first partial match is remembered, and the scan goes on for an exact one: for
        // "/dev/sdab", the entries "sda", "sdab" set leading to 1 but return 2.
        if (leading == 0 && name.starts_with(entry)) leading = static_cast<unsigned int>(i + 1);
    }
    return leading;
}

} // namespace zarn::ebox
