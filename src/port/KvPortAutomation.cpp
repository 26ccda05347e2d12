/*
 * Answers received bytes by reply rules and runs one Lua script at a time on a port, writing what
 * both do into the port's log. Received bytes reach the rule agent and the script through separate
 * taps, each present only while it has a use. The script's log text and its end are queued to this
 * object's thread, where FRun sorts out late ends and FEndTold keeps an end from being logged
 * twice. Opening the port reports the rules; closing it resets the agent and stops a running
 * script.
 */
#include "port/KvPortAutomation.h"

#include "automation/KvLuaEngine.h"
#include "automation/KvReplyAgent.h"
#include "formats/KvIni.h"
#include "port/KvComPortObj.h"
#include "port/KvPortScriptPort.h"
#include "port/KvReceiveTap.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>

// Makes bytes readable in one log line. The bytes 41 0D 5C 80 become "41 0D 5C 80" in hexadecimal
// and "A\r\\\x80" as text; the backslash is doubled so that it cannot be taken for the start of an
// escape.
QString KvShownBytes(const QByteArray& bytes, bool hex) {
    QString out;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const unsigned char c = uchar(bytes[i]);
        if (hex) {
            if (i > 0)
                out += QLatin1Char(' ');
            out += QStringLiteral("%1").arg(c, 2, 16, QLatin1Char('0')).toUpper();
        } else if (c == '\r') {
            out += QLatin1String("\\r");
        } else if (c == '\n') {
            out += QLatin1String("\\n");
        } else if (c == '\t') {
            out += QLatin1String("\\t");
        } else if (c == '\\') {
            out += QLatin1String("\\\\");
        } else if (c >= 0x20 && c < 0x7f) {
            out += QLatin1Char(char(c));
        } else {
            out += QLatin1String("\\x") +
                   QStringLiteral("%1").arg(c, 2, 16, QLatin1Char('0')).toUpper();
        }
    }
    return out;
}

TKvPortAutomation::TKvPortAutomation(TKvComPortObj* port)
    : FPort(port), FAgent(std::make_unique<TKvReplyAgent>(port)) {
    // An empty string means the bytes were sent; any other string is the reason they were not.
    FAgent->Send = [port](const QByteArray& bytes) -> QString {
        if (!port->Connected())
            return QStringLiteral("the port is closed");
        return port->VeskComSendBuffer(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                       int32_t(bytes.size()))
                   ? QString()
                   : QStringLiteral("the write failed");
    };
    FAgent->OnReplied = [this](int rule, const QByteArray& bytes, const QString& failure) {
        // The index counts from 0 and is checked against the present list before use; one outside
        // it is shown as text. The log counts from 1, so index 0 reads "[rule 1]".
        const bool hex = rule >= 0 && size_t(rule) < FRules.size() && FRules[size_t(rule)].ReplyHex;
        QString line =
            QStringLiteral("[rule %1] -> %2").arg(rule + 1).arg(KvShownBytes(bytes, hex));
        if (!failure.isEmpty())
            line += QStringLiteral(" not sent: ") + failure;
        Say(line);
    };
    FAgent->OnSwitchedOff = [this](int rule) {
        Say(QStringLiteral("[rule %1] fired more than %2 times in a second: switched off")
                .arg(rule + 1)
                .arg(TKvReplyMatcher::kMaxPerSecond));
    };
    connect(port, &TComPort::ConnectedChanged, this, [this](bool open) {
        if (open)
            Opened();
        else
            Closed();
    });
}

TKvPortAutomation::~TKvPortAutomation() {
    // The script's thread ends before the port it talks to goes.
    if (FEngine) {
        FEngine->Stop();
        FEngine.reset();
    }
    // The taps hold bare pointers to the script port and the agent, so both are removed before
    // either object is freed.
    RemoveScriptTap();
    if (FAgentTap)
        FPort->ReceiveTap().Remove(FAgentTap);
    FAgentTap = 0;
    FAgent.reset();
    FScriptPort.reset();
}

void TKvPortAutomation::LoadRules(const QString& settingsFile) {
    // The name is kept even when no such file exists, so a later SaveRules knows where to write.
    // The rules are then empty, and applying them switches off those of an earlier load.
    FSettingsFile = settingsFile;
    FRules.clear();
    if (QFileInfo(settingsFile).isFile()) {
        const TKvIniFile ini(settingsFile);
        FRules = KvLoadReplyRules(ini);
    }
    ApplyRules();
}

// The new rules work at once, before anything is written. A false result means only that they were
// not saved; they stay in use.
bool TKvPortAutomation::SaveRules(const std::vector<TKvReplyRule>& rules, QString* why) {
    FRules = rules;
    ApplyRules();
    if (FSettingsFile.isEmpty()) {
        if (why)
            *why = QStringLiteral("the port has no settings file");
        return false;
    }
    try {
        TKvIniFile ini(FSettingsFile);
        KvSaveReplyRules(ini, FRules);
        ini.UpdateFile();
    } catch (const EKvIniError& e) {
        if (why)
            *why = e.described();
        return false;
    }
    return true;
}

void TKvPortAutomation::ApplyRules() {
    FProblems = FAgent->SetRules(FRules);
    bool any = false;
    // A rule counts only if it is enabled and compiles; the compiled form is thrown away. With one
    // rule disabled and another that does not compile, no rule can fire and the tap is removed.
    for (const TKvReplyRule& r : FRules) {
        TKvCompiledRule c;
        any |= r.Enabled && KvCompileReplyRule(r, c, nullptr);
    }
    // Nobody listens while no rule can fire: the receive path pays nothing.
    if (any && !FAgentTap) {
        TKvReplyAgent* agent = FAgent.get();
        FAgentTap = FPort->ReceiveTap().Add(
            [agent](const char* data, qsizetype n) { agent->Feed(data, n); });
    } else if (!any && FAgentTap) {
        FPort->ReceiveTap().Remove(FAgentTap);
        FAgentTap = 0;
    }
}

void TKvPortAutomation::Opened() {
    // After the lines that say the port opened.
    QTimer::singleShot(0, this, [this] {
        // Tested when the timer runs, since the port may have closed again by then. Of three
        // rules, one disabled and one that does not compile, the line below says "1 of 3".
        if (FRules.empty() || !FPort->Connected())
            return;
        int on = 0;
        for (const TKvReplyRule& r : FRules) {
            TKvCompiledRule c;
            on += r.Enabled && KvCompileReplyRule(r, c, nullptr) ? 1 : 0;
        }
        Say(QStringLiteral("[rules] %1 of %2 reply rules on").arg(on).arg(FRules.size()));
        for (const QString& p : FProblems)
            Say(QStringLiteral("[rules] not used: ") + p);
    });
}

void TKvPortAutomation::Closed() {
    // The next opening is a new session: rules that fire once may fire again.
    FAgent->Reset();
    // FEndTold is set in this branch, so the queued end of the same run still updates the state
    // text but writes no second line. A script whose end was already told is left alone.
    if (FEngine && FEngine->Running() && !FEndTold) {
        FEngine->Stop();
        // Said now, while the log still takes the port's lines.
        FEndTold = true;
        FScriptState = QStringLiteral("stopped");
        Say(ScriptMark() + QStringLiteral(" stopped: the port closed"), false);
        emit ScriptChanged();
    }
}

bool TKvPortAutomation::RunScript(const QString& file, QString* why) {
    auto fail = [why](const QString& s) {
        if (why)
            *why = s;
        return false;
    };
    if (!FPort->Connected())
        return fail(QStringLiteral("the port is not open"));
    if (ScriptRunning())
        return fail(QStringLiteral("a script is running on this port"));
    // The last run is done; what it logged, and its end if that has not
    // come yet, go out under its name.
    if (FEngine && !FEndTold)
        ScriptFinished(FEngine->End());
    // The order matters: the engine and the tap both hold bare pointers to the old script port, so
    // they go before it is replaced. The logs are drained while FScriptFile still names the old
    // run.
    FEngine.reset();
    DrainLogs();
    RemoveScriptTap();
    FScriptPort = std::make_unique<TKvPortScriptPort>(FPort, FPort->Port());
    FEngine = std::make_unique<TKvLuaEngine>();
    FEngine->PrintToLog = true;
    FEngine->SetPorts({FScriptPort.get()});
    FEngine->OnLog = [this](const QString& text) {
        bool post = false;
        {
            // The lock guards the list, the count of dropped lines and the posted flag, which this
            // callback shares with DrainLogs.
            std::lock_guard<std::mutex> l(FLogLock);
            if (FPendingLogs.size() < kMaxPendingLogs)
                FPendingLogs << text;
            else
                ++FDroppedLogs;
            // Only the first text since the last drain posts a call. If 500 texts come before the
            // window's thread is free, one queued DrainLogs takes them together, and the event
            // queue does not fill up.
            post = !std::exchange(FLogPosted, true);
        }
        if (post)
            QMetaObject::invokeMethod(
                this, [this] { DrainLogs(); }, Qt::QueuedConnection);
    };
    const quint64 run = ++FRun;
    // The end is copied into the queued call, because the reference need not outlive this
    // callback.
    FEngine->OnFinished = [this, run](const TKvScriptEnd& end) {
        QMetaObject::invokeMethod(
            this,
            [this, run, end] {
                // An end of an earlier run that came late is not this run's.
                if (run == FRun)
                    ScriptFinished(end);
            },
            Qt::QueuedConnection);
    };
    TKvPortScriptPort* sp = FScriptPort.get();
    // Added before the script starts, so bytes that arrive during its first steps reach it.
    FScriptTap =
        FPort->ReceiveTap().Add([sp](const char* data, qsizetype n) { sp->Received(data, n); });
    FScriptFile = file;
    FEndTold = false;
    if (!FEngine->Start(file, {})) {
        RemoveScriptTap();
        return fail(QStringLiteral("the script could not start"));
    }
    FScriptState = QStringLiteral("running");
    Say(ScriptMark() + QStringLiteral(" running ") + QFileInfo(file).absoluteFilePath());
    emit ScriptChanged();
    return true;
}

// Changes no state here: the state text and the log line follow in ScriptFinished once the end
// arrives.
void TKvPortAutomation::StopScript() {
    if (FEngine)
        FEngine->Stop();
}

bool TKvPortAutomation::ScriptRunning() const {
    return FEngine && FEngine->Running();
}

void TKvPortAutomation::ScriptFinished(const TKvScriptEnd& end) {
    // Drained first, so the script's last output stands above the line that tells its end.
    DrainLogs();
    RemoveScriptTap();
    // A stop is looked at first, so a stopped run is not shown as an error even if its end carries
    // an error text.
    if (end.Stopped)
        FScriptState = QStringLiteral("stopped");
    else if (!end.Error.isEmpty())
        FScriptState = QStringLiteral("error ") + end.Error;
    else
        FScriptState = QStringLiteral("ended with code %1").arg(end.Status);
    // When Closed has already told the end, the line is skipped, but the signal below still goes
    // out.
    if (!std::exchange(FEndTold, true))
        Say(ScriptMark() + QLatin1Char(' ') + FScriptState);
    emit ScriptChanged();
}

void TKvPortAutomation::DrainLogs() {
    QStringList lines;
    int dropped;
    {
        // The lines are swapped out and logged after the lock is released, so a script that logs
        // meanwhile does not wait for the display. Clearing FLogPosted in the same locked step
        // makes the next text post a new drain, and none is left lying.
        std::lock_guard<std::mutex> l(FLogLock);
        lines.swap(FPendingLogs);
        dropped = std::exchange(FDroppedLogs, 0);
        FLogPosted = false;
    }
    // A queued drain can find nothing left, since RunScript and ScriptFinished also drain
    // directly.
    if (lines.isEmpty() && dropped == 0)
        return;
    const QString mark = ScriptMark() + QLatin1Char(' ');
    // One catch-up with the received bytes for the whole batch.
    bool first = true;
    // One text may hold several lines: "a\r\nb" is logged as "a" and "b", each with the script's
    // mark.
    for (const QString& text : lines)
        for (QString line : text.split(QLatin1Char('\n'))) {
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            Say(mark + line, std::exchange(first, false));
        }
    // Once the list is full, everything up to the next drain is dropped, so the missing lines are
    // the newest and the notice belongs at the end.
    if (dropped > 0)
        Say(mark + QStringLiteral("%1 log lines left out: the script logs faster than they show")
                       .arg(dropped),
            first);
}

void TKvPortAutomation::RemoveScriptTap() {
    if (FScriptTap)
        FPort->ReceiveTap().Remove(FScriptTap);
    // Zero means no tap, so a repeated call does nothing.
    FScriptTap = 0;
}

QString TKvPortAutomation::ScriptMark() const {
    return QStringLiteral("[script ") + QFileInfo(FScriptFile).fileName() + QLatin1Char(']');
}

// Drops the line without telling the caller when it cannot be shown. Callers pass false for
// behindReceived when the received bytes were already brought up to date, as for the later lines
// of one batch.
void TKvPortAutomation::Say(const QString& line, bool behindReceived) {
    // A port without a shown log would put the line in a message box.
    TKvLogView* view = FPort->LogMemo();
    if (!FPort->Connected() || !view || !view->parentWidget())
        return;
    // A reply comes behind the prompt it answers, a script's line behind
    // what the script read.
    if (behindReceived)
        FPort->ShowAllRead();
    FPort->Log(line);
}
