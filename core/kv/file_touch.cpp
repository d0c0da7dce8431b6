#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "core_internal.h"

extern "C" int ZARNLIBCFileTouch(const char *path)
{
    if (!path) {
        ZARN_LOG("Bad parameters");
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    if (ZARNLIBCFileExist(path)) return 0;
    // O_EXCL: a symbolic link is not followed and a FIFO is not opened.
    zarn::UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) {
        int err = errno;
        if (err == EEXIST && ZARNLIBCFileExist(path)) return 0; // made by someone else meanwhile
        errno = err;
        ZARN_LOG("file exist: %s, errno=%m", path);
        return -1;
    }
    return 0;
}
