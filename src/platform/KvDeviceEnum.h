// Present devices of a class, named as the device list shows them.
#pragma once

#include <QIcon>
#include <QStringList>

// Appends the full name of every present device of class `className` (only
// "ports" is known here) to `names`; sets `iconIndex` to the class icon when
// one was appended. Full names end with the device path in parentheses.
void GetDevicesOfClass(const QString& className, QStringList& names, int& iconIndex);
// The icon of a device class.
QIcon DeviceClassIcon(int iconIndex);
