// LibKelvaro260: I2C master of the FT260 USB bridge over its HID reports.
#pragma once

#include <stdint.h>
#include <wchar.h>

#if defined(_WIN32)
#define FT260_API __declspec(dllexport)
#else
#define FT260_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void* FT260_HANDLE;

// 0 is success; every failure has its own value.
typedef enum {
    FT260_OK = 0,
    FT260_INVALID_HANDLE = 1,
    FT260_DEVICE_NOT_FOUND = 2,
    FT260_DEVICE_OPEN_FAIL = 3,
    FT260_INVALID_PARAMETER = 4,
    FT260_IO_ERROR = 5,
    FT260_I2C_TIMEOUT = 6,
    FT260_I2C_ADDRESS_NACK = 7,
    FT260_I2C_DATA_NACK = 8,
    FT260_I2C_BUS_ERROR = 9,
} FT260_STATUS;

// Condition flags of a transfer.
typedef enum {
    FT260_I2C_NONE = 0x00,
    FT260_I2C_START = 0x02,
    FT260_I2C_REPEATED_START = 0x03,
    FT260_I2C_STOP = 0x04,
    FT260_I2C_START_AND_STOP = 0x06,
} FT260_I2C_FLAG;

FT260_API FT260_STATUS FT260_OpenByDevicePath(const wchar_t* devicePath, FT260_HANDLE* handle);
FT260_API FT260_STATUS FT260_I2CMaster_Init(FT260_HANDLE handle, uint32_t kbps);
FT260_API FT260_STATUS FT260_I2CMaster_Write(FT260_HANDLE handle, uint8_t deviceAddress,
                                             uint32_t flag, const void* buffer,
                                             uint32_t bytesToWrite, uint32_t* bytesWritten);
FT260_API FT260_STATUS FT260_I2CMaster_Read(FT260_HANDLE handle, uint8_t deviceAddress,
                                            uint32_t flag, void* buffer, uint32_t bytesToRead,
                                            uint32_t* bytesReturned);
FT260_API FT260_STATUS FT260_Close(FT260_HANDLE handle);
// A short English reason for a status, for logs.
FT260_API const char* FT260_StatusText(FT260_STATUS status);

#ifdef __cplusplus
}
#endif
