/*
 * Simulates expansion-unit chips behind the library's GPIO file and sleep hooks, so a test can set
 * inputs, inject faults and read back what was sent. A Chips object creates the one shared board
 * and installs the hooks; from then on a write finds its chip by path and is decoded by chip kind,
 * and a read turns that chip's state into hex text. A command that breaks the protocol is noted as
 * a violation but still takes effect.
 */
#include "system/platform/expansion_unit/chip.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "hw_seams.h"
#include "zarn/ebox.h"

namespace zarn::test::ebox {

namespace {

struct Board {
    std::mutex mu;
    std::map<std::string, Chip> chips;
    std::vector<std::string> events;
    std::vector<unsigned long> sleeps;
};

Board *g_board = nullptr;

std::string Hex(unsigned v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

// "/sys/class/scsi_host/host3/zarn_pm_gpio" gives "host3", the part between the last two slashes.
std::string HostOf(const std::string &path)
{
    const size_t e = path.rfind('/');
    const size_t b = path.rfind('/', e - 1);
    return path.substr(b + 1, e - b - 1);
}

bool Fails(std::set<int> &at, bool all, int n) { return all || at.count(n) > 0; }

void Command9705(Chip &c, unsigned cmd)
{
    if (cmd & ~0x3fffu) c.violations.push_back("bits beyond the command: " + Hex(cmd));
    // Strobes are active low. Setting pin 18 to 0x25 takes 0xb25 with both up, then 0xa25 with bit
    // 8 down; the second decodes to pin 16 + 2 and is kept in writes as 0x1225.
    const bool read = !(cmd & 0x200), write = !(cmd & 0x100);
    const bool was_read = !(c.last & 0x200), was_write = !(c.last & 0x100);
    const int pin = 16 + static_cast<int>((cmd >> 10) & 0xf);
    if (read && write) c.violations.push_back("both strobes down: " + Hex(cmd));
    if (read && !was_read) {
        // The pin must be selected, with both strobes up, before its strobe falls.
        if ((c.last & 0x3c00) != (cmd & 0x3c00) || was_write)
            c.violations.push_back("read strobe without selecting the pin: " + Hex(cmd));
        c.answer = c.Level9705(pin);
        c.have_answer = true;
    }
    // Only the falling edge latches, so repeating the command with the strobe still down adds no
    // second write.
    if (write && !was_write) {
        if ((c.last | 0x300) != (cmd | 0x300) || was_read)
            c.violations.push_back("write strobe without the data set up: " + Hex(cmd));
        c.latch[pin] = cmd & 0xff;
        c.writes.push_back(static_cast<unsigned>(pin << 8) | (cmd & 0xff));
    }
    c.last = cmd;
}

void Command3xxx(Chip &c, unsigned cmd)
{
    // 0x180 selects pin 3 and leaves the state word alone. Zero is excluded because it is the word
    // with all outputs clear.
    if (cmd != 0 && (cmd & ~0x380u) == 0) {
        c.selected = static_cast<int>(cmd >> 7);
        return;
    }
    if (cmd & ~0xffffu) c.violations.push_back("bits beyond the state word: " + Hex(cmd));
    c.word = cmd;
    c.writes.push_back(cmd);
}

int Write(const char *path, const char *data, int len)
{
    std::lock_guard<std::mutex> lock(g_board->mu);
    auto it = g_board->chips.find(path);
    if (it == g_board->chips.end()) return -1; // no chip: the file is not there
    Chip &c = it->second;
    const std::string text(data, static_cast<size_t>(len));
    // Counted before the fault check, so refused attempts use up numbers too.
    const int n = c.write_attempts++;
    if (Fails(c.fail_write, c.fail_all_writes, n)) {
        g_board->events.push_back(HostOf(path) + " w " + text + " failed");
        return 0;
    }
    char *end = nullptr;
    const unsigned cmd = static_cast<unsigned>(std::strtoul(text.c_str(), &end, 16));
    // The whole text must be one 0x number: even a trailing newline is a violation.
    if (text.rfind("0x", 0) != 0 || !end || *end) c.violations.push_back("not a command: " + text);
    c.commands.push_back(cmd);
    g_board->events.push_back(HostOf(path) + " w " + text);
    if (c.kind == ChipKind::Chip9705)
        Command9705(c, cmd);
    else
        Command3xxx(c, cmd);
    return len;
}

int GetKey(const char *path, const char *key, char *buf, int buflen)
{
    std::lock_guard<std::mutex> lock(g_board->mu);
    auto it = g_board->chips.find(path);
    if (it == g_board->chips.end()) return -1;
    Chip &c = it->second;
    const int n = c.read_attempts++;
    if (std::strcmp(key, "gpio") != 0 || Fails(c.fail_read, c.fail_all_reads, n)) {
        g_board->events.push_back(HostOf(path) + " r failed");
        return 0; // the key is not in the answer
    }
    unsigned v = 0;
    if (c.kind == ChipKind::Chip9705) {
        if (!c.have_answer) c.violations.push_back("answer read without a read strobe");
        v = c.answer;
    } else {
        if (c.selected < 0) c.violations.push_back("answer read without a selected pin");
        v = c.Level3xxx(c.selected);
    }
    ++c.reads;
    const std::string text = Hex(v);
    g_board->events.push_back(HostOf(path) + " r " + text);
    if (static_cast<int>(text.size()) + 1 > buflen) return -1;
    std::memcpy(buf, text.c_str(), text.size() + 1);
    // The length includes the closing zero: "0x25" returns 5.
    return static_cast<int>(text.size()) + 1;
}

void Sleep(std::chrono::microseconds pause)
{
    const auto usec = static_cast<unsigned long>(pause.count());
    std::lock_guard<std::mutex> lock(g_board->mu);
    g_board->sleeps.push_back(usec);
    g_board->events.push_back("sleep " + std::to_string(usec));
}

constexpr zarn::hw::EboxGpioFileOps kOps = {Write, GetKey};

unsigned Bit(unsigned v, int from, int to) { return ((v >> from) & 1u) << to; }

} // namespace

unsigned Chip::Level9705(int pin) const
{
    unsigned v = 0;
    if (auto i = latch.find(pin); i != latch.end()) v |= i->second;
    if (auto i = input.find(pin); i != input.end()) v |= i->second;
    return v;
}

// With word 0x420 and power on, pin 4 reads its input | 0x18: bit 5 lands on bit 3 and bit 10 on
// bit 4. Power off adds 0x2.
unsigned Chip::Level3xxx(int pin) const
{
    unsigned v = 0;
    if (auto i = input.find(pin); i != input.end()) v = i->second;
    const unsigned off = powered ? 0 : 0x2;
    switch (pin) {
    case 1: return v | off;
    case 3: return v | off | ((word & 0x1f) << 2);
    case 4: return v | off | Bit(word, 5, 3) | Bit(word, 10, 4);
    case 5: return v | Bit(word, 11, 2) | Bit(word, 12, 3) | Bit(word, 15, 4);
    case 6: return v | off | (leds_on_pin6 ? (word & 0x1f) << 2 : 0);
    default: return v;
    }
}

Chips::Chips()
{
    // Thrown before anything changes, so the existing set keeps working. The board is made before
    // the hooks go in because they dereference it.
    if (g_board) throw std::logic_error("one set of simulated chips at a time");
    g_board = new Board;
    zarn::hw::EboxGpioFileOpsSet(&kOps);
    zarn::hw::SleepSet(Sleep);
}

Chips::~Chips()
{
    // Hooks come out first, so later library calls do not reach the deleted board.
    zarn::hw::EboxGpioFileOpsSet(nullptr);
    zarn::hw::SleepSet(nullptr);
    delete g_board;
    g_board = nullptr;
}

Chip &Chips::Host(unsigned host, ChipKind kind)
{
    Chip &c = At(GpioPath(host));
    c.kind = kind;
    return c;
}

Chip &Chips::At(const std::string &gpio_path)
{
    std::lock_guard<std::mutex> lock(g_board->mu);
    // Creates the chip on first use; until then the hooks answer -1 for its path. Map nodes do not
    // move, so the reference survives adding further chips.
    return g_board->chips[gpio_path];
}

// A live view: later calls extend it and TakeEvents empties it.
const std::vector<std::string> &Chips::Events() const { return g_board->events; }

std::vector<std::string> Chips::TakeEvents()
{
    std::lock_guard<std::mutex> lock(g_board->mu);
    std::vector<std::string> out;
    // The swap empties the log, so the next call returns only newer events; recorded sleeps stay.
    out.swap(g_board->events);
    return out;
}

std::vector<unsigned long> Chips::Sleeps() const
{
    std::lock_guard<std::mutex> lock(g_board->mu);
    return g_board->sleeps;
}

// Chips are looked up by exact text, so this must equal the path the library opens.
std::string GpioPath(unsigned host)
{
    return std::string(ZARN_EBOX_SCSI_HOST_DIR) + "host" + std::to_string(host) + "/" + ZARN_EBOX_GPIO_FILE;
}

} // namespace zarn::test::ebox
