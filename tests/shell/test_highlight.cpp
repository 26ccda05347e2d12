// Highlight rules in the window: made in the dialog from the log's menu,
// drawn in the log's colours at once, kept in the configuration file, and
// Alt+Down / Alt+Up going to the lines they mark.
#include "logview/KvLogView.h"
#include "port/KvComPortObj.h"
#include "shell/KvHighlightCommand.h"
#include "shell/KvLogMenu.h"
#include "support/KvWait.h"
#include "support/KvWindowFixture.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// Every test starts from a window with port 0 selected, the receive view set to ASCII and the port
// opened, so text written to Ptys[0] reaches Memo1 as readable lines.
struct THighlightWindow : TWindowFixture {
    THighlightWindow() {
        Select(0);
        Form->ComboBox7->setCurrentIndex(rfAscii);
        Form->Button2Click();
    }
    // Runs the event loop until the text arrives or KvWaitMs passes, and returns false on a
    // timeout. Waiting for the last line written means the earlier ones are in too.
    bool LogHas(const QString& s) {
        return QTest::qWaitFor([&] { return Form->Memo1->Text().contains(s); }, KvWaitMs);
    }
    // The dialog as the log's menu opens it.
    TKvHighlightDialog* OpenDialog() {
        // The menu lives only until this function returns, so the dialog is looked up under Form
        // and not under the menu. The result is null if no dialog was made, hence the assertion in
        // each caller.
        std::unique_ptr<QMenu> menu = TKvLogMenu::Of(Form->Memo1)->Build();
        for (QAction* a : menu->findChildren<QAction*>())
            if (a->objectName() == QLatin1String("HighlightRules"))
                a->trigger();
        return Form->findChild<TKvHighlightDialog*>();
    }
    // Pixels of the log drawn in a strong red.
    int RedPixels() {
        // repaint() draws at once, so a rule change can be counted without returning to the event
        // loop.
        Form->Memo1->viewport()->repaint();
        const QImage img = Form->Memo1->viewport()->grab().toImage();
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                // The comparison adds 0 or 1. Pure red (255, 0, 0) counts, while light grey (200,
                // 200, 200) fails on green and black fails on red.
                n += c.red() > 150 && c.green() < 90 && c.blue() < 90;
            }
        return n;
    }
};

// Column 0 holds the check box that turns a rule on. The cell must already have an item, so
// callers pass rows known to exist.
void SetChecked(QTableWidget* t, int row, int col, bool on) {
    t->item(row, col)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}
} // namespace

TEST(Highlight, ARuleMadeInTheDialogPaintsAtOnceAndIsKept) {
    THighlightWindow w;
    ASSERT_TRUE(w.Ptys[0]->write("boot error 42\r\nall fine\r\n"));
    ASSERT_TRUE(w.LogHas(QStringLiteral("all fine")));
    // The baseline: with no rule on the log has no red, so red counted later comes from the rule.
    EXPECT_EQ(w.RedPixels(), 0);

    // The presets are there, off; the first (red) is turned on.
    TKvHighlightDialog* d = w.OpenDialog();
    ASSERT_TRUE(d);
    QTableWidget* t = d->Table();
    ASSERT_EQ(t->rowCount(), 3);
    EXPECT_EQ(t->item(0, 1)->text(), QStringLiteral("error|fail|fatal"));
    SetChecked(t, 0, 0, true);
    d->accept();
    EXPECT_GT(w.RedPixels(), 0);

    // Kept in the configuration file, as a new window finds it.
    TKvHighlightRules stored;
    // Read straight from the file, apart from the window, to show that accept() had already saved
    // it.
    stored.Load(w.Form->ConfigFileName());
    ASSERT_EQ(stored.Rules().size(), 3u);
    EXPECT_TRUE(stored.Rules()[0].Enabled);
    w.StartWindow();
    EXPECT_TRUE(w.Form->Highlight->Rules().Rules()[0].Enabled);
    EXPECT_TRUE(w.Form->Highlight->Rules().Marks(QStringLiteral("a fatal end")));

    // Off again: the red goes with it.
    w.Select(0);
    w.Form->ComboBox7->setCurrentIndex(rfAscii);
    w.Form->Button2Click();
    ASSERT_TRUE(w.Ptys[0]->write("second error\r\n"));
    ASSERT_TRUE(w.LogHas(QStringLiteral("second error")));
    EXPECT_GT(w.RedPixels(), 0);
    d = w.OpenDialog();
    ASSERT_TRUE(d);
    SetChecked(d->Table(), 0, 0, false);
    d->accept();
    EXPECT_EQ(w.RedPixels(), 0);
}

TEST(Highlight, TheDialogRefusesARuleThatCannotMatch) {
    THighlightWindow w;
    TKvHighlightDialog* d = w.OpenDialog();
    ASSERT_TRUE(d);
    TKvHighlightRule broken;
    broken.Pattern = QStringLiteral("(unclosed");
    broken.Regex = true;
    broken.Text = 0xFF0000;
    // The three presets fill rows 0 to 2, so this rule becomes row 3 and the message names it as
    // 4, counting from one.
    d->AddRow(broken);
    d->accept();
    EXPECT_TRUE(d->isVisible());
    QLabel* problems = d->findChild<QLabel*>(QStringLiteral("Problems"));
    ASSERT_TRUE(problems);
    EXPECT_TRUE(problems->text().contains(QStringLiteral("4")));
    EXPECT_FALSE(w.Form->Highlight->Rules().Rules().size() == 4);
    // The same rule left off is no obstacle.
    SetChecked(d->Table(), 3, 0, false);
    d->accept();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(w.Form->Highlight->Rules().Rules().size(), 4u);
}

TEST(Highlight, AltDownAndAltUpGoToTheMarkedLines) {
    THighlightWindow w;
    std::vector<TKvHighlightRule> rules = TKvHighlightRules::Presets();
    rules[1].Enabled = true; // warn
    w.Form->Highlight->Set(rules);
    ASSERT_TRUE(w.Ptys[0]->write("one\r\nWARN low\r\ntwo\r\nthree\r\nwarn again\r\nend\r\n"));
    ASSERT_TRUE(w.LogHas(QStringLiteral("end")));
    TKvLogView* v = w.Form->Memo1;
    // Line numbers are looked up, so the test does not depend on what the log holds above this
    // text. A missing line gives -1, which the assertions below catch.
    const auto lineAt = [&](const QString& text) {
        const QStringList lines = v->Text().split(QStringLiteral("\r\n"));
        return qsizetype(lines.indexOf(text));
    };
    const qsizetype first = lineAt(QStringLiteral("WARN low"));
    const qsizetype second = lineAt(QStringLiteral("warn again"));
    ASSERT_GE(first, 0);
    ASSERT_GT(second, first);
    v->setFocus();
    // Ctrl+Home puts the caret above both marked lines, so the first Alt+Down has to stop at the
    // upper one.
    QTest::keyClick(v, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(v, Qt::Key_Down, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return v->CaretLine() == first; }, KvWaitMs));
    QTest::keyClick(v, Qt::Key_Down, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return v->CaretLine() == second; }, KvWaitMs));
    QTest::keyClick(v, Qt::Key_Up, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return v->CaretLine() == first; }, KvWaitMs));
}
