#include "platform/KvDeviceEnum.h"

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
    const QStringList extra =
        qEnvironmentVariable("KELVARO_EXTRA_PORTS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& path : extra) {
        if (!QFileInfo::exists(path))
            continue;
        names << QStringLiteral("Virtual Serial Port (") + path + QLatin1Char(')');
        iconIndex = kPortsIcon;
    }
}

QIcon DeviceClassIcon(int iconIndex) {
    QStyle* s = QApplication::style();
    if (!s)
        return QIcon();
    return iconIndex == kPortsIcon ? s->standardIcon(QStyle::SP_DriveNetIcon)
                                   : s->standardIcon(QStyle::SP_ComputerIcon);
}
