// Send tools of the main window over real pseudo-terminals: block send,
// message grid, loop sending, file send.
#include "logview/KvMessage.h"
#include "port/KvComPortObj.h"
#include "sendtools/KvSendBox.h"
#include "shell/KvSplitViewForm.h"
#include "support/KvPrint.h"
#include "support/KvPty.h"
#include "support/KvStrings.h"
#include "support/KvWindowFixture.h"

#include <QClipboard>
#include <QFile>
#include <QHeaderView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {

// Watches the information boxes for one test.
struct MessageBoxes {
    QStringList Texts;
    TKvMessageHook Old;
    MessageBoxes() {
        // The hook points at this object, so the destructor must put the old one back before the
        // object goes.
        Old = KvSetMessageHook([this](const QString&, const QString& text) { Texts << text; });
    }
    ~MessageBoxes() { KvSetMessageHook(Old); }
};

QStringList LogLines(const TKvLogView* view) {
    QStringList out;
    for (qsizetype i = 0; i < view->Count(); ++i)
        out << view->Line(i);
    return out;
}

// Lines of the view added since `from` lines were there.
QStringList LinesFrom(const TKvLogView* view, qsizetype from) {
    return LogLines(view).mid(from);
}

// The window with its ports ready to open: no prefixes, sent data shown.
struct SendWindow : TWindowFixture {
    // The window belongs to the base class, so watching begins once the base is built and ends
    // before the base is destroyed.
    MessageBoxes Boxes;
    explicit SendWindow(int ports = 1) : TWindowFixture(ports) {
        Form->CheckBox3->setChecked(false);
        Form->CheckBox4->setChecked(false);
        Form->CheckBox25->setChecked(false);
        Form->CheckBox5->setChecked(true);
        Form->ComboBox7->setCurrentIndex(0);
        Form->ComboBox6->setCurrentIndex(0);
    }
    // Expects a closed port, since Button2Click closes an open one. The result is null when the
    // port did not connect, so the tests assert on it before going on.
    TKvComPortObj* Open(int k) {
        Select(k);
        Form->Button2Click();
        TKvComPortObj* obj = Form->GetDeciceByFullName(Name(k));
        return obj && obj->Connected() ? obj : nullptr;
    }
    // Column 1 holds the tick, with 1 for ticked, and column 2 the message. The grid owns the new
    // items and deletes those they replace, so item pointers taken earlier no longer hold.
    void Tick(int row, const QString& message) {
        Form->StringGrid1->setItem(row, 1, new QTableWidgetItem(QStringLiteral("1")));
        Form->StringGrid1->setItem(row, 2, new QTableWidgetItem(message));
    }
    bool WaitLoopEnd(int timeoutMs = 5000) {
        return QTest::qWaitFor([&] { return !Form->Timer1->isActive(); }, timeoutMs);
    }
    // Runs the event loop until a timer of `ms` started now has fired: every
    // timer due before it has fired too.
    bool RunTimersDue(int ms) {
        // The flag is shared with the timer's function because that can still run after this wait
        // has timed out, when a local variable would be gone.
        auto fired = std::make_shared<bool>(false);
        QTimer::singleShot(ms, Form.get(), [fired] { *fired = true; });
        return QTest::qWaitFor([&] { return *fired; }, ms + 10000);
    }
};

// Drains a pty master on a thread, as a device reading fast would.
struct Drain {
    int Fd;
    // Written by the test's thread while the reader looks at it, hence atomic.
    std::atomic<bool> Stop{false};
    // Belongs to the reader until Finish has joined it, so it needs no lock.
    QByteArray Data;
    std::thread Thread;
    explicit Drain(int fd) : Fd(fd) {
        // Started in the body, when every member the thread uses exists.
        Thread = std::thread([this] {
            char buf[65536];
            // After the stop, whatever is still on the line is read first.
            for (;;) {
                pollfd p{Fd, POLLIN, 0};
                // The short timeout is what lets the thread notice Stop. Since Stop is looked at
                // just when nothing came for 20 ms, bytes still arriving are not cut off.
                if (::poll(&p, 1, 20) <= 0) {
                    if (Stop)
                        return;
                    continue;
                }
                ssize_t n = ::read(Fd, buf, sizeof buf);
                if (n > 0)
                    Data.append(buf, n);
            }
        });
    }
    QByteArray Finish() {
        Stop = true;
        // The join must come before Data is read, since the thread may still be appending.
        Thread.join();
        return Data;
    }
    ~Drain() {
        // A test that returns early has not called Finish, and destroying a thread that is still
        // joinable ends the program. After Finish it is no longer joinable, so it is not joined
        // twice.
        if (Thread.joinable())
            Finish();
    }
};

} // namespace

// ---- Hexadecimal tools ------------------------------------------------------

TEST(SendWindow, HexButtons) {
    SendWindow w(0);
    TSplitViewForm& f = *w.Form;
    // Button11 reads the raw text by position, Button25 cleans it first. So 0x01 starts with the
    // pair 0x, a zero byte, and gives an empty string from the one, while the other finds all four
    // bytes.
    struct Case {
        QString memo2;
        QString formatted; // Button25
        int count;
        QString string; // Button11 on the unformatted text
    } cases[] = {
        {"12 3", "12 30 ", 2, QString(QChar(0x12)) + "0"},
        {"1 2 3", "10 03 ", 2, QString(QChar(0x10)) + QChar(0x03)},
        {"41 42\n43", "41 42 43 ", 3, QString("AB") + QChar(0x04)},
        {QString::fromUtf16(u"0x01,0x02\n0X03\uFF0C04"), "01 02 03 04 ", 4, ""},
        {"41 42 43", "41 42 43 ", 3, "ABC"},
        {"", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.memo2.toStdString());
        f.Memo2->setPlainText(c.memo2);
        f.Memo3->clear();
        // This press comes first because Button25 replaces Memo2. Afterwards "41 42\n43" would
        // read as ABC, not as AB and a 04.
        f.Button11Click();
        EXPECT_EQ(f.Memo3->toPlainText(), c.string);
        f.Button25Click();
        EXPECT_EQ(f.Memo2->toPlainText(), c.formatted);
        EXPECT_TRUE(f.Button25->text().endsWith(QStringLiteral(" ( %1 ) Bytes").arg(c.count)))
            << f.Button25->text().toStdString();
        // The button keeps its caption between the cases, so this shows that the count is replaced
        // and not added again.
        EXPECT_EQ(f.Button25->text().count(QLatin1Char('(')), 1);
    }
    EXPECT_TRUE(w.Boxes.Texts.isEmpty());

    // 1024 bytes format; one more is refused and the joined text stays.
    f.Memo2->setPlainText(Repeat("0x0A,", 1024));
    f.Button25Click();
    EXPECT_EQ(f.Memo2->toPlainText(), Repeat("0A ", 1024));
    EXPECT_TRUE(w.Boxes.Texts.isEmpty());
    // 1024 bytes and one more on a second line. The lines are joined although the formatting is
    // refused, so the text ends in "0B " without the line break.
    f.Memo2->setPlainText(Repeat("0A ", 1024) + "\n0B");
    f.Button25Click();
    EXPECT_EQ(w.Boxes.Texts,
              QStringList{"There are too many datas to fomat,but the max length is 1024."});
    EXPECT_EQ(f.Memo2->toPlainText(), Repeat("0A ", 1024) + "0B ");
}

TEST(SendWindow, StringToHexAddsALine) {
    SendWindow w(0);
    TSplitViewForm& f = *w.Form;
    f.Memo2->setPlainText("first");
    f.Memo3->setPlainText("AB");
    // The converted text goes on a line of its own below what Memo2 holds. The second text is
    // trimmed first, so just the break between A and B becomes 0D 0A.
    f.Button9Click();
    f.Memo3->setPlainText(" A\nB \n");
    f.Button9Click();
    EXPECT_EQ(f.Memo2->toPlainText(), "first\n41 42 \n41 0D 0A 42 ");
}

// ---- Block send -------------------------------------------------------------

TEST(SendWindow, BlockSendTextAndHex) {
    SendWindow w(1);
    TSplitViewForm& f = *w.Form;
    TKvComPortObj* obj = w.Open(0);
    ASSERT_TRUE(obj);
    const qsizetype from = obj->LogMemo()->Count();
    f.Memo2->setPlainText(" AT\nOK \n");
    f.ComboBox6->setCurrentIndex(0);
    f.Button8Click();
    // As text, the block is trimmed, its line break goes out as CR LF and another CR LF ends it.
    // In the log that last ending opens the empty line before the hexadecimal echo.
    EXPECT_EQ(w.Ptys[0]->readSent(), QByteArray("AT\r\nOK\r\n"));
    f.Memo2->setPlainText("01 02 0a");
    f.ComboBox6->setCurrentIndex(1);
    f.Button8Click();
    // As hexadecimal, the three bytes go out bare, with no ending. The length is given so that the
    // bytes are compared as data.
    EXPECT_EQ(w.Ptys[0]->readSent(), QByteArray("\x01\x02\x0A", 3));
    EXPECT_EQ(LinesFrom(obj->LogMemo(), from), (QStringList{"> AT", "OK", "", "> 01 02 0A "}));
    f.Button7Click();
    EXPECT_TRUE(f.Memo2->toPlainText().isEmpty());
}

// ---- Message grid -----------------------------------------------------------

TEST(SendWindow, CheckColumnToggles) {
    SendWindow w(0);
    TSplitViewForm& f = *w.Form;
    QTableWidget* g = f.StringGrid1;
    // The grid's page has to be shown before cells can be clicked or drawn.
    f.TabSet3->setCurrentIndex(1);
    ASSERT_FALSE(f.FCheck.isNull());
    ASSERT_FALSE(f.FNoCheck.isNull());
    EXPECT_NE(f.FCheck.toImage(), f.FNoCheck.toImage());
    // The click below uses viewport coordinates, so row 3 must be scrolled into view first.
    g->scrollToItem(g->item(3, 0));
    auto click = [&](int row, int col) {
        const QRect r = g->visualRect(g->model()->index(row, col));
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, r.center());
    };
    // A click in the check column sets the tick and moves the current cell on to the message in
    // column 2, where editing is allowed.
    click(3, 1);
    EXPECT_EQ(g->item(3, 1)->text(), "1");
    EXPECT_EQ(g->currentRow(), 3);
    EXPECT_EQ(g->currentColumn(), 2);
    EXPECT_NE(g->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The second click takes the tick away by writing an empty text.
    click(3, 1);
    EXPECT_EQ(g->item(3, 1)->text(), "");
    // Selecting a check cell turns editing off; no editor opens there.
    g->setCurrentCell(4, 1);
    EXPECT_EQ(g->editTriggers(), QAbstractItemView::NoEditTriggers);
    g->setCurrentCell(4, 3);
    EXPECT_NE(g->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The row numbers' header row is not a message row.
    EXPECT_TRUE(g->isRowHidden(0));
    EXPECT_EQ(g->columnWidth(0), 50);
    EXPECT_EQ(g->columnWidth(1), 25);
    // Drawing the column paints the glyphs: a ticked row's cell shows the
    // ticked glyph, an unticked row's the other one, both over the cell's base.
    click(3, 1);
    ASSERT_EQ(g->item(3, 1)->text(), "1");
    ASSERT_TRUE(g->item(5, 1) == nullptr || g->item(5, 1)->text().isEmpty());
    g->scrollToItem(g->item(3, 0));
    g->horizontalScrollBar()->setValue(0);
    // The images are cut out of a grab of the viewport, so both cells must lie wholly inside it.
    for (int row : {3, 5})
        ASSERT_TRUE(g->viewport()->rect().contains(g->visualRect(g->model()->index(row, 1))));
    auto cell = [&](int row) {
        const QRect r = g->visualRect(g->model()->index(row, 1));
        // In this format a pixel reads back with full alpha, as QColor::rgb gives it, so the
        // pixels can be compared with the base color directly.
        return g->viewport()->grab().toImage().copy(r).convertToFormat(QImage::Format_RGB32);
    };
    const QImage ticked = cell(3), plain = cell(5);
    ASSERT_FALSE(ticked.isNull());
    ASSERT_EQ(ticked.size(), plain.size());
    const QRgb base = g->palette().base().color().rgb();
    // Counts the pixels that differ from the background. Both cells must have some, since an
    // unticked cell draws a glyph too and is not left blank.
    auto marks = [&](const QImage& img) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += img.pixel(x, y) != base;
        return n;
    };
    EXPECT_GT(marks(ticked), 0);
    EXPECT_GT(marks(plain), 0);
    EXPECT_TRUE(ticked != plain);
    // Ticking the other row paints it like the first.
    click(5, 1);
    EXPECT_TRUE(cell(5) == ticked);
}

TEST(SendWindow, RowNumberClickSendsOnceHeaderNothing) {
    SendWindow w(1);
    TSplitViewForm& f = *w.Form;
    TKvComPortObj* obj = w.Open(0);
    ASSERT_TRUE(obj);
    f.TabSet3->setCurrentIndex(1);
    QTableWidget* g = f.StringGrid1;
    // Row 2 has a message with blanks around it, which go before sending. Row 3 has blanks alone,
    // which counts as empty.
    g->setItem(2, 2, new QTableWidgetItem(" ping "));
    g->setItem(3, 2, new QTableWidgetItem("   "));
    g->scrollToItem(g->item(2, 0));
    const QRect r = g->visualRect(g->model()->index(2, 0));
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(w.Ptys[0]->readSent(), QByteArray("ping\r\n"));
    EXPECT_EQ(g->currentRow(), 2);
    EXPECT_LE(g->currentColumn(), 2);
    // An empty message, the header and a click while the chart page shows send nothing.
    f.StringGrid1FixedCellClick(0, 3);
    const QRect h = g->horizontalHeader()->rect();
    QTest::mouseClick(g->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(g->columnWidth(0) / 2, h.height() / 2));
    f.StringGrid1FixedCellClick(0, 0);
    f.Notebook2->setCurrentIndex(f.Notebook2->count() - 2);
    // Row 2 has a message and was sent above, so it is the page shown that keeps it from going out
    // now.
    f.StringGrid1FixedCellClick(0, 2);
    // One read covers the three handler calls and the click on the header.
    EXPECT_EQ(w.Ptys[0]->readSent(), QByteArray());
}

// ---- Loop sending ------------------------------------------------------------

TEST(SendWindow, LoopCounts) {
    SendWindow w(1);
    TSplitViewForm& f = *w.Form;
    TKvComPortObj* obj = w.Open(0);
    ASSERT_TRUE(obj);
    // With sent data hidden, the message lines expected below come from the list written at the
    // start and not from the sending. That is why they appear once even for three passes.
    f.CheckBox5->setChecked(false);
    obj->SetShowSendedLog(false);
    f.Edit5->setValue(15);
    w.Tick(1, "a");
    // Ticked but empty: it has a line in the list, yet nothing is sent for it. One pass is
    // therefore a and b, each with CR LF, 6 bytes.
    w.Tick(2, "");
    w.Tick(4, " b ");
    struct Case {
        int count;
        QStringList header;
        QStringList counts;
    } cases[] = {
        {1,
         {"The following data will be sent to device periodic,Loop Count: 1"},
         {"Loop Count --> 1"}},
        {3,
         {"The following data will be sent to device periodic,Loop Count: 3"},
         {"Loop Count --> 3", "Loop Count --> 2", "Loop Count --> 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const qsizetype from = obj->LogMemo()->Count();
        f.Edit22->setValue(c.count);
        f.Button1Click();
        EXPECT_TRUE(f.Timer1->isActive());
        EXPECT_EQ(f.Timer1->interval(), 15);
        EXPECT_TRUE(w.WaitLoopEnd());
        ASSERT_FALSE(f.Timer1->isActive());
        // No pass after the last: a pass still due would fire before a timer
        // that expires two intervals later.
        ASSERT_TRUE(w.RunTimersDue(2 * f.Timer1->interval()));
        EXPECT_EQ(w.Ptys[0]->readSent(), Repeat("a\r\nb\r\n", c.count).toLatin1());
        // The count lines go down, from the number asked for to 1, one for each pass.
        const QStringList expected = c.header + QStringList{"a", "", "b"} + c.counts;
        EXPECT_EQ(LinesFrom(obj->LogMemo(), from), expected);
    }

    // Count 0 runs until stopped, without count lines.
    const qsizetype from = obj->LogMemo()->Count();
    f.Edit22->setValue(0);
    const int64_t sentBefore = obj->ComSentCount();
    f.Button1Click();
    // 18 bytes are three passes of 6.
    EXPECT_TRUE(QTest::qWaitFor([&] { return obj->ComSentCount() >= sentBefore + 18; }, 5000));
    f.Button3Click();
    EXPECT_FALSE(f.Timer1->isActive());
    // Gives a pass that was still due after the stop the time to show itself.
    ASSERT_TRUE(w.RunTimersDue(2 * f.Timer1->interval()));
    const QByteArray sent = w.Ptys[0]->readSent();
    EXPECT_GE(sent.count("a\r\nb\r\n"), 3);
    // A stop leaves whole passes on the line, so the size is a multiple of 6.
    EXPECT_EQ(sent.size() % 6, 0);
    EXPECT_EQ(LinesFrom(obj->LogMemo(), from), (QStringList{"a", "", "b"}));
}

TEST(SendWindow, LoopRefusals) {
    SendWindow w(1);
    TSplitViewForm& f = *w.Form;
    TKvComPortObj* obj = w.Open(0);
    ASSERT_TRUE(obj);
    f.Edit5->setValue(10);
    w.Tick(1, "x");
    // Row 1 is ticked and has a message, so the switch alone is the reason for this refusal.
    f.CheckBox19->setChecked(false);
    qsizetype from = obj->LogMemo()->Count();
    f.Button1Click();
    EXPECT_EQ(LinesFrom(obj->LogMemo(), from),
              QStringList{"The Loop enable switch is not be checked."});
    EXPECT_FALSE(f.Timer1->isActive());

    f.CheckBox19->setChecked(true);
    // The tick goes but the message stays: a message without a tick does not count as data to
    // send.
    f.StringGrid1->item(1, 1)->setText(QString());
    from = obj->LogMemo()->Count();
    f.Button1Click();
    EXPECT_EQ(LinesFrom(obj->LogMemo(), from),
              QStringList{"No data to send, please select data item by click checkbox item."});
    EXPECT_FALSE(f.Timer1->isActive());
    EXPECT_EQ(w.Ptys[0]->readSent(), QByteArray());
}

// Each loop goes to the device current at its start, not to the first one ever used.
TEST(SendWindow, LoopTargetFollowsEachStart) {
    SendWindow w(2);
    TSplitViewForm& f = *w.Form;
    TKvComPortObj* a = w.Open(0);
    TKvComPortObj* b = w.Open(1);
    ASSERT_TRUE(a && b);
    f.Edit5->setValue(10);
    f.Edit22->setValue(2);
    w.Tick(1, "m");
    // Opening the second port left it selected, so the first has to be chosen again.
    w.Select(0);
    f.Button1Click();
    EXPECT_TRUE(w.WaitLoopEnd());
    // The target remains known after the loop has ended, until the next start changes it.
    EXPECT_EQ(f.LoopTarget(), a);
    EXPECT_EQ(w.Ptys[0]->readSent(), QByteArray("m\r\nm\r\n"));
    w.Select(1);
    f.Button1Click();
    EXPECT_EQ(f.LoopTarget(), b);
    EXPECT_TRUE(w.WaitLoopEnd());
    EXPECT_EQ(w.Ptys[1]->readSent(), QByteArray("m\r\nm\r\n"));
    // The first port's line was emptied above, so any byte here would have come from the second
    // loop.
    EXPECT_EQ(w.Ptys[0]->readSent(), QByteArray());
}

TEST(SendWindow, IntervalAndCountBoxes) {
    SendWindow w(0);
    TSplitViewForm& f = *w.Form;
    // Digits and backspace (8) pass. The handler takes the key by reference and turns a refused
    // one into 13, so a 13 comes back unchanged but refused.
    struct Case {
        char16_t in;
        bool passes;
    } cases[] = {{u'0', true},  {u'9', true},  {8, true},   {u'a', false},
                 {u',', false}, {u'-', false}, {13, false}, {u' ', false}};
    for (const Case& c : cases) {
        QChar k(c.in);
        EXPECT_EQ(TSplitViewForm::Edit5KeyPress(k), c.passes) << int(c.in);
        EXPECT_EQ(k, c.passes ? QChar(c.in) : QChar(13));
        QChar k2(c.in);
        EXPECT_EQ(TSplitViewForm::Edit22KeyPress(k2), c.passes);
    }
    f.Edit5->setFocus();
    f.Edit5->selectAll();
    // The whole number is selected, so an accepted letter would have replaced it.
    QTest::keyClicks(f.Edit5, "ab");
    EXPECT_EQ(f.Edit5->value(), 1000);
    f.Edit5->selectAll();
    // The typed number reaches the timer at once, without a loop being started.
    QTest::keyClicks(f.Edit5, "250");
    EXPECT_EQ(f.Edit5->value(), 250);
    EXPECT_EQ(f.Timer1->interval(), 250);
    // The count box moves only by its arrows.
    f.Edit22->setValue(1);
    QTest::keyClicks(f.Edit22, "7");
    EXPECT_EQ(f.Edit22->value(), 1);
    f.Edit22->stepUp();
    EXPECT_EQ(f.Edit22->value(), 2);
    // The number of passes to run follows the box as it is stepped.
    EXPECT_EQ(f.FTimer1Timer_Count, 2);
}

// ---- File send ----------------------------------------------------------------

struct FileCase {
    // The folder and its files are deleted with this object, so it has to live as long as the test
    // uses the paths.
    QTemporaryDir Dir;
    QString Write(const QString& name, const QByteArray& data) {
        const QString path = Dir.filePath(name);
        // The local file is closed on return, so the data is written out before the path is used.
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(data);
        return path;
    }
};

TEST(SendWindow, FileSendEchoesPiecesAndSendsExactBytes) {
    SendWindow w(1);
    TSplitViewForm& f = *w.Form;
    TKvComPortObj* obj = w.Open(0);
    ASSERT_TRUE(obj);
    f.ComboBox6->setCurrentIndex(1); // the file goes out as it is, whatever the format
    FileCase files;
    QByteArray data;
    // The values wrap past 255 and include control characters and bytes above 127, which any text
    // conversion on the way would change.
    for (int k = 0; k < 100; ++k)
        data.append(char(k * 7 + 1));
    const QString path = files.Write("hundred.bin", data);
    // Takes the place of the file dialog and returns the path it would have given.
    f.OpenDialog1Execute = [&] { return path; };
    qsizetype from = obj->LogMemo()->Count();
    f.Button23Click();
    EXPECT_EQ(LinesFrom(obj->LogMemo(), from),
              (QStringList{" ", "File Name: " + path, "File Size: 100 Bytes",
                           "This file have been loaded,press the left-bottom button to start "
                           "sending"}));
    EXPECT_EQ(f.FullFileNameLoaded, path);
    // Locked against others while loaded.
    {
        // A flock belongs to the opening of the file and not to the process, so a second opening
        // in this same program is refused like another program's.
        const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR);
        ASSERT_GE(fd, 0);
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);
    }
    from = obj->LogMemo()->Count();
    f.Button24Click();
    EXPECT_EQ(w.Ptys[0]->read(100), data);
    QStringList expected{"> Start Sending File:" + path};
    // The echo shows 32 bytes a line: 100 bytes make three full lines and one of 4.
    for (int at = 0; at < 100; at += 32) {
        QString line;
        // Without the cast a byte above 127 could become negative and print with leading f digits.
        for (int k = at; k < std::min(at + 32, 100); ++k)
            line += QStringLiteral("%1 ").arg(uint8_t(data[k]), 2, 16, QLatin1Char('0')).toUpper();
        expected << line;
    }
    expected << QString::fromUtf8("File have been sent successfully。");
    EXPECT_EQ(LinesFrom(obj->LogMemo(), from), expected);
    // Entry 0 is the start line, so entry 4 is the last piece: 4 bytes of 3 characters each.
    EXPECT_EQ(expected[4].size(), 12);
    EXPECT_TRUE(f.FullFileNameLoaded.isEmpty());
    EXPECT_EQ(f.FileStream, nullptr);
    // Unloaded: the lock is gone, and a second press does nothing.
    {
        // The same attempt as before now succeeds, as the send closed its file.
        const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR);
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);
    }
    // With nothing loaded the press adds no line, sends no byte and shows no box.
    from = obj->LogMemo()->Count();
    f.Button24Click();
    EXPECT_EQ(obj->LogMemo()->Count(), from);
    EXPECT_EQ(w.Ptys[0]->readSent(), QByteArray());
    EXPECT_TRUE(w.Boxes.Texts.isEmpty());
}

TEST(SendWindow, FileSendEdgeSizes) {
    SendWindow w(1);
    TSplitViewForm& f = *w.Form;
    TKvComPortObj* obj = w.Open(0);
    ASSERT_TRUE(obj);
    FileCase files;
    const QString empty = files.Write("empty.bin", QByteArray());
    // 5 MiB is 5242880 bytes, so this file is one byte over and the next one just fits.
    const QString big = files.Write("big.bin", QByteArray(5242881, 'x'));
    const QString exact = files.Write("exact.bin", QByteArray(5242880, 'y'));

    f.OpenDialog1Execute = [&] { return empty; };
    f.Button23Click();
    qsizetype from = obj->LogMemo()->Count();
    f.Button24Click();
    // An empty file is sent as a success: the start and end lines appear with no piece between
    // them.
    EXPECT_EQ(LinesFrom(obj->LogMemo(), from),
              (QStringList{"> Start Sending File:" + empty,
                           QString::fromUtf8("File have been sent successfully。")}));
    EXPECT_EQ(w.Ptys[0]->readSent(), QByteArray());

    // A file of exactly 5 MiB loads; a second load replaces it silently.
    f.OpenDialog1Execute = [&] { return exact; };
    f.Button23Click();
    EXPECT_EQ(f.FullFileNameLoaded, exact);
    f.OpenDialog1Execute = [&] { return big; };
    from = obj->LogMemo()->Count();
    f.Button23Click();
    // The refusal comes after the usual lines of a load, the one saying it is loaded included. The
    // file loaded before is gone as well, so the send button then has nothing to send.
    EXPECT_EQ(LinesFrom(obj->LogMemo(), from),
              (QStringList{" ", "File Name: " + big, "File Size: 5242881 Bytes",
                           "This file have been loaded,press the left-bottom button to start "
                           "sending",
                           "This file size is too biger,only support less then 5M size file."}));
    EXPECT_TRUE(f.FullFileNameLoaded.isEmpty());
    from = obj->LogMemo()->Count();
    f.Button24Click();
    EXPECT_EQ(obj->LogMemo()->Count(), from);

    // Cancelling the dialog, a missing file and a file locked by another program load nothing.
    f.OpenDialog1Execute = [] { return QString(); };
    f.Button23Click();
    f.OpenDialog1Execute = [&] { return files.Dir.filePath("missing.bin"); };
    f.Button23Click();
    // The count is still compared with the one taken before the last press of the send button, so
    // the cancelled dialog and the missing file are both covered.
    EXPECT_EQ(obj->LogMemo()->Count(), from);
    const QString locked = files.Write("locked.bin", "abc");
    // The lock lives as long as this descriptor, so it is closed after the load has been tried.
    const int fd = ::open(locked.toLocal8Bit().constData(), O_RDWR);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    f.OpenDialog1Execute = [&] { return locked; };
    f.Button23Click();
    ::close(fd);
    EXPECT_EQ(LinesFrom(obj->LogMemo(), from),
              QStringList{"Can not open the file: " + locked + " (in use by another program)"});
    EXPECT_EQ(f.FileStream, nullptr);
    EXPECT_TRUE(w.Boxes.Texts.isEmpty());
}

TEST(SendWindow, FileSendRefusals) {
    SendWindow w(1);
    TSplitViewForm& f = *w.Form;
    FileCase files;
    const QString path = files.Write("a.bin", "abc");
    f.OpenDialog1Execute = [&] { return path; };
    // The port is selected but not opened, so the load is refused before a file is opened.
    w.Select(0);
    TKvComPortObj* obj = f.GetDeciceByFullName(w.Name(0));
    ASSERT_TRUE(obj);
    // Not open yet: the port has no view, so its line shows as a box too.
    f.Button23Click();
    EXPECT_TRUE(w.Boxes.Texts.contains("     Device was closed,please open a device.     "));
    EXPECT_EQ(f.FileStream, nullptr);

    ASSERT_TRUE(w.Open(0));
    w.Boxes.Texts.clear();
    f.Button23Click();
    ASSERT_NE(f.FileStream, nullptr);
    f.Button2Click(); // close
    ASSERT_FALSE(obj->Connected());
    // The port closed between loading and sending. The press sends nothing but does not unload, so
    // the file can go out once the port is open again.
    f.Button24Click();
    EXPECT_EQ(f.FullFileNameLoaded, path); // stays loaded
    EXPECT_EQ(w.Ptys[0]->readSent(), QByteArray());
}

TEST(SendWindow, ButtonsIdleDuringALongSend) {
    SendWindow w(1);
    TSplitViewForm& f = *w.Form;
    TKvComPortObj* obj = w.Open(0);
    ASSERT_TRUE(obj);
    FileCase files;
    QByteArray data(256 * 1024, '\0');
    // The pattern repeats every 251 bytes, which does not divide the usual block sizes, so a block
    // lost, doubled or swapped would change the data.
    for (int k = 0; k < data.size(); ++k)
        data[k] = char(k % 251);
    const QString path = files.Write("long.bin", data);
    const QString other = files.Write("other.bin", "zz");
    f.OpenDialog1Execute = [&] { return path; };
    f.Button23Click();
    // Were the load button to work during the send, it would now pick this other file, and the
    // loaded name would differ.
    f.OpenDialog1Execute = [&] { return other; };
    // Posted before the send starts, the presses run at the first moment the
    // send lets the event loop run, which is while it is sending.
    bool probed = false, sawSending = false;
    QMetaObject::invokeMethod(
        &f,
        [&] {
            probed = true;
            sawSending = f.FileSending();
            f.Button23Click();
            f.Button24Click();
            EXPECT_EQ(f.FullFileNameLoaded, path);
        },
        Qt::QueuedConnection);
    // Must read from before the send starts: a pseudo-terminal holds far less than 256 KiB, and
    // with no reader the send would stall.
    Drain drain(w.Ptys[0]->masterFd());
    f.Button24Click();
    // Button24Click returns when the send is over, so the reader can be told to stop here.
    const QByteArray got = drain.Finish();
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    // Without this the checks inside the posted function could be missed, as they count for
    // nothing if it did not run.
    EXPECT_TRUE(probed);
    EXPECT_TRUE(sawSending);
    EXPECT_TRUE(f.FullFileNameLoaded.isEmpty());
    EXPECT_EQ(obj->LogMemo()->Line(obj->LogMemo()->Count() - 1),
              QString::fromUtf8("File have been sent successfully。"));
}

TEST(SendWindow, ClearButtonsAndDataFolder) {
    SendWindow w(1);
    TSplitViewForm& f = *w.Form;
    QString opened;
    // Takes the place of the desktop's folder window and keeps the path it was asked to show.
    f.ShellOpenFolder = [&](const QString& p) { opened = p; };
    f.Button6Click();
    EXPECT_EQ(opened, f.KelvaroCfgDir);

    // No open port and the main page current: the main log is emptied.
    ASSERT_GT(f.Memo1->Count(), 0);
    f.Button10Click();
    EXPECT_EQ(f.Memo1->Count(), 0);

    TKvComPortObj* obj = w.Open(0);
    ASSERT_TRUE(obj);
    ASSERT_TRUE(w.Ptys[0]->write("data\r\n"));
    // The line and its CR LF are 6 bytes. They are waited for, so that none arrives after the
    // counts are cleared.
    ASSERT_TRUE(QTest::qWaitFor([&] { return obj->ComReceiveCount() == 6; }, 3000));
    f.Button5Click();
    EXPECT_EQ(obj->ComReceiveCount(), 0);
    EXPECT_EQ(obj->LogMemo()->Count(), 0);
    // Button5 has already emptied the log, so a new line gives Button10 something to clear.
    obj->Log("again");
    f.Button10Click();
    EXPECT_EQ(obj->LogMemo()->Count(), 0);
}

// Closing the window in the middle of a send frees the port; the send stops
// and the file is released.
TEST(SendWindow, ClosingDuringASendStopsIt) {
    SendWindow w(1);
    TSplitViewForm& f = *w.Form;
    // The port's pointer is not kept, because closing the window frees the port.
    ASSERT_TRUE(w.Open(0));
    FileCase files;
    const QString path = files.Write("long.bin", QByteArray(512 * 1024, 'q'));
    f.OpenDialog1Execute = [&] { return path; };
    f.Button23Click();
    ASSERT_NE(f.FileStream, nullptr);
    // Posted before the send starts, the close runs at the first moment the
    // send lets the event loop run, which is while it is sending.
    bool closedWhileSending = false;
    QMetaObject::invokeMethod(
        &f,
        [&] {
            closedWhileSending = f.FileSending();
            f.close();
        },
        Qt::QueuedConnection);
    Drain drain(w.Ptys[0]->masterFd());
    f.Button24Click();
    const QByteArray got = drain.Finish();
    EXPECT_TRUE(closedWhileSending);
    // Fewer bytes than the file has show that the send broke off and did not run to its end before
    // the window closed.
    EXPECT_LT(got.size(), 512 * 1024);
    EXPECT_EQ(f.FileStream, nullptr);
    EXPECT_TRUE(f.KvComPortList().empty());
}

TEST(SendWindow, ALineOfMegabytesIsCutInTheSendBoxWithAMessage) {
    const qsizetype bound = TKvSendBox::kMaxLine;
    // The last field is the number of lines cut, not of characters removed.
    struct Case {
        const char* name;
        QString text;
        QString kept;
        int cut;
    };
    const QString longLine(1024 * 1024, QLatin1Char('x'));
    const Case cases[] = {
        {"short lines", QStringLiteral("AA BB\nCC"), QStringLiteral("AA BB\nCC"), 0},
        {"one line of a megabyte", longLine, QString(bound, QLatin1Char('x')), 1},
        {"between short ones", QStringLiteral("a\n") + longLine + QStringLiteral("\nb"),
         QStringLiteral("a\n") + QString(bound, QLatin1Char('x')) + QStringLiteral("\nb"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The text is clipped in place, so each case works on a copy.
        QString text = c.text;
        EXPECT_EQ(KvClipLongLines(text, bound), c.cut);
        EXPECT_EQ(text, c.kept);
    }
    // Pasted into the window's box: cut, and said in the main log.
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    QApplication::clipboard()->setText(longLine);
    // One long line of 1 MiB goes through the box's own paste, and what stays is exactly the first
    // part up to the bound.
    f.Memo2->paste();
    EXPECT_EQ(f.Memo2->toPlainText().size(), bound);
    EXPECT_TRUE(f.Memo1->Text().contains(QStringLiteral("longer than %1").arg(bound)));
}
