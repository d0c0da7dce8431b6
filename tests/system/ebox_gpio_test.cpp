// The GPIO command sequences of both chip families against simulated chips:
// what reaches the chip for a read and for a write, the bit exchanges of
// some models, the masks that keep a change inside its field, and faults.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/sem.h>

#include <string>
#include <vector>

#include "system/ebox_units.h"

namespace {

using zarn::test::EboxUnits;
using zarn::test::InAppliance;
using zarn::test::ebox::ChipKind;
using zarn::test::ebox::Chips;
using Commands = std::vector<unsigned>;

int SemValue(const EboxHandle &h) { return semctl(h.Semid, 0, GETVAL); }

TEST_F(EboxUnits, ReadOfA9705PinSelectsStrobesAndReturnsTheAnswer)
{
    AddHost(2, Chip("0x9705", "DX420", "0", "/dev/sdb"));
    InAppliance(box, [&] {
        Chips chips;
        auto &chip = chips.Host(2, ChipKind::Chip9705);
        chip.input[18] = 0x25;
        EboxHandle h = zarn::test::ChipHandle(2);
        EXPECT_EQ(h.PinMaskGet(&h, 15), 0xff);
        EXPECT_EQ(h.PinMaskGet(&h, 31), 0xff);
        EXPECT_EQ(h.PinMaskGet(&h, 16), 0);
        EXPECT_EQ(h.PinMaskGet(&h, 20), 0x1000);
        unsigned v = 0;
        ASSERT_EQ(EboxGpioInfoGet(18, &h, &v, 1), 1);
        EXPECT_EQ(v, 0x25u);
        EXPECT_EQ(chip.commands, (Commands{0xb00, 0x900, 0xb00}));
        EXPECT_EQ(chip.reads, 1);
        EXPECT_TRUE(chip.violations.empty()) << chip.violations.front();
        EXPECT_EQ(SemValue(h), 1); // taken and given back
        EXPECT_EQ(EboxGpioInfoGet(0, &h, &v, 1), 0);
        EXPECT_EQ(chip.commands.size(), 3u);
    });
}

TEST_F(EboxUnits, WriteOfA9705PinStrobesTheDataIn)
{
    AddHost(2, Chip("0x9705", "DX420", "0", "/dev/sdb"));
    InAppliance(box, [&] {
        Chips chips;
        auto &chip = chips.Host(2, ChipKind::Chip9705);
        chip.latch[20] = 0x20; // the power button is locked
        EboxHandle h = zarn::test::ChipHandle(2);
        ASSERT_EQ(h.FanControl(&h, 3), 1);
        // Read pin 20 (0x20), then write code 2 beside what was there.
        EXPECT_EQ(chip.commands, (Commands{0x1300, 0x1100, 0x1300, 0x1322, 0x1222, 0x1322}));
        EXPECT_EQ(chip.latch[20], 0x22u);
        EXPECT_TRUE(chip.violations.empty()) << chip.violations.front();
        EXPECT_EQ(SemValue(h), 1);
        ZARNLIBCErrorSet(0, "", 0);
        EXPECT_EQ(h.FanControl(&h, 0), 0);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_BAD_PARAM);
        EXPECT_EQ(h.FanControl(&h, 10), 0);
        EXPECT_EQ(chip.commands.size(), 6u);
    });
}

TEST_F(EboxUnits, ReadAndWriteOfA3xxxPinAreOneCommandEach)
{
    AddHost(1, Chip("0x3726", "DX400", "0", "/dev/sdb"));
    InAppliance(box, [&] {
        Chips chips;
        auto &chip = chips.Host(1, ChipKind::Chip3xxx);
        chip.input[4] = 0x40;
        EboxHandle h = zarn::test::ChipHandle(1);
        EXPECT_EQ(h.PinMaskGet(&h, 4), 0x200);
        unsigned v = 0;
        ASSERT_EQ(EboxGpioInfoGet(4, &h, &v, 1), 1);
        EXPECT_EQ(v, 0x40u);
        EXPECT_EQ(chip.commands, (Commands{0x200}));
        ASSERT_EQ(EboxGpioInfoSet(0, &h, 0x8011, 1), 1);
        EXPECT_EQ(chip.commands, (Commands{0x200, 0x8011}));
        EXPECT_EQ(chip.word, 0x8011u);
        EXPECT_TRUE(chip.violations.empty()) << chip.violations.front();
    });
}

// The exchanges of pin 20's bits on some 9705 models, as these units are
// specified; the chip itself stores what it is given.
TEST_F(EboxUnits, Pin20BitExchangesOf9705ModelsAreKeptAsSpecified)
{
    AddHost(1, Chip("0x9705", "DX420", "0", "/dev/sdb"));  // 9A: none
    AddHost(2, Chip("0x9705", "DX421", "0", "/dev/sdc"));  // 9B: bits 0/1 on read, 2/3 on write
    AddHost(3, Chip("0x9705", "RX1230", "0", "/dev/sdd")); // 9D: bits 0/1 on read
    InAppliance(box, [&] {
        Chips chips;
        for (unsigned host : {1u, 2u, 3u}) {
            auto &chip = chips.Host(host, ChipKind::Chip9705);
            chip.input[18] = 0x20; // on, no fan fault
        }
        struct Case {
            unsigned host;
            unsigned read_of_0x1;  // what a read of pin 20 stores when the chip holds 0x1
            int speed_after_level5; // FanControl 5 writes code 1
            unsigned latch_after_mode1; // LedRaidReadyControl 1 writes bit 2
        } cases[] = {{1, 0x1, 5, 0x4}, {2, 0x2, 4, 0x8}, {3, 0x2, 4, 0x4}};
        for (const Case &c : cases) {
            SCOPED_TRACE(c.host);
            auto &chip = chips.Host(c.host, c.host == 0 ? ChipKind::Chip9705 : ChipKind::Chip9705);
            EboxHandle h = zarn::test::ChipHandle(c.host);
            chip.latch[20] = 0x1;
            unsigned v = 0;
            ASSERT_EQ(EboxGpioInfoGet(20, &h, &v, 1), 1);
            EXPECT_EQ(v, c.read_of_0x1);
            chip.latch[20] = 0;
            ASSERT_EQ(h.FanControl(&h, 5), 1);
            EXPECT_EQ(chip.latch[20], 0x1u);
            EXPECT_EQ(h.FanspeedGet(&h), c.speed_after_level5);
            chip.latch[20] = 0;
            ASSERT_EQ(h.LedRaidReadyControl(&h, 1), 1);
            EXPECT_EQ(chip.latch[20], c.latch_after_mode1);
            EXPECT_TRUE(chip.violations.empty()) << chip.violations.front();
        }
    });
}

TEST_F(EboxUnits, SetOperationsChangeOnlyTheirOwnField)
{
    AddHost(1, Chip("0x9705", "DX420", "0", "/dev/sdb"));
    AddHost(2, Chip("0x3826", "DX510", "0", "/dev/sdc"));
    AddHost(3, Chip("0x3726", "QQ100", "0", "/dev/sdd"));
    InAppliance(box, [&] {
        Chips chips;
        auto &c9 = chips.Host(1, ChipKind::Chip9705);
        auto &c3 = chips.Host(2, ChipKind::Chip3xxx);
        auto &cq = chips.Host(3, ChipKind::Chip3xxx);
        EboxHandle h9 = zarn::test::ChipHandle(1);
        EboxHandle h3 = zarn::test::ChipHandle(2);
        EboxHandle hq = zarn::test::ChipHandle(3);

        // A 9705 answer with bits beyond the pin's data does not reach the
        // selector or the strobes of the write.
        c9.input[20] = 0xf03;
        ASSERT_EQ(h9.FanControl(&h9, 7), 1);
        EXPECT_EQ(c9.commands.back(), 0x1300u);
        EXPECT_EQ(c9.latch[20], 0x0u);
        EXPECT_TRUE(c9.violations.empty()) << c9.violations.front();
        c9.input.erase(20);
        // "disable" is a yes or no: 2 locks the button (bit 5) and nothing else.
        ASSERT_EQ(h9.PowerBtnDisableSet(&h9, 2), 1);
        EXPECT_EQ(c9.latch[20], 0x20u);
        ASSERT_EQ(h9.PowerBtnDisableSet(&h9, 0), 1);
        EXPECT_EQ(c9.latch[20], 0x0u);

        // A 3xxx status pin with more bits than the five disk LEDs.
        c3.input[3] = 0xff80;
        c3.word = 0;
        ASSERT_EQ(h3.LedDiskStatusAllControl(&h3, 4), 1);
        EXPECT_EQ(c3.writes.back(), 0x1fu);
        c3.input.erase(3);
        ASSERT_EQ(h3.PowerBtnDisableSet(&h3, 2), 1);
        EXPECT_EQ(c3.writes.back(), 0x801fu);
        EXPECT_EQ(h3.IsPowerBtnDisabled(&h3), 1);
        // An index beyond the chip's disks, or a negative one, writes nothing.
        const size_t before = c3.writes.size();
        EXPECT_EQ(h3.LedDiskStatusControl(&h3, 4, 5), 0);
        EXPECT_EQ(h3.LedDiskStatusControl(&h3, 4, -1), 0);
        EXPECT_EQ(c3.writes.size(), before);
        // A model of no group has no disk count: no index is one of its disks.
        EXPECT_EQ(hq.LedDiskStatusControl(&hq, 4, 0), 0);
        EXPECT_TRUE(cq.writes.empty());
        // The unit's LED of a chip that cannot count its disks is not guessed.
        EXPECT_TRUE(c3.violations.empty()) << c3.violations.front();
    });
}

TEST_F(EboxUnits, FailedStepsReleaseTheSemaphoreAndReport)
{
    AddHost(1, Chip("0x9705", "DX420", "0", "/dev/sdb"));
    AddHost(2, Chip("0x3726", "DX400", "0", "/dev/sdc"));
    InAppliance(box, [&] {
        Chips chips;
        auto &c9 = chips.Host(1, ChipKind::Chip9705);
        auto &c3 = chips.Host(2, ChipKind::Chip3xxx);
        EboxHandle h9 = zarn::test::ChipHandle(1);
        EboxHandle h3 = zarn::test::ChipHandle(2);

        // The write strobe (5th command) fails: answer 0, 0x2a00, lock given back.
        c9.fail_write = {4};
        ZARNLIBCErrorSet(0, "", 0);
        EXPECT_EQ(h9.LedDiskLight(&h9, 1), 0);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_EXTERNAL);
        EXPECT_EQ(SemValue(h9), 1);
        // The answer is missing.
        c9.fail_read = {1};
        unsigned v = 0;
        ZARNLIBCErrorSet(0, "", 0);
        EXPECT_EQ(EboxGpioInfoGet(18, &h9, &v, 1), 0);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_EXTERNAL);
        EXPECT_EQ(SemValue(h9), 1);

        // A semaphore that is gone: nothing reaches the chip.
        EboxHandle gone = h9;
        gone.Semid = semget(IPC_PRIVATE, 1, 0600);
        ASSERT_GE(gone.Semid, 0);
        semctl(gone.Semid, 0, IPC_RMID);
        const size_t sent = c9.commands.size();
        ZARNLIBCErrorSet(0, "", 0);
        EXPECT_EQ(gone.LedDiskStatusControl(&gone, 4, 1), 0);
        EXPECT_EQ(ZARNLIBCErrorCodeGet(), ZARN_E_EXTERNAL);
        EXPECT_EQ(EboxGpioInfoGet(18, &gone, &v, 1), 0);
        EXPECT_EQ(c9.commands.size(), sent);

        // 3xxx: the state word cannot be built, nothing is written.
        c3.fail_read = {0};
        EXPECT_EQ(h3.FanControl(&h3, 2), 0);
        EXPECT_TRUE(c3.writes.empty());
        EXPECT_EQ(SemValue(h3), 1);

        // Without a ReadGpio operation the value stays as it was.
        EboxHandle bare{};
        v = 0x77;
        EXPECT_EQ(EboxGpioInfoGet(5, &bare, &v, 1), 1);
        EXPECT_EQ(v, 0x77u);
        EXPECT_EQ(EboxGpioInfoSet(0, &bare, 1, 1), 1);
        EXPECT_EQ(EboxGpioInfoSet(0, nullptr, 1, 1), 0);
    });
    EXPECT_TRUE(box.SyslogHas("Write GPIO fail"));
    EXPECT_TRUE(box.SyslogHas("Wait fail"));
    EXPECT_TRUE(box.SyslogHas("semop fail semid"));
}

} // namespace
