/*
 * Takes the icon from the application's style: the network drive for kPortsIcon, the computer for
 * any other index.
 */
#include "devices/KvDeviceIcon.h"

#include "platform/KvDeviceEnum.h"

#include <QApplication>
#include <QStyle>

QIcon DeviceClassIcon(int iconIndex) {
    QStyle* s = QApplication::style();
    if (!s)
        return QIcon();
    return iconIndex == kPortsIcon ? s->standardIcon(QStyle::SP_DriveNetIcon)
                                   : s->standardIcon(QStyle::SP_ComputerIcon);
}
