// A piece of received bytes and when the reads that brought it returned.
#pragma once

#include <chrono>
#include <cstdint>

struct TKvReadPiece {
    int64_t Bytes = 0;
    // System clock, microseconds since the epoch: the first and the last
    // read that the piece holds bytes of.
    int64_t FirstUs = 0;
    int64_t LastUs = 0;
};

inline int64_t KvNowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}
