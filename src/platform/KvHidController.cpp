/*
 * Keeps a list of device objects in step with what the backend enumerates and runs a reader thread
 * for each one that may be read. CheckForChanges drives this: it restarts ended readers, compares
 * the lists, keeps known devices, starts new ones and stops the rest. A report travels from its
 * reader thread by a queued call to Deliver on the controller's thread, which drops it if the
 * device has left the list. Stopping goes in a fixed order: raise FStop, wake the read, join the
 * thread.
 */
#include "platform/KvHidController.h"
#include "platform/KvThread.h"

#include <QByteArray>
#include <QMetaObject>

#include <algorithm>

namespace {
constexpr size_t kMaxReport = 4096;

// The path alone will not do, as a node name can be given to another device after an unplug.
bool SameDevice(const TKvHidInfo& a, const TKvHidInfo& b) {
    return a.Path == b.Path && a.VendorID == b.VendorID && a.ProductID == b.ProductID &&
           a.ProductName == b.ProductName;
}
} // namespace

TKvHidDevice::TKvHidDevice(std::shared_ptr<IKvHidBackend> backend, TKvHidInfo info)
    : FBackend(std::move(backend)), FInfo(std::move(info)) {
    // The listed usages may be incomplete, so the descriptor's collections are checked too. When
    // the listing already shows a keyboard or mouse, the descriptor is not fetched and the layout
    // stays at its zeros.
    FKeyboardOrMouse = KvIsKeyboardOrMouse(FInfo.Usages);
    if (!FKeyboardOrMouse) {
        FLayout = KvParseReportDescriptor(FBackend->ReportDescriptor(FInfo.Path));
        FKeyboardOrMouse = KvIsKeyboardOrMouse(FLayout.Collections);
    }
}

TKvHidDevice::~TKvHidDevice() {
    StopReading();
}

bool TKvHidDevice::WriteReport(const uint8_t* data, size_t length, QString* error) {
    // Opened at the first write and then kept, apart from the reader's handle.
    if (!FWriteHandle) {
        QString why;
        FWriteHandle = FBackend->Open(FInfo.Path, &why);
        if (!FWriteHandle) {
            if (error)
                *error = why;
            return false;
        }
    }
    const int n = FWriteHandle->Write(data, length);
    if (n < 0) {
        if (error)
            *error = FWriteHandle->LastError();
        // The node may have gone; the next write opens it afresh.
        FWriteHandle.reset();
        return false;
    }
    return true;
}

void TKvHidDevice::StartReading(TKvHidDeviceController* controller,
                                std::weak_ptr<TKvHidDevice> self) {
    if (FKeyboardOrMouse)
        return;
    // A running reader is left alone, which lets CheckForChanges call this on every look. One that
    // has ended must be joined first, since assigning to a joinable std::thread ends the program.
    if (FReader.joinable()) {
        if (!FEnded.load())
            return;
        FReader.join();
    }
    std::shared_ptr<IKvHidHandle> handle = FBackend->Open(FInfo.Path, nullptr);
    if (!handle)
        return; // no access: the device is listed but not read
    FStop = false;
    FEnded = false;
    FReadHandle = handle;
    // The thread uses the bare this, which holds because the destructor joins it. self is weak, as
    // a strong reference would keep the device alive through its own reader.
    FReader = std::thread([this, controller, self = std::move(self), handle] {
        KvNameThread("kv-hid");
        std::vector<uint8_t> buf(kMaxReport);
        // A silent device costs nothing: the read waits until a report
        // comes, the device goes or StopReading wakes it.
        while (!FStop.load()) {
            const int n = handle->Read(buf.data(), buf.size(), -1);
            if (n < 0)
                break; // unplugged; the next look removes it
            if (n == 0)
                continue;
            // Copies the bytes, as buf is filled again while the queued call still waits.
            const QByteArray report(reinterpret_cast<const char*>(buf.data()), n);
            QMetaObject::invokeMethod(
                controller, [controller, self, report] { controller->Deliver(self, report); },
                Qt::QueuedConnection);
        }
        FEnded = true;
    });
}

void TKvHidDevice::StopReading() {
    // Set before the wake: a reader woken earlier could still find it false and go back to waiting
    // for good.
    FStop = true;
    if (FReadHandle)
        FReadHandle->Wake();
    if (FReader.joinable())
        FReader.join();
    FReadHandle.reset();
}

TKvHidDeviceController::TKvHidDeviceController(std::shared_ptr<IKvHidBackend> backend,
                                               QObject* parent)
    : QObject(parent), FBackend(std::move(backend)) {}

TKvHidDeviceController::~TKvHidDeviceController() {
    // No reader may post to a controller that is going away.
    for (auto& d : FDevices)
        d->FStop = true;
    // With all flags already up, busy readers wind down while others are being joined.
    for (auto& d : FDevices)
        d->StopReading();
}

void TKvHidDeviceController::Enumerate() {
    // The handler may ask for a new look; walk a copy.
    const auto devices = FDevices;
    for (size_t k = 0; k < devices.size(); ++k)
        if (OnEnumerate && !OnEnumerate(devices[k].get(), int(k)))
            break;
}

bool TKvHidDeviceController::CheckForChanges() {
    // A reader that ended (a read error, or a quick unplug and replug that the
    // list did not see) or a device not yet readable (its node's access
    // changed) gets another try.
    for (auto& d : FDevices)
        d->StartReading(this, d);
    const std::vector<TKvHidInfo> now = FBackend->Enumerate();
    // The first look counts as a change even with no devices. Comparison goes by position, so a
    // new order counts too, and equal sizes keep FDevices[k] in range.
    bool changed = !FLooked || now.size() != FDevices.size();
    for (size_t k = 0; !changed && k < now.size(); ++k)
        changed = !SameDevice(now[k], FDevices[k]->Info());
    FLooked = true;
    if (!changed)
        return false;
    std::vector<std::shared_ptr<TKvHidDevice>> next;
    std::vector<std::shared_ptr<TKvHidDevice>> gone = FDevices;
    for (const TKvHidInfo& info : now) {
        // Each match leaves gone, so no device is kept twice and the unplugged ones remain. With
        // A, B before and B, C now, B is kept, C is created and A is stopped.
        auto kept = std::find_if(gone.begin(), gone.end(),
                                 [&](const auto& d) { return SameDevice(d->Info(), info); });
        if (kept != gone.end()) {
            next.push_back(*kept);
            gone.erase(kept);
        } else {
            // Plain new, because make_shared cannot reach the private constructor.
            std::shared_ptr<TKvHidDevice> dev(new TKvHidDevice(FBackend, info));
            dev->StartReading(this, dev);
            next.push_back(std::move(dev));
        }
    }
    for (auto& d : gone)
        d->FStop = true;
    for (auto& d : gone)
        d->StopReading();
    // Replaced before the handler runs, so that it sees the new list. Removed devices live in gone
    // until this function returns.
    FDevices = std::move(next);
    if (OnDeviceChange)
        OnDeviceChange();
    return true;
}

std::shared_ptr<TKvHidDevice> TKvHidDeviceController::Shared(const TKvHidDevice* dev) const {
    // Only addresses are compared and dev is not dereferenced, so a pointer to a deleted device
    // may be passed.
    for (const auto& d : FDevices)
        if (d.get() == dev)
            return d;
    return nullptr;
}

void TKvHidDeviceController::Deliver(const std::weak_ptr<TKvHidDevice>& weak,
                                     const QByteArray& report) {
    // The report may have been queued before its device was removed. The strong reference also
    // keeps the device alive while the handler runs.
    std::shared_ptr<TKvHidDevice> dev = weak.lock();
    if (!dev || !Shared(dev.get()) || !OnDeviceData || report.isEmpty())
        return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(report.constData());
    size_t size = size_t(report.size());
    uint8_t id = 0;
    // With numbered reports the first byte is the ID: 05 01 02 becomes ID 5 with two bytes of
    // data. Otherwise the ID is 0 and all bytes are data.
    if (dev->NumberedReports()) {
        id = bytes[0];
        ++bytes;
        --size;
    }
    // The bytes belong to report, so a handler that needs them later must copy them.
    OnDeviceData(dev.get(), id, bytes, uint16_t(std::min<size_t>(size, 0xFFFF)));
}
