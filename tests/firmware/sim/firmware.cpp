// The boot environment: system table, boot/runtime/DXE services, protocol
// database with notifies, events, and the standard protocols.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fwsim.h"
#include "zarnefi/efi_lib.h"
#include "zarnefi/protocol_board.h"

namespace zarn::fwsim {

namespace {

// The service table entries are plain functions with no context argument, so they find their state
// through this one pointer.
Firmware *g_fw = nullptr;

EFI_GUID kLoadedImageGuid = {0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// It stops the process instead of returning an error, so a driver that calls an unimplemented
// service cannot carry on unnoticed.
[[noreturn]] void Unsupported() {
  std::fprintf(stderr, "fwsim: a boot service the simulator does not offer was called\n");
  std::abort();
}
void *const kUnsupported = (void *)&Unsupported;

Firmware &F() { return CurrentFirmware(); }

// The low two bits give the element size in the plain, FIFO and fill groups alike: width 6 (FIFO
// 32-bit) gives 1 << 2, or 4 bytes.
unsigned WidthBytes(unsigned w) { return 1u << (w & 3); }

// ---- memory
EFI_STATUS EFIAPI SimAllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE mem, UINTN pages, EFI_PHYSICAL_ADDRESS *a) {
  // The budget is charged before the arena is asked, so a request the arena then refuses has still
  // used one allocation.
  if (!F().AllocationAllowed()) return EFI_OUT_OF_RESOURCES;
  return F().machine.arena.AllocatePages(type, mem, pages, a);
}
EFI_STATUS EFIAPI SimFreePages(EFI_PHYSICAL_ADDRESS a, UINTN pages) {
  auto &allocs = F().machine.arena.allocations();
  auto it = allocs.find(a);
  // Pool memory has to go back through SimFreePool, so freeing it as pages is refused.
  if (it != allocs.end() && it->second.pool) return EFI_NOT_FOUND;
  return F().machine.arena.FreePages(a, pages);
}
EFI_STATUS EFIAPI SimAllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer) {
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (!F().AllocationAllowed()) return EFI_OUT_OF_RESOURCES;
  UINT64 a = 0;
  // A pool buffer takes whole pages, so its address is also the key of its arena record. A size of
  // 0 still gets one page.
  EFI_STATUS s = F().machine.arena.AllocatePages(AllocateAnyPages, type, EFI_SIZE_TO_PAGES(size == 0 ? 1 : size), &a);
  if (EFI_ERROR(s)) return s;
  // The mark lets SimFreePool accept the buffer and makes OutstandingPools count it.
  F().machine.arena.MarkPool(a);
  std::memset((void *)(uintptr_t)a, 0xAF, size); // pools are not zeroed
  *buffer = (VOID *)(uintptr_t)a;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SimFreePool(VOID *buffer) {
  auto &allocs = F().machine.arena.allocations();
  auto it = allocs.find((UINT64)(uintptr_t)buffer);
  // The pointer must be the exact start of a pool allocation; one into its middle is refused.
  if (it == allocs.end() || !it->second.pool) return EFI_INVALID_PARAMETER;
  return F().machine.arena.FreePages(it->first, it->second.pages);
}

// ---- TPL and events
EFI_TPL EFIAPI SimRaiseTpl(EFI_TPL tpl) {
  EFI_TPL old = F().tpl_;
  F().tpl_ = tpl;
  return old;
}
VOID EFIAPI SimRestoreTpl(EFI_TPL tpl) {
  F().tpl_ = tpl;
  // Events that were signalled while the TPL was raised get their chance to run here.
  F().Dispatch();
}
EFI_STATUS EFIAPI SimCreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, VOID *ctx, EFI_EVENT *event) {
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  // An event with a notify function needs that function and a TPL above TPL_APPLICATION, since
  // Dispatch runs it only while the current TPL is lower.
  if (type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) {
    if (fn == nullptr || tpl <= TPL_APPLICATION || tpl > TPL_HIGH_LEVEL) return EFI_INVALID_PARAMETER;
  }
  if (!F().AllocationAllowed()) return EFI_OUT_OF_RESOURCES;
  // The address of the stored element becomes the event handle, so events_ must keep its elements
  // in place while others come and go.
  F().events_.push_back({type, tpl, fn, ctx});
  *event = &F().events_.back();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SimSignalEvent(EFI_EVENT e) {
  Firmware::Event *ev = F().ValidEvent(e);
  if (ev == nullptr) return EFI_INVALID_PARAMETER;
  F().Signal(ev);
  F().Dispatch();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SimCloseEvent(EFI_EVENT e) {
  Firmware &f = F();
  Firmware::Event *ev = f.ValidEvent(e);
  if (ev == nullptr) return EFI_INVALID_PARAMETER;
  // Registrations and the pending queue point at the event, so they must be cleaned before it is
  // destroyed. Otherwise a later install would signal, or Dispatch would call, a dead event.
  f.registrations_.remove_if([&](const Firmware::Registration &r) { return r.event == ev; });
  std::erase(f.pending_, ev);
  f.events_.remove_if([&](const Firmware::Event &x) { return &x == ev; });
  return EFI_SUCCESS;
}

// ---- protocols
EFI_STATUS EFIAPI SimInstallProtocolInterface(EFI_HANDLE *h, EFI_GUID *g, EFI_INTERFACE_TYPE t, VOID *iface) {
  if (h == nullptr || g == nullptr || t != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  // InstallOne only queues the notifies; the Dispatch after it runs those the current TPL allows.
  EFI_STATUS s = F().InstallOne(h, *g, iface, true);
  F().Dispatch();
  return s;
}
EFI_STATUS EFIAPI SimUninstallProtocolInterface(EFI_HANDLE h, EFI_GUID *g, VOID *iface) {
  if (g == nullptr) return EFI_INVALID_PARAMETER;
  return F().UninstallOne(h, *g, iface);
}
EFI_STATUS EFIAPI SimReinstallProtocolInterface(EFI_HANDLE h, EFI_GUID *g, VOID *old_iface, VOID *new_iface) {
  Firmware::Handle *rec = F().ValidHandle(h);
  if (rec == nullptr || g == nullptr) return EFI_INVALID_PARAMETER;
  for (auto &p : rec->protocols) {
    // The old interface must match as well as the GUID, or nothing is replaced.
    if (p.first == *g && p.second == old_iface) {
      p.second = new_iface;
      for (auto &r : F().registrations_) {
        if (r.guid == *g) {
          // The new interface is queued like a fresh install, so a listener finds it through its
          // registration.
          r.pending.push_back(new_iface);
          F().Signal(r.event);
        }
      }
      F().Dispatch();
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI SimHandleProtocol(EFI_HANDLE h, EFI_GUID *g, VOID **iface) {
  Firmware::Handle *rec = F().ValidHandle(h);
  if (rec == nullptr || g == nullptr || iface == nullptr) return EFI_INVALID_PARAMETER;
  for (auto &p : rec->protocols) {
    if (p.first == *g) {
      *iface = p.second;
      return EFI_SUCCESS;
    }
  }
  *iface = nullptr;
  return EFI_UNSUPPORTED;
}
// Opens are recorded as the UEFI driver model keeps them: a second open by
// driver is refused, and a close must match an open by the same agent.
EFI_STATUS EFIAPI SimOpenProtocol(EFI_HANDLE h, EFI_GUID *g, VOID **iface, EFI_HANDLE agent, EFI_HANDLE controller,
                                  UINT32 attrs) {
  // A test open returns no interface, so a null output is acceptable for that attribute alone.
  if (attrs != EFI_OPEN_PROTOCOL_TEST_PROTOCOL && iface == nullptr) return EFI_INVALID_PARAMETER;
  VOID *tmp = nullptr;
  EFI_STATUS s = SimHandleProtocol(h, g, &tmp);
  if (iface != nullptr && attrs != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) *iface = EFI_ERROR(s) ? nullptr : tmp;
  if (EFI_ERROR(s)) return s;
  // Test opens and by-handle opens leave no record, so they neither block an uninstall nor have
  // anything to close.
  if (attrs == EFI_OPEN_PROTOCOL_TEST_PROTOCOL || attrs == EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL) return s;
  Firmware &f = F();
  if (attrs & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE)) {
    for (auto &o : f.opens_) {
      if (o.handle == h && o.guid == *g && (o.attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE))) {
        // The same agent opening again by driver learns that it has already started; a different
        // agent is shut out.
        return o.agent == agent ? EFI_ALREADY_STARTED : EFI_ACCESS_DENIED;
      }
    }
  }
  f.opens_.push_back({h, *g, agent, controller, attrs});
  return s;
}
EFI_STATUS EFIAPI SimCloseProtocol(EFI_HANDLE h, EFI_GUID *g, EFI_HANDLE agent, EFI_HANDLE controller) {
  VOID *tmp = nullptr;
  if (g == nullptr || EFI_ERROR(SimHandleProtocol(h, g, &tmp))) return EFI_NOT_FOUND;
  auto &opens = F().opens_;
  size_t before = opens.size();
  // One close removes all records of this agent and controller on the protocol, whatever
  // attributes they carry.
  std::erase_if(opens, [&](const Firmware::OpenRecord &o) {
    return o.handle == h && o.guid == *g && o.agent == agent && o.controller == controller;
  });
  return opens.size() == before ? EFI_NOT_FOUND : EFI_SUCCESS;
}
EFI_STATUS EFIAPI SimRegisterProtocolNotify(EFI_GUID *g, EFI_EVENT e, VOID **reg) {
  Firmware::Event *ev = F().ValidEvent(e);
  if (g == nullptr || ev == nullptr || reg == nullptr) return EFI_INVALID_PARAMETER;
  // The address of the stored registration is the token given to the caller, and SimLocateProtocol
  // compares against it later.
  F().registrations_.push_back({*g, ev, {}});
  *reg = &F().registrations_.back();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SimLocateProtocol(EFI_GUID *g, VOID *registration, VOID **iface) {
  if (g == nullptr || iface == nullptr) return EFI_INVALID_PARAMETER;
  *iface = nullptr;
  // With a token, each call hands out the oldest pending interface and removes it. A notify
  // function can loop until EFI_NOT_FOUND to see the interfaces that arrived since its last run.
  // The GUID plays no part in this branch beyond the null check.
  if (registration != nullptr) {
    for (auto &r : F().registrations_) {
      if (&r == registration) {
        if (r.pending.empty()) return EFI_NOT_FOUND;
        *iface = r.pending.front();
        r.pending.erase(r.pending.begin());
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
  void *found = F().Find(*g);
  // A protocol may be installed with a null interface. Such a tag counts as found and the call
  // succeeds with a null result.
  if (found == nullptr && F().HandlesWith(*g).empty()) return EFI_NOT_FOUND;
  *iface = found;
  return EFI_SUCCESS;
}
bool CollectHandles(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *g, std::vector<EFI_HANDLE> *hs) {
  if (type == AllHandles) {
    for (auto &h : F().handles_) hs->push_back(&h);
    return true;
  }
  if (type == ByProtocol && g != nullptr) {
    *hs = F().HandlesWith(*g);
    return true;
  }
  // Other search types, such as a search by registration, are not handled; both callers turn this
  // into EFI_INVALID_PARAMETER.
  return false;
}

EFI_STATUS EFIAPI SimLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, EFI_GUID *g, VOID *key, UINTN *count,
                                        EFI_HANDLE **buffer) {
  if (count == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> hs;
  if (!CollectHandles(type, g, &hs)) return EFI_INVALID_PARAMETER;
  *count = 0;
  *buffer = nullptr;
  if (hs.empty()) return EFI_NOT_FOUND;
  VOID *mem = nullptr;
  // The array lives in pool memory that the caller must free. It also draws on the allocation
  // budget, so an injected failure can surface here.
  EFI_STATUS s = SimAllocatePool(EfiBootServicesData, hs.size() * sizeof(EFI_HANDLE), &mem);
  if (EFI_ERROR(s)) return s;
  std::memcpy(mem, hs.data(), hs.size() * sizeof(EFI_HANDLE));
  *count = hs.size();
  *buffer = (EFI_HANDLE *)mem;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SimLocateHandle(EFI_LOCATE_SEARCH_TYPE type, EFI_GUID *g, VOID *key, UINTN *size,
                                  EFI_HANDLE *buffer) {
  if (size == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> hs;
  if (!CollectHandles(type, g, &hs)) return EFI_INVALID_PARAMETER;
  if (hs.empty()) return EFI_NOT_FOUND;
  UINTN need = hs.size() * sizeof(EFI_HANDLE);
  // A buffer that is too small gets the needed size back: three handles need 24 bytes with 8-byte
  // pointers.
  if (*size < need) {
    *size = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  // The null check comes after the size check, so a caller can ask for the size with a null buffer
  // and a size of 0.
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(buffer, hs.data(), need);
  *size = need;
  return EFI_SUCCESS;
}

// The (GUID, interface) pairs of a variadic protocol call, up to the NULL GUID.
std::vector<std::pair<EFI_GUID, void *>> GuidInterfacePairs(va_list ap) {
  // Collecting the pairs first lets the callers walk them several times, which a va_list does not
  // allow directly. No interface is read after the closing NULL GUID.
  std::vector<std::pair<EFI_GUID, void *>> pairs;
  for (;;) {
    EFI_GUID *g = va_arg(ap, EFI_GUID *);
    if (g == nullptr) return pairs;
    void *iface = va_arg(ap, void *);
    pairs.push_back({*g, iface});
  }
}

bool DevicePathEqual(const void *a, const void *b) {
  const uint8_t *x = (const uint8_t *)a, *y = (const uint8_t *)b;
  for (;;) {
    uint16_t lx = (uint16_t)(x[2] | x[3] << 8), ly = (uint16_t)(y[2] | y[3] << 8);
    // A node starts with type, subtype and a 16-bit little-endian length that covers this 4-byte
    // header. A shorter length is treated as unequal; a length of 0 would otherwise keep the loop
    // on the same node for ever.
    if (lx != ly || lx < 4 || std::memcmp(x, y, lx) != 0) return false;
    if (x[0] == END_DEVICE_PATH_TYPE && x[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) return true;
    x += lx;
    y += ly;
  }
}

EFI_STATUS EFIAPI SimInstallMultipleProtocolInterfaces(EFI_HANDLE *h, ...) {
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  va_list ap;
  va_start(ap, h);
  std::vector<std::pair<EFI_GUID, void *>> pairs = GuidInterfacePairs(ap);
  va_end(ap);
  Firmware &f = F();
  // A device path already on another handle means the device exists.
  for (auto &p : pairs) {
    if (p.first == gEfiDevicePathProtocolGuid) {
      for (auto &rec : f.handles_) {
        for (auto &q : rec.protocols) {
          if (q.first == gEfiDevicePathProtocolGuid && DevicePathEqual(q.second, p.second)) return EFI_ALREADY_STARTED;
        }
      }
    }
  }
  // The caller's handle is put back on failure, so a null that asked for a new handle is null
  // again afterwards.
  EFI_HANDLE original = *h;
  std::vector<EFI_GUID> done;
  for (auto &p : pairs) {
    // No notify is queued here, because a listener must not see a handle with only part of its
    // protocols.
    EFI_STATUS s = f.InstallOne(h, p.first, p.second, false);
    if (EFI_ERROR(s)) {
      // The rollback removes what was installed so far. Once the last protocol of a newly created
      // handle is gone, UninstallOne drops the handle too.
      for (auto &g : done) {
        for (auto &pp : pairs)
          if (pp.first == g) f.UninstallOne(*h, g, pp.second);
      }
      *h = original;
      return s;
    }
    done.push_back(p.first);
  }
  // Notifies once everything is in place, as the DXE core does.
  for (auto &p : pairs) {
    for (auto &r : f.registrations_) {
      if (r.guid == p.first) {
        r.pending.push_back(p.second);
        f.Signal(r.event);
      }
    }
  }
  f.Dispatch();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimUninstallMultipleProtocolInterfaces(EFI_HANDLE h, ...) {
  va_list ap;
  va_start(ap, h);
  std::vector<std::pair<EFI_GUID, void *>> pairs = GuidInterfacePairs(ap);
  va_end(ap);
  Firmware &f = F();
  Firmware::Handle *rec = f.ValidHandle(h);
  if (rec == nullptr) return EFI_INVALID_PARAMETER;
  // Each pair is checked before anything is removed, so one missing pair leaves the others
  // installed.
  for (auto &p : pairs) {
    bool present = false;
    for (auto &q : rec->protocols) present |= (q.first == p.first && q.second == p.second);
    if (!present) return EFI_INVALID_PARAMETER;
  }
  for (auto &p : pairs) f.UninstallOne(h, p.first, p.second);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimStall(UINTN us) {
  // Microseconds are added to the same counter that MetronomeWait raises by ticks, so a test using
  // both sees one mixed sum.
  F().ticks += us;
  return EFI_SUCCESS;
}
// The ranges may overlap under the UEFI definition of CopyMem, hence memmove.
VOID EFIAPI SimCopyMem(VOID *d, VOID *s, UINTN n) { std::memmove(d, s, n); }
VOID EFIAPI SimSetMem(VOID *b, UINTN n, UINT8 v) { std::memset(b, v, n); }
EFI_STATUS EFIAPI SimInstallConfigurationTable(EFI_GUID *, VOID *) { return EFI_UNSUPPORTED; }

// ---- runtime
VOID EFIAPI SimResetSystem(EFI_RESET_TYPE type, EFI_STATUS, UINTN, VOID *) {
  F().reset = type;
  // A reset must not return to its caller. The exception unwinds the driver and Firmware::Run
  // turns it into an outcome.
  throw BoardReset(type);
}

// ---- DXE services
EFI_STATUS EFIAPI SimAddMemorySpace(EFI_GCD_MEMORY_TYPE t, EFI_PHYSICAL_ADDRESS b, UINT64 l, UINT64 caps) {
  return F().gcd_mem.Add(t, b, l, caps);
}
EFI_STATUS EFIAPI SimAllocateMemorySpace(EFI_GCD_ALLOCATE_TYPE how, EFI_GCD_MEMORY_TYPE t, UINTN align, UINT64 len,
                                         EFI_PHYSICAL_ADDRESS *base, EFI_HANDLE image, EFI_HANDLE device) {
  // A test can set this to make the allocation fail with a status of its choice without touching
  // the map.
  if (F().fail_gcd_allocate_mem) return *F().fail_gcd_allocate_mem;
  return F().gcd_mem.Allocate(how, t, align, len, base, image, device);
}
EFI_STATUS EFIAPI SimFreeMemorySpace(EFI_PHYSICAL_ADDRESS b, UINT64 l) { return F().gcd_mem.Free(b, l); }
EFI_STATUS EFIAPI SimRemoveMemorySpace(EFI_PHYSICAL_ADDRESS b, UINT64 l) { return F().gcd_mem.Remove(b, l); }
EFI_STATUS EFIAPI SimGetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS b, EFI_GCD_MEMORY_SPACE_DESCRIPTOR *d) {
  Gcd::Range r;
  // A null descriptor is passed on as null, and the code relies on Get answering that with an
  // error, since d is written on success.
  EFI_STATUS s = F().gcd_mem.Get(b, d == nullptr ? nullptr : &r);
  if (EFI_ERROR(s)) return s;
  *d = {r.base, r.length, r.caps, r.attrs, (EFI_GCD_MEMORY_TYPE)r.type, r.image, r.device};
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SimSetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS b, UINT64 l, UINT64 a) {
  return F().gcd_mem.SetAttributes(b, l, a);
}
EFI_STATUS EFIAPI SimGetMemorySpaceMap(UINTN *n, EFI_GCD_MEMORY_SPACE_DESCRIPTOR **map) {
  if (n == nullptr || map == nullptr) return EFI_INVALID_PARAMETER;
  auto &rs = F().gcd_mem.ranges();
  VOID *mem = nullptr;
  // The caller gets a pool copy that it must free; later changes to the ranges do not show in it.
  EFI_STATUS s = SimAllocatePool(EfiBootServicesData, rs.size() * sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR), &mem);
  if (EFI_ERROR(s)) return s;
  auto *out = (EFI_GCD_MEMORY_SPACE_DESCRIPTOR *)mem;
  for (size_t i = 0; i < rs.size(); i++)
    out[i] = {rs[i].base, rs[i].length, rs[i].caps, rs[i].attrs, (EFI_GCD_MEMORY_TYPE)rs[i].type, rs[i].image,
              rs[i].device};
  *n = rs.size();
  *map = out;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SimAddIoSpace(EFI_GCD_IO_TYPE t, EFI_PHYSICAL_ADDRESS b, UINT64 l) {
  // I/O ranges carry no capabilities, so the shared Add gets 0 for them.
  return F().gcd_io.Add(t, b, l, 0);
}
EFI_STATUS EFIAPI SimAllocateIoSpace(EFI_GCD_ALLOCATE_TYPE how, EFI_GCD_IO_TYPE t, UINTN align, UINT64 len,
                                     EFI_PHYSICAL_ADDRESS *base, EFI_HANDLE image, EFI_HANDLE device) {
  if (F().fail_gcd_allocate_io) return *F().fail_gcd_allocate_io;
  return F().gcd_io.Allocate(how, t, align, len, base, image, device);
}
EFI_STATUS EFIAPI SimFreeIoSpace(EFI_PHYSICAL_ADDRESS b, UINT64 l) { return F().gcd_io.Free(b, l); }
EFI_STATUS EFIAPI SimRemoveIoSpace(EFI_PHYSICAL_ADDRESS b, UINT64 l) { return F().gcd_io.Remove(b, l); }
EFI_STATUS EFIAPI SimGetIoSpaceDescriptor(EFI_PHYSICAL_ADDRESS b, EFI_GCD_IO_SPACE_DESCRIPTOR *d) {
  Gcd::Range r;
  EFI_STATUS s = F().gcd_io.Get(b, d == nullptr ? nullptr : &r);
  if (EFI_ERROR(s)) return s;
  *d = {r.base, r.length, (EFI_GCD_IO_TYPE)r.type, r.image, r.device};
  return EFI_SUCCESS;
}

// ---- CPU I/O 2, metronome, S3 save state, PCD
EFI_STATUS CpuIoAccess(bool mem, bool read, EFI_CPU_IO_PROTOCOL_WIDTH w, UINT64 addr, UINTN count, VOID *buf) {
  if (buf == nullptr || (unsigned)w >= EfiCpuIoWidthMaximum) return EFI_INVALID_PARAMETER;
  // Ports have no 64-bit access, so widths 3, 7 and 11 are refused for I/O.
  if (!mem && (w & 3) == 3) return EFI_INVALID_PARAMETER;
  unsigned size = WidthBytes(w);
  bool fifo = w >= EfiCpuIoWidthFifoUint8 && w <= EfiCpuIoWidthFifoUint64;
  bool fill = w >= EfiCpuIoWidthFillUint8 && w <= EfiCpuIoWidthFillUint64;
  Machine &m = F().machine;
  uint8_t *b = (uint8_t *)buf;
  for (UINTN i = 0; i < count; i++) {
    // FIFO widths hold the bus address still and fill widths hold the buffer still. Four FillUint8
    // writes at 0x70 put the same byte at 0x70 to 0x73; four FifoUint8 writes send four bytes to
    // 0x70.
    UINT64 a = addr + (fifo ? 0 : i * size);
    uint8_t *p = b + (fill ? 0 : i * size);
    // The zeroed value matters for narrow widths, because memcpy sets only the low size bytes on a
    // little-endian host.
    UINT64 v = 0;
    if (read) {
      v = mem ? m.Read(a, size) : m.IoRead((uint32_t)a, size);
      std::memcpy(p, &v, size);
    } else {
      std::memcpy(&v, p, size);
      if (mem) m.Write(a, size, v);
      else m.IoWrite((uint32_t)a, size, (uint32_t)v);
    }
  }
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI CpuMemRead(EFI_CPU_IO2_PROTOCOL *, EFI_CPU_IO_PROTOCOL_WIDTH w, UINT64 a, UINTN n, VOID *b) {
  return CpuIoAccess(true, true, w, a, n, b);
}
EFI_STATUS EFIAPI CpuMemWrite(EFI_CPU_IO2_PROTOCOL *, EFI_CPU_IO_PROTOCOL_WIDTH w, UINT64 a, UINTN n, VOID *b) {
  return CpuIoAccess(true, false, w, a, n, b);
}
EFI_STATUS EFIAPI CpuIoRead(EFI_CPU_IO2_PROTOCOL *, EFI_CPU_IO_PROTOCOL_WIDTH w, UINT64 a, UINTN n, VOID *b) {
  return CpuIoAccess(false, true, w, a, n, b);
}
EFI_STATUS EFIAPI CpuIoWrite(EFI_CPU_IO2_PROTOCOL *, EFI_CPU_IO_PROTOCOL_WIDTH w, UINT64 a, UINTN n, VOID *b) {
  return CpuIoAccess(false, false, w, a, n, b);
}

EFI_STATUS EFIAPI MetronomeWait(EFI_METRONOME_ARCH_PROTOCOL *, UINT32 n) {
  F().ticks += n;
  // Waiting is charged to the read budget too, so a driver loop that waits for ever ends in an
  // exception instead of hanging the test.
  if (F().machine.read_budget == 0) throw ReadBudgetExhausted();
  F().machine.read_budget--;
  return EFI_SUCCESS;
}

// The argument list depends on the opcode, so the va_arg calls must follow the order and types
// that the caller passes for it.
EFI_STATUS EFIAPI S3Write(CONST EFI_S3_SAVE_STATE_PROTOCOL *, UINTN opcode, ...) {
  S3Op op = {};
  op.opcode = opcode;
  va_list ap;
  va_start(ap, opcode);
  EFI_STATUS status = EFI_SUCCESS;
  switch (opcode) {
  case EFI_BOOT_SCRIPT_IO_WRITE_OPCODE:
  case EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE:
  case EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE: {
    op.width = va_arg(ap, UINT32);
    op.address = va_arg(ap, UINT64);
    op.count = va_arg(ap, UINTN);
    const uint8_t *buf = va_arg(ap, const uint8_t *);
    if (op.width >= EfiBootScriptWidthMaximum || buf == nullptr || op.count == 0) {
      status = EFI_INVALID_PARAMETER;
      break;
    }
    // A fill write supplies one element however large the count is: 8 FillUint16 elements store 2
    // bytes, 8 plain Uint16 elements store 16.
    bool fill = op.width >= EfiBootScriptWidthFillUint8;
    size_t n = (fill ? 1 : op.count) * WidthBytes(op.width);
    op.data.assign(buf, buf + n);
    break;
  }
  case EFI_BOOT_SCRIPT_IO_READ_WRITE_OPCODE:
  case EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE: {
    op.width = va_arg(ap, UINT32);
    op.address = va_arg(ap, UINT64);
    const uint8_t *data = va_arg(ap, const uint8_t *);
    const uint8_t *mask = va_arg(ap, const uint8_t *);
    // A read-modify-write accepts only the four plain widths and handles a single element.
    if (data == nullptr || mask == nullptr || op.width > EfiBootScriptWidthUint64) {
      status = EFI_INVALID_PARAMETER;
      break;
    }
    op.count = 1;
    op.data.assign(data, data + WidthBytes(op.width));
    op.mask.assign(mask, mask + WidthBytes(op.width));
    break;
  }
  case EFI_BOOT_SCRIPT_INFORMATION_OPCODE: {
    UINT32 len = va_arg(ap, UINT32);
    EFI_PHYSICAL_ADDRESS at = va_arg(ap, EFI_PHYSICAL_ADDRESS);
    const char *text = (const char *)(uintptr_t)at;
    if (text == nullptr) {
      status = EFI_INVALID_PARAMETER;
      break;
    }
    // strnlen stops at len, so text without a terminator is not read past the given length.
    op.info.assign(text, strnlen(text, len));
    break;
  }
  case EFI_BOOT_SCRIPT_STALL_OPCODE:
    op.count = va_arg(ap, UINTN);
    break;
  default:
    status = EFI_UNSUPPORTED;
  }
  va_end(ap);
  // An operation is recorded only when accepted, so the log holds no half-filled entries.
  if (!EFI_ERROR(status)) F().s3.ops.push_back(op);
  return status;
}
EFI_STATUS EFIAPI S3Unsupported() { return EFI_UNSUPPORTED; }

// The getters and setters of all widths share one store, and a getter cuts the value to its own
// width: a stored 0x1234 reads as 0x34 through PcdGet8.
UINT8 EFIAPI PcdGet8(UINTN t) { return (UINT8)F().pcd[t]; }
UINT16 EFIAPI PcdGet16(UINTN t) { return (UINT16)F().pcd[t]; }
UINT32 EFIAPI PcdGet32(UINTN t) { return (UINT32)F().pcd[t]; }
UINT64 EFIAPI PcdGet64(UINTN t) { return F().pcd[t]; }
BOOLEAN EFIAPI PcdGetBool(UINTN t) { return F().pcd[t] != 0; }
EFI_STATUS EFIAPI PcdSet8(UINTN t, UINT8 v) { return F().pcd[t] = v, EFI_SUCCESS; }
EFI_STATUS EFIAPI PcdSet16(UINTN t, UINT16 v) { return F().pcd[t] = v, EFI_SUCCESS; }
EFI_STATUS EFIAPI PcdSet32(UINTN t, UINT32 v) { return F().pcd[t] = v, EFI_SUCCESS; }
EFI_STATUS EFIAPI PcdSet64(UINTN t, UINT64 v) { return F().pcd[t] = v, EFI_SUCCESS; }
EFI_STATUS EFIAPI PcdSetBool(UINTN t, BOOLEAN v) { return F().pcd[t] = v, EFI_SUCCESS; }

// The table is treated as an array of pointers from byte offset from on, so the members after that
// point must be pointer-sized. Call it before setting the real entries, because it overwrites them
// all.
template <class T> void FillUnsupported(T &table, size_t from) {
  void **slots = (void **)((char *)&table + from);
  size_t n = (sizeof(T) - from) / sizeof(void *);
  for (size_t i = 0; i < n; i++) slots[i] = kUnsupported;
}

} // namespace

Firmware &CurrentFirmware() {
  if (g_fw == nullptr) throw std::logic_error("no simulated firmware");
  return *g_fw;
}

Firmware::Firmware(FirmwareOptions o) : gcd_mem(1ull << 36, false), gcd_io(0x10000, true) {
  // The check comes before g_fw is changed, so a second construction throws and leaves the first
  // instance in charge.
  if (g_fw != nullptr) throw std::logic_error("one simulated firmware at a time");
  g_fw = this;
  SetCurrentMachine(&machine);
  machine.StandardBoard();

  // Filling starts after the table header. The assignments below then replace the entries the
  // simulator offers, and the rest abort when called.
  FillUnsupported(bs_, sizeof(EFI_TABLE_HEADER));
  bs_.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, 0x00020046, sizeof(bs_), 0, 0};
  bs_.RaiseTPL = SimRaiseTpl;
  bs_.RestoreTPL = SimRestoreTpl;
  bs_.AllocatePages = SimAllocatePages;
  bs_.FreePages = SimFreePages;
  bs_.AllocatePool = SimAllocatePool;
  bs_.FreePool = SimFreePool;
  bs_.CreateEvent = SimCreateEvent;
  bs_.SignalEvent = SimSignalEvent;
  bs_.CloseEvent = SimCloseEvent;
  bs_.InstallProtocolInterface = SimInstallProtocolInterface;
  bs_.ReinstallProtocolInterface = SimReinstallProtocolInterface;
  bs_.UninstallProtocolInterface = SimUninstallProtocolInterface;
  bs_.HandleProtocol = SimHandleProtocol;
  // This slot is not a service, so the abort stub just placed there is taken out again.
  bs_.Reserved = nullptr;
  bs_.RegisterProtocolNotify = SimRegisterProtocolNotify;
  bs_.LocateHandle = SimLocateHandle;
  bs_.InstallConfigurationTable = SimInstallConfigurationTable;
  bs_.Stall = SimStall;
  bs_.OpenProtocol = SimOpenProtocol;
  bs_.CloseProtocol = SimCloseProtocol;
  bs_.LocateHandleBuffer = SimLocateHandleBuffer;
  bs_.LocateProtocol = SimLocateProtocol;
  bs_.InstallMultipleProtocolInterfaces = SimInstallMultipleProtocolInterfaces;
  bs_.UninstallMultipleProtocolInterfaces = SimUninstallMultipleProtocolInterfaces;
  bs_.CopyMem = SimCopyMem;
  bs_.SetMem = SimSetMem;

  FillUnsupported(rt_, sizeof(EFI_TABLE_HEADER));
  rt_.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, 0x00020046, sizeof(rt_), 0, 0};
  rt_.ResetSystem = SimResetSystem;

  FillUnsupported(ds_, sizeof(EFI_TABLE_HEADER));
  ds_.Hdr = {EFI_DXE_SERVICES_SIGNATURE, 0x00010046, sizeof(ds_), 0, 0};
  ds_.AddMemorySpace = SimAddMemorySpace;
  ds_.AllocateMemorySpace = SimAllocateMemorySpace;
  ds_.FreeMemorySpace = SimFreeMemorySpace;
  ds_.RemoveMemorySpace = SimRemoveMemorySpace;
  ds_.GetMemorySpaceDescriptor = SimGetMemorySpaceDescriptor;
  ds_.SetMemorySpaceAttributes = SimSetMemorySpaceAttributes;
  ds_.GetMemorySpaceMap = SimGetMemorySpaceMap;
  ds_.AddIoSpace = SimAddIoSpace;
  ds_.AllocateIoSpace = SimAllocateIoSpace;
  ds_.FreeIoSpace = SimFreeIoSpace;
  ds_.RemoveIoSpace = SimRemoveIoSpace;
  ds_.GetIoSpaceDescriptor = SimGetIoSpaceDescriptor;

  config_.push_back({gEfiDxeServicesTableGuid, &ds_});
  config_.push_back({gEfiHobListGuid, HobBuilder().Build(machine.arena)});
  st_.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, 0x00020046, sizeof(st_), 0, 0};
  st_.BootServices = &bs_;
  st_.RuntimeServices = &rt_;
  // Count and pointer are read after both entries are in place. Adding to config_ later could move
  // its storage and leave the system table pointing at old memory.
  st_.NumberOfTableEntries = config_.size();
  st_.ConfigurationTable = config_.data();

  InstallOne(&image_, kLoadedImageGuid, &image_tag_, false);
  if (o.standard_gcd) StandardGcd();
  metronome_.TickPeriod = o.tick_period;
  InstallStandardProtocols(o);
}

Firmware::~Firmware() {
  // Clearing the pointer allows the next test to build its own instance.
  g_fw = nullptr;
  SetCurrentMachine(nullptr);
}

void Firmware::StandardGcd() {
  constexpr UINT64 kRamCaps = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;
  gcd_mem.Add(EfiGcdMemoryTypeSystemMemory, 0, 0xA0000, kRamCaps);
  gcd_mem.Add(EfiGcdMemoryTypeReserved, 0xA0000, 0x20000, EFI_MEMORY_UC); // legacy VGA
  gcd_mem.Add(EfiGcdMemoryTypeReserved, 0xC0000, 0x40000, EFI_MEMORY_UC | EFI_MEMORY_WB);
  // The third argument is a length, so the subtraction makes the range end at 0x7BF00000. The four
  // memory ranges meet without gaps from 0 up to there.
  gcd_mem.Add(EfiGcdMemoryTypeSystemMemory, 0x100000, 0x7BF00000 - 0x100000, kRamCaps);
  gcd_io.Add(EfiGcdIoTypeReserved, 0, 0x1000, 0); // legacy ISA ports
}

void Firmware::InstallStandardProtocols(const FirmwareOptions &o) {
  // Each option left out keeps its protocol out of the database, so a test can see how a driver
  // copes without it. Each protocol gets a handle of its own because h starts as null.
  if (o.cpu_io2) {
    cpu_io_ = {{CpuMemRead, CpuMemWrite}, {CpuIoRead, CpuIoWrite}};
    EFI_HANDLE h = nullptr;
    InstallOne(&h, gEfiCpuIo2ProtocolGuid, &cpu_io_, false);
  }
  if (o.metronome) {
    metronome_.WaitForTick = MetronomeWait;
    EFI_HANDLE h = nullptr;
    InstallOne(&h, gEfiMetronomeArchProtocolGuid, &metronome_, false);
  }
  if (o.s3_save_state) {
    s3_.Write = S3Write;
    // One function without parameters serves three slots with different signatures. It looks at no
    // argument and returns EFI_UNSUPPORTED.
    s3_.Insert = (EFI_S3_SAVE_STATE_INSERT)(void *)S3Unsupported;
    s3_.Label = (EFI_S3_SAVE_STATE_LABEL)(void *)S3Unsupported;
    s3_.Compare = (EFI_S3_SAVE_STATE_COMPARE)(void *)S3Unsupported;
    EFI_HANDLE h = nullptr;
    InstallOne(&h, gEfiS3SaveStateProtocolGuid, &s3_, false);
  }
  if (o.pcd) {
    // This table has no header, so filling starts at offset 0.
    FillUnsupported(pcd_, 0);
    pcd_.Get8 = PcdGet8;
    pcd_.Get16 = PcdGet16;
    pcd_.Get32 = PcdGet32;
    pcd_.Get64 = PcdGet64;
    pcd_.GetBool = PcdGetBool;
    pcd_.Set8 = PcdSet8;
    pcd_.Set16 = PcdSet16;
    pcd_.Set32 = PcdSet32;
    pcd_.Set64 = PcdSet64;
    pcd_.SetBool = PcdSetBool;
    EFI_HANDLE h = nullptr;
    InstallOne(&h, gPcdProtocolGuid, &pcd_, false);
  }
  if (o.global_nvs) {
    UINT64 a = 0;
    // The page comes straight from the arena and so does not use up the allocation budget. An
    // arena address is also a valid host pointer, which the cast below depends on.
    machine.arena.AllocatePages(AllocateAnyPages, EfiACPIMemoryNVS, 1, &a);
    global_nvs = (uint8_t *)(uintptr_t)a;
    std::memset(global_nvs, 0, EFI_PAGE_SIZE);
    nvs_.area = global_nvs;
    EFI_HANDLE h = nullptr;
    InstallOne(&h, gEfiGlobalNvsAreaProtocolGuid, &nvs_, false);
  }
}

// Only the two simulator exceptions become outcomes; anything else the body throws passes on to
// the caller.
Firmware::Outcome Firmware::Run(const std::function<void()> &body) {
  try {
    body();
  } catch (const ReadBudgetExhausted &) {
    return Outcome::BudgetExhausted;
  } catch (const BoardReset &) {
    return Outcome::Reset;
  }
  return Outcome::Returned;
}

void Firmware::SetHobList(const HobBuilder &hobs) {
  for (auto &c : config_) {
    // The entry is changed in place, so the table pointer and count held by the system table stay
    // valid.
    if (c.VendorGuid == gEfiHobListGuid) c.VendorTable = hobs.Build(machine.arena);
  }
}

EFI_HANDLE Firmware::AddPciIoRom(const std::vector<uint8_t> &rom) {
  pci_io_.push_back({});
  // The address of the stored element is the interface handed out, so stored elements must not
  // move when more are added.
  EFI_PCI_IO_PROTOCOL &io = pci_io_.back();
  FillUnsupported(io, 0);
  UINT64 a = 0;
  // The extra byte gives even an empty image one page; an image of 4096 bytes gets two.
  machine.arena.AllocatePages(AllocateAnyPages, EfiBootServicesData, EFI_SIZE_TO_PAGES(rom.size() + 1), &a);
  std::memcpy((void *)(uintptr_t)a, rom.data(), rom.size());
  // FillUnsupported has also written stub pointers over these two data members, so they must be
  // set before the protocol is installed.
  io.RomSize = rom.size();
  io.RomImage = (void *)(uintptr_t)a;
  EFI_HANDLE h = nullptr;
  Install(&h, gEfiPciIoProtocolGuid, &io);
  return h;
}

namespace {
EFI_STATUS EFIAPI PciIoConfigAccess(bool read, EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                    UINT32 Offset, UINTN Count, VOID *Buffer) {
  Firmware &f = F();
  // The interface pointer is the key to the device's address. An instance that AddPciIoDevice did
  // not register has no entry and is refused.
  auto it = f.pci_io_bdf_.find(This);
  if (it == f.pci_io_bdf_.end() || Buffer == nullptr || (unsigned)Width > EfiPciIoWidthUint32) {
    return EFI_INVALID_PARAMETER;
  }
  // The injected failure applies to reads that passed the parameter checks; writes are not
  // affected.
  if (read && f.fail_pci_read) return *f.fail_pci_read;
  unsigned size = 1u << Width;
  // Testing Offset first keeps the subtraction from wrapping, and dividing avoids a product that
  // could overflow. Offset 0xFFC with 4-byte elements leaves room for exactly one.
  if (Offset > 4096 || Count > (4096 - Offset) / size) return EFI_UNSUPPORTED;
  uint32_t bdf = it->second;
  // Each function has 4 KiB of ECAM, hence the shift by 12: a bdf of 0x10 gives 0xE0010000.
  UINT64 base = 0xE0000000ull + ((UINT64)bdf << 12);
  uint8_t *b = (uint8_t *)Buffer;
  for (UINTN i = 0; i < Count; i++) {
    UINT64 v = 0;
    if (read) {
      v = f.machine.Read(base + Offset + i * size, size);
      std::memcpy(b + i * size, &v, size);
    } else {
      std::memcpy(&v, b + i * size, size);
      f.machine.Write(base + Offset + i * size, size, v);
    }
  }
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI PciIoConfigRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                  UINTN Count, VOID *Buffer) {
  return PciIoConfigAccess(true, This, Width, Offset, Count, Buffer);
}
EFI_STATUS EFIAPI PciIoConfigWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                   UINTN Count, VOID *Buffer) {
  return PciIoConfigAccess(false, This, Width, Offset, Count, Buffer);
}
} // namespace

EFI_HANDLE Firmware::AddPciIoDevice(uint32_t bus, uint32_t dev, uint32_t func, const std::vector<uint8_t> &path) {
  pci_io_.push_back({});
  EFI_PCI_IO_PROTOCOL &io = pci_io_.back();
  FillUnsupported(io, 0);
  io.Pci.Read = PciIoConfigRead;
  io.Pci.Write = PciIoConfigWrite;
  io.RomSize = 0;
  io.RomImage = nullptr;
  // The address must be known before the Install below, whose notifies may read configuration
  // space at once.
  pci_io_bdf_[&io] = PciBus::Bdf(bus, dev, func);
  UINT64 a = 0;
  machine.arena.AllocatePages(AllocateAnyPages, EfiBootServicesData, EFI_SIZE_TO_PAGES(path.size() + 1), &a);
  std::memcpy((void *)(uintptr_t)a, path.data(), path.size());
  EFI_HANDLE h = nullptr;
  // The device path goes on silently first, so a listener woken by the PCI I/O install already
  // finds it on the same handle.
  InstallOne(&h, gEfiDevicePathProtocolGuid, (void *)(uintptr_t)a, false);
  Install(&h, gEfiPciIoProtocolGuid, &io);
  return h;
}

size_t Firmware::OpenCount(EFI_HANDLE handle, const EFI_GUID &guid, UINT32 mask) const {
  size_t n = 0;
  // An open counts if it has at least one of the mask bits; a mask of 0 therefore counts nothing.
  for (auto &o : opens_) n += o.handle == handle && o.guid == guid && (o.attributes & mask) != 0;
  return n;
}

Firmware::Handle *Firmware::ValidHandle(EFI_HANDLE h) const {
  // The handle is compared with the addresses of live records and never dereferenced, so an
  // unknown or removed handle gives nullptr instead of a bad access.
  for (auto &rec : handles_)
    if (&rec == h) return const_cast<Handle *>(&rec);
  return nullptr;
}

Firmware::Event *Firmware::ValidEvent(EFI_EVENT e) const {
  // Events are looked up by address in the same way, so a closed event is reported as invalid.
  for (auto &ev : events_)
    if (&ev == e) return const_cast<Event *>(&ev);
  return nullptr;
}

EFI_STATUS Firmware::InstallOne(EFI_HANDLE *handle, const EFI_GUID &guid, void *iface, bool notify) {
  // An injected failure is returned before anything changes, so no empty handle is left behind.
  for (auto &f : fail_install_)
    if (f.first == guid) return f.second;
  Handle *rec = nullptr;
  if (*handle == nullptr) {
    // Only a new handle costs an allocation; adding a protocol to an existing one does not.
    if (!AllocationAllowed()) return EFI_OUT_OF_RESOURCES;
    handles_.push_back({});
    rec = &handles_.back();
  } else {
    rec = ValidHandle(*handle);
    if (rec == nullptr) return EFI_INVALID_PARAMETER;
    // A handle carries a GUID at most once, so a second install of the same one is refused even
    // with another interface.
    for (auto &p : rec->protocols)
      if (p.first == guid) return EFI_INVALID_PARAMETER;
  }
  rec->protocols.push_back({guid, iface});
  *handle = rec;
  // The notify functions are only queued here. A caller that passes true must call Dispatch, as
  // Install does.
  if (notify) {
    for (auto &r : registrations_) {
      if (r.guid == guid) {
        r.pending.push_back(iface);
        Signal(r.event);
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::UninstallOne(EFI_HANDLE handle, const EFI_GUID &guid, void *iface) {
  Handle *rec = ValidHandle(handle);
  if (rec == nullptr) return EFI_INVALID_PARAMETER;
  for (auto it = rec->protocols.begin(); it != rec->protocols.end(); ++it) {
    if (it->first == guid && it->second == iface) {
      // An interface a driver holds open cannot go from under it.
      for (auto &o : opens_) {
        if (o.handle == handle && o.guid == guid &&
            (o.attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE))) {
          return EFI_ACCESS_DENIED;
        }
      }
      // The opens still left are neither by driver nor exclusive, and they disappear together with
      // the interface.
      std::erase_if(opens_, [&](const OpenRecord &o) { return o.handle == handle && o.guid == guid; });
      rec->protocols.erase(it);
      // An interface that a listener has not collected yet is withdrawn, so SimLocateProtocol
      // cannot hand out one that is gone.
      for (auto &r : registrations_) std::erase(r.pending, iface);
      // A handle without protocols ceases to exist, and ValidHandle rejects it from then on. rec
      // must not be used after this line.
      if (rec->protocols.empty()) handles_.remove_if([&](const Handle &h) { return &h == rec; });
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS Firmware::Install(EFI_HANDLE *handle, const EFI_GUID &guid, void *iface) {
  EFI_STATUS s = InstallOne(handle, guid, iface, true);
  Dispatch();
  return s;
}

void Firmware::Signal(Event *e) {
  // An event without a signal notify just keeps its flag; it never enters the pending queue.
  if (!(e->type & EVT_NOTIFY_SIGNAL)) {
    e->signaled = true;
    return;
  }
  // An event waits in the queue at most once, so two signals before a dispatch lead to one call.
  if (std::find(pending_.begin(), pending_.end(), e) == pending_.end()) pending_.push_back(e);
}

void Firmware::Dispatch() {
  // Notify functions run when the TPL is below theirs, highest TPL first.
  for (;;) {
    // The queue is searched afresh on each round, because a notify function may signal or close
    // events. At TPL 4 with events at 8 and 16 waiting, 16 runs first; between equals the strict
    // comparison keeps the earlier one.
    Event *next = nullptr;
    for (Event *e : pending_)
      if (e->tpl > tpl_ && (next == nullptr || e->tpl > next->tpl)) next = e;
    if (next == nullptr) return;
    // The event leaves the queue before its function runs, so the function can signal it again for
    // another round.
    std::erase(pending_, next);
    EFI_TPL saved = tpl_;
    // While the function runs, nested dispatches can start only events with a higher TPL than this
    // one.
    tpl_ = next->tpl;
    next->fn(next, next->ctx);
    // next is not touched after the call, since the function may have closed its own event.
    tpl_ = saved;
  }
}

bool Firmware::AllocationAllowed() {
  // A negative budget means no limit. A budget of 1 lets one allocation through and refuses those
  // after it.
  if (alloc_budget_ < 0) return true;
  if (alloc_budget_ == 0) return false;
  alloc_budget_--;
  return true;
}

// The first match in handle order wins, and handle is written only when there is one.
void *Firmware::Find(const EFI_GUID &guid, EFI_HANDLE *handle) const {
  for (auto &rec : handles_) {
    for (auto &p : rec.protocols) {
      if (p.first == guid) {
        if (handle) *handle = const_cast<Handle *>(&rec);
        return p.second;
      }
    }
  }
  return nullptr;
}

// InstallOne keeps a GUID unique per handle, so no handle appears twice in the result.
std::vector<EFI_HANDLE> Firmware::HandlesWith(const EFI_GUID &guid) const {
  std::vector<EFI_HANDLE> out;
  for (auto &rec : handles_)
    for (auto &p : rec.protocols)
      if (p.first == guid) out.push_back(const_cast<Handle *>(&rec));
  return out;
}

size_t Firmware::OutstandingPools() const {
  size_t n = 0;
  // The pool flag adds 1 for a live pool buffer and 0 for plain pages, so a test can compare the
  // sum to find leaked pools.
  for (auto &a : machine.arena.allocations()) n += a.second.pool;
  return n;
}

std::string GuidText(const EFI_GUID &g) {
  // The text takes 36 characters and a terminator, which fits in 40.
  char b[40];
  std::snprintf(b, sizeof b, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3, g.Data4[0],
                g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return b;
}

} // namespace zarn::fwsim
