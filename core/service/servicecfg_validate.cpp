/*
 * Checks a service file against a fixed schema of keys, their JSON types and whether they may be
 * absent. ZARNServiceCfgValidate parses the file and hands the root to CheckRow one schema row at
 * a time, stopping at the first row that fails. Keys the schema does not name are ignored.
 * TypeObjectGet relies on the result to accept a base file, and CfgEnum to decide which files to
 * move away.
 */
#include <unistd.h>

#include <cerrno>

#include "service_internal.h"

namespace {

struct ServiceCfgSchema {
    // Null marks the end of the table.
    const char *key;
    const char *parent; // null: the top level
    json_type type;
    // Excuses absence only: a key that is present must still have the right type, and an array
    // must not be empty.
    bool optional;
};

// The least that passes is an auto_start string and an init_job_map object with a non-empty
// upstart array. init_job_map stands before its children, so when it is missing the log names it
// as a missing key. The row with the null key must stay last.
const ServiceCfgSchema kServiceCfgSchema[] = {
    {"service_name", nullptr, json_type_string, true},
    {"user_controllable", nullptr, json_type_string, true},
    {"support_one_click_enable", nullptr, json_type_string, true},
    {"auto_start", nullptr, json_type_string, false},
    {"volume", "required_resource", json_type_array, true},
    {"share", "required_resource", json_type_array, true},
    {"custom", "required_resource", json_type_array, true},
    {"init_job_map", nullptr, json_type_object, false},
    {"upstart", "init_job_map", json_type_array, false},
    {"sysv", "init_job_map", json_type_array, true},
    {"required_zarnservice", nullptr, json_type_array, true},
    {"conflict_zarnservice", nullptr, json_type_array, true},
    {"firewall_section_map", nullptr, json_type_array, true},
    {"status_hook", nullptr, json_type_string, true},
    {"start_hook", nullptr, json_type_string, true},
    {"stop_hook", nullptr, json_type_string, true},
    {"restart_hook", nullptr, json_type_string, true},
    {"reload_hook", nullptr, json_type_string, true},
    {"display_name", nullptr, json_type_string, true},
    {"skip_bootup_check", nullptr, json_type_string, true},
    {"request_service", nullptr, json_type_array, true},
    {"set_start_on_bootup", nullptr, json_type_string, true},
    {"set_stop_on_bootup", nullptr, json_type_string, true},
    {nullptr, nullptr, json_type_null, true},
};

// One row against the parsed file; logs the first thing that is wrong.
bool CheckRow(json_object *root, const char *path, const ServiceCfgSchema &row)
{
    json_object *container = root;
    // Names the searched object in the log: the file for the top level, otherwise the parent key.
    const char *container_name = path;
    if (row.parent != nullptr) {
        container_name = row.parent;
        if (!json_object_is_type(root, json_type_object)) {
            ZARN_LOG("[%s] is not a json type object", path);
            return false;
        }
        if (!json_object_object_get_ex(root, row.parent, &container)) {
            // A missing parent excuses its optional keys: without required_resource the volume,
            // share and custom rows pass.
            if (row.optional) return true;
            ZARN_LOG("required object [%s] is not exist", row.parent);
            return false;
        }
    }
    // For a row without a parent this is the check that the root itself is an object.
    if (!json_object_is_type(container, json_type_object)) {
        ZARN_LOG("[%s] is not a json type object", container_name);
        return false;
    }
    json_object *value = nullptr;
    if (!json_object_object_get_ex(container, row.key, &value)) {
        if (row.optional) return true;
        ZARN_LOG("required key [%s] not exist", row.key);
        return false;
    }
    if (!json_object_is_type(value, row.type)) {
        ZARN_LOG("[%s] json type is not correct", row.key);
        return false;
    }
    // A file with "sysv": [] fails here, though one that leaves sysv out would pass.
    if (row.type == json_type_array && json_object_array_length(value) == 0) {
        ZARN_LOG("[%s] json array is empty", row.key);
        return false;
    }
    return true;
}

} // namespace

extern "C" int ZARNServiceCfgValidate(const char *szPath)
{
    if (szPath == nullptr) {
        ZARN_LOG("Bad Parameters.");
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    // Tested before parsing so that a missing file gets its own error code; json_object_from_file
    // returns null for a missing and for a malformed file alike.
    if (::access(szPath, R_OK) != 0) {
        ZARN_ERR(errno == ENOENT ? ZARN_E_NOT_EXIST : ZARN_E_SYSCALL);
        return -1;
    }
    zarn::UniqueJson root(json_object_from_file(szPath));
    if (!root) {
        ZARN_LOG("[%s] is not a json format file.", szPath);
        ZARN_ERR(ZARN_E_BAD_FORMAT);
        return -1;
    }
    for (const ServiceCfgSchema *row = kServiceCfgSchema; row->key != nullptr; ++row) {
        if (!CheckRow(root.get(), szPath, *row)) {
            ZARN_LOG("[%s] CheckFromat failed", szPath);
            ZARN_ERR(ZARN_E_BAD_FORMAT);
            return -1;
        }
    }
    return 0;
}
