/*
 * Builds the list of serial ports the user can choose from, out of three sources: ports the system
 * reports, entries of an environment variable, and network addresses kept in the configuration.
 * The network addresses live in one process-wide list, which loading replaces and saving writes
 * out. Names carry the path or URL in parentheses at the end, whatever the source.
 */
#include "platform/KvDeviceEnum.h"

#include "formats/KvIni.h"
#include "net/KvNetLink.h"

#include <QFileInfo>
#include <QSerialPortInfo>

void GetDevicesOfClass(const QString& className, QStringList& names, int& iconIndex) {
    if (className.trimmed().compare(QLatin1String("ports"), Qt::CaseInsensitive) != 0)
        return;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        QString label = info.description().trimmed();
        if (label.isEmpty())
            label = info.manufacturer().trimmed();
        if (label.isEmpty())
            label = QStringLiteral("Serial Port");
        names << label + QStringLiteral(" (") + info.systemLocation() + QLatin1Char(')');
        iconIndex = kPortsIcon;
    }
    // Pseudo-terminals, socat pairs and rfcomm devices the system does not list.
    QStringList network;
    for (const QString& entry : KvExtraPortEntries()) {
        if (KvIsNetworkPort(entry)) {
            network << entry;
            continue;
        }
        // A link whose target is gone does not exist in this sense, so a closed pseudo-terminal is
        // left out.
        if (!QFileInfo::exists(entry))
            continue;
        names << QStringLiteral("Virtual Serial Port (") + entry + QLatin1Char(')');
        iconIndex = kPortsIcon;
    }
    // Network ports come last; they are there whether or not their server answers.
    for (const QString& url : network + KvNetworkPorts()) {
        const QString name = KvNetworkPortName(url);
        // An address found both in the environment and in the configuration is shown once.
        if (!names.contains(name)) {
            names << name;
            iconIndex = kPortsIcon;
        }
    }
}

QStringList KvExtraPortEntries() {
    const QString all = qEnvironmentVariable("KELVARO_EXTRA_PORTS");
    QStringList out;
    qsizetype i = 0;
    while (i < all.size()) {
        qsizetype end;
        const QStringView rest = QStringView(all).mid(i);
        if (rest.startsWith(u"rfc2217://") || rest.startsWith(u"tcp://")) {
            // scheme://host:port, the host perhaps [in brackets]: the entry
            // ends at the first ':' after the port.
            const qsizetype hostAt = i + rest.indexOf(u"://") + 3;
            qsizetype from = hostAt;
            if (hostAt < all.size() && all.at(hostAt) == QLatin1Char('[')) {
                const qsizetype close = all.indexOf(QLatin1Char(']'), hostAt);
                // Without a closing bracket no port colon is found, and the rest of the string
                // becomes one entry.
                from = close < 0 ? all.size() : close;
            }
            const qsizetype portColon = all.indexOf(QLatin1Char(':'), from);
            end = portColon < 0 ? -1 : all.indexOf(QLatin1Char(':'), portColon + 1);
        } else {
            end = all.indexOf(QLatin1Char(':'), i);
        }
        if (end < 0)
            end = all.size();
        // Empty entries, as from "::" between two paths, are skipped.
        const QString entry = all.mid(i, end - i).trimmed();
        if (!entry.isEmpty())
            out << entry;
        i = end + 1;
    }
    return out;
}

namespace {
QStringList& NetworkPorts() {
    static QStringList urls;
    return urls;
}
} // namespace

void KvSetNetworkPorts(const QStringList& urls) {
    NetworkPorts() = urls;
}

QStringList KvNetworkPorts() {
    return NetworkPorts();
}

void KvLoadNetworkPorts(const TKvIniFile& ini) {
    QStringList urls;
    for (int k = 1; k <= 999; ++k) {
        const QString url = ini.ReadString(QStringLiteral("NetworkPorts"),
                                           QStringLiteral("Port%1").arg(k), QString());
        // The first missing number ends the list, while an address that does not parse is only
        // passed over.
        if (url.isEmpty())
            break;
        if (TKvNetAddress::Parse(url))
            urls << url;
    }
    KvSetNetworkPorts(urls);
}

void KvSaveNetworkPorts(TKvIniFile& ini) {
    // Erasing first keeps entries of a longer, earlier list from surviving. Numbers are then
    // written without gaps, as KvLoadNetworkPorts needs.
    ini.EraseSection(QStringLiteral("NetworkPorts"));
    const QStringList urls = KvNetworkPorts();
    for (int k = 0; k < urls.size(); ++k)
        ini.WriteString(QStringLiteral("NetworkPorts"), QStringLiteral("Port%1").arg(k + 1),
                        urls[k]);
}

QString KvNetworkPortName(const QString& url) {
    return QStringLiteral("Network Port (") + url + QLatin1Char(')');
}
