/*
 * Runs one child process and collects its exit status by polling, without an event loop. start()
 * launches it with output going to files in FDir, so a child that writes much cannot block on a
 * full pipe, and the readers can look at the files at any time. Reap() is the one place that takes
 * the status; it sets FDone, after which no signal is sent, because the system may give the
 * process number to another process.
 */
#include "support/KvChild.h"

#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

KvChild::KvChild() = default;

KvChild::~KvChild() {
    // A child still running is killed and then waited for, so it does not remain as a zombie.
    if (FPid > 0 && !FDone) {
        ::kill(FPid, SIGKILL);
        Reap(true);
    }
}

bool KvChild::start(const QString& program, const QStringList& args) {
    std::vector<QByteArray> argBytes{QFile::encodeName(program)};
    for (const QString& a : args)
        argBytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    // These pointers refer to the bytes in argBytes, so that vector must be complete first and
    // live until the spawn; envp depends on envBytes in the same way.
    for (QByteArray& a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envBytes;
    for (const QString& e : FEnv.toStringList())
        envBytes.push_back(e.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& e : envBytes)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray out = QFile::encodeName(FDir.filePath(QStringLiteral("out")));
    const QByteArray err = QFile::encodeName(FDir.filePath(QStringLiteral("err")));
    // With FForward set, the child keeps this process's output and error streams, and nothing is
    // written to the files.
    if (!FForward) {
        posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const int r = posix_spawnp(&FPid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The error number is the return value. FPid is reset so that later calls see no child.
    if (r != 0) {
        FPid = -1;
        return false;
    }
    FDone = false;
    return true;
}

bool KvChild::Reap(bool block) {
    if (FPid <= 0)
        return false;
    if (FDone)
        return true;
    int status = 0;
    pid_t r;
    // Without blocking, waitpid gives 0 while the child runs, which counts as not finished. A wait
    // interrupted by a signal is repeated.
    do
        r = ::waitpid(FPid, &status, block ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r != FPid)
        return false;
    FDone = true;
    FNormal = WIFEXITED(status);
    // A child ended by a signal has no exit code and gets -1.
    FExitCode = FNormal ? WEXITSTATUS(status) : -1;
    return true;
}

bool KvChild::waitForFinished(int ms) {
    if (FPid <= 0)
        return false;
    QElapsedTimer t;
    t.start();
    while (!Reap(false)) {
        // A negative ms waits without limit. After a timeout the child is still running and can be
        // waited for again.
        if (ms >= 0 && t.elapsed() > ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void KvChild::terminate() {
    if (FPid > 0 && !FDone)
        ::kill(FPid, SIGTERM);
}

void KvChild::kill() {
    if (FPid > 0 && !FDone)
        ::kill(FPid, SIGKILL);
}

QByteArray KvChild::readAllStandardOutput() const {
    QFile f(FDir.filePath(QStringLiteral("out")));
    // A file that cannot be opened reads as empty output.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray KvChild::readAllStandardError() const {
    QFile f(FDir.filePath(QStringLiteral("err")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
