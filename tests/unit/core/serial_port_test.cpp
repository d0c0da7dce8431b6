// The board controller's serial line settings, on a pseudo-terminal.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "zarn/core.h"

namespace {

// The terminal is first given parity, two stop bits, hardware flow control and XON/XOFF, so the
// cleared bits checked afterwards are the call's own work and not pseudo-terminal defaults.
TEST(SerialPortRawSet, NineSixHundredEightNoneOneRaw)
{
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    tcgetattr(slave, &before);
    before.c_cflag |= PARENB | CSTOPB | CRTSCTS;
    before.c_iflag |= IXON;
    tcsetattr(slave, TCSANOW, &before);

    EXPECT_EQ(ZARNLIBCSerialPortRawSet(slave), 0);
    termios t{};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    // CSIZE is a field of several bits, so it is masked and compared with CS8 as a whole.
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_NE(t.c_iflag & IXON, 0u); // input flags are kept
    close(slave);
    close(master);
}

// A zero return does not prove that settings were applied: /dev/null is open but has no line
// settings and still gives 0, while the invalid descriptor -1 gives -1.
TEST(SerialPortRawSet, NotATerminalStillSucceeds)
{
    int fd = open("/dev/null", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ZARNLIBCSerialPortRawSet(fd), 0);
    close(fd);
    EXPECT_EQ(ZARNLIBCSerialPortRawSet(-1), -1);
}

} // namespace
