/*
 * Collects the actions that the rule files prescribe for one disk, as a bit mask and as a list in
 * rule order. The general rule file and an optional one for this model fill one table; then the
 * disk's facts are gathered once and the rules are tested against them. The table is freed on
 * every exit, while the list is freed on failure and passes to the caller on success, to be
 * released with DiskActionListFree.
 */
#include <regex.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disk/disk_internal.h"

namespace {

constexpr const char *kVersionFile = "/etc.defaults/VERSION";

// What the rules are matched against.
struct DiskFacts {
    char model[32] = {};
    char firmware[32] = {};
    char serial[32] = {};
    int container = 0;
    unsigned build = 0;
};

bool GatherFacts(const char *disk, DiskFacts &f)
{
    if (DiskModelGet(disk, f.model, sizeof f.model) != 0) {
        ZARN_LOG("Get Disk Model Error %s", disk);
        return false;
    }
    if (ZARNLIBCStrTrimSpace(f.model, nullptr) <= 0) {
        ZARN_LOG("Trim space error %s", disk);
        return false;
    }
    if (SmartFirmAndSerialRead(disk, f.firmware, sizeof f.firmware, f.serial, sizeof f.serial) != 0) {
        ZARN_LOG("SmartFirmAndSerialRead error %s", disk);
        return false;
    }
    if (DiskContainerGet(disk, &f.container) != 0) {
        ZARN_LOG("Can't get %s container info\n", disk);
        return false;
    }
    char build[32] = {};
    if (ZARNLIBCFileGetKeyValue(kVersionFile, "buildnumber", build, sizeof build, 0) <= 0) {
        ZARN_LOG("Failed to get value of %s in %s", "buildnumber", kVersionFile);
        return false;
    }
    char *end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(build, &end, 10);
    // The text must be a decimal number to its end and fit 32 bits: 72806 passes, 72806-1 does
    // not.
    if (errno || end == build || *end || value > 0xffffffffUL) {
        ZARN_LOG("Failed to get NXM Version %s", build);
        return false;
    }
    f.build = static_cast<unsigned>(value);
    return true;
}

// An expansion unit name in the rule outranks its internal flag, which counts only when szEunit is
// empty. With neither, the rule holds anywhere.
bool LocationMatches(const char *disk, const DiskActionRule &rule, const DiskFacts &f)
{
    if (rule.internal && !rule.szEunit[0]) return f.container == DISK_CONTAINER_INTERNAL;
    if (!rule.szEunit[0]) return true;
    if (f.container != DISK_CONTAINER_EUNIT) return false;
    if (!strcasecmp(rule.szEunit, "ALL")) return true;
    char host[32] = {};
    if (DiskLocateHostGet(disk, host, sizeof host, 0) != 0) return false;
    // Part of the host name is enough: a rule for ab1 also accepts host AB12.
    return strcasestr(host, rule.szEunit) != nullptr;
}

bool RuleMatches(const char *disk, const DiskActionRule &rule, const DiskFacts &f)
{
    // Unless the pattern starts with ^ it may match anywhere in the model; REG_NOTEOL keeps a $
    // from matching the model's end.
    if (strcasecmp(rule.szModel, "ALL") != 0 && !DiskRegexMatch(f.model, rule.szModel, REG_EXTENDED, REG_NOTEOL, 0))
        return false;
    if (rule.szVersion[0] && !DiskVersionInRange(f.build, rule.szVersion)) return false;
    if (!DiskVendorMatches(disk, rule.szVendor)) return false;
    if (!DiskAdapterCardMatches(disk, rule.szAdapterCard)) return false;
    if (rule.szFirmware[0] && !strcasestr(f.firmware, rule.szFirmware)) return false;
    return LocationMatches(disk, rule, f);
}

// The custom rules of this model ("unique" of the box), when it has any.
bool CustomRulePath(char *path, size_t len)
{
    char unique[64] = {};
    if (ZARNLIBCFileGetKeyValue(ZARN_CONF_DEFAULTS, "unique", unique, sizeof unique, 0) <= 0) return false;
    // The value becomes part of a file name, so one that could lead to another directory counts as
    // no custom rules.
    if (!unique[0] || std::strchr(unique, '/') || std::strstr(unique, "..")) return false;
    return std::snprintf(path, len, ZARN_DISK_ACTION_CUSTOM_FORMAT, unique) < static_cast<int>(len);
}

// Keeps *tail at the last node, so the list stays in rule order without being walked; the first
// node goes into *list itself.
bool Append(DISK_ACTION_LIST **list, DISK_ACTION_LIST **tail, const DiskActionRule &rule)
{
    auto *node = static_cast<DISK_ACTION_LIST *>(std::calloc(1, sizeof(DISK_ACTION_LIST)));
    if (!node) {
        ZARN_LOG("Allocate DISK_ACTION_LIST failed");
        ZARN_LOG("Failed to append new disk action to action list");
        return false;
    }
    node->action = rule.action;
    std::snprintf(node->szExtraInfo, sizeof node->szExtraInfo, "%.31s", rule.szExtraInfo);
    (*tail ? (*tail)->next : *list) = node;
    *tail = node;
    return true;
}

} // namespace

extern "C" int DiskActionGet(const char *disk, unsigned int *mask, DISK_ACTION_LIST **list)
{
    // A list that is not empty belongs to the caller: it is left alone.
    if (!disk || !mask || !list || *list) {
        ZARN_LOG("Invalid parameter.");
        return -1;
    }
    *mask = 0;
    DiskActionTable table{};
    zarn::Cleanup freeTable = [&] { DiskParseEnumFree(&table); };
    zarn::Cleanup freeList = [&] { DiskActionListFree(list); };

    if (DiskParseEnum(ZARN_DISK_ACTION_FILE, &table, DISK_ACTION_XPATH, 0) != 0) {
        ZARN_ERR(ZARN_E_RULE_FILE);
        return -1;
    }
    char custom[256];
    // Custom rules are added behind the general ones in the same table. A missing custom file is
    // no error, since DiskParseEnum is told it is optional.
    if (CustomRulePath(custom, sizeof custom) && DiskParseEnum(custom, &table, DISK_ACTION_CUSTOM_XPATH, 1) != 0) {
        ZARN_ERR(ZARN_E_RULE_FILE);
        return -1;
    }
    DiskFacts facts;
    if (!GatherFacts(disk, facts)) return -1;

    DISK_ACTION_LIST *tail = nullptr;
    for (int i = 0; i < table.count; ++i) {
        const DiskActionRule &rule = table.rules[i];
        // The action is also the shift count for the mask: NCQ_OFF is number 2 and sets 0x4, and
        // the 22 known actions fit its bits.
        if (rule.action < 0 || rule.action >= DISK_ACTION_UNKNOWN) continue;
        if (!RuleMatches(disk, rule, facts)) continue;
        *mask |= 1u << rule.action;
        if (!Append(list, &tail, rule)) return -1;
    }
    // From here the caller owns the list, so the cleanup must not run.
    std::move(freeList).Cancel();
    return 0;
}
