#include "devices/KvDeviceChoice.h"

void TKvDeviceChoice::UserChose(const QString& name) {
    FWanted = name;
    FStandIn = false;
}

void TKvDeviceChoice::Before(const QString& shown) {
    if (!FStandIn && !shown.isEmpty())
        FWanted = shown;
}

int TKvDeviceChoice::After(const QStringList& listed) {
    const int at = FWanted.isEmpty() ? -1 : int(listed.indexOf(FWanted));
    // Only a device that was gone is brought back; a list rebuilt while it
    // stayed starts at its first entry, as it always did.
    const bool returned = FStandIn && at >= 0;
    FStandIn = !FWanted.isEmpty() && at < 0;
    return returned ? at : -1;
}
