// The window's workspaces: "Save workspace…" and the "Open workspace" list
// in the window menu, and the program's --workspace NAME. Saving keeps the
// open ports with their settings; opening opens each as the user would,
// a port that cannot be opened said in the main log while the rest open.
#pragma once

#include "workspace/KvWorkspace.h"

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QMenu;
class TKvComPortObj;

class TKvWorkspaceCommand : public QObject {
    Q_OBJECT
public:
    // What the window lends the command.
    struct THost {
        QString DataDir;
        // Open (or connecting) ports, in the order the device list has them.
        std::function<std::vector<TKvComPortObj*>()> OpenPorts;
        // The port object of a listed device; null when it is not listed.
        std::function<TKvComPortObj*(const QString& fullName)> PortOf;
        // Chooses the listed device and presses the open button.
        std::function<void(const QString& fullName)> Open;
        std::function<void(const QString& line)> Log;
    };
    TKvWorkspaceCommand(QObject* parent, THost host);

    // Adds the commands (named "SaveWorkspace" and "OpenWorkspace"); the list
    // of workspaces is read each time the menu shows it.
    void AddTo(QMenu* menu);
    // Asks for a name (the dialog, unless a test answers); empty: cancelled.
    std::function<QString(const QString& suggested)> AskName;
    // The pane layout and the merged view's ports, kept with the ports when set.
    std::function<TKvPaneLayout()> PaneLayout;
    std::function<void(const TKvPaneLayout&)> SetPaneLayout;
    std::function<QStringList()> MergedPorts;
    std::function<void(const QStringList&)> SetMergedPorts;
    // Said in the main log when it fails.
    bool Save(const QString& name);
    bool Open(const QString& name);
    QStringList Names() const { return FStore.Names(); }

private:
    THost FHost;
    TKvWorkspaces FStore;
    QString FLast;
    void SaveAsked();
};
