// IDENTIFY texts and the SMART attribute values, over byte-exact pages.
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "zarn/smart.h"

namespace {

// ATA stores two characters per word, the first in the high byte.
void PutText(unsigned char *page, int word, const std::string &text)
{
    // The condition amounts to i < text.size(). An odd last character gets a blank as its partner,
    // so whole words are written.
    for (size_t i = 0; i + 1 < text.size() + 1; i += 2) {
        // The later character of a pair goes to the lower address: "D-" is stored as '-', 'D',
        // which a little-endian word read turns into 'D' in the high byte.
        page[2 * word + i] = static_cast<unsigned char>(i + 1 < text.size() ? text[i + 1] : ' ');
        page[2 * word + i + 1] = static_cast<unsigned char>(text[i]);
    }
}

TEST(AtaIdentifyStringGet, SwapsEachWordAndTrims)
{
    unsigned char page[512];
    // Blanks everywhere mean the 20-byte field at word 10 holds the 16 characters and four more
    // blanks, and the field at word 100 has nothing left after trimming.
    std::memset(page, ' ', sizeof page);
    PutText(page, 10, "   WD-WCC4E123  ");
    char out[65];
    AtaIdentifyStringGet(out, reinterpret_cast<const uint16_t *>(page) + 10, 20);
    EXPECT_STREQ(out, "WD-WCC4E123");
    AtaIdentifyStringGet(out, reinterpret_cast<const uint16_t *>(page) + 100, 8);
    EXPECT_STREQ(out, "");
    // At most 64 bytes are taken.
    AtaIdentifyStringGet(out, reinterpret_cast<const uint16_t *>(page), 200);
    EXPECT_LE(std::strlen(out), 64u);
}

// A values page with the entries given as (id, 6 raw bytes).
std::array<unsigned char, 512> Values(std::initializer_list<std::pair<int, std::array<unsigned char, 6>>> entries)
{
    std::array<unsigned char, 512> p{};
    p[0] = 0x10;
    // Entries start at byte 2 and follow every 12 bytes, with the id at +0 and the raw value at +5
    // to +10.
    size_t off = 2;
    for (const auto &[id, raw] : entries) {
        p[off] = static_cast<unsigned char>(id);
        p[off + 3] = 100;
        std::memcpy(&p[off + 5], raw.data(), 6);
        off += 12;
    }
    return p;
}

TEST(SmartAttributes, TemperatureIsTheFirstRawByteOfItsAttribute)
{
    // 0x28 is 40. The 0x16 and 0x2E further on must not enter the result, as they would if all six
    // bytes were read as one number.
    auto page = Values({{9, {0x10, 0x27, 0, 0, 0, 0}}, {194, {0x28, 0x00, 0x16, 0x00, 0x2E, 0x00}}});
    EXPECT_EQ(SmartTemperatureAttrGet(page.data()), 40);
    // A page without attribute 190 gives -1, the same answer as a null page.
    EXPECT_EQ(SmartAirflowTemperatureAttrGet(page.data()), -1);
    auto airflow = Values({{190, {0x21, 0x12, 0x2d, 0, 0, 0}}});
    EXPECT_EQ(SmartAirflowTemperatureAttrGet(airflow.data()), 33);
    EXPECT_EQ(SmartTemperatureAttrGet(nullptr), -1);
}

TEST(SmartAttributes, OtherRawValuesAre48BitLittleEndian)
{
    // The top byte 0x86 sets bit 47, so a result built in 32 bits or sign-extended from 48 would
    // differ.
    auto page = Values({{9, {0x01, 0x02, 0x03, 0x04, 0x05, 0x86}}});
    char text[SMART_ATTR_RAW_TEXT_SIZE];
    // The parser takes the address of one entry, here the first at byte 2, not of the page.
    EXPECT_EQ(SmartAttrRawValueParse(text, page.data() + 2), 0x860504030201LL);
    EXPECT_STREQ(text, std::to_string(0x860504030201LL).c_str());
    EXPECT_EQ(SmartAttrRawValueParse(nullptr, page.data() + 2), -1);
    EXPECT_EQ(SmartAttrRawValueParse(text, nullptr), -1);
}

TEST(SmartAttributes, SectorChecksumAndWordSwap)
{
    std::array<unsigned char, 512> s{};
    s[0] = 0x10;
    // 0x10 + 0xF0 is 0x100, whose low byte is 0; adding 1 at byte 3 makes the low byte 1.
    s[511] = 0xF0;
    EXPECT_EQ(AtaSectorChecksum(s.data()), 0);
    s[3] = 1;
    EXPECT_EQ(AtaSectorChecksum(s.data()), 1);
    unsigned char w[2] = {0x12, 0x34};
    SmartWordSwap(w);
    EXPECT_EQ(w[0], 0x34);
    EXPECT_EQ(w[1], 0x12);
}

} // namespace
