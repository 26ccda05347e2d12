// The HID report channel under LibKelvaro260; tests put a simulated chip here.
#pragma once

#include "LibKelvaro260.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kv260 {

class IFt260Transport {
public:
    virtual ~IFt260Transport() = default;
    // Each buffer starts with its report ID. Results: bytes moved, or -1 on failure.
    virtual int SetFeature(const uint8_t* data, size_t length) = 0;
    virtual int GetFeature(uint8_t* data, size_t length) = 0;
    virtual int Write(const uint8_t* data, size_t length) = 0;
    // 0 when nothing arrived within timeoutMs.
    virtual int Read(uint8_t* data, size_t length, int timeoutMs) = 0;
};

// Opens the transport for a device path; null when it cannot be opened.
using TransportFactory = std::function<std::unique_ptr<IFt260Transport>(const std::string& path)>;

// Replaces the hidapi transport (an empty factory restores it).
FT260_API void SetTransportFactory(TransportFactory factory);
// How long one transfer may take before it counts as timed out.
FT260_API void SetTransferTimeout(std::chrono::milliseconds timeout);

std::unique_ptr<IFt260Transport> OpenHidapiTransport(const std::string& path);

} // namespace kv260
