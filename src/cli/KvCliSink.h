// The file the command line logs into: appended to, rotated by size or by
// the clock, reopened on request (logrotate's SIGHUP). A file that cannot be
// written loses nothing at once: what it would not take waits in memory up
// to a bound and goes in when the file takes it again; beyond the bound it
// is dropped, counted, and the count is said and written where the gap is.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

class TKvCliSink {
public:
    enum TPeriod { NoPeriod, Hourly, Daily };
    struct TOptions {
        QString Path;
        qint64 RotateBytes = 0; // 0: no rotation by size
        TPeriod Period = NoPeriod;
        int Keep = 10;                         // rotated files kept
        qint64 HoldBytes = 64ll * 1024 * 1024; // waiting for a file that fails
    };
    explicit TKvCliSink(TOptions o);
    ~TKvCliSink();
    TKvCliSink(const TKvCliSink&) = delete;
    TKvCliSink& operator=(const TKvCliSink&) = delete;

    // Messages for the user (standard error), one a failure and one a recovery.
    std::function<void(const QString&)> OnSay;
    // The clock, microseconds since the epoch; tests move it.
    std::function<int64_t()> Now;

    // Opens the file for appending; false (and said) when it cannot be yet.
    bool Open();
    void Write(const QByteArray& data);
    // Closes and opens the file again, as logrotate expects after a rename.
    void Reopen();
    // Tries again to write what waits; true when nothing waits any more.
    bool Retry();
    // `n` bytes that never reached the sink, for `why`: counted, said, and
    // marked in the file where they are missing.
    void Gap(qint64 n, const QString& why);
    qint64 Held() const { return FHeld.size(); }
    qint64 Dropped() const { return FDropped; }
    // Bytes dropped since the program started, told or not.
    qint64 DroppedTotal() const { return FDroppedTotal; }

private:
    TOptions FOpt;
    int FFd = -1;
    qint64 FSize = 0;
    int64_t FPeriodKey = -1;
    QByteArray FHeld;
    qint64 FDropped = 0;
    qint64 FDroppedTotal = 0;
    bool FFailing = false;
    bool WriteOut(const char* data, qint64 len);
    bool WriteRaw(const char* data, qint64 len);
    void Fail(const QString& reason);
    void Close();
    void RotateBySize();
    void RotateByPeriod(int64_t oldKey);
    int64_t PeriodKey(int64_t us) const;
    QString PeriodSuffix(int64_t key) const;
};
