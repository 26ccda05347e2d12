#include "platform/KvDeviceEnum.h"

#include "net/KvNetLink.h"

#include <QApplication>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStyle>

namespace {
constexpr int kPortsIcon = 1;
}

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
        if (!QFileInfo::exists(entry))
            continue;
        names << QStringLiteral("Virtual Serial Port (") + entry + QLatin1Char(')');
        iconIndex = kPortsIcon;
    }
    // Network ports come last; they are there whether or not their server answers.
    for (const QString& url : network + KvNetworkPorts()) {
        const QString name = KvNetworkPortName(url);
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
                from = close < 0 ? all.size() : close;
            }
            const qsizetype portColon = all.indexOf(QLatin1Char(':'), from);
            end = portColon < 0 ? -1 : all.indexOf(QLatin1Char(':'), portColon + 1);
        } else {
            end = all.indexOf(QLatin1Char(':'), i);
        }
        if (end < 0)
            end = all.size();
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

QString KvNetworkPortName(const QString& url) {
    return QStringLiteral("Network Port (") + url + QLatin1Char(')');
}

QIcon DeviceClassIcon(int iconIndex) {
    QStyle* s = QApplication::style();
    if (!s)
        return QIcon();
    return iconIndex == kPortsIcon ? s->standardIcon(QStyle::SP_DriveNetIcon)
                                   : s->standardIcon(QStyle::SP_ComputerIcon);
}
