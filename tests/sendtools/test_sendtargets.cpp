// The ports a command line goes to: ticks that follow the open ports, and a
// line sent once to each ticked port with that port's own ending.
#include "sendtools/KvSendTargets.h"

#include <gtest/gtest.h>

#include <vector>

TEST(SendTargets, EachTickedPortOnceWithItsOwnEnding) {
    TKvSendTargets t;
    t.SetPorts({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    EXPECT_FALSE(t.Several());
    t.SetTicked(QStringLiteral("C"), true);
    t.SetTicked(QStringLiteral("A"), true);
    t.SetTicked(QStringLiteral("A"), true);
    t.SetTicked(QStringLiteral("nowhere"), true);
    EXPECT_EQ(t.TickedPorts(), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    std::vector<QString> sent;
    const QStringList missed = t.Send(
        QStringLiteral("reset"),
        [](const QString& port) {
            return port == QLatin1String("A") ? QStringLiteral("\r") : QStringLiteral("\n");
        },
        [&](const QString& port, const QString& line, const QString& ending) {
            sent.push_back(port + QLatin1Char(':') + line + ending);
            return port != QLatin1String("C");
        });
    EXPECT_EQ(sent,
              (std::vector<QString>{QStringLiteral("A:reset\r"), QStringLiteral("C:reset\n")}));
    EXPECT_EQ(missed, QStringList{QStringLiteral("C")});
    // A port that closed loses its tick; one that comes back is not ticked again.
    t.SetPorts({QStringLiteral("B"), QStringLiteral("C")});
    EXPECT_EQ(t.TickedPorts(), QStringList{QStringLiteral("C")});
    t.SetPorts({QStringLiteral("A"), QStringLiteral("C")});
    EXPECT_EQ(t.TickedPorts(), QStringList{QStringLiteral("C")});
    t.UntickAll();
    EXPECT_FALSE(t.Several());
}
