// Line control of one port: DTR and RTS as the user wants them, a break, and
// the modem status lines read while the port is open.
#pragma once

#include "platform/KvModemLines.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class TComPort;
class QTimer;

class TKvLineControl : public QObject {
    Q_OBJECT
public:
    // `log` writes one line into the port's log.
    TKvLineControl(TComPort* port, std::function<void(const QString&)> log);
    ~TKvLineControl() override;

    bool Dtr() const;
    bool Rts() const;
    // Kept for the next open and applied now when the port is open; false
    // when the open device refused it.
    bool SetDtr(bool on);
    bool SetRts(bool on);
    // A break of BreakMs, when the port is open and `Busy` says no send runs.
    void SendBreak();
    std::function<bool()> Busy;
    // DTR or RTS turned to the other state for `ms`, then back (a reset or
    // bootloader entry); the wish kept for the next open stays as it is.
    void PulseDtr(int ms);
    void PulseRts(int ms);
    bool PulseActive() const { return FPulseLine != 0; }
    // RTS is the user's to set: hardware flow control drives it otherwise.
    bool RtsFree() const;
    bool BreakActive() const { return FBreakActive; }
    int BreakMs = 250;

    // The status lines as last read; nothing while unknown (closed port, or a
    // device that cannot tell them).
    std::optional<TKvModemState> State() const { return FState; }
    // Changes of the status lines become log lines.
    bool LogChanges = false;

    // Where the status lines are read from and DTR and RTS go; tests put their
    // own here.
    std::function<std::unique_ptr<TKvModemSource>()> SourceFactory;
    std::function<bool(bool on)> DtrSetter;
    std::function<bool(bool on)> RtsSetter;
    int PollMs = 80;

signals:
    // The status lines changed, or became known or unknown.
    void StateChanged();

private:
    TComPort* FPort;
    std::function<void(const QString&)> FLog;
    std::unique_ptr<TKvModemMonitor> FMonitor;
    std::optional<TKvModemState> FState;
    QTimer* FBreakTimer;
    bool FBreakActive = false;
    QTimer* FPulseTimer;
    char FPulseLine = 0; // 'D' or 'R' while a pulse runs
    void Pulse(char line, int ms);
    void EndPulse();
    // A device that refuses line control is told once an open.
    bool FRefusalTold = false;
    unsigned FGeneration = 0;

    void Opened();
    void Closed();
    void Apply(bool ok, const char* what);
    void Show(std::optional<TKvModemState> state);
};

// "CTS=1 DSR=0 DCD=1 RI=0"
QString ModemStateText(const TKvModemState& s);
