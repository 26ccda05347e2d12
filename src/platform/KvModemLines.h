// The modem status lines of an open serial device (CTS, DSR, DCD, RI) and a
// watcher that reads them off the window's thread.
#pragma once

#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

struct TKvModemState {
    bool Cts = false;
    bool Dsr = false;
    bool Dcd = false;
    bool Ri = false;
    bool operator==(const TKvModemState&) const = default;
};

// Where the status lines come from: a local device, a network server, a test.
class TKvModemSource {
public:
    virtual ~TKvModemSource() = default;
    // The lines now; nothing (and the reason) when the device cannot tell them.
    virtual std::optional<TKvModemState> Read(QString* reason) = 0;
    // Whether a source that cannot tell its lines yet may tell them later.
    virtual bool KeepWatching() const { return false; }
};

// A local terminal device, read with TIOCMGET. The descriptor stays the
// caller's; it must outlive the source.
class TKvTtyModemSource : public TKvModemSource {
public:
    explicit TKvTtyModemSource(int fd) : FFd(fd) {}
    std::optional<TKvModemState> Read(QString* reason) override;

private:
    int FFd;
};

// Reads a source every `periodMs` on a thread of its own and reports the
// first reading and then every change, on that thread. A source that cannot
// tell its lines is reported once as unknown and then left alone.
class TKvModemMonitor {
public:
    using TReport = std::function<void(std::optional<TKvModemState> state, const QString& reason)>;
    TKvModemMonitor(std::unique_ptr<TKvModemSource> source, int periodMs, TReport report);
    ~TKvModemMonitor();
    TKvModemMonitor(const TKvModemMonitor&) = delete;
    TKvModemMonitor& operator=(const TKvModemMonitor&) = delete;
    // Reads at once instead of at the next period (after a change of DTR or RTS).
    void Poke();

private:
    std::unique_ptr<TKvModemSource> FSource;
    int FPeriodMs;
    TReport FReport;
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FStop = false;
    bool FPoked = false;
    std::thread FThread;
    void Run();
};
