// The data directory and file names made from device names.
#pragma once

#include <QString>

// $KELVARO_DATA_DIR, else $XDG_DATA_HOME (or ~/.local/share) + "/My Kelvaro/";
// always ends with a separator.
QString KvDataDirectory();
// A device name as a file name: every character that could leave the folder,
// hide the file or confuse a shell becomes '_'.
QString KvSafeFileName(const QString& name);
// A file shipped with the programs: `name` in `programDir` (the build tree),
// else in `installedDir` relative to it when that exists (an installed program).
QString KvShippedFile(const QString& programDir, const QString& installedDir, const QString& name);
