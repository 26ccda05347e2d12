// Wire layout of the packet records and the CRC-16.
#include "protocol/KvComProtocal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Bit-at-a-time CRC-16/MODBUS, independent of the table-driven code under test.
std::uint16_t BitwiseCrc16(const std::uint8_t* p, std::size_t n) {
    // Starting from 0xFFFF means that zero bytes give 0xFFFF, which is the value KnownValues
    // expects for length 0.
    unsigned crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        // The register shifts right, so the byte enters at the low end and its lowest bit is
        // handled first.
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return std::uint16_t(crc);
}

TEST(KvComPack, FieldsAreLittleEndianAtTheirWireOffsets) {
    struct Case {
        const char* field;
        TKvLe16 TKvComPack::*member;
        int offset;
    };
    const Case cases[] = {
        {"Head", &TKvComPack::Head, 0},     {"TypeID", &TKvComPack::TypeID, 2},
        {"Index", &TKvComPack::Index, 4},   {"Total", &TKvComPack::Total, 6},
        {"Length", &TKvComPack::Length, 8}, {"CRC", &TKvComPack::CRC, 522},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        TKvComPack p{};
        // The two bytes of 0x1234 differ, so a big-endian store would show up as 0x12 at the lower
        // offset.
        p.*c.member = std::uint16_t(0x1234);
        const std::uint8_t* b = p.Bytes();
        EXPECT_EQ(b[c.offset], 0x34);
        EXPECT_EQ(b[c.offset + 1], 0x12);
        // The rest of the record has to stay zero, which catches a member that is too wide or
        // overlaps its neighbour.
        for (int i = 0; i < int(sizeof p); ++i)
            if (i != c.offset && i != c.offset + 1) {
                ASSERT_EQ(b[i], 0) << "byte " << i;
            }

        // The opposite direction: raw bytes 0xCD, 0xAB must read back as 0xABCD.
        TKvComPack q{};
        q.Bytes()[c.offset] = 0xCD;
        q.Bytes()[c.offset + 1] = 0xAB;
        EXPECT_EQ(std::uint16_t(q.*c.member), 0xABCD);
    }
}

TEST(KvComPack, HeadRecordMatchesTheFirstTenBytes) {
    TKvComPack p{};
    for (int i = 0; i < int(sizeof p); ++i)
        p.Bytes()[i] = std::uint8_t(i * 7 + 1);
    const TKvComPack2 h = p.PackHead();
    EXPECT_EQ(std::memcmp(h.Bytes(), p.Bytes(), sizeof h), 0);
}

TEST(KvComPack, CreatePackGivesAHeadOnlyRecord) {
    for (const std::uint8_t id : {0, 10, 11, 13, 101, 102, 255}) {
        SCOPED_TRACE(int(id));
        const TKvComPack p = TKvComProtocal::CreatePack(id);
        // Index and Total are zero, and Length is 10, the size of the head alone, stored low byte
        // first at offset 8.
        const std::uint8_t head[10] = {0xC4, 0xA7, id, 0, 0, 0, 0, 0, 10, 0};
        EXPECT_EQ(std::memcmp(p.Bytes(), head, sizeof head), 0);
        for (int i = 10; i < int(sizeof p); ++i)
            ASSERT_EQ(p.Bytes()[i], 0) << "byte " << i;
    }
}

TEST(KvComPack, CrcWordLiesRightAfterThePayload) {
    struct Case {
        int length;
        int offset; // -1: no CRC word for this Length
    };
    // The CRC word starts at Length - 2, so Length 20 puts it at offset 18. Length 12 is the
    // smallest that has one, with an empty payload, and 524 is the largest, where the word falls
    // on the CRC member at 522.
    const Case cases[] = {{12, 10}, {13, 11}, {20, 18},  {523, 521}, {524, 522},
                          {10, -1}, {11, -1}, {525, -1}, {0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        TKvComPack p{};
        p.Length = std::uint16_t(c.length);
        // For a Length without a CRC word the call must change nothing, and CrcWord must then
        // return 0. The loop below checks both bytes of the word and that the rest of the payload
        // area stays zero.
        p.SetCrcWord(0xBEEF);
        for (int i = 10; i < int(sizeof p); ++i) {
            const int expected = i == c.offset ? 0xEF : i == c.offset + 1 ? 0xBE : 0;
            ASSERT_EQ(p.Bytes()[i], expected) << "byte " << i;
        }
        EXPECT_EQ(p.CrcWord(), c.offset < 0 ? 0 : 0xBEEF);
        if (c.length == 524) {
            EXPECT_EQ(std::uint16_t(p.CRC), 0xBEEF);
        }
    }
}

TEST(KvCalCRC16, KnownValues) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        int length;
        std::uint16_t crc;
    };
    const std::string check = "123456789";
    // A length of zero or below reads no bytes and leaves the start value, whatever the pointer
    // is.
    const Case cases[] = {
        {{check.begin(), check.end()}, 9, 0x4B37},
        {{}, 0, 0xFFFF},
        {{check.begin(), check.end()}, 0, 0xFFFF},
        {{check.begin(), check.end()}, -5, 0xFFFF},
        {{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}, 6, 0xCDC5}, // Modbus read request, sent as C5 CD
        {{0x01, 0x03, 0x00, 0x00, 0x00, 0x01}, 6, 0x0A84},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length);
        EXPECT_EQ(TKvComProtocal::CalCRC16(c.bytes.data(), c.length), c.crc);
    }
    EXPECT_EQ(TKvComProtocal::CalCRC16(nullptr, 0), 0xFFFF);
}

TEST(KvCalCRC16, MatchesBitwiseReferenceForAnyLengthAndAlignment) {
    std::mt19937 rng(7);
    // The 16 spare bytes keep the largest read inside the buffer: offset 15 plus 5000 bytes ends
    // at 5015 of 5016.
    std::vector<std::uint8_t> buf(5000 + 16);
    for (auto& b : buf)
        b = std::uint8_t(rng());
    std::vector<int> lengths;
    // Short lengths are tried one by one, and the longer ones sit around powers of two, where code
    // working in blocks changes from its main loop to its tail.
    for (int n = 0; n <= 40; ++n)
        lengths.push_back(n);
    for (int n : {63, 64, 65, 511, 512, 513, 524, 4096, 5000})
        lengths.push_back(n);
    for (int offset = 0; offset < 16; ++offset)
        for (int n : lengths) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << n);
            ASSERT_EQ(TKvComProtocal::CalCRC16(buf.data() + offset, n),
                      BitwiseCrc16(buf.data() + offset, std::size_t(n)));
        }
}

} // namespace
