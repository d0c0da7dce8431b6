/*
 * Moves the process into a new network namespace and raises the loopback there, and tests a port
 * by making a real TCP connection to it.
 */
#include "support/private_network.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "zarn/owners.h"

namespace zarn::test {

void PrivateLoopback()
{
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << std::strerror(errno);
    zarn::UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(s);
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    // A new namespace starts with its loopback down. The flags are read first so that adding
    // IFF_UP keeps the others.
    ASSERT_EQ(::ioctl(s.get(), SIOCGIFFLAGS, &ifr), 0);
    ifr.ifr_flags |= IFF_UP;
    ASSERT_EQ(::ioctl(s.get(), SIOCSIFFLAGS, &ifr), 0);
}

bool ListeningOnLoopback(int port)
{
    zarn::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The probe connection closes on return, so a listener sees a client that sends nothing.
    return s && ::connect(s.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
}

} // namespace zarn::test
