// Private parts of the disk layer (disk/, smartctl/ and the device-name,
// adapter-card and device-mapper files): record layouts, the rule table,
// the card table and the root-section guard.
#ifndef ZARN_HW_DISK_INTERNAL_H
#define ZARN_HW_DISK_INTERNAL_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "hw_internal.h"
#include "zarn/disk.h"
#include "zarn/smart.h"

extern "C" {

// One record of the enumeration cache "/tmp/enumlist_det": native byte
// order, no header, one per disk.
typedef struct DiskEnumDetail {
    int32_t index;
    int32_t slot;
    int32_t type;
    int32_t unit;
    int32_t partition;
    char szDevName[DISK_DEV_NAME_SIZE];
    char szDevPath[DISK_DEV_PATH_SIZE];
    char szModel[DISK_MODEL_SIZE];
    uint8_t reserved[4];
    uint64_t size;
    int32_t temperature;
    int32_t logicalBlockSize;
} DiskEnumDetail;

#define DISK_ACTION_FIELD_SIZE 32

// One loaded disk-action rule.
typedef struct DiskActionRule {
    char szModel[DISK_ACTION_FIELD_SIZE];
    char szFirmware[DISK_ACTION_FIELD_SIZE];
    char szSerial[DISK_ACTION_FIELD_SIZE];
    char szAction[DISK_ACTION_FIELD_SIZE];
    char szEunit[DISK_ACTION_FIELD_SIZE];
    int internal;
    char szVersion[DISK_ACTION_FIELD_SIZE];
    char szVendor[DISK_ACTION_FIELD_SIZE];
    char szAdapterCard[DISK_ACTION_FIELD_SIZE];
    int action;
    char szExtraInfo[DISK_ACTION_FIELD_SIZE];
} DiskActionRule;

// The rules of the base file, then those of the custom file.
typedef struct DiskActionTable {
    int count;
    DiskActionRule *rules;
} DiskActionTable;

#define DISK_ACTION_XPATH "/disk_control/disk"
#define DISK_ACTION_CUSTOM_XPATH "/disk_control_custom/disk"

int DiskParseEnum(const char *path, DiskActionTable *table, const char *xpath, int optional);
int DiskParseEnumFree(DiskActionTable *table);

} // extern "C"

static_assert(sizeof(DiskEnumDetail) == 312, "enumeration cache record layout");
static_assert(offsetof(DiskEnumDetail, szDevName) == 20);
static_assert(offsetof(DiskEnumDetail, szDevPath) == 36);
static_assert(offsetof(DiskEnumDetail, szModel) == 164);
static_assert(offsetof(DiskEnumDetail, size) == 296);
static_assert(offsetof(DiskEnumDetail, temperature) == 304);
static_assert(offsetof(DiskEnumDetail, logicalBlockSize) == 308);

namespace zarn::disk {

// The four adapter cards, in card-id order.
extern const M2AdapterCardRow kM2AdapterCards[M2_CARD_ID_COUNT];

// Effective root around one call: entered on construction, left on
// destruction or by Leave(), whose answer says whether the ids came back.
class RootSection {
public:
    RootSection() noexcept : entered_(ENTERCriticalSection(&uid_, &gid_) == 0) {}
    ~RootSection()
    {
        if (!left_) (void)Leave();
    }
    RootSection(const RootSection &) = delete;
    RootSection &operator=(const RootSection &) = delete;

    bool entered() const noexcept { return entered_; }
    // 0, or -1 when the remembered ids could not be restored.
    int Leave() noexcept
    {
        if (left_) return result_;
        left_ = true;
        result_ = LEAVECriticalSection(uid_, gid_);
        return result_;
    }

private:
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool entered_ = false;
    bool left_ = false;
    int result_ = 0;
};

} // namespace zarn::disk

#endif
