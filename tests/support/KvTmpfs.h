// A small file system of its own (tmpfs) for disk-full cases: mounted on a
// temporary folder, unmounted at the end. Needs root; tests skip without it.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sys/mount.h>

struct KvTmpfs {
    QTemporaryDir Dir;
    QString At;
    bool Mounted = false;

    // `at`: an existing folder to mount over (its files are hidden meanwhile);
    // empty: a temporary folder.
    explicit KvTmpfs(const QString& at = QString(), const char* size = "1m")
        : At(at.isEmpty() ? Dir.path() : at) {
        const QByteArray opts = QByteArray("size=") + size;
        Mounted =
            ::mount("none", QFile::encodeName(At).constData(), "tmpfs", 0, opts.constData()) == 0;
    }
    ~KvTmpfs() {
        if (Mounted)
            ::umount2(QFile::encodeName(At).constData(), MNT_DETACH);
    }
    QString Path() const { return At; }
    // Writes a filler file until the file system is full.
    void Fill() const {
        QFile f(At + QStringLiteral("/.filler"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return;
        const QByteArray block(4096, 'f');
        while (f.write(block) > 0) {
        }
        // The last partial page too.
        while (f.write(block.constData(), 1) == 1) {
        }
    }
    // Room again, as after the user freed some.
    void Free() const { QFile::remove(At + QStringLiteral("/.filler")); }
};
