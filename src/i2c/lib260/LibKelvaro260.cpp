// I2C master of the FT260 over its HID reports.
#include "Ft260Transport.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace kv260 {
namespace {

constexpr uint8_t kSystemSetting = 0xA1;
constexpr uint8_t kI2CStatus = 0xC0;
constexpr uint8_t kI2CReadRequest = 0xC2;
// The report ID tells the payload room in steps of 4 bytes: 0xD0 holds 4 and 0xDE, the fifteenth,
// holds 60, which is kMaxChunk.
constexpr uint8_t kI2CReportFirst = 0xD0;
constexpr uint8_t kI2CReportLast = 0xDE;
constexpr uint32_t kMaxChunk = 60;
// The read request carries its length in two bytes.
constexpr uint32_t kMaxRead = 0xFFFF;

// Bits of the second byte of the status report, as WaitIdle tests them.
constexpr uint8_t kBusyController = 0x01;
constexpr uint8_t kError = 0x02;
constexpr uint8_t kAddressNack = 0x04;
constexpr uint8_t kDataNack = 0x08;
constexpr uint8_t kArbitrationLost = 0x10;
constexpr uint8_t kBusBusy = 0x40;

// Held by shared_ptr, so a call that has looked the device up keeps the object alive even after
// FT260_Close took it out of the registry.
struct TDevice {
    std::mutex Lock; // one transfer at a time
    std::unique_ptr<IFt260Transport> T;
    bool BusHeld = false; // the last transfer ended without STOP
};

// Guards the map, the handle counter and the factory. It is not held during transfers, so a slow
// device does not hold up calls on another one.
std::mutex gRegistryLock;
// Handles are counter values, not addresses. Looking one up never dereferences it, so a closed
// handle is simply not found. Counting starts at 1, so a handle differs from null.
std::map<uintptr_t, std::shared_ptr<TDevice>> gDevices;
uintptr_t gNextHandle = 1;
TransportFactory gFactory;
std::atomic<int> gTimeoutMs{3000};

std::shared_ptr<TDevice> Find(FT260_HANDLE handle) {
    std::lock_guard<std::mutex> g(gRegistryLock);
    auto it = gDevices.find(reinterpret_cast<uintptr_t>(handle));
    return it == gDevices.end() ? nullptr : it->second;
}

// Encodes by size: U+00E9 becomes 0xC3 0xA9. Where wchar_t has 16 bits, a surrogate pair is joined
// first: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. Looking at text[1] stays in range
// because the terminator follows the last character.
std::string Utf8(const wchar_t* text) {
    std::string out;
    for (; *text; ++text) {
        uint32_t c = static_cast<uint32_t>(*text);
        if constexpr (sizeof(wchar_t) == 2) {
            if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text[1]) - 0xDC00);
                ++text;
            }
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Sends just the listed bytes, starting with the report ID. The list may hold at most 8 bytes, the
// size of the local report.
FT260_STATUS SetFeature(TDevice& d, std::initializer_list<uint8_t> bytes) {
    uint8_t report[8] = {};
    std::copy(bytes.begin(), bytes.end(), report);
    const int n = d.T->SetFeature(report, bytes.size());
    return n < 0 ? FT260_IO_ERROR : FT260_OK;
}

// Brings the controller back after a failed transfer. The result is ignored so that the caller
// reports the first error. With BusHeld cleared, the next read begins with a plain START.
void ResetI2C(TDevice& d) {
    SetFeature(d, {kSystemSetting, 0x20});
    d.BusHeld = false;
}

using Clock = std::chrono::steady_clock;

// Polls the I2C status until the controller has finished (and, after a STOP,
// the bus is released).
FT260_STATUS WaitIdle(TDevice& d, bool stopSent, Clock::time_point deadline) {
    for (;;) {
        uint8_t st[5] = {kI2CStatus};
        const int n = d.T->GetFeature(st, sizeof st);
        // Fewer than two bytes means that the status byte itself did not arrive.
        if (n < 2)
            return FT260_IO_ERROR;
        const uint8_t s = st[1];
        // The error bits are looked at only once the controller is no longer busy.
        if (!(s & kBusyController)) {
            if (s & (kError | kAddressNack | kDataNack | kArbitrationLost)) {
                // Several bits can be set together, and the more specific reason wins: 0x06 is
                // reported as an address NACK, 0x02 alone as a bus error.
                if (s & kArbitrationLost)
                    return FT260_I2C_BUS_ERROR;
                if (s & kAddressNack)
                    return FT260_I2C_ADDRESS_NACK;
                if (s & kDataNack)
                    return FT260_I2C_DATA_NACK;
                return FT260_I2C_BUS_ERROR;
            }
            // Without a STOP the bus is meant to stay busy, so 0x40 counts as finished. After a
            // STOP the same value means polling goes on.
            if (!stopSent || !(s & kBusBusy))
                return FT260_OK;
        }
        // Tested after the status, so even an expired deadline allows one look at the chip.
        if (Clock::now() >= deadline)
            return FT260_I2C_TIMEOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

Clock::time_point Deadline() {
    return Clock::now() + std::chrono::milliseconds(gTimeoutMs.load());
}

} // namespace

// Takes effect for later opens; devices already open keep their transport.
void SetTransportFactory(TransportFactory factory) {
    std::lock_guard<std::mutex> g(gRegistryLock);
    gFactory = std::move(factory);
}

void SetTransferTimeout(std::chrono::milliseconds timeout) {
    // At least 1 ms, so zero or a negative timeout does not make the deadline lie in the past.
    gTimeoutMs = static_cast<int>(std::max<int64_t>(1, timeout.count()));
}

} // namespace kv260

using namespace kv260;

extern "C" {

FT260_STATUS FT260_OpenByDevicePath(const wchar_t* devicePath, FT260_HANDLE* handle) {
    if (!handle)
        return FT260_INVALID_PARAMETER;
    *handle = nullptr;
    if (!devicePath || !*devicePath)
        return FT260_INVALID_PARAMETER;
    const std::string path = Utf8(devicePath);
    // The factory is copied under the lock and called outside it, so a slow open does not block
    // the registry and a factory may itself call SetTransportFactory.
    TransportFactory factory;
    {
        std::lock_guard<std::mutex> g(gRegistryLock);
        factory = gFactory;
    }
    std::unique_ptr<IFt260Transport> t = factory ? factory(path) : OpenHidapiTransport(path);
    // The path is looked up in the file system only for the hidapi transport; a custom factory may
    // use paths that are no files, and its failure is reported as an open failure.
    if (!t)
        return !factory && ::access(path.c_str(), F_OK) != 0 ? FT260_DEVICE_NOT_FOUND
                                                             : FT260_DEVICE_OPEN_FAIL;
    auto dev = std::make_shared<TDevice>();
    dev->T = std::move(t);
    std::lock_guard<std::mutex> g(gRegistryLock);
    const uintptr_t id = gNextHandle++;
    gDevices.emplace(id, std::move(dev));
    *handle = reinterpret_cast<FT260_HANDLE>(id);
    return FT260_OK;
}

// Resets the controller, sets it up and then sends the clock, each step only if the one before
// succeeded. Speeds outside 60 to 3400 kbps are refused before anything is sent.
FT260_STATUS FT260_I2CMaster_Init(FT260_HANDLE handle, uint32_t kbps) {
    std::shared_ptr<TDevice> d = Find(handle);
    if (!d)
        return FT260_INVALID_HANDLE;
    if (kbps < 60 || kbps > 3400)
        return FT260_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(d->Lock);
    FT260_STATUS st = SetFeature(*d, {kSystemSetting, 0x20});
    if (st == FT260_OK)
        st = SetFeature(*d, {kSystemSetting, 0x02, 0x01});
    // The clock goes low byte first: 400 kbps is 0x0190 and is sent as 0x90, 0x01.
    if (st == FT260_OK)
        st = SetFeature(*d, {kSystemSetting, 0x22, static_cast<uint8_t>(kbps & 0xFF),
                             static_cast<uint8_t>(kbps >> 8)});
    if (st != FT260_OK)
        return st;
    d->BusHeld = false;
    // The status read confirms that the chip answers.
    uint8_t status[5] = {kI2CStatus};
    if (d->T->GetFeature(status, sizeof status) < 2)
        return FT260_IO_ERROR;
    return FT260_OK;
}

// Splits the data into reports of at most 60 bytes and waits for each to finish before the next.
// On failure bytesWritten holds the bytes of the chunks that completed.
FT260_STATUS FT260_I2CMaster_Write(FT260_HANDLE handle, uint8_t deviceAddress, uint32_t flag,
                                   const void* buffer, uint32_t bytesToWrite,
                                   uint32_t* bytesWritten) {
    if (bytesWritten)
        *bytesWritten = 0;
    std::shared_ptr<TDevice> d = Find(handle);
    if (!d)
        return FT260_INVALID_HANDLE;
    if (!buffer || bytesToWrite == 0 || deviceAddress > 0x7F)
        return FT260_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(d->Lock);
    const auto* data = static_cast<const uint8_t*>(buffer);
    // The mask 0x03 keeps both START (2) and repeated START (3) as given.
    const uint8_t start = flag & FT260_I2C_REPEATED_START;
    const uint8_t stop = flag & FT260_I2C_STOP;
    // One deadline covers the whole transfer, not each chunk.
    const auto deadline = Deadline();
    uint32_t done = 0;
    while (done < bytesToWrite) {
        // 130 bytes go out as 60, 60 and 10. START belongs to the first chunk and STOP to the
        // last, so the device sees one transfer.
        const uint32_t chunk = std::min(kMaxChunk, bytesToWrite - done);
        const bool first = done == 0;
        const bool last = done + chunk == bytesToWrite;
        // Smallest report that holds the chunk: for 10 bytes, (10 - 1) / 4 = 2 gives 0xD2 with
        // room for 12, and size is 4 + 12 = 16. The unused bytes are zero.
        const uint8_t id = static_cast<uint8_t>(kI2CReportFirst + (chunk - 1) / 4);
        const size_t size = 4 + (id - kI2CReportFirst + 1) * 4;
        uint8_t report[64] = {};
        report[0] = id;
        report[1] = deviceAddress;
        report[2] = static_cast<uint8_t>((first ? start : 0) | (last ? stop : 0));
        report[3] = static_cast<uint8_t>(chunk);
        std::memcpy(report + 4, data + done, chunk);
        if (d->T->Write(report, size) != static_cast<int>(size)) {
            ResetI2C(*d);
            return FT260_IO_ERROR;
        }
        const FT260_STATUS st = WaitIdle(*d, last && stop, deadline);
        if (st != FT260_OK) {
            ResetI2C(*d);
            return st;
        }
        done += chunk;
        if (bytesWritten)
            *bytesWritten = done;
    }
    // Remembered for FT260_I2CMaster_Read, which must then use a repeated START.
    d->BusHeld = stop == 0;
    return FT260_OK;
}

// Sends one request for the whole length, collects the data reports until it is reached, and then
// asks the status whether the transfer really succeeded.
FT260_STATUS FT260_I2CMaster_Read(FT260_HANDLE handle, uint8_t deviceAddress, uint32_t flag,
                                  void* buffer, uint32_t bytesToRead, uint32_t* bytesReturned) {
    if (bytesReturned)
        *bytesReturned = 0;
    std::shared_ptr<TDevice> d = Find(handle);
    if (!d)
        return FT260_INVALID_HANDLE;
    if (!buffer || bytesToRead == 0 || bytesToRead > kMaxRead || deviceAddress > 0x7F)
        return FT260_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(d->Lock);
    uint8_t in[64];
    // Reports left over from an earlier transfer are not ours.
    for (int k = 0; k < 256 && d->T->Read(in, sizeof in, 0) > 0; ++k) {
    }
    // With only STOP (0x04) given, the lines below make it 0x07 when the bus is held and 0x06 when
    // it is free.
    uint8_t f = flag & 0x07;
    // A read always addresses the device: after a transfer that kept the bus,
    // that takes a repeated START.
    if (!(f & FT260_I2C_START))
        f |= d->BusHeld ? FT260_I2C_REPEATED_START : FT260_I2C_START;
    const bool stop = f & FT260_I2C_STOP;
    // The length goes low byte first: 300 is 0x012C and is sent as 0x2C, 0x01.
    const uint8_t request[5] = {kI2CReadRequest, deviceAddress, f,
                                static_cast<uint8_t>(bytesToRead & 0xFF),
                                static_cast<uint8_t>(bytesToRead >> 8)};
    if (d->T->Write(request, sizeof request) != static_cast<int>(sizeof request)) {
        ResetI2C(*d);
        return FT260_IO_ERROR;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t got = 0;
    const auto deadline = Deadline();
    FT260_STATUS st = FT260_OK;
    while (got < bytesToRead) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            st = FT260_I2C_TIMEOUT;
            break;
        }
        // Waits at most 100 ms at a time; a wait without data gives 0 and the loop checks the
        // deadline again.
        const int n = d->T->Read(in, sizeof in, static_cast<int>(std::min<int64_t>(left, 100)));
        if (n < 0) {
            st = FT260_IO_ERROR;
            break;
        }
        // Skips empty waits and reports that carry no I2C data.
        if (n < 2 || in[0] < kI2CReportFirst || in[0] > kI2CReportLast)
            continue;
        // The length named in the report is trusted only up to the bytes that came after the two
        // header bytes, then cut to the room left in the caller's buffer.
        uint32_t len = std::min<uint32_t>({in[1], static_cast<uint32_t>(n - 2), kMaxChunk});
        len = std::min(len, bytesToRead - got);
        std::memcpy(out + got, in + 2, len);
        got += len;
    }
    // Data arrive even for an absent device; only the status tells.
    const FT260_STATUS bus = WaitIdle(*d, stop && st == FT260_OK, Deadline());
    // A definite failure from the status replaces an earlier timeout, since it gives the cause. A
    // status timeout counts only when the data loop had succeeded.
    if (bus != FT260_OK && bus != FT260_I2C_TIMEOUT)
        st = bus;
    else if (st == FT260_OK)
        st = bus;
    if (st != FT260_OK) {
        ResetI2C(*d);
        // After a bus error or a NACK the received bytes mean nothing, so the count is 0. After a
        // timeout or an I/O error the partial count is kept.
        if (st != FT260_I2C_TIMEOUT && st != FT260_IO_ERROR)
            got = 0;
        if (bytesReturned)
            *bytesReturned = got;
        return st;
    }
    d->BusHeld = !stop;
    if (bytesReturned)
        *bytesReturned = got;
    return FT260_OK;
}

FT260_STATUS FT260_Close(FT260_HANDLE handle) {
    // Declared before the lock guard below, so the mutex is unlocked before the device that
    // contains it can be destroyed.
    std::shared_ptr<TDevice> d;
    {
        std::lock_guard<std::mutex> g(gRegistryLock);
        auto it = gDevices.find(reinterpret_cast<uintptr_t>(handle));
        if (it == gDevices.end())
            return FT260_INVALID_HANDLE;
        // Leaving the registry first makes new calls fail with an invalid handle. The registry
        // lock is released before the wait for the device lock, so other devices can go on.
        d = std::move(it->second);
        gDevices.erase(it);
    }
    // A transfer still running on another thread finishes first.
    std::lock_guard<std::mutex> g(d->Lock);
    d->T.reset();
    return FT260_OK;
}

// Returns string literals, which the caller must not free. A number outside the enum, possible
// through the bridge table's cast, gives "unknown status".
const char* FT260_StatusText(FT260_STATUS status) {
    switch (status) {
    case FT260_OK:
        return "success";
    case FT260_INVALID_HANDLE:
        return "the bridge is not open";
    case FT260_DEVICE_NOT_FOUND:
        return "device not found";
    case FT260_DEVICE_OPEN_FAIL:
        return "the device cannot be opened (no access to its hidraw node, or the hid-ft260 "
               "driver holds it)";
    case FT260_INVALID_PARAMETER:
        return "invalid parameter";
    case FT260_IO_ERROR:
        return "USB transfer failed";
    case FT260_I2C_TIMEOUT:
        return "I2C transfer timed out";
    case FT260_I2C_ADDRESS_NACK:
        return "no acknowledge for the device address";
    case FT260_I2C_DATA_NACK:
        return "no acknowledge for the data";
    case FT260_I2C_BUS_ERROR:
        return "I2C bus error";
    }
    return "unknown status";
}

} // extern "C"
