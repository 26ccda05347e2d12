/*
 * Reports serial ports that come and go, and signals changes of HID nodes. A udev monitor reports
 * tty nodes directly; without one, an inotify watch on the device folder or, failing that, a poll
 * timer takes its place. Listed extra paths are followed by inotify or polling in either case.
 * Those two sources only set dirty flags; Rescan then takes a new look, on a worker thread for the
 * system's ports, and Finish hands the result to Compare, which reports the differences from
 * FKnown. Apart from that scan, all state belongs to the notifier's own thread.
 */
#include "platform/KvDeviceNotify.h"
#include "platform/KvThread.h"

#include "net/KvNetLink.h"
#include "platform/KvDeviceEnum.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSerialPortInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <libudev.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {
// IN_ONLYDIR makes adding a watch fail when the path is not a folder, so the failure paths below
// cover that case too.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Links of links are followed this far when their folders are watched.
constexpr int kLinkDepth = 8;

TKvDeviceWatchOptions& Defaults() {
    static TKvDeviceWatchOptions options;
    return options;
}

// The listed paths; network ports have no node to watch.
QStringList ExtraPorts() {
    QStringList paths;
    for (const QString& entry : KvExtraPortEntries())
        if (!KvIsNetworkPort(entry))
            paths << entry;
    return paths;
}

bool NodeOf(const QString& path, TKvNodeId* id) {
    // stat follows links, so a link is identified by its target, and pointing it at another device
    // counts as a change. On failure `id` is left as it was.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    *id = {quint64(st.st_dev), quint64(st.st_ino), quint64(st.st_rdev)};
    return true;
}

// Takes tens of milliseconds: never on the window's thread.
TKvNodeMap ScanSystem() {
    TKvNodeMap out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        TKvNodeId id;
        // The result is not checked: a port the system lists stays in the map with a default
        // identity even if its node cannot be read.
        NodeOf(info.systemLocation(), &id);
        out.insert(info.systemLocation(), id);
    }
    return out;
}

// A link whose target is gone counts as absent.
void ScanExtra(TKvNodeMap& out) {
    for (const QString& path : ExtraPorts()) {
        TKvNodeId id;
        if (NodeOf(path, &id))
            out.insert(path, id);
    }
}

bool IsHidNode(const QString& name) {
    return name.startsWith(QLatin1String("hidraw"));
}

TKvNodeMap ScanHidNodes(const QString& devDir) {
    TKvNodeMap out;
    const QDir dir(devDir);
    // Device nodes are listed only with QDir::System. The keys are bare names here, not full paths
    // as in the other maps.
    for (const QString& name :
         dir.entryList({QStringLiteral("hidraw*")}, QDir::System | QDir::Files | QDir::Hidden)) {
        TKvNodeId id;
        if (NodeOf(dir.filePath(name), &id))
            out.insert(name, id);
    }
    return out;
}

// The nearest existing folder on the way to `path`, and the entry in it that
// is, or leads to, `path`.
void AddWatchTarget(QHash<QString, QSet<QString>>& wanted, const QString& path) {
    QFileInfo at(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    QString name = at.fileName();
    QString dir = at.absolutePath();
    // For /run/kv/a/tty0 with /run/kv missing, the walk goes up to /run and waits for the entry
    // "kv". Once that appears, a new look calls WatchExtraPorts again and the watch moves closer
    // to the path.
    while (!QFileInfo(dir).isDir() && dir != QLatin1String("/")) {
        const QFileInfo up(dir);
        name = up.fileName();
        dir = up.absolutePath();
    }
    if (!name.isEmpty())
        wanted[dir].insert(name);
}
} // namespace

TKvDeviceWatchOptions KvDeviceWatchDefaults() {
    return Defaults();
}

void KvSetDeviceWatchDefaults(const TKvDeviceWatchOptions& options) {
    Defaults() = options;
}

TKvDeviceNotifier::TKvDeviceNotifier(QObject* parent)
    : TKvDeviceNotifier(KvDeviceWatchDefaults(), parent) {}

TKvDeviceNotifier::TKvDeviceNotifier(const TKvDeviceWatchOptions& options, QObject* parent)
    : QObject(parent), FOptions(options) {
    FSettle = new QTimer(this);
    FSettle->setSingleShot(true);
    connect(FSettle, &QTimer::timeout, this, [this] { Rescan(); });
    FPoll = new QTimer(this);
    connect(FPoll, &QTimer::timeout, this, [this] { PollTick(); });

    // Without a running udev daemon the monitor would stay silent.
    if (FOptions.Udev && ::access("/run/udev/control", F_OK) == 0)
        SetUpUdev();
    SetUpInotify();
    // Watches first: what changes while the list is taken is seen again.
    WatchExtraPorts();
    if (!FMonitor)
        FSystem = ScanSystem();
    // What is present at the start becomes the baseline and is not reported as an arrival.
    FKnown = FSystem;
    ScanExtra(FKnown);
    // The HID baseline is needed only where PollTick has to find changes by comparing names.
    if (!FMonitor && !FRootWatched)
        FHidNodes = ScanHidNodes(FOptions.DevDir);
    UpdatePoll();
}

TKvDeviceNotifier::~TKvDeviceNotifier() {
    // The worker uses this object to post its result, so it must end before anything is torn down.
    // The socket notifiers go before their descriptors are closed, so that the event loop never
    // watches a closed one.
    if (FScan.joinable())
        FScan.join();
    delete FInotifyNotifier;
    if (FInotify >= 0)
        ::close(FInotify);
    delete FUdevNotifier;
    if (FMonitor)
        udev_monitor_unref(FMonitor);
    if (FUdev)
        udev_unref(FUdev);
}

void TKvDeviceNotifier::SetUpUdev() {
    FUdev = udev_new();
    if (FUdev)
        FMonitor = udev_monitor_new_from_netlink(FUdev, "udev");
    // A null device type matches every type of the subsystem. If any step fails the monitor is
    // dropped, and a null FMonitor is what the other methods take as the sign to use inotify or
    // polling.
    if (FMonitor &&
        udev_monitor_filter_add_match_subsystem_devtype(FMonitor, "tty", nullptr) >= 0 &&
        udev_monitor_filter_add_match_subsystem_devtype(FMonitor, "hidraw", nullptr) >= 0 &&
        udev_monitor_enable_receiving(FMonitor) >= 0) {
        FUdevNotifier =
            new QSocketNotifier(udev_monitor_get_fd(FMonitor), QSocketNotifier::Read, this);
        connect(FUdevNotifier, &QSocketNotifier::activated, this, [this] { ReadUdev(); });
        return;
    }
    if (FMonitor)
        udev_monitor_unref(FMonitor);
    FMonitor = nullptr;
}

void TKvDeviceNotifier::SetUpInotify() {
    int (*init)(int) = FOptions.InotifyInit ? FOptions.InotifyInit : ::inotify_init1;
    // ReadInotify reads until nothing is left, which would block the thread without IN_NONBLOCK.
    FInotify = init(IN_NONBLOCK | IN_CLOEXEC);
    if (FInotify < 0)
        return;
    // With a monitor the device folder gets no root watch, as udev already tells of the nodes in
    // it.
    if (!FMonitor) {
        const int wd = ::inotify_add_watch(FInotify, QFile::encodeName(FOptions.DevDir).constData(),
                                           kWatchMask);
        if (wd >= 0) {
            FWatches[wd].Root = true;
            FRootWatched = true;
        }
    }
    FInotifyNotifier = new QSocketNotifier(FInotify, QSocketNotifier::Read, this);
    connect(FInotifyNotifier, &QSocketNotifier::activated, this, [this] { ReadInotify(); });
}

void TKvDeviceNotifier::FollowListedPaths() {
    WatchExtraPorts();
    UpdatePoll();
}

void TKvDeviceNotifier::WatchExtraPorts() {
    const QStringList extra = ExtraPorts();
    // Listing a path is no arrival, and no longer listing it no removal.
    for (const QString& path : extra) {
        TKvNodeId id;
        // Putting a newly listed path into FKnown at once makes the next Compare find it
        // unchanged. A path that does not exist yet is left out, so its later appearance is an
        // arrival.
        if (!FListed.contains(path) && NodeOf(path, &id))
            FKnown.insert(path, id);
    }
    for (const QString& path : std::as_const(FListed))
        if (!extra.contains(path) && !FSystem.contains(path))
            FKnown.remove(path);
    FListed = extra;
    if (FInotify < 0) {
        // Without inotify the paths count as watched only when there are none; otherwise Polling
        // turns true.
        FExtraWatched = extra.isEmpty();
        return;
    }
    // The folder of each path, and of each link target on the way: a link
    // whose pseudo-terminal closes is a removal as well.
    QHash<QString, QSet<QString>> wanted;
    for (const QString& path : extra) {
        AddWatchTarget(wanted, path);
        QFileInfo link(path);
        // The limit also ends a chain of links that runs in a circle.
        for (int k = 0; k < kLinkDepth && link.isSymLink(); ++k) {
            const QString target = link.symLinkTarget();
            if (target.isEmpty())
                break;
            AddWatchTarget(wanted, target);
            link = QFileInfo(target);
        }
    }
    bool ok = true;
    QSet<int> keep;
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        // Adding a folder that is already watched returns its existing descriptor, so its entry,
        // with the Root flag, is kept and only the names are replaced.
        const int wd =
            ::inotify_add_watch(FInotify, QFile::encodeName(it.key()).constData(), kWatchMask);
        if (wd < 0) {
            ok = false;
            continue;
        }
        keep.insert(wd);
        FWatches[wd].Names = it.value();
    }
    for (auto it = FWatches.begin(); it != FWatches.end();) {
        if (keep.contains(it.key())) {
            ++it;
        } else if (it->Root) {
            // The device folder stays watched for system ports even when no listed path needs it.
            it->Names.clear();
            ++it;
        } else {
            ::inotify_rm_watch(FInotify, it.key());
            // Removing a watch queues an IN_IGNORED event; ReadInotify no longer finds the
            // descriptor and skips it.
            it = FWatches.erase(it);
        }
    }
    FExtraWatched = ok;
}

bool TKvDeviceNotifier::Polling() const {
    // Polling is needed when system ports have neither monitor nor root watch, or when a folder of
    // a listed path could not be watched.
    return (!FMonitor && !FRootWatched) || !FExtraWatched;
}

bool TKvDeviceNotifier::Settled() const {
    // Waiting for the next poll tick does not count as unsettled.
    return !FScanning && !FSettle->isActive() && !FSystemDirty && !FExtraDirty && !FHidDirty;
}

void TKvDeviceNotifier::UpdatePoll() {
    // A running timer is left alone, because restarting it on each call could put off the tick
    // again and again.
    if (!Polling())
        FPoll->stop();
    else if (!FPoll->isActive())
        FPoll->start(std::max(10, FOptions.PollMs));
}

void TKvDeviceNotifier::PollTick() {
    if (!FMonitor && !FRootWatched) {
        FSystemDirty = true;
        // Nothing else tells of HID nodes here; their names are cheap to list.
        TKvNodeMap hid = ScanHidNodes(FOptions.DevDir);
        if (hid != FHidNodes) {
            FHidNodes = std::move(hid);
            FHidDirty = true;
        }
    }
    if (!FExtraWatched)
        FExtraDirty = true;
    // A tick looks at once, without the settle time that events go through.
    Rescan();
}

void TKvDeviceNotifier::ReadUdev() {
    bool hid = false;
    // One wake-up can stand for several queued events, so the queue is read until it is empty.
    while (udev_device* dev = udev_monitor_receive_device(FMonitor)) {
        const char* subsystem = udev_device_get_subsystem(dev);
        const char* action = udev_device_get_action(dev);
        const char* node = udev_device_get_devnode(dev);
        const bool isHid = subsystem && std::strcmp(subsystem, "hidraw") == 0;
        // The strings belong to the device and are gone after the unref, so they are copied first.
        const QString path = node ? QString::fromLocal8Bit(node) : QString();
        const QString what = action ? QString::fromLatin1(action) : QString();
        udev_device_unref(dev);
        if (isHid) {
            hid = true;
            continue;
        }
        if (path.isEmpty())
            continue;
        // Actions other than these two are ignored for tty nodes. These reports bypass FKnown and
        // the settle timer.
        if (what == QLatin1String("add"))
            Report(kDeviceArrival, path);
        else if (what == QLatin1String("remove"))
            Report(kDeviceRemoveComplete, path);
    }
    // However many HID events were read, they lead to one delayed OnHidChange.
    if (hid) {
        FHidDirty = true;
        Changed();
    }
}

void TKvDeviceNotifier::ReadInotify() {
    alignas(inotify_event) char buf[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(FInotify, buf, sizeof buf);
        // Ends the loop when the queue is empty, which a non-blocking read signals as an error.
        if (n <= 0)
            break;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
            // Records vary in length: `len` counts the name with its padding and is 0 when there
            // is no name.
            at += ssize_t(sizeof(inotify_event) + ev->len);
            if (ev->mask & IN_Q_OVERFLOW) {
                // Events were lost: look at everything.
                FSystemDirty = !FMonitor;
                FExtraDirty = true;
                FHidDirty = !FMonitor;
                continue;
            }
            const auto watch = FWatches.find(ev->wd);
            if (watch == FWatches.end())
                continue;
            if (ev->mask & IN_IGNORED) {
                // The folder went; the next look watches what is there now.
                if (watch->Root) {
                    // With the root watch lost and no monitor, the UpdatePoll at the end starts
                    // the poll timer.
                    FRootWatched = false;
                    FSystemDirty = true;
                }
                FWatches.erase(watch);
                FExtraDirty = true;
                continue;
            }
            if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                // A watch follows the folder that was moved, not its path, so WatchExtraPorts has
                // to look up what the path names now.
                FExtraDirty = true;
                continue;
            }
            const QString name = ev->len ? QFile::decodeName(ev->name) : QString();
            if (watch->Root && !name.isEmpty()) {
                // "hidraw3" asks only for the HID callback, while "ttyUSB0" asks for a system
                // scan.
                if (IsHidNode(name))
                    FHidDirty = true;
                else
                    FSystemDirty = true;
            }
            // In a folder shared with other files, only entries on the way to a listed path cause
            // a look.
            if (watch->Names.contains(name))
                FExtraDirty = true;
        }
    }
    if (FSystemDirty || FExtraDirty || FHidDirty)
        Changed();
    UpdatePoll();
}

void TKvDeviceNotifier::Changed() {
    // A node comes with a burst of events: look once things are quiet, but
    // not later than ten quiet times after the first.
    const int settle = std::max(0, FOptions.SettleMs);
    if (!FSettle->isActive()) {
        FFirstChange.start();
        FSettle->start(settle);
    } else if (FFirstChange.elapsed() + settle <= 10 * qint64(settle)) {
        // With SettleMs at 100, an event 900 ms after the first restarts the timer, which then
        // fires at 1000 ms. At 901 ms the sum is over 1000, so the running timer is left to fire.
        FSettle->start(settle);
    }
}

void TKvDeviceNotifier::Rescan() {
    if (FScanning) {
        // The dirty flags stay set, and Finish calls Rescan again once the running scan is in.
        FAgain = true;
        return;
    }
    if (FHidDirty) {
        FHidDirty = false;
        if (OnHidChange)
            OnHidChange();
    }
    const bool system = FSystemDirty;
    const bool extra = FExtraDirty;
    // Cleared before looking, so that a change during the scan sets them again and is not lost.
    FSystemDirty = FExtraDirty = false;
    if (!system && !extra)
        return;
    if (!system) {
        // Listed paths need only a stat each, so this case is done without a thread.
        Finish(false, {});
        return;
    }
    // A finished thread must still be joined before FScan can take a new one; assigning over a
    // joinable thread ends the program.
    if (FScan.joinable())
        FScan.join();
    FScanning = true;
    FScan = std::thread([this] {
        KvNameThread("kv-devices");
        TKvNodeMap now = ScanSystem();
        // The queued call brings the result to the notifier's thread, so FSystem and FKnown need
        // no lock.
        QMetaObject::invokeMethod(
            this,
            [this, now = std::move(now)] {
                // This has to come before Finish, whose own call to Rescan would otherwise only
                // set FAgain again.
                FScanning = false;
                Finish(true, now);
            },
            Qt::QueuedConnection);
    });
}

void TKvDeviceNotifier::Finish(bool withSystem, const TKvNodeMap& system) {
    if (withSystem)
        FSystem = system;
    // Watches are renewed before the paths are looked at, so a change in between still raises an
    // event.
    WatchExtraPorts();
    UpdatePoll();
    // Starting from the last system scan keeps a look at the extra paths alone from reporting
    // every system port as removed.
    TKvNodeMap now = FSystem;
    ScanExtra(now);
    ++FRescans;
    Compare(now);
    if (FAgain) {
        FAgain = false;
        Rescan();
    }
}

void TKvDeviceNotifier::Compare(const TKvNodeMap& now) {
    // A path whose node was replaced between two looks went and came back.
    QStringList gone, came;
    for (auto it = FKnown.cbegin(); it != FKnown.cend(); ++it) {
        // If /dev/ttyUSB0 is unplugged and plugged in again between two looks, its node identity
        // can differ; it then enters both lists.
        const auto there = now.constFind(it.key());
        if (there == now.cend() || !(there.value() == it.value()))
            gone << it.key();
    }
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const auto known = FKnown.constFind(it.key());
        if (known == FKnown.cend() || !(known.value() == it.value()))
            came << it.key();
    }
    // Updated before the reports, so a callback that calls FollowListedPaths works on the new
    // state.
    FKnown = now;
    gone.sort();
    came.sort();
    // Removals go first, so for a replaced node the receiver hears of the loss before the arrival.
    for (const QString& p : gone)
        Report(kDeviceRemoveComplete, p);
    for (const QString& p : came)
        Report(kDeviceArrival, p);
}

void TKvDeviceNotifier::Report(int kind, const QString& path) {
    // Without a handler the change is dropped, not kept for later: by then FKnown already holds
    // the new state.
    if (OnChange)
        OnChange(kind, path);
}
