// Reply rules on a receive path against pseudo-terminal devices: replies with
// their delay and captures, and a device that echoes a reply back.
#include "automation/KvReplyAgent.h"
#include "platform/TComPort.h"
#include "support/KvPty.h"
#include "support/KvWait.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <thread>

namespace {
TKvReplyRule AgentRule(TKvReplyRule::TKind kind, const QString& pattern, const QString& reply) {
    TKvReplyRule r;
    r.Kind = kind;
    r.Pattern = pattern;
    r.Reply = reply;
    return r;
}

// A serial component on a pty with an agent on its receive path.
struct TRig {
    KvPty Pty;
    TComPort Port;
    TKvReplyAgent Agent{&Port};
    QList<int> Replied;
    QList<int> Off;
    QByteArray Heard; // what the device read from the port
    TRig() {
        Port.SetPort(Pty.slavePath());
        Port.Open();
        Port.OnRxChar = [this](TComPort*, int) {
            char b[4096];
            int n;
            while ((n = Port.Read(b, sizeof b)) > 0)
                Agent.Feed(b, n);
        };
        Agent.Send = [this](const QByteArray& bytes) {
            Port.Write(bytes.constData(), int(bytes.size()));
            return QString();
        };
        Agent.OnReplied = [this](int rule, const QByteArray&, const QString&) { Replied << rule; };
        Agent.OnSwitchedOff = [this](int rule) { Off << rule; };
    }
    // Waits, with the events running, until the device heard `text`.
    bool WaitHeard(const QByteArray& text) {
        return QTest::qWaitFor(
            [&] {
                Heard += Pty.read(1 << 16, 1);
                return Heard.contains(text);
            },
            KvWaitMs);
    }
};
} // namespace

TEST(ReplyAgent, RepliesAfterTheirDelayWithCapturesAndOnce) {
    TRig rig;
    TKvReplyRule user =
        AgentRule(TKvReplyRule::Regex, QStringLiteral("user (\\w+);"), QStringLiteral("hi \\1\\r"));
    user.DelayMs = 150;
    user.Once = true;
    const auto problems = rig.Agent.SetRules(
        {user, AgentRule(TKvReplyRule::Text, QStringLiteral("mark"), QStringLiteral("marked"))});
    ASSERT_TRUE(problems.isEmpty());
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(rig.Pty.write("login as user bob; please"));
    ASSERT_TRUE(rig.WaitHeard("hi bob\r"));
    EXPECT_GE(t.elapsed(), 150);
    // Once: a second user gets no answer, while the other rule still does.
    rig.Heard.clear();
    ASSERT_TRUE(rig.Pty.write("user ann;"));
    ASSERT_TRUE(rig.Pty.write("mark"));
    ASSERT_TRUE(rig.WaitHeard("marked"));
    EXPECT_EQ(rig.Heard, QByteArray("marked"));
    EXPECT_EQ(rig.Replied, QList<int>({0, 1}));
}

TEST(ReplyAgent, AnEchoingDeviceSwitchesTheRuleOffOnce) {
    TRig rig;
    rig.Agent.SetRules(
        {AgentRule(TKvReplyRule::Text, QStringLiteral("ping"), QStringLiteral("ping")),
         AgentRule(TKvReplyRule::Text, QStringLiteral("mark"), QStringLiteral("marked"))});
    ASSERT_TRUE(rig.Pty.write("ping"));
    // The device sends back all it hears: the rule answers its own reply.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QByteArray got = rig.Pty.read(1 << 16, 1);
            if (!got.isEmpty())
                rig.Pty.write(got);
            return !rig.Off.isEmpty();
        },
        KvWaitMs));
    EXPECT_EQ(rig.Off, QList<int>({0}));
    EXPECT_EQ(rig.Replied.count(0), TKvReplyMatcher::kMaxPerSecond);
    // Off: a ping gets no answer now, a mark still does.
    rig.Pty.read(1 << 16, 50);
    rig.Heard.clear();
    ASSERT_TRUE(rig.Pty.write("ping mark"));
    ASSERT_TRUE(rig.WaitHeard("marked"));
    EXPECT_EQ(rig.Heard, QByteArray("marked"));
    EXPECT_EQ(rig.Off, QList<int>({0}));
}

TEST(ReplyAgent, FedOnAReceiveThreadSendsOnThePortsThread) {
    QObject context;
    TKvReplyAgent agent(&context);
    QList<QByteArray> sent;
    bool offThread = false;
    agent.Send = [&](const QByteArray& bytes) {
        offThread |= QThread::currentThread() != context.thread();
        sent << bytes;
        return QString();
    };
    TKvReplyRule ack = AgentRule(TKvReplyRule::Hex, QStringLiteral("AA 55"), QStringLiteral("06"));
    ack.ReplyHex = true;
    agent.SetRules(
        {ack, AgentRule(TKvReplyRule::Text, QStringLiteral("login: "), QStringLiteral("root\\r"))});
    std::thread receive([&] {
        agent.Feed("\xaa", 1);
        agent.Feed("\x55 board lo", 10);
        agent.Feed("gin: ", 5);
    });
    receive.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent.size() == 2; }, KvWaitMs));
    EXPECT_EQ(sent, QList<QByteArray>({"\x06", "root\r"}));
    EXPECT_FALSE(offThread);
}
