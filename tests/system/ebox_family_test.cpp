// Fans, LEDs, power, power button and buzzer of each chip family, driven
// through a chip handle against a simulated chip; sleeps are recorded, not
// waited for.
#include <gtest/gtest.h>

#include <sys/sem.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "system/ebox_units.h"

namespace {

using zarn::test::EboxUnits;
using zarn::test::InAppliance;
using zarn::test::ebox::ChipKind;
using zarn::test::ebox::Chips;
using Events = std::vector<std::string>;
using Commands = std::vector<unsigned>;

int Code() { return ZARNLIBCErrorCodeGet(); }
// Resets the library's error code, so that a later Code() shows only what the call under test has
// set.
void ClearCode() { ZARNLIBCErrorSet(0, "", 0); }

TEST_F(EboxUnits, PowerFansAndSpeedOf9705)
{
    AddHost(1, Chip("0x9705", "DX420", "0", "/dev/sdb"));
    InAppliance(box, [&] {
        Chips chips;
        auto &chip = chips.Host(1, ChipKind::Chip9705);
        EboxHandle h = zarn::test::ChipHandle(1);
        chip.input[18] = 0x20 | 0x05 | 0x08; // on; fans 0 and 2 failed; bit 3 is no fan of a 3-fan unit
        EXPECT_EQ(h.IsPowerOn(&h, nullptr), 1);
        EXPECT_EQ(chip.reads, 3); // three passes
        EXPECT_EQ(h.WhichFanErr(&h, nullptr), 0x5);
        EXPECT_EQ(h.FanspeedGet(&h), 1); // a failed fan: the speed cannot be told
        chip.input[18] = 0x20;
        // Set level and speed read back are on different scales: level 3 reads back as 4 and level
        // 7 as 6. The loop ends at level 5, so the 1 read further down, with the unit off, is not
        // a leftover of the last setting.
        for (auto [level, speed] : {std::pair{7, 6}, {1, 1}, {3, 4}, {5, 5}}) {
            ASSERT_EQ(h.FanControl(&h, level), 1);
            EXPECT_EQ(h.FanspeedGet(&h), speed) << level;
        }
        // The low three bits would mean three failed fans, but with the power bit 0x20 clear they
        // count for nothing: no fan is blamed and the speed reads as 1.
        chip.input[18] = 0x07; // off
        EXPECT_EQ(h.IsPowerOn(&h, nullptr), 0);
        EXPECT_EQ(h.WhichFanErr(&h, nullptr), 0);
        EXPECT_EQ(h.FanspeedGet(&h), 1);
        // A failed read answers -1, which callers must keep apart from 0, a unit that is off.
        chip.fail_all_reads = true;
        ClearCode();
        EXPECT_EQ(h.IsPowerOn(&h, nullptr), -1);
        EXPECT_EQ(Code(), ZARN_E_EXTERNAL);
        // gtest evaluates the streamed part only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(chip.violations.empty()) << chip.violations.front();
    });
}

// Switching power is a pulse on bit 4 of pin 20: raise it, hold it, drop it. What matters is the
// order of the commands, the hold time, and that the semaphore is free again on the failing path
// too.
TEST_F(EboxUnits, PowerPulseOf9705HoldsAndEndsUnderTheLock)
{
    AddHost(1, Chip("0x9705", "DX420", "0", "/dev/sdb"));
    InAppliance(box, [&] {
        Chips chips;
        auto &chip = chips.Host(1, ChipKind::Chip9705);
        EboxHandle h = zarn::test::ChipHandle(1);
        chip.input[18] = 0x00; // off
        EXPECT_EQ(h.PowerControl(&h, 0), 0); // already off
        // Drops the events of the call that found the unit already off, so the next list belongs
        // to the switching-on alone.
        chips.TakeEvents();
        ASSERT_EQ(h.PowerControl(&h, 1), 1);
        Events ev = chips.TakeEvents();
        // Each write of pin 20 is three commands: 0x1000 selects the pin, 0x300 keeps both strobes
        // idle, and the middle command drops 0x100 to store the low byte. So 0x1310, 0x1210,
        // 0x1310 stores 0x10, and the second group stores 0x00 after 5000 microseconds.
        const Events pulse = {"host1 w 0x1310", "host1 w 0x1210", "host1 w 0x1310", "sleep 5000",
                              "host1 w 0x1300", "host1 w 0x1200", "host1 w 0x1300"};
        // The list may also hold commands sent before the pulse, so only its tail is compared;
        // this check keeps the iterator below from running ahead of begin().
        ASSERT_GE(ev.size(), pulse.size());
        EXPECT_EQ(Events(ev.end() - static_cast<long>(pulse.size()), ev.end()), pulse);
        EXPECT_EQ(chip.latch[20], 0x0u);
        // 1 is the free semaphore; a 0 left behind would block the next Wait on this chip.
        EXPECT_EQ(semctl(h.Semid, 0, GETVAL), 1);

        chip.input[18] = 0x20; // on; switching off holds the pulse for 7 s
        const int w = chip.write_attempts;
        chip.fail_write = {w + 3}; // the first command of the pulse's end
        ASSERT_EQ(h.PowerControl(&h, 0), 1);
        EXPECT_EQ(chips.Sleeps().back(), 7000000u);
        EXPECT_EQ(chip.latch[20], 0x0u); // the second try ended the pulse
        chip.input[18] = 0x00;
        // Two commands in a row fail this time, where a single failure was made good above. The
        // call then answers 0 and must still give the semaphore back.
        chip.fail_write = {chip.write_attempts + 3, chip.write_attempts + 4};
        ClearCode();
        EXPECT_EQ(h.PowerControl(&h, 1), 0);
        EXPECT_EQ(Code(), ZARN_E_EXTERNAL);
        EXPECT_EQ(semctl(h.Semid, 0, GETVAL), 1);
    });
}

// The steps build on each other: the checks compare the whole latch of pin 17 or 20, so they also
// show that bits set earlier were kept. Moving or dropping a step changes the values expected
// after it.
TEST_F(EboxUnits, LedsButtonBuzzerAndSwitchOf9705)
{
    AddHost(1, Chip("0x9705", "RX1240", "0", "/dev/sdb")); // 9E: supplies and buzzer
    InAppliance(box, [&] {
        Chips chips;
        auto &chip = chips.Host(1, ChipKind::Chip9705);
        EboxHandle h = zarn::test::ChipHandle(1);
        chip.input[18] = 0x20 | 0x40 | 0x80;
        int mask = 0;
        // The answer is the number of supplies and mask names them: 0x40 and 0x80 give a count of
        // 2 and mask 0x3.
        EXPECT_EQ(h.RedundantPowerStatGet(&h, &mask), 2);
        EXPECT_EQ(mask, 3);
        // Status 4 sets the disk's bit and status 3 clears it: disks 2 and 0 give 0x04 | 0x01 =
        // 0x05, and clearing disk 2 leaves 0x01.
        ASSERT_EQ(h.LedDiskStatusControl(&h, 4, 2), 1);
        ASSERT_EQ(h.LedDiskStatusControl(&h, 4, 0), 1);
        EXPECT_EQ(chip.latch[17], 0x05u);
        ASSERT_EQ(h.LedDiskStatusControl(&h, 3, 2), 1);
        EXPECT_EQ(chip.latch[17], 0x01u);
        ClearCode();
        EXPECT_EQ(h.LedDiskStatusControl(&h, 4, 5), 0);
        EXPECT_EQ(Code(), ZARN_E_BAD_PARAM);
        ASSERT_EQ(h.LedDiskStatusAllControl(&h, 4), 1);
        EXPECT_EQ(chip.latch[17], 0x1fu);
        ASSERT_EQ(h.LedDiskLight(&h, 0), 1);
        EXPECT_EQ(chip.latch[17], 0x5fu); // off is a 1
        ASSERT_EQ(h.DeepSleepLedCtl(&h, 1), 1);
        EXPECT_EQ(chip.latch[17], 0xdfu);
        // Mode 5 sets bits 2 and 3 together, 0x04 | 0x08 = 0x0c; mode 3 is refused with 0.
        ASSERT_EQ(h.LedRaidReadyControl(&h, 5), 1);
        EXPECT_EQ(chip.latch[20], 0x0cu);
        EXPECT_EQ(h.LedRaidReadyControl(&h, 3), 0);
        chips.TakeEvents();
        ASSERT_EQ(h.PsuBuzzerMute(&h), 1);
        const Events ev = chips.TakeEvents();
        // Muting raises bit 5 of pin 17 and drops it again, with a short sleep between the steps.
        // The byte goes 0xdf, 0xff, 0xdf, so the LED bits that share the pin stay as they were.
        const Events mute = {"host1 w 0x7df", "host1 w 0x6df", "host1 w 0x7df", "sleep 10",
                             "host1 w 0x7ff", "host1 w 0x6ff", "host1 w 0x7ff", "sleep 10",
                             "host1 w 0x7df", "host1 w 0x6df", "host1 w 0x7df"};
        EXPECT_EQ(Events(ev.end() - static_cast<long>(mute.size()), ev.end()), mute);
        EXPECT_EQ(h.IsPowerBtnDisabled(&h), 0);
        ASSERT_EQ(h.PowerBtnDisableSet(&h, 1), 1);
        EXPECT_EQ(h.IsPowerBtnDisabled(&h), 1);
        // Reading a 9705 pin takes three commands of its own, so even an unchanged setting adds
        // three; a write would add three more.
        const size_t sent = chip.commands.size();
        EXPECT_EQ(h.PowerBtnDisableSet(&h, 1), 1); // already so: no write
        EXPECT_EQ(chip.commands.size(), sent + 3); // the one read
        EXPECT_EQ(chip.latch[20], 0x2cu);
        chip.input[19] = 0x1;
        EXPECT_EQ(h.SwitchModeGet(&h), 1);
        EXPECT_TRUE(chip.violations.empty()) << chip.violations.front();
    });
}

// With error_handle at yes the operations answer from fixed values and must leave the chip alone,
// which the empty command list at the end of each half proves.
TEST_F(EboxUnits, ErrorHandlingStateGivesFixedAnswersWithoutGpio)
{
    for (auto [host, type, model] : {std::tuple{1u, "0x9705", "RX1240"}, {2u, "0x3826", "DX510"}}) {
        zarn::test::InfoKeys keys = Chip(type, model, "0", "/dev/sdb");
        // Chip() already lists error_handle, so its value is replaced in place instead of adding a
        // second key of that name.
        for (auto &[key, value] : keys)
            if (key == "error_handle") value = "yes";
        AddHost(host, keys);
    }
    InAppliance(box, [&] {
        Chips chips;
        auto &c9 = chips.Host(1, ChipKind::Chip9705);
        auto &c3 = chips.Host(2, ChipKind::Chip3xxx);
        EboxHandle h9 = zarn::test::ChipHandle(1);
        EboxHandle h3 = zarn::test::ChipHandle(2);
        int mask = 0;
        ClearCode();
        EXPECT_EQ(h9.SwitchModeGet(&h9), -2);
        EXPECT_EQ(Code(), 0);
        EXPECT_EQ(h9.FanspeedGet(&h9), 6);
        EXPECT_EQ(h9.RedundantPowerStatGet(&h9, &mask), 255);
        EXPECT_EQ(h9.IsPowerOn(&h9, nullptr), 1);
        EXPECT_EQ(h9.WhichFanErr(&h9, nullptr), 0);
        EXPECT_EQ(h9.IsPowerBtnDisabled(&h9), 0);
        // These two setters answer 0 in this state, while the setters below answer 1 although
        // nothing was sent. A 1 is therefore no proof that the hardware changed.
        EXPECT_EQ(h9.DeepSleepLedCtl(&h9, 1), 0);
        EXPECT_EQ(h9.LedDiskLight(&h9, 1), 0);
        EXPECT_EQ(h9.FanControl(&h9, 1), 1);
        EXPECT_EQ(h9.PowerControl(&h9, 1), 1);
        EXPECT_EQ(h9.LedRaidReadyControl(&h9, 1), 1);
        EXPECT_EQ(h9.LedDiskStatusControl(&h9, 4, 1), 1);
        EXPECT_EQ(h9.LedDiskStatusAllControl(&h9, 4), 1);
        EXPECT_EQ(h9.PsuBuzzerMute(&h9), 1);
        EXPECT_EQ(h9.PowerBtnDisableSet(&h9, 1), 1);
        EXPECT_TRUE(c9.commands.empty());
        ClearCode();
        // The same -2 comes with an error code on a 3xxx chip but without one on a 9705, so the
        // answer, not the code, is what both families have in common.
        EXPECT_EQ(h3.SwitchModeGet(&h3), -2);
        EXPECT_EQ(Code(), ZARN_E_EXTERNAL);
        EXPECT_EQ(h3.FanspeedGet(&h3), 6);
        EXPECT_EQ(h3.IsPowerOn(&h3, nullptr), 1);
        EXPECT_EQ(h3.WhichFanErr(&h3, nullptr), 0);
        EXPECT_EQ(h3.IsPowerBtnDisabled(&h3), 0);
        EXPECT_EQ(h3.FanControl(&h3, 1), 1);
        EXPECT_EQ(h3.PowerControl(&h3, 1), 1);
        EXPECT_EQ(h3.PowerBtnDisableSet(&h3, 1), 1);
        EXPECT_EQ(h3.LedDiskStatusAllControl(&h3, 4), 1);
        EXPECT_EQ(h3.MaxDiskGet(&h3), -1);
        EXPECT_TRUE(c3.commands.empty());
    });
}

TEST_F(EboxUnits, FanChecksOf3xxxSampleAndRetry)
{
    AddHost(1, Chip("0x3726", "DX400", "0", "/dev/sdb"));  // 3A: plain check
    AddHost(2, Chip("0x3826", "DX510", "0", "/dev/sdc"));  // 3C: sampled on pin 1
    AddHost(3, Chip("0x3726", "RX1210", "0", "/dev/sdd")); // 3G: sampled on pin 6, bits 0 and 2 exchanged
    InAppliance(box, [&] {
        Chips chips;
        auto &plain = chips.Host(1, ChipKind::Chip3xxx);
        auto &c3c = chips.Host(2, ChipKind::Chip3xxx);
        auto &c3g = chips.Host(3, ChipKind::Chip3xxx);
        EboxHandle hp = zarn::test::ChipHandle(1);
        EboxHandle hc = zarn::test::ChipHandle(2);
        EboxHandle hg = zarn::test::ChipHandle(3);

        // A value handed in is judged in place of a read: 0x1 is a fault at once, while 0x3 is
        // answered 0 after three waits of 100000 microseconds. Neither sends a command, as the
        // single 0x200 further down shows.
        int value = 0x1;
        EXPECT_EQ(hp.WhichFanErr(&hp, &value), 1);
        EXPECT_TRUE(chips.Sleeps().empty());
        value = 0x3;
        EXPECT_EQ(hp.WhichFanErr(&hp, &value), 0);
        EXPECT_EQ(chips.Sleeps(), (std::vector<unsigned long>{100000, 100000, 100000}));
        plain.input[4] = 0x1;
        EXPECT_EQ(hp.WhichFanErr(&hp, nullptr), 1);
        EXPECT_EQ(plain.commands, (Commands{0x200}));
        plain.fail_all_reads = true;
        EXPECT_EQ(hp.WhichFanErr(&hp, nullptr), -1);

        // The fan bits start at bit 2 of the pin, so fan 1 is 0x2 << 2 = 0x8 there and 0x2 in the
        // answer. A 3xxx read command is the pin number shifted left by seven, 0x80 for pin 1,
        // sent once per sample.
        c3c.input[1] = 0x2 << 2; // fan 1
        EXPECT_EQ(hc.WhichFanErr(&hc, nullptr), 0x2);
        EXPECT_EQ(c3c.commands, (Commands{0x80, 0x80, 0x80}));
        // Fan 1's bit is still set in the input, yet a unit that is off reports no fault.
        c3c.powered = false;
        EXPECT_EQ(hc.WhichFanErr(&hc, nullptr), 0);
        EXPECT_EQ(c3c.commands.size(), 4u); // one sample only

        // The pin holds 0x1 << 2 = 0x4, which is fan bit 0; after bits 0 and 2 change places the
        // answer is 0x4, fan 2.
        c3g.input[6] = 0x1 << 2; // fan 0 as the chip reads it
        EXPECT_EQ(hg.WhichFanErr(&hg, nullptr), 0x4);
        EXPECT_EQ(c3g.commands, (Commands{0x300, 0x300, 0x300}));
    });
}

// A 3xxx chip takes its outputs as one word, so changing a field means reading pins 3, 4 and 5,
// altering the field and writing everything back. The checks compare the whole word to show that
// the neighbouring bits survive.
TEST_F(EboxUnits, StateWordChangesOf3xxx)
{
    AddHost(1, Chip("0x3826", "DX510", "0", "/dev/sdb"));  // 3C: power button
    AddHost(2, Chip("0x3726", "RX1220", "0", "/dev/sdc")); // 3H: supplies and buzzer
    InAppliance(box, [&] {
        Chips chips;
        auto &c = chips.Host(1, ChipKind::Chip3xxx);
        auto &ch = chips.Host(2, ChipKind::Chip3xxx);
        EboxHandle h = zarn::test::ChipHandle(1);
        EboxHandle hh = zarn::test::ChipHandle(2);
        // Bit 15 is the button lock and must come through: level 1 adds 0x420 to 0x8000, and level
        // 6 clears those bits again.
        c.word = 0x8000;
        ASSERT_EQ(h.FanControl(&h, 1), 1);
        EXPECT_EQ(c.writes.back(), 0x8420u);
        EXPECT_EQ(c.commands, (Commands{0x180, 0x200, 0x280, 0x8420})); // status, pin 4, pin 5, the word
        EXPECT_EQ(h.FanspeedGet(&h), 4);
        ASSERT_EQ(h.FanControl(&h, 6), 1);
        EXPECT_EQ(c.writes.back(), 0x8000u);
        EXPECT_EQ(h.FanspeedGet(&h), 6);
        EXPECT_EQ(h.FanControl(&h, 10), 0);
        // The modes share a field: mode 2 clears 0x800 and sets 0x1000. Mode 5, which a 9705
        // accepts, is refused here.
        c.word = 0x800;
        ASSERT_EQ(h.LedRaidReadyControl(&h, 2), 1);
        EXPECT_EQ(c.writes.back(), 0x1000u);
        EXPECT_EQ(h.LedRaidReadyControl(&h, 5), 0);
        ASSERT_EQ(h.LedDiskStatusControl(&h, 4, 4), 1);
        EXPECT_EQ(c.writes.back(), 0x1010u);
        EXPECT_EQ(h.LedDiskStatusControl(&h, 7, 1), 0);
        ASSERT_EQ(h.LedDiskStatusAllControl(&h, 3), 1);
        EXPECT_EQ(c.writes.back(), 0x1000u);
        // Locking adds bit 15, 0x1000 | 0x8000 = 0x9000. Asking again finds the bit set and writes
        // nothing.
        ASSERT_EQ(h.PowerBtnDisableSet(&h, 1), 1);
        EXPECT_EQ(c.writes.back(), 0x9000u);
        const size_t n = c.writes.size();
        EXPECT_EQ(h.PowerBtnDisableSet(&h, 1), 1);
        EXPECT_EQ(c.writes.size(), n);
        c.input[5] = 0x20;
        EXPECT_EQ(h.SwitchModeGet(&h), 1);

        // The pulse replaces the whole word: every output is 0 after it.
        c.powered = true;
        chips.TakeEvents();
        ASSERT_EQ(h.PowerControl(&h, 0), 1);
        // Only the power state is read first; 0x40 is then written on its own, not merged into the
        // 0x9000 that was there.
        EXPECT_EQ(chips.TakeEvents(), (Events{"host1 w 0x200", "host1 r 0x0", "host1 w 0x40", "sleep 7000000", "host1 w 0x0"}));
        EXPECT_EQ(c.word, 0u);
        c.powered = false;
        // Counted from zero, the call's commands are the power read, the 0x40, the end and its
        // second try, so +2 and +3 make both tries of the end fail.
        c.fail_write = {c.write_attempts + 2, c.write_attempts + 3};
        ClearCode();
        EXPECT_EQ(h.PowerControl(&h, 1), 0);
        EXPECT_EQ(Code(), ZARN_E_EXTERNAL);
        EXPECT_EQ(c.word, 0x40u); // the chip never got the end
        EXPECT_EQ(semctl(h.Semid, 0, GETVAL), 1);

        ch.word = 0x11;
        ASSERT_EQ(hh.PsuBuzzerMute(&hh), 1);
        // Bit 13 (0x2000) goes up and down again while the 0x11 already there is kept.
        EXPECT_EQ(ch.writes, (Commands{0x11, 0x2011, 0x11}));
        ch.input[4] = 0x40;
        int mask = 0;
        // 0x40 alone gives a count of 1 and mask 0x2, so the mask is not just the pin shifted
        // right by six, which would be 0x1.
        EXPECT_EQ(hh.RedundantPowerStatGet(&hh, &mask), 1);
        EXPECT_EQ(mask, 2);
        ch.powered = false; // a unit that is off still tells its supplies
        EXPECT_EQ(hh.RedundantPowerStatGet(&hh, &mask), 1);
        EXPECT_TRUE(c.violations.empty()) << c.violations.front();
        EXPECT_TRUE(ch.violations.empty()) << ch.violations.front();
    });
    // The refused calls above, level 10, mode 5 and status 7, each leave a message in the system
    // log besides answering 0.
    EXPECT_TRUE(box.SyslogHas("Unsupport fan control"));
    EXPECT_TRUE(box.SyslogHas("Unsupport raid ready led control"));
    EXPECT_TRUE(box.SyslogHas("Unsupport disk status led control"));
}

} // namespace
