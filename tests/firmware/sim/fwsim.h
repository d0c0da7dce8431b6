/* The host simulator the board's firmware drivers run on in tests.
 *
 * A Machine answers every hardware access the drivers make through
 * zarnefi/hw_access.h: PCI configuration space (ECAM at 0xE0000000 and ports
 * 0xCF8/0xCFC) with capability lists, the chipset message bus behind device
 * 0/0/0, the RCBA register block with the SPI controller in it and the
 * flash chip behind it (mapped just below 4 GiB), the ACPI PM I/O block
 * with its timer, the GPIO I/O block, CMOS, the Super I/O chip and the
 * keyboard controller's command port, the processor (CPUID, MSRs and its
 * microcode loader), the legacy video ROM at 0xC0000, real-mode RAM below
 * 0xA0000 and RAM in a 32-bit arena. Device models follow the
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
 * option ROMs, PCI I/O handles on configuration space with a device path,
 * and a record of protocol opens by driver. An Smm beside a Firmware is
 * the SMM environment of an SMM driver (smm.cpp). Only one Firmware exists at a time (the service tables are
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
#include "zarnefi/efi_smm.h"
#include "zarnefi/efi_tables.h"
#include "zarnefi/protocol_cpu_io.h"
#include "zarnefi/protocol_misc.h"
#include "zarnefi/protocol_pci.h"
#include "zarnefi/protocol_smm.h"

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
  uint32_t Read(uint32_t off, unsigned width);
  void Write(uint32_t off, unsigned width, uint32_t value);
  std::optional<unsigned> slept; /* sleep type written with SLP_EN */
  std::vector<unsigned> sleeps;  /* every one, in order */
  /* The PM timer (offset 8, 24 bits at 3.579545 MHz) advances this much at
   * each read: time passes as the driver polls. */
  uint32_t timer = 0;
  uint32_t timer_step = 358; /* about 100 us */
  UINT64 timer_reads = 0;
};

/* ---- SPI flash chip: erase sets 0xFF, program ANDs, busy after either ---- */
class FlashChip {
 public:
  explicit FlashChip(size_t size = 8u << 20) : bytes(size, 0xFF) {}
  std::vector<uint8_t> bytes;
  uint32_t jedec_id = 0x1740EF;
  uint32_t erase_block = 4096;
  int busy_polls = 3; /* status reads that show write-in-progress after a program or erase; -1: never ready */
  int busy_left = 0;
  bool wel = false; /* write enable latch, set by the 0x06 prefix */
  unsigned programs = 0, erases = 0, ignored = 0; /* commands taken, and those it was deaf to */
  bool Busy() const { return busy_left != 0; }
  uint8_t ReadStatus();
  void WriteEnable();
  /* While busy or without the latch the part ignores both (false). */
  bool Program(uint32_t offset, const uint8_t *data, unsigned n);
  bool Erase(uint32_t offset);
};

/* ---- SPI controller at RCBA + 0x3800: hardware and software sequencing ----
 * Software sequencing sends the opcode as it is: a part that is busy
 * ignores it. The hardware sequencer manages the part itself: a program or
 * erase waits until the part is ready, goes out with the sequencer's own
 * write enable, and the cycle stays in progress until the part has finished
 * it; the sequencer polls the part's status once per read of the status
 * register. */
class SpiController {
 public:
  static constexpr uint32_t kOffset = 0x3800, kSize = 0x100;
  SpiController();
  uint32_t Read(uint32_t off, unsigned width);
  void Write(uint32_t off, unsigned width, uint32_t value);
  uint8_t Reg8(uint32_t off) const { return regs_[off]; }
  FlashChip flash;
  bool descriptor_valid = true; /* HSFS bit 14: hardware sequencing available */
  int cycle_polls = 2;          /* status reads with the cycle in progress after a go; -1: never done */
  /* Flash offsets [first, last] the controller refuses to program or erase
   * (hardware: access error; software: cycle error). */
  std::vector<std::pair<uint32_t, uint32_t>> protected_ranges;
  struct Cycle {
    bool hardware;
    char op; /* 'S' status, 'I' id, 'D' read data, 'P' program, 'E' erase, 'W' write enable, '?' unknown */
    uint32_t address;
    bool error;
    bool taken; /* the part acted on it */
  };
  std::vector<Cycle> cycles;
  void SetFreg1(uint32_t v);

 private:
  void HardwareGo(uint16_t hsfc);
  bool HardwareInProgress();
  void HardwareIssue();
  void SoftwareGo(uint32_t control);
  bool Protected(uint32_t first, uint32_t last) const;
  uint8_t regs_[kSize] = {};
  int hw_busy_ = 0, sw_busy_ = 0;
  /* The hardware sequencer's program or erase until the part has done it. */
  struct HardwareWrite {
    bool active = false, issued = false;
    bool erase = false;
    uint32_t address = 0;
    unsigned length = 0;
    uint8_t data[64] = {};
    size_t cycle = 0; /* its entry in cycles */
  } hw_write_;
};

/* ---- Super I/O: configuration through the index and data ports 0x2E/0x2F ---- */
class SuperIo {
 public:
  void Write(uint32_t port, uint8_t value);
  uint8_t Read(uint32_t port) const;
  bool configuring = false;
  unsigned key_pos = 0; /* how much of the 87 01 55 55 key has come */
  uint8_t index = 0;
  uint8_t global[0x30] = {};
  uint8_t ld[16][256] = {};
  unsigned ignored = 0; /* data writes outside configuration mode */
  bool Active(uint8_t ldn) const { return (ld[ldn & 15][0x30] & 1) != 0; }
  uint16_t Base(uint8_t ldn) const { return (uint16_t)(ld[ldn & 15][0x60] << 8 | ld[ldn & 15][0x61]); }
  uint8_t Irq(uint8_t ldn) const { return ld[ldn & 15][0x70]; }
};

/* ---- The processor: identity, MSRs and the microcode loader ---- */
struct Cpu {
  uint32_t signature = 0x00030673; /* CPUID(1).EAX */
  uint8_t platform_id = 1;         /* MSR 0x17 bits 52:50 */
  uint32_t revision = 0x300;       /* the microcode it runs */
  bool refuse = false;             /* refuses every update */
  std::vector<uint32_t> loaded;    /* revisions it took, in order */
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
  /* MSR 0x79 loads the microcode whose data starts at the value, by the
   * processor's own rule: a well-formed update for this processor (header or
   * extended signature, platform bit) with a zero sum and a revision above
   * the running one. */
  void SetMsr(uint32_t index, UINT64 v);
  /* CPUID(1) also latches the running revision into MSR 0x8B's high half. */
  void Cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);

  /* The board as the drivers expect it: host bridge, graphics, LPC with
   * RCBA and PMBASE, IDE, memory boundary at 2 GiB. */
  void StandardBoard();
  UINT64 RcbaBase() const;
  uint32_t PmBase() const;
  uint32_t GpioBase() const;
  UINT64 FlashBase() const { return (1ull << 32) - spi.flash.bytes.size(); }
  void LoadMicrocode(UINT64 data_address);

  Arena arena;
  PciBus pci;
  MessageBus msgbus;
  RcbaBlock rcba;
  SpiController spi;
  PmBlock pm;
  SuperIo sio;
  Cpu cpu;
  std::vector<uint8_t> low_ram;      /* real-mode memory, 0 to 0xA0000 */
  uint8_t gpio_io[0x100] = {};       /* I/O ports at the GPIO base */
  std::vector<uint8_t> kbc_commands; /* bytes written to port 0x64 */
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
  /* A handle with EFI_PCI_IO_PROTOCOL on the configuration space of
   * bus/device/function and this device path (nodes up to the end node). */
  EFI_HANDLE AddPciIoDevice(uint32_t bus, uint32_t dev, uint32_t func, const std::vector<uint8_t> &device_path);
  /* Pci.Read fails with that status from now on. */
  std::optional<EFI_STATUS> fail_pci_read;
  /* Opens of a protocol on a handle whose attributes share a bit with mask. */
  size_t OpenCount(EFI_HANDLE handle, const EFI_GUID &guid, UINT32 mask) const;
  EFI_S3_SAVE_STATE_PROTOCOL *S3SaveState() { return &s3_; }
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
  struct OpenRecord {
    EFI_HANDLE handle;
    EFI_GUID guid;
    EFI_HANDLE agent, controller;
    UINT32 attributes;
  };
  std::vector<OpenRecord> opens_;
  std::map<const void *, uint32_t> pci_io_bdf_;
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

/* ---- The SMM environment of an SMM driver, beside a Firmware ----
 * SMRAM is a TSEG block taken from the arena plus the legacy segment at
 * 0xA0000; both are reported through EFI_SMM_ACCESS2_PROTOCOL in the boot
 * services, where EFI_SMM_BASE2_PROTOCOL hands out the SMM system table.
 * Its pool comes from TSEG. The SMM protocol database holds the CPU
 * save-state protocol (one save state per CPU), the power-button, sleep
 * and software-SMI dispatch protocols, and the SMM S3 save state (records
 * go to the Firmware's script). Tests raise SMIs, which run the handlers
 * registered for them. */
class Smm {
 public:
  explicit Smm(Firmware &fw, unsigned cpus = 2, size_t tseg_bytes = 1u << 20);
  ~Smm();
  Smm(const Smm &) = delete;
  Smm &operator=(const Smm &) = delete;

  struct CpuState {
    std::map<int, UINT64> regs;
    std::optional<EFI_SMM_SAVE_STATE_IO_INFO> io;
  };
  struct Handler {
    char kind; /* 'P' power button, 'X' sleep, 'W' software */
    EFI_SMM_HANDLER_ENTRY_POINT2 fn;
    EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT button;
    EFI_SMM_SX_REGISTER_CONTEXT sx;
    EFI_SMM_SW_REGISTER_CONTEXT sw;
  };

  /* The power button: its status bit, then the entry-phase handlers. */
  void PowerButton();
  /* Entry into a sleep state: the handlers registered for it. */
  void Sleep(EFI_SLEEP_TYPE type);
  /* A write of value to the SMI command port by a CPU whose RSI is rsi:
   * the status of the last handler run, EFI_NOT_FOUND when none is. */
  EFI_STATUS SoftwareSmi(UINT8 value, UINTN cpu = 0, std::optional<UINT64> rsi = std::nullopt);
  size_t HandlerCount(char kind) const;
  bool InSmram(UINT64 address, UINT64 length) const;
  size_t OutstandingPools() const { return pools_.size(); }
  /* SMRAM pool allocations fail after that many more succeed. */
  void FailPoolsAfter(int n) { pool_budget_ = n; }
  /* Leaves a protocol out of the SMM database (before the driver runs). */
  void Remove(const EFI_GUID &guid);

  Firmware &fw;
  UINT64 tseg_base = 0, tseg_size = 0;
  std::vector<EFI_SMRAM_DESCRIPTOR> smram;
  std::vector<CpuState> cpus;
  std::list<Handler> handlers;
  std::vector<std::pair<EFI_GUID, void *>> protocols;
  EFI_SMM_SYSTEM_TABLE2 smst = {};

  /* Service implementations (public for the C trampolines). */
  EFI_STATUS AllocatePool(UINTN size, VOID **buffer);
  EFI_STATUS FreePool(VOID *buffer);
  EFI_HANDLE AddHandler(const Handler &h);
  EFI_STATUS RemoveHandler(EFI_HANDLE h);

 private:
  std::vector<bool> used_;
  std::map<UINT64, size_t> pools_; /* address -> pages */
  int pool_budget_ = -1;
  EFI_SMM_BASE2_PROTOCOL base2_ = {};
  EFI_SMM_ACCESS2_PROTOCOL access_ = {};
  EFI_SMM_CPU_PROTOCOL cpu_ = {};
  EFI_SMM_SW_DISPATCH2_PROTOCOL sw_ = {};
  EFI_SMM_SX_DISPATCH2_PROTOCOL sx_ = {};
  EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL button_ = {};
  EFI_HANDLE base2_handle_ = nullptr, access_handle_ = nullptr;
};

Smm &CurrentSmm();

std::string GuidText(const EFI_GUID &g);

} // namespace zarn::fwsim

inline bool operator==(const EFI_GUID &a, const EFI_GUID &b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::equal(a.Data4, a.Data4 + 8, b.Data4);
}

#endif
