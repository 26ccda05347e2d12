// The main window with real pseudo-terminals listed through KELVARO_EXTRA_PORTS
// and a temporary data directory.
#include "formats/KvDataDir.h"
#include "port/KvComPortObj.h"
#include "shell/KvLang.h"
#include "shell/KvSplitViewForm.h"
#include "shell/KvViewLimit.h"
#include "support/KvChild.h"
#include "support/KvPrint.h"
#include "support/KvPty.h"
#include "support/KvWait.h"
#include "support/KvWindowFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

// Takes the main window through its whole life: start with an empty data folder, opening and
// closing ports, receiving, saving logs and settings, a device's removal, and shut-down.
// TWindowFixture supplies the window, the pseudo-terminals behind its ports and the folder it
// writes to. Button2Click acts on the selected port and opens or closes it depending on its state,
// so tests call Select first and keep track of which ports are open. Logs and settings are checked
// on disk, with expected text taken from the view before a close can remove it. One test starts
// the built program as a child process instead, because it is about ending on a signal.
TEST(MainWindow, StartsWithAnEmptyDataDirectory) {
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    EXPECT_TRUE(QDir(f.KelvaroCfgDir + QStringLiteral("Setting")).exists());
    EXPECT_TRUE(QDir(f.KelvaroCfgDir + QStringLiteral("Logs")).exists());
    EXPECT_EQ(f.windowTitle(), UiLanguageTexts(f.UILanguage).Title);
    EXPECT_EQ(f.TabSet2->tabText(0), UiLanguageTexts(f.UILanguage).Notebook2Page0);
    // The start-up banner opens the main log.
    EXPECT_TRUE(f.Memo1->Text().startsWith(StartupBannerLines(f.UILanguage).first()));
    EXPECT_EQ(f.Notebook2->count(), 3);
    EXPECT_EQ(f.TabSet2->count(), 3);
    EXPECT_EQ(f.TabSet3->count(), f.Notebook3->count());
    EXPECT_EQ(f.ComboBox7->count(), 5);
    EXPECT_EQ(f.ComboBox7->itemText(3), QStringLiteral("Kelvaro Protocol"));
    // Row numbers have four digits and a trailing blank, and row 0 is the heading, so row 1 reads
    // 0001 and row 999 reads 0999.
    EXPECT_EQ(f.StringGrid1->item(1, 0)->text(), QStringLiteral("0001 "));
    EXPECT_EQ(f.StringGrid1->item(999, 0)->text(), QStringLiteral("0999 "));
    EXPECT_EQ(f.ComboBox1->count(), 16);
    // The machine may have serial ports of its own, so the message for an empty list is checked
    // only when the list really is empty.
    if (f.ComboBoxEx1->count() == 0) {
        // With no device the button offers to open and says so when pressed.
        f.Button2Click();
        EXPECT_TRUE(f.Memo1->Text().contains(QLatin1String("No device found")));
    }
    EXPECT_FALSE(f.Timer1->isActive());
    EXPECT_FALSE(f.Timer2->isActive());
}

TEST(MainWindow, HotKeysOpenAndClosePanels) {
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    ASSERT_TRUE(f.SV_L->Opened() && f.SV_R->Opened());
    QTest::keyClick(f.Memo1, Qt::Key_F1);
    EXPECT_FALSE(f.SV_L->Opened());
    // With one panel already closed, Escape closes the other and does not reopen the first. Only
    // when both are closed does the next Escape open both.
    QTest::keyClick(f.Memo1, Qt::Key_Escape);
    EXPECT_FALSE(f.SV_L->Opened());
    EXPECT_FALSE(f.SV_R->Opened());
    QTest::keyClick(f.Memo1, Qt::Key_Escape);
    EXPECT_TRUE(f.SV_L->Opened() && f.SV_R->Opened());
    QTest::keyClick(f.Memo1, Qt::Key_F2);
    EXPECT_FALSE(f.SV_R->Opened());
    // A width of 10 is set while the panel is closed. Opening it must not bring back a panel too
    // narrow to use, so the width becomes 300.
    f.SV_R->SetOpenedWidth(10);
    QTest::keyClick(f.Memo1, Qt::Key_F2);
    EXPECT_TRUE(f.SV_R->Opened());
    EXPECT_EQ(f.SV_R->OpenedWidth(), 300);
}

TEST(MainWindow, WindowMenuEntries) {
    TWindowFixture w(0);
    QStringList texts;
    for (QAction* a : w.Form->SystemMenu()->actions())
        if (!a->isSeparator())
            texts << a->text();
    // The window's own entries, then the workspace, pane and merged view commands after them.
    EXPECT_EQ(texts,
              (QStringList{"Theme", "Keep At The Top Always ", "Version :4.21", "Help Support",
                           "Save workspace…", "Open workspace", "Split view", "Merged view"}));
    w.Form->SystemCommand(1025);
    EXPECT_TRUE(w.Form->windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST(MainWindow, OpenShowReceiveAndClose) {
    TWindowFixture w(2);
    TSplitViewForm& f = *w.Form;
    // The list may also hold the machine's own ports, so their number is worked out as everything
    // beyond the fixture's two. After the refresh the total must be the same again, with no port
    // lost or listed twice.
    const size_t own = f.KvComPortList().size() - 2;
    ASSERT_GE(w.Index(0), 0);
    ASSERT_GE(w.Index(1), 0);
    const QString first = w.Name(0);
    const QString second = w.Name(1);
    EXPECT_EQ(f.ComboBoxEx1->currentIndex(), 0);
    w.Select(0);
    EXPECT_TRUE(f.Button2->text().startsWith(QStringLiteral("Open The Device【")))
        << f.Button2->text().toStdString();

    // The first port takes the main log view.
    f.Button2Click();
    TKvComPortObj* a = f.GetDeciceByFullName(first);
    ASSERT_TRUE(a && a->Connected());
    EXPECT_EQ(w.PageName(0), first);
    EXPECT_EQ(f.TabSet2->tabText(0), first);
    // The opening line comes last in the log, with a line break before it and a blank line after
    // it, so received data starts on a line of its own.
    EXPECT_TRUE(f.Memo1->Text().endsWith(QStringLiteral("\r\nDevice ") + first +
                                         QStringLiteral(" Was Opened.\r\n\r\n")));
    EXPECT_TRUE(f.Button2->text().startsWith(QStringLiteral("Close The Device【")))
        << f.Button2->text().toStdString();
    const QString logA = f.PortLogFileName(a);
    EXPECT_TRUE(logA.startsWith(f.KelvaroCfgDir + QStringLiteral("Logs/")));
    // The file is compared before any data has arrived, so opening the port must itself write the
    // opening line to disk.
    EXPECT_EQ(w.ReadFile(logA), w.FromOpening(f.Memo1->Text(), first));
    ASSERT_TRUE(w.Ptys[0]->write("hello\r\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Memo1->Text().contains(QLatin1String("hello")); },
                                KvWaitMs));

    // The second gets its own page before the waveform page.
    w.Select(1);
    f.Button2Click();
    TKvComPortObj* b = f.GetDeciceByFullName(second);
    ASSERT_TRUE(b && b->Connected());
    // Three pages before, four now: the second port's page is inserted at index 1, directly after
    // the main log page, while the first port needed no new one.
    ASSERT_EQ(f.Notebook2->count(), 4);
    EXPECT_EQ(w.PageName(1), second);
    EXPECT_EQ(f.TabSet2->tabText(1), second);
    EXPECT_NE(b->LogMemo(), f.Memo1);
    EXPECT_TRUE(b->LogMemo()->Text().contains(QStringLiteral("Device ") + second +
                                              QStringLiteral(" Was Opened.")));
    ASSERT_TRUE(w.Ptys[1]->write("world"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return b->LogMemo()->Text().contains(QLatin1String("world")); }, KvWaitMs));
    // The text is copied now because closing this port removes its page, and the saved file is
    // compared with it afterwards.
    const QString whole = b->LogMemo()->Text();

    // A refresh keeps both open and makes the first entry current.
    f.Button4Click();
    // The refresh rebuilds the selection but must not touch open ports: both stay connected,
    // although the current entry jumps back to index 0.
    EXPECT_TRUE(a->Connected() && b->Connected());
    EXPECT_EQ(f.ComboBoxEx1->currentIndex(), 0);
    EXPECT_EQ(f.KvComPortList().size(), own + 2);

    // Closing the second saves its whole log first and removes its page.
    w.Select(1);
    f.Button2Click();
    EXPECT_FALSE(b->Connected());
    EXPECT_EQ(f.Notebook2->count(), 3);
    EXPECT_EQ(w.ReadFile(f.PortLogFileName(b)), w.FromOpening(whole, second));
    EXPECT_TRUE(QFile::exists(f.PortSettingsFileName(second)));

    // Closing the first gives page 0 its name back and notes it in the main log.
    w.Select(0);
    f.Button2Click();
    EXPECT_FALSE(a->Connected());
    // Only the change away from the port's name is checked, as the page's own name depends on the
    // language.
    EXPECT_NE(w.PageName(0), first);
    EXPECT_TRUE(f.Memo1->Text().contains(QStringLiteral("Device ") + a->Port() +
                                         QStringLiteral(" Was Closed.")));
}

TEST(MainWindow, ClosingANeverOpenedDeviceWritesItsSettings) {
    TWindowFixture w(1);
    TSplitViewForm& f = *w.Form;
    const QString name = w.Name(0);
    // The port was never opened, so there is no log to save, yet the close must still write its
    // settings file.
    f.CloseDevice(name);
    EXPECT_TRUE(QFile::exists(f.PortSettingsFileName(name)));
    EXPECT_TRUE(w.ReadFile(f.PortSettingsFileName(name)).contains(QLatin1String("BaudRate=")));
}

TEST(MainWindow, OpenFailureKeepsTheLineAndAddsTheReason) {
    TWindowFixture w(1, {QStringLiteral("gone")});
    TSplitViewForm& f = *w.Form;
    const QString name = w.Name(0);
    // The path is removed after the window has listed the port, so the port can still be selected
    // but opening it has to fail.
    QFile::remove(w.Dir.filePath(QStringLiteral("gone")));
    w.Select(0);
    f.Button2Click();
    const QStringList lines = f.Memo1->Text().split(QStringLiteral("\r\n"));
    // There are two blanks before the name, and the line must match exactly. The reason is
    // expected on the very next line; its wording is left open and only an empty line counts as a
    // failure.
    const qsizetype at = lines.indexOf(QStringLiteral("Can not open  ") + name);
    ASSERT_GE(at, 0);
    ASSERT_LT(at + 1, lines.size());
    EXPECT_FALSE(lines[at + 1].isEmpty());
}

TEST(MainWindow, RemovalMatchesThePortExactly) {
    // One name is the beginning of the other, so a lookup that compared only the start or searched
    // for a part would mix up the two ports.
    TWindowFixture w(2, {QStringLiteral("ttyX1"), QStringLiteral("ttyX10")});
    TSplitViewForm& f = *w.Form;
    TKvComPortObj* one = f.GetDeciceByFullName(w.Name(0));
    TKvComPortObj* ten = f.GetDeciceByFullName(w.Name(1));
    ASSERT_TRUE(one && ten);
    EXPECT_EQ(f.GetDeciceByPort(w.Dir.filePath(QStringLiteral("ttyX1"))), one);
    EXPECT_EQ(f.GetDeciceByPort(w.Dir.filePath(QStringLiteral("ttyX10"))), ten);
    // An empty path must find no port, or a notice without a path could close one. The full name
    // is matched regardless of upper and lower case.
    EXPECT_EQ(f.GetDeciceByPort(QString()), nullptr);
    EXPECT_EQ(f.GetDeciceByFullName(w.Name(0).toUpper()), one);
    // A removal notice for ttyX1 closes ttyX1 only.
    w.Select(0);
    f.Button2Click();
    w.Select(1);
    f.Button2Click();
    ASSERT_TRUE(one->Connected() && ten->Connected());
    f.RefreshDeviceList(w.Dir.filePath(QStringLiteral("ttyX1")), 0x8004);
    EXPECT_FALSE(one->Connected());
    EXPECT_TRUE(ten->Connected());
}

TEST(MainWindow, FileNamesFromDeviceNamesStayInTheirFolder) {
    // Slashes and control characters become underscores, and so does a leading dot: "../../x"
    // turns into "_._.._x" and ".." into "_.". An empty name becomes a single underscore, so there
    // is always a file name to use.
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {
        {"../../x (/dev/ttyUSB0)", "_._.._x (_dev_ttyUSB0)"},
        {"CP2102 USB to UART (/dev/ttyUSB0)", "CP2102 USB to UART (_dev_ttyUSB0)"},
        {"..", "_."},
        {"a\nb\x01", "a_b_"},
        {"", "_"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KvSafeFileName(QString::fromUtf8(c.name)), QString::fromUtf8(c.file)) << c.name;
    TWindowFixture w(0);
    const QString path = w.Form->PortSettingsFileName(QStringLiteral("../../x (/dev/ttyUSB0)"));
    // Only the folder is compared: a device name with "../" in it must still give a file directly
    // in Setting.
    EXPECT_EQ(QFileInfo(path).absolutePath(),
              QFileInfo(w.Form->KelvaroCfgDir + QStringLiteral("Setting")).absoluteFilePath());
}

TEST(MainWindow, ClosingSavesLogsAndWritesTheDesktopLink) {
    TWindowFixture w(1);
    TSplitViewForm& f = *w.Form;
    f.CheckBox1->setChecked(true);
    w.Select(0);
    f.Button2Click();
    TKvComPortObj* a = f.GetDeciceByFullName(w.Name(0));
    ASSERT_TRUE(a && a->Connected());
    // The file name is asked for while the port is still listed. After the close the list is
    // empty, so neither the port nor the view should be used to work out what to expect.
    const QString log = f.PortLogFileName(a);
    ASSERT_TRUE(w.Ptys[0]->write("last words"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return f.Memo1->Text().contains(QLatin1String("last words")); }, KvWaitMs));
    const QString text = f.Memo1->Text();
    f.close();
    EXPECT_EQ(w.ReadFile(log), w.FromOpening(text, w.Name(0)));
    EXPECT_TRUE(f.KvComPortList().empty());
    EXPECT_TRUE(
        QFile::exists(w.Dir.filePath(QStringLiteral("Desktop/Kelvaro64 串口终端.desktop"))));
}

namespace {
// Whether the process has a handler for `signal`, from the mask the kernel shows.
bool CatchesSignal(qint64 pid, int signal) {
    // A process that has already ended has no status file, which counts as not catching the
    // signal.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // The line holds a hexadecimal mask in which signal n is bit n - 1. SIGTERM is 15, so a mask
    // of 4000 shifted right by 14 leaves 1.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    return false;
}
} // namespace

TEST(MainWindow, TerminateSignalClosesLikeTheCloseButton) {
    const QString program =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../src/app/Kelvaro64");
    // The path is relative to the test program's own folder. Where the program was not built, the
    // test is skipped and not failed.
    if (!QFile::exists(program))
        GTEST_SKIP() << "program not built";
    QTemporaryDir dir;
    KvChild p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform needs no display. The data folder and HOME both point into the
    // temporary folder, so the child neither reads nor changes the user's files, and its desktop
    // link can be found there.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KELVARO_DATA_DIR"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("HOME"), dir.path());
    env.remove(QStringLiteral("KELVARO_EXTRA_PORTS"));
    p.setProcessEnvironment(env);
    ASSERT_TRUE(p.start(program, {}));
    // The program is ready for the signal once it catches it, which it starts
    // doing after the window is built and shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return CatchesSignal(p.processId(), SIGTERM); }, 60000))
        << p.readAllStandardError().toStdString();
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(10000));
    // Separates a program that left by itself from one killed by the signal; the exit code means
    // something only in the first case.
    EXPECT_TRUE(p.normalExit());
    EXPECT_EQ(p.exitCode(), 0);
    // The close path ran: the desktop link is written at shut-down.
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("Desktop/Kelvaro64 串口终端.desktop"))));
}

TEST(MainWindow, APortsLogFileHoldsItsOwnOpeningsAndNothingElse) {
    TWindowFixture w(2);
    TSplitViewForm& f = *w.Form;
    // Each port takes the main view in turn; the first comes back once more.
    struct Step {
        int port;
        const char* data;
    };
    // Port 0 has two turns with different data, so its file must gather both, while port 1's turn
    // in between must not show up in it.
    const Step steps[] = {{0, "AAAA-from-C0"}, {1, "BBBB-from-C1"}, {0, "CCCC-from-C0"}};
    QString log[2];
    for (const Step& s : steps) {
        SCOPED_TRACE(s.data);
        w.Select(s.port);
        f.Button2Click();
        TKvComPortObj* obj = f.GetDeciceByFullName(w.Name(s.port));
        ASSERT_TRUE(obj && obj->Connected());
        // Each port is closed before the next is opened, so the main view is free every time and
        // both ports really share it. On pages of their own their logs could not mix, and the test
        // would prove nothing.
        ASSERT_EQ(obj->LogMemo(), f.Memo1);
        log[s.port] = f.PortLogFileName(obj);
        QByteArray lines;
        for (int k = 0; k < 3; ++k)
            lines += QByteArray(s.data) + "\r\n";
        ASSERT_TRUE(w.Ptys[s.port]->write(lines));
        // Waits for all three copies, so the close that follows does not cut off data still on its
        // way.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return f.Memo1->Text().count(QLatin1String(s.data)) == 3; }, KvWaitMs));
        w.Select(s.port);
        f.Button2Click();
        ASSERT_FALSE(obj->Connected());
    }
    const QString first = w.ReadFile(log[0]), second = w.ReadFile(log[1]);
    const QString opened1 = QStringLiteral("Device ") + w.Name(1) + QStringLiteral(" Was Opened.");
    // The file must begin at this port's own opening line, not at the start-up banner or at text
    // the other port left in the shared view.
    EXPECT_TRUE(second.startsWith(opened1)) << second.toStdString();
    EXPECT_FALSE(second.contains(QLatin1String("-from-C0"))) << second.toStdString();
    EXPECT_EQ(second.count(QLatin1String("BBBB-from-C1")), 3);
    // Received data starts a line of its own after the opening line.
    EXPECT_TRUE(second.contains(opened1 + QStringLiteral("\r\n"))) << second.toStdString();
    EXPECT_FALSE(first.contains(QLatin1String("-from-C1"))) << first.toStdString();
    EXPECT_EQ(first.count(QLatin1String("AAAA-from-C0")), 3) << first.toStdString();
    EXPECT_EQ(first.count(QLatin1String("CCCC-from-C0")), 3) << first.toStdString();
    // One opening line for each of the two turns: the second opening adds to the file and does not
    // replace what the first one saved.
    EXPECT_EQ(first.count(QStringLiteral("Device ") + w.Name(0) + QStringLiteral(" Was Opened.")),
              2);
}

TEST(MainWindow, KeepingAtMostNLinesInViewLosesNothing) {
    TWindowFixture w(1);
    TSplitViewForm& f = *w.Form;
    // Off by default.
    EXPECT_EQ(f.ViewLimit->Limit(), 0);
    f.ViewLimit->Box()->click();
    // The limit is switched on and set to 100 before the port is opened, so it applies from the
    // first byte received.
    f.ViewLimit->LinesBox()->setValue(100);
    ASSERT_EQ(f.ViewLimit->Limit(), 100);
    w.Select(0);
    f.Button2Click();
    TKvComPortObj* a = f.GetDeciceByFullName(w.Name(0));
    ASSERT_TRUE(a && a->Connected());
    const QString log = f.PortLogFileName(a);
    constexpr int kLines = 5000;
    QByteArray data;
    for (int k = 0; k < kLines; ++k)
        data += "reading " + QByteArray::number(k) + "\r\n";
    ASSERT_TRUE(w.Ptys[0]->write(data));
    // The view comes down to its limit once the lines are in the file.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Both conditions are needed: the last line shows that everything has arrived, and the
            // line count, with two lines of slack, shows that the view has been cut back since.
            return f.Memo1->Text().contains(QStringLiteral("reading %1").arg(kLines - 1)) &&
                   f.Memo1->Count() <= 100 + 2;
        },
        20000))
        << f.Memo1->Count();
    // The first line has left the view, so finding it in the file below shows it was saved before
    // it was dropped.
    EXPECT_FALSE(f.Memo1->Text().contains(QLatin1String("reading 0\r\n")));
    w.Select(0);
    f.Button2Click();
    // The last line ends the file without a line break.
    const QString file = w.ReadFile(log) + QStringLiteral("\r\n");
    EXPECT_TRUE(
        file.startsWith(QStringLiteral("Device ") + w.Name(0) + QStringLiteral(" Was Opened.")));
    // Every line is in the file, in order. Where a line came in two reads the
    // text path trims the first part before the second continues it, so
    // blanks and line breaks are left out of the comparison.
    auto squeezed = [](const QString& t) {
        // Keeps only characters above the blank, which drops blanks, CR, LF and other control
        // characters: "reading 42" with its line break becomes "reading42".
        QString out;
        for (QChar c : t)
            if (c.unicode() > ' ')
                out += c;
        return out;
    };
    // One unbroken string from reading0 to reading4999. A line that is missing, repeated or out of
    // place breaks the match, which counting the lines would not show.
    QString expected;
    for (int k = 0; k < kLines; ++k)
        expected += QStringLiteral("reading%1").arg(k);
    EXPECT_TRUE(squeezed(file).contains(expected)) << file.right(400).toStdString();
    // The number is kept for the next start.
    f.close();
    // A second window on the same data folder stands for the next start and must read back the
    // limit that the first one left there.
    auto next = std::make_unique<TSplitViewForm>();
    next->FormCreate();
    EXPECT_EQ(next->ViewLimit->Limit(), 100);
    next->CheckBox1->setChecked(false);
    next->close();
}
