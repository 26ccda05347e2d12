// The FT260's reports through hidapi (hidraw on Linux).
#include "Ft260Transport.h"

#include <hidapi.h>

#include <mutex>

namespace kv260 {
namespace {

// Owns the hidapi handle from construction on and closes it when destroyed. The hidapi results go
// back unchanged, since they already follow the interface: a byte count, or -1 on failure.
class THidapiTransport final : public IFt260Transport {
public:
    explicit THidapiTransport(hid_device* dev) : FDev(dev) {}
    ~THidapiTransport() override { hid_close(FDev); }
    int SetFeature(const uint8_t* data, size_t length) override {
        return hid_send_feature_report(FDev, data, length);
    }
    int GetFeature(uint8_t* data, size_t length) override {
        return hid_get_feature_report(FDev, data, length);
    }
    int Write(const uint8_t* data, size_t length) override { return hid_write(FDev, data, length); }
    int Read(uint8_t* data, size_t length, int timeoutMs) override {
        return hid_read_timeout(FDev, data, length, timeoutMs);
    }

private:
    hid_device* FDev;
};

// The I2C side is interface 0; a path of the chip's UART interface leads to it.
std::string I2CInterfacePath(const std::string& path) {
    // The given path stays the answer when it is not in the list, when its interface number is 0
    // or unknown (-1), or when no matching interface 0 turns up.
    std::string result = path;
    hid_device_info* all = hid_enumerate(0, 0);
    const hid_device_info* self = nullptr;
    for (const hid_device_info* i = all; i; i = i->next)
        if (i->path && path == i->path)
            self = i;
    if (self && self->interface_number > 0) {
        for (const hid_device_info* i = all; i; i = i->next) {
            // The serial number tells two chips of the same model apart; two missing serials count
            // as equal.
            const bool sameSerial =
                (!self->serial_number && !i->serial_number) ||
                (self->serial_number && i->serial_number &&
                 std::wstring(self->serial_number) == std::wstring(i->serial_number));
            if (i->vendor_id == self->vendor_id && i->product_id == self->product_id &&
                i->interface_number == 0 && sameSerial && i->path) {
                // Copies the text, because the list that holds it is freed below.
                result = i->path;
                break;
            }
        }
    }
    hid_free_enumeration(all);
    return result;
}

} // namespace

// Initialises hidapi once, even when several threads open devices together.
std::unique_ptr<IFt260Transport> OpenHidapiTransport(const std::string& path) {
    static std::once_flag once;
    std::call_once(once, [] { hid_init(); });
    hid_device* dev = hid_open_path(I2CInterfacePath(path).c_str());
    if (!dev)
        return nullptr;
    return std::make_unique<THidapiTransport>(dev);
}

} // namespace kv260
