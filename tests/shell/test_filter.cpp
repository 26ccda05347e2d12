// The filtered view of a port's log: the filter box in the find bar's row,
// only or hidden lines over a long log that goes on growing, its counter,
// line numbers of the whole log, a clear while it filters, and the way back
// to the line being read.
#include "logview/KvLogView.h"
#include "port/KvComPortObj.h"
#include "shell/KvExtraCaptions.h"
#include "shell/KvFilterBox.h"
#include "shell/KvFindBar.h"
#include "support/KvWait.h"
#include "support/KvWindowFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
struct TFilterWindow : TWindowFixture {
    TKvComPortObj* Obj = nullptr;
    TKvLogView* View = nullptr;
    TKvFilterBox* Box = nullptr;
    TFilterWindow() {
        Select(0);
        Form->ComboBox7->setCurrentIndex(rfAscii);
        Form->Button2Click();
        Obj = Form->GetDeciceByFullName(Name(0));
        View = Form->Memo1;
        TKvFindBar* bar = TKvFindBar::Of(View);
        bar->Open();
        Box = bar->Filter();
    }
    bool LogHas(const QString& s) {
        return QTest::qWaitFor([&] { return View->Text().contains(s); }, KvWaitMs);
    }
    bool Settled() {
        return QTest::qWaitFor([&] { return View->FilterSettled(); }, KvWaitMs);
    }
    void Filter(int mode, const QString& text, bool regex = false) {
        Box->RegexBox()->setChecked(regex);
        Box->Edit()->setText(text);
        Box->ModeBox()->setCurrentIndex(mode);
    }
    // The lines shown, and those that should be, found line by line.
    QStringList Shown() const {
        QStringList out;
        for (qsizetype r = 0; r < View->RowCount(); ++r)
            out << View->Line(View->LineOfRow(r));
        return out;
    }
    QStringList Expected(const QString& text, bool only) const {
        QStringList out;
        for (qsizetype i = 0; i < View->Count(); ++i)
            if (View->Line(i).contains(text, Qt::CaseInsensitive) == only)
                out << View->Line(i);
        return out;
    }
};
} // namespace

// A long log filtered while it goes on growing and is cleared: the view
// shows exactly the chosen lines, the counter says how many, and the store
// (and so the port's log file) keeps every line.
TEST(FilteredView, ShowsTheChosenLinesWhileTheLogGrows) {
    TFilterWindow w;
    ASSERT_TRUE(w.Obj && w.Obj->Connected());
    QString big;
    for (int k = 0; k < 60000; ++k)
        big += (k % 97 == 0 ? QStringLiteral("boot error %1\r\n") : QStringLiteral("line %1\r\n"))
                   .arg(k);
    w.View->Add(big);
    // A piece of work at a time: lines arrive from the device while the
    // filter places the old ones.
    w.View->FilterSliceMs = 0;
    w.Filter(1, QStringLiteral("E(RR)OR"), true);
    EXPECT_FALSE(w.View->FilterSettled());
    ASSERT_TRUE(w.Ptys[0]->write("late error A\r\nlate line\r\n"));
    ASSERT_TRUE(w.LogHas(QStringLiteral("late line")));
    ASSERT_TRUE(w.Settled());
    EXPECT_EQ(w.Shown(), w.Expected(QStringLiteral("error"), true));
    EXPECT_TRUE(w.Shown().last().contains(QLatin1String("late error A")));
    const qsizetype all = w.View->Count();
    EXPECT_GT(all, 60000);
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    EXPECT_EQ(w.Box->Count()->text(), c.FilterCount.arg(w.View->RowCount()).arg(all));

    // Hidden instead: the other lines.
    w.Filter(2, QStringLiteral("error"));
    ASSERT_TRUE(w.Settled());
    EXPECT_EQ(w.Shown(), w.Expected(QStringLiteral("error"), false));

    // The oldest lines leave the view (its line limit) while it is filtered.
    w.View->DropFront(1000);
    ASSERT_TRUE(w.Settled());
    EXPECT_EQ(w.Shown(), w.Expected(QStringLiteral("error"), false));

    // Copy takes the lines shown, not those between them.
    w.Filter(1, QStringLiteral("error"));
    ASSERT_TRUE(w.Settled());
    w.View->SelectAll();
    w.View->Copy();
    const QStringList copied = QApplication::clipboard()->text().split(QStringLiteral("\r\n"));
    EXPECT_EQ(copied, w.Shown());

    // A clear while the filter is at work, then lines that arrive after it.
    w.View->Add(big);
    w.Filter(1, QStringLiteral("e(rr)or"), true);
    EXPECT_FALSE(w.View->FilterSettled());
    w.View->Clear();
    ASSERT_TRUE(w.Ptys[0]->write("after the clear\r\none more error\r\n"));
    ASSERT_TRUE(w.LogHas(QStringLiteral("one more error")));
    ASSERT_TRUE(w.Settled());
    EXPECT_EQ(w.Shown(), w.Expected(QStringLiteral("error"), true));
    EXPECT_EQ(w.View->RowCount(), 1);
}

// The lines keep the numbers they have in the whole log; turning the filter
// off shows every line again from the line being read; a broken expression
// is said and filters nothing.
TEST(FilteredView, NumbersOfTheWholeLogAndTheWayBack) {
    TFilterWindow w;
    ASSERT_TRUE(w.Obj && w.Obj->Connected());
    w.Obj->SetShowLineNumber(true);
    QByteArray lines;
    for (int k = 0; k < 400; ++k)
        lines += (k % 10 == 3 ? "warn " : "info ") + QByteArray::number(k) + "\r\n";
    ASSERT_TRUE(w.Ptys[0]->write(lines));
    ASSERT_TRUE(w.LogHas(QStringLiteral("info 399")));
    w.Filter(1, QStringLiteral("^\\S+\\s+warn"), true);
    ASSERT_TRUE(w.Settled());
    ASSERT_EQ(w.View->RowCount(), 40);
    // Each shown line is the same line of the whole log, its number with it.
    for (qsizetype r = 0; r < w.View->RowCount(); ++r) {
        const qsizetype line = w.View->LineOfRow(r);
        EXPECT_TRUE(w.View->Line(line).contains(QLatin1String("warn"))) << r;
        EXPECT_GT(line, r);
    }
    // Keys go by the lines shown; from a line the filter hides, to the shown
    // line before or after it.
    const qsizetype hidden = w.View->LineOfRow(5) + 2;
    ASSERT_FALSE(w.View->LineFilter().Shows(hidden));
    const auto keyFrom = [&](qsizetype line, qsizetype col, Qt::Key key) {
        w.View->SetCaret(line, col);
        QTest::keyClick(w.View, key);
        return w.View->CaretLine();
    };
    EXPECT_EQ(keyFrom(hidden, 0, Qt::Key_Down), w.View->LineOfRow(6));
    EXPECT_EQ(keyFrom(hidden, 0, Qt::Key_Up), w.View->LineOfRow(5));
    EXPECT_EQ(keyFrom(hidden, w.View->Store().LineLength(hidden), Qt::Key_Right),
              w.View->LineOfRow(6));
    EXPECT_EQ(keyFrom(hidden, 0, Qt::Key_Left), w.View->LineOfRow(5));
    EXPECT_EQ(keyFrom(w.View->LineOfRow(5), 0, Qt::Key_Down), w.View->LineOfRow(6));
    // The user reads from the tenth shown line on, then turns the filter off.
    w.View->SetFollowEnd(false);
    w.View->verticalScrollBar()->setValue(10);
    const qsizetype reading = w.View->TopLine();
    EXPECT_TRUE(w.View->Line(reading).contains(QLatin1String("warn 103")));
    w.Box->ModeBox()->setCurrentIndex(0);
    EXPECT_EQ(w.View->RowCount(), w.View->Store().SegmentCount());
    EXPECT_EQ(w.View->TopLine(), reading);
    EXPECT_TRUE(w.Box->Count()->text().isEmpty());

    // With a text in the find bar, a filter turned on keeps the line read,
    // also while its first pieces have placed only a few rows.
    QString more;
    for (int k = 0; k < 20000; ++k)
        more += QStringLiteral("more info %1\r\n").arg(k);
    w.View->Add(QStringView(more).chopped(2));
    w.View->FlushPending();
    TKvFindBar::Of(w.View)->Edit()->setText(QStringLiteral("info"));
    w.View->verticalScrollBar()->setValue(15000);
    const qsizetype read = w.View->TopLine();
    w.View->FilterSliceMs = 0;
    w.Filter(2, QStringLiteral("w(a)rn"), true);
    EXPECT_FALSE(w.View->FilterSettled());
    ASSERT_TRUE(w.Settled());
    EXPECT_FALSE(w.View->FollowEnd());
    // The line read, or the first shown after it.
    EXPECT_EQ(w.View->TopLine(), w.View->LineOfRow(w.View->RowOfLine(read)));
    EXPECT_LE(w.View->TopLine() - read, 1);
    w.Box->ModeBox()->setCurrentIndex(0);
    TKvFindBar::Of(w.View)->Edit()->clear();

    w.Filter(1, QStringLiteral("(unclosed"), true);
    EXPECT_FALSE(w.View->LineFilter().Active());
    EXPECT_FALSE(w.Box->Edit()->toolTip().isEmpty());
    // Closing the bar ends the filter: no line stays hidden unseen.
    w.Filter(2, QStringLiteral("info"));
    ASSERT_TRUE(w.View->LineFilter().Active());
    TKvFindBar::Of(w.View)->Close();
    EXPECT_FALSE(w.View->LineFilter().Active());
}
