// The HID device controller: lists the attached HID devices, reports changes,
// reads every device (keyboards and mice excepted) on a thread of its own and
// hands the input reports to the UI thread, and writes output reports.
#pragma once

#include "platform/KvHidBackend.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class TKvHidDeviceController;

class TKvHidDevice {
public:
    ~TKvHidDevice();
    const QString& ProductName() const { return FInfo.ProductName; }
    uint16_t VendorID() const { return FInfo.VendorID; }
    uint16_t ProductID() const { return FInfo.ProductID; }
    QString DevicePath() const { return QString::fromStdString(FInfo.Path); }
    const TKvHidInfo& Info() const { return FInfo; }
    // Bytes of one output report with its report ID byte; 0 when the device takes none.
    int OutputReportByteLength() const { return FLayout.OutputReportByteLength; }
    bool NumberedReports() const { return FLayout.NumberedReports; }
    bool IsKeyboardOrMouse() const { return FKeyboardOrMouse; }
    bool Reading() const { return FReader.joinable(); }
    // One report, from the UI thread; false with the reason in *error.
    bool WriteReport(const uint8_t* data, size_t length, QString* error);

private:
    friend class TKvHidDeviceController;
    TKvHidDevice(std::shared_ptr<IKvHidBackend> backend, TKvHidInfo info);
    void StartReading(TKvHidDeviceController* controller, std::weak_ptr<TKvHidDevice> self);
    void StopReading();

    std::shared_ptr<IKvHidBackend> FBackend;
    TKvHidInfo FInfo;
    TKvHidReportLayout FLayout;
    bool FKeyboardOrMouse = false;
    std::unique_ptr<IKvHidHandle> FWriteHandle; // UI thread only
    std::shared_ptr<IKvHidHandle> FReadHandle;  // the reader's, kept to wake it
    std::thread FReader;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FEnded{false};
};

class TKvHidDeviceController : public QObject {
public:
    explicit TKvHidDeviceController(std::shared_ptr<IKvHidBackend> backend,
                                    QObject* parent = nullptr);
    ~TKvHidDeviceController() override;

    std::function<void()> OnDeviceChange;
    // Once per attached device during Enumerate; false stops the enumeration.
    std::function<bool(TKvHidDevice* dev, int idx)> OnEnumerate;
    std::function<void(TKvHidDevice* dev, uint8_t reportId, const uint8_t* data, uint16_t size)>
        OnDeviceData;

    void Enumerate();
    // Looks at the attached devices; on a change (and on the first look) runs
    // OnDeviceChange and answers true. Called when HID device nodes change:
    // the controller does not look by itself.
    bool CheckForChanges();
    std::shared_ptr<TKvHidDevice> Shared(const TKvHidDevice* dev) const;
    const std::vector<std::shared_ptr<TKvHidDevice>>& Devices() const { return FDevices; }

private:
    friend class TKvHidDevice;
    void Deliver(const std::weak_ptr<TKvHidDevice>& dev, const QByteArray& report);

    std::shared_ptr<IKvHidBackend> FBackend;
    std::vector<std::shared_ptr<TKvHidDevice>> FDevices;
    bool FLooked = false;
};
