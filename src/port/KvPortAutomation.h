// Reply rules and a Lua script on one port object of the window. The rules
// live in the port's settings file (section "ReplyRules"); both hear the
// received bytes through the port's receive tap, off the window's thread,
// and what they do shows in the port's log as marked lines:
//   [rule 2] -> root\r
//   [script boot.lua] running
// Made and used on the port object's thread (the window's).
#pragma once

#include "automation/KvReplyRule.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

class TKvComPortObj;
class TKvLuaEngine;
class TKvPortScriptPort;
class TKvReplyAgent;
struct TKvScriptEnd;

class TKvPortAutomation : public QObject {
    Q_OBJECT
public:
    explicit TKvPortAutomation(TKvComPortObj* port);
    // Stops a running script and waits for its thread (a few milliseconds).
    ~TKvPortAutomation() override;

    // The rules of `settingsFile`, put in force; the file is where SaveRules writes.
    void LoadRules(const QString& settingsFile);
    const std::vector<TKvReplyRule>& Rules() const { return FRules; }
    // Puts `rules` in force and into the settings file; false, and why, when
    // the file could not be written (the rules are in force all the same).
    bool SaveRules(const std::vector<TKvReplyRule>& rules, QString* why);
    // One line per rule that cannot be used.
    QStringList RuleProblems() const { return FProblems; }

    // Runs `file` against this port; false, and why, when it cannot start
    // (the port is not open, or a script still runs).
    bool RunScript(const QString& file, QString* why);
    // Returns at once; the script's end comes in the log.
    void StopScript();
    bool ScriptRunning() const;
    QString ScriptFile() const { return FScriptFile; }
    // "running", "ended with code N", "stopped" or "error FILE:LINE: MESSAGE".
    QString ScriptState() const { return FScriptState; }

    // Lines of the log a script may leave waiting for the window; past it
    // they are counted, not kept.
    static constexpr int kMaxPendingLogs = 2000;

signals:
    void ScriptChanged();

private:
    TKvComPortObj* FPort;
    QString FSettingsFile;
    std::vector<TKvReplyRule> FRules;
    QStringList FProblems;
    std::unique_ptr<TKvReplyAgent> FAgent;
    int FAgentTap = 0;

    std::unique_ptr<TKvLuaEngine> FEngine;
    std::unique_ptr<TKvPortScriptPort> FScriptPort;
    int FScriptTap = 0;
    QString FScriptFile;
    QString FScriptState;
    bool FEndTold = false;
    quint64 FRun = 0;
    std::mutex FLogLock;
    QStringList FPendingLogs;
    int FDroppedLogs = 0;
    bool FLogPosted = false;

    void ApplyRules();
    void Opened();
    void Closed();
    void DrainLogs();
    void ScriptFinished(const TKvScriptEnd& end);
    void RemoveScriptTap();
    QString ScriptMark() const;
    // A marked line in the port's log, while it has one to show it in;
    // `behindReceived`: behind every byte read so far.
    void Say(const QString& line, bool behindReceived = true);
};

// Bytes as a log line shows them: printable ASCII as it is, \r \n \t \\ and
// \xHH for the rest; or hexadecimal pairs.
QString KvShownBytes(const QByteArray& bytes, bool hex);
