// What the HID controller needs of the system: enumeration, report
// descriptors, opening a device. Tests put a fake behind it.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TKvHidUsage {
    uint16_t Page = 0;
    uint16_t Usage = 0;
};

struct TKvHidInfo {
    std::string Path;
    QString ProductName;
    uint16_t VendorID = 0;
    uint16_t ProductID = 0;
    int InterfaceNumber = -1;
    std::vector<TKvHidUsage> Usages; // top-level collections, as far as known
};

// One open device node.
class IKvHidHandle {
public:
    virtual ~IKvHidHandle() = default;
    // Bytes read, 0 when nothing arrived within timeoutMs (a negative one
    // waits for good) or Wake was called, -1 when the device is gone.
    virtual int Read(uint8_t* data, size_t length, int timeoutMs) = 0;
    // Makes a Read waiting on another thread return at once, or the next one
    // if none waits. Safe on any thread.
    virtual void Wake() = 0;
    // Bytes written or -1.
    virtual int Write(const uint8_t* data, size_t length) = 0;
    virtual QString LastError() const = 0;
};

class IKvHidBackend {
public:
    virtual ~IKvHidBackend() = default;
    // One entry per device node.
    virtual std::vector<TKvHidInfo> Enumerate() = 0;
    // Empty when it cannot be had.
    virtual std::vector<uint8_t> ReportDescriptor(const std::string& path) = 0;
    // Null on failure, with the reason in *error.
    virtual std::unique_ptr<IKvHidHandle> Open(const std::string& path, QString* error) = 0;
};

// What a report descriptor says about a device.
struct TKvHidReportLayout {
    std::vector<TKvHidUsage> Collections;
    bool NumberedReports = false;
    int InputReportByteLength = 0;  // with the report ID byte, as Windows counts
    int OutputReportByteLength = 0; // likewise; 0 when the device takes no output report
};
TKvHidReportLayout KvParseReportDescriptor(const std::vector<uint8_t>& descriptor);

// Keystrokes and pointer moves are nobody's data (Generic Desktop keyboard 0x06, mouse 0x02).
bool KvIsKeyboardOrMouse(const std::vector<TKvHidUsage>& usages);

// The hidapi backend: hidapi lists the devices; reports go through the
// hidraw nodes themselves, so that a reader can wait without a timeout.
std::shared_ptr<IKvHidBackend> KvHidapiBackend();
// The backend new controllers use; tests replace it (null restores hidapi).
std::shared_ptr<IKvHidBackend> KvDefaultHidBackend();
void KvSetDefaultHidBackend(std::shared_ptr<IKvHidBackend> backend);
