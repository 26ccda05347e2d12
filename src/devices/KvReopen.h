// Ports that lost their device while open, and the devices that bring them
// back: the same path, the same /dev/serial/by-id link or the same USB serial
// number.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <map>

struct TKvDeviceIdentity {
    QString FullName;
    QString Path;
    QStringList Links; // names in /dev/serial/by-id that point at the device
    QString Serial;    // USB serial number, where there is one
    bool SameDevice(const TKvDeviceIdentity& o) const;
};

class TKvReopen {
public:
    // Unticked by default: a removed port stays closed, as it always did.
    bool Enabled = false;
    // Unticking forgets the ports that wait.
    void SetEnabled(bool on);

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
               const QString& byIdFolder = QStringLiteral("/dev/serial/by-id"));

private:
    std::map<QString, TKvDeviceIdentity> FOpen;
    std::map<QString, TKvDeviceIdentity> FWaiting;
    // Opens under way of ports that waited: whether the device brought it back.
    struct TPending {
        TKvDeviceIdentity Id;
        bool Returned = false;
    };
    std::map<QString, TPending> FOpening;
};
