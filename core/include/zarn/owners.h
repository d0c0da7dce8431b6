// Owner types for the resources the libraries hold (C++ users only).
#ifndef ZARN_OWNERS_H
#define ZARN_OWNERS_H

#ifdef __cplusplus
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <utility>

namespace zarn {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    UniqueFd(UniqueFd &&o) noexcept : fd_(o.release()) {}
    UniqueFd &operator=(UniqueFd &&o) noexcept
    {
        if (this != &o) reset(o.release());
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now and reports the result, for writers that must know.
    int close()
    {
        int rc = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return rc;
    }

private:
    int fd_ = -1;
};

class UniqueFile {
public:
    UniqueFile() = default;
    explicit UniqueFile(FILE *f) : f_(f) {}
    UniqueFile(const UniqueFile &) = delete;
    UniqueFile &operator=(const UniqueFile &) = delete;
    UniqueFile(UniqueFile &&o) noexcept : f_(std::exchange(o.f_, nullptr)) {}
    UniqueFile &operator=(UniqueFile &&o) noexcept
    {
        if (this != &o) reset(std::exchange(o.f_, nullptr));
        return *this;
    }
    ~UniqueFile() { reset(); }
    FILE *get() const { return f_; }
    explicit operator bool() const { return f_ != nullptr; }
    FILE *release() { return std::exchange(f_, nullptr); }
    void reset(FILE *f = nullptr)
    {
        if (f_) ::fclose(f_);
        f_ = f;
    }
    int close()
    {
        int rc = f_ ? ::fclose(f_) : 0;
        f_ = nullptr;
        return rc;
    }

private:
    FILE *f_ = nullptr;
};

// Memory from malloc/strdup, released with free.
template <typename T> struct FreeDeleter {
    void operator()(T *p) const { std::free(p); }
};

} // namespace zarn
#endif
#endif
