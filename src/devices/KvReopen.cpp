/*
 * Tracks each port by full name through four maps: open, waiting for its device, being retried,
 * and opening after a wait. Lost moves an open port to waiting, and Reopen matches waiting ports
 * with the devices listed now, moves each match to the retry map and has Attempt call TryOpen. The
 * opening code reports its progress through Opening or Reopening, then OpenFailed or Opened, so
 * that a failed open can restore the wait. Callbacks may change the maps while they run, so
 * lookups are repeated and names copied around them.
 */
#include "devices/KvReopen.h"

#include "net/KvNetLink.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QTimer>

TKvReopen::TKvReopen() : FTimer(std::make_unique<QTimer>()) {
    FTimer->setSingleShot(true);
    FTimer->callOnTimeout([this] { RetryDue(); });
}

TKvReopen::~TKvReopen() = default;

bool TKvDeviceIdentity::SameDevice(const TKvDeviceIdentity& o) const {
    if (!Serial.isEmpty() && !o.Serial.isEmpty())
        return Serial == o.Serial;
    // Only what this side knows is tested here, so the result depends on which side is asked:
    // Returned asks the lost device. A lost adapter with IDs but no serial number matches only in
    // the same USB port, never by its path alone.
    if (!Serial.isEmpty() || !VidPid.isEmpty() || !UsbPath.isEmpty())
        return !VidPid.isEmpty() && VidPid == o.VidPid && !UsbPath.isEmpty() &&
               UsbPath == o.UsbPath;
    // Nothing more is known of the lost device than where it was.
    if (FullName.compare(o.FullName, Qt::CaseInsensitive) == 0)
        return true;
    if (!Path.isEmpty() && Path == o.Path)
        return true;
    for (const QString& link : Links)
        if (o.Links.contains(link))
            return true;
    return false;
}

void TKvReopen::SetEnabled(bool on) {
    Enabled = on;
    if (!on) {
        FWaiting.clear();
        FRetrying.clear();
    }
}

void TKvReopen::Opening(const QString& fullName) {
    auto it = FWaiting.find(fullName);
    if (it == FWaiting.end())
        return;
    // The identity is kept so that OpenFailed can put the port back to waiting. False means that
    // no returning device started this open, so Opened will not report a return.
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
    // SetEnabled(false) leaves opens under way alone, so the setting is looked at again here: a
    // port whose open fails after that does not go back to waiting.
    if (Enabled)
        FWaiting[fullName] = it->second.Id;
    FOpening.erase(it);
}

bool TKvReopen::Opened(const TKvDeviceIdentity& id) {
    FWaiting.erase(id.FullName);
    FOpen[id.FullName] = id;
    auto it = FOpening.find(id.FullName);
    // Read before the entry is erased. An open that neither Opening nor Reopening noted counts as
    // an ordinary one.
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
    FRetrying.erase(fullName);
    FOpening.erase(fullName);
}

bool TKvReopen::Waiting(const QString& fullName) const {
    // A port under retry has left FWaiting but still counts as waiting here, unlike in AnyWaiting.
    return FWaiting.count(fullName) > 0 || FRetrying.count(fullName) > 0;
}

int TKvReopen::TriesMade(const QString& fullName) const {
    const auto it = FRetrying.find(fullName);
    return it == FRetrying.end() ? 0 : it->second.Made;
}

void TKvReopen::Reopen(const QList<TKvDeviceIdentity>& listed) {
    // Returned erases the ports it matches from FWaiting, so their identities are taken from this
    // copy.
    const std::map<QString, TKvDeviceIdentity> waiting = FWaiting;
    QStringList fresh;
    for (const auto& [oldName, newName] : Returned(listed)) {
        FRetrying[oldName] = {waiting.at(oldName), newName, 0};
        fresh << oldName;
    }
    // Attempt may change FRetrying, and TryOpen may call Forget, so the loop runs over names and
    // not over the map.
    for (const QString& oldName : fresh)
        Attempt(oldName);
}

void TKvReopen::Attempt(const QString& oldName) {
    auto it = FRetrying.find(oldName);
    if (it == FRetrying.end())
        return;
    TRetry& r = it->second;
    // Counted before the call, so TriesMade already includes the try that is running.
    ++r.Made;
    QString reason;
    // A copy, because the entry that r refers to may be gone once TryOpen returns.
    const QString newName = r.NewName;
    const TTry result = TryOpen ? TryOpen(oldName, newName, reason) : tryGone;
    it = FRetrying.find(oldName); // the call may have forgotten it
    if (it == FRetrying.end())
        return;
    if (result == tryOpened) {
        FRetrying.erase(it);
    } else if (result == tryGone) {
        // Gone again before it could be opened: waited for as before.
        FWaiting[oldName] = it->second.Id;
        FRetrying.erase(it);
    } else if (it->second.Made >= Tries) {
        // Erased before OnGaveUp runs and not put back to waiting, so a later listing does not
        // start again. With 5 tries 500 ms apart, the last one comes about 2 seconds after the
        // first, plus the time the opens take.
        FRetrying.erase(it);
        if (OnGaveUp)
            OnGaveUp(oldName, newName, reason);
    } else if (!FTimer->isActive()) {
        // One timer serves all ports. A port that fails while it already runs is tried when it
        // fires, which may be sooner than RetryMs.
        FTimer->start(RetryMs);
    }
}

void TKvReopen::RetryDue() {
    QStringList due;
    // An entry with no try made is still to get its first one from Reopen.
    for (const auto& [oldName, r] : FRetrying)
        if (r.Made > 0)
            due << oldName;
    for (const QString& oldName : due)
        Attempt(oldName);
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
        // The second pass runs only when no device of the same name matched, so a device that came
        // back under another name is still found.
        const TKvDeviceIdentity* match = nullptr;
        // The same full name first, when it is the same device.
        for (const TKvDeviceIdentity& d : listed)
            if (d.FullName.compare(it->first, Qt::CaseInsensitive) == 0 && it->second.SameDevice(d))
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
                                        const QString& byIdFolder, const QString& byPathFolder) {
    TKvDeviceIdentity id;
    id.FullName = fullName;
    id.Path = path;
    // Empty when the path does not exist, as for a network address or a removed device. The
    // identity then holds only the name and path, so it must be taken while the device is there.
    const QString target = QFileInfo(path).canonicalFilePath();
    if (!target.isEmpty()) {
        // Links to device nodes are listed only with QDir::System; QDir::Files alone would leave
        // them out.
        const QDir dir(byIdFolder);
        for (const QFileInfo& link : dir.entryInfoList(QDir::System | QDir::Files))
            if (link.isSymLink() && link.canonicalFilePath() == target)
                id.Links << link.fileName();
        // udev names these links after the USB port (its ID_PATH).
        for (const QFileInfo& link :
             QDir(byPathFolder).entryInfoList(QDir::System | QDir::Files, QDir::Name))
            if (link.isSymLink() && link.canonicalFilePath() == target && id.UsbPath.isEmpty())
                id.UsbPath = link.fileName();
        // QSerialPortInfo knows USB serial numbers and IDs of the devices it lists.
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
            // Compared by resolved path, so a port given as a link is still found under its device
            // node.
            if (QFileInfo(info.systemLocation()).canonicalFilePath() != target)
                continue;
            id.Serial = info.serialNumber();
            if (info.hasVendorIdentifier() && info.hasProductIdentifier())
                id.VidPid = QStringLiteral("%1:%2")
                                .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                                .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
        }
    }
    return id;
}
