#include "devices/KvReopen.h"

#include "net/KvNetLink.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

bool TKvDeviceIdentity::SameDevice(const TKvDeviceIdentity& o) const {
    if (FullName.compare(o.FullName, Qt::CaseInsensitive) == 0)
        return true;
    if (!Path.isEmpty() && Path == o.Path)
        return true;
    for (const QString& link : Links)
        if (o.Links.contains(link))
            return true;
    return !Serial.isEmpty() && Serial == o.Serial;
}

void TKvReopen::SetEnabled(bool on) {
    Enabled = on;
    if (!on)
        FWaiting.clear();
}

void TKvReopen::Opening(const QString& fullName) {
    auto it = FWaiting.find(fullName);
    if (it == FWaiting.end())
        return;
    FOpening[fullName] = {it->second, false};
    FWaiting.erase(it);
}

void TKvReopen::Reopening(const TKvDeviceIdentity& id) {
    FWaiting.erase(id.FullName);
    FOpening[id.FullName] = {id, true};
}

void TKvReopen::OpenFailed(const QString& fullName) {
    auto it = FOpening.find(fullName);
    if (it == FOpening.end())
        return;
    if (Enabled)
        FWaiting[fullName] = it->second.Id;
    FOpening.erase(it);
}

bool TKvReopen::Opened(const TKvDeviceIdentity& id) {
    FWaiting.erase(id.FullName);
    FOpen[id.FullName] = id;
    auto it = FOpening.find(id.FullName);
    const bool returned = it != FOpening.end() && it->second.Returned;
    if (it != FOpening.end())
        FOpening.erase(it);
    return returned;
}

void TKvReopen::Lost(const QString& fullName) {
    auto it = FOpen.find(fullName);
    if (it == FOpen.end())
        return;
    if (Enabled)
        FWaiting[fullName] = it->second;
    FOpen.erase(it);
}

void TKvReopen::Forget(const QString& fullName) {
    FOpen.erase(fullName);
    FWaiting.erase(fullName);
    FOpening.erase(fullName);
}

bool TKvReopen::Waiting(const QString& fullName) const {
    return FWaiting.count(fullName) > 0;
}

QStringList TKvReopen::WaitingNetworkPorts() const {
    QStringList urls;
    for (const auto& [name, id] : FWaiting)
        if (KvIsNetworkPort(id.Path))
            urls << id.Path;
    return urls;
}

QList<QPair<QString, QString>> TKvReopen::Returned(const QList<TKvDeviceIdentity>& listed) {
    QList<QPair<QString, QString>> out;
    if (!Enabled) {
        FWaiting.clear();
        return out;
    }
    for (auto it = FWaiting.begin(); it != FWaiting.end();) {
        const TKvDeviceIdentity* match = nullptr;
        // The same full name first: a path that comes back is the same port.
        for (const TKvDeviceIdentity& d : listed)
            if (d.FullName.compare(it->first, Qt::CaseInsensitive) == 0)
                match = &d;
        for (const TKvDeviceIdentity& d : listed)
            if (!match && it->second.SameDevice(d))
                match = &d;
        if (match) {
            out.append({it->first, match->FullName});
            it = FWaiting.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

TKvDeviceIdentity TKvReopen::IdentityOf(const QString& fullName, const QString& path,
                                        const QString& byIdFolder) {
    TKvDeviceIdentity id;
    id.FullName = fullName;
    id.Path = path;
    const QString target = QFileInfo(path).canonicalFilePath();
    if (!target.isEmpty()) {
        const QDir dir(byIdFolder);
        for (const QFileInfo& link : dir.entryInfoList(QDir::System | QDir::Files))
            if (link.isSymLink() && link.canonicalFilePath() == target)
                id.Links << link.fileName();
        // QSerialPortInfo knows USB serial numbers of the devices it lists.
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
            if (QFileInfo(info.systemLocation()).canonicalFilePath() == target)
                id.Serial = info.serialNumber();
    }
    return id;
}
