#include "cli/KvCliSession.h"

#include "cli/KvCliPorts.h"
#include "platform/KvLineSettings.h"
#include "platform/TComPort.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {
// Signals reach the loop through a pipe: a handler may do nothing else.
int gSignalPipe[2] = {-1, -1};
void OnSignal(int sig) {
    const int saved = errno;
    const char c = char(sig);
    [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &c, 1);
    errno = saved;
}

// The terminal's mode before keys went raw, put back however the program ends.
struct termios gSavedTerm;
bool gTermSaved = false;
void RestoreTerminal() {
    if (gTermSaved)
        ::tcsetattr(0, TCSANOW, &gSavedTerm);
    gTermSaved = false;
}

// Bytes a receive event reads at a time.
constexpr int kReadChunk = 64 * 1024;
// Bytes a receive event takes at most before it writes them out.
constexpr qint64 kReceiveMost = 1024 * 1024;
// Written to the port while no more than this waits to go.
constexpr qint64 kFeedBytes = 256 * 1024;
// How long the line must be quiet before a partial row shows.
constexpr int kRowPauseMs = 100;
constexpr char kEscapeKey = 0x1d; // Ctrl-]
// How long the end may wait for bytes still on their way: the program ends
// within 100 ms of a signal.
constexpr qint64 kDrainMs = 60;
} // namespace

TKvCliSession::TKvCliSession(TKvCliJob job)
    : FJob(std::move(job)), FFormat(FJob.HexWidth, FJob.Stamp), FName(FJob.Port) {}

TKvCliSession::~TKvCliSession() {
    RestoreTerminal();
}

void TKvCliSession::Say(const QString& line) {
    const QByteArray b = (QStringLiteral("kelvaro: ") + line + QLatin1Char('\n')).toLocal8Bit();
    [[maybe_unused]] ssize_t n = ::write(ErrFd, b.constData(), size_t(b.size()));
}

void TKvCliSession::Out(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    if (FWriter)
        FWriter->Write(bytes.constData(), bytes.size());
    else if (FSink)
        FSink->Write(bytes);
    if (FJob.Mode == TKvCliJob::Log || FStdoutGone)
        return;
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(OutFd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            fd_set w;
            FD_ZERO(&w);
            FD_SET(OutFd, &w);
            ::select(OutFd + 1, nullptr, &w, nullptr, nullptr);
            continue;
        }
        if (n <= 0) {
            FStdoutGone = true;
            if (n < 0 && errno == EPIPE) {
                // Whoever read the output is gone (`| head`): nothing more to show.
                if (!FSink)
                    Finish(kCliOk);
                return;
            }
            // A full disk or a failing device: said, and the end says data was lost.
            Say(QStringLiteral("cannot write to standard output: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC))));
            FOutputLost = true;
            if (!FSink)
                Finish(kCliOutputLost);
            return;
        }
        p += n;
        left -= n;
    }
}

void TKvCliSession::Received(int) {
    FInReceive = true;
    if (FReadBuf.size() < kReadChunk)
        FReadBuf.resize(kReadChunk);
    // One write for what is read here: under a flood the queue gets a few
    // kilobytes at a time, and a write for each would cost more than the rest.
    // Bounded, so that signals and keys are seen between floods' pieces; the
    // port comes back for what is left.
    FOutBuf.resize(0);
    qint64 taken = 0;
    int n;
    // Without the reader's own writing only this thread formats. (Where a
    // tap takes the bytes, Read hands them to it and gives none here.)
    while (taken < kReceiveMost && (n = FPort->Read(FReadBuf.data(), kReadChunk)) > 0) {
        FFormat.Add(FReadBuf.constData(), n, FPort->LastReadPieces(), FOutBuf);
        taken += n;
    }
    Out(FOutBuf);
    FInReceive = false;
    if (!FDirect && FFormat.HasPartialRow())
        FPauseTimer->start();
}

void TKvCliSession::ReceivedOnReader(const char* bytes, qsizetype n) {
    const int64_t now = KvNowUs();
    std::lock_guard<std::mutex> g(FOutLock);
    FDirectPiece[0] = {n, now, now};
    FDirectBuf.resize(0);
    FFormat.Add(bytes, n, FDirectPiece, FDirectBuf);
    FLastAddUs = now;
    if (FWriter)
        FWriter->Write(FDirectBuf.constData(), FDirectBuf.size());
    FTaken.fetch_add(n, std::memory_order_relaxed);
}

void TKvCliSession::FlushRow(bool whenQuiet) {
    QByteArray out;
    {
        std::lock_guard<std::mutex> g(FOutLock);
        if (whenQuiet && KvNowUs() - FLastAddUs < kRowPauseMs * 1000)
            return;
        FFormat.Pause(out);
    }
    Out(out);
}

void TKvCliSession::StopReader() {
    // What the system still holds comes too, while it comes quickly: the
    // reader stops once the line has been quiet for a moment.
    QElapsedTimer t;
    t.start();
    qint64 seen = FTaken.load();
    while (t.elapsed() < kDrainMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const qint64 now = FTaken.load();
        if (now == seen)
            break;
        seen = now;
    }
    FPort->Close();
}

void TKvCliSession::Drain() {
    if (FDirect) {
        if (FPort && FPort->Connected())
            StopReader();
        FlushRow(false);
        return;
    }
    if (!FPort || !FPort->Connected() || FInReceive)
        return;
    // What the system still holds comes too, while it comes quickly.
    QElapsedTimer t;
    t.start();
    do {
        while (FPort->DeliverWaiting(1 << 30) > 0) {
        }
    } while (t.elapsed() < kDrainMs && FPort->WaitForReadyRead(10));
    FlushRow(false);
}

void TKvCliSession::Finish(int status) {
    if (FEnding)
        return;
    FEnding = true;
    if (FStatus == kCliOk)
        FStatus = status;
    Drain();
    // Everything formatted reaches the file's writer before it ends.
    if (FWriter)
        FWriter->Finish();
    if (FSink) {
        FSink->Retry();
        if (FSink->Held() > 0)
            Say(QStringLiteral("%1 bytes could not be written to %2")
                    .arg(FSink->Held())
                    .arg(FJob.Out->Path));
        if ((FSink->Held() > 0 || FSink->DroppedTotal() > 0) && FStatus == kCliOk)
            FStatus = kCliOutputLost;
    }
    if (FOutputLost && FStatus == kCliOk)
        FStatus = kCliOutputLost;
    RestoreTerminal();
    QCoreApplication::exit(FStatus);
}

bool TKvCliSession::OpenPort() {
    try {
        FPort->Open();
    } catch (const EComPort& e) {
        FPort->Close();
        Say(QStringLiteral("cannot open %1: %2").arg(FName, e.Message()));
        return false;
    }
    if (!FPort->Connecting())
        Opened();
    return true;
}

void TKvCliSession::Opened() {
    if (FJob.Mode == TKvCliJob::Send) {
        Feed();
        return;
    }
    if (FJob.Mode == TKvCliJob::Monitor && !FInput && !FInputDone) {
        FRawKeys = ::isatty(InFd) == 1;
        if (FRawKeys && ::tcgetattr(InFd, &gSavedTerm) == 0) {
            gTermSaved = true;
            struct termios t = gSavedTerm;
            t.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
            t.c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
            t.c_cc[VMIN] = 1;
            t.c_cc[VTIME] = 0;
            ::tcsetattr(InFd, TCSANOW, &t);
            Say(QStringLiteral("connected to %1; Ctrl-] q quits").arg(FName));
        }
        FInput = new QSocketNotifier(InFd, QSocketNotifier::Read, this);
        connect(FInput, &QSocketNotifier::activated, this, [this] { ReadInput(); });
    }
}

void TKvCliSession::LineEnded(const QString& reason) {
    Drain();
    Say(QStringLiteral("%1 hung up: %2").arg(FName, reason));
    if (!FJob.Reopen || FJob.Mode == TKvCliJob::Send) {
        Finish(kCliHungUp);
        return;
    }
    FPort->Close();
    Say(QStringLiteral("waiting for %1 to come back").arg(FName));
    FReopenTimer->start();
}

void TKvCliSession::TryReopen() {
    if (FPort->Connected() || FPort->Connecting())
        return;
    // A link (as in /dev/serial/by-id) may lead to another device node now.
    QString why;
    const auto ref = KvCliResolvePort(FJob.Port, FJob.DataDir, &why);
    if (!ref)
        return;
    FPort->SetPort(ref->Open);
    try {
        FPort->Open();
    } catch (const EComPort&) {
        FPort->Close();
        return;
    }
    if (!FPort->Connecting()) {
        FReopenTimer->stop();
        Say(QStringLiteral("%1 reopened").arg(FName));
    }
}

void TKvCliSession::Feed() {
    // Writing tells of the queue's change at once: no feeding inside a feed.
    if (FEnding || FFeeding || !FPort->Connected())
        return;
    FFeeding = true;
    FeedOnce();
    FFeeding = false;
}

void TKvCliSession::FeedOnce() {
    while (FPort->QueuedBytes() < kFeedBytes) {
        if (FPending.isEmpty() && FSendFile) {
            FPending = FSendFile->read(kFeedBytes);
            if (FPending.isEmpty()) {
                if (FSendFile->error() != QFileDevice::NoError) {
                    Say(QStringLiteral("cannot read %1: %2")
                            .arg(FSendFile->fileName(), FSendFile->errorString()));
                    Finish(kCliFailed);
                    return;
                }
                FSendFile.reset();
            }
        }
        if (FPending.isEmpty())
            break;
        const QByteArray chunk = FPending.left(kFeedBytes);
        FPending.remove(0, chunk.size());
        try {
            FPort->Write(chunk.constData(), int(chunk.size()));
        } catch (const EComPort& e) {
            Say(QStringLiteral("write to %1 failed: %2").arg(FName, e.Message()));
            Finish(kCliWriteFailed);
            return;
        }
    }
    if (FInput)
        FInput->setEnabled(FPending.isEmpty() && !FInputDone);
    if (FJob.Mode == TKvCliJob::Send && !FSent && FPending.isEmpty() && !FSendFile &&
        FPort->QueuedBytes() == 0) {
        FSent = true;
        // Everything has left: the answer, if asked for, then the end.
        if (FJob.WaitMs > 0)
            QTimer::singleShot(FJob.WaitMs, this, [this] { Finish(kCliOk); });
        else
            Finish(kCliOk);
    }
}

void TKvCliSession::Keys(const char* bytes, qsizetype n) {
    for (qsizetype k = 0; k < n; ++k) {
        const char c = bytes[k];
        if (FEscape) {
            FEscape = false;
            if (c == 'q' || c == 'Q') {
                Finish(kCliOk);
                return;
            }
            if (c != kEscapeKey)
                continue;
        } else if (c == kEscapeKey) {
            FEscape = true;
            continue;
        }
        FPending.append(c);
    }
}

void TKvCliSession::ReadInput() {
    char buf[4096];
    const ssize_t n = ::read(InFd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        // The end of what is piped in: its last line goes as it is.
        FInputDone = true;
        FInput->setEnabled(false);
        FPending += std::exchange(FInLine, QByteArray());
        Feed();
        return;
    }
    if (FRawKeys) {
        Keys(buf, n);
    } else {
        FInLine.append(buf, n);
        const qsizetype end = FInLine.lastIndexOf('\n');
        if (end >= 0) {
            FPending += FInLine.left(end + 1);
            FInLine.remove(0, end + 1);
        }
    }
    Feed();
}

void TKvCliSession::Signal() {
    char c;
    if (::read(gSignalPipe[0], &c, 1) != 1)
        return;
    if (c == SIGHUP) {
        if (FWriter)
            FWriter->Reopen();
        else if (FSink)
            FSink->Reopen();
        return;
    }
    Finish(kCliOk);
}

int TKvCliSession::Run() {
    if (gSignalPipe[0] < 0 && ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        Say(QStringLiteral("cannot start: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return kCliFailed;
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    FSignals = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, this);
    connect(FSignals, &QSocketNotifier::activated, this, [this] { Signal(); });

    QString why;
    const auto ref = KvCliResolvePort(FJob.Port, FJob.DataDir, &why);
    if (!ref) {
        Say(QStringLiteral("cannot open %1: %2").arg(FName, why));
        return kCliCannotOpen;
    }
    if (FJob.Mode == TKvCliJob::Send && !FJob.File.isEmpty()) {
        FSendFile = std::make_unique<QFile>(FJob.File);
        if (!FSendFile->open(QIODevice::ReadOnly)) {
            Say(QStringLiteral("cannot read %1: %2").arg(FJob.File, FSendFile->errorString()));
            return kCliFailed;
        }
    }
    FPending = FJob.Bytes;
    if (FJob.Out) {
        FSink = std::make_unique<TKvCliSink>(*FJob.Out);
        FSink->OnSay = [this](const QString& s) { Say(s); };
        FSink->Open();
        if (FJob.Mode == TKvCliJob::Log)
            FWriter = std::make_unique<TKvCliWriter>(*FSink, FJob.Out->HoldBytes);
    }

    FPort = std::make_unique<TComPort>();
    FDirect = FJob.Mode == TKvCliJob::Log;
    if (FDirect)
        FPort->SetReceiveTap([this](const char* bytes, qsizetype n) { ReceivedOnReader(bytes, n); },
                             true);
    // The window's stored settings for the port, then the command line's.
    const QString settings = KvCliPortSettingsFile(FJob.DataDir, ref->Name);
    if (QFileInfo(settings).isFile())
        FPort->LoadSettings(settings);
    FPort->SetPort(ref->Open);
    KvApplyLineSettings(*FPort, FJob.Line);

    FPauseTimer = new QTimer(this);
    FPauseTimer->setInterval(kRowPauseMs);
    if (FDirect) {
        // The reader cannot start a timer here: a row waiting on its side is
        // looked at twice for each pause it waits for.
        FPauseTimer->setInterval(kRowPauseMs / 2);
        if (FJob.HexWidth > 0)
            FPauseTimer->start();
    } else {
        FPauseTimer->setSingleShot(true);
    }
    connect(FPauseTimer, &QTimer::timeout, this, [this] { FlushRow(FDirect); });
    FRetryTimer = new QTimer(this);
    FRetryTimer->setInterval(1000);
    connect(FRetryTimer, &QTimer::timeout, this, [this] {
        // Notes of a network port come with received bytes, which the
        // reader takes by itself here.
        if (FDirect)
            FPort->TakeNotes();
        if (FWriter)
            FWriter->Retry();
        else if (FSink && FSink->Held() > 0)
            FSink->Retry();
    });
    FRetryTimer->start();
    FReopenTimer = new QTimer(this);
    FReopenTimer->setInterval(500);
    connect(FReopenTimer, &QTimer::timeout, this, [this] { TryReopen(); });

    FPort->OnRxChar = [this](TComPort*, int count) { Received(count); };
    // A flood is taken in large pieces: what arrives waits for what follows
    // for at most a couple of milliseconds, which no reader of a line sees.
    FPort->RxHold = [] { return true; };
    FPort->OnLineEnded = [this](TComPort*, const QString& reason) { LineEnded(reason); };
    FPort->OnWriteFailed = [this](TComPort*, const QString& reason, qint64 unsent, bool) {
        Say(QStringLiteral("write to %1 failed: %2 (%3 bytes not sent)")
                .arg(FName, reason)
                .arg(unsent));
        Finish(kCliWriteFailed);
    };
    FPort->OnOpenEnded = [this](TComPort*, const QString& failure) {
        if (failure.isEmpty()) {
            if (FReopenTimer->isActive()) {
                FReopenTimer->stop();
                Say(QStringLiteral("%1 reopened").arg(FName));
            }
            Opened();
        } else if (!FReopenTimer->isActive()) {
            Say(QStringLiteral("cannot open %1: %2").arg(FName, failure));
            Finish(kCliCannotOpen);
        }
    };
    FPort->OnNote = [this](const QString& line) { Say(FName + QStringLiteral(": ") + line); };
    connect(FPort.get(), &TComPort::QueuedChanged, this, [this] { Feed(); });

    if (!OpenPort())
        return kCliCannotOpen;
    const int status = FEnding ? FStatus : QCoreApplication::exec();
    FPort->Close();
    RestoreTerminal();
    return status;
}
