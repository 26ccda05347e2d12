// Stream parser, ring, completion and acknowledgement wait of TKvComProtocal.
#include "protocol/KvComProtocal.h"
#include "support/KvWatchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Counts allocations per thread so a test can prove parsing allocates nothing per packet.
// ThreadSanitizer's runtime brings its own allocation operators: no count there.
#if defined(__SANITIZE_THREAD__)
#define KV_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// This check is nested because a compiler without __has_feature could not parse the call if it
// stood in the same condition as the defined() test.
#define KV_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef KV_COUNT_ALLOCATIONS
#define KV_COUNT_ALLOCATIONS 1
#endif

namespace {
// Declared outside the #if because AllocatesNothingPerPacket reads it in both builds. Being
// thread_local, it needs no locking and is not disturbed by allocations in other threads.
thread_local long gAllocations = 0;
}

#if KV_COUNT_ALLOCATIONS

// Replaces the global operator for the whole test program. A request for 0 bytes becomes 1,
// because malloc(0) may return null, which would be mistaken here for running out of memory.
void* operator new(std::size_t n) {
    ++gAllocations;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// The array form goes through the single-object form, so an array allocation is counted exactly
// once.
void* operator new[](std::size_t n) {
    return ::operator new(n);
}
// The nothrow form reports failure by returning null, so malloc's result is passed on as it is.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    ++gAllocations;
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
    return ::operator new(n, t);
}
// Memory from the operators above comes from malloc, so each delete form has to end in free.
// Leaving one form at the library's default could pair it with the wrong allocator.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

// The CRC covers the payload only, not the head, so an empty payload gives 0xFFFF.
std::uint16_t RefCrc(const Bytes& b) {
    unsigned crc = 0xFFFF;
    for (std::uint8_t x : b) {
        crc ^= x;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return std::uint16_t(crc);
}

// Low byte first, the order of the 16-bit fields on the wire. Bits above 16 are dropped.
void PutLe16(Bytes& b, unsigned v) {
    b.push_back(std::uint8_t(v & 0xFF));
    b.push_back(std::uint8_t((v >> 8) & 0xFF));
}

// Builds the ten head bytes. The length is written as given and not checked, so tests can make
// heads with impossible lengths such as 11 or 600.
Bytes Head(unsigned typeId, unsigned index, unsigned total, unsigned length) {
    Bytes b{0xC4, 0xA7};
    PutLe16(b, typeId);
    PutLe16(b, index);
    PutLe16(b, total);
    PutLe16(b, length);
    return b;
}

// Real is the payload's own CRC. Marker is the fixed word 0x5E39, which the parser accepts in
// place of a CRC whatever the payload is. Wrong flips the lowest bit in both bytes of the real
// CRC.
enum class Crc { Real, Marker, Wrong };

Bytes Packet(unsigned typeId, unsigned index, unsigned total, const Bytes& payload,
             Crc crc = Crc::Real) {
    // Length counts the whole packet: 10 head bytes, the payload and 2 CRC bytes. A payload of 8
    // gives 20, and the largest payload of 512 gives 524.
    Bytes b = Head(typeId, index, total, unsigned(payload.size() + 12));
    b.insert(b.end(), payload.begin(), payload.end());
    const std::uint16_t real = RefCrc(payload);
    PutLe16(b, crc == Crc::Real ? real : crc == Crc::Marker ? 0x5E39u : real ^ 0x0101u);
    return b;
}

Bytes HeadOnly(unsigned typeId, unsigned index = 0, unsigned total = 1) {
    return Head(typeId, index, total, 10);
}

Bytes Payload(std::size_t n, unsigned seed) {
    // Each byte is 7 above the one before it, modulo 256, so the sequence 0xC4, 0xA7 cannot occur
    // inside. A parser that skips a bad packet therefore finds no false start in its payload.
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = std::uint8_t(seed * 31 + i * 7);
    return b;
}

// Never contains 0xC4 followed by 0xA7, but has both bytes.
Bytes Garbage(std::size_t n) {
    static const std::uint8_t cycle[] = {0xC4, 0x00, 0xA7, 0x12};
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = cycle[i % 4];
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes r;
    for (const Bytes& p : parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}

Bytes Prefix(const Bytes& b, std::size_t n) {
    // n must not exceed the size of b, or the end iterator would lie outside the vector.
    return Bytes(b.begin(), b.begin() + long(n));
}

Bytes SlotBytes(const TKvComPack& p) {
    const int l = p.Length;
    // Only the first Length bytes belong to the stored packet, as a slot may hold older bytes
    // behind them. With a Length outside 10 to 524, just the head is returned, so a zero record
    // gives ten zero bytes.
    return Bytes(p.Bytes(), p.Bytes() + (l >= 10 && l <= 524 ? l : 10));
}

// The stored packets, oldest first.
std::vector<Bytes> Stored(const TKvComProtocal& proto) {
    // The count goes on rising after the ring has wrapped, so it is capped at the number of slots
    // that exist.
    const int count = std::min(proto.PackList_RB_Count(), TKvComProtocal::PackListSize);
    const int top = proto.PackList_RB_Top();
    std::vector<Bytes> r;
    for (int k = count - 1; k >= 0; --k) {
        // C++ keeps the sign of the dividend in a remainder, hence the added 1024. With top 3 and
        // k 1023, -1020 becomes slot 4, the oldest packet in a full ring.
        const int slot = ((top - k) % 1024 + 1024) % 1024;
        r.push_back(SlotBytes(proto.GetPackByIndex(slot)));
    }
    return r;
}

bool AllZero(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

int Parse(TKvComProtocal& proto, const Bytes& b) {
    return proto.ParserPack(b.data(), int(b.size()));
}

// Does what the parsing thread does with its growing byte buffer.
struct TParserFeed {
    // Only a reference is kept, so the protocol object must outlive the feed.
    explicit TParserFeed(TKvComProtocal& p) : proto(p) {}

    TKvComProtocal& proto;
    Bytes buf;
    // Bytes before pos have been dealt with. They stay in buf until a completion empties it.
    std::size_t pos = 0;
    int discards = 0;

    void Feed(const Bytes& piece) {
        buf.insert(buf.end(), piece.begin(), piece.end());
        for (;;) {
            const std::size_t before = pos;
            const int storedBefore = proto.PackList_RB_Count();
            // ParserPack stops at a type 102 packet without counting its bytes.
            // TakePendingStepOver then supplies that packet's length, so the next pass starts
            // behind it instead of storing it again.
            pos += std::size_t(proto.ParserPack(buf.data() + pos, int(buf.size() - pos)));
            pos += std::size_t(proto.TakePendingStepOver());
            ASSERT_LE(pos, buf.size()) << "stepped beyond the bytes received";
            // A completion drops the whole buffer, including bytes not yet parsed.
            // TakeParserComplete must be used for this and not IsParserComplete, which stays true
            // until another packet is stored and would discard later pieces too.
            if (proto.TakeParserComplete()) {
                buf.clear();
                pos = 0;
                ++discards;
                return;
            }
            // Progress in either value calls for another pass, since more packets may follow a
            // type 102 packet that was just stepped over. Without progress only new bytes can
            // help, so the loop ends.
            if (pos == before && proto.PackList_RB_Count() == storedBefore)
                return;
        }
    }

    // The sizes must add up to the length of b, which the check after the loop confirms.
    void FeedInPieces(const Bytes& b, const std::vector<std::size_t>& sizes) {
        std::size_t at = 0;
        for (std::size_t n : sizes) {
            Feed(Bytes(b.begin() + long(at), b.begin() + long(at + n)));
            at += n;
        }
        ASSERT_EQ(at, b.size());
    }
};

// ---------------------------------------------------------------------------------------------

TEST(KvParserPack, EdgeCases) {
    struct Case {
        std::string name;
        Bytes stream;
        int consumed;
        std::vector<Bytes> stored;
    };
    const Bytes pkt20 = Packet(101, 0, 1, Payload(8, 1));
    const Bytes pktB = Packet(50, 1, 3, Payload(30, 2));
    const Bytes p102 = Packet(102, 0, 3, Payload(6, 3));
    const Bytes p102Ack = Packet(0x0B66, 0, 3, Payload(6, 3));
    const Bytes headOnly = HeadOnly(11);
    const Bytes empty = Packet(101, 0, 1, {});
    const Bytes full = Packet(53, 2, 4, Payload(512, 4));
    const Bytes marked = Packet(101, 0, 1, Payload(40, 5), Crc::Marker);
    const Bytes wrong = Packet(101, 0, 1, Payload(40, 5), Crc::Wrong);
    Bytes corrupted = Packet(101, 0, 1, Payload(40, 6));
    // Byte 30 is payload byte 20, as the head takes the first ten. The CRC word stays as it was
    // and no longer fits the payload.
    corrupted[30] ^= 0x40;

    // A head can only be judged with ten bytes at hand, so up to nine bytes of a tail are left
    // unconsumed: 100 garbage bytes give 91, and a rejected 52-byte packet gives 43. A type 102
    // packet is stored but not counted, so four garbage bytes before one give 4.
    std::vector<Case> cases = {
        {"three garbage bytes then a 20-byte packet",
         Cat({{0x00, 0x5A, 0xC4}, pkt20}),
         23,
         {pkt20}},
        {"packet then 5 bytes of another", Cat({pkt20, Prefix(pktB, 5)}), 20, {pkt20}},
        {"packet then 9 garbage bytes", Cat({pkt20, Garbage(9)}), 20, {pkt20}},
        {"packet then 10 garbage bytes", Cat({pkt20, Garbage(10)}), 21, {pkt20}},
        {"nine bytes", Prefix(pkt20, 9), 0, {}},
        {"nothing", {}, 0, {}},
        {"garbage only", Garbage(100), 91, {}},
        {"Length above 524 is not waited for", Cat({Head(101, 0, 1, 0xFFFF), pkt20}), 30, {pkt20}},
        {"Length 525 is not waited for", Cat({Head(101, 0, 1, 525), pkt20}), 30, {pkt20}},
        {"Length beyond the bytes present is waited for",
         Cat({Head(101, 0, 1, 100), Garbage(50)}),
         0,
         {}},
        {"no-CRC marker accepts the payload", marked, int(marked.size()), {marked}},
        {"wrong CRC is skipped", wrong, int(wrong.size()) - 9, {}},
        {"corrupted payload is skipped", corrupted, int(corrupted.size()) - 9, {}},
        {"head-only packet", headOnly, 10, {headOnly}},
        {"empty payload has CRC 0xFFFF", empty, 12, {empty}},
        {"empty payload with wrong CRC", Packet(101, 0, 1, {}, Crc::Wrong), 3, {}},
        {"512-byte payload", full, 524, {full}},
        {"type 102 stops the run at its start", Cat({Garbage(4), p102, pkt20}), 4, {p102}},
        {"102 with a flag in the high byte does not stop",
         Cat({p102Ack, pkt20}),
         int(p102Ack.size() + pkt20.size()),
         {p102Ack, pkt20}},
        {"packets back to back",
         Cat({pkt20, pktB, headOnly, full, Garbage(3), marked}),
         int(pkt20.size() + pktB.size() + headOnly.size() + full.size() + 3 + marked.size()),
         {pkt20, pktB, headOnly, full, marked}},
    };
    // A head that can never be valid is left one byte at a time, even when a packet starts
    // inside it: the inner packet's Total lands on the outer head's Length field.
    for (unsigned badLength : {0u, 5u, 11u}) {
        const Bytes inner = Packet(101, 0, badLength, Payload(16, 7));
        cases.push_back({"Length " + std::to_string(badLength) + " head hiding a packet",
                         Cat({{0xC4, 0xA7}, inner}),
                         int(2 + inner.size()),
                         {inner}});
        // The parser leaves the bad head and takes the packet behind it: 10 head bytes and 20
        // packet bytes make 30.
        cases.push_back({"Length " + std::to_string(badLength) + " head then a packet",
                         Cat({Head(101, 0, 1, badLength), pkt20}),
                         30,
                         {pkt20}});
        // Of the 10 + 20 bytes, the last nine are kept as the possible start of a head, which
        // leaves 21 consumed.
        cases.push_back({"Length " + std::to_string(badLength) + " head then garbage",
                         Cat({Head(101, 0, 1, badLength), Garbage(20)}),
                         21,
                         {}});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own object, so ring contents and pending state cannot leak into the
        // next one.
        TKvComProtocal proto;
        EXPECT_EQ(Parse(proto, c.stream), c.consumed);
        EXPECT_EQ(proto.PackList_RB_Count(), int(c.stored.size()));
        EXPECT_EQ(Stored(proto), c.stored);
    }
}

TEST(KvParserPack, IncompletePacketAnywhereIsLeftForLater) {
    // The largest packet, 524 bytes. The prefixes tried below run from just its head, 10 bytes, to
    // one byte short of the whole.
    const Bytes big = Packet(101, 0, 2, Payload(512, 9));
    const Bytes pkt20 = Packet(101, 0, 1, Payload(8, 1));
    struct Before {
        const char* name;
        Bytes bytes;
        std::vector<Bytes> packets;
    };
    const Before befores[] = {
        {"at the start", {}, {}},
        {"after one garbage byte", Garbage(1), {}},
        {"after 9 garbage bytes", Garbage(9), {}},
        {"after 700 garbage bytes", Garbage(700), {}},
        {"after a packet", pkt20, {pkt20}},
        {"after a packet and garbage", Cat({pkt20, Garbage(3)}), {pkt20}},
        {"after a full packet",
         Packet(52, 1, 2, Payload(512, 8)),
         {Packet(52, 1, 2, Payload(512, 8))}},
    };
    for (const Before& b : befores)
        for (std::size_t present : {10u, 11u, 300u, 523u}) {
            SCOPED_TRACE(testing::Message() << b.name << ", " << present << " bytes present");
            TKvComProtocal proto;
            // Parsing must stop exactly at the incomplete packet's first byte: everything before
            // it is consumed, and none of its own bytes are.
            const int consumed = Parse(proto, Cat({b.bytes, Prefix(big, present)}));
            EXPECT_EQ(consumed, int(b.bytes.size()));
            EXPECT_EQ(Stored(proto), b.packets);

            const Bytes whole = Cat({b.bytes, big});
            // The second call begins where the first stopped, now with the rest present. The
            // packet is taken whole, and those stored earlier do not appear twice.
            EXPECT_EQ(proto.ParserPack(whole.data() + consumed, int(whole.size()) - consumed), 524);
            std::vector<Bytes> expected = b.packets;
            expected.push_back(big);
            EXPECT_EQ(Stored(proto), expected);
        }
}

TEST(KvParserPack, CallbackSeesEachPacketAsTheNewestWithTheRingUnlocked) {
    const std::vector<Bytes> packets = {Packet(101, 0, 2, Payload(8, 1)), HeadOnly(10),
                                        Packet(102, 0, 2, Payload(3, 2))};
    TKvComProtocal proto;
    std::vector<Bytes> heads, newest;
    // The callback runs for each of the three packets, also for the type 102 one that ends the
    // run. By then the packet is already stored and its head is the last head.
    proto.SetCallBackFun([&](const TKvComPack2& h) {
        heads.emplace_back(h.Bytes(), h.Bytes() + 10);
        // Reading the ring here would deadlock if the callback ran under the ring's lock.
        newest.push_back(SlotBytes(proto.GetPackByIndex(proto.PackList_RB_Top())));
        EXPECT_EQ(std::memcmp(proto.GetLastPackHead().Bytes(), h.Bytes(), 10), 0);
    });
    const Bytes stream = Cat({packets[0], Garbage(5), packets[1], packets[2]});
    // The returned count ends before the type 102 packet, although that packet was stored and
    // reported.
    EXPECT_EQ(Parse(proto, stream), int(packets[0].size() + 5 + packets[1].size()));
    ASSERT_EQ(heads.size(), packets.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(heads[i], Prefix(packets[i], 10));
        EXPECT_EQ(newest[i], packets[i]);
    }

    // A null function removes the callback: CallBackFun then gives an empty function, and further
    // packets are stored without a call, so the number of heads stays the same.
    proto.SetCallBackFun(nullptr);
    EXPECT_FALSE(proto.CallBackFun());
    Parse(proto, packets[0]);
    EXPECT_EQ(heads.size(), packets.size());
}

TEST(KvParserPack, AllocatesNothingPerPacket) {
    if (!KV_COUNT_ALLOCATIONS)
        GTEST_SKIP() << "allocations are not counted under ThreadSanitizer";
    Bytes stream;
    // Payload sizes run from 0 to 299 and the garbage between packets from 0 to 6 bytes, so many
    // alignments are covered.
    for (unsigned i = 0; i < 300; ++i)
        stream = Cat({stream, Packet(101, i, 300, Payload(i % 513, i)), Garbage(i % 7)});
    TKvComProtocal proto;
    int seen = 0;
    proto.SetCallBackFun([&seen](const TKvComPack2&) { ++seen; });
    // The counter is read after the stream, the protocol object and the callback have been set up,
    // so only allocations made inside ParserPack are measured.
    const long before = gAllocations;
    const int consumed = Parse(proto, stream);
    const long allocations = gAllocations - before;
    EXPECT_EQ(seen, 300);
    // The stream ends in 5 garbage bytes (299 % 7), too few for a head, so the parser may leave
    // such a tail.
    EXPECT_GE(consumed, int(stream.size()) - 9);
    EXPECT_EQ(allocations, 0);
}

TEST(KvCheckPack, Table) {
    struct Case {
        const char* name;
        Bytes bytes;
        int len;
        bool check1, check2, check3;
    };
    const Bytes pkt = Packet(101, 0, 1, Payload(20, 1));
    // CheckPack1 asks whether a whole head is present, that is len of at least 10. CheckPack2 also
    // asks whether the bytes reach Length, but an impossible Length such as 600 passes, so that
    // nobody waits for it. CheckPack3 judges Length and the CRC and does not look at len, which is
    // why it accepts the packet even with nine bytes.
    const Case cases[] = {
        {"whole packet", pkt, int(pkt.size()), true, true, true},
        {"whole head only", pkt, 10, true, false, true},
        {"nine bytes", pkt, 9, false, false, true},
        {"head-only packet", HeadOnly(10), 10, true, true, true},
        {"Length 9", Head(10, 0, 1, 9), 10, true, true, false},
        {"Length 11", Cat({Head(10, 0, 1, 11), {0xFF}}), 11, true, true, false},
        {"Length 600", Head(10, 0, 1, 600), 10, true, true, false},
        {"wrong CRC", Packet(101, 0, 1, Payload(20, 1), Crc::Wrong), 32, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKvComPack p{};
        // The record starts out zeroed and the copy is limited to its 524 bytes.
        std::memcpy(p.Bytes(), c.bytes.data(), std::min<std::size_t>(c.bytes.size(), 524));
        EXPECT_EQ(TKvComProtocal::CheckPack1(&p, c.len), c.check1);
        EXPECT_EQ(TKvComProtocal::CheckPack2(&p, c.len), c.check2);
        EXPECT_EQ(TKvComProtocal::CheckPack3(&p, c.len), c.check3);
    }
}

// ---------------------------------------------------------------------------------------------

TEST(KvPackList, EmptyRing) {
    TKvComProtocal proto;
    // The second pass repeats the checks on the same object, so ClearPacks has to restore the
    // state of a new one.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "new" : "after ClearPacks");
        EXPECT_TRUE(AllZero(proto.GetLastPackHead().Bytes(), 10));
        EXPECT_FALSE(proto.IsParserComplete());
        EXPECT_FALSE(proto.TakeParserComplete());
        EXPECT_EQ(proto.TakePendingStepOver(), 0);
        EXPECT_EQ(proto.PackList_RB_Top(), 0);
        EXPECT_EQ(proto.PackList_RB_Count(), 0);
        for (int slot : {0, 1, 512, 1023})
            EXPECT_TRUE(AllZero(proto.GetPackByIndex(slot).Bytes(), 524)) << slot;

        // This leaves a last head, an untaken completion and a filled slot for ClearPacks to wipe.
        // The parser stops at the type 102 packet, so the head-only one behind it is not stored
        // and the count is 1.
        Parse(proto, Cat({Packet(102, 1, 2, Payload(512, 1)), HeadOnly(10)}));
        ASSERT_EQ(proto.PackList_RB_Count(), 1);
        proto.ClearPacks();
    }
}

TEST(KvPackList, StoresWrapAroundTheRing) {
    struct Case {
        int stores;
        int top;
    };
    // The first store goes to slot 1, so the top is the number of stores modulo 1024: store 1024
    // lands in slot 0, and 2051 gives 3. The count is the number of stores and does not wrap.
    const Case cases[] = {{1, 1}, {1023, 1023}, {1024, 0}, {1025, 1}, {2051, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stores);
        TKvComProtocal proto;
        std::vector<Bytes> all;
        for (int i = 1; i <= c.stores; ++i) {
            all.push_back(Packet(101, unsigned(i), 0xFFFF, Payload(unsigned(i) % 40, unsigned(i))));
            Parse(proto, all.back());
        }
        EXPECT_EQ(proto.PackList_RB_Top(), c.top);
        EXPECT_EQ(proto.PackList_RB_Count(), c.stores);
        // Index -1 stands for the newest packet, wherever the top is.
        EXPECT_EQ(SlotBytes(proto.GetPackByIndex(-1)), all.back());
        // Slot 0 is filled last in a round, so it is still empty after fewer than 1024 stores.
        if (c.stores < 1024) {
            EXPECT_TRUE(AllZero(proto.GetPackByIndex(0).Bytes(), 524));
        }
        const std::vector<Bytes> stored = Stored(proto);
        // Older packets are overwritten: after 2051 stores, packets 1028 to 2051 remain.
        const std::size_t kept = std::min<std::size_t>(all.size(), 1024);
        EXPECT_EQ(stored, std::vector<Bytes>(all.end() - long(kept), all.end()));
    }
}

TEST(KvPackList, SlotKeepsBytesBeyondTheNewPacket) {
    TKvComProtocal proto;
    const Bytes big = Packet(101, 0, 1, Bytes(512, 0xAA));
    Parse(proto, big);
    // The big packet went to slot 1. These 1023 stores fill slots 2 to 1023 and then 0, so the
    // next packet lands on the big one.
    for (int i = 0; i < 1023; ++i)
        Parse(proto, HeadOnly(10));
    const Bytes small = Packet(101, 0, 1, Payload(8, 3));
    Parse(proto, small);
    ASSERT_EQ(proto.PackList_RB_Top(), 1);
    const TKvComPack slot = proto.GetPackByIndex(1);
    EXPECT_EQ(SlotBytes(slot), small);
    // Only 20 bytes were written, so the old payload and CRC still lie behind them. Readers of a
    // slot must go by Length.
    EXPECT_EQ(Bytes(slot.Bytes() + 20, slot.Bytes() + 524), Bytes(big.begin() + 20, big.end()));
}

TEST(KvPackList, OutOfRangeIndexGivesAZeroRecord) {
    TKvComProtocal proto;
    Parse(proto, HeadOnly(10));
    // Apart from -1, an index outside 0 to 1023 is not wrapped into the ring.
    for (int i : {-2, 1024, 5000})
        EXPECT_TRUE(AllZero(proto.GetPackByIndex(i).Bytes(), 524)) << i;
}

TEST(KvPackList, ClearPacksEmptiesTheRing) {
    TKvComProtocal proto;
    // More stores than slots, so each slot has been written before the clear.
    for (int i = 0; i < 1500; ++i)
        Parse(proto, Packet(101, 0, 1, Payload(100, unsigned(i))));
    proto.ClearPacks();
    EXPECT_EQ(proto.PackList_RB_Top(), 0);
    EXPECT_EQ(proto.PackList_RB_Count(), 0);
    for (int slot = 0; slot < 1024; ++slot)
        ASSERT_TRUE(AllZero(proto.GetPackByIndex(slot).Bytes(), 524)) << slot;
    const Bytes next = HeadOnly(11);
    Parse(proto, next);
    EXPECT_EQ(proto.PackList_RB_Top(), 1);
    EXPECT_EQ(SlotBytes(proto.GetPackByIndex(1)), next);
}

TEST(KvPackList, AddPackToPackListCopiesLengthBytes) {
    TKvComProtocal proto;
    TKvComPack p = TKvComProtocal::CreatePack(101);
    // With Length 16 only six payload bytes belong to the packet. The rest of data is filled too,
    // so copying the whole record would leave 0x77 where zeros are expected.
    p.Length = std::uint16_t(16);
    std::memset(p.data, 0x77, sizeof p.data);
    proto.AddPackToPackList(&p, nullptr);
    const TKvComPack got = proto.GetPackByIndex(1);
    EXPECT_EQ(std::memcmp(got.Bytes(), p.Bytes(), 16), 0);
    EXPECT_TRUE(AllZero(got.Bytes() + 16, 524 - 16));
    EXPECT_EQ(proto.PackList_RB_Count(), 1);
}

// ---------------------------------------------------------------------------------------------

TEST(KvParserComplete, NewestPacketDecides) {
    struct Case {
        unsigned typeId, index, total;
        bool complete;
    };
    // Type 13 completes whatever its Index and Total are. Otherwise a TypeID above 101 completes
    // when Index is Total - 1, such as 2 of 3, but not 5 of 4. The comparison takes in the high
    // byte: 0x0B65 is above 101, while 0x0065 is 101 itself.
    const Case cases[] = {
        {102, 2, 3, true},     {101, 2, 3, false},   {13, 0, 1, true},      {13, 7, 2, true},
        {13, 0, 0, true},      {0x0B65, 0, 1, true}, {0x0065, 0, 1, false}, {0x0E65, 3, 4, true},
        {102, 0, 2, false},    {103, 1, 2, true},    {10, 0, 1, false},     {11, 0, 1, false},
        {0x0B65, 0, 2, false}, {102, 5, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "TypeID " << c.typeId << " Index " << c.index << " Total " << c.total);
        TKvComProtocal proto;
        // A packet that does not complete comes first, so the verdict below can only come from the
        // second one.
        Parse(proto, Packet(101, 0, 9, Payload(4, 1)));
        ASSERT_FALSE(proto.TakeParserComplete());
        Parse(proto, Packet(c.typeId, c.index, c.total, Payload(12, 2)));
        ASSERT_EQ(proto.PackList_RB_Count(), 2);
        EXPECT_EQ(proto.IsParserComplete(), c.complete);
        // Taking the completion uses up the report but not the verdict: the second take gives
        // false while the query still answers as before.
        EXPECT_EQ(proto.TakeParserComplete(), c.complete);
        EXPECT_FALSE(proto.TakeParserComplete()) << "reported twice";
        EXPECT_EQ(proto.IsParserComplete(), c.complete) << "the query changed";

        // A later packet that does not complete replaces the verdict.
        Parse(proto, Packet(101, 0, 9, Payload(4, 3)));
        EXPECT_FALSE(proto.IsParserComplete());
        EXPECT_FALSE(proto.TakeParserComplete());
    }
}

TEST(KvParserComplete, CompletionFollowedByANonCompletingPacketIsNotReported) {
    TKvComProtocal proto;
    // Type 13 does not stop the run, so both packets are parsed in one call and the second
    // replaces the verdict before anyone can take it.
    Parse(proto, Cat({HeadOnly(13), Packet(101, 0, 2, Payload(4, 1))}));
    EXPECT_FALSE(proto.IsParserComplete());
    EXPECT_FALSE(proto.TakeParserComplete());
}

TEST(KvParserComplete, PacketArrivingInPiecesAfterACompletionIsKept) {
    struct Completing {
        const char* name;
        Bytes bytes;
    };
    const Completing completings[] = {
        {"type 13", HeadOnly(13)},
        {"last fragment of type 102", Packet(102, 1, 2, Payload(30, 1))},
        {"last fragment asking for an acknowledgement", Packet(0x0B65, 0, 1, Payload(5, 2))},
    };
    // Each split adds up to the 524 bytes of the next packet. The piece of 9 followed by 1 ends
    // just short of a full head and then completes it.
    const std::vector<std::vector<std::size_t>> splits = {
        {300, 224}, {1, 523}, {9, 1, 514}, {262, 262}, {100, 100, 100, 224}, {524}};
    const Bytes first = Packet(101, 0, 2, Payload(40, 3));
    const Bytes next = Packet(101, 0, 2, Payload(512, 5));

    for (const Completing& c : completings)
        for (const auto& split : splits) {
            SCOPED_TRACE(testing::Message()
                         << c.name << ", first piece " << split[0] << " of " << split.size());
            TKvComProtocal proto;
            TParserFeed feed(proto);
            feed.Feed(Cat({first, c.bytes}));
            ASSERT_EQ(feed.discards, 1);
            // The feed has already taken the completion, yet the query is still true. The pieces
            // that follow therefore arrive under a standing verdict and must not be discarded
            // because of it.
            ASSERT_TRUE(proto.IsParserComplete());

            feed.FeedInPieces(next, split);
            EXPECT_EQ(feed.discards, 1);
            EXPECT_EQ(Stored(proto), (std::vector<Bytes>{first, c.bytes, next}));
            EXPECT_FALSE(proto.IsParserComplete());

            // The next transfer's end discards again.
            feed.FeedInPieces(c.bytes, {c.bytes.size() / 2, c.bytes.size() - c.bytes.size() / 2});
            EXPECT_EQ(feed.discards, 2);
            // The four are the first packet, the completing one, the next one and the completing
            // one again.
            EXPECT_EQ(proto.PackList_RB_Count(), 4);
        }
}

TEST(KvParserComplete, CompletionCancelsAPendingStepOver) {
    TKvComProtocal proto;
    const Bytes last102 = Packet(102, 1, 2, Payload(30, 1));
    // The packet lies at the very start and is type 102, so nothing is consumed although it was
    // stored.
    EXPECT_EQ(Parse(proto, last102), 0);
    EXPECT_TRUE(proto.TakeParserComplete());
    // The receiver throws its buffer away on a completion. A step over of 42 bytes kept beyond
    // that point would skip the start of whatever arrives next.
    EXPECT_EQ(proto.TakePendingStepOver(), 0);
}

TEST(KvStepOver, Type102IsSteppedOverOnce) {
    struct Case {
        const char* name;
        Bytes stream;
        int stepOver;
    };
    // Index 0 of 3 does not complete, so the step over of 32 bytes stays pending. A completing
    // type 102 packet would cancel it.
    const Bytes p102 = Packet(102, 0, 3, Payload(20, 1));
    const Case cases[] = {
        {"type 102", p102, int(p102.size())},
        {"head-only type 102", HeadOnly(102, 0, 3), 10},
        {"type 101", Packet(101, 0, 3, Payload(20, 1)), 0},
        {"102 with a flag", Packet(0x0B66, 0, 3, Payload(20, 1)), 0},
        {"incomplete type 102", Prefix(p102, 20), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKvComProtocal proto;
        Parse(proto, c.stream);
        EXPECT_EQ(proto.TakePendingStepOver(), c.stepOver);
        // Taking the step over resets it. Otherwise the caller would skip the same number of bytes
        // again on its next pass.
        EXPECT_EQ(proto.TakePendingStepOver(), 0);

        Parse(proto, c.stream);
        proto.ClearPacks();
        EXPECT_EQ(proto.TakePendingStepOver(), 0) << "kept across ClearPacks";
    }
}

TEST(KvStepOver, PacketInPiecesAfterType102IsKept) {
    const Bytes p102 = Packet(102, 0, 2, Payload(20, 1));
    const Bytes next = Packet(101, 1, 2, Payload(512, 2));
    // The sizes lie around the ten-byte head: nothing, part of a head, one byte short, exactly a
    // head, part of the payload, and all but the last byte.
    for (std::size_t firstPiece : {0u, 5u, 9u, 10u, 100u, 523u}) {
        SCOPED_TRACE(firstPiece);
        TKvComProtocal proto;
        TParserFeed feed(proto);
        feed.Feed(Cat({p102, Prefix(next, firstPiece)}));
        feed.Feed(Bytes(next.begin() + long(firstPiece), next.end()));
        EXPECT_EQ(Stored(proto), (std::vector<Bytes>{p102, next}));
        // All 32 + 524 bytes have been passed, and the type 102 packet was stored once although it
        // was still in the buffer for the second feed.
        EXPECT_EQ(feed.pos, feed.buf.size());
        EXPECT_EQ(feed.discards, 0);
    }
}

// ---------------------------------------------------------------------------------------------

TKvComPack2 HeadOf(const Bytes& b) {
    TKvComPack2 h;
    // b must hold at least the ten head bytes; whatever follows them is ignored.
    std::memcpy(&h, b.data(), sizeof h);
    return h;
}

TEST(KvWaitingForACK, MatchesOnlyTheAcknowledgementOfTheSentHead) {
    const Bytes payload = Payload(8, 1);
    const TKvComPack2 sent = HeadOf(Packet(0x0B65, 0, 1, payload));
    struct Case {
        const char* name;
        Bytes newest;
        bool acked;
    };
    // An acknowledgement repeats the sent head with the high byte of TypeID changed from 0x0B to
    // 0x0E. The low byte, Index, Total and Length must agree. The payload is not compared, so
    // another one of the same size still matches.
    const Case cases[] = {
        {"acknowledgement", Packet(0x0E65, 0, 1, payload), true},
        {"acknowledgement with another payload", Packet(0x0E65, 0, 1, Payload(8, 9)), true},
        {"the sent packet itself", Packet(0x0B65, 0, 1, payload), false},
        {"no flag", Packet(0x0065, 0, 1, payload), false},
        {"other type", Packet(0x0E66, 0, 1, payload), false},
        {"other Index", Packet(0x0E65, 1, 1, payload), false},
        {"other Total", Packet(0x0E65, 0, 2, payload), false},
        {"other Length", Packet(0x0E65, 0, 1, Payload(9, 1)), false},
        {"empty ring", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKvComProtocal proto;
        if (!c.newest.empty()) {
            ASSERT_EQ(Parse(proto, c.newest), int(c.newest.size()));
        }
        // A timeout of 0 still looks at the ring once. The second call shows that a match does not
        // use the acknowledgement up.
        EXPECT_EQ(proto.WaitingForACK(sent, 0), c.acked);
        EXPECT_EQ(proto.WaitingForACK(sent, 5), c.acked);
        // The default timeout is tried only where the answer is already there; the other cases
        // would wait it out.
        if (c.acked) {
            EXPECT_TRUE(proto.WaitingForACK(sent)); // documented five-second default
        }
    }
}

// A packet stored by another thread while the wait runs: an acknowledgement
// ends the wait; another reply does not, and the wait goes on until the
// acknowledgement that follows it.
TEST(KvWaitingForACK, SeesAPacketStoredByAnotherThread) {
    TKvWatchdog watchdog(30);
    const Bytes payload = Payload(8, 1);
    const TKvComPack2 sent = HeadOf(Packet(0x0B65, 0, 1, payload));
    const Bytes ack = Packet(0x0E65, 0, 1, payload);
    struct Case {
        const char* name;
        Bytes reply;
        bool acks;
    };
    const Case cases[] = {
        {"acknowledgement", ack, true},
        {"echo of the sent packet", Packet(0x0B65, 0, 1, payload), false},
        {"reply without flag", Packet(0x0065, 0, 1, payload), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKvComProtocal proto;
        // waiting tells the peer to start, replied shows that the reply was stored, and ackComing
        // shows that the real acknowledgement was about to be stored.
        std::atomic<bool> waiting{false}, replied{false}, ackComing{false};
        std::thread peer([&] {
            while (!waiting.load())
                std::this_thread::yield();
            // Most likely after the wait has begun; either way it is seen.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // One call stores an unrelated packet and then the reply, so the reply is the newest
            // by the time the call returns.
            Parse(proto, Cat({Packet(101, 0, 1, Payload(3, 3)), c.reply}));
            replied = true;
            if (c.acks)
                return;
            // The wait looks every millisecond: let it look at the reply many times.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            // Set before the acknowledgement is stored. The other way round, the wait could end
            // and read the flag while it was still false.
            ackComing = true;
            Parse(proto, ack);
        });
        waiting = true;
        const bool acked = proto.WaitingForACK(sent, 20000);
        // Read before join, because after it the flag would be true in each case with a second
        // step, even if the wait had ended too early.
        const bool afterAck = ackComing.load();
        peer.join();
        EXPECT_TRUE(acked);
        EXPECT_TRUE(replied.load());
        // Another reply never ends the wait: it ended only with the acknowledgement.
        if (!c.acks) {
            EXPECT_TRUE(afterAck);
        }
    }
}

// ---------------------------------------------------------------------------------------------

TEST(KvPackList, ReadersNeverSeeAHalfWrittenSlot) {
    TKvWatchdog watchdog(60);
    // Each packet's payload repeats its Index, so a torn copy shows mixed bytes.
    Bytes stream;
    for (unsigned i = 0; i < 64; ++i)
        stream = Cat({stream, Packet(101, i, 64, Bytes(512, std::uint8_t(i)))});
    TKvComProtocal proto;
    std::atomic<bool> done{false};
    // Atomic because the parser thread reads it to decide when to stop, while torn is touched by
    // this thread only.
    std::atomic<long> checked{0};
    long torn = 0;
    // The parser goes on until the reader has really read alongside it: on a
    // busy machine 400 rounds can pass before the reader runs at all.
    std::thread parser([&] {
        // At least 400 rounds, then more until 2000 slots have been checked. The upper limit ends
        // the loop even if the reader makes no progress.
        for (int round = 0; round < 400 || (checked.load() < 2000 && round < 400000); ++round)
            Parse(proto, stream);
        done = true;
    });
    std::mt19937 rng(3);
    for (long reads = 1; !done.load(); ++reads) {
        // The newest slot is the one most likely to be next to a write in progress; the random one
        // covers the rest of the ring.
        for (int i : {-1, int(rng() % 1024)}) {
            const TKvComPack p = proto.GetPackByIndex(i);
            // An empty or just cleared slot has Length 0 and nothing to compare.
            if (p.Length == 0)
                continue;
            ++checked;
            const Bytes data(p.data, p.data + 512);
            // The payload byte must match Index and the CRC must match the payload, so a mix of
            // head, data and CRC from different packets is noticed.
            if (p.Length != 524 || data != Bytes(512, std::uint8_t(p.Index)) ||
                p.CrcWord() != RefCrc(data))
                ++torn;
        }
        // Clearing now and then puts the wipe of the ring in competition with the parser as well.
        if (reads % 3000 == 0)
            proto.ClearPacks();
    }
    parser.join();
    // Without a single checked slot, a torn count of zero would prove nothing.
    EXPECT_GT(checked, 0);
    EXPECT_EQ(torn, 0);
}

TEST(KvParserPack, RandomStreamsInRandomPiecesYieldTheEmbeddedPackets) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        // Both bounds are included, so uniform(0, 3) has four outcomes.
        auto uniform = [&rng](unsigned lo, unsigned hi) {
            return std::uniform_int_distribution<unsigned>(lo, hi)(rng);
        };

        Bytes stream;
        std::vector<Bytes> embedded;
        // At most 150 packets, well below 1024, so the ring still holds all of them for the
        // comparison at the end.
        const unsigned packets = uniform(1, 150);
        for (unsigned k = 0; k < packets; ++k) {
            Bytes garbage(uniform(0, 300));
            // About one garbage byte in four is 0xC4, which gives the parser many false starts to
            // reject.
            for (auto& b : garbage)
                b = std::uint8_t(uniform(0, 3) == 0 ? 0xC4 : uniform(0, 255));
            // Breaks up each start mark in the garbage, since a chance head could make the parser
            // wait for, or swallow, bytes of a real packet.
            for (std::size_t i = 0; i + 1 < garbage.size(); ++i)
                if (garbage[i] == 0xC4 && garbage[i + 1] == 0xA7)
                    garbage[i + 1] = 0;
            stream = Cat({stream, garbage});

            // No packet ends a transfer, so nothing is discarded.
            static const unsigned types[] = {10, 11, 50, 51, 52, 53, 101, 102, 0x0B65};
            const unsigned typeId = types[uniform(0, 8)];
            const unsigned index = uniform(0, 5);
            // For types above 101, Total is at least Index + 2, so Index is never the last one:
            // Index 3 gets a Total from 5 to 8. The other types listed do not complete whatever
            // Total is, so zero is allowed there.
            const unsigned total = typeId > 101 ? index + 2 + uniform(0, 3) : uniform(0, 9);
            Bytes p;
            if (uniform(0, 9) == 0) {
                p = HeadOnly(typeId, index, total);
            } else {
                // Random payloads may contain the start mark. That does no harm, because an
                // accepted packet is passed over as a whole.
                Bytes payload(uniform(0, 512));
                for (auto& b : payload)
                    b = std::uint8_t(uniform(0, 255));
                p = Packet(typeId, index, total, payload, uniform(0, 3) ? Crc::Real : Crc::Marker);
            }
            embedded.push_back(p);
            stream = Cat({stream, p});
        }

        TKvComProtocal proto;
        std::vector<Bytes> reported;
        proto.SetCallBackFun(
            [&](const TKvComPack2&) { reported.push_back(SlotBytes(proto.GetPackByIndex(-1))); });
        TParserFeed feed(proto);
        for (std::size_t at = 0; at < stream.size();) {
            // Pieces of 1 to 700 bytes can cut a packet anywhere or hold more than one. The last
            // piece is shortened to what is left.
            const std::size_t n = std::min<std::size_t>(uniform(1, 700), stream.size() - at);
            feed.Feed(Bytes(stream.begin() + long(at), stream.begin() + long(at + n)));
            at += n;
        }
        // The callback's record and the ring must both give the embedded packets in order, so a
        // packet that is lost, doubled or cut wrongly fails here.
        EXPECT_EQ(reported, embedded);
        EXPECT_EQ(Stored(proto), embedded);
        EXPECT_EQ(feed.discards, 0);
    }
}

} // namespace
