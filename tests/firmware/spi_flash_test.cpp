// SPI flash access in both sequencing modes against a flash part that is
// busy after each program or erase and deaf meanwhile, with protected
// ranges, and the waits bounded by the PM timer and by a count of polls.
#include "platform_smm_fixture.h"

namespace zarn::fwsim::testing {
namespace {

constexpr UINT32 kAt = 0xFFF91000; // inside the NV volume, past its store header

struct Mode {
  const char *name;
  bool hardware;
};
void PrintTo(const Mode &m, std::ostream *os) { *os << m.name; }

class SpiFlashTest : public SmmBoard, public ::testing::WithParamInterface<Mode> {
 protected:
  void SetUp() override {
    ASSERT_EQ(SmmLibInitialize(fw.image(), fw.st()), EFI_SUCCESS);
    fw.machine.spi.descriptor_valid = GetParam().hardware;
    fw.machine.spi.flash.busy_polls = 4;
    mSpiEraseBlockSize = SIZE_4KB;
  }
  EFI_STATUS Access(UINTN type, UINT32 address, UINTN *length, void *buffer) {
    EFI_STATUS status = EFI_ABORTED;
    EXPECT_EQ(fw.Run([&] { status = SpiFlashAccess(type, address, length, buffer); }), Firmware::Outcome::Returned);
    return status;
  }
  EFI_STATUS Program(UINT32 address, std::vector<uint8_t> bytes) {
    UINTN n = bytes.size();
    return Access(SpiProgram, address, &n, bytes.data());
  }
  size_t Cycles(char op) {
    size_t n = 0;
    for (auto &c : fw.machine.spi.cycles) n += c.op == op;
    return n;
  }
  UINT32 Offset(UINT32 mapped) { return mapped - (UINT32)fw.machine.FlashBase(); }
};

TEST_P(SpiFlashTest, ProgramWritesEachByteAfterAReadyWaitAndReadsItBack) {
  Flash(kAt)[1] = 0x0F; // program can only clear bits
  ASSERT_EQ(Program(kAt, {0x12, 0x05, 0xA5, 0x00}), EFI_SUCCESS);
  EXPECT_EQ(FlashRange(kAt, 4), (std::vector<uint8_t>{0x12, 0x05, 0xA5, 0x00}));
  auto &cycles = fw.machine.spi.cycles;
  std::vector<uint32_t> programmed;
  for (size_t i = 0; i < cycles.size(); i++) {
    if (cycles[i].op != 'P') continue;
    programmed.push_back(cycles[i].address);
    EXPECT_EQ(cycles[i].hardware, GetParam().hardware);
    EXPECT_TRUE(cycles[i].taken);
    ASSERT_GT(i, 0u);
    EXPECT_EQ(cycles[i - 1].op, 'S'); // the part was found ready just before
  }
  EXPECT_EQ(programmed, (std::vector<uint32_t>{Offset(kAt), Offset(kAt) + 1, Offset(kAt) + 2, Offset(kAt) + 3}));
  EXPECT_EQ(fw.machine.spi.flash.ignored, 0u);
  // A bit set again needs an erase: the read-back finds the byte unchanged.
  EXPECT_EQ(Program(kAt + 1, {0xFF}), EFI_DEVICE_ERROR);
}

TEST_P(SpiFlashTest, EraseWaitsForThePartAfterEveryBlock) {
  std::memset(Flash(MICROCODE_STORE_BASE), 0x00, 0x3000);
  UINTN n = 0x3000;
  ASSERT_EQ(Access(SpiErase, MICROCODE_STORE_BASE, &n, nullptr), EFI_SUCCESS);
  EXPECT_EQ(FlashRange(MICROCODE_STORE_BASE, 0x3000), std::vector<uint8_t>(0x3000, 0xFF));
  EXPECT_EQ(Flash(MICROCODE_STORE_BASE + 0x3000)[0], 0xFF);
  EXPECT_EQ(fw.machine.spi.flash.erases, 3u);
  EXPECT_EQ(fw.machine.spi.flash.ignored, 0u); // no block went to a busy part
}

TEST_P(SpiFlashTest, AProtectedRangeIsAnErrorAndStaysAsItWas) {
  fw.machine.spi.protected_ranges.push_back({Offset(kAt), Offset(kAt) + 0xFFF});
  std::memset(Flash(kAt), 0x5A, 0x1000);
  EXPECT_EQ(Program(kAt + 8, {0x00}), EFI_DEVICE_ERROR);
  UINTN n = 0x1000;
  EXPECT_EQ(Access(SpiErase, kAt, &n, nullptr), EFI_DEVICE_ERROR);
  EXPECT_EQ(FlashRange(kAt, 0x1000), std::vector<uint8_t>(0x1000, 0x5A));
}

TEST_P(SpiFlashTest, AWriteThePartDoesNotTakeFailsTheReadBack) {
  // Without the write-enable prefix the part ignores the program.
  ASSERT_EQ(fw.Run([&] { MmioWrite8(SPI_BASE + 0x94, 0x50); }), Firmware::Outcome::Returned);
  EFI_STATUS status = Program(kAt, {0x00});
  if (GetParam().hardware) {
    EXPECT_EQ(status, EFI_SUCCESS); // the sequencer sends its own write enable
  } else {
    EXPECT_EQ(status, EFI_DEVICE_ERROR);
    EXPECT_EQ(Flash(kAt)[0], 0xFF);
  }
}

TEST_P(SpiFlashTest, EraseRefusesPartialBlocksAndSaysTheBlockSize) {
  std::memset(Flash(MICROCODE_STORE_BASE), 0x00, 0x2000);
  for (auto [address, length] : {std::pair<UINT32, UINTN>{MICROCODE_STORE_BASE, 0x1800},
                                 {MICROCODE_STORE_BASE, 0x800},
                                 {MICROCODE_STORE_BASE + 0x800, 0x1000}}) {
    UINTN n = length;
    EXPECT_EQ(Access(SpiErase, address, &n, nullptr), EFI_UNSUPPORTED);
    EXPECT_EQ(n, 0x1000u);
  }
  mSpiEraseBlockSize = 0;
  UINTN n = 0x1000;
  EXPECT_EQ(Access(SpiErase, MICROCODE_STORE_BASE, &n, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(FlashRange(MICROCODE_STORE_BASE, 0x2000), std::vector<uint8_t>(0x2000, 0x00));
  EXPECT_EQ(fw.machine.spi.flash.erases, 0u);
}

TEST_P(SpiFlashTest, ReadsAndTheIdComeBack) {
  std::memcpy(Flash(kAt), "zarn", 4);
  char got[4];
  UINTN n = 4;
  ASSERT_EQ(Access(SpiRead, kAt, &n, got), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(got, "zarn", 4), 0);
  UINT32 id = 0;
  ASSERT_EQ(Access(SpiReadId, 0, &n, &id), EFI_SUCCESS);
  EXPECT_EQ(id & 0xFFFFFF, 0x1740EFu);
  EXPECT_EQ(Access(7, kAt, &n, got), EFI_UNSUPPORTED);
}

TEST_P(SpiFlashTest, APartThatNeverGetsReadyTimesOutByTheClock) {
  fw.machine.pm.timer_step = PM_TIMER_HZ / 1000; // a millisecond a poll
  fw.machine.spi.flash.busy_polls = -1;
  fw.machine.spi.flash.busy_left = -1;
  EXPECT_EQ(Program(kAt, {0x00}), EFI_DEVICE_ERROR);
  UINT64 elapsed = fw.machine.pm.timer_reads * (PM_TIMER_HZ / 1000);
  EXPECT_GE(elapsed, (UINT64)SPI_READY_TIMEOUT_TICKS);
  EXPECT_LT(elapsed, (UINT64)SPI_READY_TIMEOUT_TICKS + PM_TIMER_HZ / 100);
  EXPECT_EQ(Cycles('P'), 0u);
  EXPECT_EQ(Flash(kAt)[0], 0xFF);
}

TEST_P(SpiFlashTest, APartIsWaitedForUpToTheLastOfItsPollsWhileTheClockAllows) {
  fw.machine.pm.timer_step = 1; // the time limit stays far off
  fw.machine.read_budget = 20000000;
  fw.machine.spi.cycle_polls = 0;
  fw.machine.spi.flash.busy_left = SPI_WAIT_POLLS - 1; // ready at the last poll
  EXPECT_EQ(Program(kAt, {0x3C}), EFI_SUCCESS);
  EXPECT_EQ(Flash(kAt)[0], 0x3C);
  fw.machine.spi.flash.busy_left = SPI_WAIT_POLLS;
  fw.machine.spi.cycles.clear();
  EXPECT_EQ(Program(kAt, {0x00}), EFI_DEVICE_ERROR);
  EXPECT_EQ(Cycles('S'), SPI_WAIT_POLLS);
  EXPECT_EQ(Cycles('P'), 0u);
  EXPECT_EQ(Flash(kAt)[0], 0x3C);
}

// A PM timer that does not advance: the poll count alone ends each wait,
// within the read budget. The part's ready wait gives up after its count of
// status reads, the cycle wait after its count of polls, a timer read each.
TEST_P(SpiFlashTest, AStuckTimerEndsEachWaitAfterItsPollCount) {
  fw.machine.pm.timer_step = 0;
  struct {
    const char *name;
    int part_busy, cycle_polls;
    size_t status_cycles;
    UINT64 timer_reads; /* 0: not counted */
  } cases[] = {
      {"PartNeverReady", -1, 2, SPI_WAIT_POLLS, 0},
      // One more timer read as each of the three waits starts.
      {"CycleNeverDone", 0, -1, 1, SPI_WAIT_POLLS + 3},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    fw.machine.read_budget = 2000000;
    fw.machine.spi.flash.busy_left = c.part_busy;
    fw.machine.spi.cycle_polls = c.cycle_polls;
    fw.machine.spi.cycles.clear();
    UINT64 before = fw.machine.pm.timer_reads;
    EXPECT_EQ(Program(kAt, {0x00}), EFI_DEVICE_ERROR);
    EXPECT_EQ(Cycles('S'), c.status_cycles);
    EXPECT_EQ(Cycles('P'), 0u);
    EXPECT_EQ(Flash(kAt)[0], 0xFF);
    if (c.timer_reads != 0) {
      EXPECT_EQ(fw.machine.pm.timer_reads - before, c.timer_reads);
    }
  }
}

TEST_P(SpiFlashTest, ABlockEraseAsSlowAsThePartMayBeIsWaitedFor) {
  // A sector erase may take 400 ms: about 300 ms here, a millisecond a
  // timer read. The hardware sequencer's cycle lasts as long.
  fw.machine.pm.timer_step = PM_TIMER_HZ / 1000;
  fw.machine.spi.flash.busy_polls = 300;
  std::memset(Flash(MICROCODE_STORE_BASE), 0x00, 0x1000);
  UINTN n = 0x1000;
  EXPECT_EQ(Access(SpiErase, MICROCODE_STORE_BASE, &n, nullptr), EFI_SUCCESS);
  EXPECT_EQ(FlashRange(MICROCODE_STORE_BASE, 0x1000), std::vector<uint8_t>(0x1000, 0xFF));
  EXPECT_EQ(fw.machine.spi.flash.erases, 1u);
}

TEST_P(SpiFlashTest, ACycleThatNeverEndsIsADeviceError) {
  fw.machine.spi.cycle_polls = -1;
  fw.machine.pm.timer_step = PM_TIMER_HZ / 1000;
  EXPECT_EQ(Program(kAt, {0x00}), EFI_DEVICE_ERROR);
  EXPECT_EQ(Flash(kAt)[0], 0xFF);
}

INSTANTIATE_TEST_SUITE_P(Modes, SpiFlashTest,
                         ::testing::Values(Mode{"HardwareSequencing", true}, Mode{"SoftwareSequencing", false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace zarn::fwsim::testing
