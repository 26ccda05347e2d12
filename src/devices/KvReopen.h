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

    // What an open port is, taken while its device is there.
    void Opened(const TKvDeviceIdentity& id);
    // The port lost its device; it is waited for while Enabled.
    void Lost(const QString& fullName);
    // Closed by hand: it is not brought back.
    void Forget(const QString& fullName);
    bool Waiting(const QString& fullName) const;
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
};
