// The I2C bridge functions as the window sees them. The bridge program installs
// them at start; without them the window behaves as the program without bridge.
#pragma once

#include <cstdint>

struct TKvBridgeApi {
    int (*OpenByDevicePath)(const wchar_t* devicePath, void** handle);
    int (*I2CMaster_Init)(void* handle, uint32_t kbps);
    int (*I2CMaster_Write)(void* handle, uint8_t deviceAddress, uint32_t flag, const void* buffer,
                           uint32_t bytesToWrite, uint32_t* bytesWritten);
    int (*I2CMaster_Read)(void* handle, uint8_t deviceAddress, uint32_t flag, void* buffer,
                          uint32_t bytesToRead, uint32_t* bytesReturned);
    int (*Close)(void* handle);
    const char* (*StatusText)(int status); // may be null
};

// The table must outlive its use; null removes it.
void KvInstallBridge(const TKvBridgeApi* api);
const TKvBridgeApi* KvBridge();
