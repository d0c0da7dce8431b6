// The message bus: a read is two control writes and a data read, a write
// three writes in order, a recorded write three S3 memory writes.
#include "chipset_fixture.h"

namespace zarn::fwsim::testing {
namespace {

// Checks the exact configuration accesses behind message bus reads and writes, using the machine's
// access log, and the S3 script entries of a recorded write. Addresses are offsets 0xD0, 0xD4 and
// 0xD8 in the ECAM window at 0xE0000000.
class MessageBusTest : public ChipsetBoard {};

TEST_F(MessageBusTest, ReadWritesExtendedAddressAndCommandThenReadsData) {
  fw.machine.msgbus.Set(0x02, 0x08, 0x80000000u);
  fw.machine.log_accesses = true;
  EXPECT_EQ(MessageBusRead(0x02, 0x08), 0x80000000u);
  ASSERT_EQ(fw.machine.log.size(), 3u);
  EXPECT_TRUE(fw.machine.log[0].write);
  EXPECT_EQ(fw.machine.log[0].address, 0xE00000D8u);
  EXPECT_EQ(fw.machine.log[0].value, 0u);
  EXPECT_EQ(fw.machine.log[1].address, 0xE00000D0u);
  // The command packs opcode 0x10, port 0x02, register 0x08 and the trailing 0xF0.
  EXPECT_EQ(fw.machine.log[1].value, 0x100208F0u);
  EXPECT_FALSE(fw.machine.log[2].write);
  EXPECT_EQ(fw.machine.log[2].address, 0xE00000D4u);
}

TEST_F(MessageBusTest, WriteIsExtendedAddressDataCommandInThatOrder) {
  fw.machine.log_accesses = true;
  MessageBusWrite(0x80, 0x2C, 0x86000040);
  ASSERT_EQ(fw.machine.log.size(), 3u);
  // The command goes last because it starts the transfer and the data must already be in place.
  // Here it is opcode 0x11, port 0x80, register 0x2C.
  const UINT64 want[3][2] = {{0xE00000D8, 0}, {0xE00000D4, 0x86000040}, {0xE00000D0, 0x11802CF0}};
  for (int i = 0; i < 3; i++) {
    EXPECT_TRUE(fw.machine.log[i].write) << i;
    EXPECT_EQ(fw.machine.log[i].width, 4u) << i;
    EXPECT_EQ(fw.machine.log[i].address, want[i][0]) << i;
    EXPECT_EQ(fw.machine.log[i].value, want[i][1]) << i;
  }
  EXPECT_EQ(Msg(0x80, 0x2C), 0x86000040u);
}

TEST_F(MessageBusTest, RecordedWriteIsThreeMemoryWritesThatReplay) {
  EfiLibInitialize(fw.image(), fw.st());
  MessageBusWriteRecord(0x02, 0x03, 0x6);
  EXPECT_EQ(fw.s3.Lines(), (std::vector<std::string>{"MEM32 0xE00000D8 = 0x0", "MEM32 0xE00000D4 = 0x6",
                                                      "MEM32 0xE00000D0 = 0x110203F0"}));
  EXPECT_EQ(Msg(0x02, 0x03), 0u); // recording writes nothing now
  // Replaying on a fresh machine shows that the script alone restores the value, with no state
  // from the first one.
  Machine resumed;
  resumed.StandardBoard();
  fw.s3.Replay(resumed);
  EXPECT_EQ(resumed.msgbus.Get(0x02, 0x03), 0x6u);
}

} // namespace
} // namespace zarn::fwsim::testing
