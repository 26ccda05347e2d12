/*
 * Looks for the program's installed menu entry and decides from that and the user's tick whether a
 * desktop launcher is wanted.
 */
#include "shell/KvDesktopLink.h"

#include <QStandardPaths>

bool KvInstalledEntryExists(const QString& desktopId) {
    if (desktopId.isEmpty())
        return false;
    return !QStandardPaths::locate(QStandardPaths::ApplicationsLocation,
                                   desktopId + QStringLiteral(".desktop"))
                .isEmpty();
}

bool KvWantDesktopLink(bool boxTicked, bool tickedByUser, bool installed) {
    return boxTicked && (!installed || tickedByUser);
}
