// The bridge table over LibKelvaro260, for whoever links the library (the
// bridge program and its tests); the window reaches the library only so.
#pragma once

#include "LibKelvaro260.h"
#include "i2c/KvBridge.h"

inline const TKvBridgeApi& Kelvaro260Bridge() {
    static const TKvBridgeApi table = {
        [](const wchar_t* path, void** handle) -> int {
            return FT260_OpenByDevicePath(path, handle);
        },
        [](void* handle, uint32_t kbps) -> int { return FT260_I2CMaster_Init(handle, kbps); },
        [](void* handle, uint8_t address, uint32_t flag, const void* buffer, uint32_t count,
           uint32_t* written) -> int {
            return FT260_I2CMaster_Write(handle, address, flag, buffer, count, written);
        },
        [](void* handle, uint8_t address, uint32_t flag, void* buffer, uint32_t count,
           uint32_t* read) -> int {
            return FT260_I2CMaster_Read(handle, address, flag, buffer, count, read);
        },
        [](void* handle) -> int { return FT260_Close(handle); },
        [](int status) { return FT260_StatusText(static_cast<FT260_STATUS>(status)); },
    };
    return table;
}
