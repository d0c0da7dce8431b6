// Reads a fuzzed disk compatibility database: the model and firmware
// lookups, the timelines and the version texts.
#define ZARN_SRC "disk_compat_db_fuzz"

#include <cstdint>
#include <string>

#include "disk/disk_compat_internal.h"
#include "zarn/owners.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    zarn::disk::CompatVersion v;
    (void)zarn::disk::CompatVersionParse(text.c_str(), &v);

    zarn::Unique<zarn::PointerTraits<json_tokener, &json_tokener_free>> tok(json_tokener_new());
    zarn::UniqueJson root(json_tokener_parse_ex(tok.get(), text.data(), static_cast<int>(text.size())));
    if (!root || !json_object_is_type(root.get(), json_type_object)) return 0;
    for (const char *model : {"ZN-HAT5300-8T", "", "WD40EFRX"})
        for (const char *version : {"42000.0", "42218.10", "x"})
            (void)zarn::disk::CompatVerdictFromDb(root.get(), "fuzz", model, "SC61", version);
    int verdict = 0;
    (void)DiskCompatTimelineGet(root.get(), "42000.5", &verdict);
    return 0;
}
