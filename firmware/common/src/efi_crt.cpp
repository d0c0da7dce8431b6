// The few routines the compiler may call by itself in a freestanding EFI
// image (structure copies and clears). EFI build only.
#include "zarnefi/efi_base.h"

// no_builtin keeps the compiler from turning these loops back into calls
// to themselves.
extern "C" {
void *memcpy(void *dst, const void *src, UINTN n) {
  void *d = dst;
  __asm__ __volatile__("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
  return dst;
}
void *memset(void *dst, int c, UINTN n) {
  void *d = dst;
  __asm__ __volatile__("rep stosb" : "+D"(d), "+c"(n) : "a"(c) : "memory");
  return dst;
}
__attribute__((no_builtin)) void *memmove(void *dst, const void *src, UINTN n) {
  UINT8 *d = (UINT8 *)dst;
  const UINT8 *s = (const UINT8 *)src;
  if (d <= s || d >= s + n) return memcpy(dst, src, n);
  for (UINTN i = n; i > 0; i--) d[i - 1] = s[i - 1];
  return dst;
}
__attribute__((no_builtin)) int memcmp(const void *a, const void *b, UINTN n) {
  const UINT8 *x = (const UINT8 *)a;
  const UINT8 *y = (const UINT8 *)b;
  for (UINTN i = 0; i < n; i++) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}
}
