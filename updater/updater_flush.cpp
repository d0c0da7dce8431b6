/*
 * Writes the root file system's pending data to its device through a descriptor on its top
 * directory; syncfs leaves other mounted file systems alone.
 */
#include "updater_flush.h"

#include <fcntl.h>
#include <unistd.h>

#include "updater_base.h"
#include "updater_paths.h"
#include "zarn/owners.h"

int UPDTRootFsFlush(void)
{
    zarn::UniqueFd root(::open(UPDT_SYS_ROOT, O_RDONLY | O_CLOEXEC));
    if (!root) {
        ZARN_LOG("Open failed: %m");
        return -1;
    }
    if (::syncfs(root.get()) != 0) {
        ZARN_LOG("Failed syncfs: %m");
        return -1;
    }
    return 0;
}
