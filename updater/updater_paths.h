// The names and paths that the updater's sources share, each spelled once.
#ifndef ZARN_UPDATER_PATHS_H
#define ZARN_UPDATER_PATHS_H

#include "zarn/boot.h"
#include "zarn/cksum.h"

// Programs the steps run.
#define UPDT_TOOL_CP "/bin/cp"
#define UPDT_TOOL_GREP "/bin/grep"
#define UPDT_TOOL_MKDIR "/bin/mkdir"
#define UPDT_TOOL_MOUNT "/bin/mount"
#define UPDT_TOOL_MV "/bin/mv"
#define UPDT_TOOL_RM "/bin/rm"
#define UPDT_TOOL_SH "/bin/sh"
#define UPDT_TOOL_SYNC "/bin/sync"
#define UPDT_TOOL_UMOUNT "/bin/umount"
#define UPDT_TOOL_CKSUM "/usr/bin/cksum"
#define UPDT_TOOL_XZ "/usr/bin/xz"
#define UPDT_TOOL_SFDISK "/sbin/sfdisk"
#define UPDT_TOOL_DD "/bin/dd"
#define UPDT_TOOL_SED "/bin/sed"
#define UPDT_TOOL_TAR "/bin/tar"
#define UPDT_TOOL_RSYNC "/usr/bin/rsync"
#define UPDT_TOOL_ZARNPKG "/usr/zarn/bin/zarnpkg"
#define UPDT_TOOL_WEBAPI "/usr/zarn/bin/zarnwebapi"
#define UPDT_TOOL_DISABLE_NCQ "/usr/zarn/etc/rc.d/J30DisableNCQ.sh"
#define UPDT_TOOL_DNXMCTL "/var/packages/Docker/target/tool/dnxmctl"
// The cluster product's tool and messenger, built in or from its package.
#define UPDT_TOOL_ZARNHA "/usr/zarn/zarnha/sbin/zarnha"
#define UPDT_TOOL_ZARNHA_PACKAGE "/var/packages/Twinfold/target/sbin/zarnha"
#define UPDT_TOOL_ZARNHA_LOCAL "/usr/local/bin/zarnha" // the package's link
#define UPDT_TOOL_CRM_NODE "/usr/bin/crm_node"
#define UPDT_TOOL_CRM_NODE_BIN "/bin/crm_node"
#define UPDT_TOOL_CRM_NODE_PACKAGE "/usr/local/bin/crm_node"
// The power programs the reboot guard stands in for.
#define UPDT_REBOOT_PROGRAM "/sbin/reboot"
#define UPDT_POWEROFF_PROGRAM "/sbin/poweroff"
#define UPDT_HALT_PROGRAM "/sbin/halt"

// The running system: its root and, below a root, its version files.
#define UPDT_SYS_ROOT "/"
#define UPDT_SYS_VERSION "/etc.defaults/VERSION"
#define UPDT_SYS_INFO "/etc.defaults/zarninfo.conf"
#define UPDT_SYS_BUILD_KEY "buildnumber"
#define UPDT_INITRD "/initrd" // missing on a network install

// Files the updater tells the world through.
#define UPDT_PROGRESS_FILE "/tmp/update.progress"
#define UPDT_MESSAGE_FILE "/tmp/update.message"
#define UPDT_MESSAGE_KEY "extramsg" // the user's text in the message file
#define UPDT_LOG_FILE "/var/log/zarnupdate.log"
// Held by the update road from its start to its end: one update at a time.
#define UPDT_RUN_LOCK "/run/zarnupdate.lock"
// Where the running update keeps its processes together: its cgroup, or its
// process group.
#define UPDT_RUN_GROUP_RECORD "/run/zarnupdate.group"

// The boot device's partitions are mounted here, one at a time.
#define UPDT_BOOT_MOUNT ZARN_BOOT_MOUNT_POINT
// The eMMC's partition of boot files, mounted there too.
#define UPDT_EMMC_BOOT_DEVICE "/dev/sda4"
// The system partition on disk.
#define UPDT_ROOT_MOUNT "/tmpRoot"
// The recovery copy of the archive below a system's root.
#define UPDT_RECOVER_PATCH "/.zarn/patch"

// A checksum manifest, in the directory it describes, and the names of the
// work files (in the run's work directory) where new manifests are assembled.
#define UPDT_MANIFEST ZARN_CKSUM_MANIFEST
#define UPDT_MANIFEST_WORK UPDT_MANIFEST ".tmp"        // boot partition
#define UPDT_MANIFEST_FACTORY UPDT_MANIFEST ".boot1"   // factory partition
#define UPDT_MANIFEST_RECOVER UPDT_MANIFEST ".recover" // migration backup

// The update directory: its name on the volume when the program path names
// none, and the files in it that steer the run.
#define UPDT_UPDATE_DIR_NAME "upd@te"
#define UPDT_ARCHIVE_VERSION "VERSION"
#define UPDT_SYSTEM_ARCHIVE "hda1.tgz"
// The system archive on its way back from the volume after a failed staging.
#define UPDT_SYSTEM_ARCHIVE_RETURNING UPDT_SYSTEM_ARCHIVE ".staging"
#define UPDT_INDEXDB_ARCHIVE "indexdb.txz"
#define UPDT_HDPACK_ARCHIVE "zarnhdpack_img.txz"
#define UPDT_PACKAGES_DIR "packages"
#define UPDT_SAS_TOOL "sas_fw_upgrade_tool" // in the update directory and on the volume
#define UPDT_MANUFACTURING_TOOL "updater_manutil"
#define UPDT_NO_FLASH_MARKER "noflashupdate"
#define UPDT_GROUP_FACTORY_MARKER ".update_zarnboot1"
#define UPDT_KERNEL "zImage"
#define UPDT_RAMDISK "rd.gz"

// On the volume: the backup of the boot files.
#define UPDT_BACKUP_DIR "zarnb@ckup"
// Inside it: the running build the backup was taken from.
#define UPDT_BACKUP_BUILD ".build"

#endif
