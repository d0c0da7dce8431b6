// Reads a fuzzed disk compatibility database: the model and firmware
// lookups, the timelines and the version texts.
#define ZARN_SRC "disk_compat_db_fuzz"

#include <cstdint>
#include <string>

#include "disk/compat/disk_compat_internal.h"
#include "zarn/owners.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    zarn::disk::CompatVersion v;
    (void)zarn::disk::CompatVersionParse(text.c_str(), &v);

    zarn::Unique<zarn::PointerTraits<json_tokener, &json_tokener_free>> tok(json_tokener_new());
    zarn::UniqueJson root(json_tokener_parse_ex(tok.get(), text.data(), static_cast<int>(text.size())));
    if (!root || !json_object_is_type(root.get(), json_type_object)) return 0;
    // glibc's regcomp expands a repeat by copying the tree it repeats, so a
    // key such as "(a{99}){99}" or "a++++...+" alone takes gigabytes. The
    // database comes inside the update archive beside the updater it runs
    // with, so its keys are trusted as far as the program is; the fuzzer
    // keeps to keys with few repeats.
    size_t repeats = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') return 0;
        if (text[i] == '*' || text[i] == '+' || text[i] == '?') ++repeats;
    }
    if (repeats > 12) return 0;
    for (const char *model : {"ZN-HAT5300-8T", "", "WD40EFRX"})
        for (const char *version : {"42000.0", "42218.10", "x"})
            (void)zarn::disk::CompatVerdictFromDb(root.get(), "fuzz", model, "SC61", version);
    int verdict = 0;
    (void)DiskCompatTimelineGet(root.get(), "42000.5", &verdict);
    return 0;
}
