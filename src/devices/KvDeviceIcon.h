// The icon the device list shows for a device class.
#pragma once

#include <QIcon>

QIcon DeviceClassIcon(int iconIndex);
