/*
 * Divides the host's column into panes, the first of which keeps the tabs. Build makes all the
 * frames once, and Rebuild and Retitle then show, size and caption them from FLayout. A port's
 * page stays where it is: Place moves its contents into a pane and leaves a label behind, and
 * Unplace brings them back. FLayout says which port belongs to a pane, the pane's Page whether its
 * contents are there now. Contents therefore go back before FLayout gives their pane to another
 * port or drops it, and the user's changes end in Save.
 */
#include "shell/KvPaneArea.h"

#include "formats/KvIni.h"
#include "shell/KvExtraCaptions.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSplitter>
#include <QTabBar>
#include <QToolButton>

namespace {
const QString kSection = QStringLiteral("Panes");
const QString kCommand = QStringLiteral("PaneCommand");
// The property that marks a pane's frame with its index; PaneAt looks for it.
const char* const kPaneIndex = "kvPane";

// Every widget of one page's column goes to another's, in order, with its stretch.
void MoveColumn(QWidget* from, QWidget* to) {
    // Both widgets need a box layout; otherwise nothing is moved.
    auto* src = qobject_cast<QBoxLayout*>(from->layout());
    auto* dst = qobject_cast<QBoxLayout*>(to->layout());
    if (!src || !dst)
        return;
    while (src->count() > 0) {
        // Taking an item shifts the rest down, so the loop works at index 0 throughout. The
        // stretch belongs to the layout's slot and has to be read before the item is taken.
        const int stretch = src->stretch(0);
        QLayoutItem* item = src->takeAt(0);
        if (QWidget* w = item->widget()) {
            // A bar the user closed stays closed.
            const bool closed = w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide);
            // Giving a widget another parent hides it, so its state is read before the move and
            // set again after it. A widget not shown yet is hidden as well; the explicit flag
            // tells it from one that was closed.
            dst->addWidget(w, stretch);
            w->setVisible(!closed);
        }
        // The item is only the layout's wrapper and is ours after takeAt; the widget belongs to
        // its new parent.
        delete item;
    }
}
} // namespace

TKvPaneArea::TKvPaneArea(QObject* parent, THost host) : QObject(parent), FHost(std::move(host)) {
    Build();
}

void TKvPaneArea::Build() {
    // The column's own widgets move into the first pane; the splitter takes their place.
    QWidget* col = FHost.Column;
    auto* colLayout = qobject_cast<QBoxLayout*>(col->layout());
    FSplitter = new QSplitter(Qt::Horizontal, col);
    FSplitter->setObjectName(QStringLiteral("PaneSplitter"));
    FSplitter->setChildrenCollapsible(false);
    FTabsColumn = new QWidget;
    FTabsColumn->setObjectName(QStringLiteral("PaneTabs"));
    auto* tabs = new QVBoxLayout(FTabsColumn);
    tabs->setContentsMargins(0, 0, 0, 0);
    tabs->setSpacing(colLayout ? colLayout->spacing() : 0);
    // This must come before the splitter joins the column's layout, or the splitter would be moved
    // into its own child.
    if (colLayout)
        MoveColumn(col, FTabsColumn);
    FSplitter->addWidget(FTabsColumn);
    if (colLayout)
        colLayout->addWidget(FSplitter, 1);
    // Index 0 is the column of tabs, which has no frame. Names and captions count from one, so
    // index 1 is "Pane2".
    for (size_t k = 1; k < FPanes.size(); ++k) {
        TPane& p = FPanes[k];
        p.Frame = new QFrame;
        p.Frame->setObjectName(QStringLiteral("Pane%1").arg(k + 1));
        p.Frame->setFrameShape(QFrame::StyledPanel);
        p.Frame->setProperty(kPaneIndex, int(k));
        auto* outer = new QVBoxLayout(p.Frame);
        outer->setContentsMargins(1, 1, 1, 1);
        outer->setSpacing(0);
        auto* head = new QWidget;
        auto* headRow = new QHBoxLayout(head);
        headRow->setContentsMargins(4, 0, 0, 0);
        p.Title = new QLabel;
        p.Title->setObjectName(QStringLiteral("PaneTitle"));
        p.Title->installEventFilter(this);
        auto* close = new QToolButton;
        close->setObjectName(QStringLiteral("PaneRelease"));
        close->setText(QStringLiteral("×"));
        close->setAutoRaise(true);
        const int pane = int(k);
        connect(close, &QToolButton::clicked, this, [this, pane] {
            // The port is looked up at the click, since the pane may hold another one by then.
            const QString port = FLayout.PortIn(pane);
            if (!port.isEmpty())
                Release(port);
        });
        headRow->addWidget(p.Title, 1);
        headRow->addWidget(close);
        outer->addWidget(head);
        p.Box = new QWidget;
        p.Box->setObjectName(QStringLiteral("PaneBox"));
        auto* box = new QVBoxLayout(p.Box);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(tabs->spacing());
        p.Hint = new QLabel;
        p.Hint->setAlignment(Qt::AlignCenter);
        p.Hint->setWordWrap(true);
        // The box and the hint share this space; Retitle shows one and hides the other.
        outer->addWidget(p.Box, 1);
        outer->addWidget(p.Hint, 1);
        FSplitter->addWidget(p.Frame);
        p.Frame->hide();
    }
    if (FHost.Tabs)
        FHost.Tabs->installEventFilter(this);
    connect(TKvExtraLanguage::Instance(), &TKvExtraLanguage::Changed, this, [this] {
        for (int k = 1; k < TKvPaneLayout::kMaxPanes; ++k)
            Retitle(k);
    });
    Rebuild();
}

// Null for the tabs (0) and for frames beyond the current count, which exist but are hidden.
QWidget* TKvPaneArea::PaneWidget(int pane) const {
    return pane >= 1 && pane < FLayout.Count() ? FPanes[size_t(pane)].Frame : nullptr;
}

void TKvPaneArea::Rebuild() {
    FSplitter->setOrientation(FLayout.Vertical ? Qt::Vertical : Qt::Horizontal);
    for (int k = 1; k < TKvPaneLayout::kMaxPanes; ++k) {
        FPanes[size_t(k)].Frame->setVisible(k < FLayout.Count());
        Retitle(k);
    }
    // Stored sizes are used only if there is one for each pane in use. The splitter also counts
    // its hidden frames, so zeros fill up the list.
    if (FLayout.Sizes.size() == FLayout.Count()) {
        QList<int> sizes = FLayout.Sizes;
        for (int k = FLayout.Count(); k < TKvPaneLayout::kMaxPanes; ++k)
            sizes << 0;
        FSplitter->setSizes(sizes);
    } else if (FLayout.Count() > 1) {
        // Even shares of what the area has.
        const int whole = FLayout.Vertical ? FSplitter->height() : FSplitter->width();
        // A width of 900 with two panes gives 450 each and 0 for the hidden ones. Before the first
        // layout the width may be too small to share out; the floor of 1 then still gives equal
        // weights, which the splitter scales to its real size.
        QList<int> sizes;
        for (int k = 0; k < TKvPaneLayout::kMaxPanes; ++k)
            sizes << (k < FLayout.Count() ? std::max(1, whole / FLayout.Count()) : 0);
        FSplitter->setSizes(sizes);
    }
}

// A pane has three states: no port (blank title and the hint), a port whose page is not here (the
// "not open" title and the hint), and a page in place (the port's name and the box).
void TKvPaneArea::Retitle(int pane) {
    TPane& p = FPanes[size_t(pane)];
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    const QString port = FLayout.PortIn(pane);
    const bool shown = !p.Page.isNull();
    p.Title->setText(port.isEmpty() ? QString() : shown ? port : c.PaneNotOpen.arg(port));
    p.Hint->setText(c.PaneHint);
    p.Hint->setVisible(!shown);
    p.Box->setVisible(shown);
    if (p.Placeholder)
        p.Placeholder->setText(c.ShownInPane.arg(pane + 1));
}

void TKvPaneArea::Place(int pane, QWidget* page) {
    TPane& p = FPanes[size_t(pane)];
    // A page already placed holds nothing but its label, and a second move would carry that label
    // into the pane.
    if (!page || p.Page == page)
        return;
    MoveColumn(page, p.Box);
    p.Page = page;
    // Made only after the contents have left, so that it stays behind in the page.
    auto* placeholder = new QLabel(page);
    placeholder->setObjectName(QStringLiteral("PanePlaceholder"));
    placeholder->setAlignment(Qt::AlignCenter);
    if (auto* lay = qobject_cast<QBoxLayout*>(page->layout()))
        lay->addWidget(placeholder, 1);
    p.Placeholder = placeholder;
    Retitle(pane);
}

// Gives the contents back to their page but leaves FLayout alone, so the port keeps its claim to
// the pane.
void TKvPaneArea::Unplace(int pane) {
    TPane& p = FPanes[size_t(pane)];
    // The label goes first, so the contents return to an empty page in their old order. Deleting a
    // null pointer does nothing.
    delete p.Placeholder.data();
    if (p.Page)
        MoveColumn(p.Box, p.Page);
    p.Page = nullptr;
    Retitle(pane);
}

void TKvPaneArea::SetLayout(const TKvPaneLayout& layout) {
    // The old layout still tells how many panes may be filled, so they are emptied before it is
    // replaced.
    for (int k = 1; k < FLayout.Count(); ++k)
        Unplace(k);
    FLayout = layout;
    Rebuild();
    // A port without a page is skipped; its pane shows the hint until PortShown is called for it.
    for (int k = 1; k < FLayout.Count(); ++k)
        if (QWidget* page = FHost.PortPage(FLayout.PortIn(k)))
            Place(k, page);
}

void TKvPaneArea::SetCount(int n) {
    // Panes about to vanish return their contents first. From two panes to one, k runs over index
    // 1; the lower bound of 1 keeps the tabs out of it.
    for (int k = std::max(1, n); k < FLayout.Count(); ++k)
        Unplace(k);
    FLayout.SetCount(n);
    // Sizes for another number of panes do not fit. Without them Rebuild shares the space evenly,
    // and Save then reads the result from the splitter.
    FLayout.Sizes.clear();
    Rebuild();
    Save();
}

void TKvPaneArea::SetVertical(bool on) {
    if (FLayout.Vertical == on)
        return;
    FLayout.Vertical = on;
    // Widths mean nothing as heights, so the shares start even again.
    FLayout.Sizes.clear();
    Rebuild();
    Save();
}

// False when the port has no page or the pane is not in use. Pane 0 is refused as well: the way
// back to the tabs is Release.
bool TKvPaneArea::Show(const QString& port, int pane) {
    QWidget* page = FHost.PortPage(port);
    if (!page || pane < 1 || pane >= FLayout.Count())
        return false;
    // The contents must leave the old pane before Assign, after which PaneOf no longer names it.
    if (const int was = FLayout.PaneOf(port); was > 0 && was != pane)
        Unplace(was);
    // Another port in the target pane gets its contents back; the same port, in whatever case,
    // stays put.
    if (!FLayout.PortIn(pane).isEmpty() &&
        FLayout.PortIn(pane).compare(port, Qt::CaseInsensitive) != 0)
        Unplace(pane);
    FLayout.Assign(port, pane);
    Place(pane, page);
    // The pane the port left was last titled while FLayout still named the port there, so the
    // titles are written again after Assign.
    for (int k = 1; k < FLayout.Count(); ++k)
        Retitle(k);
    Save();
    return true;
}

void TKvPaneArea::Release(const QString& port) {
    const int pane = FLayout.PaneOf(port);
    if (pane == 0)
        return;
    Unplace(pane);
    FLayout.Release(port);
    // Unplace titled the pane while the port was still assigned, which reads as "not open"; now
    // the title becomes blank.
    Retitle(pane);
    Save();
    if (FHost.Select && FHost.PortPage(port))
        FHost.Select(port);
}

void TKvPaneArea::PortShown(const QString& port) {
    const int pane = FLayout.PaneOf(port);
    // Safe to repeat: Place ignores a null page and one it already holds.
    if (pane > 0)
        Place(pane, FHost.PortPage(port));
}

void TKvPaneArea::PortGone(const QString& port) {
    // The pane keeps the port's name: it goes back there when it opens again.
    if (const int pane = FLayout.PaneOf(port); pane > 0)
        Unplace(pane);
}

void TKvPaneArea::Load() {
    if (!FHost.ConfigFile)
        return;
    SetLayout(TKvPaneLayout::Load(TKvIniFile(FHost.ConfigFile()), kSection));
}

void TKvPaneArea::Save() {
    if (!FHost.ConfigFile)
        return;
    // A splitter that is not visible has no sizes chosen by the user, so the stored ones are kept.
    // The cut drops the hidden frames, which gives Rebuild the one size per pane it asks for.
    if (FLayout.Count() > 1 && FSplitter->isVisible())
        FLayout.Sizes = FSplitter->sizes().mid(0, FLayout.Count());
    try {
        TKvIniFile ini(FHost.ConfigFile());
        FLayout.Store(ini, kSection);
        ini.UpdateFile();
    } catch (const EKvIniError& e) {
        // A failed write is logged and goes no further; the panes on screen stay as they are.
        if (FHost.Log)
            FHost.Log(TKvExtraLanguage::Instance()->Captions().PanesNotSaved.arg(e.described()));
    }
}

void TKvPaneArea::AddLayoutMenu(QMenu* menu) {
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    QMenu* split = menu->addMenu(c.SplitView);
    split->menuAction()->setObjectName(QStringLiteral("SplitView"));
    connect(split, &QMenu::aboutToShow, this, [this, split] {
        const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
        split->clear();
        for (int n = 1; n <= TKvPaneLayout::kMaxPanes; ++n) {
            QAction* a = split->addAction(n == 1 ? c.OneView : c.PaneCount.arg(n));
            a->setObjectName(QStringLiteral("Panes%1").arg(n));
            a->setCheckable(true);
            a->setChecked(FLayout.Count() == n);
            connect(a, &QAction::triggered, this, [this, n] { SetCount(n); });
        }
        split->addSeparator();
        QAction* above = split->addAction(c.PanesAbove);
        above->setObjectName(QStringLiteral("PanesVertical"));
        above->setCheckable(true);
        // Set before toggled is connected, so opening the menu does not call SetVertical.
        above->setChecked(FLayout.Vertical);
        connect(above, &QAction::toggled, this, [this](bool on) { SetVertical(on); });
    });
}

void TKvPaneArea::AddTo(QMenu* menu, const QString& port) {
    // The same menu may come here again, so the entries of the last call go first, known by their
    // shared name. actions() returns a copy of the list, which makes deleting inside the loop
    // possible.
    for (QAction* a : menu->actions())
        if (a->objectName() == kCommand)
            delete a;
    if (!FHost.PortPage(port))
        return;
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    auto add = [&](const QString& caption, auto then) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(kCommand);
        connect(a, &QAction::triggered, this, then);
        return a;
    };
    // The separator carries the shared name too, so it is removed along with the rest.
    add(QString(), [] {})->setSeparator(true);
    const int in = FLayout.PaneOf(port);
    for (int k = 1; k < FLayout.Count(); ++k)
        if (k != in)
            add(c.ShowInPane.arg(k + 1), [this, port, k] { Show(port, k); });
    if (FLayout.Count() < TKvPaneLayout::kMaxPanes)
        add(c.ShowInNewPane, [this, port] {
            // Read at the click and before the count grows: with one pane this is 1, SetCount(2)
            // follows, and index 1 is the new pane.
            const int pane = FLayout.Count();
            SetCount(pane + 1);
            Show(port, pane);
        });
    if (in > 0)
        add(c.BackToTabs, [this, port] { Release(port); });
}

// Climbs from the widget under the pointer to the first parent marked with a pane index. The tabs
// bear no mark, so from there the climb ends at the splitter and gives 0, as does a point outside
// the area.
int TKvPaneArea::PaneAt(const QPoint& global) const {
    for (QWidget* w = QApplication::widgetAt(global); w; w = w->parentWidget()) {
        const QVariant pane = w->property(kPaneIndex);
        if (pane.isValid())
            return pane.toInt() < FLayout.Count() ? pane.toInt() : 0;
        if (w == FSplitter)
            break;
    }
    return 0;
}

// Only watches and returns false throughout, so the tab bar and the titles still handle their own
// events.
bool TKvPaneArea::eventFilter(QObject* watched, QEvent* e) {
    if (watched != FHost.Tabs) {
        // A click on a pane's title chooses its port.
        if (e->type() == QEvent::MouseButtonPress && FHost.Select)
            for (int k = 1; k < FLayout.Count(); ++k)
                if (watched == FPanes[size_t(k)].Title && FPanes[size_t(k)].Page)
                    FHost.Select(FLayout.PortIn(k));
        return false;
    }
    auto* tabs = FHost.Tabs;
    switch (e->type()) {
    case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(e);
        FDragging = false;
        // -1, for another button or a press beside the tabs, means that no drag can start.
        FDragTab = m->button() == Qt::LeftButton ? tabs->tabAt(m->position().toPoint()) : -1;
        FDragFrom = m->position().toPoint();
        break;
    }
    case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(e);
        // A drag starts only past the platform's drag distance, so a plain click stays a click.
        // There must be a pane to drop on, and the tab's text must name a port that has a page.
        if (FDragTab >= 0 && !FDragging && (m->buttons() & Qt::LeftButton) &&
            (m->position().toPoint() - FDragFrom).manhattanLength() >=
                QApplication::startDragDistance() &&
            FLayout.Count() > 1 && FHost.PortPage(tabs->tabText(FDragTab))) {
            FDragging = true;
            QGuiApplication::setOverrideCursor(Qt::DragMoveCursor);
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* m = static_cast<QMouseEvent*>(e);
        if (FDragging) {
            FDragging = false;
            // Override cursors stack up, so the one set at the start of the drag is taken off
            // exactly once, wherever the drop lands.
            QGuiApplication::restoreOverrideCursor();
            const int pane = PaneAt(m->globalPosition().toPoint());
            // A tab may have closed during the drag, so the index is checked again. Pane 0 means
            // the drop missed the panes, and nothing moves.
            if (pane > 0 && FDragTab < tabs->count())
                Show(tabs->tabText(FDragTab), pane);
        }
        FDragTab = -1;
        break;
    }
    default:
        break;
    }
    return false;
}
