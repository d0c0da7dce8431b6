// Reads a fuzzed drive attribute database: every model's configuration.
#define ZARN_SRC "drive_attribute_db_fuzz"

#include <cstdint>
#include <string>

#include "drive_bundle/drive_bundle_internal.h"
#include "zarn/owners.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    zarn::Unique<zarn::PointerTraits<json_tokener, &json_tokener_free>> tok(json_tokener_new());
    zarn::UniqueJson root(json_tokener_parse_ex(tok.get(), reinterpret_cast<const char *>(data), static_cast<int>(size)));
    // The loop below walks the object's own table, so any other JSON type has to stop here.
    if (!root || !json_object_is_type(root.get(), json_type_object)) return 0;
    json_object_object_foreach(root.get(), model, entry)
    {
        (void)model;
        // Starts null for every entry and is freed whatever the parser returned, so a
        // configuration left by a failed parse is released too.
        DriveBundleModelConf *conf = nullptr;
        (void)zarn::drive_bundle::ModelConfFromEntry(entry, &conf);
        DriveBundleModelConfFree(&conf);
    }
    return 0;
}
