/*
 * Runs one script against its ports inside Qt's event loop. Run opens the ports and the script
 * starts once no connection is pending; its end, a failure or a signal then leads to Exit, which
 * lets queued output drain before it leaves the loop. FEnding makes the first exit status final,
 * and FSignal both overrides the script's own status and cuts the drain short. The engine works on
 * raw pointers to the ports' script objects, so it is destroyed before the ports close.
 */
#include "cli/KvCliRun.h"

#include "automation/KvComScriptPort.h"
#include "automation/KvLuaEngine.h"
#include "cli/KvCliPorts.h"
#include "platform/TComPort.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
int gRunSignalPipe[2] = {-1, -1};
// Restores errno because the interrupted code may be about to read it. The pipe does not block, so
// a full one loses the byte instead of hanging the handler.
void OnRunSignal(int sig) {
    const int saved = errno;
    const char c = char(sig);
    [[maybe_unused]] ssize_t n = ::write(gRunSignalPipe[1], &c, 1);
    errno = saved;
}
// How long the end waits for what the script sent to leave.
constexpr qint64 kFlushMs = 2000;
} // namespace

// Script is declared after Port so that it is destroyed first: it was built on the raw TComPort
// pointer.
struct TKvCliRun::TPort {
    QString Name;
    std::unique_ptr<TComPort> Port;
    std::unique_ptr<TKvComScriptPort> Script;
};

TKvCliRun::TKvCliRun(TKvCliRunJob job) : FJob(std::move(job)) {}

TKvCliRun::~TKvCliRun() {
    FEngine.reset();
    for (auto& p : FPorts)
        p->Port->Close();
}

// Carries on after partial writes and interruptions; any other failure drops the rest. With
// SIGPIPE ignored, a closed reader ends up here as a failed write.
void TKvCliRun::Write(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= n;
    }
}

void TKvCliRun::Say(const QString& line) {
    Write(ErrFd, (QStringLiteral("kelvaro: ") + line + QLatin1Char('\n')).toLocal8Bit());
}

// A port joins FPorts only after Open succeeds or starts connecting. One that fails is closed
// here; Run closes those opened earlier.
bool TKvCliRun::OpenPorts() {
    for (const QString& arg : FJob.Ports) {
        QString why;
        const auto ref = KvCliResolvePort(arg, FJob.DataDir, &why);
        if (!ref) {
            Say(QStringLiteral("cannot open %1: %2").arg(arg, why));
            return false;
        }
        auto p = std::make_unique<TPort>();
        p->Name = arg;
        p->Port = std::make_unique<TComPort>();
        TComPort* port = p->Port.get();
        const QString settings = KvCliPortSettingsFile(FJob.DataDir, ref->Name);
        // SetPort follows the stored settings so that the path resolved now is the one opened.
        if (QFileInfo(settings).isFile())
            port->LoadSettings(settings);
        port->SetPort(ref->Open);
        p->Script = std::make_unique<TKvComScriptPort>(port, arg);
        p->Script->SetLineEnd(FJob.LineEnd);
        p->Script->SetLine(FJob.Line);
        TKvComScriptPort* script = p->Script.get();
        port->OnRxChar = [this, port, script](TComPort*, int) {
            char buf[64 * 1024];
            int n;
            while ((n = port->Read(buf, sizeof buf)) > 0) {
                script->Received(buf, n);
                // fromRawData does not copy; that works because Write is done with `buf` before
                // the next Read overwrites it.
                if (FJob.Show)
                    Write(OutFd, QByteArray::fromRawData(buf, n));
            }
        };
        port->OnLineEnded = [this, arg](TComPort*, const QString& reason) {
            Say(QStringLiteral("%1 hung up: %2").arg(arg, reason));
        };
        port->OnWriteFailed = [this, arg](TComPort*, const QString& reason, qint64 unsent, bool) {
            Say(QStringLiteral("write to %1 failed: %2 (%3 bytes not sent)")
                    .arg(arg, reason)
                    .arg(unsent));
        };
        port->OnNote = [this, arg](const QString& line) { Say(arg + QStringLiteral(": ") + line); };
        port->OnOpenEnded = [this, arg](TComPort*, const QString& failure) {
            if (!failure.isEmpty()) {
                Say(QStringLiteral("cannot open %1: %2").arg(arg, failure));
                Exit(kCliCannotOpen);
                return;
            }
            // With two ports still connecting the count is 2, and the second success brings it to
            // 0 and starts the script. One failure ends the whole run.
            if (--FConnecting == 0)
                StartScript();
        };
        try {
            port->Open();
        } catch (const EComPort& e) {
            port->Close();
            Say(QStringLiteral("cannot open %1: %2").arg(arg, e.Message()));
            return false;
        }
        // Counted only after Open returns, so OnOpenEnded is expected later, from the event loop.
        if (port->Connecting())
            ++FConnecting;
        FPorts.push_back(std::move(p));
    }
    return true;
}

void TKvCliRun::StartScript() {
    // A connection may complete while Exit is still draining; the script must not start then.
    if (FEnding)
        return;
    std::vector<TKvScriptPort*> ports;
    for (auto& p : FPorts)
        ports.push_back(p->Script.get());
    FEngine->SetPorts(ports);
    FEngine->OnLog = [this](const QString& text) {
        // Standard error takes whole lines from any thread.
        Write(ErrFd, (text + QLatin1Char('\n')).toLocal8Bit());
    };
    // Queued so that Finished runs in this object's thread, after the engine's callback has
    // returned; `end` is copied for that reason.
    FEngine->OnFinished = [this](const TKvScriptEnd& end) {
        QMetaObject::invokeMethod(
            this, [this, end] { Finished(end); }, Qt::QueuedConnection);
    };
    if (!FEngine->Start(FJob.Script, FJob.Args))
        Exit(kCliFailed);
}

// A signal outranks the script's status: SIGINT, 2, gives 130. The error of a script that was
// stopped is not shown.
void TKvCliRun::Finished(const TKvScriptEnd& end) {
    if (!end.Error.isEmpty() && !end.Stopped)
        Say(end.Error);
    Exit(FSignal ? 128 + FSignal : end.Status);
}

// The first call decides the status. Leaving from a timer also makes this work before exec has
// started, when QCoreApplication::exit would have no effect.
void TKvCliRun::Exit(int status) {
    if (FEnding)
        return;
    FEnding = true;
    FStatus = status;
    if (FEngine)
        FEngine->Stop();
    // What the script sent leaves before the ports close, unless a signal hurries the end.
    auto* t = new QTimer(this);
    auto* clock = new QElapsedTimer;
    clock->start();
    connect(t, &QTimer::timeout, this, [this, t, clock] {
        bool queued = false;
        for (auto& p : FPorts)
            queued |= p->Port->Connected() && p->Port->QueuedBytes() > 0;
        // Looks every 2 ms, for at most kFlushMs. Ports that are not connected do not hold up the
        // end.
        if (queued && !FSignal && clock->elapsed() < kFlushMs)
            return;
        // Stopped first, so that no later tick uses the deleted clock.
        t->stop();
        delete clock;
        QCoreApplication::exit(FStatus);
    });
    t->start(2);
}

int TKvCliRun::Run() {
    if (gRunSignalPipe[0] < 0 && ::pipe2(gRunSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        Say(QStringLiteral("cannot start: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return kCliFailed;
    }
    struct sigaction sa {};
    sa.sa_handler = OnRunSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM})
        ::sigaction(sig, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    FSignals = new QSocketNotifier(gRunSignalPipe[0], QSocketNotifier::Read, this);
    connect(FSignals, &QSocketNotifier::activated, this, [this] {
        char c;
        // Takes one byte each time; the notifier fires again while more are waiting.
        if (::read(gRunSignalPipe[0], &c, 1) != 1)
            return;
        // The script stops; its end gives the status.
        FSignal = c;
        // A running script reports its end through Finished, which adds the 128. Without one no
        // such report comes, so the exit is made here: SIGTERM, 15, gives 143.
        if (FEngine && FEngine->Running())
            FEngine->Stop();
        else
            Exit(128 + c);
    });

    // Created before the ports open, since StartScript and Exit, reached from their callbacks, use
    // it.
    FEngine = std::make_unique<TKvLuaEngine>();
    if (!OpenPorts()) {
        for (auto& p : FPorts)
            p->Port->Close();
        return kCliCannotOpen;
    }
    // Otherwise the last OnOpenEnded starts the script from within exec.
    if (FConnecting == 0)
        StartScript();
    const int status = QCoreApplication::exec();
    FEngine.reset();
    for (auto& p : FPorts)
        p->Port->Close();
    return status;
}
