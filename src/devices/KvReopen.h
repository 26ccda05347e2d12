// Ports that lost their device while open, and the devices that bring them
// back. A USB serial number decides where both sides have one; otherwise the
// vendor and product and the USB port must both agree. A bare path or link
// name is enough only for a device that told nothing more (pseudo-terminals,
// links listed by hand): adapters without serial numbers share link names.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <utility>

class QTimer;

struct TKvDeviceIdentity {
    TKvDeviceIdentity() = default;
    TKvDeviceIdentity(QString fullName, QString path, QStringList links = {}, QString serial = {})
        : FullName(std::move(fullName)), Path(std::move(path)), Links(std::move(links)),
          Serial(std::move(serial)) {}
    QString FullName;
    QString Path;
    QStringList Links; // names in /dev/serial/by-id that point at the device
    QString Serial;    // USB serial number, where there is one
    QString VidPid;    // "0403:6001", for USB adapters
    QString UsbPath;   // the USB port it is plugged into (its /dev/serial/by-path name)
    bool SameDevice(const TKvDeviceIdentity& o) const;
};

class TKvReopen {
public:
    TKvReopen();
    ~TKvReopen();
    // Unticked by default: a removed port stays closed, as it always did.
    bool Enabled = false;
    // Unticking forgets the ports that wait.
    void SetEnabled(bool on);

    // A local device that returns may still be set up by udev or busy for a
    // moment: its open is tried `Tries` times, `RetryMs` apart.
    int Tries = 5;
    int RetryMs = 500;
    enum TTry { tryOpened, tryFailed, tryGone };
    // Opens the returned device `newName` for the waiting port `oldName`;
    // on failure `reason` says why. tryGone: it is no longer listed.
    std::function<TTry(const QString& oldName, const QString& newName, QString& reason)> TryOpen;
    // The last try failed too: said once.
    std::function<void(const QString& oldName, const QString& newName, const QString& reason)>
        OnGaveUp;
    // Of the local devices listed now, those that bring back a waiting port
    // are opened (and tried again while that fails).
    void Reopen(const QList<TKvDeviceIdentity>& listed);
    // Tries made for a port being reopened, 0 when none is.
    int TriesMade(const QString& fullName) const;

    // An open starts: a waiting port waits no more while it runs.
    void Opening(const QString& fullName);
    // An open starts because the port's device returned.
    void Reopening(const TKvDeviceIdentity& id);
    // The open failed: a port that waited waits again.
    void OpenFailed(const QString& fullName);
    // What an open port is, taken while its device is there; true when the
    // open brought it back.
    bool Opened(const TKvDeviceIdentity& id);
    // The port lost its device; it is waited for while Enabled.
    void Lost(const QString& fullName);
    // Closed by hand: it is not brought back.
    void Forget(const QString& fullName);
    bool Waiting(const QString& fullName) const;
    bool AnyWaiting() const { return !FWaiting.empty(); }
    // The addresses of the network ports that wait: no notice brings them back.
    QStringList WaitingNetworkPorts() const;
    // Of the devices listed now, the ones that bring back a waiting port, as
    // (waiting port's full name, listed full name); those ports stop waiting.
    QList<QPair<QString, QString>> Returned(const QList<TKvDeviceIdentity>& listed);

    // The identity of a device from the system: its by-id links and serial number.
    static TKvDeviceIdentity
    IdentityOf(const QString& fullName, const QString& path,
               const QString& byIdFolder = QStringLiteral("/dev/serial/by-id"),
               const QString& byPathFolder = QStringLiteral("/dev/serial/by-path"));

private:
    std::map<QString, TKvDeviceIdentity> FOpen;
    std::map<QString, TKvDeviceIdentity> FWaiting;
    struct TRetry {
        TKvDeviceIdentity Id;
        QString NewName;
        int Made = 0;
    };
    std::map<QString, TRetry> FRetrying;
    std::unique_ptr<QTimer> FTimer;
    void Attempt(const QString& oldName);
    void RetryDue();
    // Opens under way of ports that waited: whether the device brought it back.
    struct TPending {
        TKvDeviceIdentity Id;
        bool Returned = false;
    };
    std::map<QString, TPending> FOpening;
};
