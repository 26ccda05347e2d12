/*
 * Works out where the program's data lives and turns free text into file names the file system
 * accepts. The functions share no state: KvSafeFileName settles which characters a name has,
 * KvFitFileName how long it is, and neither does the other's job. KvPrepareFolder and
 * KvShippedFile ask the file system, and the first of them also creates folders and a short-lived
 * probe file.
 */
#include "formats/KvDataDir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

QString KvDataDirectory() {
    QString dir = qEnvironmentVariable("KELVARO_DATA_DIR");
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
    // Replacement is one for one, so the length stays the same except that an empty name becomes
    // "_". "a/b:c" gives "a_b_c" and ".." gives "_.". Different names can end up equal.
    QString out;
    out.reserve(name.size());
    for (QChar c : name) {
        const char16_t u = c.unicode();
        const bool unsafe = u < 0x20 || u == 0x7F || u == u'/' || u == u'\\' || u == u':' ||
                            u == u'*' || u == u'?' || u == u'"' || u == u'<' || u == u'>' ||
                            u == u'|';
        out += unsafe ? QLatin1Char('_') : c;
    }
    // No name made only of dots, nor one that starts with a dot.
    if (out.startsWith(QLatin1Char('.')))
        out[0] = QLatin1Char('_');
    if (out.isEmpty())
        out = QStringLiteral("_");
    return out;
}

QString KvFitFileName(const QString& stem, const QString& suffix) {
    constexpr qsizetype kNameMax = 255;
    const QString whole = stem + suffix;
    if (whole.toUtf8().size() <= kNameMax)
        return whole;
    const QString tag =
        QLatin1Char('~') +
        QString::fromLatin1(
            QCryptographicHash::hash(stem.toUtf8(), QCryptographicHash::Sha1).toHex().left(10));
    // The limit counts UTF-8 bytes, not characters. The tag takes 11 bytes, so with the suffix
    // ".txt" 240 remain for the stem: 240 ASCII letters or 120 two-byte ones. The suffix is kept
    // whole and has to leave that room.
    const qsizetype room = kNameMax - (tag + suffix).toUtf8().size();
    QString start;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < stem.size(); ++i) {
        // Whole characters only: a surrogate pair stays together.
        const qsizetype n = stem.at(i).isHighSurrogate() && i + 1 < stem.size() ? 2 : 1;
        const qsizetype b = stem.mid(i, n).toUtf8().size();
        if (bytes + b > room)
            break;
        start += stem.mid(i, n);
        bytes += b;
        i += n - 1;
    }
    return start + tag + suffix;
}

QString KvPrepareFolder(const QString& dir) {
    const QFileInfo info(dir);
    if (info.exists() && !info.isDir())
        return QString::fromLocal8Bit(std::strerror(ENOTDIR));
    if (!info.exists() && !QDir().mkpath(dir)) {
        // mkpath does not say why; the nearest part that is in the way does.
        QString part = QDir::cleanPath(dir);
        // Climbs to the nearest existing part: for "/a/b/c" where "/a/b" is a file, it stops at
        // "/a/b" and reports ENOTDIR. If that part is a folder, a lack of permission is assumed.
        while (!part.isEmpty() && !QFileInfo::exists(part))
            part = QFileInfo(part).path();
        if (QFileInfo(part).exists() && !QFileInfo(part).isDir())
            return QString::fromLocal8Bit(std::strerror(ENOTDIR));
        return QString::fromLocal8Bit(std::strerror(EACCES));
    }
    // A file that can be made and written is the only proof.
    QFile probe(QDir(dir).filePath(QStringLiteral(".kelvaro-probe")));
    QString reason;
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return probe.errorString();
    // The byte sits in a buffer until flush, so a full disk may show up there and not in write.
    // The reason is taken before close and remove can change the error.
    if (probe.write("k", 1) != 1 || !probe.flush())
        reason = probe.errorString();
    probe.close();
    probe.remove();
    return reason;
}

QString KvShippedFile(const QString& programDir, const QString& installedDir, const QString& name) {
    const QDir dir(programDir);
    const QString beside = dir.filePath(name);
    if (QFileInfo::exists(beside))
        return beside;
    const QString installed = QDir::cleanPath(dir.filePath(installedDir + QLatin1Char('/') + name));
    // With neither file present the path beside the program is returned, so the caller still has
    // to handle a missing file.
    return QFileInfo::exists(installed) ? installed : beside;
}
