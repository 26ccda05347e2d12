// The port's log view as a terminal, on a pseudo-terminal.
#include "support/KvPortFixture.h"
#include "support/KvPrint.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

struct Terminal : TPortFixture {
    Terminal() {
        View()->setFocus();
        EXPECT_TRUE(View()->ReadOnly());
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(View(), key, mods);
    }
    void Type(const char* text) { QTest::keyClicks(View(), QString::fromLatin1(text)); }
    QByteArray Sent() { return Pty.readSent(); }
    // Plays the device's prompt, as the receive path shows it.
    void Prompt(const QByteArray& text) {
        const int64_t before = Obj->ComReceiveCount();
        ASSERT_TRUE(Chunk(text));
        ASSERT_TRUE(WaitShown(before + text.size()));
    }
};

} // namespace

TEST(Terminal, FirstEnterSendsCrLfAndMakesTheViewWritable) {
    Terminal t;
    ASSERT_TRUE(t.Obj->Connected());
    t.Key(Qt::Key_Return);
    EXPECT_EQ(t.Sent(), QByteArray("\r\n"));
    EXPECT_FALSE(t.View()->ReadOnly());
    t.Type("ls");
    EXPECT_TRUE(t.View()->Text().endsWith(QLatin1String("ls")));
    t.Key(Qt::Key_Return);
    EXPECT_EQ(t.Sent(), QByteArray("ls\r\n"));
    EXPECT_EQ(t.Obj->FCommandHistory, QStringList{"ls"});
    EXPECT_EQ(t.Obj->FCommandHistoryIndex, 0);
    EXPECT_TRUE(t.Obj->FCommadLineStr.isEmpty());
    // Again, and in other letter case: still one entry.
    t.Type("ls");
    t.Key(Qt::Key_Return);
    t.Type("LS");
    t.Key(Qt::Key_Return);
    EXPECT_EQ(t.Sent(), QByteArray("ls\r\nLS\r\n"));
    EXPECT_EQ(t.Obj->FCommandHistory, QStringList{"ls"});
    // Enter with nothing typed sends CR LF alone.
    t.Key(Qt::Key_Return);
    EXPECT_EQ(t.Sent(), QByteArray("\r\n"));
    EXPECT_EQ(t.Obj->FCommandHistory, QStringList{"ls"});
}

TEST(Terminal, TabSendsTheLineWithATab) {
    Terminal t;
    t.Key(Qt::Key_Return);
    t.Sent();
    t.Prompt("$ ");
    t.Type("cd /et");
    ASSERT_TRUE(t.View()->Text().endsWith(QLatin1String("cd /et")));
    t.Key(Qt::Key_Tab);
    EXPECT_EQ(t.Sent(), QByteArray("cd /et\t"));
    EXPECT_FALSE(t.View()->Text().contains(QLatin1String("cd /et")));
    // What remains of the line is the cleared key, which no send carries.
    EXPECT_TRUE(TrimControl(t.Obj->FCommadLineStr).isEmpty());
    EXPECT_EQ(t.Obj->FPreCommadLineStr, "cd /et");
    t.Key(Qt::Key_Return);
    EXPECT_EQ(t.Sent(), QByteArray("\r\n"));
    EXPECT_TRUE(t.Obj->FCommandHistory.isEmpty());
}

TEST(Terminal, CtrlCInterruptsOnlyWithCtrlAlone) {
    Terminal t;
    struct Case {
        Qt::KeyboardModifiers mods;
        QByteArray sent;
    } cases[] = {
        {Qt::ControlModifier, QByteArray("\x03", 1)},
        {Qt::ControlModifier | Qt::ShiftModifier, QByteArray()},
        {Qt::ControlModifier | Qt::AltModifier, QByteArray()},
        {Qt::NoModifier, QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mods));
        const int64_t before = t.Obj->ComSentCount();
        t.Key(Qt::Key_C, c.mods);
        EXPECT_EQ(t.Sent(), c.sent);
        EXPECT_EQ(t.Obj->ComSentCount(), before + c.sent.size());
    }
    // With something typed, Ctrl+C still sends only the interrupt.
    t.Key(Qt::Key_Return);
    t.Sent();
    t.Type("top");
    t.Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(t.Sent(), QByteArray("\x03", 1));
}

TEST(Terminal, ArrowsRecallHistory) {
    Terminal t;
    // Empty history: nothing happens, the caret stays.
    t.View()->SetCaret(0, 0);
    const QString before = t.View()->Text();
    t.Key(Qt::Key_Up);
    EXPECT_EQ(t.View()->Text(), before);
    EXPECT_EQ(t.View()->CaretLine(), 0);
    EXPECT_EQ(t.View()->CaretCol(), 0);

    t.Key(Qt::Key_Return);
    for (const char* cmd : {"a1", "b2", "c3"}) {
        t.Type(cmd);
        t.Key(Qt::Key_Return);
    }
    t.Sent();
    // The receive path trims the view, so the prompt's blank goes.
    t.Prompt("\r\n$ ");
    ASSERT_EQ(t.Obj->LastLineStr(), "$");
    auto last = [&] { return t.View()->Line(t.View()->Count() - 1); };
    // Newest first, then older, wrapping past the oldest.
    QStringList seen;
    for (int k = 0; k < 4; ++k) {
        t.Key(k % 2 ? Qt::Key_Down : Qt::Key_Up);
        seen << last();
    }
    EXPECT_EQ(seen, (QStringList{"$c3", "$b2", "$a1", "$c3"}));
    // Recalling changes only the view: Enter sends what was typed since.
    t.Key(Qt::Key_Return);
    EXPECT_EQ(t.Sent(), QByteArray("\r\n"));
    t.Prompt("\r\n$ ");
    t.Key(Qt::Key_Up);
    t.Type("x");
    t.Key(Qt::Key_Return);
    EXPECT_EQ(t.Sent(), QByteArray("x\r\n"));
}

TEST(Terminal, KeysOfAClosedPortAreNotCollected) {
    Terminal t;
    t.Obj->Close();
    t.View()->SetReadOnly(false);
    t.Type("ab");
    t.Key(Qt::Key_Return);
    EXPECT_TRUE(t.Obj->FCommadLineStr.isEmpty());
    EXPECT_TRUE(t.Obj->FCommandHistory.isEmpty());
    EXPECT_TRUE(t.View()->Text().contains(QLatin1String("ab")));
    t.Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(t.Sent(), QByteArray());
}

TEST(Terminal, BackspaceEditsTheCommandLine) {
    Terminal t;
    t.Key(Qt::Key_Return);
    t.Sent();
    t.Prompt("$ ");
    t.Type("lss");
    t.Key(Qt::Key_Backspace);
    EXPECT_EQ(t.Obj->FCommadLineStr, "ls");
    t.Key(Qt::Key_Return);
    EXPECT_EQ(t.Sent(), QByteArray("ls\r\n"));
}
