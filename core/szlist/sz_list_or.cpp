#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core_internal.h"
#include "sz_list_internal.h"

namespace {

using zarn::szlist::IsFiller;

// Compare by a sorted mode; -2 on a Unicode error.
int Compare(int mode, const char *a, const char *b)
{
    if (mode == ZARN_SZLIST_SORT_UNICODE) return ZARNLIBCUnicodeUtf8StrCaseCmp(a, b);
    int c = std::strcmp(a, b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The find function of a sorted mode: index, -1 absent, -2 failure.
int FindBy(int mode, const SzList *l, const char *s)
{
    if (mode == ZARN_SZLIST_SORT_BYTE) return ZARNLIBCSzListFind(l, s);
    if (mode == ZARN_SZLIST_SORT_UNICODE) return ZARNLIBCSzListCaseFind(l, s);
    ZARN_ERR(ZARN_E_BAD_PARAM);
    return -2;
}

// The non-filler items of a list, copied: the source may be the very list
// that grows (and moves) while the union is built.
std::vector<std::string> Items(const SzList *l)
{
    std::vector<std::string> v;
    v.reserve(static_cast<size_t>(l->count));
    for (int i = 0; i < l->count; ++i)
        if (!IsFiller(l, l->item[i])) v.emplace_back(l->item[i]);
    return v;
}

// The list the union is built in: the caller's own, or a fresh one that is
// freed unless the union is finished.
class Union {
public:
    Union(SzList **dst, bool fresh) : dst_(dst), fresh_(fresh) {}
    bool Start(int64_t size)
    {
        if (!fresh_) {
            zarn::szlist::Compact(*dst_);
            return true;
        }
        if (size > INT_MAX) {
            ZARN_ERR(ZARN_E_BAD_PARAM);
            return false;
        }
        made_.reset(ZARNLIBCSzListAlloc(static_cast<int>(size)));
        return static_cast<bool>(made_);
    }
    SzList *get() const { return fresh_ ? made_.get() : *dst_; }
    // The caller's list is pushed in place: it never keeps a moved block.
    bool Push(const char *s) { return (fresh_ ? ZARNLIBCSzListPush(zarn::InOutParam(made_), s) : ZARNLIBCSzListPush(dst_, s)) >= 0; }
    SzList *Finish() { return fresh_ ? made_.release() : *dst_; }

private:
    SzList **dst_;
    bool fresh_;
    zarn::UniqueSzList made_;
};

} // namespace

namespace {

SzList *Body(SzList **dst, SzList *src, int flags)
{
    if (!dst || !*dst || !src) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return nullptr;
    }
    SzList *d = *dst;
    const int dmode = d->mode, smode = src->mode;
    if (dmode != 0 && smode != 0 && dmode != smode) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return nullptr;
    }
    const bool fresh = flags & ZARN_SZLIST_OR_NEW;
    const std::vector<std::string> s = Items(src);
    const std::vector<std::string> d0 = fresh ? Items(d) : std::vector<std::string>{};
    Union u(dst, fresh);
    if (!u.Start(static_cast<int64_t>(d->size) - d->free + static_cast<int64_t>(src->size) - src->free)) return nullptr;

    if (dmode != 0 && smode != 0) {
        // Merge walk of two lists sorted alike.
        if (!fresh) u.get()->mode = ZARN_SZLIST_UNSORTED;
        const int n0 = fresh ? static_cast<int>(d0.size()) : u.get()->count;
        int i = 0;
        size_t j = 0;
        while (i < n0 && j < s.size()) {
            const char *di = fresh ? d0[static_cast<size_t>(i)].c_str() : u.get()->item[i];
            int c = Compare(dmode, di, s[j].c_str());
            if (c == -2) return nullptr;
            if (c < 0) {
                if (fresh && !u.Push(di)) return nullptr;
                ++i;
            } else if (c == 0) {
                if (fresh && !u.Push(di)) return nullptr;
                ++i;
                ++j;
            } else {
                if (!u.Push(s[j].c_str())) return nullptr;
                ++j;
            }
        }
        for (; fresh && i < n0; ++i)
            if (!u.Push(d0[static_cast<size_t>(i)].c_str())) return nullptr;
        for (; j < s.size(); ++j)
            if (!u.Push(s[j].c_str())) return nullptr;
        ZARNLIBCSzListSort(u.get(), dmode);
        return u.Finish();
    }

    if (dmode != 0) {
        // Sorted destination, unsorted source.
        if (!fresh) u.get()->mode = ZARN_SZLIST_UNSORTED;
        for (const auto &x : d0)
            if (!u.Push(x.c_str())) return nullptr;
        for (const auto &x : s) {
            int r = FindBy(dmode, u.get(), x.c_str());
            if (r == -2) return nullptr;
            if (r < 0 && !u.Push(x.c_str())) return nullptr;
        }
        if (!fresh) ZARNLIBCSzListSort(u.get(), dmode);
        return u.Finish();
    }

    if (smode == 0) {
        // Both unsorted: byte compare.
        for (const auto &x : d0)
            if (!u.Push(x.c_str())) return nullptr;
        for (const auto &x : s) {
            bool seen = false;
            SzList *r = u.get();
            for (int k = 0; k < r->count && !seen; ++k)
                seen = !IsFiller(r, r->item[k]) && x == r->item[k];
            if (!seen && !u.Push(x.c_str())) return nullptr;
        }
        return u.Finish();
    }

    // Unsorted destination, sorted source: src first, then dst's items not in it.
    const int n0 = fresh ? 0 : u.get()->count;
    for (const auto &x : s)
        if (!u.Push(x.c_str())) return nullptr;
    if (fresh) {
        for (const auto &x : d0) {
            int r = FindBy(smode, src, x.c_str());
            if (r == -2) return nullptr;
            if (r < 0 && !u.Push(x.c_str())) return nullptr;
        }
    } else {
        for (int k = n0 - 1; k >= 0; --k) {
            int r = FindBy(smode, src, u.get()->item[k]);
            if (r == -2) return nullptr;
            if (r >= 0) ZARNLIBCSzListRemove(u.get(), k);
        }
    }
    return u.Finish();
}

} // namespace

extern "C" SzList *ZARNLIBCSzListOr(SzList **dst, SzList *src, int flags)
{
    return ZARN_NO_THROW(static_cast<SzList *>(nullptr), [&] { return Body(dst, src, flags); });
}
