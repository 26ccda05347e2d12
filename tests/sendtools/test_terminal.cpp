// The port's log view on a pseudo-terminal: it shows what the device sent and
// nothing that was typed; Ctrl+C interrupts.
#include "support/KvPortFixture.h"
#include "support/KvPrint.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

// Types keys into the port's view while a pseudo-terminal plays the device, then checks the bytes
// that reached the device and the lines shown. Each test builds its own fixture, which focuses the
// view first so that keys land there; Key and keyClicks type, Chunk supplies device output, and
// Sent reads back what the port wrote.
struct Terminal : TPortFixture {
    Terminal() { View()->setFocus(); }
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(View(), key, mods);
    }
    QByteArray Sent() { return Pty.readSent(); }
};

} // namespace

TEST(Terminal, TypedKeysNeverEnterTheLogNorTheLine) {
    Terminal t;
    ASSERT_TRUE(t.Obj->Connected());
    // A line still arriving ends the view.
    const int64_t before = t.Obj->ComReceiveCount();
    ASSERT_TRUE(t.Chunk("temp:24.8,hum:4"));
    // The first chunk is 15 bytes, so the count must reach before + 15 while the line is still
    // unfinished. The 3 bytes of "4\r\n" then bring it to 18 and complete "hum:44", showing that
    // the keys typed between left the line alone.
    ASSERT_TRUE(t.WaitShown(before + 15));
    QTest::keyClicks(t.View(), QStringLiteral("he"));
    t.Key(Qt::Key_Return);
    t.Key(Qt::Key_Backspace);
    t.Key(Qt::Key_Up);
    ASSERT_TRUE(t.Chunk("4\r\n"));
    ASSERT_TRUE(t.WaitShown(before + 18));
    EXPECT_TRUE(t.View()->ReadOnly());
    QStringList received;
    for (qsizetype i = 0; i < t.View()->Count(); ++i)
        if (t.View()->Line(i).contains(QLatin1String("temp")))
            received << t.View()->Line(i);
    EXPECT_EQ(received, QStringList{QStringLiteral("temp:24.8,hum:44")});
    EXPECT_EQ(t.Sent(), QByteArray());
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
        // The counter must agree with the device: it grows by 1 for Ctrl+C alone and by 0 for the
        // other three cases.
        EXPECT_EQ(t.Obj->ComSentCount(), before + c.sent.size());
    }
}

TEST(Terminal, KeysOfAClosedPortSendNothing) {
    Terminal t;
    t.Obj->Close();
    t.Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(t.Sent(), QByteArray());
}
