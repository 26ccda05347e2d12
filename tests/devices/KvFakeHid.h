// A fake HID backend: no HID hardware on the test machine.
#pragma once

#include "platform/KvHidBackend.h"

#include <QByteArray>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

// Keeps a list of made-up HID devices in memory and plays both sides of them. A test adds and
// removes devices and queues input reports, while the program enumerates, opens, reads and writes
// through the backend interface. M guards the shared maps and lists, and the handles lock that
// same mutex. Cv is notified by Send, Remove and Wake, so a blocked Read looks again at its queue,
// its device and its wake flag.
struct TFakeHidBackend : IKvHidBackend {
    struct TDev {
        TKvHidInfo Info;
        std::vector<uint8_t> Descriptor;
    };
    std::mutex M;
    std::condition_variable Cv;
    std::vector<TDev> Devs;
    std::vector<std::string> Opened; // every Open, in order
    // Whole reports per path, in the order they were written.
    std::map<std::string, std::vector<QByteArray>> Written;
    // Remove leaves this queue alone, so a path added again would still deliver its old reports.
    std::map<std::string, std::deque<QByteArray>> Pending;

    // Paths are not checked for duplicates: a path added twice is enumerated twice,
    // ReportDescriptor answers for the first entry, and Remove erases both.
    void Add(const std::string& path, const QString& name, uint16_t vid, uint16_t pid,
             std::vector<uint8_t> descriptor, std::vector<TKvHidUsage> usages = {}) {
        std::lock_guard<std::mutex> g(M);
        TDev d;
        d.Info.Path = path;
        d.Info.ProductName = name;
        d.Info.VendorID = vid;
        d.Info.ProductID = pid;
        d.Info.InterfaceNumber = 0;
        d.Info.Usages = std::move(usages);
        d.Descriptor = std::move(descriptor);
        Devs.push_back(std::move(d));
    }
    // The notification lets a Read blocked on this device notice that it is gone and return -1.
    void Remove(const std::string& path) {
        std::lock_guard<std::mutex> g(M);
        std::erase_if(Devs, [&](const TDev& d) { return d.Info.Path == path; });
        Cv.notify_all();
    }
    // An input report the device sends.
    void Send(const std::string& path, const QByteArray& report) {
        std::lock_guard<std::mutex> g(M);
        Pending[path].push_back(report);
        Cv.notify_all();
    }
    // Counts attempts, including those that failed, because Open records the path before it looks
    // for the device.
    int OpenCount(const std::string& path) {
        std::lock_guard<std::mutex> g(M);
        return int(std::count(Opened.begin(), Opened.end(), path));
    }
    std::vector<QByteArray> WrittenTo(const std::string& path) {
        std::lock_guard<std::mutex> g(M);
        return Written[path];
    }
    // Takes no lock: Open and Read call it with M already held, and a std::mutex cannot be locked
    // twice by one thread. Other callers have to hold M themselves.
    bool Present(const std::string& path) {
        return std::any_of(Devs.begin(), Devs.end(),
                           [&](const TDev& d) { return d.Info.Path == path; });
    }

    std::vector<TKvHidInfo> Enumerate() override {
        std::lock_guard<std::mutex> g(M);
        std::vector<TKvHidInfo> out;
        for (const TDev& d : Devs)
            out.push_back(d.Info);
        return out;
    }
    std::vector<uint8_t> ReportDescriptor(const std::string& path) override {
        std::lock_guard<std::mutex> g(M);
        for (const TDev& d : Devs)
            if (d.Info.Path == path)
                return d.Descriptor;
        return {};
    }

    struct THandle : IKvHidHandle {
        // Not owning, so the backend has to outlive its handles.
        TFakeHidBackend* B;
        std::string Path;
        bool Woken = false; // guarded by B->M
        // Returns -1 when the device is gone, 0 when the time ran out or Wake was called with
        // nothing queued, and otherwise the number of bytes copied. A negative timeout waits
        // without limit.
        int Read(uint8_t* data, size_t length, int timeoutMs) override {
            std::unique_lock<std::mutex> g(B->M);
            // The wait releases M and other threads may add paths meanwhile, but inserting into a
            // std::map leaves references to its elements valid.
            auto& q = B->Pending[Path];
            const auto ready = [&] { return !q.empty() || !B->Present(Path) || Woken; };
            if (timeoutMs < 0)
                B->Cv.wait(g, ready);
            else
                B->Cv.wait_for(g, std::chrono::milliseconds(timeoutMs), ready);
            // One Wake ends at most one Read. A Wake that comes before the Read is remembered and
            // ends the next one at once.
            Woken = false;
            // Checked before the queue, so reports still pending for a removed device are not
            // delivered.
            if (!B->Present(Path))
                return -1;
            if (q.empty())
                return 0;
            const QByteArray r = q.front();
            q.pop_front();
            // A report longer than the buffer is cut, and its rest is lost because it has left the
            // queue.
            const size_t n = std::min(length, size_t(r.size()));
            std::memcpy(data, r.constData(), n);
            return int(n);
        }
        void Wake() override {
            std::lock_guard<std::mutex> g(B->M);
            Woken = true;
            // All handles share Cv, so all are woken, and those whose condition does not hold go
            // back to waiting.
            B->Cv.notify_all();
        }
        int Write(const uint8_t* data, size_t length) override {
            std::lock_guard<std::mutex> g(B->M);
            B->Written[Path].push_back(QByteArray(reinterpret_cast<const char*>(data), length));
            return int(length);
        }
        QString LastError() const override { return QStringLiteral("fake error"); }
    };
    std::unique_ptr<IKvHidHandle> Open(const std::string& path, QString* error) override {
        std::lock_guard<std::mutex> g(M);
        Opened.push_back(path);
        if (!Present(path)) {
            if (error)
                *error = QStringLiteral("No such device");
            return nullptr;
        }
        auto h = std::make_unique<THandle>();
        h->B = this;
        h->Path = path;
        return h;
    }
};

// Report descriptors of the fakes.
// Vendor-defined, 64-byte input and output reports, no report IDs.
inline std::vector<uint8_t> VendorDescriptor64() {
    return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
            0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x09, 0x01, 0x95, 0x40, 0x91, 0x02, 0xC0};
}
// A boot keyboard with its LED output report.
inline std::vector<uint8_t> KeyboardDescriptor() {
    return {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7,
            0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01,
            0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01,
            0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0xC0};
}
// Numbered reports: input 1 of 3 bytes, output 2 of 7 bytes.
inline std::vector<uint8_t> NumberedDescriptor() {
    return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x08,
            0x95, 0x03, 0x81, 0x02, 0x85, 0x02, 0x95, 0x07, 0x91, 0x02, 0xC0};
}

// Installs the fake for the windows a test makes, and removes it again.
struct TFakeHidScope {
    std::shared_ptr<TFakeHidBackend> Hid = std::make_shared<TFakeHidBackend>();
    TFakeHidScope() { KvSetDefaultHidBackend(Hid); }
    // The member Hid is destroyed only after this body, so the fake still exists while it is being
    // uninstalled.
    ~TFakeHidScope() { KvSetDefaultHidBackend(nullptr); }
};
