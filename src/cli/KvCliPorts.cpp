/*
 * Joins three sources by device path: the window's device list, the by-id links and what Qt knows
 * of serial ports. ListedNames feeds both the listing and KvCliResolvePort, so a port given by
 * path ends up with the same listed name, and from it the same settings file, as one given by
 * name. The text and JSON functions only render the gathered entries.
 */
#include "cli/KvCliPorts.h"

#include "formats/KvDataDir.h"
#include "formats/KvIni.h"
#include "net/KvNetLink.h"
#include "platform/KvDeviceEnum.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSerialPortInfo>

#include <cerrno>
#include <cstring>

namespace {
// Takes the last " (" so that brackets earlier in a name do no harm. "COM A (/dev/ttyS0)" has 18
// characters and open = 5, so mid(7, 10) gives "/dev/ttyS0". A name of another shape gives an
// empty path.
QString PathInName(const QString& name) {
    if (!name.endsWith(QLatin1Char(')')))
        return QString();
    const qsizetype open = name.lastIndexOf(QStringLiteral(" ("));
    return open < 0 ? QString() : name.mid(open + 2, name.size() - open - 3);
}

// Pads with zeros to four lower-case digits: 0x403 becomes "0403".
QString Hex4(quint16 v) {
    return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0'));
}

QStringList ListedNames(const QString& dataDir) {
    // The window's own list: its network ports come from its configuration.
    const QString cfg = dataDir + QStringLiteral("Setting/Kelvaro.ini");
    // Has to come before the device query, or the list would lack the configured network ports.
    // `dataDir` must end in a slash, as "Setting/" is appended directly.
    if (QFileInfo(cfg).isFile())
        KvLoadNetworkPorts(TKvIniFile(cfg));
    QStringList names;
    int icon = 0;
    GetDevicesOfClass(QStringLiteral("ports"), names, icon);
    return names;
}
} // namespace

std::vector<TKvCliPortInfo> KvCliListPorts(const QString& dataDir) {
    QMap<QString, QString> byId; // canonical device path -> link
    const QDir links(QStringLiteral("/dev/serial/by-id"));
    // QDir::System is needed because the links lead to device nodes, which QDir::Files alone
    // leaves out. When two links reach one device, the later one in the listing is kept.
    for (const QFileInfo& l :
         links.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        byId.insert(l.canonicalFilePath(), l.absoluteFilePath());
    QMap<QString, QSerialPortInfo> infos;
    for (const QSerialPortInfo& i : QSerialPortInfo::availablePorts())
        infos.insert(i.systemLocation(), i);
    std::vector<TKvCliPortInfo> out;
    for (const QString& name : ListedNames(dataDir)) {
        TKvCliPortInfo p;
        p.Name = name;
        p.Path = PathInName(name);
        // The network test goes first; "extra" is left for a listed device that QSerialPortInfo
        // does not report.
        if (KvIsNetworkPort(p.Path)) {
            p.Kind = QStringLiteral("network");
        } else if (infos.contains(p.Path)) {
            const QSerialPortInfo& i = infos[p.Path];
            p.Kind = QStringLiteral("serial");
            if (i.hasVendorIdentifier())
                p.Vid = Hex4(i.vendorIdentifier());
            if (i.hasProductIdentifier())
                p.Pid = Hex4(i.productIdentifier());
            p.Serial = i.serialNumber();
            p.Description = i.description();
        } else {
            p.Kind = QStringLiteral("extra");
        }
        // Looks up the canonical path, as the map is keyed by it and the listed path may itself be
        // a link.
        if (!p.Path.isEmpty() && p.Kind != QLatin1String("network"))
            p.ById = byId.value(QFileInfo(p.Path).canonicalFilePath());
        out.push_back(p);
    }
    return out;
}

QString KvCliPortsText(const std::vector<TKvCliPortInfo>& ports) {
    QString s;
    for (const TKvCliPortInfo& p : ports) {
        // Empty fields keep their tabs, so a row has five columns whatever is known of the port.
        const QString id = p.Vid.isEmpty() ? QString() : p.Vid + QLatin1Char(':') + p.Pid;
        s += QStringList{p.Path, p.Name, id, p.Serial, p.ById}.join(QLatin1Char('\t')) +
             QLatin1Char('\n');
    }
    return s;
}

// Every key is present even when its value is an empty string; no ports give an empty array.
QString KvCliPortsJson(const std::vector<TKvCliPortInfo>& ports) {
    QJsonArray a;
    for (const TKvCliPortInfo& p : ports)
        a.append(QJsonObject{{QStringLiteral("path"), p.Path},
                             {QStringLiteral("name"), p.Name},
                             {QStringLiteral("kind"), p.Kind},
                             {QStringLiteral("by_id"), p.ById},
                             {QStringLiteral("vid"), p.Vid},
                             {QStringLiteral("pid"), p.Pid},
                             {QStringLiteral("serial"), p.Serial},
                             {QStringLiteral("description"), p.Description}});
    return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Indented));
}

QString KvCliPortSettingsFile(const QString& dataDir, const QString& name) {
    return dataDir + QStringLiteral("Setting/") +
           KvFitFileName(KvSafeFileName(name), QStringLiteral(".ini"));
}

// `why` must not be null; it is written only when nothing is returned.
std::optional<TKvCliPortRef> KvCliResolvePort(const QString& arg, const QString& dataDir,
                                              QString* why) {
    if (arg.isEmpty()) {
        *why = QStringLiteral("no port given");
        return std::nullopt;
    }
    if (KvIsNetworkPort(arg)) {
        const auto address = TKvNetAddress::Parse(arg);
        if (!address) {
            *why = QStringLiteral("not a network port address (rfc2217://HOST:PORT or "
                                  "tcp://HOST:PORT)");
            return std::nullopt;
        }
        // Both fields come from the parsed address, not from `arg`, so what is opened and the
        // settings name agree.
        return TKvCliPortRef{address->Url(), KvNetworkPortName(address->Url())};
    }
    const QStringList names = ListedNames(dataDir);
    // A listed name is resolved again by the path inside it, which also covers network names. The
    // path is shorter than the name, so the recursion ends.
    if (names.contains(arg))
        return KvCliResolvePort(PathInName(arg), dataDir, why);
    const QFileInfo f(arg);
    if (!f.exists()) {
        *why = QString::fromLocal8Bit(std::strerror(ENOENT));
        return std::nullopt;
    }
    // A link (as in /dev/serial/by-id) opens the device it points to, and
    // finds the window's settings under that device's name.
    const QString device = f.canonicalFilePath();
    // Matches the path as typed, the device behind it, or a listed path that is itself a link to
    // that device.
    for (const QString& n : names) {
        const QString p = PathInName(n);
        if (p == arg || p == device || QFileInfo(p).canonicalFilePath() == device)
            return TKvCliPortRef{device, n};
    }
    // A device outside the list can still be opened; its made-up name keeps the "name (path)"
    // shape.
    return TKvCliPortRef{device, QStringLiteral("Serial Port (") + device + QLatin1Char(')')};
}
