// libFuzzer target: the packet stream parser driven the way the parser thread drives it, checked
// against a plain byte-at-a-time model of the packet format.
//
// Input: byte 0 gives k = byte0 % 9 piece sizes, each 16-bit little-endian from the next 2k
// bytes; then one control byte (bit 0: call ClearPacks before piece (control >> 1) % (k + 1));
// the rest is the received byte stream, cut into k + 1 pieces.
#include "protocol/KvComProtocal.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

#define KV_CHECK(cond)                                                                             \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "invariant failed: %s (line %d)\n", #cond, __LINE__);             \
            __builtin_trap();                                                                      \
        }                                                                                          \
    } while (0)

using Bytes = std::vector<std::uint8_t>;

int Le16(const std::uint8_t* p) {
    return p[0] | (p[1] << 8);
}

// Bit by bit, so it shares nothing with the codec's table-driven CRC.
std::uint16_t RefCrc(const std::uint8_t* p, int n) {
    unsigned crc = 0xFFFF;
    for (int i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
    }
    return std::uint16_t(crc);
}

// All Length bytes must be readable when Length is 10..524.
bool RefValid(const std::uint8_t* p) {
    const int l = Le16(p + 8);
    if (l > 524 || l < 10)
        return false;
    if (l == 10)
        return true;
    const int word = Le16(p + l - 2);
    return word == 0x5E39 || word == RefCrc(p + 10, l - 12);
}

bool RefCompletes(const std::uint8_t* head) {
    const int typeId = Le16(head + 2);
    return (Le16(head + 6) - Le16(head + 4) == 1 && typeId > 101) || typeId == 13;
}

// One run of the parser as the packet format describes it, one byte at a time.
struct RefRun {
    int consumed = 0;
    int stepOver = 0; // Length of the type-102 packet the run stopped at
    std::vector<Bytes> packets;
};

RefRun RefParse(const std::uint8_t* b, int len) {
    RefRun r;
    int pos = 0;
    for (;;) {
        if (len - pos < 10)
            break;
        if (Le16(b + pos) != 0xA7C4) {
            ++pos;
            continue;
        }
        const int l = Le16(b + pos + 8);
        if (!(len - pos >= l || l > 524))
            break;
        if (!RefValid(b + pos)) {
            ++pos;
            continue;
        }
        r.packets.emplace_back(b + pos, b + pos + l);
        if (Le16(b + pos + 2) == 102) {
            r.stepOver = l;
            break;
        }
        pos += l;
    }
    r.consumed = pos;
    return r;
}

// The packets of the whole stream, stepping over type-102 packets and never clearing.
std::vector<Bytes> RefWhole(const Bytes& all) {
    std::vector<Bytes> out;
    int pos = 0;
    const int n = int(all.size());
    for (;;) {
        RefRun r = RefParse(all.data() + pos, n - pos);
        out.insert(out.end(), r.packets.begin(), r.packets.end());
        pos += r.consumed + r.stepOver;
        if (r.stepOver == 0)
            return out;
    }
}

bool SameBytes(const TKvComPack& p, const Bytes& b) {
    return std::memcmp(p.Bytes(), b.data(), b.size()) == 0;
}

struct Input {
    std::vector<std::size_t> pieces;
    bool clear = false;
    std::size_t clearBefore = 0;
    Bytes stream;
};

Input Decode(const std::uint8_t* data, std::size_t size) {
    Input in;
    std::size_t at = 0;
    auto next = [&]() -> unsigned { return at < size ? data[at++] : 0; };
    const unsigned k = next() % 9;
    std::vector<unsigned> cuts;
    for (unsigned i = 0; i < k; ++i) {
        const unsigned lo = next();
        cuts.push_back(lo | (next() << 8));
    }
    const unsigned control = next();
    in.stream.assign(data + at, data + size);
    std::size_t left = in.stream.size();
    for (unsigned c : cuts) {
        const std::size_t piece = c % (left + 1);
        in.pieces.push_back(piece);
        left -= piece;
    }
    in.pieces.push_back(left);
    in.clear = control & 1;
    in.clearBefore = (control >> 1) % in.pieces.size();
    return in;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Input in = Decode(data, size);

    // One object for all inputs: a fresh 536 KB ring per input costs more than the parsing.
    static TKvComProtocal proto;
    proto.ClearPacks();
    KV_CHECK(proto.PackList_RB_Count() == 0 && proto.PackList_RB_Top() == 0);
    KV_CHECK(proto.TakePendingStepOver() == 0 && !proto.TakeParserComplete());
    static std::vector<TKvComPack> seen; // packets as the callback found them in the ring
    seen.clear();
    int calls = 0; // callback calls since creation or ClearPacks
    std::vector<bool> written(TKvComProtocal::PackListSize, false);
    proto.SetCallBackFun([&](const TKvComPack2& head) {
        ++calls;
        const int top = proto.PackList_RB_Top();
        KV_CHECK(top >= 0 && top < TKvComProtocal::PackListSize);
        KV_CHECK(top == calls % TKvComProtocal::PackListSize);
        const TKvComPack slot = proto.GetPackByIndex(top);
        KV_CHECK(std::memcmp(slot.Bytes(), &head, sizeof head) == 0);
        const TKvComPack2 last = proto.GetLastPackHead();
        KV_CHECK(std::memcmp(&last, &head, sizeof head) == 0);
        written[std::size_t(top)] = true;
        seen.push_back(slot);
    });

    Bytes buf;
    std::size_t pos = 0;
    std::vector<Bytes> sinceClear; // packets stored since creation or ClearPacks
    std::vector<Bytes> accepted;   // all packets stored
    // Packets stored when unparsed bytes were first thrown away; until then the pieces see what
    // the whole stream holds.
    std::size_t beforeLoss = SIZE_MAX;
    std::size_t fed = 0;

    for (std::size_t piece = 0; piece < in.pieces.size(); ++piece) {
        if (in.clear && piece == in.clearBefore) {
            if (pos < buf.size())
                beforeLoss = std::min(beforeLoss, accepted.size());
            proto.ClearPacks();
            buf.clear();
            pos = 0;
            calls = 0;
            sinceClear.clear();
            written.assign(written.size(), false);
            KV_CHECK(proto.PackList_RB_Count() == 0 && proto.PackList_RB_Top() == 0);
            KV_CHECK(!proto.IsParserComplete());
        }
        buf.insert(buf.end(), in.stream.begin() + long(fed),
                   in.stream.begin() + long(fed + in.pieces[piece]));
        fed += in.pieces[piece];

        // One wake-up of the parser thread: parse until no progress.
        for (;;) {
            const std::size_t before = pos;
            const int len = int(buf.size() - pos);
            const RefRun ref = RefParse(buf.data() + pos, len);
            seen.clear();

            const int ret = proto.ParserPack(buf.data() + pos, len);
            KV_CHECK(ret >= 0 && ret <= len);
            KV_CHECK(ret == ref.consumed);
            KV_CHECK(seen.size() == ref.packets.size());
            for (std::size_t i = 0; i < seen.size(); ++i)
                KV_CHECK(SameBytes(seen[i], ref.packets[i]));
            accepted.insert(accepted.end(), ref.packets.begin(), ref.packets.end());
            sinceClear.insert(sinceClear.end(), ref.packets.begin(), ref.packets.end());
            pos += std::size_t(ret);
            KV_CHECK(pos <= buf.size());

            const int step = proto.TakePendingStepOver();
            KV_CHECK(step == ref.stepOver);
            KV_CHECK(proto.TakePendingStepOver() == 0);
            pos += std::size_t(step);
            KV_CHECK(pos <= buf.size());

            KV_CHECK(proto.PackList_RB_Count() == calls);
            KV_CHECK(proto.PackList_RB_Top() == calls % TKvComProtocal::PackListSize);
            KV_CHECK(proto.IsParserComplete() ==
                     (!sinceClear.empty() && RefCompletes(sinceClear.back().data())));

            const bool complete = proto.TakeParserComplete();
            KV_CHECK(complete == (!ref.packets.empty() && RefCompletes(ref.packets.back().data())));
            KV_CHECK(!proto.TakeParserComplete());
            if (complete) {
                if (pos < buf.size())
                    beforeLoss = std::min(beforeLoss, accepted.size());
                buf.clear();
                pos = 0;
                break;
            }
            if (pos >= buf.size()) {
                buf.clear();
                pos = 0;
                break;
            }
            if (pos == before)
                break;
        }
    }

    // Every slot written since ClearPacks holds the newest packet stored there, and it is
    // valid; slot 0 stays zero until the ring wraps.
    const int n = int(sinceClear.size());
    KV_CHECK(n == calls);
    for (int i = 0; i < TKvComProtocal::PackListSize; ++i) {
        if (!written[std::size_t(i)])
            continue;
        const TKvComPack p = proto.GetPackByIndex(i);
        KV_CHECK(TKvComProtocal::CheckPack3(&p, p.Length));
        // Packet m (counted from 1) goes to slot m % 1024.
        const int newest = n - (n - i) % TKvComProtocal::PackListSize;
        KV_CHECK(newest >= 1 && SameBytes(p, sinceClear[std::size_t(newest - 1)]));
    }
    static const TKvComPack kZero{};
    if (n < TKvComProtocal::PackListSize) {
        const TKvComPack slot0 = proto.GetPackByIndex(0);
        KV_CHECK(std::memcmp(&slot0, &kZero, sizeof kZero) == 0);
    }
    if (n > 0)
        KV_CHECK(SameBytes(proto.GetPackByIndex(-1), sinceClear.back()));
    const TKvComPack outside = proto.GetPackByIndex(TKvComProtocal::PackListSize);
    KV_CHECK(std::memcmp(&outside, &kZero, sizeof kZero) == 0);

    proto.SetCallBackFun(nullptr); // it refers to this call's locals

    const std::vector<Bytes> whole = RefWhole(in.stream);
    if (beforeLoss == SIZE_MAX) {
        KV_CHECK(accepted == whole);
    } else {
        KV_CHECK(beforeLoss <= accepted.size() && beforeLoss <= whole.size());
        KV_CHECK(std::equal(accepted.begin(), accepted.begin() + long(beforeLoss), whole.begin()));
    }
    return 0;
}
