/*
 * Sets a serial port to 9600 baud, eight data bits, no parity and one stop bit; a negative
 * descriptor gives -1.
 */
#include <termios.h>

#include <cstring>

#include "core_internal.h"

extern "C" int ZARNLIBCSerialPortRawSet(int fd)
{
    if (fd < 0) return -1;
    termios t{};
    if (tcgetattr(fd, &t) != 0) std::memset(&t, 0, sizeof t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    t.c_cflag &= ~(CRTSCTS | CSIZE | CSTOPB | PARENB);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    // No echo, line editing or signal characters: input arrives byte by byte.
    t.c_lflag = 0;
    tcsetattr(fd, TCSANOW, &t);
    return 0;
}
