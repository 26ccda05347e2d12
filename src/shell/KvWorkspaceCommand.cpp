/*
 * Carries the open ports of the window into a named workspace and back. Saving takes a snapshot of
 * each port's configuration, adds the pane layout and merged view when those hooks are set, and
 * passes it to the store, which calls back for each port's line settings. Opening runs the other
 * way: line settings reach the port objects while the file is read, then the panes are set, the
 * ports opened and the merged view shown, in that order. Success of either makes the name the next
 * suggestion.
 */
#include "shell/KvWorkspaceCommand.h"

#include "formats/KvIni.h"
#include "port/KvComPortObj.h"
#include "shell/KvExtraCaptions.h"

#include <QAction>
#include <QInputDialog>
#include <QMenu>

// FHost must stay declared before FStore: members are built in declaration order, and FStore reads
// DataDir from the moved-in FHost, not from the emptied parameter.
TKvWorkspaceCommand::TKvWorkspaceCommand(QObject* parent, THost host)
    : QObject(parent), FHost(std::move(host)), FStore(FHost.DataDir) {}

void TKvWorkspaceCommand::AddTo(QMenu* menu) {
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    QAction* save = menu->addAction(c.SaveWorkspace);
    save->setObjectName(QStringLiteral("SaveWorkspace"));
    connect(save, &QAction::triggered, this, [this] { SaveAsked(); });
    QMenu* open = menu->addMenu(c.OpenWorkspace);
    open->menuAction()->setObjectName(QStringLiteral("OpenWorkspace"));
    // Rebuilt at each showing, so a workspace saved since the last one is listed; clear() also
    // drops the old entries with their connections.
    connect(open, &QMenu::aboutToShow, this, [this, open] {
        open->clear();
        const QStringList names = FStore.Names();
        for (const QString& name : names)
            connect(open->addAction(name), &QAction::triggered, this, [this, name] { Open(name); });
        // A disabled entry says there is nothing to open.
        if (names.isEmpty())
            open->addAction(TKvExtraLanguage::Instance()->Captions().NoWorkspaces)
                ->setEnabled(false);
    });
}

void TKvWorkspaceCommand::SaveAsked() {
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    const QString suggested = FLast.isEmpty() ? QStringLiteral("workspace") : FLast;
    const QString name = AskName ? AskName(suggested)
                                 : QInputDialog::getText(nullptr, c.SaveWorkspace, c.WorkspaceName,
                                                         QLineEdit::Normal, suggested);
    // A cancelled dialog returns an empty string, so cancelling and entering only blanks both save
    // nothing.
    if (!name.trimmed().isEmpty())
        Save(name.trimmed());
}

bool TKvWorkspaceCommand::Save(const QString& name) {
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    const std::vector<TKvComPortObj*> ports = FHost.OpenPorts();
    TKvWorkspace ws;
    for (TKvComPortObj* obj : ports) {
        const TKvComPortObjPara p = obj->GetConfiguration();
        ws.Ports.push_back({obj->ComportFullName(), p.ReceiveFormat, p.SendFormat, p.ShowDate,
                            p.ShowTime, p.ShowLineNumber, p.ShowSendedLog, p.HexModeWithString});
    }
    if (PaneLayout)
        ws.Panes = PaneLayout();
    if (MergedPorts)
        ws.Merged = MergedPorts();
    QString why;
    // The store's index k counts ws.Ports, which got exactly one entry per element of ports, in
    // order. Skipping a port in the loop above would store line settings under the wrong name.
    if (!FStore.Save(
            name, ws,
            [&](TKvIniFile& ini, const QString& section, size_t k) {
                ports[k]->StoreSettings(ini, section);
            },
            &why)) {
        FHost.Log(c.WorkspaceNotSaved.arg(why));
        return false;
    }
    FLast = name;
    FHost.Log(c.WorkspaceSaved.arg(name).arg(ws.Ports.size()));
    return true;
}

bool TKvWorkspaceCommand::Open(const QString& name) {
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    QString why;
    // A port's line settings go to its object as the workspace is read.
    const std::optional<TKvWorkspace> ws = FStore.Load(
        name,
        [&](const TKvIniFile& ini, const QString& section, const TKvWorkspacePort& port) {
            // Unlisted ports are passed over here and reported later in the opening loop. A
            // connected port keeps its present line settings.
            if (TKvComPortObj* obj = FHost.PortOf(port.Name); obj && !obj->Connected())
                obj->LoadSettings(ini, section);
        },
        &why);
    if (!ws) {
        FHost.Log(c.WorkspaceNotOpened.arg(why));
        return false;
    }
    FLast = name;
    // Ports find their panes as they open.
    if (ws->Panes && SetPaneLayout)
        SetPaneLayout(*ws->Panes);
    for (const TKvWorkspacePort& p : ws->Ports) {
        TKvComPortObj* obj = FHost.PortOf(p.Name);
        if (!obj) {
            FHost.Log(QStringLiteral("Can not open  ") + p.Name);
            FHost.Log(QStringLiteral("No such device in the device list"));
            continue;
        }
        if (obj->Connected() || obj->Connecting())
            continue;
        // The line settings are read back from the object, where the load callback has put them;
        // only the formats and display flags come from p. This has to precede FHost.Open, which
        // opens with what the object holds.
        obj->KvComPortObjInit2(QString(), QString(), obj->BaudRate(), obj->DataBits(),
                               obj->StopBits(), obj->Parity(), obj->FlowControl(), p.SendFormat,
                               p.ReceiveFormat, nullptr, p.ShowDate, p.ShowTime, p.ShowLineNumber,
                               p.ShowSent, p.HexText);
        // The window shows the port's settings as it chooses it, and opens
        // with them; a failure is said there as for any opening.
        FHost.Open(p.Name);
    }
    // Shown last, over the ports' own tabs.
    if (SetMergedPorts)
        SetMergedPorts(ws->Merged);
    // True means the workspace was read, even if some of its ports could not be opened.
    return true;
}
