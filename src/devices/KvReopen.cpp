#include "devices/KvReopen.h"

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

void TKvReopen::Opened(const TKvDeviceIdentity& id) {
    FWaiting.erase(id.FullName);
    FOpen[id.FullName] = id;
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
}

bool TKvReopen::Waiting(const QString& fullName) const {
    return FWaiting.count(fullName) > 0;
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
