// Panes in the window: the log area split from the window menu, a port put in
// a pane from its tab's menu or by dragging its tab, each pane showing what
// its own port receives, and the layout back after a restart.
#include "port/KvComPortObj.h"
#include "shell/KvExtraCaptions.h"
#include "shell/KvPaneArea.h"
#include "shell/KvWorkspaceCommand.h"
#include "support/KvWait.h"
#include "support/KvWindowFixture.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QTabBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {
struct TPaneWindow : TWindowFixture {
    TPaneWindow() : TWindowFixture(3) {}
    TKvComPortObj* Obj(int k) const { return Form->GetDeciceByFullName(Name(k)); }
    // Port k's page in the tabs; -1: none.
    int Page(int k) const {
        for (int i = 0; i < Form->Notebook2->count(); ++i)
            if (Form->Notebook2->widget(i)->objectName() == Name(k))
                return i;
        return -1;
    }
    void Open(int k) {
        Select(k);
        Form->ComboBox7->setCurrentIndex(rfAscii);
        Form->Button2Click();
        ASSERT_TRUE(Obj(k) && Obj(k)->Connected()) << k;
    }
    // The window menu's "Split view" entry `name`, as the menu shows it.
    void Split(const char* name) {
        QMenu* menu = Form->findChild<QMenu*>(QStringLiteral("SystemMenu"));
        ASSERT_TRUE(menu);
        QMenu* split = nullptr;
        for (QAction* a : menu->actions())
            if (a->objectName() == QLatin1String("SplitView"))
                split = a->menu();
        ASSERT_TRUE(split);
        emit split->aboutToShow();
        for (QAction* a : split->actions())
            if (a->objectName() == QLatin1String(name)) {
                a->trigger();
                return;
            }
        FAIL() << name;
    }
    // The tab menu of port k, as a right click on its tab shows it.
    QAction* TabCommand(int k, const QString& caption) {
        Form->TabSet2->setCurrentIndex(Page(k));
        Form->TabSet2MouseDown(Qt::RightButton, QPoint(1, 1));
        Form->PopupMenu1->hide();
        for (QAction* a : Form->PopupMenu1->actions())
            if (a->objectName() == QLatin1String("PaneCommand") && a->text() == caption)
                return a;
        return nullptr;
    }
    bool InPane(int k, int pane) const {
        QWidget* w = Form->Panes->PaneWidget(pane);
        return w && Obj(k)->LogMemo() && w->isAncestorOf(Obj(k)->LogMemo());
    }
    // A line the port's board prints reaches the port's own view.
    bool Receives(int k, const char* line) {
        Ptys[size_t(k)]->write(QByteArray(line) + "");
        return QTest::qWaitFor(
            [&] { return Obj(k)->LogMemo()->Text().contains(QLatin1String(line)); }, KvWaitMs);
    }
};
const TKvExtraCaptions& Caps() {
    return TKvExtraLanguage::Instance()->Captions();
}
} // namespace

TEST(Panes, SplitShowDragAndRestoreAfterARestart) {
    TPaneWindow w;
    for (int k = 0; k < 3; ++k)
        w.Open(k);
    ASSERT_EQ(w.Form->Panes->Layout().Count(), 1);
    w.Split("Panes3");
    ASSERT_EQ(w.Form->Panes->Layout().Count(), 3);
    // Port 0 owns the main log view, port 1 a page of its own: both can go.
    QAction* show = w.TabCommand(1, Caps().ShowInPane.arg(2));
    ASSERT_TRUE(show);
    show->trigger();
    EXPECT_TRUE(w.InPane(1, 1));
    show = w.TabCommand(0, Caps().ShowInPane.arg(3));
    ASSERT_TRUE(show);
    show->trigger();
    EXPECT_TRUE(w.InPane(0, 2));
    EXPECT_TRUE(w.Receives(1, "one in pane two"));
    EXPECT_TRUE(w.Receives(0, "zero in pane three"));
    EXPECT_FALSE(w.Obj(0)->LogMemo()->Text().contains(QLatin1String("pane two")));
    // The tab left behind says where its port went.
    auto* placeholder =
        w.Form->Notebook2->widget(w.Page(1))->findChild<QLabel*>(QStringLiteral("PanePlaceholder"));
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->text(), Caps().ShownInPane.arg(2));

    // Port 2's tab dragged onto pane 2 takes it; port 1 goes back to its tab.
    QTabBar* tabs = w.Form->TabSet2;
    const QRect tab = tabs->tabRect(w.Page(2));
    QWidget* pane2 = w.Form->Panes->PaneWidget(1);
    const QPoint drop = tabs->mapFromGlobal(pane2->mapToGlobal(pane2->rect().center()));
    QTest::mousePress(tabs, Qt::LeftButton, {}, tab.center());
    QTest::mouseMove(tabs, tab.center() + QPoint(20, -20));
    QTest::mouseMove(tabs, drop);
    QTest::mouseRelease(tabs, Qt::LeftButton, {}, drop);
    EXPECT_TRUE(w.InPane(2, 1));
    EXPECT_FALSE(w.InPane(1, 1));
    EXPECT_TRUE(w.Form->Notebook2->widget(w.Page(1))->isAncestorOf(w.Obj(1)->LogMemo()));
    EXPECT_TRUE(w.Receives(2, "two dragged"));
    EXPECT_TRUE(w.Receives(1, "one back in its tab"));

    // After a restart the ports go back to their panes as they open.
    w.StartWindow();
    EXPECT_EQ(w.Form->Panes->Layout().Count(), 3);
    EXPECT_EQ(w.Form->Panes->Layout().PaneOf(w.Name(2)), 1);
    EXPECT_EQ(w.Form->Panes->Layout().PaneOf(w.Name(0)), 2);
    for (int k = 0; k < 3; ++k)
        w.Open(k);
    EXPECT_TRUE(w.InPane(2, 1));
    EXPECT_TRUE(w.InPane(0, 2));
    EXPECT_TRUE(w.Receives(2, "two after restart"));
}

TEST(Panes, AClosedPortLeavesItsPaneAndComesBackAndOneViewReturnsEveryPort) {
    TPaneWindow w;
    w.Open(0);
    w.Open(1);
    w.Split("Panes2");
    ASSERT_TRUE(w.Form->Panes->Show(w.Name(1), 1));
    ASSERT_TRUE(w.InPane(1, 1));
    // Closed: its page goes as before and the pane waits for it.
    w.Select(1);
    w.Form->Button2Click();
    ASSERT_FALSE(w.Obj(1)->Connected());
    EXPECT_LT(w.Page(1), 0);
    EXPECT_FALSE(w.InPane(1, 1));
    auto* title = w.Form->Panes->PaneWidget(1)->findChild<QLabel*>(QStringLiteral("PaneTitle"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), Caps().PaneNotOpen.arg(w.Name(1)));
    w.Open(1);
    EXPECT_TRUE(w.InPane(1, 1));
    EXPECT_TRUE(w.Receives(1, "reopened"));

    // The pane's close button gives the port back to its tab.
    auto* release =
        w.Form->Panes->PaneWidget(1)->findChild<QAbstractButton*>(QStringLiteral("PaneRelease"));
    ASSERT_TRUE(release);
    release->click();
    EXPECT_FALSE(w.InPane(1, 1));
    EXPECT_EQ(w.Form->Panes->Layout().PortIn(1), QString());
    ASSERT_TRUE(w.Form->Panes->Show(w.Name(0), 1));
    // One view again: the main log view is back on its page.
    w.Split("Panes1");
    EXPECT_EQ(w.Form->Panes->Layout().Count(), 1);
    EXPECT_TRUE(w.Form->Notebook2->widget(0)->isAncestorOf(w.Form->Memo1));
    EXPECT_TRUE(w.Receives(0, "main view again"));
}

TEST(Panes, AWorkspaceBringsItsPanesBack) {
    TPaneWindow w;
    w.Open(0);
    w.Open(1);
    w.Split("Panes2");
    ASSERT_TRUE(w.Form->Panes->Show(w.Name(1), 1));
    ASSERT_TRUE(w.Form->Workspaces->Save(QStringLiteral("pair")));
    w.StartWindow();
    w.Split("Panes1");
    ASSERT_TRUE(w.Form->Workspaces->Open(QStringLiteral("pair")));
    EXPECT_EQ(w.Form->Panes->Layout().Count(), 2);
    ASSERT_TRUE(w.Obj(1) && w.Obj(1)->Connected());
    EXPECT_TRUE(w.InPane(1, 1));
    EXPECT_TRUE(w.Receives(1, "back from the workspace"));
}
