#pragma once
// Packet records of the Kelvaro packet protocol. The records are byte-exact wire images: every
// 16-bit field is kept little-endian in memory, so a record can be written or read as raw bytes
// on a host of either byte order.

#include <cstddef>
#include <cstdint>
#include <type_traits>

inline constexpr std::uint16_t kKvPackHeadMarker = 0xA7C4; // bytes 0xC4 0xA7 on the wire
inline constexpr std::uint16_t kKvNoCRCMarker = 0x5E39;    // bytes 0x39 0x5E on the wire
inline constexpr int kKvPackHeadSize = 10;
inline constexpr int kKvPackDataSize = 512;
inline constexpr int kKvPackMaxSize = 524;
inline constexpr std::uint8_t kKvAckRequestFlag = 0x0B; // high byte of TypeID
inline constexpr std::uint8_t kKvAckFlag = 0x0E;        // high byte of TypeID

// A 16-bit unsigned field stored little-endian whatever the host's byte order. Converts to and
// from std::uint16_t implicitly; pass value() to printf-style functions.
struct TKvLe16 {
    std::uint8_t b[2];

    TKvLe16() = default;
    constexpr TKvLe16(std::uint16_t v) : b{std::uint8_t(v & 0xFF), std::uint8_t(v >> 8)} {}
    constexpr std::uint16_t value() const { return std::uint16_t(b[0] | (b[1] << 8)); }
    constexpr operator std::uint16_t() const { return value(); }
};

// The 10-byte head of a packet.
struct TKvComPack2 {
    TKvLe16 Head;
    TKvLe16 TypeID; // low byte: packet type; high byte: acknowledgement flag
    TKvLe16 Index;
    TKvLe16 Total;
    TKvLe16 Length; // bytes on the wire, head and CRC included

    const std::uint8_t* Bytes() const { return reinterpret_cast<const std::uint8_t*>(this); }
    std::uint8_t* Bytes() { return reinterpret_cast<std::uint8_t*>(this); }
};

// A whole packet. It occupies the record's first Length bytes; the CRC word lies at Length - 2,
// which is the CRC field only when the payload is a full 512 bytes.
struct TKvComPack {
    TKvLe16 Head;
    TKvLe16 TypeID;
    TKvLe16 Index;
    TKvLe16 Total;
    TKvLe16 Length;
    std::uint8_t data[kKvPackDataSize];
    TKvLe16 CRC;

    const std::uint8_t* Bytes() const { return reinterpret_cast<const std::uint8_t*>(this); }
    std::uint8_t* Bytes() { return reinterpret_cast<std::uint8_t*>(this); }

    TKvComPack2 PackHead() const { return TKvComPack2{Head, TypeID, Index, Total, Length}; }

    // Payload bytes implied by Length (0 for a head-only or malformed packet).
    int PayloadLength() const {
        const int l = Length;
        return l >= 12 && l <= kKvPackMaxSize ? l - 12 : 0;
    }

    // The CRC word at Length - 2; 0 when Length leaves no room for one.
    std::uint16_t CrcWord() const {
        const int l = Length;
        if (l < 12 || l > kKvPackMaxSize)
            return 0;
        return std::uint16_t(Bytes()[l - 2] | (Bytes()[l - 1] << 8));
    }

    void SetCrcWord(std::uint16_t v) {
        const int l = Length;
        if (l < 12 || l > kKvPackMaxSize)
            return;
        Bytes()[l - 2] = std::uint8_t(v & 0xFF);
        Bytes()[l - 1] = std::uint8_t(v >> 8);
    }
};

static_assert(sizeof(TKvLe16) == 2 && alignof(TKvLe16) == 1);
static_assert(sizeof(TKvComPack2) == 10 && alignof(TKvComPack2) == 1);
static_assert(sizeof(TKvComPack) == 524 && alignof(TKvComPack) == 1);
static_assert(offsetof(TKvComPack, Length) == 8 && offsetof(TKvComPack, data) == 10);
static_assert(offsetof(TKvComPack, CRC) == 522);
static_assert(std::is_trivially_copyable_v<TKvComPack> && std::is_standard_layout_v<TKvComPack>);
static_assert(std::is_trivially_copyable_v<TKvComPack2> && std::is_standard_layout_v<TKvComPack2>);
