// Serial devices plugged in or pulled out while the window runs.
#include "devices/KvReopen.h"
#include "platform/KvDeviceNotify.h"
#include "port/KvComPortObj.h"
#include "shell/KvSplitViewForm.h"

void TSplitViewForm::DeviceChangeNotice(int eventKind, const QString& portName) {
    const QString name = portName.left(256);
    if (name.isEmpty())
        return;
    if (eventKind == kDeviceArrival) {
        AppendMainLog(QStringLiteral("Device ") + name + QStringLiteral(" was attached\r\n"));
        RefreshDeviceList(name, kDeviceArrival);
        ReopenReturnedDevices();
    } else if (eventKind == kDeviceRemoveComplete) {
        TKvComPortObj* obj = GetDeciceByPort(name);
        if (obj && obj->Connected())
            obj->ShowAllRead();
        AppendMainLog(QStringLiteral("Device ") + name + QStringLiteral(" was removed"));
        // Remembered before the rebuild closes it, to be opened when it returns.
        if (obj && obj->Connected())
            Reopener().Lost(obj->ComportFullName());
        RefreshDeviceList(name, kDeviceRemoveComplete);
    }
}
