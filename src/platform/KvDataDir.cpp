/*
 * Works out where user data and shipped files live and makes device names usable as file names;
 * nothing here creates a folder or file.
 */
#include "platform/KvDataDir.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString KvDataDirectory() {
    QString dir = qEnvironmentVariable("KELVARO_DATA_DIR");
    // A variable set to nothing counts as unset, here and for XDG_DATA_HOME.
    if (dir.isEmpty()) {
        QString base = qEnvironmentVariable("XDG_DATA_HOME");
        if (base.isEmpty())
            base = QDir::homePath() + QStringLiteral("/.local/share");
        dir = base + QStringLiteral("/My Kelvaro/");
    }
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString KvSafeFileName(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (QChar c : name) {
        const char16_t u = c.unicode();
        const bool unsafe = u < 0x20 || u == 0x7F || u == u'/' || u == u'\\' || u == u':' ||
                            u == u'*' || u == u'?' || u == u'"' || u == u'<' || u == u'>' ||
                            u == u'|';
        // One character replaces one, so the length stays the same; ".." passes here and becomes
        // "_." below.
        out += unsafe ? QLatin1Char('_') : c;
    }
    // No name made only of dots, nor one that starts with a dot.
    if (out.startsWith(QLatin1Char('.')))
        out[0] = QLatin1Char('_');
    if (out.isEmpty())
        out = QStringLiteral("_");
    return out;
}

QString KvShippedFile(const QString& programDir, const QString& installedDir, const QString& name) {
    const QDir dir(programDir);
    const QString beside = dir.filePath(name);
    if (QFileInfo::exists(beside))
        return beside;
    // With "/opt/kv/bin" and "../share" this gives "/opt/kv/share/" plus the name. If neither file
    // exists, the path beside the program is returned, so the caller must still handle a failed
    // open.
    const QString installed = QDir::cleanPath(dir.filePath(installedDir + QLatin1Char('/') + name));
    return QFileInfo::exists(installed) ? installed : beside;
}
