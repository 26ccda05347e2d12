#include "formats/KvSaveFile.h"

#include "formats/KvDataDir.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

bool KvWriteAll(QFileDevice& f, const char* data, qint64 n) {
    qint64 done = 0;
    while (done < n) {
        const qint64 w = f.write(data + done, n - done);
        if (w <= 0)
            return false;
        done += w;
    }
    // A buffered rest that went out in part leaves no reason behind; the
    // next try either writes it or fails with one.
    return f.flush() || f.flush();
}

bool KvSaveFileAtomically(const QString& fileName, const QByteArray& bytes, QString* reason) {
    QSaveFile f(fileName);
    auto fail = [&](const QString& why) {
        if (reason)
            *reason = why;
        f.cancelWriting();
        f.commit(); // drops the temporary file
        return false;
    };
    if (!f.open(QIODevice::WriteOnly)) {
        if (reason)
            *reason = QFileInfo(fileName).isDir() ? QString::fromLocal8Bit(std::strerror(EISDIR))
                                                  : f.errorString();
        return false;
    }
    // A short write and a failed flush of buffered bytes are not seen by
    // commit(), which would rename a cut-off file over a whole one.
    if (!KvWriteAll(f, bytes.constData(), bytes.size()))
        return fail(f.errorString());
    if (!f.commit()) {
        if (reason)
            *reason = f.errorString();
        return false;
    }
    return true;
}

QString KvFileWriteProblem(const QString& fileName) {
    const QFileInfo info(fileName);
    if (info.isDir())
        return QString::fromLocal8Bit(std::strerror(EISDIR));
    if (!info.exists())
        return KvPrepareFolder(info.path());
    // Opened for appending, nothing written: the file stays as it is.
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return f.errorString();
    f.close();
    // The rewrite goes through a temporary file beside it.
    return KvPrepareFolder(info.path());
}
