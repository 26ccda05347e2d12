// Serial device arrival and removal. A udev monitor on the tty subsystem where
// udev runs; a poll of the device list otherwise. Device paths given in
// KELVARO_EXTRA_PORTS are always polled, as udev knows nothing of them.
#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <thread>

class QSocketNotifier;
class QTimer;
struct udev;
struct udev_monitor;

inline constexpr int kDeviceArrival = 0x8000;
inline constexpr int kDeviceRemoveComplete = 0x8004;

class TKvDeviceNotifier : public QObject {
    Q_OBJECT
public:
    // pollMs: how often the list is compared with the last one.
    explicit TKvDeviceNotifier(QObject* parent = nullptr, int pollMs = 1000);
    ~TKvDeviceNotifier() override;

    // Event kind (kDeviceArrival or kDeviceRemoveComplete) and device path.
    std::function<void(int kind, const QString& path)> OnChange;
    bool UsesUdev() const { return FMonitor != nullptr; }

    // Paths present now: the whole list, or only the extra ports under udev.
    // Safe on any thread.
    QSet<QString> PolledPaths() const;
    // Scans the present paths off the window's thread, then reports what
    // changed since the last scan.
    void Poll();
    // Reports the difference between `now` and the last paths seen.
    void Compare(const QSet<QString>& now);

private:
    struct udev* FUdev = nullptr;
    struct udev_monitor* FMonitor = nullptr;
    QSocketNotifier* FNotifier = nullptr;
    QTimer* FTimer = nullptr;
    QSet<QString> FKnown;
    std::thread FScan;
    bool FScanning = false;

    void ReadUdev();
    void Report(int kind, const QString& path);
};
