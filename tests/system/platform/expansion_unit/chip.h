// Test-only stand-in for the expansion-unit chips behind "zarn_pm_gpio".
//
// The appliance kernel turns each write to a host's command file into one
// command to the port-multiplier chip and each read into the chip's answer.
// This stand-in serves the library's GPIO file I/O
// (zarn::hw::EboxGpioFileOpsSet) from one simulated chip per command-file
// path and the library's sleep (zarn::hw::SleepSet) from a recorder, so
// nothing waits. It follows the chips' command protocol, not the library:
//
// 9705 chips: a command carries the pin (16 to 30) as (pin - 16) << 10, two
// strobes that rest at 1 (bit 9 read, bit 8 write) and the data in bits 0 to
// 7. A falling read strobe latches the pin's level as the answer; a falling
// write strobe latches the data into the pin's outputs. A pin reads as its
// outputs OR its inputs.
//
// 3xxx chips: a command whose bits all lie in 7 to 9 selects pin command >> 7
// for reading; any other command is the whole output state word. The pins
// read back as the table of the chip gives them (power, fans, outputs).
//
// Every command, answer and sleep goes to one event log, in order.
#ifndef ZARN_TEST_PLATFORM_EBOX_CHIP_H
#define ZARN_TEST_PLATFORM_EBOX_CHIP_H

#include <map>
#include <set>
#include <string>
#include <vector>

namespace zarn::test::ebox {

enum class ChipKind { Chip9705, Chip3xxx };

struct Chip {
    ChipKind kind = ChipKind::Chip9705;
    // What the test sets.
    std::map<int, unsigned> input;  // input bits per pin
    std::map<int, unsigned> latch;  // 9705: output bits per pin
    unsigned word = 0;              // 3xxx: output state word
    bool powered = true;            // 3xxx: bit 1 of pins 1, 3, 4 and 6 is set while off
    bool leds_on_pin6 = false;      // 3xxx: the disk LEDs read back on pin 6 (later chips)
    // Faults: the n-th write or read from now (0-based), or all of them.
    std::set<int> fail_write;
    std::set<int> fail_read;
    bool fail_all_writes = false;
    bool fail_all_reads = false;

    // What the chip saw.
    std::vector<unsigned> commands;        // every command that reached it
    std::vector<unsigned> writes;          // 9705: (pin << 8) | data latched; 3xxx: state words
    std::vector<std::string> violations;   // commands against the protocol
    int reads = 0;                         // answers given

    // Protocol state.
    unsigned last = 0x300;  // 9705: the previous command; strobes at rest
    int selected = -1;      // 3xxx: the pin selected for reading
    bool have_answer = false;
    unsigned answer = 0;
    int write_attempts = 0;
    int read_attempts = 0;

    unsigned Level9705(int pin) const;
    unsigned Level3xxx(int pin) const;
};

// The simulated chips of one test body, keyed by command-file path, and the
// recorder of sleeps. Install() puts them behind the library's seams;
// the destructor takes them away again.
class Chips {
public:
    Chips();
    ~Chips();
    Chips(const Chips &) = delete;
    Chips &operator=(const Chips &) = delete;

    // The chip of host N ("/sys/class/scsi_host/hostN/zarn_pm_gpio").
    Chip &Host(unsigned host, ChipKind kind);
    Chip &At(const std::string &gpio_path);
    // Everything in order: "host3 w 0x300", "host3 r 0x25", "sleep 5000".
    const std::vector<std::string> &Events() const;
    std::vector<std::string> TakeEvents();
    std::vector<unsigned long> Sleeps() const;
};

std::string GpioPath(unsigned host);

} // namespace zarn::test::ebox

#endif
