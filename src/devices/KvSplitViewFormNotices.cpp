// Serial devices plugged in or pulled out while the window runs.
#include "platform/KvDeviceNotify.h"
#include "shell/KvSplitViewForm.h"

void TSplitViewForm::DeviceChangeNotice(int eventKind, const QString& portName) {
    const QString name = portName.left(256);
    if (name.isEmpty())
        return;
    if (eventKind == kDeviceArrival) {
        AppendMainLog(QStringLiteral("Device ") + name + QStringLiteral(" was attached\r\n"));
        RefreshDeviceList(name, kDeviceArrival);
    } else if (eventKind == kDeviceRemoveComplete) {
        AppendMainLog(QStringLiteral("Device ") + name + QStringLiteral(" was removed"));
        RefreshDeviceList(name, kDeviceRemoveComplete);
    }
}
