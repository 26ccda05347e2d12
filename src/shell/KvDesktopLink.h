// The launcher the exit puts on the desktop while "Create Desktop Shortcut"
// is ticked.
#pragma once

#include <QString>

// Whether an entry named `desktopId`.desktop is among the applications the
// desktop offers (the system's folders and the user's): the program then
// runs from an installed package.
bool KvInstalledEntryExists(const QString& desktopId);

// An installed program already has its launcher in the applications menu:
// a second one goes to the desktop only when the user ticked the box there.
// A program run from where it was built has no other launcher.
bool KvWantDesktopLink(bool boxTicked, bool tickedByUser, bool installed);
