// GCD memory and I/O space maps with the rules PI sets for them:
// ranges are added only over non-existent space, allocated only from free
// space of the asked type, freed only when allocated, and given only the
// attributes their capabilities allow.
#include <cstdio>

#include "fwsim.h"

namespace zarn::fwsim {

// Keeps one address space as a vector of ranges that starts as a single non-existent range over
// [0, limit) and stays sorted, gap-free and non-overlapping. The calls that change it check the
// whole request first, so a refusal leaves the map as it was. They then cut the ranges at the
// request's edges with Split, update the pieces in between and join equal neighbours again with
// Merge. A null image means free, and type 0 means non-existent.
Gcd::Gcd(UINT64 limit, bool io) : limit_(limit), io_(io) {
  ranges_.push_back({0, limit, 0, 0, 0, nullptr, nullptr});
}

// Makes base and base + len fall on range borders and returns the inclusive index span between
// them. Cutting [0, 0x1000) for base 0x400 and len 0x200 gives pieces at 0, 0x400 and 0x600, with
// first and last both 1. Callers ignore the result because they have already made the same bounds
// check.
bool Gcd::Split(UINT64 base, UINT64 len, size_t *first, size_t *last) {
  if (len == 0 || base >= limit_ || len > limit_ - base) return false;
  auto cut = [&](UINT64 at) {
    // The end of the space is already a border, so a request that reaches limit_ needs no cut
    // there.
    if (at >= limit_) return;
    for (size_t i = 0; i < ranges_.size(); i++) {
      Range &r = ranges_[i];
      if (at > r.base && at < r.base + r.length) {
        // The tail is copied whole before r is shortened, so both halves keep the type,
        // capabilities, attributes and owner. The insert may move the vector's storage, after
        // which r must not be used.
        Range tail = r;
        tail.base = at;
        tail.length = r.base + r.length - at;
        r.length = at - r.base;
        ranges_.insert(ranges_.begin() + (long)i + 1, tail);
        return;
      }
    }
  };
  cut(base);
  cut(base + len);
  *first = *last = SIZE_MAX;
  for (size_t i = 0; i < ranges_.size(); i++) {
    if (ranges_[i].base == base) *first = i;
    if (ranges_[i].base + ranges_[i].length == base + len) *last = i;
  }
  return *first != SIZE_MAX && *last != SIZE_MAX;
}

// Joins neighbours only when all five properties match, so adjacent allocations with the same
// image and device become one range. The index stays put after a join because the widened range
// may also match its next neighbour.
void Gcd::Merge() {
  for (size_t i = 0; i + 1 < ranges_.size();) {
    Range &a = ranges_[i];
    const Range &b = ranges_[i + 1];
    if (a.type == b.type && a.caps == b.caps && a.attrs == b.attrs && a.image == b.image && a.device == b.device) {
      a.length += b.length;
      ranges_.erase(ranges_.begin() + (long)i + 1);
    } else {
      i++;
    }
  }
}

EFI_STATUS Gcd::Add(int type, UINT64 base, UINT64 len, UINT64 caps) {
  int max = io_ ? (int)EfiGcdIoTypeMaximum : (int)EfiGcdMemoryTypeMaximum;
  if (len == 0 || type <= 0 || type >= max) return EFI_INVALID_PARAMETER;
  // Written as a subtraction so that a huge len cannot wrap. Once it passes, base + len is at most
  // limit_ and the overlap tests below cannot overflow.
  if (base >= limit_ || len > limit_ - base) return EFI_UNSUPPORTED;
  for (const Range &r : ranges_) {
    if (r.base < base + len && base < r.base + r.length && r.type != 0) return EFI_ACCESS_DENIED;
  }
  size_t first, last;
  Split(base, len, &first, &last);
  for (size_t i = first; i <= last; i++) {
    ranges_[i].type = type;
    ranges_[i].caps = caps;
    ranges_[i].attrs = 0;
  }
  Merge();
  return EFI_SUCCESS;
}

EFI_STATUS Gcd::Allocate(EFI_GCD_ALLOCATE_TYPE how, int type, UINTN align, UINT64 len, UINT64 *base,
                         EFI_HANDLE image, EFI_HANDLE device) {
  int max = io_ ? (int)EfiGcdIoTypeMaximum : (int)EfiGcdMemoryTypeMaximum;
  // Type 0 passes here, unlike in Add, so non-existent space can be allocated too. The image must
  // be non-null because it is what marks a range as taken.
  if (len == 0 || base == nullptr || image == nullptr || type < 0 || type >= max || (unsigned)how >= EfiGcdMaxAllocateType ||
      align >= 64) {
    return EFI_INVALID_PARAMETER;
  }
  // align is a power-of-two exponent: 12 gives mask 0xFFF, or 4 KiB alignment. The limit of 64
  // above keeps the shift defined.
  UINT64 mask = (1ull << align) - 1;
  // Tests the whole span, which may cross several ranges as long as each is free and of the asked
  // type. Their capabilities and attributes may differ.
  auto free_at = [&](UINT64 b) {
    if (b >= limit_ || len > limit_ - b) return false;
    for (const Range &r : ranges_) {
      if (r.base < b + len && b < r.base + r.length && (r.type != type || r.image != nullptr)) return false;
    }
    return true;
  };
  // All ones serves as "not found", since a usable base is below limit_ and can never equal it.
  UINT64 found = ~0ull;
  if (how == EfiGcdAllocateAddress) {
    if ((*base & mask) != 0 || !free_at(*base)) return EFI_NOT_FOUND;
    found = *base;
  } else {
    bool top_down = how == EfiGcdAllocateAnySearchTopDown || how == EfiGcdAllocateMaxAddressSearchTopDown;
    // The ceiling is the last byte the allocation may use, not one past it. On the MaxAddress
    // searches *base carries it in.
    UINT64 ceiling = (how == EfiGcdAllocateMaxAddressSearchBottomUp || how == EfiGcdAllocateMaxAddressSearchTopDown)
                           ? *base
                           : limit_ - 1;
    // Candidates: aligned starts within each free range of the type.
    for (size_t k = 0; k < ranges_.size(); k++) {
      const Range &r = ranges_[top_down ? ranges_.size() - 1 - k : k];
      if (r.type != type || r.image != nullptr) continue;
      UINT64 lo = (r.base + mask) & ~mask;
      // Rounding up near the top of 64 bits can wrap to a small number, and such a range is
      // skipped.
      if (lo < r.base) continue;
      UINT64 hi_end = r.base + r.length; // the candidate may run into following free ranges
      UINT64 cand = lo;
      if (top_down) {
        UINT64 top = std::min<UINT64>(hi_end, ceiling + 1);
        if (top < len) continue;
        // Takes the highest aligned start that still ends by top. With top 0x10000, len 0x1800 and
        // mask 0xFFF, 0xE800 is rounded down to 0xE000.
        cand = (top - len) & ~mask;
        if (cand < r.base) continue;
      }
      if (cand + len - 1 > ceiling) continue;
      if (free_at(cand)) {
        found = cand;
        break;
      }
    }
    if (found == ~0ull) return EFI_NOT_FOUND;
  }
  size_t first, last;
  Split(found, len, &first, &last);
  for (size_t i = first; i <= last; i++) {
    ranges_[i].image = image;
    ranges_[i].device = device;
  }
  Merge();
  *base = found;
  return EFI_SUCCESS;
}

EFI_STATUS Gcd::Free(UINT64 base, UINT64 len) {
  if (len == 0) return EFI_INVALID_PARAMETER;
  if (base >= limit_ || len > limit_ - base) return EFI_UNSUPPORTED;
  // The whole span must be allocated, but the owner is not compared. One call may free part of an
  // allocation or several neighbouring ones, and type, capabilities and attributes stay.
  for (const Range &r : ranges_) {
    if (r.base < base + len && base < r.base + r.length && r.image == nullptr) return EFI_NOT_FOUND;
  }
  size_t first, last;
  Split(base, len, &first, &last);
  for (size_t i = first; i <= last; i++) ranges_[i].image = ranges_[i].device = nullptr;
  Merge();
  return EFI_SUCCESS;
}

EFI_STATUS Gcd::Remove(UINT64 base, UINT64 len) {
  if (len == 0) return EFI_INVALID_PARAMETER;
  if (base >= limit_ || len > limit_ - base) return EFI_UNSUPPORTED;
  for (const Range &r : ranges_) {
    if (r.base < base + len && base < r.base + r.length) {
      if (r.type == 0) return EFI_NOT_FOUND;
      if (r.image != nullptr) return EFI_ACCESS_DENIED;
    }
  }
  size_t first, last;
  Split(base, len, &first, &last);
  // Base and length are kept so the map still has no gap, while everything else returns to the
  // non-existent state that Add accepts.
  for (size_t i = first; i <= last; i++) ranges_[i] = {ranges_[i].base, ranges_[i].length, 0, 0, 0, nullptr, nullptr};
  Merge();
  return EFI_SUCCESS;
}

EFI_STATUS Gcd::SetAttributes(UINT64 base, UINT64 len, UINT64 attrs) {
  if (len == 0) return EFI_INVALID_PARAMETER;
  if (base >= limit_ || len > limit_ - base) return EFI_UNSUPPORTED;
  for (const Range &r : ranges_) {
    if (r.base < base + len && base < r.base + r.length) {
      // Every range touched must permit all the bits: with caps 0xF, attrs 0x10 leaves 0x10 and is
      // refused. The new value replaces the old attributes and is not ORed in.
      if (r.type == 0 || (attrs & ~r.caps) != 0) return EFI_UNSUPPORTED;
    }
  }
  size_t first, last;
  Split(base, len, &first, &last);
  for (size_t i = first; i <= last; i++) ranges_[i].attrs = attrs;
  Merge();
  return EFI_SUCCESS;
}

// Copies out the whole range that holds base, so out->base may be lower than the address asked
// for.
EFI_STATUS Gcd::Get(UINT64 base, Range *out) const {
  if (out == nullptr) return EFI_INVALID_PARAMETER;
  for (const Range &r : ranges_) {
    if (base >= r.base && base - r.base < r.length) {
      *out = r;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

std::string Gcd::Dump() const {
  std::string s;
  char line[160];
  for (const Range &r : ranges_) {
    // Prints the inclusive last address, so a range of 0x1000 bytes at 0 shows as 0-FFF.
    std::snprintf(line, sizeof line, "%llX-%llX type %d caps %llX attrs %llX%s\n", (unsigned long long)r.base,
                  (unsigned long long)(r.base + r.length - 1), r.type, (unsigned long long)r.caps,
                  (unsigned long long)r.attrs, r.image ? " allocated" : "");
    s += line;
  }
  return s;
}

} // namespace zarn::fwsim
