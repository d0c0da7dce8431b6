/*
 * Answers whether an adapter card supports a feature on the running model: 1 yes, 0 no, -1 on
 * failure. The support matrix has sections named after card and feature, with models as keys. When
 * the runtime list is absent, the matrix is first reduced to a flat list of section and answer for
 * this model, and the answer is then read from that list.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "disk/disk_name_internal.h"

namespace {

// Reduces the support matrix to the running model's answers, written
// through a temporary file in the same directory that replaces the list.
int BuildRuntimeList(const char *model)
{
    if (!ZARNLIBCFileExist(ZARN_ADAPTER_CARDS_MATRIX)) {
        ZARN_LOG(ZARN_ADAPTER_CARDS_MATRIX " does not exist!");
        return -1;
    }
    zarn::UniqueSzHash answers(ZARNLIBCSzHashAlloc(1024));
    if (!answers) {
        ZARN_LOG("failed to alloc hash, " ZARN_ERR_FMT, ZARN_ERR_ARGS_OR_EMPTY);
        return -1;
    }
    zarn::UniqueSzList sections(ZARNLIBCSzListAlloc(1024));
    if (!sections) {
        ZARN_LOG("failed to alloc list, " ZARN_ERR_FMT, ZARN_ERR_ARGS_OR_EMPTY);
        return -1;
    }
    if (ZARNLIBCFileEnumSection(ZARN_ADAPTER_CARDS_MATRIX, zarn::InOutParam(sections)) <= 0) {
        ZARN_LOG("did not get any section, " ZARN_ERR_FMT, ZARN_ERR_ARGS_OR_EMPTY);
        return -1;
    }
    for (int i = 0; i < sections.get()->count; ++i) {
        const char *section = ZARNLIBCSzListGet(sections.get(), i);
        char value[32] = {};
        // A section that lacks this model or has an empty value is stored as "no". The list thus
        // covers each section, and a later lookup that finds nothing is an error, not a "no".
        if (ZARNLIBCFileGetSectionValue(ZARN_ADAPTER_CARDS_MATRIX, section, model, value, sizeof value) != 0 ||
            !value[0])
            std::snprintf(value, sizeof value, "no");
        if (ZARNLIBCSzHashSetValue(zarn::InOutParam(answers), section, value) < 0) {
            ZARN_LOG("failed to set key-value pair %s-%s", section, value);
            return -1;
        }
    }
    // mkstemp writes the chosen name into this array, so it must be writable. Staying in the
    // target's directory keeps the rename on one filesystem, where it is atomic.
    char tmp[] = ZARN_ADAPTER_CARDS_RUNTIME ".XXXXXX";
    const int fd = mkstemp(tmp);
    if (fd < 0) {
        ZARN_LOG("failed to set pairs to %s", ZARN_ADAPTER_CARDS_RUNTIME);
        return -1;
    }
    // Only the name is needed from here on, since the pairs are written by path.
    close(fd);
    // Removes the temporary file on each failure below; it is cancelled once the rename has taken
    // the name away.
    zarn::Cleanup drop = [&] { unlink(tmp); };
    // mkstemp creates the file with mode 0600. The mode is widened before the rename, so the list
    // never stands under its final name unreadable to other users.
    if (ZARNLIBCFileSetPair(tmp, answers.get(), nullptr) != 0 || chmod(tmp, 0644) != 0 ||
        rename(tmp, ZARN_ADAPTER_CARDS_RUNTIME) != 0) {
        ZARN_LOG("failed to set pairs to %s", ZARN_ADAPTER_CARDS_RUNTIME);
        return -1;
    }
    std::move(drop).Cancel();
    return 0;
}

} // namespace

extern "C" int AdapterCardSupportGet(const char *card, const char *key)
{
    if (!card || !key) {
        ZARN_LOG("device path should not be NULL");
        return -1;
    }
    char model[32] = {};
    if (ZARNHwVersionGet(model, sizeof model) != 0) {
        ZARN_LOG("Failed to get model name");
        return -1;
    }
    // The trimmed name must be used for building the list, because it is the key looked up in the
    // matrix.
    if (ZARNLIBCStrTrimSpace(model, nullptr) < 0) {
        ZARN_LOG("Failed to strip model name [%s]", model);
        return -1;
    }
    // An existing list is used as it is: a changed matrix has no effect until the list is gone.
    if (!ZARNLIBCFileExist(ZARN_ADAPTER_CARDS_RUNTIME) && BuildRuntimeList(model) != 0) {
        ZARN_LOG("failed to generate supported list conf");
        return -1;
    }
    char section[128];
    // Card "a" and key "b" look up "a_b"; a name that does not fit is refused below rather than
    // looked up cut short.
    const int n = std::snprintf(section, sizeof section, "%s_%s", card, key);
    char value[32] = {};
    if (n < 0 || static_cast<size_t>(n) >= sizeof section ||
        ZARNLIBCFileGetKeyValue(ZARN_ADAPTER_CARDS_RUNTIME, section, value, sizeof value, 0) <= 0) {
        ZARN_LOG("failed to get %s value of %s in %s", section, model, ZARN_ADAPTER_CARDS_RUNTIME);
        return -1;
    }
    return strcasecmp(value, "yes") == 0 ? 1 : 0;
}
