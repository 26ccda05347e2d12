// The data directory and file names made from device names.
#pragma once

#include <QString>

// $KELVARO_DATA_DIR, else $XDG_DATA_HOME (or ~/.local/share) + "/My Kelvaro/";
// always ends with a separator.
QString KvDataDirectory();
// A device name as a file name: every character that could leave the folder,
// hide the file or confuse a shell becomes '_'.
QString KvSafeFileName(const QString& name);

// stem + suffix as a file name the file system takes: a name longer than its
// limit (255 bytes) keeps its start and gets a short hash of the whole stem,
// so that different long names stay different; shorter names stay as they are.
QString KvFitFileName(const QString& stem, const QString& suffix);

// Creates the folder where missing and checks that a file can be written in
// it; the system's reason when not, empty when the folder is usable.
QString KvPrepareFolder(const QString& dir);

// A file shipped with the programs: `name` in `programDir` (the build tree),
// else in `installedDir` relative to it when that exists (an installed program).
QString KvShippedFile(const QString& programDir, const QString& installedDir, const QString& name);
