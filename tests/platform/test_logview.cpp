// The log view widget: caret and scrolling rules, typing, selection, copy,
// and what assistive technology reads.
#include "logview/KvLogView.h"
#include "support/KvPrint.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// The constructor waits until the window is exposed, so the scroll ranges, viewport width and
// grabs the tests check come from a view that is really laid out at 400 by 200. EXPECT inside a
// constructor does not stop the test: if the window never shows, the failure is recorded and the
// test body still runs.
struct TShownView {
    TKvLogView View;
    TShownView() {
        View.resize(400, 200);
        View.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&View));
    }
};
} // namespace

TEST(LogView, CaretFollowsWhatPutAndAddWrote) {
    TShownView s;
    TKvLogView& v = s.View;
    v.Add(u"first");
    // Add into an empty text writes t and CR LF: the caret starts the next line.
    EXPECT_EQ(v.CaretLine(), 1);
    EXPECT_EQ(v.CaretCol(), 0);
    v.PutLine(0, u"abc\r\nde");
    EXPECT_EQ(v.CaretLine(), 1);
    EXPECT_EQ(v.CaretCol(), 2);
    v.Trim();
    v.Add(u"xyz");
    // One line break stands between "de" and "xyz" and none after it: once the text is not empty,
    // Add puts its break before the new line. Trim comes first so that no blank line is left
    // between them.
    EXPECT_EQ(v.Text(), QStringLiteral("abc\r\nde\r\nxyz"));
    EXPECT_EQ(v.CaretLine(), 2);
    EXPECT_EQ(v.CaretCol(), 3);
    v.AppendToLine(v.Count() - 1, u"!");
    EXPECT_EQ(v.Line(2), QStringLiteral("xyz!"));
    // The caret stood at column 3, the end of "xyz"; the one character appended takes it to 4.
    EXPECT_EQ(v.CaretCol(), 4);
}

TEST(LogView, ScrollingToTheLastLine) {
    TShownView s;
    TKvLogView& v = s.View;
    v.BeginUpdate();
    for (int k = 0; k < 1000; ++k)
        v.Add(QStringLiteral("line %1").arg(k));
    v.EndUpdate();
    v.ScrollToLastLine();
    EXPECT_EQ(v.verticalScrollBar()->value(), v.verticalScrollBar()->maximum());
    // The bound does not depend on the font: TopLine stays above 900 as long as fewer than about
    // 100 of the 1000 lines fit into 200 pixels.
    EXPECT_GT(v.TopLine(), 900);
    // A second scroll within one frame lands with that frame.
    v.verticalScrollBar()->setValue(0);
    v.ScrollToLastLine();
    // qWaitFor runs the event loop, which the postponed scroll needs in order to land. The next
    // case does without it: FlushPending has to carry the scroll out before it returns, as the
    // check follows at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return v.TopLine() > 900; }, 1000));
    v.verticalScrollBar()->setValue(0);
    v.ScrollToLastLine();
    v.FlushPending();
    EXPECT_GT(v.TopLine(), 900);
}

TEST(LogView, TypingOnlyWhenWritable) {
    TShownView s;
    TKvLogView& v = s.View;
    v.setFocus();
    // Nothing has called SetReadOnly yet, so this also shows that a new view starts read-only.
    QTest::keyClicks(&v, QStringLiteral("ab"));
    EXPECT_EQ(v.Text(), QString());
    v.SetReadOnly(false);
    QTest::keyClicks(&v, QStringLiteral("ab"));
    QTest::keyClick(&v, Qt::Key_Return);
    QTest::keyClicks(&v, QStringLiteral("cd"));
    QTest::keyClick(&v, Qt::Key_Backspace);
    // Return wrote CR LF, and Backspace took the "d" of "cd" away.
    EXPECT_EQ(v.Text(), QStringLiteral("ab\r\nc"));
    QTest::keyClick(&v, Qt::Key_Left);
    QTest::keyClick(&v, Qt::Key_Backspace);
    EXPECT_EQ(v.Text(), QStringLiteral("abc"));
    QTest::keyClick(&v, Qt::Key_Tab);
    EXPECT_EQ(v.Text(), QStringLiteral("ab\tc"));
}

TEST(LogView, KeyHooksComeFirstAndMaySwallow) {
    TShownView s;
    TKvLogView& v = s.View;
    v.SetReadOnly(false);
    QList<int> downs;
    // The key is passed by reference, so the hook can change it: 0 tells the view to do nothing
    // more with it, and Return then writes no line break.
    v.OnKeyDown = [&](int& key, Qt::KeyboardModifiers) {
        downs << key;
        if (key == Qt::Key_Return)
            key = 0;
    };
    // This hook gets the character in the same way: another character replaces the typed one and a
    // null QChar drops it. "axq" therefore arrives as "a", "y" and nothing.
    v.OnKeyPress = [&](QChar& ch) {
        if (ch == QLatin1Char('x'))
            ch = QLatin1Char('y');
        else if (ch == QLatin1Char('q'))
            ch = QChar();
    };
    QTest::keyClicks(&v, QStringLiteral("axq"));
    QTest::keyClick(&v, Qt::Key_Return);
    EXPECT_EQ(v.Text(), QStringLiteral("ay"));
    // Four keys: a, x, q and Return. The "q" counts because its key went down before OnKeyPress
    // dropped its character, and Return because it was noted before it was set to 0.
    EXPECT_EQ(downs.size(), 4);
}

TEST(LogView, SelectionAndCopy) {
    TShownView s;
    TKvLogView& v = s.View;
    v.SetText(u"hello world\r\nsecond line");
    v.SelectAll();
    v.Copy();
    EXPECT_EQ(QApplication::clipboard()->text(), v.Text());
    // A drag from the start of line 0 to the start of line 1.
    const int lh = v.fontMetrics().lineSpacing();
    // Half a line height aims at the middle of a row, and x = 1 lies at the left edge, so the
    // press falls on column 0.
    QTest::mousePress(v.viewport(), Qt::LeftButton, {}, QPoint(1, lh / 2));
    // A move names no button as its cause but carries the left one as held; that is what tells a
    // drag from a pointer passing over.
    QMouseEvent move(QEvent::MouseMove, QPointF(1, lh + lh / 2),
                     v.viewport()->mapToGlobal(QPointF(1, lh + lh / 2)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(v.viewport(), &move);
    QTest::mouseRelease(v.viewport(), Qt::LeftButton, {}, QPoint(1, lh + lh / 2));
    EXPECT_EQ(v.SelectedText(), QStringLiteral("hello world\r\n"));
    QTest::keyClick(&v, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("hello world\r\n"));
}

TEST(LogView, AssistiveTechnologyReadsTheText) {
    TShownView s;
    TKvLogView& v = s.View;
    v.SetText(u"alpha\r\nbeta \u4E2D");
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&v);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::EditableText);
    EXPECT_TRUE(a->state().readOnly);
    EXPECT_TRUE(a->state().multiLine);
    QAccessibleTextInterface* t = a->textInterface();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->characterCount(), int(v.Text().size()));
    EXPECT_EQ(t->text(0, t->characterCount()), v.Text());
    // Offsets count through the whole text with CR and LF as one character each: "alpha" is 0 to
    // 4, the break 5 and 6, so "beta" starts at 7 and ends before 11.
    EXPECT_EQ(t->text(7, 11), QStringLiteral("beta"));
    t->setSelection(0, 7, 11);
    EXPECT_EQ(v.SelectedText(), QStringLiteral("beta"));
    t->setCursorPosition(2);
    EXPECT_EQ(t->cursorPosition(), 2);
    EXPECT_EQ(a->text(QAccessible::Value), v.Text());
}

TEST(LogView, PaintsLongAndWideLines) {
    TShownView s;
    TKvLogView& v = s.View;
    const QString wide = QStringLiteral("\u4E2D\u6587 mixed \u00E9 text");
    v.Add(QString(200000, QLatin1Char('x')));
    v.Add(wide);
    v.CaretToEnd();
    v.FlushPending();
    v.horizontalScrollBar()->setValue(v.horizontalScrollBar()->maximum());
    EXPECT_GT(v.horizontalScrollBar()->maximum(), 100000);
    ASSERT_EQ(v.TopLine(), 0);
    const int lh = v.fontMetrics().lineSpacing();
    // The images are converted to RGB32, whose pixels read back with full alpha, so they compare
    // directly with this color.
    const QRgb back = v.BackgroundColor().rgb();
    // Columns of one line's band that hold any ink.
    auto inked = [&](const QImage& img, int row) {
        // Columns are gathered from left to right, each at most once, so first() and last() give
        // the extent of the ink.
        QList<int> xs;
        for (int x = 0; x < img.width(); ++x)
            for (int y = row * lh; y < std::min(img.height(), (row + 1) * lh); ++y)
                if (img.pixel(x, y) != back) {
                    xs << x;
                    break;
                }
        return xs;
    };
    // Scrolled to its end, the long line's last characters fill its band
    // from the left edge to the right one; the short line shows nothing there.
    QImage img = v.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(img.isNull());
    ASSERT_EQ(v.horizontalScrollBar()->value(), v.horizontalScrollBar()->maximum());
    QList<int> xs = inked(img, 0);
    ASSERT_FALSE(xs.isEmpty());
    EXPECT_LT(xs.first(), img.width() / 4);
    EXPECT_GT(xs.last(), img.width() * 3 / 4);
    EXPECT_TRUE(inked(img, 1).isEmpty());
    // At the start, the wide line's glyphs cover about its width.
    v.horizontalScrollBar()->setValue(0);
    v.FlushPending();
    img = v.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    xs = inked(img, 1);
    ASSERT_FALSE(xs.isEmpty());
    const int width = v.fontMetrics().horizontalAdvance(wide);
    EXPECT_LT(xs.first(), 2 + width / 10);
    EXPECT_GT(xs.last() - xs.first(), width / 2);
    EXPECT_LT(xs.last(), 2 + width + v.fontMetrics().horizontalAdvance(QLatin1Char('M')));
}

// A long line's marks are asked for the columns shown (with a little on
// either side), not for the whole line on every repaint.
TEST(LogView, MarksOfALongLineCoverTheColumnsShown) {
    TShownView s;
    TKvLogView& v = s.View;
    const qsizetype length = 3000000;
    v.Add(QString(length, QLatin1Char('x')));
    v.Add(QStringLiteral("short"));
    v.FlushPending();
    struct TAsked {
        qsizetype Line, Col, Size, Length;
    };
    std::vector<TAsked> asked;
    // The hook gets a piece of the line that starts at textCol, and its marks are in columns of
    // the whole line, so textCol is added. For "short" the start is 0 + 5 / 2 = 2.
    v.MarkRanges = [&](qsizetype line, QStringView text, qsizetype textCol, qsizetype lineLength,
                       TKvLogView::TMarkRanges& out) {
        asked.push_back({line, textCol, text.size(), lineLength});
        // The first column given is marked, as the finder would mark a match there.
        out = {{textCol + text.size() / 2, 3}};
    };
    const int columnsShown =
        v.viewport()->width() / v.fontMetrics().horizontalAdvance(QLatin1Char('x'));
    for (const int at :
         {0, v.horizontalScrollBar()->maximum() / 2, v.horizontalScrollBar()->maximum()}) {
        SCOPED_TRACE(at);
        // Calls from earlier paints would spoil the bounds, which fit this scroll position alone.
        asked.clear();
        v.horizontalScrollBar()->setValue(at);
        v.FlushPending();
        const QImage img = v.viewport()->grab().toImage();
        ASSERT_FALSE(img.isNull());
        ASSERT_FALSE(asked.empty());
        // Without these flags the loop would pass even if one of the two lines had never been
        // asked for.
        bool longAsked = false, shortAsked = false;
        for (const TAsked& a : asked) {
            if (a.Line == 0) {
                longAsked = true;
                EXPECT_EQ(a.Length, length);
                // The limit is made of the columns shown, the context on both sides and 64 to
                // spare; the three million characters of the line play no part in it.
                EXPECT_LE(a.Size, columnsShown + 2 * TKvLogView::kMarkContext + 64);
                // The piece must reach at least the first column shown, which is the scroll offset
                // divided by the width of one character.
                EXPECT_GE(a.Col + a.Size,
                          std::min<qsizetype>(
                              length, at / v.fontMetrics().horizontalAdvance(QLatin1Char('x'))));
            } else if (a.Line == 1) {
                // The short line is asked for whole.
                shortAsked = true;
                EXPECT_EQ(a.Col, 0);
                EXPECT_EQ(a.Size, 5);
            }
        }
        EXPECT_TRUE(longAsked && shortAsked);
    }
}
