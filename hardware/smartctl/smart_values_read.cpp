#include <cstring>

#include "smartctl/smart_internal.h"

namespace {

// The page's 16-bit fields would be swapped on a big-endian host; this one
// takes the page as the disk sent it.
constexpr bool kSwapPage = false;

void SwapPage(unsigned char *page)
{
    SmartWordSwap(page);
    for (int i = 0; i < SMART_ATTR_COUNT; ++i) SmartWordSwap(page + 2 + 12 * i + 1);
    for (int at : {364, 368, 375}) SmartWordSwap(page + at);
}

} // namespace

extern "C" int SmartValuesRead(const char *device, int fd, unsigned char *values)
{
    if (!values) return -1;
    const SmartCommandFn fn = SmartCommandInterfaceGet(device);
    if (fn == sas_command_interface) return -1;
    unsigned char page[zarn::smart::kSector] = {};
    if (fn(fd, SMART_CMD_READ_VALUES, page) != 0) return -1;
    if (kSwapPage) SwapPage(page);
    std::memcpy(values, page, sizeof page);
    return 0;
}
