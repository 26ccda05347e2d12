// How the log area is split: one to four panes side by side or one above
// another. The first pane is the tabbed area as it always was; each other
// pane shows one port's log, named by the port's full name. A port is in
// one pane at a time. Kept in an INI section of its own, so that the
// layout, and which port goes where, come back after a restart.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class TKvIniFile;

class TKvPaneLayout {
public:
    static constexpr int kMaxPanes = 4;

    int Count() const { return int(FPorts.size()) + 1; }
    // Panes beyond `n` (1 to kMaxPanes) go; their ports are returned, in
    // pane order, for the tabs to take back.
    QStringList SetCount(int n);

    bool Vertical = false; // one above another
    // The splitter's sizes, pane by pane; empty: even.
    QList<int> Sizes;

    // The port of pane `pane` (1 to Count() - 1); empty: none yet.
    QString PortIn(int pane) const;
    // The pane that shows `port`; 0: the tabs.
    int PaneOf(const QString& port) const;
    // Puts `port` in `pane` (1 to Count() - 1), out of any other pane; returns
    // the port the pane showed before (empty: none), which goes back to the
    // tabs. False when there is no such pane.
    bool Assign(const QString& port, int pane, QString* displaced = nullptr);
    // The port goes back to the tabs; its pane stays, empty. Returns the pane it was in.
    int Release(const QString& port);

    // The ports in panes, pane by pane.
    QStringList Ports() const;

    void Store(TKvIniFile& ini, const QString& section) const;
    // What the section holds, or one pane when it holds nothing usable.
    static TKvPaneLayout Load(const TKvIniFile& ini, const QString& section);

    bool operator==(const TKvPaneLayout&) const = default;

private:
    // Pane k + 1's port.
    QStringList FPorts;
};
