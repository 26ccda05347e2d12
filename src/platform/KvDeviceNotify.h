// Serial and HID device arrival and removal, noticed without polling where the
// system can tell: a udev monitor (tty and hidraw) where udev runs, otherwise
// inotify on the device folder, where the kernel creates and removes nodes by
// itself. Device paths given in KELVARO_EXTRA_PORTS are watched through their
// folders (and those of their link targets), as udev knows nothing of them.
// A timed look remains only where none of that works.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <thread>

class QSocketNotifier;
class QTimer;
struct udev;
struct udev_monitor;

inline constexpr int kDeviceArrival = 0x8000;
inline constexpr int kDeviceRemoveComplete = 0x8004;

struct TKvDeviceWatchOptions {
    // The udev monitor where the udev daemon runs.
    bool Udev = true;
    // Where device nodes appear.
    QString DevDir = QStringLiteral("/dev");
    // Quiet time after the last change before the list is looked at; a stream
    // of changes that never goes quiet is looked at every ten of these.
    int SettleMs = 100;
    // The timed look where nothing tells of changes.
    int PollMs = 5000;
    // Stands in for inotify_init1 (null: the system's); tests make it fail.
    int (*InotifyInit)(int flags) = nullptr;
};

// The options new notifiers take; tests change them (a default-constructed
// value restores the system's).
TKvDeviceWatchOptions KvDeviceWatchDefaults();
void KvSetDeviceWatchDefaults(const TKvDeviceWatchOptions& options);

// What tells a path that stays the same apart from the node behind it.
struct TKvNodeId {
    quint64 Dev = 0, Ino = 0, Rdev = 0;
    bool operator==(const TKvNodeId&) const = default;
};
using TKvNodeMap = QHash<QString, TKvNodeId>;

class TKvDeviceNotifier : public QObject {
    Q_OBJECT
public:
    explicit TKvDeviceNotifier(QObject* parent = nullptr);
    TKvDeviceNotifier(const TKvDeviceWatchOptions& options, QObject* parent);
    ~TKvDeviceNotifier() override;

    // Event kind (kDeviceArrival or kDeviceRemoveComplete) and device path;
    // extra ports carry their path as listed.
    std::function<void(int kind, const QString& path)> OnChange;
    // An HID device node came, went or changed.
    std::function<void()> OnHidChange;

    // The KELVARO_EXTRA_PORTS list changed and the device list was rebuilt
    // from it: newly listed paths are watched from now on, and what is there
    // now counts as known, so that only later comings and goings are reported.
    void FollowListedPaths();

    bool UsesUdev() const { return FMonitor != nullptr; }
    bool UsesInotify() const { return FInotify >= 0; }
    // True while something is only noticed by the timed look.
    bool Polling() const;
    // How many times the device list was looked at again.
    int Rescans() const { return FRescans; }
    // No change waits to be looked at and no look runs.
    bool Settled() const;

private:
    struct TWatch {
        bool Root = false;   // the device folder
        QSet<QString> Names; // entries that are, or lead to, extra ports
    };

    TKvDeviceWatchOptions FOptions;
    struct udev* FUdev = nullptr;
    struct udev_monitor* FMonitor = nullptr;
    QSocketNotifier* FUdevNotifier = nullptr;
    int FInotify = -1;
    QSocketNotifier* FInotifyNotifier = nullptr;
    QHash<int, TWatch> FWatches;
    bool FRootWatched = false;
    bool FExtraWatched = false;
    QTimer* FSettle = nullptr;
    QElapsedTimer FFirstChange;
    QTimer* FPoll = nullptr;

    TKvNodeMap FSystem;   // the system's serial devices (empty under udev)
    TKvNodeMap FKnown;    // present at the last look, as reported
    TKvNodeMap FHidNodes; // only kept while polling
    QStringList FListed;  // the extra ports as last read
    bool FSystemDirty = false;
    bool FExtraDirty = false;
    bool FHidDirty = false;
    std::thread FScan;
    bool FScanning = false;
    bool FAgain = false;
    int FRescans = 0;

    void SetUpUdev();
    void SetUpInotify();
    void WatchExtraPorts();
    void UpdatePoll();
    void ReadUdev();
    void ReadInotify();
    void Changed();
    void Rescan();
    void Finish(bool withSystem, const TKvNodeMap& system);
    void PollTick();
    void Compare(const TKvNodeMap& now);
    void Report(int kind, const QString& path);
};
