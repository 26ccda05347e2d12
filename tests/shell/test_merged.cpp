// The merged view in the window: the lines of ticked ports in the order
// their bytes were read, tagged with their ports, following new lines, with
// a filter, find and Save As; and four boards in four panes and one merged
// view kept as a workspace.
#include "logview/KvMergedView.h"
#include "port/KvComPortObj.h"
#include "shell/KvExtraCaptions.h"
#include "shell/KvMergedCommand.h"
#include "shell/KvPaneArea.h"
#include "shell/KvWorkspaceCommand.h"
#include "support/KvWait.h"
#include "support/KvWindowFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {
struct TMergedWindow : TWindowFixture {
    explicit TMergedWindow(int n = 3) : TWindowFixture(n) {
        for (int k = 0; k < n; ++k) {
            Select(k);
            Form->ComboBox7->setCurrentIndex(rfAscii);
            Form->Button2Click();
        }
    }
    TKvComPortObj* Obj(int k) const { return Form->GetDeciceByFullName(Name(k)); }
    QString Tag(int k) const { return Obj(k)->Port().section(QLatin1Char('/'), -2); }
    // Board k prints; the line is read before the next board prints.
    void Print(int k, const QByteArray& bytes, const QString& shows) {
        ASSERT_TRUE(Ptys[size_t(k)]->write(bytes));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return Obj(k)->LogMemo()->Text().contains(shows); }, KvWaitMs))
            << shows.toStdString();
        QTest::qWait(15);
    }
    // The merged view's rows once it has taken in what the ports show.
    QStringList Rows() const {
        Form->Merged->Tick();
        QStringList out;
        const TKvMergedTimeline& t = Form->Merged->Timeline();
        for (qsizetype r = 0; r < t.Rows(); ++r)
            out << t.RowLine(r);
        return out;
    }
    // Rows received from the boards, without the ports' own opening lines.
    QStringList Received() const {
        QStringList out;
        for (const QString& r : Rows())
            if (r.contains(QLatin1String(" says ")))
                out << r;
        return out;
    }
};
} // namespace

TEST(Merged, TickedPortsInReadOrderWithFilterFindAndSaveAs) {
    TMergedWindow w;
    QAction* command = nullptr;
    for (QAction* a : w.Form->SystemMenu()->actions())
        if (a->objectName() == QLatin1String("MergedView"))
            command = a;
    ASSERT_TRUE(command);
    w.Form->Merged->SetPorts({w.Name(0), w.Name(2)});
    ASSERT_TRUE(w.Form->Merged->Page());
    EXPECT_EQ(w.Form->Notebook2->currentWidget(), w.Form->Merged->Page());

    w.Print(0, "A says one\r\n", QStringLiteral("A says one"));
    w.Print(1, "B says unticked\r\n", QStringLiteral("B says unticked"));
    w.Print(2, "C says two\r\n", QStringLiteral("C says two"));
    // Lines in pieces on two ports at once: each is placed by its first piece.
    w.Print(0, "A says th", QStringLiteral("A says th"));
    w.Print(2, "C says fo", QStringLiteral("C says fo"));
    w.Print(0, "ree\r\n", QStringLiteral("A says three"));
    w.Print(2, "ur\r\n", QStringLiteral("C says four"));
    const QString a = QLatin1Char('[') + w.Tag(0) + QStringLiteral("] ");
    const QString c = QLatin1Char('[') + w.Tag(2) + QStringLiteral("] ");
    EXPECT_EQ(w.Received(), (QStringList{a + "A says one", c + "C says two", a + "A says three",
                                         c + "C says four"}));
    // While the view is open, a line that grows is shown as it grows.
    w.Print(2, "C says fi", QStringLiteral("C says fi"));
    EXPECT_EQ(w.Received().back(), c + "C says fi");
    w.Print(0, "A says six\r\n", QStringLiteral("A says six"));
    w.Print(2, "ve\r\n", QStringLiteral("C says five"));
    EXPECT_EQ(w.Received().mid(4), (QStringList{c + "C says five", a + "A says six"}));
    // Ticked later: its lines take their places among the others.
    w.Form->Merged->SetTicked(w.Name(1), true);
    const QString b = QLatin1Char('[') + w.Tag(1) + QStringLiteral("] ");
    EXPECT_EQ(w.Received().mid(0, 3),
              (QStringList{a + "A says one", b + "B says unticked", c + "C says two"}));

    // The page's tab follows the interface language.
    for (const char* lang : {"CN", "EN"}) {
        w.Form->UpdateUiLaunguage(QLatin1String(lang));
        const int at = w.Form->Notebook2->indexOf(w.Form->Merged->Page());
        ASSERT_GE(at, 0);
        EXPECT_EQ(w.Form->TabSet2->tabText(at), KvExtraCaptions(QLatin1String(lang)).MergedView);
    }

    // Filter: only lines matching, new ones too.
    auto* filter = w.Form->Merged->Page()->findChild<QLineEdit*>(QStringLiteral("MergedFilter"));
    auto* mode = w.Form->Merged->Page()->findChild<QComboBox*>();
    ASSERT_TRUE(filter && mode);
    mode->setCurrentIndex(1);
    filter->setText(QStringLiteral("says t"));
    w.Print(1, "B says too late\r\n", QStringLiteral("B says too late"));
    EXPECT_EQ(w.Rows(), (QStringList{c + "C says two", a + "A says three", b + "B says too late"}));
    mode->setCurrentIndex(0);

    // Find goes from row to row.
    auto* find = w.Form->Merged->Page()->findChild<QLineEdit*>(QStringLiteral("MergedFind"));
    ASSERT_TRUE(find);
    find->setText(QStringLiteral("says t"));
    emit find->returnPressed();
    TKvMergedView* view = w.Form->Merged->View();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->FoundRow() >= 0; }, KvWaitMs));
    const qsizetype first = view->FoundRow();
    EXPECT_TRUE(w.Form->Merged->Timeline().RowText(first).contains(QLatin1String("says t")));
    emit find->returnPressed();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->FoundRow() > first; }, KvWaitMs));

    // Save As writes the rows as shown.
    const QString file = w.Dir.filePath(QStringLiteral("merged.log"));
    w.Form->Merged->AskFile = [&] { return file; };
    const QStringList rows = w.Rows();
    auto* save =
        w.Form->Merged->Page()->findChild<QAbstractButton*>(QStringLiteral("MergedSaveAs"));
    ASSERT_TRUE(save);
    save->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->Saving(); }, KvWaitMs));
    EXPECT_EQ(w.ReadFile(file), rows.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    // A file that cannot be written is said in the main log.
    w.Form->Merged->AskFile = [&] { return w.Dir.filePath(QStringLiteral("no/such/dir.log")); };
    save->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->Saving(); }, KvWaitMs));
    EXPECT_TRUE(w.Form->Memo1->Text().contains(QLatin1String("no/such/dir.log")));

    // Rows chosen with the mouse, Shift extending, go to the clipboard as shown.
    view->setFocus();
    const int lh = QFontMetrics(view->font()).lineSpacing();
    const qsizetype top = view->TopRow();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(20, lh / 2));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(20, lh + lh / 2));
    QAction* copy = view->findChild<QAction*>(QStringLiteral("MergedCopy"));
    QAction* all = view->findChild<QAction*>(QStringLiteral("MergedSelectAll"));
    ASSERT_TRUE(copy && all);
    copy->trigger();
    const TKvMergedTimeline& t = w.Form->Merged->Timeline();
    EXPECT_EQ(QApplication::clipboard()->text(),
              t.RowLine(top) + QStringLiteral("\r\n") + t.RowLine(top + 1));
    all->trigger();
    copy->trigger();
    EXPECT_EQ(QApplication::clipboard()->text().split(QStringLiteral("\r\n")).size(), t.Rows());

    // One port's log cleared: its lines leave, the others stay.
    w.Obj(2)->LogMemo()->Clear();
    const QStringList left = w.Received();
    EXPECT_FALSE(left.join(QLatin1Char('\n')).contains(QLatin1String("C says")));
    EXPECT_TRUE(left.contains(a + "A says three"));
    // A port that closes leaves the view.
    w.Select(0);
    w.Form->Button2Click();
    EXPECT_FALSE(w.Received().join(QLatin1Char('\n')).contains(QLatin1String("A says")));
}

TEST(Merged, FourBoardsInFourPanesAndOneMergedViewComeBackWithTheirWorkspace) {
    TMergedWindow w(4);
    w.Form->Panes->SetCount(4);
    for (int k = 1; k < 4; ++k)
        ASSERT_TRUE(w.Form->Panes->Show(w.Name(k), k));
    w.Form->Merged->SetPorts({w.Name(0), w.Name(1), w.Name(2), w.Name(3)});
    for (int k = 0; k < 4; ++k)
        w.Print(k, QByteArray("board ") + QByteArray::number(k) + " says hi\r\n",
                QStringLiteral("board %1 says hi").arg(k));
    EXPECT_EQ(w.Received().size(), 4);
    ASSERT_TRUE(w.Form->Workspaces->Save(QStringLiteral("rack")));

    w.StartWindow();
    w.Form->Panes->SetCount(1);
    ASSERT_TRUE(w.Form->Workspaces->Open(QStringLiteral("rack")));
    for (int k = 0; k < 4; ++k)
        ASSERT_TRUE(w.Obj(k) && w.Obj(k)->Connected()) << k;
    EXPECT_EQ(w.Form->Panes->Layout().Count(), 4);
    for (int k = 1; k < 4; ++k)
        EXPECT_TRUE(w.Form->Panes->PaneWidget(k)->isAncestorOf(w.Obj(k)->LogMemo())) << k;
    ASSERT_TRUE(w.Form->Merged->Page());
    EXPECT_EQ(w.Form->Merged->Ports().size(), 4);
    for (int k = 0; k < 4; ++k)
        w.Print(k, QByteArray("board ") + QByteArray::number(k) + " says again\r\n",
                QStringLiteral("board %1 says again").arg(k));
    const QStringList rows = w.Received();
    ASSERT_EQ(rows.size(), 4);
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(rows[k].endsWith(QStringLiteral("board %1 says again").arg(k))) << k;
}
