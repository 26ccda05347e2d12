// Serial devices that appear and vanish while the window runs: a symbolic link to a
// pseudo-terminal, listed in KELVARO_EXTRA_PORTS, is created and removed.
#include "platform/KvDeviceNotify.h"
#include "port/KvComPortObj.h"
#include "shell/KvSplitViewForm.h"
#include "support/KvPrint.h"
#include "support/KvPty.h"
#include "support/KvWait.h"
#include "support/KvWindowFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// Checks that the device list, the main log and the open ports follow devices that come and go.
// Most tests change a link on disk and then run the event loop until the log line, list entry or
// port state shows it, because the window learns of the change some time later. VirtualName builds
// the text under which the list shows such a link, so tests can look for it. The last test goes
// round the file system and hands notices straight to the window.
QString VirtualName(const QString& path) {
    return QStringLiteral("Virtual Serial Port (") + path + QLatin1Char(')');
}
} // namespace

TEST(DeviceNotices, ArrivalLogsAndRebuildsTheList) {
    // The third argument names a device that is listed but has no link yet; the test makes the
    // link itself.
    TWindowFixture w(2, {}, {QStringLiteral("ttyKV7")});
    TSplitViewForm& f = *w.Form;
    const QString link = w.Dir.filePath(QStringLiteral("ttyKV7"));
    // The second entry is made current so that index 0 at the end can only come from the rebuilt
    // list.
    w.Select(1);
    ASSERT_TRUE(QFile::link(w.Ptys[0]->slavePath(), link));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return f.ComboBoxEx1->findText(VirtualName(link)) >= 0; }, KvWaitMs));
    const QStringList lines = f.Memo1->Text().split(QStringLiteral("\r\n"));
    // Text may stand before "Device" on the line, and the path is escaped because it may hold
    // characters with a meaning in a pattern.
    const qsizetype at = lines.indexOf(QRegularExpression(QStringLiteral(".*Device ") +
                                                          QRegularExpression::escape(link) +
                                                          QStringLiteral(" was attached$")));
    ASSERT_GE(at, 0) << f.Memo1->Text().toStdString();
    // An empty line follows the notice; its index is checked before it is read.
    ASSERT_LT(at + 1, lines.size());
    EXPECT_TRUE(lines[at + 1].trimmed().isEmpty()) << lines[at + 1].toStdString();
    // The rebuilt list has its first entry current.
    EXPECT_EQ(f.ComboBoxEx1->currentIndex(), 0);
}

TEST(DeviceNotices, RemovalClosesTheOpenPortAndSavesItsLog) {
    TWindowFixture w(2, {QString(), QStringLiteral("ttyKV8")});
    TSplitViewForm& f = *w.Form;
    // The first port writes into the main log view; the linked one gets a page of its own.
    w.Select(0);
    f.Button2Click();
    w.Select(1);
    f.Button2Click();
    const QString name = w.Name(1);
    TKvComPortObj* obj = f.GetDeciceByFullName(name);
    ASSERT_TRUE(obj && obj->Connected());
    // Counted with both ports open, so the removed port's page is included and exactly one page
    // must go.
    const int pages = f.Notebook2->count();
    obj->Log(QStringLiteral("kept in the log"));
    ASSERT_TRUE(QFile::remove(w.Paths[1]));
    // What follows is read without further waiting: the notice, the page, the list entry and the
    // saved log must be done once the port reads as closed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !obj->Connected(); }, KvWaitMs));
    EXPECT_TRUE(f.Memo1->Text().contains(QStringLiteral("Device ") + w.Paths[1] +
                                         QStringLiteral(" was removed")));
    EXPECT_EQ(f.Notebook2->count(), pages - 1);
    EXPECT_LT(f.ComboBoxEx1->findText(name), 0);
    // The port object outlives its page, so it can still be asked for the name of its log.
    QFile log(f.PortLogFileName(obj));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << log.fileName().toStdString();
    EXPECT_TRUE(log.readAll().contains("kept in the log"));
    // The other port stays open.
    ASSERT_NE(f.GetDeciceByFullName(w.Name(0)), nullptr) << w.Name(0).toStdString();
    EXPECT_TRUE(f.GetDeciceByFullName(w.Name(0))->Connected()) << f.Memo1->Text().toStdString();
}

TEST(DeviceNotices, LinkAttachedRemovedAndAttachedAgainInOrder) {
    TWindowFixture w(1, {}, {QStringLiteral("ttyKV9")});
    TSplitViewForm& f = *w.Form;
    const QString link = w.Dir.filePath(QStringLiteral("ttyKV9"));
    const QString attached = QStringLiteral("Device ") + link + QStringLiteral(" was attached");
    const QString removed = QStringLiteral("Device ") + link + QStringLiteral(" was removed");
    // Each step waits for its line: a change undone before it is looked at is no change.
    auto waitFor = [&](const QString& line, int count) {
        // The count must be equal, not just reached: a line logged too often can let the wait run
        // out.
        return QTest::qWaitFor([&] { return f.Memo1->Text().count(line) == count; }, KvWaitMs);
    };
    ASSERT_TRUE(QFile::link(w.Ptys[0]->slavePath(), link));
    ASSERT_TRUE(waitFor(attached, 1)) << f.Memo1->Text().toStdString();
    EXPECT_GE(f.ComboBoxEx1->findText(VirtualName(link)), 0);
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(waitFor(removed, 1)) << f.Memo1->Text().toStdString();
    EXPECT_LT(f.ComboBoxEx1->findText(VirtualName(link)), 0);
    ASSERT_TRUE(QFile::link(w.Ptys[0]->slavePath(), link));
    // The first line is still in the log, so the second arrival brings the count to 2.
    ASSERT_TRUE(waitFor(attached, 2)) << f.Memo1->Text().toStdString();
    EXPECT_GE(f.ComboBoxEx1->findText(VirtualName(link)), 0);

    const QString text = f.Memo1->Text();
    const qsizetype first = text.indexOf(attached);
    const qsizetype gone = text.indexOf(removed);
    // Starting one character behind the first match finds the second arrival, which must lie
    // behind the removal.
    const qsizetype again = text.indexOf(attached, first + 1);
    EXPECT_LT(first, gone);
    EXPECT_LT(gone, again);
    EXPECT_EQ(text.count(removed), 1);
}

TEST(DeviceNotices, PathListedWhileRunningIsFollowedWithoutAnArrival) {
    // As the command line's --open lists a device the list did not show.
    TWindowFixture w(1);
    TSplitViewForm& f = *w.Form;
    KvPty extra;
    const QString link = w.Dir.filePath(QStringLiteral("ttyKV5"));
    ASSERT_TRUE(QFile::link(extra.slavePath(), link));
    // The paths are joined with a colon. The first port's path is kept in the value, so that only
    // the link is new.
    qputenv("KELVARO_EXTRA_PORTS", (w.Paths[0] + QLatin1Char(':') + link).toLocal8Bit());
    // Rebuilds the list from the changed variable. The link is then known without an arrival
    // notice, yet its removal must still be seen.
    f.Button4Click();
    ASSERT_GE(f.ComboBoxEx1->findText(VirtualName(link)), 0);
    ASSERT_TRUE(QFile::remove(link));
    const QString removed = QStringLiteral("Device ") + link + QStringLiteral(" was removed");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Memo1->Text().contains(removed); }, KvWaitMs));
    EXPECT_FALSE(f.Memo1->Text().contains(QStringLiteral("Device ") + link +
                                          QStringLiteral(" was attached")));
    EXPECT_LT(f.ComboBoxEx1->findText(VirtualName(link)), 0);
}

TEST(DeviceNotices, UnrelatedEventsChangeNothing) {
    TWindowFixture w(1);
    TSplitViewForm& f = *w.Form;
    w.Select(0);
    const QString before = f.Memo1->Text();
    const int index = f.ComboBoxEx1->currentIndex();
    // First a code the window does not act on, with a listed path, then the two known codes with
    // no path. A notice needs both a known code and a path to have an effect.
    f.DeviceChangeNotice(0x8006, w.Paths[0]);
    f.DeviceChangeNotice(kDeviceArrival, QString());
    f.DeviceChangeNotice(kDeviceRemoveComplete, QString());
    EXPECT_EQ(f.Memo1->Text(), before);
    EXPECT_EQ(f.ComboBoxEx1->currentIndex(), index);
}
