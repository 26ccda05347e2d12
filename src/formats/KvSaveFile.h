// Files the program rewrites: written aside and renamed over the old one
// only when every byte reached the file system.
#pragma once

#include <QByteArray>
#include <QString>

class QFileDevice;

// Writes all n bytes and flushes them. A short write is a failure too, and
// the file's error then holds the system's reason for it.
bool KvWriteAll(QFileDevice& f, const char* data, qint64 n);

// Replaces `fileName` by `bytes`. On failure the old file stays whole and
// `reason` (when given) gets the system's reason.
bool KvSaveFileAtomically(const QString& fileName, const QByteArray& bytes,
                          QString* reason = nullptr);

// The system's reason why `fileName` cannot be rewritten, or empty. A file
// that does not exist yet is judged by its folder.
QString KvFileWriteProblem(const QString& fileName);
