#include "platform/KvDeviceNotify.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QSerialPortInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <libudev.h>
#include <unistd.h>

#include <algorithm>

TKvDeviceNotifier::TKvDeviceNotifier(QObject* parent, int pollMs) : QObject(parent) {
    // Without a running udev daemon the monitor would stay silent.
    if (::access("/run/udev/control", F_OK) == 0) {
        FUdev = udev_new();
        if (FUdev)
            FMonitor = udev_monitor_new_from_netlink(FUdev, "udev");
        if (FMonitor &&
            udev_monitor_filter_add_match_subsystem_devtype(FMonitor, "tty", nullptr) >= 0 &&
            udev_monitor_enable_receiving(FMonitor) >= 0) {
            FNotifier =
                new QSocketNotifier(udev_monitor_get_fd(FMonitor), QSocketNotifier::Read, this);
            connect(FNotifier, &QSocketNotifier::activated, this, [this] { ReadUdev(); });
        } else if (FMonitor) {
            udev_monitor_unref(FMonitor);
            FMonitor = nullptr;
        }
    }
    FKnown = PolledPaths();
    FTimer = new QTimer(this);
    FTimer->setInterval(std::max(50, pollMs));
    connect(FTimer, &QTimer::timeout, this, [this] { Poll(); });
    FTimer->start();
}

TKvDeviceNotifier::~TKvDeviceNotifier() {
    if (FScan.joinable())
        FScan.join();
    delete FNotifier;
    if (FMonitor)
        udev_monitor_unref(FMonitor);
    if (FUdev)
        udev_unref(FUdev);
}

QSet<QString> TKvDeviceNotifier::PolledPaths() const {
    QSet<QString> paths;
    if (!FMonitor)
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
            paths.insert(info.systemLocation());
    const QStringList extra =
        qEnvironmentVariable("KELVARO_EXTRA_PORTS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& path : extra)
        if (QFileInfo::exists(path))
            paths.insert(path);
    return paths;
}

void TKvDeviceNotifier::Poll() {
    // A scan of the system's list takes tens of milliseconds: never on the
    // window's thread.
    if (FScanning)
        return;
    if (FScan.joinable())
        FScan.join();
    FScanning = true;
    FScan = std::thread([this] {
        QSet<QString> now = PolledPaths();
        QMetaObject::invokeMethod(
            this,
            [this, now = std::move(now)] {
                FScanning = false;
                Compare(now);
            },
            Qt::QueuedConnection);
    });
}

void TKvDeviceNotifier::Compare(const QSet<QString>& now) {
    QStringList gone, came;
    for (const QString& p : FKnown)
        if (!now.contains(p))
            gone << p;
    for (const QString& p : now)
        if (!FKnown.contains(p))
            came << p;
    FKnown = now;
    gone.sort();
    came.sort();
    for (const QString& p : gone)
        Report(kDeviceRemoveComplete, p);
    for (const QString& p : came)
        Report(kDeviceArrival, p);
}

void TKvDeviceNotifier::ReadUdev() {
    while (udev_device* dev = udev_monitor_receive_device(FMonitor)) {
        const char* action = udev_device_get_action(dev);
        const char* node = udev_device_get_devnode(dev);
        const QString path = node ? QString::fromLocal8Bit(node) : QString();
        const QString what = action ? QString::fromLatin1(action) : QString();
        udev_device_unref(dev);
        if (path.isEmpty())
            continue;
        if (what == QLatin1String("add"))
            Report(kDeviceArrival, path);
        else if (what == QLatin1String("remove"))
            Report(kDeviceRemoveComplete, path);
    }
}

void TKvDeviceNotifier::Report(int kind, const QString& path) {
    if (OnChange)
        OnChange(kind, path);
}
