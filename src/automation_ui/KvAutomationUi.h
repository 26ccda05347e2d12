// The window's commands for a port's reply rules and scripts: "Reply
// rules…", "Run script…", a "Run again" list of the recent scripts (kept in
// the configuration file) and "Stop script", added to the port's log menu.
// Dialogs open without blocking; what a script or rule does shows in the
// port's log (see TKvPortAutomation).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QLabel;
class QMenu;
class QWidget;
class TKvComPortObj;
class TKvReplyRulesDialog;

class TKvAutomationUi : public QObject {
    Q_OBJECT
public:
    static constexpr int kRecentScripts = 8;

    // `configFile`: where the recent scripts are kept. A main window gets
    // the scripts' names and states in its status bar.
    TKvAutomationUi(QWidget* window, std::function<QString()> configFile);

    // The port's commands at the end of `menu`, in place of those added before.
    void AddPortCommands(QMenu* menu, TKvComPortObj* obj);

    // Opens the rules dialog of `obj` (without waiting for it); OK puts the
    // rules in force and into the port's settings file.
    TKvReplyRulesDialog* EditRules(TKvComPortObj* obj);
    // Asks for a script (AskScriptFile, else a file dialog) and runs it.
    void AskAndRunScript(TKvComPortObj* obj);
    // Runs `file` on `obj` and remembers it; a failure to start is said in
    // the port's log.
    bool RunScript(TKvComPortObj* obj, const QString& file);
    QStringList RecentScripts() const;
    // The last script run on each port, with its state; hidden until one runs.
    QLabel* ScriptStatus() const { return FStatus; }

    // Tests answer the file dialog: an empty answer cancels.
    std::function<QString()> AskScriptFile;

private:
    QWidget* FWindow;
    std::function<QString()> FConfigFile;
    QString FLastFolder;
    QLabel* FStatus;
    QList<QPointer<TKvComPortObj>> FScriptPorts;
    void Remember(const QString& file);
    void ShowScriptStates();
};
