/*
 * Sets DTR, RTS and break on one serial port and follows its modem status lines. The port keeps
 * the wished levels; each open sends both to the device through replaceable setter functions and
 * starts a new monitor if there is a source to read. Readings leave the monitor's thread through
 * the event queue, and Show stores a changed one and signals it. Breaks and pulses are timed by
 * single-shot timers, so no call waits for them, and closing the port cancels both along with the
 * monitor.
 */
#include "port/KvLineControl.h"

#include "platform/TComPort.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <utility>

QString ModemStateText(const TKvModemState& s) {
    auto bit = [](bool on) { return on ? QLatin1Char('1') : QLatin1Char('0'); };
    return QStringLiteral("CTS=") + bit(s.Cts) + QStringLiteral(" DSR=") + bit(s.Dsr) +
           QStringLiteral(" DCD=") + bit(s.Dcd) + QStringLiteral(" RI=") + bit(s.Ri);
}

TKvLineControl::TKvLineControl(TComPort* port, std::function<void(const QString&)> log)
    : FPort(port), FLog(std::move(log)), FBreakTimer(new QTimer(this)),
      FPulseTimer(new QTimer(this)) {
    FPulseTimer->setSingleShot(true);
    connect(FPulseTimer, &QTimer::timeout, this, [this] { EndPulse(); });
    // These defaults lead to the port. They are set before ConnectedChanged is connected, because
    // Opened calls both setters without testing them.
    SourceFactory = [this] { return FPort->ModemSource(); };
    DtrSetter = [this](bool on) { return FPort->SetDtr(on); };
    RtsSetter = [this](bool on) { return FPort->SetRts(on); };
    FBreakTimer->setSingleShot(true);
    connect(FBreakTimer, &QTimer::timeout, this, [this] {
        FBreakActive = false;
        FPort->SetBreak(false);
    });
    connect(port, &TComPort::ConnectedChanged, this, [this](bool open) {
        if (open)
            Opened();
        else
            Closed();
    });
}

TKvLineControl::~TKvLineControl() {
    // Ended here rather than with the other members, so the monitor's callback cannot post to an
    // object that is already partly destroyed.
    FMonitor.reset();
}

bool TKvLineControl::Dtr() const {
    return FPort->Dtr();
}

bool TKvLineControl::Rts() const {
    return FPort->Rts();
}

bool TKvLineControl::RtsFree() const {
    return FPort->FlowControl() != fcHardware;
}

// Logs one refusal for each open: after a refused DTR, a refused RTS stays silent until Opened
// clears FRefusalTold. Failures on a closed port are not logged.
void TKvLineControl::Apply(bool ok, const char* what) {
    if (ok || FRefusalTold || !FPort->Connected())
        return;
    FRefusalTold = true;
    FLog(QStringLiteral("The device does not take ") + QLatin1String(what) + QStringLiteral(": ") +
         FPort->LastError());
}

bool TKvLineControl::SetDtr(bool on) {
    // The wish is kept by the port (and its settings file) whatever the device says.
    FPort->SetDtr(on);
    // The caller's result is taken from this call. With the default setter it sends the same level
    // to the port again; a replaced setter learns of the change here.
    const bool ok = DtrSetter(on);
    Apply(ok, "DTR");
    if (FMonitor)
        FMonitor->Poke();
    return ok;
}

bool TKvLineControl::SetRts(bool on) {
    FPort->SetRts(on);
    const bool ok = RtsSetter(on);
    Apply(ok, "RTS");
    if (FMonitor)
        FMonitor->Poke();
    return ok;
}

void TKvLineControl::SendBreak() {
    if (!FPort->Connected()) {
        FLog(QStringLiteral("Device was closed,please open a device."));
        return;
    }
    // A second request while the line is held is dropped without a log line, so the running break
    // keeps its length.
    if (FBreakActive)
        return;
    // A break in the middle of a send would cut into what is on its way.
    if (Busy && Busy()) {
        FLog(QStringLiteral("Break not sent: a send is running"));
        return;
    }
    if (!FPort->SetBreak(true)) {
        FLog(QStringLiteral("Break not sent: ") + FPort->LastError());
        return;
    }
    // Ended by a timer: the window goes on while the line is held.
    FBreakActive = true;
    FBreakTimer->start(BreakMs);
    FLog(QStringLiteral("Break sent (%1 ms)").arg(BreakMs));
}

void TKvLineControl::PulseDtr(int ms) {
    Pulse('D', ms);
}

void TKvLineControl::PulseRts(int ms) {
    Pulse('R', ms);
}

void TKvLineControl::Pulse(char line, int ms) {
    if (!FPort->Connected()) {
        FLog(QStringLiteral("Device was closed,please open a device."));
        return;
    }
    // Both lines share FPulseLine and one timer, so an RTS pulse asked for during a DTR pulse does
    // nothing.
    if (FPulseLine)
        return;
    const char* name = line == 'D' ? "DTR" : "RTS";
    const bool was = line == 'D' ? FPort->Dtr() : FPort->Rts();
    const bool ok = line == 'D' ? DtrSetter(!was) : RtsSetter(!was);
    if (!ok) {
        FLog(QLatin1String(name) + QStringLiteral(" pulse not sent: ") + FPort->LastError());
        return;
    }
    FPulseLine = line;
    // The timer gets at least 1 ms: 0 or -5 becomes 1, and the log names the length really used.
    FPulseTimer->start(std::max(1, ms));
    FLog(QLatin1String(name) + QStringLiteral(" pulse (%1 ms)").arg(std::max(1, ms)));
}

void TKvLineControl::EndPulse() {
    const char line = std::exchange(FPulseLine, 0);
    FPulseTimer->stop();
    if (line == 'D')
        DtrSetter(FPort->Dtr());
    else if (line == 'R')
        RtsSetter(FPort->Rts());
    if (FMonitor)
        FMonitor->Poke();
}

void TKvLineControl::Opened() {
    FRefusalTold = false;
    // The wishes go out with every open. A device that cannot take them (a
    // pseudo-terminal) is told about only when the user asks for a change.
    DtrSetter(FPort->Dtr());
    RtsSetter(FPort->Rts());
    FMonitor.reset();
    // With an empty factory or a null source the port works without a monitor, and the known state
    // stays as it is.
    std::unique_ptr<TKvModemSource> source = SourceFactory ? SourceFactory() : nullptr;
    if (!source)
        return;
    // Readings of an earlier open that are still on their way are dropped.
    const unsigned generation = ++FGeneration;
    FMonitor = std::make_unique<TKvModemMonitor>(
        std::move(source), PollMs,
        [this, generation](std::optional<TKvModemState> state, const QString&) {
            // Read on the monitor's thread, shown on the window's; the monitor
            // is joined before this object goes.
            QMetaObject::invokeMethod(
                this,
                [this, generation, state] {
                    // Two tests are needed. After a close FMonitor is null; after a reopen it is
                    // set again, but a reading posted under number 1 no longer matches FGeneration
                    // 2.
                    if (generation == FGeneration && FMonitor)
                        Show(state);
                },
                Qt::QueuedConnection);
        });
}

void TKvLineControl::Closed() {
    // The monitor goes before Show clears the state, so a reading still queued finds no monitor
    // and cannot bring back old levels.
    FMonitor.reset();
    FPulseLine = 0;
    FPulseTimer->stop();
    if (FBreakActive) {
        FBreakTimer->stop();
        FBreakActive = false;
        FPort->SetBreak(false);
    }
    Show(std::nullopt);
}

void TKvLineControl::Show(std::optional<TKvModemState> state) {
    if (state == FState)
        return;
    // The first reading after an unknown state is signalled but not logged, and so is the change
    // back to unknown. Only a step between two known states, such as CTS=1 to CTS=0, makes a log
    // line.
    const bool wasKnown = FState.has_value();
    FState = state;
    if (LogChanges && state && wasKnown)
        FLog(QStringLiteral("Modem lines ") + ModemStateText(*state));
    emit StateChanged();
}
