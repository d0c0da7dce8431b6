/*
 * Finds the verdict for one system version in a timeline, made of version bounds in "nxm_ver" and
 * the intervals between them in "compatibility_interval". The first bound above the version gives
 * the index of the interval to read. Bad arguments or arrays that do not fit together give -1;
 * after that the answer is 0, and an interval without a verdict leaves DISK_COMPAT_UNKNOWN.
 */
#include <string_view>

#include "disk/compat/disk_compat_internal.h"
#include "hw_internal.h"

namespace {

// The key's array and its length; a key that is absent or not an array
// counts as an empty one.
size_t ArrayOf(json_object *obj, const char *key, json_object **array)
{
    *array = nullptr;
    json_object *v = nullptr;
    // A JSON null arrives as a null pointer, which is not of array type, so it counts as empty
    // too.
    if (!json_object_object_get_ex(obj, key, &v) || !json_object_is_type(v, json_type_array)) return 0;
    *array = v;
    return json_object_array_length(v);
}

int VerdictOf(const char *text)
{
    // A string_view must not be built from a null pointer; the empty text used instead ends as
    // unverified.
    const std::string_view t(text ? text : "");
    if (t == "support") return DISK_COMPAT_SUPPORT;
    if (t == "not_support") return DISK_COMPAT_NOT_SUPPORT;
    return DISK_COMPAT_UNVERIFIED;
}

} // namespace

extern "C" int DiskCompatTimelineGet(json_object *timeline, const char *version, int *verdict)
{
    using zarn::disk::CompatVersion;
    if (!timeline || !version || !verdict) {
        ZARN_LOG("Invalid Input");
        return -1;
    }
    json_object *bounds = nullptr, *intervals = nullptr;
    const size_t n = ArrayOf(timeline, "nxm_ver", &bounds);
    const size_t m = ArrayOf(timeline, "compatibility_interval", &intervals);
    if (n == 0 && m == 0) return -1;
    // n bounds split the versions into n + 1 intervals: bounds 6.0 and 7.0 need three, below 6.0,
    // from 6.0 up to 7.0, and from 7.0 on.
    if (n + 1 != m) {
        ZARN_LOG("length does not match: %s", json_object_to_json_string(timeline));
        return -1;
    }
    CompatVersion at;
    if (!zarn::disk::CompatVersionParse(version, &at)) {
        ZARN_LOG("unexpected input string: %s", version);
        ZARN_LOG("Failed to transform timetag: %s from char to float", version);
        // An unreadable version goes on as 0.0, so a positive first bound sends it to interval 0.
        at = {};
    }
    // The last interval stands when no bound lies above the version. With bounds 6.0 and 7.0,
    // version 6.2 stops at 7.0 and takes index 1, while 7.0 passes both and takes index 2.
    size_t index = n;
    for (size_t i = 0; i < n; ++i) {
        json_object *bound = json_object_array_get_idx(bounds, i);
        // A bound that is null or unreadable is passed over but keeps its place, so later indexes
        // still line up with the intervals.
        if (!bound) {
            ZARN_LOG("Failed to get array's index %d from %s", static_cast<int>(i), json_object_to_json_string(bounds));
            continue;
        }
        const char *text = json_object_get_string(bound);
        CompatVersion v;
        if (!zarn::disk::CompatVersionParse(text, &v)) {
            ZARN_LOG("unexpected input string: %s", text ? text : "");
            ZARN_LOG("Failed to transform timetag: %s from char to float", text ? text : "");
            continue;
        }
        // A version equal to a bound belongs to the interval above it.
        if (v > at) {
            index = i;
            break;
        }
    }
    *verdict = DISK_COMPAT_UNKNOWN;
    json_object *interval = json_object_array_get_idx(intervals, index);
    if (!interval) {
        ZARN_LOG("Failed to get array's index %d from %s", static_cast<int>(index),
                 json_object_to_json_string(intervals));
        return 0;
    }
    json_object *compat = nullptr;
    // A missing key stays unknown, whereas a key with an unrecognised text becomes unverified.
    if (!json_object_object_get_ex(interval, "compatibility", &compat)) {
        ZARN_LOG("Failed to get compatibility From Node %s", json_object_to_json_string(interval));
        return 0;
    }
    *verdict = VerdictOf(json_object_get_string(compat));
    return 0;
}
