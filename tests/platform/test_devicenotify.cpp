// Device notices without the window: extra ports as symbolic links to real
// pseudo-terminals, and a device folder of the test's own where nodes come
// and go (udev stays out of it).
#include "platform/KvDeviceNotify.h"
#include "support/KvPty.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

namespace {
int FailingInotify(int) {
    errno = EMFILE;
    return -1;
}

int OpenDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

struct DeviceWatch : ::testing::Test {
    QTemporaryDir Dir;
    TKvDeviceWatchOptions Options;
    std::vector<std::pair<int, QString>> Seen;
    int HidLooks = 0;

    void SetUp() override {
        Options.Udev = false;
        Options.DevDir = Dir.filePath(QStringLiteral("dev"));
        ASSERT_TRUE(QDir().mkpath(Options.DevDir));
    }
    void TearDown() override { qunsetenv("KELVARO_EXTRA_PORTS"); }

    void List(const QStringList& paths) {
        qputenv("KELVARO_EXTRA_PORTS", paths.join(QLatin1Char(':')).toLocal8Bit());
    }
    std::unique_ptr<TKvDeviceNotifier> Make() {
        auto n = std::make_unique<TKvDeviceNotifier>(Options, nullptr);
        n->OnChange = [this](int kind, const QString& path) { Seen.emplace_back(kind, path); };
        n->OnHidChange = [this] { ++HidLooks; };
        return n;
    }
    bool WaitForNotices(size_t count) {
        return QTest::qWaitFor([&] { return Seen.size() >= count; }, 5000);
    }
    void MakeNode(const QString& name) {
        QFile f(QDir(Options.DevDir).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
    }
};

const std::pair<int, QString> Arrival(const QString& p) {
    return {kDeviceArrival, p};
}
const std::pair<int, QString> Removal(const QString& p) {
    return {kDeviceRemoveComplete, p};
}

TEST_F(DeviceWatch, ListedLinkComesGoesIsReplacedAndLosesItsTarget) {
    auto first = std::make_unique<KvPty>();
    KvPty second;
    const QString link = Dir.filePath(QStringLiteral("ttyLinked"));
    List({link});
    auto n = Make();
    ASSERT_TRUE(n->UsesInotify());
    EXPECT_FALSE(n->Polling());
    EXPECT_TRUE(n->Settled());

    ASSERT_TRUE(QFile::link(first->slavePath(), link));
    ASSERT_TRUE(WaitForNotices(1));
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(WaitForNotices(2));
    ASSERT_TRUE(QFile::link(first->slavePath(), link));
    ASSERT_TRUE(WaitForNotices(3));
    // The same path over another device: the old one went, a new one came.
    const QString temp = Dir.filePath(QStringLiteral("ttyLinked.new"));
    ASSERT_TRUE(QFile::link(second.slavePath(), temp));
    ASSERT_EQ(::rename(QFile::encodeName(temp).constData(), QFile::encodeName(link).constData()),
              0);
    ASSERT_TRUE(WaitForNotices(5));
    // Taken away and made again before anyone looked: another device too.
    // Then the pseudo-terminal behind the link closes: the link leads nowhere.
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(first->slavePath(), link));
    ASSERT_TRUE(WaitForNotices(7));
    first.reset();
    ASSERT_TRUE(WaitForNotices(8));

    const std::vector<std::pair<int, QString>> expected = {
        Arrival(link), Removal(link), Arrival(link), Removal(link),
        Arrival(link), Removal(link), Arrival(link), Removal(link)};
    EXPECT_EQ(Seen, expected);
    EXPECT_EQ(HidLooks, 0);
}

TEST_F(DeviceWatch, ListedPathInFoldersNotYetThere) {
    KvPty pty;
    const QString folder = Dir.filePath(QStringLiteral("later/deeper"));
    const QString link = folder + QStringLiteral("/ttyLater");
    List({link});
    auto n = Make();
    EXPECT_FALSE(n->Polling());
    // Each folder is looked at before the next one comes.
    const QStringList steps = {Dir.filePath(QStringLiteral("later")), folder};
    for (const QString& step : steps) {
        const int looks = n->Rescans();
        ASSERT_TRUE(QDir().mkdir(step));
        ASSERT_TRUE(QTest::qWaitFor([&] { return n->Rescans() > looks && n->Settled(); }, 5000));
    }
    ASSERT_TRUE(QFile::link(pty.slavePath(), link));
    ASSERT_TRUE(WaitForNotices(1));
    EXPECT_EQ(Seen, (std::vector<std::pair<int, QString>>{Arrival(link)}));
}

TEST_F(DeviceWatch, BurstOfNodeChangesIsLookedAtOnce) {
    // Wide enough for a slow machine to make the 50 changes within it.
    Options.SettleMs = 300;
    auto n = Make();
    const int before = n->Rescans();
    // Nodes come one by one, read as they come: 47 tty nodes made and taken
    // away again, and 3 HID nodes.
    for (int k = 0; k < 50; ++k) {
        if (k % 16 == 15)
            MakeNode(QStringLiteral("hidraw%1").arg(k));
        else if (k % 2 == 0)
            MakeNode(QStringLiteral("ttyBurst%1").arg(k));
        else
            ASSERT_TRUE(QFile::remove(
                QDir(Options.DevDir).filePath(QStringLiteral("ttyBurst%1").arg(k - 1))));
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return n->Rescans() > before && n->Settled(); }, 5000));
    EXPECT_EQ(n->Rescans(), before + 1);
    EXPECT_EQ(HidLooks, 1);
    // Files in a folder are no serial devices.
    EXPECT_TRUE(Seen.empty());
}

TEST_F(DeviceWatch, PollsWhenInotifyIsUnavailable) {
    Options.InotifyInit = FailingInotify;
    Options.PollMs = 50;
    KvPty pty;
    const QString link = Dir.filePath(QStringLiteral("ttyPolled"));
    List({link});
    auto n = Make();
    EXPECT_FALSE(n->UsesInotify());
    EXPECT_TRUE(n->Polling());
    ASSERT_TRUE(QFile::link(pty.slavePath(), link));
    ASSERT_TRUE(WaitForNotices(1));
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(WaitForNotices(2));
    EXPECT_EQ(Seen, (std::vector<std::pair<int, QString>>{Arrival(link), Removal(link)}));
    // HID nodes are looked for by the same timed look.
    MakeNode(QStringLiteral("hidraw3"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return HidLooks == 1; }, 5000));
}

TEST_F(DeviceWatch, NotifiersGiveBackTheirDescriptorsAndThreads) {
    KvPty pty;
    List({pty.slavePath(), Dir.filePath(QStringLiteral("absent"))});
    Options.SettleMs = 0;
    const int before = OpenDescriptors();
    for (int k = 0; k < 20; ++k) {
        auto n = Make();
        // Some go with a change waiting, some while the system's list is
        // being taken on the notifier's thread.
        if (k % 2 == 0) {
            MakeNode(QStringLiteral("ttyGone%1").arg(k));
            ASSERT_TRUE(QTest::qWaitFor([&] { return !n->Settled(); }, 5000));
            if (k % 4 == 0)
                QCoreApplication::processEvents();
        }
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

} // namespace
