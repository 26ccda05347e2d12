// Throughput of the packet codec: stream parsing and the CRC-16.
#include "protocol/KvComProtocal.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Measures the parser on well-formed packets and on noise with false packet starts, then the CRC
// alone on plain blocks. Fixed seeds give every run the same input, which is built before the
// timed loops. Both parser benchmarks check their outcome and report an error instead of passing
// off a wrong parse as a speed. RandomBytes zeroes the second byte of each 0xC4 0xA7 pair, so that
// its output holds no packet start of its own.
std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> b(n);
    for (auto& x : b)
        x = std::uint8_t(rng());
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (b[i] == 0xC4 && b[i + 1] == 0xA7)
            b[i + 1] = 0;
    return b;
}

// Full 524-byte packets with real CRCs, back to back.
std::vector<std::uint8_t> ValidStream(int packets) {
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t(packets) * kKvPackMaxSize);
    // Sixteen payloads are made once and reused in turn: packet 17 takes slice 1.
    const std::vector<std::uint8_t> payload = RandomBytes(kKvPackDataSize * 16, 1);
    for (int i = 0; i < packets; ++i) {
        TKvComPack p = TKvComProtocal::CreatePack(101);
        // Index and Total are 16 bits wide, so more than 65535 packets would wrap them.
        p.Index = std::uint16_t(i);
        p.Total = std::uint16_t(packets);
        p.Length = std::uint16_t(kKvPackMaxSize);
        const std::uint8_t* src = payload.data() + (i % 16) * kKvPackDataSize;
        std::copy(src, src + kKvPackDataSize, p.data);
        // The CRC covers the data area only and must follow the copy that fills it.
        p.SetCrcWord(TKvComProtocal::CalCRC16(p.data, kKvPackDataSize));
        out.insert(out.end(), p.Bytes(), p.Bytes() + kKvPackMaxSize);
    }
    return out;
}

void BM_ParserPack_ValidStream(benchmark::State& state) {
    const std::vector<std::uint8_t> stream = ValidStream(int(state.range(0)));
    TKvComProtocal proto;
    long packets = 0;
    // Counts over all iterations; kIsRate later divides the sum by the elapsed time.
    proto.SetCallBackFun([&packets](const TKvComPack2&) { ++packets; });
    for (auto _ : state) {
        const int consumed = proto.ParserPack(stream.data(), int(stream.size()));
        benchmark::DoNotOptimize(consumed);
        // The stream ends on a packet boundary, so a full parse leaves no tail to carry into the
        // next iteration of the same parser.
        if (consumed != int(stream.size()))
            state.SkipWithError("stream not fully parsed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(stream.size()));
    state.counters["packets/s"] = benchmark::Counter(double(packets), benchmark::Counter::kIsRate);
}
// 2000 packets of 524 bytes make 1,048,000 bytes per iteration.
BENCHMARK(BM_ParserPack_ValidStream)->Arg(2000);

// Random bytes with a 0xC4 0xA7 pair every 4 KiB or so, each with an in-range Length and a
// CRC that does not match, so every pair costs a CRC pass and a one-byte resynchronisation.
void BM_ParserPack_Garbage(benchmark::State& state) {
    std::vector<std::uint8_t> stream = RandomBytes(1 << 20, 2);
    std::mt19937 rng(3);
    // The bound keeps a packet of the greatest size inside the buffer from every planted start;
    // steps run from 3000 to 4999 bytes.
    for (std::size_t at = 1000; at + kKvPackMaxSize < stream.size(); at += 3000 + rng() % 2000) {
        stream[at] = 0xC4;
        stream[at + 1] = 0xA7;
        // The remainder is 0 to 512, so the length lies between 12 and 524, both included. It is
        // stored low byte first: 300 becomes 0x2C, 0x01.
        const unsigned length = 12 + rng() % (kKvPackMaxSize - 11);
        stream[at + 8] = std::uint8_t(length);
        stream[at + 9] = std::uint8_t(length >> 8);
    }
    TKvComProtocal proto;
    for (auto _ : state) {
        const int consumed = proto.ParserPack(stream.data(), int(stream.size()));
        benchmark::DoNotOptimize(consumed);
    }
    // Checked once after the loop, so that the test adds nothing to the measured time.
    if (proto.PackList_RB_Count() != 0)
        state.SkipWithError("garbage produced a packet");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(stream.size()));
}
BENCHMARK(BM_ParserPack_Garbage);

void BM_CalCRC16(benchmark::State& state) {
    const std::vector<std::uint8_t> data = RandomBytes(std::size_t(state.range(0)), 4);
    for (auto _ : state) {
        const std::uint16_t crc = TKvComProtocal::CalCRC16(data.data(), int(data.size()));
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CalCRC16)->Arg(512)->Arg(64 << 10);

} // namespace
