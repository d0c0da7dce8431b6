/*
 * Frees a model configuration with its chain of rules and nulls the caller's pointer, which makes
 * a second call harmless.
 */
#include <cstdlib>

#include "drive_bundle/drive_bundle_internal.h"

extern "C" void DriveBundleModelConfFree(DriveBundleModelConf **conf)
{
    if (!conf) {
        ZARN_LOG("Invalid input parameters");
        return;
    }
    if (!*conf) return;
    for (BundleSmartAttr *r = (*conf)->rules; r;) {
        // The link must be read before its node is freed.
        BundleSmartAttr *next = r->next;
        std::free(r);
        r = next;
    }
    std::free(*conf);
    *conf = nullptr;
}
