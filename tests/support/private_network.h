// A network of a test body's own: servers it starts on 127.0.0.1 are seen by
// nobody else, and their fixed ports are free.
#ifndef ZARN_TEST_PRIVATE_NETWORK_H
#define ZARN_TEST_PRIVATE_NETWORK_H

namespace zarn::test {

// Unshares the network namespace of the calling process and brings its
// loopback up; a fatal failure when it cannot (ASSERT_NO_FATAL_FAILURE on
// the call).
void PrivateLoopback();

// Whether something accepts connections on 127.0.0.1:port.
bool ListeningOnLoopback(int port);

} // namespace zarn::test

#endif
