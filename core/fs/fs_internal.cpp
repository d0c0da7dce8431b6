// The file-system type classifier of the mount-table functions (fs_internal.h).
#include "fs_internal.h"

namespace zarn::fs {

// The text has to come first because one magic can cover several types: ext4 also reports 0xef53,
// which the switch would call ext3, and FUSE file systems share one number whatever they hold.
int TypeCode(std::string_view type, unsigned long magic)
{
    if (type == "ext4") return ZARN_FS_EXT4;
    if (type == "fuse.glusterfs") return ZARN_FS_GLUSTER;
    if (type == "fuse.gvfsd-fuse") return ZARN_FS_GVFS;
    if (type == "fuse.zarntarvvfs") return ZARN_FS_TARVFS;
    if (type == "fuseblk.ntfs" || type == "fuse.ntfs") return ZARN_FS_NTFS;
    if (type == "fuse.zarndedup-fused") return ZARN_FS_DEDUP;
    // f_type is signed and may arrive sign-extended: 0xffffffffff534d42 is cut to 0xff534d42 and
    // still matches CIFS.
    switch (magic & 0xffffffffUL) {
    case 0x4d44: return ZARN_FS_FAT;
    case 0xef53: return ZARN_FS_EXT3;
    case 0x01021994: return ZARN_FS_EXT3;
    case 0x9123683e: return ZARN_FS_BTRFS;
    case 0x5346544e: return ZARN_FS_NTFS;
    case 0xfe534d42:
    case 0xff534d42: return ZARN_FS_CIFS;
    case 0x482b: return ZARN_FS_HFSPLUS;
    case 0x9660: return ZARN_FS_ISO9660;
    case 0x15013346: return ZARN_FS_UDF;
    case 0x24051905: return ZARN_FS_UBIFS;
    case 0x61756673: return ZARN_FS_AUFS;
    case 0x6969: return ZARN_FS_NFS;
    case 0x2011bab0: return ZARN_FS_EXFAT;
    // FSInfoGetAll leaves the slot null for this.
    default: return -1;
    }
}

} // namespace zarn::fs
