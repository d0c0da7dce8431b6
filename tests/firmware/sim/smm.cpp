// The SMM environment of an SMM driver: SMRAM and its pool, the SMM system
// table and protocol database, the CPU save states and the dispatch
// protocols that run the driver's SMI handlers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fwsim.h"

namespace zarn::fwsim {

namespace {

// The one live Smm, set by its constructor and cleared by its destructor. The service functions
// below have plain firmware signatures with no simulator argument, so they find their state
// through this pointer.
Smm *g_smm = nullptr;
Smm &S() { return CurrentSmm(); }

EFI_STATUS EFIAPI SmmBaseInSmm(CONST EFI_SMM_BASE2_PROTOCOL *, BOOLEAN *in) {
  if (in == nullptr) return EFI_INVALID_PARAMETER;
  *in = FALSE; // the entry point runs while the driver loads
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SmmBaseGetSmst(CONST EFI_SMM_BASE2_PROTOCOL *, EFI_SMM_SYSTEM_TABLE2 **smst) {
  if (smst == nullptr) return EFI_INVALID_PARAMETER;
  *smst = &S().smst;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AccessCapabilities(CONST EFI_SMM_ACCESS2_PROTOCOL *, UINTN *size, EFI_SMRAM_DESCRIPTOR *map) {
  if (size == nullptr) return EFI_INVALID_PARAMETER;
  // Callers may ask twice: a first call with *size = 0 gets the needed size back, a second one
  // fetches the map. That is why map is checked only once the size is enough. The constructor's
  // two descriptors need 64 bytes.
  UINTN need = S().smram.size() * sizeof(EFI_SMRAM_DESCRIPTOR);
  if (*size < need) {
    *size = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (map == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(map, S().smram.data(), need);
  *size = need;
  return EFI_SUCCESS;
}
// Fills the Open, Close and Lock slots of the access protocol, so a driver cannot change the SMRAM
// state and sees a device error instead.
EFI_STATUS EFIAPI AccessRefused(EFI_SMM_ACCESS2_PROTOCOL *) { return EFI_DEVICE_ERROR; }

// The memory type is ignored; every pool comes out of TSEG.
EFI_STATUS EFIAPI SmmAllocate(EFI_MEMORY_TYPE, UINTN size, VOID **buffer) { return S().AllocatePool(size, buffer); }
EFI_STATUS EFIAPI SmmFree(VOID *buffer) { return S().FreePool(buffer); }

// The first entry with the GUID wins. The registration argument is ignored, so repeated calls
// return the same interface rather than stepping through several.
EFI_STATUS EFIAPI SmmLocate(EFI_GUID *g, VOID *, VOID **iface) {
  if (g == nullptr || iface == nullptr) return EFI_INVALID_PARAMETER;
  for (auto &p : S().protocols) {
    if (p.first == *g) {
      *iface = p.second;
      return EFI_SUCCESS;
    }
  }
  *iface = nullptr;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI ReadSaveState(CONST EFI_SMM_CPU_PROTOCOL *, UINTN width, EFI_SMM_SAVE_STATE_REGISTER reg,
                                UINTN cpu, VOID *buffer) {
  Smm &smm = S();
  if (buffer == nullptr || cpu >= smm.cpus.size()) return EFI_INVALID_PARAMETER;
  Smm::CpuState &state = smm.cpus[cpu];
  // The I/O pseudo-register is answered from its own optional record. EFI_NOT_FOUND lets a handler
  // go through the CPUs until it meets the one whose output raised the SMI.
  if (reg == EFI_SMM_SAVE_STATE_REGISTER_IO) {
    if (!state.io) return EFI_NOT_FOUND; // this CPU's SMI came from no I/O instruction
    if (width < sizeof(EFI_SMM_SAVE_STATE_IO_INFO)) return EFI_INVALID_PARAMETER;
    std::memcpy(buffer, &*state.io, sizeof(EFI_SMM_SAVE_STATE_IO_INFO));
    return EFI_SUCCESS;
  }
  if (width != 1 && width != 2 && width != 4 && width != 8) return EFI_INVALID_PARAMETER;
  // A register nobody has set reads as zero. The count test keeps a read from inserting an entry,
  // which operator[] alone would do.
  UINT64 v = state.regs.count(reg) ? state.regs[reg] : 0;
  std::memcpy(buffer, &v, width);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI WriteSaveState(CONST EFI_SMM_CPU_PROTOCOL *, UINTN width, EFI_SMM_SAVE_STATE_REGISTER reg,
                                 UINTN cpu, CONST VOID *buffer) {
  Smm &smm = S();
  // The I/O record is refused here; SoftwareSmi is what fills it in.
  if (buffer == nullptr || cpu >= smm.cpus.size() || reg == EFI_SMM_SAVE_STATE_REGISTER_IO) {
    return EFI_INVALID_PARAMETER;
  }
  if (width != 1 && width != 2 && width != 4 && width != 8) return EFI_INVALID_PARAMETER;
  // The stored value is replaced whole, not merged: writing 4 bytes over an earlier 8-byte value
  // leaves the upper half zero.
  UINT64 v = 0;
  std::memcpy(&v, buffer, width);
  smm.cpus[cpu].regs[reg] = v;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SwRegister(CONST EFI_SMM_SW_DISPATCH2_PROTOCOL *self, EFI_SMM_HANDLER_ENTRY_POINT2 fn,
                             EFI_SMM_SW_REGISTER_CONTEXT *ctx, EFI_HANDLE *handle) {
  if (fn == nullptr || ctx == nullptr || handle == nullptr || ctx->SwSmiInputValue > self->MaximumSwiValue) {
    return EFI_INVALID_PARAMETER;
  }
  // One handler per software SMI value, so SoftwareSmi has a single status to return.
  for (auto &h : S().handlers)
    if (h.kind == 'W' && h.sw.SwSmiInputValue == ctx->SwSmiInputValue) return EFI_INVALID_PARAMETER;
  Smm::Handler h = {};
  h.kind = 'W';
  h.fn = fn;
  // The context is copied, and the handler later gets a pointer to this copy, so the driver's own
  // structure may go out of scope after registration.
  h.sw = *ctx;
  *handle = S().AddHandler(h);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SwUnregister(CONST EFI_SMM_SW_DISPATCH2_PROTOCOL *, EFI_HANDLE h) { return S().RemoveHandler(h); }

EFI_STATUS EFIAPI SxRegister(CONST EFI_SMM_SX_DISPATCH2_PROTOCOL *, EFI_SMM_HANDLER_ENTRY_POINT2 fn,
                             CONST EFI_SMM_SX_REGISTER_CONTEXT *ctx, EFI_HANDLE *handle) {
  // The unsigned casts turn a negative enum value into a large one, so a single comparison rejects
  // both ends of the range. Unlike SwRegister, this accepts several handlers for the same type and
  // phase.
  if (fn == nullptr || ctx == nullptr || handle == nullptr || (unsigned)ctx->Type >= EfiMaximumSleepType ||
      (unsigned)ctx->Phase >= EfiMaximumPhase) {
    return EFI_INVALID_PARAMETER;
  }
  Smm::Handler h = {};
  h.kind = 'X';
  h.fn = fn;
  h.sx = *ctx;
  *handle = S().AddHandler(h);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SxUnregister(CONST EFI_SMM_SX_DISPATCH2_PROTOCOL *, EFI_HANDLE h) { return S().RemoveHandler(h); }

EFI_STATUS EFIAPI ButtonRegister(CONST EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL *, EFI_SMM_HANDLER_ENTRY_POINT2 fn,
                                 EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT *ctx, EFI_HANDLE *handle) {
  if (fn == nullptr || ctx == nullptr || handle == nullptr || (unsigned)ctx->Phase >= EfiPowerButtonMax) {
    return EFI_INVALID_PARAMETER;
  }
  Smm::Handler h = {};
  h.kind = 'P';
  h.fn = fn;
  h.button = *ctx;
  *handle = S().AddHandler(h);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ButtonUnregister(CONST EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL *, EFI_HANDLE h) {
  return S().RemoveHandler(h);
}

// Stops the process instead of returning an error, so a driver that calls an unimplemented service
// fails at that call and not later on a status it may ignore.
[[noreturn]] void SmmUnsupported() {
  std::fprintf(stderr, "fwsim: an SMM service the simulator does not offer was called\n");
  std::abort();
}

} // namespace

Smm &CurrentSmm() {
  if (g_smm == nullptr) throw std::logic_error("no simulated SMM");
  return *g_smm;
}

Smm::Smm(Firmware &f, unsigned ncpus, size_t tseg_bytes) : fw(f), cpus(ncpus) {
  // Has to run before g_smm is set, or a second instance would take over the services of the
  // first.
  if (g_smm != nullptr) throw std::logic_error("one simulated SMM at a time");
  g_smm = this;
  // Rounds down to whole pages: 0x1800 bytes give one page and a tseg_size of 0x1000.
  size_t pages = tseg_bytes / EFI_PAGE_SIZE;
  if (EFI_ERROR(fw.machine.arena.AllocatePages(AllocateAnyPages, EfiReservedMemoryType, pages, &tseg_base))) {
    throw std::runtime_error("no arena room for TSEG");
  }
  tseg_size = pages * EFI_PAGE_SIZE;
  used_.assign(pages, false);
  smram.push_back({tseg_base, tseg_base, tseg_size, EFI_SMRAM_CLOSED | EFI_CACHEABLE});
  // The legacy range from 0xA0000 up to 0xC0000 is reported and counts for InSmram, but the pool
  // allocates from TSEG only.
  smram.push_back({0xA0000, 0xA0000, 0x20000, EFI_SMRAM_CLOSED});

  void **slots = (void **)&smst;
  // Treats the table as an array of pointers and fills every slot, header and data fields
  // included. The real values must therefore be stored after this loop, and a service not set
  // below aborts when called.
  for (size_t i = 0; i < sizeof(smst) / sizeof(void *); i++) slots[i] = (void *)&SmmUnsupported;
  smst.Hdr = {SMM_SMST_SIGNATURE, 0x00010046, sizeof(smst), 0, 0};
  smst.SmmFirmwareVendor = nullptr;
  smst.SmmFirmwareRevision = 0;
  smst.SmmAllocatePool = SmmAllocate;
  smst.SmmFreePool = SmmFree;
  smst.SmmLocateProtocol = SmmLocate;
  smst.CurrentlyExecutingCpu = 0;
  smst.NumberOfCpus = ncpus;
  smst.CpuSaveStateSize = nullptr;
  smst.CpuSaveState = nullptr;
  smst.NumberOfTableEntries = 0;
  smst.SmmConfigurationTable = nullptr;

  cpu_ = {ReadSaveState, WriteSaveState};
  sw_ = {SwRegister, SwUnregister, 0xFF};
  sx_ = {SxRegister, SxUnregister};
  button_ = {ButtonRegister, ButtonUnregister};
  protocols.push_back({gEfiSmmCpuProtocolGuid, &cpu_});
  protocols.push_back({gEfiSmmSwDispatch2ProtocolGuid, &sw_});
  protocols.push_back({gEfiSmmSxDispatch2ProtocolGuid, &sx_});
  protocols.push_back({gEfiSmmPowerButtonDispatch2ProtocolGuid, &button_});
  // The S3 save state protocol is offered to SMM code only if the firmware has filled in its Write
  // service.
  if (fw.S3SaveState()->Write != nullptr) protocols.push_back({gEfiS3SmmSaveStateProtocolGuid, fw.S3SaveState()});

  base2_ = {SmmBaseInSmm, SmmBaseGetSmst};
  access_ = {AccessRefused, AccessRefused, AccessRefused, AccessCapabilities, FALSE, FALSE};
  // These two go into the firmware's own protocol database, not the SMM list, because a driver
  // needs them to reach the SMM system table in the first place. SmmLocate does not find them.
  fw.Install(&base2_handle_, gEfiSmmBase2ProtocolGuid, &base2_);
  fw.Install(&access_handle_, gEfiSmmAccess2ProtocolGuid, &access_);
}

Smm::~Smm() {
  fw.UninstallOne(base2_handle_, gEfiSmmBase2ProtocolGuid, &base2_);
  fw.UninstallOne(access_handle_, gEfiSmmAccess2ProtocolGuid, &access_);
  g_smm = nullptr;
}

void Smm::Remove(const EFI_GUID &guid) {
  // Drops the protocol from the SMM list, so a test can run a driver without it. The access
  // protocol lives in the firmware's database and needs the extra step below.
  std::erase_if(protocols, [&](const std::pair<EFI_GUID, void *> &p) { return p.first == guid; });
  if (guid == gEfiSmmAccess2ProtocolGuid) fw.UninstallOne(access_handle_, gEfiSmmAccess2ProtocolGuid, &access_);
}

bool Smm::InSmram(UINT64 address, UINT64 length) const {
  for (auto &d : smram) {
    // Two half-open ranges overlap when each starts before the other ends. For the range at
    // 0xA0000, address 0x9FFFF with length 1 is outside, and with length 2 it is inside.
    if (address < d.PhysicalStart + d.PhysicalSize && address + length > d.PhysicalStart) return true;
  }
  return false;
}

EFI_STATUS Smm::AllocatePool(UINTN size, VOID **buffer) {
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  // A budget of zero refuses each request. A positive one drops by one per success, so it sets how
  // many allocations work before they start to fail; a negative one passes both tests and never
  // runs out.
  if (pool_budget_ == 0) return EFI_OUT_OF_RESOURCES;
  // Space is handed out in whole pages: 0 bytes take one page, 4097 bytes take two.
  size_t pages = EFI_SIZE_TO_PAGES(size == 0 ? 1 : size);
  // First fit: the lowest run of free pages is taken. A request larger than TSEG never enters the
  // loop and runs out of resources.
  for (size_t first = 0; first + pages <= used_.size(); first++) {
    bool free = true;
    for (size_t i = first; i < first + pages && free; i++) free = !used_[i];
    if (!free) continue;
    for (size_t i = first; i < first + pages; i++) used_[i] = true;
    UINT64 a = tseg_base + first * EFI_PAGE_SIZE;
    pools_[a] = pages;
    std::memset((void *)(uintptr_t)a, 0xAF, size); // pools are not zeroed
    *buffer = (VOID *)(uintptr_t)a;
    if (pool_budget_ > 0) pool_budget_--;
    return EFI_SUCCESS;
  }
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS Smm::FreePool(VOID *buffer) {
  // Only the exact address AllocatePool returned is known here. A pointer into the middle of a
  // pool or a second free is refused and leaves used_ unchanged.
  auto it = pools_.find((UINT64)(uintptr_t)buffer);
  if (it == pools_.end()) return EFI_INVALID_PARAMETER;
  size_t first = (it->first - tseg_base) / EFI_PAGE_SIZE;
  for (size_t i = first; i < first + it->second; i++) used_[i] = false;
  pools_.erase(it);
  return EFI_SUCCESS;
}

EFI_HANDLE Smm::AddHandler(const Handler &h) {
  handlers.push_back(h);
  // The handle is the address of the stored copy, so handlers must be a container whose elements
  // stay put while others are added or erased.
  return &handlers.back();
}

EFI_STATUS Smm::RemoveHandler(EFI_HANDLE h) {
  for (auto it = handlers.begin(); it != handlers.end(); ++it) {
    // Compares addresses without following h, so a stale or foreign handle is simply not found.
    if (&*it == h) {
      handlers.erase(it);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

size_t Smm::HandlerCount(char kind) const {
  size_t n = 0;
  for (auto &h : handlers) n += h.kind == kind;
  return n;
}

void Smm::PowerButton() {
  // The second status byte holds bits 8 to 15, so its bit 0 is bit 8 of the register. It is set
  // before the handlers run so that they can see and clear it.
  fw.machine.pm.regs[1] |= 0x01; // PM1 status bit 8
  for (auto &h : handlers) {
    if (h.kind == 'P' && h.button.Phase == EfiPowerButtonEntry) h.fn(&h, &h.button, nullptr, nullptr);
  }
}

void Smm::Sleep(EFI_SLEEP_TYPE type) {
  for (auto &h : handlers) {
    // Handlers registered for another sleep type or for the exit phase are passed over. There is
    // no communication buffer, hence the two null arguments.
    if (h.kind == 'X' && h.sx.Type == type && h.sx.Phase == SxEntry) h.fn(&h, &h.sx, nullptr, nullptr);
  }
}

EFI_STATUS Smm::SoftwareSmi(UINT8 value, UINTN cpu, std::optional<UINT64> rsi) {
  // Clears the records left by earlier SMIs, so that exactly one CPU shows an I/O instruction.
  for (auto &c : cpus) c.io.reset();
  EFI_SMM_SAVE_STATE_IO_INFO io = {};
  io.IoData = value;
  io.IoPort = 0xB2;
  io.IoWidth = EFI_SMM_SAVE_STATE_IO_WIDTH_UINT8;
  io.IoType = EFI_SMM_SAVE_STATE_IO_TYPE_OUTPUT;
  // at() throws for a CPU that does not exist, so the plain index on the next line is reached only
  // with a valid one.
  cpus.at(cpu).io = io;
  // Without rsi the register keeps whatever an earlier call or a save state write left in it.
  if (rsi) cpus[cpu].regs[EFI_SMM_SAVE_STATE_REGISTER_RSI] = *rsi;
  // This is what the caller gets if no handler is registered for the value.
  EFI_STATUS status = EFI_NOT_FOUND;
  for (auto &h : handlers) {
    if (h.kind != 'W' || h.sw.SwSmiInputValue != value) continue;
    // The software dispatch passes the CPU and the value as the communication buffer, which is how
    // a handler learns who raised the SMI.
    EFI_SMM_SW_CONTEXT context = {cpu, value, 0};
    UINTN size = sizeof(context);
    status = h.fn(&h, &h.sw, &context, &size);
  }
  return status;
}

} // namespace zarn::fwsim
