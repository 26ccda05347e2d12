// A child process for tests, started with posix_spawn. Qt's own process
// class starts children in a way that leaves ThreadSanitizer with corrupted
// lock bookkeeping in the parent, which then reports races that do not exist
// in every threaded test that follows.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

class KvChild {
public:
    KvChild();
    ~KvChild();
    KvChild(const KvChild&) = delete;
    KvChild& operator=(const KvChild&) = delete;

    void setProcessEnvironment(const QProcessEnvironment& env) { FEnv = env; }
    // Output goes to the test's own output instead of being kept.
    void setForwardedChannels(bool on) { FForward = on; }
    bool start(const QString& program, const QStringList& args);
    qint64 processId() const { return FPid; }
    // Waits up to `ms` (-1: without a bound) for the child to end.
    bool waitForFinished(int ms = 30000);
    void terminate();
    void kill();
    bool normalExit() const { return FNormal; }
    int exitCode() const { return FExitCode; }
    QByteArray readAllStandardOutput() const;
    QByteArray readAllStandardError() const;
    QByteArray readAll() const { return readAllStandardOutput() + readAllStandardError(); }

private:
    QProcessEnvironment FEnv = QProcessEnvironment::systemEnvironment();
    bool FForward = false;
    QTemporaryDir FDir;
    pid_t FPid = -1;
    bool FDone = false;
    bool FNormal = false;
    int FExitCode = -1;
    bool Reap(bool block);
};
