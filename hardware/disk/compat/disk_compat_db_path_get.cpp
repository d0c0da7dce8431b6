/*
 * Builds the path of the compatibility database that applies to a disk. The file name comes from
 * the system model plus the adapter card, from the host that holds the disk, or from the model
 * plus "_host". It is then lower-cased, checked and set into ZARN_DISK_COMPAT_DB_FORMAT.
 */
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "disk/compat/disk_compat_internal.h"
#include "disk/disk_internal.h"

namespace {

// "EUNIT-2" -> "EUNIT": the unit's number is not part of its database name.
void CutUnitNumber(char *name)
{
    char *dash = std::strrchr(name, '-');
    // Cuts only when digits alone follow the last dash: "EUNIT-" and "EUNIT-2a" stay whole.
    if (!dash || !dash[1]) return;
    for (const char *p = dash + 1; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p))) return;
    *dash = '\0';
}

} // namespace

extern "C" int DiskCompatDbPathGet(const char *device, char *path, int len)
{
    if (!device || !path || len <= 0) {
        ZARN_LOG("Invalid argument");
        return -1;
    }
    const int card = M2AdapterCardModelGet(device);
    char model[32] = {};
    // The model is read before the name's source is chosen, so a missing one fails the call even
    // where the host's name would have been used.
    if (ZARNLIBCFileGetKeyValue(ZARN_CONF_DEFAULTS, "upnpmodelname", model, sizeof model, 0) <= 0) {
        ZARN_LOG("Failed to get value of %s in %s", "upnpmodelname", ZARN_CONF_DEFAULTS);
        return -1;
    }
    char lower[32] = {};
    if (!ZARNLIBCStrCaseLower(model, nullptr, lower, sizeof lower) || ZARNLIBCStrTrimSpace(lower, nullptr) < 0) {
        ZARN_LOG("Failed to lower case/trim model name %s", model);
        return -1;
    }
    char name[1024] = {};
    if (card >= 0 && card < M2_CARD_ID_COUNT) {
        const char *card_name = M2AdapterCardNameGet(card);
        std::snprintf(name, sizeof name, "%s_%s", lower, card_name ? card_name : "");
    } else {
        char host[1024] = {};
        int rc;
        {
            // The inner braces end the root section right after the lookup, before the result is
            // examined or anything is logged.
            zarn::disk::RootSection root;
            rc = DiskLocateHostGetNoCheck(device, host, sizeof host, 0);
        }
        if (rc != 0) {
            ZARN_LOG("Failed to get container name %s", device);
            return -1;
        }
        // A host "EUNIT-2" gives the name "EUNIT" here. An empty host, or a system with the drive
        // ability, takes the model plus "_host" instead.
        if (host[0] && !ZARNLIBCConfSupportZarnDriveAbility()) {
            CutUnitNumber(host);
            std::snprintf(name, sizeof name, "%s", host);
        } else {
            std::snprintf(name, sizeof name, "%s_host", lower);
        }
    }
    char db_name[1024] = {};
    if (!ZARNLIBCStrCaseLower(name, nullptr, db_name, sizeof db_name)) {
        ZARN_LOG("Failed to lower case container name %s", name);
        return -1;
    }
    // The name becomes a file name: a separator in it would leave the directory.
    if (std::strchr(db_name, '/') || std::strcmp(db_name, "..") == 0) {
        ZARN_LOG("Failed to lower case container name %s", name);
        return -1;
    }
    // A path that does not fit in len is a failure, though path then holds the cut text; callers
    // must go by the return value.
    const int n = std::snprintf(path, static_cast<size_t>(len), ZARN_DISK_COMPAT_DB_FORMAT, db_name);
    return n >= 0 && n < len ? 0 : -1;
}
