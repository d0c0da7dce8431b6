// Readers of the version records of the running system and of the archive.
#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "updater_base.h"
#include "updater_codes.h"
#include "updater_paths.h"
#include "updater_records.h"
#include "zarn/core.h"
#include "zarn/trusted_file.h"


namespace {

// Decimal, as the appliance writes it; anything else reads as 0.
int ToInt(const char *text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }
// Parsing stops at the first character that is no digit, so "12x" gives 12 and "x" gives 0.
int64_t ToInt64(const char *text) { return static_cast<int64_t>(std::strtoll(text, nullptr, 10)); }

// Versions 6.2 and 7.0 become 602 and 700, so they compare as plain numbers. The remainder keeps a
// large minor from spilling into the major part.
int Version(int major, int minor) { return major * 100 + minor % 100; }

// A version above 99 needs a major of at least 1. Text that parsed to 0 is caught here, in the
// build number as well as in the major.
bool Valid(int buildnumber, int version) { return buildnumber != 0 && version > 99; }

// For a required key the callers take a result below 1 as missing; for the product version only a
// negative one counts as a failure.
int Get(const char *path, const char *key, char *buf, int len) { return ZARNLIBCFileGetKeyValue(path, key, buf, len, 0); }

// N comes from the array type, so the copy is cut to fit and always terminated; a plain pointer as
// destination does not compile.
template <size_t N> void Copy(char (&dst)[N], const char *src) { std::snprintf(dst, N, "%s", src); }

} // namespace

// Takes the unique and OS name from one file below root and the version keys from another. On
// failure *out keeps its old content; *error is set too, except for bad parameters.
int UPDTSysInfoGet(const char *root, UPDTSysInfo *out, int *error)
{
    if (!root || !out || !error) {
        ZARN_LOG("bad parameters");
        return -1;
    }
    char path[128];
    // These three sizes equal those of the record's fields, so the copies at the end cut nothing.
    char unique[129] = {}, os_name[9] = {};
    char major[5] = {}, minor[5] = {}, phase[17] = {}, product[33] = {}, build[9] = {};

    int n = std::snprintf(path, sizeof path, "%s%s", root, UPDT_SYS_INFO);
    // snprintf() returns the length it wanted, so 128 or more means a cut path. It is tested
    // before the read, which would otherwise open some other name.
    if (n < 0 || n >= static_cast<int>(sizeof path) || Get(path, "unique", unique, sizeof unique) < 1) {
        ZARN_LOG("fail to read company in %s", path);
        *error = UPDT_VERR_SYS_UNIQUE;
        return -1;
    }
    // A missing OS name is no error; the default stands in for it.
    if (Get(path, "os_name", os_name, sizeof os_name) < 1) Copy(os_name, "NXM");

    n = std::snprintf(path, sizeof path, "%s%s", root, UPDT_SYS_VERSION);
    bool fits = n >= 0 && n < static_cast<int>(sizeof path);
    if (!fits || Get(path, "majorversion", major, sizeof major) < 1) {
        ZARN_LOG("fail to read major version in %s", path);
        *error = UPDT_VERR_SYS_VERSION;
        return -1;
    }
    if (Get(path, "minorversion", minor, sizeof minor) < 1) {
        ZARN_LOG("fail to read minor version in %s", path);
        *error = UPDT_VERR_SYS_VERSION;
        return -1;
    }
    if (Get(path, "buildphase", phase, sizeof phase) < 1) {
        ZARN_LOG("fail to read buildphase in %s", path);
        *error = UPDT_VERR_SYS_VERSION;
        return -1;
    }
    // The product version is optional: an empty one is accepted, and a failed read is logged and
    // the buffer emptied, so that nothing half read gets into the record.
    if (Get(path, "productversion", product, sizeof product) < 0) {
        ZARN_LOG("fail to read porduct version in %s", path);
        product[0] = '\0';
    }
    if (Get(path, UPDT_SYS_BUILD_KEY, build, sizeof build) < 1) {
        ZARN_LOG("fail to read buildnumber in %s", path);
        *error = UPDT_VERR_SYS_VERSION;
        return -1;
    }

    // Filled aside and copied out only after the check below.
    UPDTSysInfo rec{};
    rec.major = ToInt(major);
    rec.minor = ToInt(minor);
    rec.version = Version(rec.major, rec.minor);
    rec.buildnumber = ToInt(build);
    rec.buildphase = ToInt(phase);
    Copy(rec.productversion, product);
    Copy(rec.unique, unique);
    Copy(rec.os_name, os_name);
    if (!Valid(rec.buildnumber, rec.version)) {
        ZARN_LOG("bad buildnumber or version of system in [%s]: %s, %s, %s", root, build, major, minor);
        *error = UPDT_VERR_SYS_VERSION;
        return -1;
    }
    *out = rec;
    return 0;
}

// Unlike the system reader it takes all keys from one file. Only a missing unique has its own
// code; the other failures after the parameter check share UPDT_VERR_PATCH_VERSION.
int UPDTPatchInfoGet(const char *dir, UPDTPatchInfo *out, int *error)
{
    if (!dir || !out || !error) {
        ZARN_LOG("bad parameters");
        return -1;
    }
    char named[512];
    int n = std::snprintf(named, sizeof named, "%s/%s", dir, UPDT_ARCHIVE_VERSION);
    // The keys are read from the descriptor checked once, never through a
    // link or a FIFO planted in the update directory.
    struct stat st{};
    zarn::UniqueFd fd;
    // A name that did not fit leaves fd empty, so the next test covers that case too.
    if (n >= 0 && n < static_cast<int>(sizeof named)) fd = zarn::TrustedFileOpen(named, ZARN_TRUST_ANY_OWNER, &st);
    // The descriptor is tested first, because st tells something only after a successful open. The
    // mode bit is looked at separately since root can open a file that lacks it.
    if (!fd || st.st_size == 0 || !(st.st_mode & S_IRUSR)) {
        ZARN_LOG("the file [%s]", named);
        *error = UPDT_VERR_PATCH_VERSION;
        return -1;
    }
    // The path stands for the open descriptor, so fd must stay open, and this string alive, until
    // the last key is read.
    const std::string opened = zarn::DescriptorPath(fd.get());
    const char *path = opened.c_str();
    char unique[129] = {};
    if (Get(path, "unique", unique, sizeof unique) < 1) {
        *error = UPDT_VERR_PATCH_UNIQUE;
        return -1;
    }
    char major[5] = {}, minor[5] = {}, phase[17] = {}, product[33] = {}, build[9] = {};
    char extract[128] = {}, package[128] = {}, indexdb[128] = {}, hdpack[128] = {};
    // One row per key, with the buffer it fills and the text logged when it is missing; a null
    // message marks the key as optional.
    struct Key {
        const char *key;
        char *buf;
        int len;
        const char *message;
    };
    const Key keys[] = {
        {"majorversion", major, sizeof major, "Fail to read new major version"},
        {"minorversion", minor, sizeof minor, "Fail to read new minor version"},
        {"buildphase", phase, sizeof phase, "Fail to read new build phase"},
        {"productversion", product, sizeof product, nullptr},
        {UPDT_SYS_BUILD_KEY, build, sizeof build, "Fail to read new build number"},
        {"extractsize", extract, sizeof extract, "Fail to get patch size"},
        {"packageextractsize", package, sizeof package, "Fail to get package size"},
        {"indexdbextractsize", indexdb, sizeof indexdb, "Fail to get indexdb size"},
        {"zarnhdpackimgextractsize", hdpack, sizeof hdpack, "Fail to get zarnhdpack size"},
    };
    // Stops at the first required key that is missing, so the log names just that one.
    for (const Key &k : keys) {
        int rc = Get(path, k.key, k.buf, k.len);
        if (!k.message) { // the product version may be missing
            if (rc < 0) {
                ZARN_LOG("Fail to read new product version");
                k.buf[0] = '\0';
            }
            continue;
        }
        if (rc < 1) {
            ZARN_LOG("%s", k.message);
            *error = UPDT_VERR_PATCH_VERSION;
            return -1;
        }
    }

    UPDTPatchInfo rec{};
    Copy(rec.unique, unique);
    Copy(rec.productversion, product);
    rec.major = ToInt(major);
    rec.minor = ToInt(minor);
    rec.buildphase = ToInt(phase);
    rec.buildnumber = ToInt(build);
    rec.version = Version(rec.major, rec.minor);
    rec.extractsize = ToInt64(extract);
    rec.packageextractsize = ToInt64(package);
    rec.indexdbextractsize = ToInt64(indexdb);
    rec.zarnhdpackimgextractsize = ToInt64(hdpack);
    // Keys that were present but hold no usable number end here: major "0" with minor "99" gives
    // 99 and is refused, while 1.0 gives 100 and passes.
    if (!Valid(rec.buildnumber, rec.version)) {
        ZARN_LOG("bad buildnumber or version of patch in [%s]: %s, %s, %s", dir, build, major, minor);
        *error = UPDT_VERR_PATCH_VERSION;
        return -1;
    }
    *out = rec;
    return 0;
}
