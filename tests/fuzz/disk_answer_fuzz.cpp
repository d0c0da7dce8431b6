// The command interfaces on random disk answers: the data the disk sends
// (with a random residue), the SCSI status, sense data and its length, the
// host and driver status and the ATA registers, for every command of every
// interface; then the readers of the pages (IDENTIFY texts, SMART
// attributes, sums). Nothing crashes or writes past a 512-byte buffer.
#define ZARN_SRC "disk_answer_fuzz"
#include <fuzzer/FuzzedDataProvider.h>

#include <fcntl.h>
#include <linux/hdreg.h>
#include <scsi/scsi_ioctl.h>
#include <scsi/sg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "smartctl/smart_internal.h"

namespace {

// Sends random commands through the four command interfaces while Answer serves their ioctls from
// the fuzz input, then runs the page readers on the buffer of each command that succeeded. Answer
// has no context argument, so it reaches the provider through gIn and takes its bytes in between
// the main loop's own choices. The provider is a local of LLVMFuzzerTestOneInput: gIn must be set
// before the hook goes in and the hook removed before the provider dies.
FuzzedDataProvider *gIn = nullptr;

// A disk that answers whatever the input says.
int Answer(int, unsigned long request, void *arg)
{
    FuzzedDataProvider &in = *gIn;
    if (in.ConsumeBool()) {
        errno = in.PickValueInArray({EIO, EINVAL, ENOTTY});
        return -1;
    }
    if (!arg) return 0;
    // Up to 600 bytes, more than a sector, so each case below cuts the copy to its buffer.
    std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 600));
    switch (request) {
    case HDIO_GET_IDENTITY: std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), 512), static_cast<uint8_t *>(arg)); break;
    // Four header bytes come before the sector in this request's buffer.
    case HDIO_DRIVE_CMD: std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), 4 + 512), static_cast<uint8_t *>(arg)); break;
    case SCSI_IOCTL_SEND_COMMAND:
        // The data follows two 4-byte length fields, hence the offset of 8.
        std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), 540), static_cast<uint8_t *>(arg) + 8);
        break;
    case SG_IO: {
        auto *h = static_cast<sg_io_hdr_t *>(arg);
        if (h->dxfer_direction == SG_DXFER_FROM_DEV && h->dxferp)
            std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), h->dxfer_len), static_cast<uint8_t *>(h->dxferp));
        // For a 512-byte transfer this gives -8 to 520, so code that subtracts the residue meets
        // results below zero and above the length.
        h->resid = in.ConsumeIntegralInRange<int>(-8, static_cast<int>(h->dxfer_len) + 8);
        h->status = in.ConsumeIntegral<uint8_t>();
        // Zero about half the time, so that many answers get past the transport checks.
        h->host_status = in.ConsumeBool() ? 0 : in.ConsumeIntegral<uint16_t>();
        h->driver_status = in.ConsumeBool() ? 0 : in.ConsumeIntegral<uint16_t>();
        std::vector<uint8_t> sense = in.ConsumeBytes<uint8_t>(h->mx_sb_len);
        if (h->sbp) std::copy(sense.begin(), sense.end(), h->sbp);
        // Drawn apart from the sense bytes copied above, so it can claim up to 255 whatever
        // mx_sb_len was.
        h->sb_len_wr = in.ConsumeIntegral<uint8_t>();
        break;
    }
    default: errno = ENOTTY; return -1;
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    gIn = &in;
    static const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    zarn::hw::IoctlSet(zarn::hw::IoctlDevice::Disk, Answer);
    const SmartCommandFn fns[] = {ata_command_interface, marvell_command_interface, sat_command_interface,
                                  sas_command_interface};
    // Choosing the interface and command uses up input, so the loop ends.
    while (in.remaining_bytes() > 0) {
        const SmartCommandFn fn = in.PickValueInArray(fns);
        const int command = in.ConsumeIntegralInRange<int>(-1, 27);
        std::vector<unsigned char> buf(512);
        const size_t n = std::min<size_t>(buf.size(), in.ConsumeIntegralInRange<size_t>(0, 512));
        std::vector<uint8_t> seed = in.ConsumeBytes<uint8_t>(n);
        std::copy(seed.begin(), seed.end(), buf.begin());
        if (fn(fd, command, buf.data()) != 0) continue;
        char text[65];
        const auto *words = reinterpret_cast<const uint16_t *>(buf.data());
        AtaIdentifyStringGet(text, words + 10, 20);
        AtaIdentifyStringGet(text, words + 23, 8);
        AtaIdentifyStringGet(text, words + 27, 40);
        // text holds the last string read, the 40-byte model, so a longer one means a missing
        // terminator.
        if (std::strlen(text) > 40) std::abort();
        (void)AtaSectorChecksum(buf.data());
        (void)SmartTemperatureAttrGet(buf.data());
        (void)SmartAirflowTemperatureAttrGet(buf.data());
        char raw[SMART_ATTR_RAW_TEXT_SIZE];
        // The attribute entries are 12 bytes each and start after a 2-byte version.
        for (int i = 0; i < SMART_ATTR_COUNT; ++i) (void)SmartAttrRawValueParse(raw, buf.data() + 2 + 12 * i);
    }
    zarn::hw::IoctlSet(zarn::hw::IoctlDevice::Disk, nullptr);
    gIn = nullptr;
    return 0;
}
