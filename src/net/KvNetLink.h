// A serial port on another machine, reached through a serial-to-network
// server: `rfc2217://HOST:PORT` (telnet with the COM-PORT-OPTION, settings
// and modem lines go across) or `tcp://HOST:PORT` (bytes only).
#pragma once

#include "net/KvTelnet.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

struct TKvNetAddress {
    bool Telnet = true; // rfc2217:// rather than tcp://
    QString Host;       // a name, an IPv4 address or [an IPv6 address] without brackets
    quint16 Port = 0;
    // Nothing unless `url` is rfc2217://HOST:PORT or tcp://HOST:PORT.
    static std::optional<TKvNetAddress> Parse(const QString& url);
    QString Url() const;
};

// Whether a port name is a network port's.
bool KvIsNetworkPort(const QString& name);

// A connection being made on a thread of its own, so that nobody waits for
// it. `done` runs once on that thread when the connection is made or has
// failed, unless Cancel came first.
class TKvNetConnect {
public:
    static std::shared_ptr<TKvNetConnect> Start(const TKvNetAddress& address, int timeoutMs,
                                                std::function<void()> done);
    ~TKvNetConnect();
    TKvNetConnect(const TKvNetConnect&) = delete;
    TKvNetConnect& operator=(const TKvNetConnect&) = delete;
    // Ends the attempt at once: `done` does not run after this returns, and a
    // socket nobody took is closed.
    void Cancel();
    // After `done`: the connected socket, now the caller's, or -1 and why.
    int Take(QString* reason);

private:
    TKvNetConnect() = default;
    std::mutex FMutex;
    bool FCancelled = false;
    bool FDone = false;
    int FFd = -1;
    QString FReason;
    std::function<void()> FDoneFn;
    int FWake[2] = {-1, -1}; // wakes the connecting thread's wait on Cancel
};

class TKvNetLink {
public:
    explicit TKvNetLink(const TKvNetAddress& address);
    ~TKvNetLink();
    TKvNetLink(const TKvNetLink&) = delete;
    TKvNetLink& operator=(const TKvNetLink&) = delete;

    const TKvNetAddress& Address() const { return FAddress; }
    // Takes a socket connected to the address (see TKvNetConnect) and greets
    // the server; false (and why) when the greeting cannot go.
    bool Adopt(int fd, QString* reason);
    bool Connected() const { return FFd >= 0; }
    int Fd() const { return FFd; }
    void Close();

    // The reader's filter: telnet commands out of data[0, n), answers sent.
    size_t Filter(char* data, size_t n);
    // Sends all bytes, escaped on a telnet link; false (and why, and how many
    // bytes did not go) on failure. A telnet link is never left inside an
    // escaped 0xFF: the pair is finished, or the connection dropped.
    // A set `cancel` ends the write as its deadline would.
    bool Write(const char* data, size_t n, int timeoutMs, QString* reason, size_t* unsent = nullptr,
               const std::atomic<bool>* cancel = nullptr);

    // COM-PORT-OPTION settings; false on a raw TCP link, which has none.
    bool SetBaud(int rate);
    bool SetDataSize(int bits);
    bool SetParity(int code);   // 0 none, 1 odd, 2 even, 3 mark, 4 space
    bool SetStopBits(int code); // 0 one, 1 one and a half, 2 two
    bool SetFlow(int code);     // the serial component's flow codes
    bool SetDtr(bool on);
    bool SetRts(bool on);
    bool SetBreak(bool on);
    // The modem state the server last told; nothing before it told one.
    std::optional<uint8_t> ModemState() const;
    // The value the server last answered to a setting command; empty before.
    QByteArray ServerValue(uint8_t command) const;
    // Something the reader found that the user should hear of, once; empty
    // when there is nothing.
    QString TakeNote();

    // Whether a connection to `address` could be made now, without keeping it.
    static bool Reachable(const TKvNetAddress& address, int timeoutMs);

private:
    TKvNetAddress FAddress;
    int FFd = -1;
    std::mutex FWriteMutex;
    TKvTelnetDecoder FDecoder; // the reader's
    std::atomic<int> FModemState{-1};
    mutable std::mutex FServerMutex;
    std::map<uint8_t, QByteArray> FServerValues;
    QString FNote; // guarded by FServerMutex
    // Where a send may stop when time runs out: anywhere (raw data), between
    // escaped bytes, or only at the end (a command).
    enum class TCut { Data, Escaped, Whole };
    // How long the rest of a pair or command may take after the deadline.
    static constexpr int kFinishMs = 1000;
    bool SendRaw(const QByteArray& bytes, int timeoutMs, QString* reason, TCut cut = TCut::Whole,
                 size_t* sent = nullptr, const std::atomic<bool>* cancel = nullptr);
    bool Command(uint8_t command, const QByteArray& value);
};
