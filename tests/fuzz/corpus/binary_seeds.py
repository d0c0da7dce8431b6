#!/usr/bin/env python3
"""Writes the seeds that are not text: disk answers in the byte order the
fuzz target's FuzzedDataProvider reads them, enumeration-cache records, and
the firmware targets' resource lists, register images and flash contents.
Run once from the top of the tree; the files it writes are committed."""
import os
import struct

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def put(rel, data):
    path = os.path.join(TOP, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class Provider:
    """Builds an input for libFuzzer's FuzzedDataProvider: byte strings come
    from the front, integers from the back (most significant byte last)."""

    def __init__(self):
        self.front = bytearray()
        self.back = bytearray()

    def bytes(self, b):
        self.front += b

    def int_in_range(self, lo, hi, value):
        rng, v, k = hi - lo, value - lo, 0
        while (rng >> (8 * k)) > 0:
            k += 1
        for i in reversed(range(k)):  # the first byte read is the most significant
            self.back.append((v >> (8 * i)) & 0xFF)

    def boolean(self, b):
        self.back.append(1 if b else 0)

    def data(self):
        return bytes(self.front) + bytes(reversed(self.back))


# ---- disk_answer_fuzz: the interfaces of the fuzz target, in its order.
ATA, MARVELL, SAT, SAS = 0, 1, 2, 3


def command(p, fn, cmd, buf=b""):
    p.int_in_range(0, 3, fn)
    p.int_in_range(-1, 27, cmd)
    p.int_in_range(0, 512, len(buf))
    p.bytes(buf)


def answer(p, data):
    p.boolean(False)
    p.int_in_range(0, 600, len(data))
    p.bytes(data)


def refuse(p, errno_index=0):
    p.boolean(True)
    p.int_in_range(0, 2, errno_index)


def sg_answer(p, data, dxfer_len, status=0, sense=b"", sense_len=0):
    answer(p, data)
    p.int_in_range(-8, dxfer_len + 8, 0)
    p.int_in_range(0, 255, status)
    p.boolean(True)  # host status 0
    p.boolean(True)  # driver status 0
    p.bytes(sense.ljust(32, b"\0"))
    p.int_in_range(0, 255, sense_len)


def ata_text(text, words):
    b = text.ljust(2 * words).encode()
    return b"".join(b[i + 1:i + 2] + b[i:i + 1] for i in range(0, len(b), 2))


def identify_page():
    page = bytearray(512)
    page[20:40] = ata_text("ZS1234567890", 10)
    page[46:54] = ata_text("SC61", 4)
    page[54:94] = ata_text("ZN-HAT5300-8T", 20)
    struct.pack_into("<H", page, 2 * 206, 0x003D)
    return checksummed(page)


def smart_values_page():
    page = bytearray(512)
    attrs = [(1, 100, 99, 0), (9, 98, 98, 12345), (194, 64, 50, 36), (190, 64, 50, 36), (5, 100, 100, 3)]
    for i, (aid, cur, worst, raw) in enumerate(attrs):
        at = 2 + 12 * i
        page[at] = aid
        page[at + 3] = cur
        page[at + 4] = worst
        page[at + 5:at + 11] = raw.to_bytes(6, "little")
    return checksummed(page)


def checksummed(page):
    page[511] = (-sum(page[:511])) & 0xFF
    return bytes(page)


def disk_answers():
    d = "tests/fuzz/corpus/disk_answer_fuzz/"
    p = Provider()  # IDENTIFY and SMART values over the ATA ioctls
    command(p, ATA, 7)
    answer(p, b"")  # HDIO_GET_IDENTITY: not a packet device
    answer(p, b"\x50\0\0\0" + identify_page())
    command(p, ATA, 1)
    answer(p, b"\x50\0\0\0" + smart_values_page())
    command(p, ATA, 9)
    refuse(p, 1)  # EINVAL: the interface is there
    put(d + "ata-identify-smart-values", p.data())

    p = Provider()  # the same pages through SAT pass-through
    command(p, SAT, 7)
    sg_answer(p, identify_page(), 512)
    command(p, SAT, 1)
    sg_answer(p, smart_values_page(), 512)
    command(p, SAT, 4, b"\0")
    # CHECK POWER MODE: check condition, descriptor sense with the registers
    sense = bytes([0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 0x0E, 0x09, 0x0C, 0, 0, 0, 0xFF])
    sg_answer(p, b"", 0, status=0x02, sense=sense, sense_len=len(sense))
    put(d + "sat-identify-smart-power", p.data())

    p = Provider()  # a refused ioctl, then a medium error in fixed sense
    command(p, SAT, 1)
    refuse(p, 0)
    command(p, SAT, 2)
    sense = bytes([0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x04])
    sg_answer(p, b"", 512, status=0x02, sense=sense, sense_len=len(sense))
    put(d + "sat-refused-and-medium-error", p.data())


# ---- disk_tool_dump_fuzz: enumeration-cache records of 312 bytes.
def cache_record(index, slot, kind, unit, part, name, model, size, temp, lbs):
    rec = struct.pack("<5i", index, slot, kind, unit, part)
    rec += name.encode().ljust(16, b"\0") + ("/dev/" + name).encode().ljust(128, b"\0")
    rec += model.encode().ljust(132, b"\0") + struct.pack("<Qii", size, temp, lbs)
    assert len(rec) == 312
    return rec


def cache_records():
    d = "tests/fuzz/corpus/disk_tool_dump_fuzz/"
    put(d + "enum-cache-records",
        cache_record(1, -1, 0x01, 0, 0, "sda", "model of sda", 4000787030016, 33, 512) +
        cache_record(7, -1, 0x02, 2, 3, "sdb", "model of sdb", 4000787030016, 33, 4096))
    put(d + "enum-cache-unterminated", cache_record(2, -1, 0x01, 0, 0, "sdc", "m", 1, 0, 512)[:164] + b"x" * 148)


# ---- host_bridge_resources_fuzz: first byte odd SetBusNumbers, even SubmitResources.
def qword(kind, gran, flags, length, align, low=0):
    return struct.pack("<BHBBBQQQQQ", 0x8A, 0x2B, kind, 0, flags, gran, low, align, 0, length)


END = b"\x79\x00"


def host_bridge():
    d = "tests/firmware/fuzz/corpus/host_bridge_resources_fuzz/"
    put(d + "submit-io-and-memory", b"\0" + qword(1, 0, 0, 0x100, 0xFF) + qword(0, 32, 0, 0x300000, 0xFFFFF) + END)
    put(d + "submit-bus-prefetchable-memory64",
        b"\0" + qword(2, 0, 0, 4, 0) + qword(0, 32, 6, 0x1000, 0xFFF) + qword(0, 64, 0, 0x1000, 0xFFF) + END)
    put(d + "submit-bad-alignment-and-length",
        b"\0" + qword(1, 0, 0, 0x100, 0xFE) + qword(0, 32, 0, 0x100000000, 0xFFF) + END)
    put(d + "bus-numbers-all", b"\1" + qword(2, 0, 0, 256, 0, 0) + END)
    put(d + "bus-numbers-two-ranges", b"\1" + qword(2, 0, 0, 1, 0, 0) + qword(2, 0, 0, 1, 0, 1) + END)


# ---- smm_outside_input_fuzz.
def microcode_update(revision=0x400, signature=0x00030673, flags=0x02, total=2048, data=2000):
    b = bytearray(total)
    struct.pack_into("<12I", b, 0, 1, revision, 0x20201231, signature, 0, 1, flags, data, total, 0, 0, 0)
    for i in range(48, 48 + data):
        b[i] = (i * 13 + revision) & 0xFF
    s = sum(struct.unpack_from("<%dI" % (total // 4), b))
    struct.pack_into("<I", b, 16, (-s) & 0xFFFFFFFF)
    return bytes(b)


VARIABLE_GUID = struct.pack("<IHH8B", 0xDDCF3616, 0x3275, 0x4164, 0x98, 0xB6, 0xFE, 0x85, 0x70, 0x7F, 0xFE, 0x7D)


def regs(eax=0xD042, ebx=0, ecx=0, edx=0, si=0, di=0, eflags=0, es=0):
    return struct.pack("<IIIIHxxHxxIHxx", eax, ebx, ecx, edx, si, di, eflags, es)


def nv_volume(size, state, variables):
    fv = bytearray(b"\xFF" * 0x48)
    struct.pack_into("<H", fv, 0x30, 0x48)
    fv += VARIABLE_GUID + struct.pack("<IBBHI", size, 0x5A, state, 0xFFFF, 0xFFFFFFFF)
    for vstate, attrs, name, data in variables:
        fv += struct.pack("<HBBIII", 0x55AA, vstate, 0, attrs, name, data) + VARIABLE_GUID
        fv += b"N" * name + b"D" * data
        while len(fv) % 4:
            fv += b"\xFF"
    return bytes(fv)


def smm():
    d = "tests/firmware/fuzz/corpus/smm_outside_input_fuzz/"
    update = microcode_update()
    erased = b"\xFF" * len(update)
    # bit 1 of the first byte puts ES:DI on the update; the rest splits in half
    put(d + "write-update", b"\x02" + regs(ebx=1, ecx=0x3000) + erased + update)
    put(d + "write-update-over-stored", b"\x02" + regs(ebx=1, ecx=0x3000) + update + microcode_update(revision=0x401))
    put(d + "presence", b"\x00" + regs(ebx=0))
    put(d + "read-slot-0", b"\x00" + regs(ebx=3, si=0, es=0x4000) + update + update)
    put(d + "nv-store-unwritten-size", b"\x01" + nv_volume(0xFFFFFFFF, 0xFE, []))
    put(d + "nv-store-variables",
        b"\x01" + nv_volume(0x1000, 0xFE, [(0x3F, 0x0B, 8, 5), (0x3F, 0x07, 10, 3), (0x3F, 0x01, 2, 2),
                                            (0x3F, 0x07, 8, 0x400)]))
    put(d + "nv-store-not-healthy", b"\x01" + nv_volume(0x9FB8, 0xFC, [(0xFF, 0x07, 10, 3)]))


if __name__ == "__main__":
    disk_answers()
    cache_records()
    host_bridge()
    smm()
