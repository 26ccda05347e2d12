// The command input of the main window over real pseudo-terminals: what is
// typed reaches the device once, the line ending and history of each port
// outlive the window, Ctrl+R searches, and the log keeps the device's lines.
#include "port/KvComPortObj.h"
#include "sendtools/KvCommandInput.h"
#include "shell/KvSplitViewForm.h"
#include "support/KvPrint.h"
#include "support/KvPty.h"
#include "support/KvWindowFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The lines of a view that hold `part`.
QStringList LinesWith(const TKvLogView* view, const char* part) {
    QStringList out;
    for (qsizetype i = 0; i < view->Count(); ++i)
        if (view->Line(i).contains(QLatin1String(part)))
            out << view->Line(i);
    return out;
}

struct CommandWindow : TWindowFixture {
    // The log shows what the device sent alone: sent data is not echoed.
    CommandWindow() {
        Open();
        Obj()->SetShowSendedLog(false);
    }
    TKvCommandInput* Input() const { return Form->CommandInput; }
    // Looked up by name on each call, since Restart builds a new window and a pointer kept from
    // before would belong to the old one.
    TKvComPortObj* Obj() const { return Form->GetDeciceByFullName(Name(0)); }
    KvPty& Pty() { return *Ptys[0]; }
    void Open() {
        Select(0);
        // The same button opens a closed port and closes an open one, so Open expects the port to
        // be closed.
        Form->Button2Click();
        ASSERT_TRUE(Obj()->Connected());
    }
    // The window closed and built again on the same data directory.
    void Restart() {
        StartWindow();
        Open();
    }
    void Line(const QString& text) {
        QTest::keyClicks(Input()->Edit(), text);
        QTest::keyClick(Input()->Edit(), Qt::Key_Return);
    }
    // A combo box emits activated for a user's choice but not for setCurrentIndex, so the signal
    // is emitted here to stand for that choice.
    void ChooseEnding(int index) { emit Input()->EndingBox()->activated(index); }
    // What the device got, once `n` bytes came.
    QByteArray Received(int n) { return Pty().read(n, 10000); }
};

} // namespace

TEST(CommandInput, TypingIntoTheLogSendsEachLineOnceInOrder) {
    CommandWindow w;
    TKvLogView* log = w.Obj()->LogMemo();
    ASSERT_NE(log, nullptr);
    for (int k = 0; k < 3; ++k) {
        // The keys go to the log view, not to the input's edit. Three times help with a CR makes
        // the 15 bytes read below.
        QTest::keyClicks(log, QStringLiteral("help"));
        QTest::keyClick(log, Qt::Key_Return);
    }
    EXPECT_EQ(w.Received(15), QByteArray("help\rhelp\rhelp\r"));
    // The 15 bytes are already taken, so anything left on the line would be a second sending.
    EXPECT_EQ(w.Pty().readSent(), QByteArray());
    EXPECT_TRUE(w.Input()->Edit()->text().isEmpty());
    // Sent data is not echoed in this window, so a line with help could only be typed letters that
    // got into the log.
    EXPECT_EQ(LinesWith(log, "help"), QStringList());
}

TEST(CommandInput, TypedLettersStayOutOfAStreamingBoardsLines) {
    CommandWindow w;
    TKvComPortObj* obj = w.Obj();
    TKvLogView* log = obj->LogMemo();
    // Waits on the total of bytes received since the count began, which is why the second call
    // adds both writes: 15 + 21.
    auto shown = [&](int64_t n) {
        return QTest::qWaitFor([&] { return obj->ComReceiveCount() >= n; }, 10000);
    };
    // The device's line stops halfway, at hum:4, so the letters he are typed while that line is
    // still open in the log. The rest of it arrives before the word is finished.
    ASSERT_TRUE(w.Pty().write("temp:24.8,hum:4"));
    ASSERT_TRUE(shown(15));
    QTest::keyClicks(log, QStringLiteral("he"));
    ASSERT_TRUE(w.Pty().write("4\r\ntemp:24.9,hum:45\r\n"));
    ASSERT_TRUE(shown(15 + 21));
    QTest::keyClicks(log, QStringLiteral("lp"));
    QTest::keyClick(log, Qt::Key_Return);
    // The two halves typed around the device's data leave as one line.
    EXPECT_EQ(w.Received(5), QByteArray("help\r"));
    // The count of received bytes says nothing about what the view shows, so the text is waited
    // for on its own.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return log->Text().contains(QLatin1String("temp:24.9,hum:45")); }, 10000));
    EXPECT_EQ(LinesWith(log, "temp"), (QStringList{QStringLiteral("temp:24.8,hum:44"),
                                                   QStringLiteral("temp:24.9,hum:45")}));
    // The log file holds them as they came.
    ASSERT_TRUE(w.Form->SavePortLog(obj));
    EXPECT_TRUE(w.ReadFile(w.Form->PortLogFileName(obj))
                    .contains(QLatin1String("temp:24.8,hum:44\r\ntemp:24.9,hum:45")));
}

TEST(CommandInput, EachEndingGoesAfterTheLine) {
    CommandWindow w;
    // The index is the place in the ending box: CR, LF, CR LF, none. With none, Return still sends
    // the line, just without anything after it.
    struct Case {
        int index;
        QByteArray wire;
    } cases[] = {{0, "x\r"}, {1, "x\n"}, {2, "x\r\n"}, {3, "x"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        w.ChooseEnding(c.index);
        w.Line(QStringLiteral("x"));
        EXPECT_EQ(w.Pty().readSent(), c.wire);
    }
}

TEST(CommandInput, HexadecimalSendFormatAppliesToTheLine) {
    CommandWindow w;
    w.Form->ComboBox6->setCurrentIndex(1);
    w.Form->ComboBox6Change();
    // The three hexadecimal bytes account for all that is sent: the CR comes from 0D, and an
    // ending added after the line would show as extra bytes.
    w.Line(QStringLiteral("41 42 0D"));
    EXPECT_EQ(w.Pty().readSent(), QByteArray("AB\r"));
}

TEST(CommandInput, HistoryAndEndingOfThePortOutliveTheWindow) {
    CommandWindow w;
    w.ChooseEnding(2);
    for (const char* cmd : {"a1", "b2", "c3"})
        w.Line(QString::fromLatin1(cmd));
    // Reading also empties the line, so the last check of this test sees just what the new window
    // sent.
    EXPECT_EQ(w.Pty().readSent(), QByteArray("a1\r\nb2\r\nc3\r\n"));
    w.Restart();
    // Taken after Restart, because the input belongs to the new window.
    QLineEdit* edit = w.Input()->Edit();
    EXPECT_EQ(w.Input()->EndingBox()->currentIndex(), 2);
    QTest::keyClicks(edit, QStringLiteral("dr"));
    QStringList seen;
    // Up twice gives c3 and b2, Down gives c3 and then dr, the text typed before the walk.
    for (Qt::Key key : {Qt::Key_Up, Qt::Key_Up, Qt::Key_Down, Qt::Key_Down}) {
        QTest::keyClick(edit, key);
        seen << edit->text();
    }
    EXPECT_EQ(seen, (QStringList{"c3", "b2", "c3", "dr"}));
    // The walk ended on the draft, so Up starts at the newest again. The line goes out with CR LF,
    // the ending chosen in the first window.
    QTest::keyClick(edit, Qt::Key_Up);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(w.Pty().readSent(), QByteArray("c3\r\n"));
}

TEST(CommandInput, CtrlRSearchesTheHistory) {
    CommandWindow w;
    // Esc reaches the search where it has the focus, as a user's key does.
    w.Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.Form.get()));
    for (const char* cmd : {"reset", "help", "read 5"})
        w.Line(QString::fromLatin1(cmd));
    // Drops the three lines just sent, so the later check sees what the search led to.
    w.Pty().readSent();
    QLineEdit* edit = w.Input()->Edit();
    QTest::keyClick(edit, Qt::Key_R, Qt::ControlModifier);
    QLineEdit* search = w.Input()->SearchEdit();
    ASSERT_TRUE(search->isVisible());
    // The match appears in the command line, not in the search box. Of reset, help, read 5 the
    // newest with re is read 5, and the next Ctrl+R passes over help to reset.
    QTest::keyClicks(search, QStringLiteral("re"));
    EXPECT_EQ(edit->text(), QStringLiteral("read 5"));
    QTest::keyClick(search, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), QStringLiteral("reset"));
    // Return in the search box closes it and keeps the match in the line. It takes the Return in
    // the line to get the one reset that the device receives.
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_FALSE(search->isVisible());
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(w.Pty().readSent(), QByteArray("reset\r"));
    // Esc gives back what was being written.
    QTest::keyClicks(edit, QStringLiteral("he"));
    // Nothing is typed into the search this time: the he already in the line is the query, so help
    // shows at once.
    QTest::keyClick(edit, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), QStringLiteral("help"));
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_EQ(edit->text(), QStringLiteral("he"));
}

TEST(CommandInput, FocusLandsThereWhenAPortOpensAndItFollowsThePortShown) {
    // Two ports and none open yet, so the input starts disabled.
    TWindowFixture w(2);
    w.Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.Form.get()));
    TKvCommandInput* input = w.Form->CommandInput;
    EXPECT_FALSE(input->isEnabled());
    for (int k = 0; k < 2; ++k) {
        w.Select(k);
        w.Form->Button2Click();
        EXPECT_TRUE(input->isEnabled());
        // Qt reports a focus widget only for an active window, hence the activation above.
        EXPECT_EQ(QApplication::focusWidget(), input->Edit());
        QTest::keyClicks(input->Edit(), QStringLiteral("p%1").arg(k));
        QTest::keyClick(input->Edit(), Qt::Key_Return);
        EXPECT_EQ(w.Ptys[size_t(k)]->readSent(), QStringLiteral("p%1\r").arg(k).toLatin1());
    }
    // Each port has a history of its own.
    for (int k : {0, 1}) {
        // There is one input for both ports, and showing a port's page puts that port's history
        // into it: p0 alone for the first, p1 alone for the second.
        w.Select(k);
        ASSERT_EQ(w.Form->Notebook2->currentWidget()->objectName(), w.Name(k));
        EXPECT_EQ(input->History().Entries(), QStringList{QStringLiteral("p%1").arg(k)});
    }
    // The main page's port closes: its page shows no open port any more.
    w.Select(0);
    // This press closes the port, as it is open.
    w.Form->Button2Click();
    EXPECT_FALSE(input->isEnabled());
}
