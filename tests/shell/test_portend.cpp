// A port that goes (hangs up or is removed) while rows of what it sent are
// still to be drawn: the line that says so comes behind every byte read from
// it, and the saved log ends as the view does. The notices are given at the
// moment the rows are furthest behind, as they can arrive.
#include "platform/KvDeviceNotify.h"
#include "port/KvComPortObj.h"
#include "port/KvComUIHandleThread.h"
#include "shell/KvSplitViewForm.h"
#include "support/KvWindowFixture.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

namespace {
QStringList LinesOf(const QString& text) {
    QStringList lines = text.split(QStringLiteral("\r\n"));
    while (!lines.isEmpty() && lines.back().trimmed().isEmpty())
        lines.pop_back();
    return lines;
}

// Bytes of a hexadecimal row (a row cut short where the data paused holds
// fewer), or 0 for another line.
qsizetype RowBytes(const QString& line) {
    static const QRegularExpression row(QStringLiteral("^[0-9A-F]{2}( [0-9A-F]{2})*(  |$)"));
    const QRegularExpressionMatch m = row.match(line);
    return m.hasMatch() ? (m.capturedLength(0) + 1) / 3 : 0;
}
} // namespace

TEST(PortEnd, LineThatSaysThePortWentFollowsEveryByteReadFromIt) {
    struct Case {
        const char* name;
        bool ownPage;
        bool removal;
    };
    // Device notices are given by the test, when the rows are still to be drawn.
    const TKvDeviceWatchOptions old = KvDeviceWatchDefaults();
    TKvDeviceWatchOptions slow = old;
    slow.SettleMs = 600000;
    slow.PollMs = 600000;
    KvSetDeviceWatchDefaults(slow);
    struct Restore {
        TKvDeviceWatchOptions Old;
        ~Restore() { KvSetDeviceWatchDefaults(Old); }
    } restore{old};
    const Case cases[] = {
        {"hang-up, main log view", false, false},
        {"hang-up, own page", true, false},
        {"removal, main log view", false, true},
        {"removal, own page", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TWindowFixture w(2, {QStringLiteral("ttyKVend0"), QStringLiteral("ttyKVend1")});
        TSplitViewForm& f = *w.Form;
        auto open = [&](int k) {
            w.Select(k);
            f.Button2Click();
            TKvComPortObj* obj = f.GetDeciceByFullName(w.Name(k));
            return obj && obj->Connected() ? obj : nullptr;
        };
        if (c.ownPage) {
            ASSERT_TRUE(open(0));
        }
        const int k = c.ownPage ? 1 : 0;
        TKvComPortObj* obj = open(k);
        ASSERT_TRUE(obj);
        f.ComboBox7->setCurrentIndex(rfHex);
        f.ComboBox7Change();
        ASSERT_EQ(obj->ReceiveFormat(), int(rfHex));
        TKvLogView* view = obj->LogMemo();
        ASSERT_TRUE(view);
        ASSERT_EQ(view == f.Memo1, !c.ownPage);

        // A removal can come while bytes still wait to be taken from the line:
        // more than the port stages.
        const qsizetype total =
            c.removal ? TKvComPortObj::kMaxStagedBytes + 256 * 1024 : 1024 * 1024;
        QByteArray data(total, Qt::Uninitialized);
        QRandomGenerator rng(5);
        for (char& b : data)
            b = char(rng.bounded(256));
        {
            // The display thread stands still until the notice comes. A hang-up
            // is told once every byte was taken from the line; a removal may
            // come while some still wait there.
            std::unique_lock<std::mutex> hold(obj->ComUIHandleThread()->PassMutex());
            ASSERT_TRUE(w.Ptys[k]->write(data));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return obj->ComReceiveCount() + (c.removal ? obj->BytesWaiting() : 0) >= total;
                },
                20000));
            if (c.removal) {
                ASSERT_TRUE(QFile::remove(w.Paths[k]));
            } else {
                w.Ptys[k]->closeMaster();
            }
        }
        // The notice at once, before the display thread can catch up.
        if (c.removal)
            f.DeviceChangeNotice(kDeviceRemoveComplete, w.Paths[k]);
        else
            f.PortLineEnded(obj, QStringLiteral("The line was hung up"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !obj->Connected(); }, 20000));
        const QString notice =
            c.removal ? QStringLiteral(" was removed") : QStringLiteral(" hung up: ");

        const QStringList shown = LinesOf(view->Text());
        const QStringList saved = LinesOf(w.ReadFile(f.PortLogFileName(obj)));
        for (int which = 0; which < 2; ++which) {
            const QStringList& lines = which == 0 ? shown : saved;
            SCOPED_TRACE(which == 0 ? "view" : "saved log");
            qsizetype bytes = 0, at = -1;
            for (qsizetype i = 0; i < lines.size(); ++i) {
                if (lines[i].contains(notice))
                    at = i;
                else
                    bytes += RowBytes(lines[i]);
            }
            EXPECT_EQ(bytes, total);
            // The port's own page hears of a removal only in the main log.
            if (c.ownPage && c.removal)
                continue;
            ASSERT_GE(at, 0);
            for (qsizetype i = at + 1; i < lines.size(); ++i)
                EXPECT_EQ(RowBytes(lines[i]), 0) << i - at << " lines behind the notice";
        }
        // The same last lines in the view and the saved log.
        ASSERT_GE(shown.size(), 3);
        ASSERT_GE(saved.size(), 3);
        EXPECT_EQ(saved.mid(saved.size() - 3), shown.mid(shown.size() - 3));
        if (!c.ownPage) {
            EXPECT_TRUE(shown.back().contains(QLatin1String(" Was Closed.")))
                << shown.back().toStdString();
        }
    }
}
