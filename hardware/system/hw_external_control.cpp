/*
 * Sends a control code to the board's hardware by one of two routes. After the type and arguments
 * are checked, the configuration decides between an ioctl on the BIOS device and a few bytes on
 * the second serial port. The ioctl carries code, length and data, while the serial route
 * translates the code alone and ignores the data.
 */
#include <fcntl.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "hw_internal.h"

namespace {

bool ControlTypeValid(unsigned int type) { return (type >= 1 && type <= 8) || (type >= 101 && type <= 104); }

struct SerialCommand {
    int code;
    std::string_view bytes;
};

constexpr SerialCommand kSerialCommands[] = {
    {0x4002, "4"},   {0x4003, "5"},   {0x5100, "B"},   {0x5101, "@"},   {0x5102, "A"},   {0x5200, "8"},
    {0x5201, ":"},   {0x5202, ";"},   {0x5203, "7"},   {0x5204, "9"},   {0x5205, "LA1"}, {0x5206, "LA2"},
    {0x5207, "LA3"}, {0x5301, "3"},   {0x5302, "2"},   {0x5400, "1"},   {0x5500, "q"},   {0x5600, "p"},
    {0x5700, "s"},   {0x5701, "r"},   {0x5800, "u"},   {0x5801, "t"},
};

// Looks for an exact code first, then falls back on the code's second byte: 0x0812 is not in the
// table, but its 0x08 gives "8".
std::string_view SerialBytes(int code)
{
    for (const SerialCommand &c : kSerialCommands)
        if (c.code == code) return c.bytes;
    switch ((code >> 8) & 0xff) {
    case 0x08:
    case 0x10:
        return "8";
    case 0x09:
    case 0x11:
        return ";";
    default:
        // The explicit length matters: built from the literal alone the view would be empty, while
        // this one holds a single zero byte.
        return std::string_view("\0", 1);
    }
}

int SendByIoctl(int code, int length, const char *data)
{
    // A negative length sends nothing and still reports success, as it does on the serial route.
    if (length < 0) return 0;
    BiosControlRequest req{};
    req.code = code;
    req.length = length;
    if (data) {
        // Copies up to the first zero byte, at most length bytes, and leaves the last byte of the
        // zeroed array as terminator. The length field keeps the caller's number.
        size_t n = strnlen(data, std::min<size_t>(static_cast<size_t>(length), sizeof req.data - 1));
        std::memcpy(req.data, data, n);
    }
    zarn::UniqueFd fd(ZARNBiosDeviceOpen());
    if (!fd) return -1;
    return ioctl(fd.get(), ZARN_BIOS_IOC_CONTROL, &req);
}

int SendBySerial(int code, int length)
{
    if (length < 0) return 0;
    std::string_view bytes = SerialBytes(code);
    // The controller needs these pauses before the two letters.
    if (code == 0x5301) zarn::hw::Sleep(std::chrono::milliseconds(1200));
    if (code == 0x5302) zarn::hw::Sleep(std::chrono::milliseconds(600));
    zarn::UniqueFd fd(open(ZARN_HW_UART2_DEVICE, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        // Saved at once, since later calls may change errno.
        int e = errno;
        ZARN_LOG("open uart2 error, error=(%d)%s", e, strerror(e));
        return -1;
    }
    // The port must be in raw mode before the write, so that the terminal layer does not alter the
    // bytes.
    if (ZARNLIBCSerialPortRawSet(fd.get()) != 0) return -1;
    if (ZARNLIBCProcWrite(fd.get(), bytes.data(), bytes.size()) >= 1) return 0;
    int e = errno;
    ZARN_LOG("write to uart2 error, error=(%d)%s", e, strerror(e));
    return -1;
}

} // namespace

extern "C" int ZARNHwExternalControl(int code, int length, const char *data, unsigned int type)
{
    // The mere existence of this file turns on a log line for each call.
    if (ZARNLIBCFileExist(ZARN_HW_EXTERNAL_CTL_DEBUG)) ZARN_LOG("CheckControlType, type=%d", type);
    if (!ControlTypeValid(type)) {
        ZARN_LOG("CheckControlType failed, type=%d", type);
        return -1;
    }
    // Holds for both routes, even though the serial one does not use the data.
    if (length != 0 && !data) return -1;
    if (!ZARNLIBCConfSupportUart2()) return SendByIoctl(code, length, data);
    return SendBySerial(code, length);
}
