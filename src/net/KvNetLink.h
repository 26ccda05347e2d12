// A serial port on another machine, reached through a serial-to-network
// server: `rfc2217://HOST:PORT` (telnet with the COM-PORT-OPTION, settings
// and modem lines go across) or `tcp://HOST:PORT` (bytes only).
#pragma once

#include "net/KvTelnet.h"

#include <QString>

#include <atomic>
#include <cstdint>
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

class TKvNetLink {
public:
    explicit TKvNetLink(const TKvNetAddress& address);
    ~TKvNetLink();
    TKvNetLink(const TKvNetLink&) = delete;
    TKvNetLink& operator=(const TKvNetLink&) = delete;

    const TKvNetAddress& Address() const { return FAddress; }
    // Resolves and connects on a thread of its own; the calling thread runs
    // its events meanwhile (input excepted) for at most `timeoutMs`.
    bool Connect(int timeoutMs, QString* reason);
    bool Connected() const { return FFd >= 0; }
    int Fd() const { return FFd; }
    void Close();

    // The reader's filter: telnet commands out of data[0, n), answers sent.
    size_t Filter(char* data, size_t n);
    // Sends all bytes, escaped on a telnet link; false (and why) on failure.
    bool Write(const char* data, size_t n, int timeoutMs, QString* reason);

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
    bool SendRaw(const QByteArray& bytes, int timeoutMs, QString* reason);
    bool Command(uint8_t command, const QByteArray& value);
};
