// One run of `kelvaro monitor`, `log` or `send`: opens the port, shows and
// logs what it receives, sends what it is given, and ends with a status a
// script can test. It owns the loop's whole life: signals, the terminal's
// mode, and every byte received written out before the end.
#pragma once

#include "cli/KvCliFormat.h"
#include "cli/KvCliSink.h"
#include "cli/KvCliWriter.h"
#include "platform/KvLineSettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QFile;
class QSocketNotifier;
class QTimer;
class TComPort;

// Exit statuses; the manual page lists them.
enum TKvCliExit {
    kCliOk = 0,
    kCliFailed = 1,
    kCliUsage = 2,
    kCliCannotOpen = 3,
    kCliHungUp = 4,
    kCliWriteFailed = 5,
    kCliOutputLost = 6
};

using TKvCliLine = TComLineSettings;

struct TKvCliJob {
    enum TMode { Monitor, Log, Send } Mode = Monitor;
    QString Port;
    QString DataDir;
    TKvCliLine Line;
    int HexWidth = 0;
    TKvCliFormat::TStamp Stamp = TKvCliFormat::NoStamp;
    bool Reopen = false;
    // monitor --log, log --out
    std::optional<TKvCliSink::TOptions> Out;
    // send
    QByteArray Bytes;
    QString File;
    int WaitMs = 0;
};

class TKvCliSession : public QObject {
public:
    explicit TKvCliSession(TKvCliJob job);
    ~TKvCliSession() override;
    // Runs until done and gives the exit status.
    int Run();

    // Where output and messages go; tests and pipes read them.
    int OutFd = 1;
    int ErrFd = 2;
    int InFd = 0;

private:
    TKvCliJob FJob;
    std::unique_ptr<TComPort> FPort;
    TKvCliFormat FFormat;
    std::unique_ptr<TKvCliSink> FSink;
    // `log`: the file's writing, on a thread of its own.
    std::unique_ptr<TKvCliWriter> FWriter;
    QString FName; // the port as the user named it, for messages
    QTimer* FPauseTimer = nullptr;
    QTimer* FRetryTimer = nullptr;
    QTimer* FReopenTimer = nullptr;
    QSocketNotifier* FSignals = nullptr;
    QSocketNotifier* FInput = nullptr;
    std::unique_ptr<QFile> FSendFile;
    QByteArray FPending; // to be written to the port
    QByteArray FInLine;  // typed text before its line ends
    QByteArray FReadBuf, FOutBuf;
    // `log` formats on the port's reader thread and hands the text to the
    // writer: a flood then costs no hand-over to this thread, and a slow disk
    // never holds the reader. FOutLock guards the format between the two.
    bool FDirect = false;
    std::mutex FOutLock;
    QByteArray FDirectBuf;
    std::vector<TKvReadPiece> FDirectPiece{TKvReadPiece{}};
    int64_t FLastAddUs = 0;
    std::atomic<qint64> FTaken{0};
    bool FInputDone = false;
    bool FRawKeys = false;
    bool FEscape = false;
    bool FEnding = false;
    bool FSent = false;
    bool FInReceive = false;
    bool FFeeding = false;
    bool FStdoutGone = false;
    bool FOutputLost = false;
    int FStatus = kCliOk;

    void Say(const QString& line);
    void Out(const QByteArray& bytes);
    void Received(int count);
    void ReceivedOnReader(const char* bytes, qsizetype n);
    // Shows a partial row; `whenQuiet`: only once the line has paused.
    void FlushRow(bool whenQuiet);
    void StopReader();
    void Drain();
    void Finish(int status);
    bool OpenPort();
    void Opened();
    void LineEnded(const QString& reason);
    void TryReopen();
    void Feed();
    void FeedOnce();
    void ReadInput();
    void Keys(const char* bytes, qsizetype n);
    void Signal();
};
