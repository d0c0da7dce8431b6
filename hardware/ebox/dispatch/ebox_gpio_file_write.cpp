/*
 * Formats the command as hex text, 768 as 0x300, and writes it through the current file table.
 */
#include <cstdio>

#include "ebox/ebox_internal.h"

extern "C" int EboxGpioFileWrite(EboxHandle *h, unsigned int command)
{
    if (!h) return 0;
    char text[32];
    const int len = std::snprintf(text, sizeof text, "0x%x", command);
    return zarn::ebox::GpioFileOps().write(h->gpio_path, text, len) > 0 ? 1 : 0;
}
