// Unusable folders, hand-edited files and failed opens: the window says so
// and loses nothing.
#include "formats/KvIni.h"
#include "port/KvComPortObj.h"
#include "shell/KvSplitViewForm.h"
#include "support/KvPrint.h"
#include "support/KvTmpfs.h"
#include "support/KvWait.h"
#include "support/KvWindowFixture.h"

#include <QScreen>
#include <QTemporaryFile>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {
// A regular file where a folder must be: no one can create the folder.
void Block(const QString& path) {
    // The file is left empty, and f closes it on leaving the scope. The parent folder must exist,
    // since QFile creates no folders. A failed ASSERT_TRUE returns from this helper alone; the
    // caller runs on.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// The button opens a closed port and closes an open one, so port k must be closed on entry. The
// object comes back even when the open failed; callers check Connected() themselves.
TKvComPortObj* Open(TWindowFixture& w, int k) {
    w.Select(k);
    w.Form->Button2Click();
    return w.Form->GetDeciceByFullName(w.Name(k));
}

// A second window on the data folder of the first, as the next start.
std::unique_ptr<TSplitViewForm> Restart(TWindowFixture& w) {
    // close() saves what the next window is to read, and reset() ends the first window before the
    // second is built. w.Form is null until the caller stores the result, and a reference taken
    // from *w.Form before the call dangles afterwards.
    w.Form->close();
    w.Form.reset();
    auto f = std::make_unique<TSplitViewForm>();
    f->FormCreate();
    f->CheckBox1->setChecked(false);
    f->show();
    return f;
}
} // namespace

// Blocks one path per case, starts a window on it and counts the message in the main log. The
// message must name the path and the system's reason, and the window must keep the size it has
// with a usable folder.
TEST(Robustness, UnusableDataFolderIsToldAtStartUp) {
    // The window's size with a fresh data folder: the designed values.
    QSize designed;
    {
        // The data folder inside is not made here, so the window starts with none. f is destroyed
        // before fresh, in reverse order of declaration, so the temporary folder outlasts the
        // window.
        QTemporaryDir fresh;
        qputenv("KELVARO_DATA_DIR", fresh.filePath(QStringLiteral("data")).toLocal8Bit());
        qputenv("KELVARO_EXTRA_PORTS", QByteArray());
        TSplitViewForm f;
        f.FormCreate();
        f.CheckBox1->setChecked(false);
        designed = f.size();
        f.close();
    }
    struct Case {
        const char* blocked; // inside the data folder; empty: the data folder itself
        bool folder;         // a folder where a file must be, else a file where a folder must be
        int error;
    };
    // Opening a path that runs through a regular file fails with ENOTDIR; opening a folder for
    // writing fails with EISDIR.
    for (const Case c : {Case{"", false, ENOTDIR}, Case{"Setting", false, ENOTDIR},
                         Case{"Logs", false, ENOTDIR}, Case{"Setting/Kelvaro.ini", true, EISDIR}}) {
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data"));
        QString blocked = data;
        // With an empty name the data folder itself is blocked and must not exist yet. Otherwise
        // it is made first, because Block cannot make a parent: "Logs" becomes data/Logs.
        if (*c.blocked) {
            QDir().mkpath(data);
            blocked = data + QLatin1Char('/') + QLatin1String(c.blocked);
        }
        // For Setting/Kelvaro.ini mkpath makes both levels, so the settings folder is usable and
        // the file in it is not.
        if (c.folder)
            ASSERT_TRUE(QDir().mkpath(blocked));
        else
            Block(blocked);
        qputenv("KELVARO_DATA_DIR", data.toLocal8Bit());
        qputenv("KELVARO_EXTRA_PORTS", QByteArray());
        TSplitViewForm f;
        f.FormCreate();
        f.CheckBox1->setChecked(false);
        const QString text = f.Memo1->Text();
        // The colon ends the path in the match. Without it, when the data folder itself is
        // blocked, a message about something below that folder would be counted too.
        EXPECT_EQ(text.count(QStringLiteral("Unable to write to ") + blocked + QLatin1Char(':')), 1)
            << c.blocked << "\n"
            << text.toStdString();
        // The wording of strerror depends on the system and locale, so it is fetched here instead
        // of being spelled out.
        EXPECT_TRUE(text.contains(QString::fromLocal8Bit(std::strerror(c.error)))) << c.blocked;
        // The designed values, and a window that works on.
        EXPECT_EQ(f.size(), designed) << c.blocked;
        f.Button4Click();
        f.close();
    }
}

// Closes the window with a port open while part of its data folder cannot be written. The port's
// log, the port's settings and Kelvaro.ini are separate saves, and the failure of one must not
// stop the others.
TEST(Robustness, EachSaveAtExitStandsAlone) {
    struct Case {
        const char* name;
        bool settingIsFile; // else Kelvaro.ini is a folder
    };
    for (const Case c :
         {Case{"configuration file is a folder", false}, Case{"settings folder is a file", true}}) {
        SCOPED_TRACE(c.name);
        TWindowFixture w(1);
        TSplitViewForm& f = *w.Form;
        TKvComPortObj* a = Open(w, 0);
        ASSERT_TRUE(a && a->Connected());
        // Words without blanks: a blank where two reads meet is trimmed away.
        ASSERT_TRUE(w.Ptys[0]->write("first-line\r\nlast-line\r\n"));
        // Bytes arrive in order, so once the last line is in the view the first is there too.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return a->LogMemo()->Text().contains(QLatin1String("last-line")); }, KvWaitMs));
        const QString log = f.PortLogFileName(a);
        const QString settings = f.PortSettingsFileName(w.Name(0));
        const QString setting = f.KelvaroCfgDir + QStringLiteral("Setting");
        // The folder must go before a file can take its name. In the other case mkpath makes it
        // again with Kelvaro.ini as a folder inside, which leaves room for the port's settings
        // file.
        ASSERT_TRUE(QDir(setting).removeRecursively());
        if (c.settingIsFile)
            Block(setting);
        else
            ASSERT_TRUE(QDir().mkpath(f.ConfigFileName()));
        // Standard error of the close, in a file.
        QTemporaryFile err;
        ASSERT_TRUE(err.open());
        // Flushed before and after the switch, so that earlier output stays out of the file and
        // the output of close() gets into it.
        std::fflush(stderr);
        // The copy of descriptor 2 is what undoes the redirection. No assertion stands between
        // here and the restore, since an early return would leave standard error pointing at the
        // file.
        const int saved = ::dup(2);
        ::dup2(err.handle(), 2);
        f.close();
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        // dup2 shares the file offset with err, so after the writes it stands at the end. Without
        // the seek readAll() would find nothing.
        err.seek(0);
        const QString said = QString::fromLocal8Bit(err.readAll());
        // The port's log is saved all the same, and its settings where they can be.
        EXPECT_TRUE(w.ReadFile(log).contains(QLatin1String("last-line")));
        // With a file in place of the settings folder nothing can exist below it; with Kelvaro.ini
        // blocked the port's settings must still be there.
        EXPECT_EQ(QFileInfo::exists(settings), !c.settingIsFile);
        // Every failure is said on standard error and in the main log.
        QStringList failed = {f.ConfigFileName()};
        // One blocked file gives one message to look for, a blocked folder two: Kelvaro.ini and
        // the port's settings.
        if (c.settingIsFile)
            failed << settings;
        for (const QString& file : failed) {
            const QString line = QStringLiteral("Unable to write to ") + file;
            EXPECT_TRUE(said.contains(line)) << said.toStdString();
            EXPECT_TRUE(f.Memo1->Text().contains(line));
        }
    }
}

// Follows the message through its states: told when the port opens, silent while saving keeps
// failing, armed again by a save that works, then told a second time.
TEST(Robustness, PortLogThatCannotBeWrittenIsToldOncePerPort) {
    TWindowFixture w(2);
    TSplitViewForm& f = *w.Form;
    // The logs folder turns into a file while the window runs.
    const QString logs = f.KelvaroCfgDir + QStringLiteral("Logs");
    ASSERT_TRUE(QDir(logs).removeRecursively());
    Block(logs);
    TKvComPortObj* a = Open(w, 0);
    TKvComPortObj* b = Open(w, 1);
    ASSERT_TRUE(a && b && a->Connected() && b->Connected());
    const QString tell = QStringLiteral("Unable to write to ");
    // Opening alone must already bring the message, before the periodic saving is switched on.
    EXPECT_EQ(a->LogMemo()->Text().count(tell + f.PortLogFileName(a)), 1);
    EXPECT_EQ(b->LogMemo()->Text().count(tell + f.PortLogFileName(b)), 1);
    ASSERT_TRUE(w.Ptys[1]->write("kept text\r\n"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return b->LogMemo()->Text().contains(QLatin1String("kept text")); }, KvWaitMs));
    // Periodic saving fails again: nothing more is said.
    f.CheckBox8->click();
    // The timer's handler is called directly, so the test need not wait for the interval.
    f.Timer2Timer();
    f.Timer2Timer();
    // Counts the bare words without a file name, so a message about another file in this view
    // would fail the check as well.
    EXPECT_EQ(b->LogMemo()->Text().count(tell), 1);
    // Closing: the own page goes, the text that could not be saved stays with the port.
    w.Select(1);
    f.Button2Click();
    ASSERT_FALSE(b->Connected());
    EXPECT_TRUE(b->LogMemo()->Text().contains(QLatin1String("kept text")));
    // A save that works again re-arms the message.
    QFile::remove(logs);
    QDir().mkpath(logs);
    f.Timer2Timer();
    // This save must bring everything since the port's opening, with the part the failed saves
    // could not write.
    EXPECT_EQ(w.ReadFile(f.PortLogFileName(a)), w.FromOpening(f.Memo1->Text(), w.Name(0)));
    QFile::remove(f.PortLogFileName(a));
    QDir(logs).removeRecursively();
    Block(logs);
    f.Timer2Timer();
    // Two in all: one from the opening and one from this save. The two failed saves in between
    // added none.
    EXPECT_EQ(f.Memo1->Text().count(tell + f.PortLogFileName(a)), 2);
}

// The path of the selected device wins over the Port key in its settings file, while the other
// keys, here the baud rate, still apply. Closing the port then puts the right path into the file.
TEST(Robustness, TheDeviceOpenedIsTheDeviceSelected) {
    TWindowFixture w(2);
    TSplitViewForm& f = *w.Form;
    // A hand-edited settings file of the first device names the second.
    const QString file = f.PortSettingsFileName(w.Name(0));
    {
        // The block ends before the restart, with the edits on disk through UpdateFile, so the
        // next window reads them.
        TKvIniFile ini(file);
        ini.WriteString(QString(), QStringLiteral("Port"), w.Paths[1]);
        ini.WriteString(QString(), QStringLiteral("BaudRate"), QStringLiteral("57600"));
        ini.UpdateFile();
    }
    w.Form = Restart(w);
    // Taken before the open, so that a change of speed on the second line would show below.
    const unsigned other = w.Ptys[1]->slaveSpeed();
    TKvComPortObj* a = Open(w, 0);
    ASSERT_TRUE(a && a->Connected());
    EXPECT_EQ(a->Port(), w.Paths[0]);
    // The stored 57600 must reach the selected line and leave the other at its old speed; a window
    // that trusted the Port key would show the reverse.
    EXPECT_EQ(w.Ptys[0]->slaveSpeed(), 57600u);
    EXPECT_EQ(w.Ptys[1]->slaveSpeed(), other);
    EXPECT_TRUE(w.Form->Memo1->Text().contains(QStringLiteral("Device ") + w.Name(0) +
                                               QStringLiteral(" Was Opened.")));
    // The port is open, so this press closes it. The file is read afterwards, by a new TKvIniFile.
    w.Select(0);
    w.Form->Button2Click();
    EXPECT_EQ(TKvIniFile(file).ReadString(QString(), QStringLiteral("Port"), QString()),
              w.Paths[0]);
}

// The device node has 3 + 236 = 239 characters, which a file name may have. A settings file named
// after "Virtual Serial Port (", the node, ")" and ".ini" would take at least 21 + 239 + 1 + 4 =
// 265, beyond the usual limit of 255.
TEST(Robustness, LongDeviceNamesKeepTheirSettings) {
    const QString longName = QStringLiteral("tty") + QString(236, QLatin1Char('L'));
    TWindowFixture w(1, {longName});
    TSplitViewForm& f = *w.Form;
    ASSERT_GE(w.Index(0), 0);
    const QString file = f.PortSettingsFileName(w.Name(0));
    // The limit counts bytes, not characters, hence the UTF-8 size. In the short name below, each
    // slash turns into an underscore, as a slash cannot stand in a file name.
    EXPECT_LE(QFileInfo(file).fileName().toUtf8().size(), 255);
    // Names that fit keep their designed file name.
    EXPECT_TRUE(f.PortSettingsFileName(QStringLiteral("USB Serial (/dev/ttyUSB0)"))
                    .endsWith(QLatin1String("/USB Serial (_dev_ttyUSB0).ini")));
    // Too long for the lock file of the serial port: the settings are made and kept all the same.
    w.Select(0);
    w.Form->ComboBox1->setCurrentIndex(12); // 57600
    // Handlers are called by hand after the index is set, as elsewhere in these tests.
    w.Form->ComboBox1Change();
    // The port was never opened, and Button2Click would try to open it. CloseDevice by name writes
    // the settings without that.
    w.Form->CloseDevice(w.Name(0));
    ASSERT_TRUE(QFileInfo::exists(file));
    // f refers to the old window and must not be used from here on.
    w.Form = Restart(w);
    w.Select(0);
    EXPECT_EQ(w.Form->ComboBox1->currentText(), QStringLiteral("57600"));
}

// The speed is changed after the open and the port is never closed by hand, so the closing window
// itself has to save it.
TEST(Robustness, SettingsOfAPortOpenAtExitAreKept) {
    TWindowFixture w(1);
    TKvComPortObj* a = Open(w, 0);
    ASSERT_TRUE(a && a->Connected());
    w.Form->ComboBox1->setCurrentIndex(9); // 19200
    w.Form->ComboBox1Change();
    // The path is asked for while the window is still open.
    const QString file = w.Form->PortSettingsFileName(w.Name(0));
    w.Form->close(); // the same path as SIGTERM
    EXPECT_EQ(TKvIniFile(file).ReadString(QString(), QStringLiteral("BaudRate"), QString()),
              QStringLiteral("19200"));
}

// Starts a window with the largest 32-bit int as width and height. It must come up inside the
// screen and must also save sizes that fit, so that the next start does not meet the huge ones
// again.
TEST(Robustness, StoredWindowSizeFitsTheScreen) {
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data")) + QLatin1Char('/');
    QDir().mkpath(data + QStringLiteral("Setting"));
    {
        TKvIniFile ini(data + QStringLiteral("Setting/Kelvaro.ini"));
        ini.WriteString(QStringLiteral("MyPreference"), QStringLiteral("MainFormWidth"),
                        QStringLiteral("2147483647"));
        // The same number as the width, 2147483647, written in hexadecimal.
        ini.WriteString(QStringLiteral("MyPreference"), QStringLiteral("MainFormHeight"),
                        QStringLiteral("0x7FFFFFFF"));
        ini.UpdateFile();
    }
    qputenv("KELVARO_DATA_DIR", data.toLocal8Bit());
    qputenv("KELVARO_EXTRA_PORTS", QByteArray());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    {
        TSplitViewForm f;
        f.FormCreate();
        f.CheckBox1->setChecked(false);
        f.show();
        // frameGeometry() includes the title bar and borders, so the whole window must lie inside
        // the area, position included. The stream below prints both rectangles on failure.
        EXPECT_TRUE(area.contains(f.frameGeometry()))
            << f.geometry().x() << "," << f.geometry().y() << " " << f.geometry().width() << "x"
            << f.geometry().height() << " in " << area.x() << "," << area.y() << " " << area.width()
            << "x" << area.height() << " frame " << f.frameGeometry().width() << "x"
            << f.frameGeometry().height();
        f.close();
    }
    const TKvIniFile ini(data + QStringLiteral("Setting/Kelvaro.ini"));
    EXPECT_LE(ini.ReadInteger(QStringLiteral("MyPreference"), QStringLiteral("MainFormWidth"), 0),
              area.width());
    EXPECT_LE(ini.ReadInteger(QStringLiteral("MyPreference"), QStringLiteral("MainFormHeight"), 0),
              area.height());
}

// Tries two regular files as serial ports. They exist and can be listed, but they are no
// terminals, so opening them as ports fails.
TEST(Robustness, FailedOpensAreShownWhereTheUserLooks) {
    QTemporaryDir dir;
    const QString one = dir.filePath(QStringLiteral("not-serial-1"));
    const QString two = dir.filePath(QStringLiteral("not-serial-2"));
    for (const QString& p : {one, two})
        Block(p);
    TWindowFixture w(1);
    qputenv("KELVARO_EXTRA_PORTS", (one + QLatin1Char(':') + two).toLocal8Bit());
    TSplitViewForm& f = *w.Form;
    // The variable changed after the window was built; this press makes the window read the list
    // again, and without it the two names could not be found.
    f.Button4Click();
    const QString nameOne = QStringLiteral("Virtual Serial Port (") + one + QLatin1Char(')');
    const QString nameTwo = QStringLiteral("Virtual Serial Port (") + two + QLatin1Char(')');
    for (const QString& name : {nameOne, nameTwo}) {
        f.ComboBoxEx1->setCurrentIndex(f.ComboBoxEx1->findText(name));
        f.ComboBoxEx1Change();
        f.Button2Click();
        // The object must exist after a failed open too, as it is used here without a null check.
        ASSERT_FALSE(f.GetDeciceByFullName(name)->Connected());
        // Whatever page is on screen shows the failure.
        TKvLogView* shown = f.Notebook2->currentIndex() == 0
                                ? f.Memo1
                                : f.Notebook2->currentWidget()->findChild<TKvLogView*>();
        // Page 0 of Notebook2 shows Memo1; another page has its log view as a child, and findChild
        // gives null if there is none.
        ASSERT_TRUE(shown);
        // The two blanks before the name belong to the message; with one the match would fail.
        EXPECT_TRUE(shown->Text().contains(QStringLiteral("Can not open  ") + name))
            << name.toStdString();
    }
}

// The log is kept in memory while the port runs and must survive a save that runs out of space:
// the message names the file and the reason, and the view keeps the text.
TEST(Robustness, PortLogOnAFullDiskIsSaidWithTheReason) {
    TWindowFixture w(1);
    TSplitViewForm& f = *w.Form;
    // Mounted before the port opens, so that its log goes to the small disk. disk is declared
    // after w and so is destroyed first, while the data folder still exists.
    KvTmpfs disk(f.KelvaroCfgDir + QStringLiteral("Logs"));
    if (!disk.Mounted)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    TKvComPortObj* a = Open(w, 0);
    ASSERT_TRUE(a && a->Connected());
    // Twice what the disk holds.
    const QByteArray line = QByteArray(60, 'x') + "\r\n";
    QByteArray lines;
    // A line has 62 bytes, and 2097152 / 62 gives 33825 rounds, so 2097150 bytes are sent before
    // the end mark.
    for (int k = 0; k < 2 * 1024 * 1024 / line.size(); ++k)
        lines += line;
    lines += "the very end\r\n";
    ASSERT_TRUE(w.Ptys[0]->write(lines));
    // The end mark comes last, so seeing it means the rest has arrived. The wait is 30 seconds
    // because of the amount of text.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return a->LogMemo()->Text().contains(QLatin1String("the very end")); }, 30000));
    const QString log = f.PortLogFileName(a);
    w.Select(0);
    f.Button2Click(); // close
    ASSERT_FALSE(a->Connected());
    const QString said = QStringLiteral("Unable to write to ") + log + QStringLiteral(": ") +
                         QString::fromLocal8Bit(std::strerror(ENOSPC));
    // On failure just the last 400 characters are printed, since the view holds some two
    // megabytes.
    EXPECT_EQ(f.Memo1->Text().count(said), 1) << f.Memo1->Text().right(400).toStdString();
    // The text stays in the view.
    EXPECT_TRUE(f.Memo1->Text().contains(QLatin1String("the very end")));
}

// Opens a bad device while the view on screen belongs to another port, once for the main view and
// once for a page. The failure goes to the status bar, and the owner's view and file stay free of
// it.
TEST(Robustness, FailedOpenNeverWritesIntoAnotherPortsLog) {
    QTemporaryDir dir;
    const QString bad[2] = {dir.filePath(QStringLiteral("not-serial-1")),
                            dir.filePath(QStringLiteral("not-serial-2"))};
    for (const QString& p : bad)
        Block(p);
    TWindowFixture w(2);
    TSplitViewForm& f = *w.Form;
    TKvComPortObj* a = Open(w, 0);
    TKvComPortObj* b = Open(w, 1);
    ASSERT_TRUE(a && b && a->Connected() && b->Connected());
    // The paths of the two open ports stay in the list, so the new scan adds the bad ones without
    // dropping these.
    qputenv("KELVARO_EXTRA_PORTS",
            (w.Paths.join(QLatin1Char(':')) + QLatin1Char(':') + bad[0] + QLatin1Char(':') + bad[1])
                .toLocal8Bit());
    f.Button4Click();
    struct Case {
        const char* name;
        int shownPort; // the port whose view is shown: 0 owns the main view, 1 a page
    };
    for (const Case c : {Case{"main view of a port", 0}, Case{"page of a port", 1}}) {
        SCOPED_TRACE(c.name);
        TKvComPortObj* owner = c.shownPort == 0 ? a : b;
        // Page 0 is the main view, so the search starts at 1 and runs for the second case alone.
        // If no page bears the port's name, page stays 0 and the assertion below stops the test.
        int page = 0;
        for (int k = 1; c.shownPort == 1 && k < f.Notebook2->count(); ++k)
            if (w.PageName(k) == w.Name(1))
                page = k;
        ASSERT_TRUE(c.shownPort == 0 || page > 0);
        f.TabSet2->setCurrentIndex(page);
        const QString badName =
            QStringLiteral("Virtual Serial Port (") + bad[c.shownPort] + QLatin1Char(')');
        f.ComboBoxEx1->setCurrentIndex(f.ComboBoxEx1->findText(badName));
        f.ComboBoxEx1Change();
        // Choosing a device must not switch the page, or the failure would be tested against the
        // wrong view.
        ASSERT_EQ(f.Notebook2->currentIndex(), page);
        // Emptied so that a message from the case before cannot satisfy the check.
        f.StatusBar1->clearMessage();
        f.Button2Click();
        ASSERT_FALSE(f.GetDeciceByFullName(badName)->Connected());
        ASSERT_TRUE(a->Connected() && b->Connected());
        // Where the user looks, but not in the other port's log or its file.
        EXPECT_TRUE(
            f.StatusBar1->currentMessage().contains(QStringLiteral("Can not open  ") + badName))
            << f.StatusBar1->currentMessage().toStdString();
        EXPECT_FALSE(owner->LogMemo()->Text().contains(QLatin1String("Can not open")));
        // Saved now, after the failed open, so that the file read next holds whatever the view got
        // from it.
        ASSERT_TRUE(f.SavePortLog(owner));
        EXPECT_FALSE(w.ReadFile(f.PortLogFileName(owner)).contains(QLatin1String("Can not open")));
    }
}
