/*
 * Reads the container edition's serial number from its file, checking pointer and size separately
 * so that the log names the failed condition.
 */
#include "serial_internal.h"

extern "C" int ZARNDnxmSerialNumberGet(char *buffer, int size)
{
    if (!buffer) {
        ZARN_LOG("Invaild Argument (%s)=[%d]\n", "((void *)0) != szSerial", 0);
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    if (size < 1) {
        ZARN_LOG("Invaild Argument (%s)=[%d]\n", "0 < cbSize", 0);
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return -1;
    }
    return zarn::SerialTextRead(ZARN_DNXM_SERIAL, buffer, size, ZARN_E_OPEN);
}
