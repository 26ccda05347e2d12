// What a script talks to: one port, seen through a small interface so that
// the window's port objects and the command line's serial components both
// serve. The engine calls the methods on the thread of Context() (queued:
// never from the script's thread), and the port hands every byte it
// receives to Received(), from any thread.
#pragma once

#include "platform/KvLineSettings.h"
#include "platform/KvModemLines.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

class QObject;
class TKvScriptTap;

// Line settings a script asks for; those not given stay as they are.
using TKvScriptLine = TComLineSettings;

class TKvScriptPort {
public:
    virtual ~TKvScriptPort();
    // The name `port(name)` finds the port by; read from the script's
    // thread, so a value fixed for the port's life.
    virtual QString Name() const = 0;
    // The object on whose thread the calls below run; it must not outlive the port.
    virtual QObject* Context() = 0;
    // Each gives an empty string, or why it failed. Send queues and returns.
    virtual QString Send(const QByteArray& bytes) = 0;
    virtual QString SetDtr(bool on) = 0;
    virtual QString SetRts(bool on) = 0;
    virtual QString SetBreak(bool on) = 0;
    virtual std::optional<TKvModemState> Modem(QString* why) = 0;
    virtual QString SetLine(const TKvScriptLine& line) = 0;
    // What send_line appends.
    virtual QByteArray LineEnd() const { return QByteArrayLiteral("\r\n"); }

    // Received bytes, in order, from any one thread at a time.
    void Received(const char* data, qsizetype n);
    // The engine's end of the received bytes; none while no script runs.
    void Attach(std::shared_ptr<TKvScriptTap> tap);

private:
    std::mutex FTapLock;
    std::shared_ptr<TKvScriptTap> FTap;
};
