// A simulated FT260 behind the bridge library's transport, with an I2C device
// at one address that holds 256 registers and acknowledges; nobody else answers.
#pragma once

#include "Ft260Transport.h"

#include <array>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Simulates the chip's state and, through the transport class, its answers to the bridge library.
// Write interprets output reports, changes the registers or queues replies in In, and has End set
// the status. Read hands out the queued replies and GetFeature the status. The state is shared by
// all transports made on it and outlives them, so a test can inspect it after the bridge has
// closed; transport calls lock M.
struct TSimFt260 {
    std::mutex M;
    std::array<uint8_t, 256> Regs{};
    // Kept between transfers, so a read that selects no register goes on where the last access
    // stopped. Being 8 bits wide, it wraps from 255 to 0.
    uint8_t Pointer = 0;
    uint8_t DeviceAddress = 0x40;
    uint8_t Status = 0x20;
    int BusyPolls = 0;       // status reads that still answer "busy"
    // Used up by one transfer: End clears it.
    uint8_t NextError = 0;   // status bits the next transfer ends with
    bool AnswerReads = true; // false: read requests get no data
    std::vector<std::vector<uint8_t>> Features;
    std::vector<std::vector<uint8_t>> Reports; // interrupt OUT, as sent
    std::deque<std::vector<uint8_t>> In;
    // Number of transports that exist now; 0 means that each one opened has been closed.
    int Live = 0;

    std::vector<std::vector<uint8_t>> ReportsSent() {
        std::lock_guard<std::mutex> g(M);
        return Reports;
    }
    // Forgets only the recorded traffic. Registers, pointer, status and queued replies stay.
    void Clear() {
        std::lock_guard<std::mutex> g(M);
        Reports.clear();
        Features.clear();
    }
};

class TSimTransport final : public kv260::IFt260Transport {
public:
    explicit TSimTransport(std::shared_ptr<TSimFt260> s) : S(std::move(s)) {
        std::lock_guard<std::mutex> g(S->M);
        ++S->Live;
    }
    ~TSimTransport() override {
        std::lock_guard<std::mutex> g(S->M);
        --S->Live;
    }
    int SetFeature(const uint8_t* data, size_t length) override {
        std::lock_guard<std::mutex> g(S->M);
        S->Features.emplace_back(data, data + length);
        // This request puts the status back to 0x20, whatever an earlier transfer left.
        if (length >= 2 && data[0] == 0xA1 && data[1] == 0x20)
            S->Status = 0x20;
        return int(length);
    }
    // The caller puts the report ID in data[0]; only 0xC0 with room for five bytes is answered.
    int GetFeature(uint8_t* data, size_t length) override {
        std::lock_guard<std::mutex> g(S->M);
        if (data[0] != 0xC0 || length < 5)
            return -1;
        // With BusyPolls at 2, two calls answer 0x01 and the third gives the real status.
        data[1] = S->BusyPolls > 0 ? 0x01 : S->Status;
        if (S->BusyPolls > 0)
            --S->BusyPolls;
        data[2] = 200;
        data[3] = 0;
        data[4] = 0;
        return 5;
    }
    int Write(const uint8_t* data, size_t length) override {
        std::lock_guard<std::mutex> g(S->M);
        S->Reports.emplace_back(data, data + length);
        const uint8_t id = data[0];
        if (id >= 0xD0 && id <= 0xDE && length >= 4) {
            const uint8_t addr = data[1], flag = data[2], n = data[3];
            // A refused transfer changes no register, yet Write still returns the full length: the
            // failure shows only in the status.
            if (!End(addr, flag))
                return int(length);
            size_t k = 0;
            // With flag 0x06 and payload 10 01 02, Pointer becomes 0x10 and the loop stores 01 in
            // register 0x10 and 02 in 0x11. Without this bit, writing goes on at Pointer.
            if (flag & 0x02) // the first byte after the address is the register
                S->Pointer = data[4 + k++];
            for (; k < n; ++k)
                S->Regs[S->Pointer++] = data[4 + k];
            return int(length);
        }
        if (id == 0xC2 && length >= 5) {
            const uint8_t addr = data[1], flag = data[2];
            // Low byte first: 0x00, 0x04 is 1024.
            const int n = data[3] | (data[4] << 8);
            const bool present = End(addr, flag);
            if (!S->AnswerReads)
                return int(length);
            for (int done = 0; done < n;) {
                const int chunk = std::min(60, n - done);
                // Data space is rounded up to a multiple of 4 after two header bytes. 5 bytes give
                // ID 0xD1 and 2 + 8 bytes; 60 give 0xDE and 2 + 60. The second byte holds the true
                // count.
                std::vector<uint8_t> r(2 + size_t(((chunk - 1) / 4 + 1) * 4), 0);
                r[0] = uint8_t(0xD0 + (chunk - 1) / 4);
                r[1] = uint8_t(chunk);
                // Without an acknowledge the replies still come, filled with 0xFF, and Pointer
                // stays.
                for (int k = 0; k < chunk; ++k)
                    r[2 + size_t(k)] = present ? S->Regs[S->Pointer++] : 0xFF;
                S->In.push_back(std::move(r));
                done += chunk;
            }
        }
        return int(length);
    }
    int Read(uint8_t* data, size_t length, int timeoutMs) override {
        {
            std::lock_guard<std::mutex> g(S->M);
            if (!S->In.empty()) {
                const auto r = S->In.front();
                S->In.pop_front();
                const size_t n = std::min(length, r.size());
                std::copy(r.begin(), r.begin() + long(n), data);
                return int(n);
            }
        }
        // Sleeps outside the lock, for at most 5 ms, and does not look at the queue again before
        // returning 0.
        if (timeoutMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 5)));
        return 0;
    }

private:
    // Sets the status the transfer ends with; false when nobody acknowledged.
    bool End(uint8_t addr, uint8_t flag) {
        const bool stop = flag & 0x04;
        if (S->NextError) {
            S->Status = uint8_t(0x20 | 0x02 | S->NextError);
            S->NextError = 0;
            return false;
        }
        if (addr != S->DeviceAddress) {
            S->Status = 0x20 | 0x02 | 0x04;
            return false;
        }
        // A transfer without the stop bit leaves 0x60, one with it 0x20.
        S->Status = stop ? 0x20 : 0x60;
        return true;
    }
    std::shared_ptr<TSimFt260> S;
};
