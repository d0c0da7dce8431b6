// Pipe records of the transmitter on random bytes: the reader takes one
// read of up to 2048 bytes from a real pipe, refuses what is not one whole
// NUL-ended JSON record, and what it accepts is checked as a ticket record
// and shown for the log without crashing.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "debug_dat_transmitter.h"
#include "orbisense/json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    // First byte odd: the rest as raw bytes (short, overlong, no NUL);
    // even: the rest as the text of a record, NUL-filled to 2048 bytes.
    std::string bytes(reinterpret_cast<const char *>(data + 1), std::min(size - 1, kPipeRecordBytes));
    if (!(data[0] & 1)) bytes.resize(kPipeRecordBytes, '\0');
    int p[2];
    if (pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0) std::abort();
    if (!bytes.empty() && write(p[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    close(p[1]);
    DebugDatTransmitterDaemon d;
    Json::Value v;
    if (d.ReadPipeRecord(p[0], v)) {
        if (bytes.size() != kPipeRecordBytes || bytes.back() != '\0') std::abort();
        (void)IsTicketRecord(v);
        (void)RecordForLog(v);
        if (ZarnOrbisense::Json::ToString(v).empty()) std::abort();
    }
    close(p[0]);
    return 0;
}
