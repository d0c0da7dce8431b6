/* The host simulator the board's firmware drivers run on in tests.
 *
 * A Machine answers every hardware access the drivers make through
 * zarnefi/hw_access.h: PCI configuration space (ECAM at 0xE0000000 and ports
 * 0xCF8/0xCFC) with capability lists, the chipset message bus behind device
 * 0/0/0, the RCBA register block, the ACPI PM I/O block, CMOS, the legacy
 * video ROM at 0xC0000 and RAM in a 32-bit arena. Device models follow the
 * hardware's documented behaviour (sticky lock bits, write-1-to-clear status,
 * busy bits that clear after some reads), not the driver code. An access no
 * device claims is recorded in faults(). Every read spends one unit of a
 * read budget; when it runs out a ReadBudgetExhausted is thrown, which
 * Firmware::Run turns into a result, so an endless poll ends the test
 * instead of hanging it.
 *
 * A Firmware is the boot environment around one Machine: an EFI system
 * table with boot, runtime and DXE services; a protocol database with
 * protocol notifies and events; pools and pages from the Machine's arena
 * (below 4 GiB, so pointers are physical addresses); GCD memory and I/O
 * maps that enforce the PI rules; a HOB list; an S3 save-state protocol
 * whose records can be printed and replayed onto another Machine; CPU I/O 2,
 * a metronome, a PCD store, the Global NVS area and PCI I/O handles with
 * option ROMs. Only one Firmware exists at a time (the service tables are
 * plain C function pointers and find it through a process-wide pointer). */
#ifndef ZARN_FWSIM_H
#define ZARN_FWSIM_H

#include <algorithm>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "zarnefi/efi_dxe.h"
#include "zarnefi/efi_hob.h"
#include "zarnefi/efi_tables.h"
#include "zarnefi/protocol_cpu_io.h"
#include "zarnefi/protocol_misc.h"
#include "zarnefi/protocol_pci.h"

namespace zarn::fwsim {

struct ReadBudgetExhausted : std::runtime_error {
  ReadBudgetExhausted() : std::runtime_error("read budget exhausted: an unbounded poll never ended") {}
};
struct BoardReset : std::runtime_error {
  explicit BoardReset(EFI_RESET_TYPE t) : std::runtime_error("board reset"), type(t) {}
  EFI_RESET_TYPE type;
};

/* ---- RAM below 4 GiB: pages and pools for the boot services ---- */
class Arena {
 public:
  explicit Arena(size_t bytes = 64u << 20);
  ~Arena();
  Arena(const Arena &) = delete;
  Arena &operator=(const Arena &) = delete;
  UINT64 base() const { return base_; }
  UINT64 end() const { return base_ + size_; }
  bool Contains(UINT64 addr, UINT64 len) const { return addr >= base_ && len <= end() - addr && addr <= end(); }
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE mem, size_t pages, UINT64 *addr);
  EFI_STATUS FreePages(UINT64 addr, size_t pages);
  struct Allocation {
    EFI_ALLOCATE_TYPE how;
    EFI_MEMORY_TYPE type;
    size_t pages;
    UINT64 max_address; /* for AllocateMaxAddress */
    bool pool;
  };
  const std::map<UINT64, Allocation> &allocations() const { return allocs_; }
  void MarkPool(UINT64 addr) { allocs_.at(addr).pool = true; }

 private:
  UINT64 base_ = 0;
  size_t size_ = 0;
  std::vector<bool> used_;
  std::map<UINT64, Allocation> allocs_;
};

/* ---- PCI configuration space ---- */
struct PciFunction {
  uint8_t cfg[4096] = {};
  uint8_t ro[4096] = {}; /* 1: the byte ignores writes */
  uint32_t Read(uint32_t reg, unsigned width) const;
  void Write(uint32_t reg, unsigned width, uint32_t value);
  void Set(uint32_t reg, unsigned width, uint32_t value); /* ignores read-only bits */
  void ReadOnly(uint32_t reg, unsigned len);
  uint8_t next_cap = 0x40;
  uint16_t next_ext = 0x100;
  uint16_t last_ext = 0;
};

class PciBus {
 public:
  static uint32_t Bdf(uint32_t b, uint32_t d, uint32_t f) { return b << 8 | d << 3 | f; }
  PciFunction &Add(uint32_t b, uint32_t d, uint32_t f, uint16_t vendor, uint16_t device, uint32_t class_code);
  PciFunction *Find(uint32_t b, uint32_t d, uint32_t f);
  /* A capability with that id and body (after the id/next bytes); its offset. */
  uint8_t AddCapability(PciFunction &fn, uint8_t id, const std::vector<uint8_t> &body);
  uint16_t AddExtendedCapability(PciFunction &fn, uint16_t id, uint8_t version, const std::vector<uint8_t> &body);
  uint32_t Read(uint32_t bdf, uint32_t reg, unsigned width);
  void Write(uint32_t bdf, uint32_t reg, unsigned width, uint32_t value);
  std::map<uint32_t, PciFunction> functions;
};

/* ---- The message bus behind 0/0/0 registers 0xD0 (MCR), 0xD4 (MDR), 0xD8 (MCRX) ---- */
class MessageBus {
 public:
  struct Op {
    uint8_t opcode, port;
    uint32_t reg, value;
  };
  uint32_t Get(uint8_t port, uint32_t reg) const;
  void Set(uint8_t port, uint32_t reg, uint32_t value) { regs[Key(port, reg)] = value; }
  /* A control write: runs the command against the data register. */
  void Command(uint32_t mcr, uint32_t mcrx, uint32_t &mdr);
  static UINT64 Key(uint8_t port, uint32_t reg) { return (UINT64)port << 32 | reg; }
  std::map<UINT64, uint32_t> regs;
  std::vector<Op> ops;
  int pmc_busy_reads = 2;   /* reads of 0x80/0x26 with bit 1 set after a start; -1: never clears */
  int pmc_busy_left = 0;

 private:
  void WriteReg(uint8_t port, uint32_t reg, uint32_t value);
};

/* ---- RCBA: the chipset's root-complex register block (16 KB) ---- */
class RcbaBlock {
 public:
  static constexpr uint32_t kSize = 0x4000;
  uint8_t bytes[kSize] = {};
  uint32_t Read(uint32_t off, unsigned width);
  void Write(uint32_t off, unsigned width, uint32_t value);
  uint32_t Get32(uint32_t off) const;
  int busy_reads = 2; /* reads of byte 0x26 per busy bit after a start; -1: never clears */
  int bit1_left = 0, bit0_left = 0;
};

/* ---- ACPI PM I/O block (128 ports at PMBASE) ---- */
class PmBlock {
 public:
  uint8_t regs[0x80] = {};
  uint32_t Read(uint32_t off, unsigned width) const;
  void Write(uint32_t off, unsigned width, uint32_t value);
  std::optional<unsigned> slept; /* sleep type written with SLP_EN */
};

class Machine {
 public:
  Machine();
  struct Access {
    char kind; /* 'M' memory, 'I' I/O */
    bool write;
    UINT64 address;
    unsigned width;
    UINT64 value;
  };
  UINT64 Read(UINT64 addr, unsigned width);
  void Write(UINT64 addr, unsigned width, UINT64 value);
  uint32_t IoRead(uint32_t port, unsigned width);
  void IoWrite(uint32_t port, unsigned width, uint32_t value);
  void PhysRead(UINT64 addr, void *buf, size_t len);
  void PhysWrite(UINT64 addr, const void *buf, size_t len);
  UINT64 Msr(uint32_t index) const;
  void SetMsr(uint32_t index, UINT64 v) { msrs[index] = v; }

  /* The board as the drivers expect it: host bridge, graphics, LPC with
   * RCBA and PMBASE, IDE, memory boundary at 2 GiB. */
  void StandardBoard();
  UINT64 RcbaBase() const;
  uint32_t PmBase() const;

  Arena arena;
  PciBus pci;
  MessageBus msgbus;
  RcbaBlock rcba;
  PmBlock pm;
  uint8_t cmos[256] = {};
  uint8_t cmos_index[2] = {};
  std::vector<uint8_t> video_rom; /* at 0xC0000; 0xFF past its end up to 0xE0000 */
  std::map<uint32_t, UINT64> msrs;
  uint32_t cf8 = 0;
  UINT64 read_budget = 2000000;
  bool log_accesses = false;
  std::vector<Access> log;
  std::vector<std::string> faults;

 private:
  void Spend();
  bool Ecam(UINT64 addr) const { return addr >= 0xE0000000ull && addr < 0xF0000000ull; }
  UINT64 Decode(UINT64 addr, unsigned width, bool write, UINT64 value);
  uint32_t mdr_ = 0, mcrx_ = 0;
};

/* The Machine the accessors reach: the current Firmware's, or one set here. */
Machine &CurrentMachine();
void SetCurrentMachine(Machine *m);

/* ---- GCD maps with the PI rules ---- */
class Gcd {
 public:
  struct Range {
    UINT64 base, length;
    int type;
    UINT64 caps, attrs;
    EFI_HANDLE image, device;
  };
  Gcd(UINT64 limit, bool io);
  EFI_STATUS Add(int type, UINT64 base, UINT64 len, UINT64 caps);
  EFI_STATUS Allocate(EFI_GCD_ALLOCATE_TYPE how, int type, UINTN align, UINT64 len, UINT64 *base,
                      EFI_HANDLE image, EFI_HANDLE device);
  EFI_STATUS Free(UINT64 base, UINT64 len);
  EFI_STATUS Remove(UINT64 base, UINT64 len);
  EFI_STATUS SetAttributes(UINT64 base, UINT64 len, UINT64 attrs);
  EFI_STATUS Get(UINT64 base, Range *out) const;
  const std::vector<Range> &ranges() const { return ranges_; }
  std::string Dump() const;

 private:
  bool Split(UINT64 base, UINT64 len, size_t *first, size_t *last);
  void Merge();
  UINT64 limit_;
  bool io_;
  std::vector<Range> ranges_;
};

/* ---- HOB list ---- */
class HobBuilder {
 public:
  HobBuilder();
  HobBuilder &Guid(const EFI_GUID &name, const std::vector<uint8_t> &data);
  HobBuilder &Resource(uint32_t type, uint32_t attrs, UINT64 start, UINT64 len);
  HobBuilder &Cpu(uint8_t mem_bits, uint8_t io_bits);
  /* The list with its end HOB, copied into arena memory. */
  void *Build(Arena &arena) const;

 private:
  std::vector<uint8_t> bytes_;
};

/* ---- S3 boot script ---- */
struct S3Op {
  UINTN opcode;
  UINT32 width;
  UINT64 address;
  UINTN count;
  std::vector<uint8_t> data, mask;
  std::string info;
};
class S3Script {
 public:
  std::vector<S3Op> ops;
  /* One line per record: "INFO text", "MEM32 0xADDR = 0xVALUE", "IO16 0xPORT = 0xVALUE",
   * "PCI32 bb:dd.f 0xREG = 0xVALUE" (a record of several elements gives one line each). */
  std::vector<std::string> Lines() const;
  /* Runs every record against a machine, as the S3 resume path would. */
  void Replay(Machine &m) const;
};

/* ---- The boot environment ---- */
struct FirmwareOptions {
  bool cpu_io2 = true, metronome = true, s3_save_state = true, pcd = true, global_nvs = true;
  bool standard_gcd = true;
  uint32_t tick_period = 10000; /* 100 ns units: 1 ms */
};

class Firmware {
 public:
  explicit Firmware(FirmwareOptions options = {});
  ~Firmware();
  Firmware(const Firmware &) = delete;
  Firmware &operator=(const Firmware &) = delete;

  enum class Outcome { Returned, BudgetExhausted, Reset };
  /* Runs driver code; a budget overrun or a reset ends it with that outcome. */
  Outcome Run(const std::function<void()> &body);

  EFI_HANDLE image() const { return image_; }
  EFI_SYSTEM_TABLE *st() { return &st_; }
  EFI_BOOT_SERVICES *bs() { return &bs_; }
  Machine machine;
  Gcd gcd_mem;
  Gcd gcd_io;
  S3Script s3;
  std::map<UINTN, UINT64> pcd;
  uint8_t *global_nvs = nullptr; /* 4 KB in the arena */
  std::optional<EFI_RESET_TYPE> reset;
  UINT64 ticks = 0;

  /* The HOB list the system table points at (replaces any earlier one). */
  void SetHobList(const HobBuilder &hobs);
  /* A handle with EFI_PCI_IO_PROTOCOL whose option ROM is these bytes. */
  EFI_HANDLE AddPciIoRom(const std::vector<uint8_t> &rom);
  /* Installing this GUID fails with that status from now on. */
  void FailInstall(const EFI_GUID &guid, EFI_STATUS status) { fail_install_.push_back({guid, status}); }
  /* Pool and page allocations fail after that many more succeed. */
  void FailAllocationsAfter(int n) { alloc_budget_ = n; }
  /* AllocateMemorySpace / AllocateIoSpace fail with that status. */
  std::optional<EFI_STATUS> fail_gcd_allocate_mem, fail_gcd_allocate_io;

  /* Protocol database queries for tests. */
  struct Handle {
    std::vector<std::pair<EFI_GUID, void *>> protocols;
  };
  size_t HandleCount() const { return handles_.size(); }
  void *Find(const EFI_GUID &guid, EFI_HANDLE *handle = nullptr) const;
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &guid) const;
  size_t EventCount() const { return events_.size(); }
  size_t OutstandingPools() const;
  /* Installs an interface from the test side (notifies run). */
  EFI_STATUS Install(EFI_HANDLE *handle, const EFI_GUID &guid, void *iface);

  /* Service implementations (public for the C trampolines). */
  struct Event {
    UINT32 type;
    EFI_TPL tpl;
    EFI_EVENT_NOTIFY fn;
    void *ctx;
    bool signaled = false;
  };
  struct Registration {
    EFI_GUID guid;
    Event *event;
    std::vector<void *> pending;
  };
  EFI_STATUS InstallOne(EFI_HANDLE *handle, const EFI_GUID &guid, void *iface, bool notify);
  EFI_STATUS UninstallOne(EFI_HANDLE handle, const EFI_GUID &guid, void *iface);
  Handle *ValidHandle(EFI_HANDLE h) const;
  Event *ValidEvent(EFI_EVENT e) const;
  void Signal(Event *e);
  void Dispatch();
  bool AllocationAllowed();
  std::list<Handle> handles_;
  std::list<Event> events_;
  std::list<Registration> registrations_;
  std::vector<std::pair<EFI_GUID, EFI_STATUS>> fail_install_;
  int alloc_budget_ = -1;
  EFI_TPL tpl_ = TPL_APPLICATION;
  std::vector<Event *> pending_;

 private:
  void InstallStandardProtocols(const FirmwareOptions &o);
  void StandardGcd();
  EFI_HANDLE image_ = nullptr;
  EFI_SYSTEM_TABLE st_ = {};
  EFI_BOOT_SERVICES bs_ = {};
  EFI_RUNTIME_SERVICES rt_ = {};
  EFI_DXE_SERVICES ds_ = {};
  std::vector<EFI_CONFIGURATION_TABLE> config_;
  EFI_CPU_IO2_PROTOCOL cpu_io_ = {};
  EFI_METRONOME_ARCH_PROTOCOL metronome_ = {};
  EFI_S3_SAVE_STATE_PROTOCOL s3_ = {};
  PCD_PROTOCOL pcd_ = {};
  struct {
    void *area;
  } nvs_ = {};
  std::list<EFI_PCI_IO_PROTOCOL> pci_io_;
  int image_tag_ = 0;
};

Firmware &CurrentFirmware();

std::string GuidText(const EFI_GUID &g);

} // namespace zarn::fwsim

inline bool operator==(const EFI_GUID &a, const EFI_GUID &b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::equal(a.Data4, a.Data4 + 8, b.Data4);
}

#endif
