// Owner types for every resource the libraries hand out (C++ users only).
//
// One template, Unique<Traits>, gives each handle type its owner: the
// destructor releases, release() gives the handle up, close() releases now
// and returns what the release function returned (a writer that must know
// whether fclose flushed, or a popen caller that wants the wait status).
// Owners are made from this template only: this header for the core's
// handles and the C library's, and an owner header beside a library's own
// header for that library's records.
//
// A C function that stores a handle through an address gets a receiver:
//     ZARNFSInfoGet(path, zarn::OutParam(info));       // only stores
//     ZARNLIBCSzListPush(zarn::InOutParam(list), "x"); // reads, may move it
// The owner holds the result only once the receiver is gone, at the end of
// the full expression: test it in the next statement.
//
// Cleanup is the scope guard for undo steps that own no single resource:
//     zarn::Cleanup undo = [&] { UPDTUnmount(...); };
//     ...
//     std::move(undo).Cancel(); // the step succeeded: keep what it did
#ifndef ZARN_OWNERS_H
#define ZARN_OWNERS_H

#ifdef __cplusplus
#include <dirent.h>
#include <glob.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include <json-c/json_object.h>

#include "zarn/fs.h"
#include "zarn/proc.h"
#include "zarn/szhash.h"
#include "zarn/szlist.h"
#include "zarn/volume.h"

namespace zarn {

// Traits: `Handle` (the handle type), `Invalid()` (the empty value) and
// `Free(h)` (releases a valid handle; its result is what close() returns).
template <typename Traits> class Unique {
public:
    using Handle = typename Traits::Handle;
    using FreeResult = decltype(Traits::Free(std::declval<Handle>()));

    Unique() noexcept = default;
    explicit Unique(Handle h) noexcept : h_(h) {}
    Unique(const Unique &) = delete;
    Unique &operator=(const Unique &) = delete;
    Unique(Unique &&o) noexcept : h_(o.release()) {}
    Unique &operator=(Unique &&o) noexcept
    {
        if (this != &o) reset(o.release());
        return *this;
    }
    ~Unique() { reset(); }

    Handle get() const noexcept { return h_; }
    Handle operator->() const noexcept
        requires std::is_pointer_v<Handle>
    {
        return h_;
    }
    decltype(auto) operator*() const noexcept
        requires std::is_pointer_v<Handle>
    {
        return *h_;
    }
    explicit operator bool() const noexcept { return h_ != Traits::Invalid(); }
    // The caller takes the handle over: dropping it would leak.
    [[nodiscard]] Handle release() noexcept { return std::exchange(h_, Traits::Invalid()); }
    void reset(Handle h = Traits::Invalid()) noexcept
    {
        const Handle old = std::exchange(h_, h);
        if (old != Traits::Invalid()) (void)Traits::Free(old);
    }
    // Releases now and reports the release's result (a value-initialised
    // result when nothing was held).
    FreeResult close() noexcept
    {
        if constexpr (std::is_void_v<FreeResult>) {
            reset();
        } else {
            if (h_ == Traits::Invalid()) return FreeResult{};
            return Traits::Free(release());
        }
    }

private:
    Handle h_ = Traits::Invalid();
};

// The address a C function stores a handle through, lent for one call: when
// the receiver ends, the owner owns whatever is there (also after a failed
// call that stored a handle). Made by OutParam and InOutParam only.
template <typename Traits> class [[nodiscard]] Receiver {
public:
    using Handle = typename Traits::Handle;

    Receiver(const Receiver &) = delete;
    Receiver &operator=(const Receiver &) = delete;
    ~Receiver() { owner_.reset(h_); }
    operator Handle *() && noexcept { return &h_; }

private:
    template <typename T> friend Receiver<T> OutParam(Unique<T> &) noexcept;
    template <typename T> friend Receiver<T> InOutParam(Unique<T> &) noexcept;
    Receiver(Unique<Traits> &owner, Handle start) noexcept : owner_(owner), h_(start) {}

    Unique<Traits> &owner_;
    Handle h_;
};

// For a function that only stores: what the owner held is released first,
// and the function sees the empty value.
template <typename Traits> Receiver<Traits> OutParam(Unique<Traits> &owner) noexcept
{
    owner.reset();
    return Receiver<Traits>(owner, Traits::Invalid());
}

// For a function that reads the handle and may replace it (the string-list
// and hash functions grow their block and store the moved one, getline grows
// its buffer): it starts from what the owner holds.
template <typename Traits> Receiver<Traits> InOutParam(Unique<Traits> &owner) noexcept
{
    return Receiver<Traits>(owner, owner.release());
}

// A handle owned through a plain pointer, freed by `F`.
template <typename T, auto F> struct PointerTraits {
    using Handle = T *;
    static constexpr Handle Invalid() noexcept { return nullptr; }
    static auto Free(Handle h) noexcept { return F(h); }
};

struct FdTraits {
    using Handle = int;
    static constexpr int Invalid() noexcept { return -1; }
    static int Free(int fd) noexcept { return ::close(fd); }
};

using UniqueFd = Unique<FdTraits>;
using UniqueFile = Unique<PointerTraits<FILE, &::fclose>>;
using UniqueDir = Unique<PointerTraits<DIR, &::closedir>>;
// A stream of ZARNLIBCPopen: close() returns the program's wait status.
using UniquePopen = Unique<PointerTraits<FILE, &ZARNLIBCPclose>>;
using UniqueSzList = Unique<PointerTraits<SzList, &ZARNLIBCSzListFree>>;
using UniqueSzHash = Unique<PointerTraits<SzHash, &ZARNLIBCSzHashFree>>;
using UniqueFsInfo = Unique<PointerTraits<FS_INFO, &ZARNFSInfoFree>>;
using UniqueVolumeInfoList = Unique<PointerTraits<VolumeInfo, &ZARNVolumeInfoListFree>>;
using UniqueVolumeTabRowList = Unique<PointerTraits<VolumeTabRow, &ZARNVolumeTabRowListFree>>;
// One reference of a json-c object.
using UniqueJson = Unique<PointerTraits<json_object, &json_object_put>>;
// The matches glob stored in a glob_t the caller keeps: globfree on it.
using UniqueGlob = Unique<PointerTraits<glob_t, &::globfree>>;

namespace detail {
inline void FreeMemory(void *p) noexcept { std::free(p); }
} // namespace detail
// Memory from malloc or strdup.
template <typename T> using UniqueMalloc = Unique<PointerTraits<T, &detail::FreeMemory>>;

// Runs its callable when the scope ends, unless cancelled first.
template <typename F> class [[nodiscard]] Cleanup {
public:
    Cleanup(F f) noexcept(std::is_nothrow_move_constructible_v<F>) : f_(std::move(f)) {}
    Cleanup(Cleanup &&o) noexcept(std::is_nothrow_move_constructible_v<F>)
        : f_(std::move(o.f_)), armed_(std::exchange(o.armed_, false))
    {
    }
    Cleanup(const Cleanup &) = delete;
    Cleanup &operator=(const Cleanup &) = delete;
    Cleanup &operator=(Cleanup &&) = delete;
    ~Cleanup()
    {
        if (armed_) f_();
    }
    // Both are a guard's last word, so they take it moved:
    // std::move(undo).Cancel().
    // The undo is not needed any more.
    void Cancel() && noexcept { armed_ = false; }
    // Undo now, once.
    void Invoke() &&
    {
        if (std::exchange(armed_, false)) f_();
    }

private:
    F f_;
    bool armed_ = true;
};

} // namespace zarn
#endif
#endif
