/*
 * Adds the reply-rule and script commands to a port's menu and shows in the status bar what the
 * scripts are doing. A script chosen in the file dialog or from the recent list goes through
 * RunScript, which starts it, stores it in the recent list and begins to follow its port. From
 * then on each ScriptChanged signal of the port, and each change of language, makes
 * ShowScriptStates rebuild the status text from scratch. Menus and dialogs may outlive a port, so
 * their handlers hold it by QPointer and test it first.
 */
#include "automation_ui/KvAutomationUi.h"

#include "automation_ui/KvReplyRulesDialog.h"
#include "formats/KvIni.h"
#include "port/KvComPortObj.h"
#include "port/KvPortAutomation.h"
#include "shell/KvExtraCaptions.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QStatusBar>

namespace {
const QString kSection = QStringLiteral("Scripts");
// Dynamic property that marks the actions added here, so that the next call can find and remove
// them without touching the menu's other entries.
const char* const kOwnCommand = "kvPortCommand";
QString RecentKey(int k) {
    return QStringLiteral("Recent%1").arg(k + 1);
}
} // namespace

// The label belongs to the window and stays hidden until a script has something to show.
TKvAutomationUi::TKvAutomationUi(QWidget* window, std::function<QString()> configFile)
    : QObject(window), FWindow(window), FConfigFile(std::move(configFile)),
      FStatus(new QLabel(window)) {
    FStatus->setObjectName(QStringLiteral("ScriptStatus"));
    FStatus->hide();
    if (auto* main = qobject_cast<QMainWindow*>(window))
        main->statusBar()->addPermanentWidget(FStatus);
    connect(TKvExtraLanguage::Instance(), &TKvExtraLanguage::Changed, this,
            &TKvAutomationUi::ShowScriptStates);
}

void TKvAutomationUi::AddPortCommands(QMenu* menu, TKvComPortObj* obj) {
    if (!obj || !obj->Automation())
        return;
    // A menu shown again (the tab's) gets them afresh, for the port it is shown for.
    for (QAction* a : menu->actions())
        if (a->property(kOwnCommand).toBool()) {
            // A submenu is deleted itself, which takes its action along; deleting just the action
            // would leave the QMenu behind as a child of the menu. The loop walks a copy of the
            // action list, so deleting is allowed.
            if (QMenu* sub = a->menu(); sub && sub->parent() == menu)
                delete sub;
            else
                delete a;
        }
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    QPointer<TKvComPortObj> port(obj);
    // Taken after the old entries are gone, as it marks where the new ones begin.
    const qsizetype before = menu->actions().size();
    menu->addSeparator();
    QAction* rules = menu->addAction(c.ReplyRules);
    rules->setObjectName(QStringLiteral("ReplyRules"));
    connect(rules, &QAction::triggered, this, [this, port] {
        if (port)
            EditRules(port);
    });
    // The states are read once, while the menu is filled; a menu kept longer must be filled again
    // to show a script's start or end.
    const bool running = obj->Automation()->ScriptRunning();
    QAction* run = menu->addAction(c.RunScript);
    run->setObjectName(QStringLiteral("RunScript"));
    run->setEnabled(!running && obj->Connected());
    connect(run, &QAction::triggered, this, [this, port] {
        if (port)
            AskAndRunScript(port);
    });
    QMenu* again = menu->addMenu(c.RunAgain);
    again->menuAction()->setObjectName(QStringLiteral("RunAgain"));
    const QStringList recent = RecentScripts();
    again->setEnabled(!running && obj->Connected() && !recent.isEmpty());
    for (const QString& file : recent) {
        QAction* a = again->addAction(QDir::toNativeSeparators(file));
        // The lambda keeps the stored path, not the action's text, which has native separators and
        // is for display.
        connect(a, &QAction::triggered, this, [this, port, file] {
            if (port)
                RunScript(port, file);
        });
    }
    QAction* stop = menu->addAction(c.StopScript);
    stop->setObjectName(QStringLiteral("StopScript"));
    stop->setEnabled(running);
    connect(stop, &QAction::triggered, this, [port] {
        if (port)
            port->Automation()->StopScript();
    });
    // Covers the separator and the submenu's action too: with 4 foreign entries before is 4, and
    // the five new ones at 4 to 8 are marked.
    for (qsizetype k = before; k < menu->actions().size(); ++k)
        menu->actions()[k]->setProperty(kOwnCommand, true);
}

// Returns at once with the dialog open; the rules are saved when it is accepted. The dialog
// deletes itself on closing, so a caller must not keep the pointer. The port must have an
// Automation().
TKvReplyRulesDialog* TKvAutomationUi::EditRules(TKvComPortObj* obj) {
    TKvPortAutomation* a = obj->Automation();
    auto* dialog = new TKvReplyRulesDialog(obj->Port(), a->Rules(), FWindow);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<TKvComPortObj> port(obj);
    connect(dialog, &QDialog::accepted, this, [port, dialog] {
        if (!port)
            return;
        QString why;
        // A failed save is written to the port's log, and only while the port is connected.
        if (!port->Automation()->SaveRules(dialog->Rules(), &why) && port->Connected())
            port->Log(TKvExtraLanguage::Instance()->Captions().RulesNotSaved.arg(why));
    });
    dialog->open();
    return dialog;
}

void TKvAutomationUi::AskAndRunScript(TKvComPortObj* obj) {
    QPointer<TKvComPortObj> port(obj);
    // When set, this function supplies the file in place of the dialog, and an empty answer means
    // cancelled.
    if (AskScriptFile) {
        const QString file = AskScriptFile();
        if (!file.isEmpty())
            RunScript(obj, file);
        return;
    }
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    const QStringList recent = RecentScripts();
    // Opens where the last script was tried in this session, else in the folder of the newest
    // remembered script, else in the home folder.
    const QString folder = !FLastFolder.isEmpty() ? FLastFolder
                           : recent.isEmpty()     ? QDir::homePath()
                                                  : QFileInfo(recent.first()).absolutePath();
    auto* dialog = new QFileDialog(FWindow, c.RunScript, folder, c.ScriptFilter);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    connect(dialog, &QFileDialog::fileSelected, this, [this, port](const QString& file) {
        if (port && !file.isEmpty())
            RunScript(port, file);
    });
    dialog->open();
}

// Tries to start the script and tells whether it started. The path is made absolute first, so that
// the recent list does not depend on the current folder and one file has one spelling there.
bool TKvAutomationUi::RunScript(TKvComPortObj* obj, const QString& file) {
    QString why;
    const QString path = QFileInfo(file).absoluteFilePath();
    // Set before the start, so that after a failure the dialog opens again in the same folder.
    FLastFolder = QFileInfo(path).absolutePath();
    if (!obj->Automation()->RunScript(path, &why)) {
        if (obj->Connected())
            obj->Log(TKvExtraLanguage::Instance()->Captions().ScriptNotRun.arg(why));
        return false;
    }
    // Reached only after a successful start, so a script that could not be run does not enter the
    // list.
    Remember(path);
    // The signals are connected once for each port; without this test every further run would add
    // another connection and repeat the update.
    if (!FScriptPorts.contains(obj)) {
        FScriptPorts << obj;
        connect(obj->Automation(), &TKvPortAutomation::ScriptChanged, this,
                &TKvAutomationUi::ShowScriptStates);
        // Told once the port is gone, so that its script leaves the bar.
        connect(obj, &QObject::destroyed, this, &TKvAutomationUi::ShowScriptStates,
                Qt::QueuedConnection);
    }
    ShowScriptStates();
    return true;
}

void TKvAutomationUi::ShowScriptStates() {
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    // A QPointer turns null when its port is destroyed. Removing those here is what lets the loop
    // below use each port without a test.
    FScriptPorts.removeAll(nullptr);
    QStringList shown, files;
    for (const QPointer<TKvComPortObj>& port : FScriptPorts) {
        const TKvPortAutomation* a = port->Automation();
        if (!a || a->ScriptFile().isEmpty())
            continue;
        // One arg call with all three values keeps a file name that contains %2 from being taken
        // for a placeholder.
        shown << c.ScriptStatus.arg(QFileInfo(a->ScriptFile()).fileName(),
                                    ExtractPortName(port->ComportFullName()), a->ScriptState());
        files << QDir::toNativeSeparators(a->ScriptFile());
    }
    FStatus->setText(shown.join(QStringLiteral("  |  ")));
    FStatus->setToolTip(files.join(QLatin1Char('\n')));
    FStatus->setVisible(!shown.isEmpty());
}

// Newest first, without blanks or repeats. Gives an empty list when there is no configuration file
// yet.
QStringList TKvAutomationUi::RecentScripts() const {
    QStringList files;
    const QString config = FConfigFile ? FConfigFile() : QString();
    if (config.isEmpty() || !QFileInfo(config).isFile())
        return files;
    const TKvIniFile ini(config);
    for (int k = 0; k < kRecentScripts; ++k) {
        const QString f = ini.ReadString(kSection, RecentKey(k), QString());
        if (!f.isEmpty() && !files.contains(f))
            files << f;
    }
    return files;
}

// Moves the file to the front and cuts the list to kRecentScripts: after A, B, C, running B gives
// B, A, C. The comparison is by exact text, which is why RunScript passes an absolute path.
void TKvAutomationUi::Remember(const QString& file) {
    const QString config = FConfigFile ? FConfigFile() : QString();
    if (config.isEmpty())
        return;
    QStringList files = RecentScripts();
    files.removeAll(file);
    files.prepend(file);
    while (files.size() > kRecentScripts)
        files.removeLast();
    try {
        TKvIniFile ini(config);
        // Clears the old keys first, so that a shorter list leaves no stale entries after its end.
        ini.EraseSection(kSection);
        for (int k = 0; k < files.size(); ++k)
            ini.WriteString(kSection, RecentKey(k), files[k]);
        ini.UpdateFile();
    } catch (const EKvIniError&) {
        // The list is a convenience: a configuration that cannot be written
        // is said where the configuration is saved.
    }
}
