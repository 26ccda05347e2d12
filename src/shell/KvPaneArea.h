// The log area split into panes: the tabs stay in the first pane, and each
// other pane shows one port's page, moved there whole (its view with its find
// and filter bars) while its tab shows where it went. A tab dragged onto a
// pane, or the tab's menu, puts the port there; the window menu splits the
// area. The layout is kept in the configuration file and a port named by
// it goes back to its pane whenever it opens.
#pragma once

#include "workspace/KvPaneLayout.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>

class QFrame;
class QLabel;
class QMenu;
class QSplitter;
class QTabBar;
class QWidget;

class TKvPaneArea : public QObject {
    Q_OBJECT
public:
    struct THost {
        // The column that holds the tabs' pages and the tab bar in its layout.
        QWidget* Column = nullptr;
        QTabBar* Tabs = nullptr;
        // The page of an open port; null for any other name.
        std::function<QWidget*(const QString& port)> PortPage;
        // The port's tab is chosen, as a click on it would.
        std::function<void(const QString& port)> Select;
        std::function<QString()> ConfigFile;
        std::function<void(const QString& line)> Log;
    };
    TKvPaneArea(QObject* parent, THost host);

    const TKvPaneLayout& Layout() const { return FLayout; }
    // Replaces the layout (a restart, a workspace); ports open now go to their panes.
    void SetLayout(const TKvPaneLayout& layout);
    void SetCount(int n);
    void SetVertical(bool on);
    // False when the port has no page or there is no such pane.
    bool Show(const QString& port, int pane);
    // The port's page goes back to the tabs and its pane stays empty.
    void Release(const QString& port);

    // The window calls these as a port's page comes and before it goes.
    void PortShown(const QString& port);
    void PortGone(const QString& port);

    // The layout with the splitter's sizes, in the configuration file.
    void Load();
    void Save();

    // "Split view" for the window menu, and the tab menu's commands for
    // `port` (named "PaneCommand"), put afresh each time the menu is shown.
    void AddLayoutMenu(QMenu* menu);
    void AddTo(QMenu* menu, const QString& port);

    // The widget of pane `pane` (1 to Count() - 1).
    QWidget* PaneWidget(int pane) const;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    struct TPane {
        QFrame* Frame = nullptr;
        QLabel* Title = nullptr;
        QWidget* Box = nullptr;
        QLabel* Hint = nullptr;
        QPointer<QWidget> Page;       // the page whose contents are here
        QPointer<QLabel> Placeholder; // what the page shows meanwhile
    };
    THost FHost;
    TKvPaneLayout FLayout;
    QSplitter* FSplitter = nullptr;
    QWidget* FTabsColumn = nullptr;
    std::array<TPane, TKvPaneLayout::kMaxPanes> FPanes{};
    // A tab being dragged.
    int FDragTab = -1;
    QPoint FDragFrom;
    bool FDragging = false;

    void Build();
    void Rebuild();
    void Place(int pane, QWidget* page);
    void Unplace(int pane);
    void Retitle(int pane);
    int PaneAt(const QPoint& global) const;
};
