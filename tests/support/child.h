// Test bodies that must run in a forked child: another user, or a private
// mount namespace with a file system of its own.
#ifndef ZARN_TEST_CHILD_H
#define ZARN_TEST_CHILD_H

#include <cstddef>
#include <functional>
#include <string>

namespace zarn::test {

// Exit status of a child that could not get its private tmpfs.
inline constexpr int kNoMount = 77;

// Runs fn in a forked child; its exit status is the result (-1 for a signal).
int InChild(const std::function<int()> &fn);

// In a child with a private mount namespace: a 64 KiB tmpfs at dir, which
// exists, holding file with content and a filler that takes the rest of the
// space; then fn. kNoMount when the tmpfs cannot be had.
int OnFullTmpfs(const std::string &dir, const std::string &file, const std::string &content,
                const std::function<int()> &fn);

// The number of entries in dir.
std::size_t DirEntries(const std::string &dir);

} // namespace zarn::test

#endif
