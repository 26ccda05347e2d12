// Ports whose device goes and comes back, and the line-control group of the
// window: a symbolic link listed in KELVARO_EXTRA_PORTS stands for the device.
#include "devices/KvLineControlPanel.h"
#include "devices/KvReopen.h"
#include "formats/KvIni.h"
#include "port/KvComPortObj.h"
#include "port/KvLineControl.h"
#include "shell/KvSplitViewForm.h"
#include "support/KvPrint.h"
#include "support/KvWait.h"
#include "support/KvWindowFixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSerialPort>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// Takes devices away and brings them back, and checks which ports open again, what is selected and
// what the log says. TReopenFixture opens one port behind a link, with the reopen box set
// beforehand, and Count waits for a log line to reach a given number. A port that returns is
// revived in the same object, so tests keep one pointer throughout. The matching rules are tested
// on TKvReopen alone, with made-up identities and no window. The last tests tie the line-control
// group to the current port, its settings file and the configuration file.
struct TReopenFixture : TWindowFixture {
    QString Link;
    // Belongs to the window and is null when the port was not found, so tests assert it before
    // use.
    TKvComPortObj* Obj = nullptr;
    explicit TReopenFixture(bool reopen) : TWindowFixture(1, {QStringLiteral("ttyKVR")}) {
        // The fixture was given a name for its port, so this path is the link and not the terminal
        // behind it. Removing it unplugs the device while the terminal lives on.
        Link = Paths[0];
        // Set before the port opens, so the choice holds from the start.
        Form->LineControlPanel->Reopen->setChecked(reopen);
        Select(0);
        Form->Button2Click();
        Obj = Form->GetDeciceByFullName(Name(0));
    }
    // Runs the event loop until the main log holds the text exactly n times, or returns false
    // after KvWaitMs. Earlier lines stay in the log, so a second removal is awaited with n = 2.
    bool Count(const QString& text, int n) {
        return QTest::qWaitFor([&] { return Form->Memo1->Text().count(text) == n; }, KvWaitMs);
    }
};
} // namespace

TEST(Reopen, AReturningDeviceIsOpenedAgainOnItsPage) {
    TReopenFixture w(true);
    TSplitViewForm& f = *w.Form;
    ASSERT_TRUE(w.Obj && w.Obj->Connected());
    const QString name = w.Name(0);
    ASSERT_TRUE(w.Ptys[0]->write("before\r\n"));
    // The text must be in the view before the link goes, or it might be missing from the saved log
    // for want of time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Memo1->Text().contains(QLatin1String("before")); },
                                KvWaitMs));
    ASSERT_TRUE(QFile::remove(w.Link));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Obj->Connected(); }, KvWaitMs));
    EXPECT_TRUE(f.Memo1->Text().contains(QStringLiteral("Device ") + w.Link +
                                         QStringLiteral(" was removed")));
    EXPECT_TRUE(w.ReadFile(f.PortLogFileName(w.Obj)).contains(QLatin1String("before")));
    // The adapter comes back, as another node behind the same name.
    KvPty again;
    // The link now leads to a new terminal, so the port has to be found by the link's name and not
    // by its target.
    ASSERT_TRUE(QFile::link(again.slavePath(), w.Link));
    // The old object itself must connect again; a new one would leave this pointer closed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Obj->Connected(); }, KvWaitMs))
        << f.Memo1->Text().toStdString();
    EXPECT_TRUE(f.Memo1->Text().contains(QStringLiteral("Device ") + name +
                                         QStringLiteral(" Was Reopened.")));
    EXPECT_EQ(w.PageName(0), name);
    // Written to the new terminal and read in the old view, this shows that the port has the new
    // node open and still uses its page.
    ASSERT_TRUE(again.write("after\r\n"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.Memo1->Text().contains(QLatin1String("after")); },
                                KvWaitMs));
    // Closed by hand, it is not brought back.
    w.Select(0);
    // The same button opens and closes: with the port open, this call closes it.
    f.Button2Click();
    ASSERT_FALSE(w.Obj->Connected());
    ASSERT_TRUE(QFile::remove(w.Link));
    // The link may come back only after its removal was seen; otherwise the two changes could pass
    // as none.
    ASSERT_TRUE(w.Count(QStringLiteral(" was removed"), 2));
    ASSERT_TRUE(QFile::link(again.slavePath(), w.Link));
    // The second arrival line shows that the window has noticed the return, so a closed port here
    // was left closed on purpose.
    ASSERT_TRUE(w.Count(QStringLiteral(" was attached"), 2)) << f.Memo1->Text().toStdString();
    EXPECT_FALSE(w.Obj->Connected());
    EXPECT_EQ(f.Memo1->Text().count(QLatin1String(" Was Reopened.")), 1);
}

// A returning device that is busy for a moment (another program has it open)
// is tried again; one busy for good is given up, and said once.
TEST(Reopen, ABusyReturningDeviceIsTriedAgain) {
    struct Case {
        const char* name;
        bool freedAfterFirstTry;
    };
    for (const Case c : {Case{"busy for a moment", true}, Case{"busy for good", false}}) {
        SCOPED_TRACE(c.name);
        TReopenFixture w(true);
        TSplitViewForm& f = *w.Form;
        ASSERT_TRUE(w.Obj && w.Obj->Connected());
        const QString name = w.Name(0);
        ASSERT_TRUE(QFile::remove(w.Link));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Obj->Connected(); }, KvWaitMs));
        KvPty again;
        ASSERT_TRUE(QFile::link(again.slavePath(), w.Link));
        // QSerialPort opens a device for itself alone, so the window's own try fails while this
        // one is open. No event is handled between making the link and opening it here.
        QSerialPort holder(w.Link);
        ASSERT_TRUE(holder.open(QIODevice::ReadWrite)) << holder.errorString().toStdString();
        // Only after a first try has failed does freeing the device test the second one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.Reopener().TriesMade(name) >= 1; }, KvWaitMs))
            << f.Memo1->Text().toStdString();
        EXPECT_FALSE(w.Obj->Connected());
        if (c.freedAfterFirstTry) {
            holder.close();
            ASSERT_TRUE(QTest::qWaitFor([&] { return w.Obj->Connected(); }, KvWaitMs))
                << f.Memo1->Text().toStdString();
            EXPECT_TRUE(f.Memo1->Text().contains(QStringLiteral(" Was Reopened.")));
            EXPECT_FALSE(f.Memo1->Text().contains(QStringLiteral("could not be reopened")));
        } else {
            const QString gaveUp =
                QStringLiteral("Device ") + name + QStringLiteral(" could not be reopened: ");
            // Giving up comes after repeated tries, so this wait has a longer limit of its own.
            ASSERT_TRUE(QTest::qWaitFor([&] { return f.Memo1->Text().contains(gaveUp); }, 10000))
                << f.Memo1->Text().toStdString();
            // Giving up also ends the waiting, which is why a later return of the link has no
            // effect.
            EXPECT_FALSE(f.Reopener().Waiting(name));
            // Freed before the link comes back, so that the port stays closed for having been
            // given up and not for being busy.
            holder.close();
            // Any later change of the list does not bring it back.
            ASSERT_TRUE(QFile::remove(w.Link));
            ASSERT_TRUE(w.Count(QStringLiteral(" was removed"), 2))
                << f.Memo1->Text().toStdString();
            ASSERT_TRUE(QFile::link(again.slavePath(), w.Link));
            ASSERT_TRUE(w.Count(QStringLiteral(" was attached"), 2))
                << f.Memo1->Text().toStdString();
            EXPECT_FALSE(w.Obj->Connected());
            EXPECT_EQ(f.Memo1->Text().count(gaveUp), 1);
            // The tries are silent: the line for a failed open by hand must not appear, only the
            // single one that gives up.
            EXPECT_EQ(f.Memo1->Text().count(QStringLiteral("Can not open")), 0);
        }
    }
}

TEST(Reopen, UntickedARemovedPortStaysClosed) {
    TReopenFixture w(false);
    TSplitViewForm& f = *w.Form;
    ASSERT_TRUE(w.Obj && w.Obj->Connected());
    // The same terminal comes back under the same name, so nothing but the unticked box keeps the
    // port closed.
    const QString target = w.Ptys[0]->slavePath();
    ASSERT_TRUE(QFile::remove(w.Link));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Obj->Connected(); }, KvWaitMs));
    ASSERT_TRUE(QFile::link(target, w.Link));
    // One is enough here, as a device present from the start gets no arrival line.
    ASSERT_TRUE(w.Count(QStringLiteral(" was attached"), 1)) << f.Memo1->Text().toStdString();
    EXPECT_FALSE(w.Obj->Connected());
    EXPECT_FALSE(f.Memo1->Text().contains(QLatin1String("Reopened")));
}

TEST(DeviceList, TheChosenDeviceIsSelectedAgainWhenItReturns) {
    // Whether the user chose the other device while this one was gone.
    for (bool choseOther : {false, true}) {
        SCOPED_TRACE(choseOther);
        TWindowFixture w(2, {QString(), QStringLiteral("ttyKVB")});
        TSplitViewForm& f = *w.Form;
        const QString board = w.Name(1);
        w.Select(1);
        f.Button2Click();
        ASSERT_TRUE(f.GetDeciceByFullName(board)->Connected());
        const QString target = w.Ptys[1]->slavePath();
        auto attachedCount = [&] { return f.Memo1->Text().count(QLatin1String(" was attached")); };
        // Counted before the removal, so that only a new arrival ends the wait further down.
        const qsizetype attached = attachedCount();
        ASSERT_TRUE(QFile::remove(w.Paths[1]));
        // The entry must be gone first, so that its return is a change of the list.
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.ComboBoxEx1->findText(board) < 0; }, KvWaitMs));
        EXPECT_NE(f.ComboBoxEx1->currentText(), board);
        if (choseOther) {
            f.ComboBoxEx1->setCurrentIndex(w.Index(0));
            // In Qt, setCurrentIndex does not emit activated, the signal of a choice by the user,
            // so the test emits it to make this count as one.
            emit f.ComboBoxEx1->activated(w.Index(0));
        }
        ASSERT_TRUE(QFile::link(target, w.Paths[1]));
        ASSERT_TRUE(QTest::qWaitFor([&] { return attachedCount() > attached; }, KvWaitMs))
            << f.Memo1->Text().toStdString();
        if (choseOther) {
            // The user's own choice stands: the list starts at its first entry, as ever.
            EXPECT_NE(f.ComboBoxEx1->currentText(), board);
        } else {
            EXPECT_EQ(f.ComboBoxEx1->currentText(), board);
            // The button names the port it would act on, so it must follow the selection made by
            // the window as well.
            EXPECT_TRUE(f.Button2->text().contains(ExtractPortName(board)))
                << f.Button2->text().toStdString();
        }
    }
}

TEST(Reopen, DevicesMatchByTheirStrongestIdentity) {
    // Builds an identity from plain strings, where an empty one means that the property is not
    // known. The full name is put together as the list shows it, such as "CP2102 (/dev/ttyUSB0)".
    const auto id = [](const char* name, const char* path, const char* link, const char* serial,
                       const char* vidPid, const char* usbPath) {
        TKvDeviceIdentity d;
        d.FullName = QString::fromLatin1(name) + QStringLiteral(" (") + QLatin1String(path) +
                     QLatin1Char(')');
        d.Path = QLatin1String(path);
        // An unknown link leaves the list empty instead of adding an empty name that could match
        // another.
        if (*link)
            d.Links << QLatin1String(link);
        d.Serial = QLatin1String(serial);
        d.VidPid = QLatin1String(vidPid);
        d.UsbPath = QLatin1String(usbPath);
        return d;
    };
    const char* cp = "usb-Silicon_Labs_CP2102_A50285BI-if00-port0";
    const char* ch = "usb-1a86_USB_Serial-if00-port0";
    const char* port2 = "pci-0000:00:14.0-usb-0:2:1.0-port0";
    const char* port3 = "pci-0000:00:14.0-usb-0:3:1.0-port0";
    // Three devices of falling certainty: this one has a serial number, the next only its adapter
    // type and USB port, the last nothing but its path.
    const TKvDeviceIdentity board =
        id("CP2102", "/dev/ttyUSB0", cp, "A50285BI", "10c4:ea60", port2);
    const TKvDeviceIdentity ch340 = id("CH340", "/dev/ttyUSB0", ch, "", "1a86:7523", port2);
    const TKvDeviceIdentity pty = id("Virtual Serial Port", "/tmp/ttyKVR", "", "", "", "");
    struct Case {
        const char* name;
        TKvDeviceIdentity lost;
        TKvDeviceIdentity listed;
        bool returns;
    };
    // The strongest property known decides. The board moves from ttyUSB0 to ttyUSB1 and from one
    // USB port to another and still matches by its serial number; the device without one fails as
    // soon as its USB port differs. An equal path is enough only for the device of which nothing
    // else was known.
    const Case cases[] = {
        {"same serial, other node", board,
         id("CP2102", "/dev/ttyUSB1", cp, "A50285BI", "10c4:ea60", port3), true},
        {"other serial at the same path", board,
         id("CP2102", "/dev/ttyUSB0", "", "0001", "10c4:ea60", port2), false},
        {"other adapter at the same path", board,
         id("FT232R", "/dev/ttyUSB0", "", "", "0403:6001", port2), false},
        {"serial-less twin in the same port", ch340,
         id("CH340", "/dev/ttyUSB1", ch, "", "1a86:7523", port2), true},
        {"serial-less twin in another port", ch340,
         id("CH340", "/dev/ttyUSB0", ch, "", "1a86:7523", port3), false},
        {"other adapter in the same port", ch340,
         id("CH340", "/dev/ttyUSB0", ch, "", "0403:6001", port2), false},
        {"bare path, nothing more known", board, id("CP2102", "/dev/ttyUSB0", "", "", "", ""),
         false},
        {"a link that names nothing more", pty,
         id("Virtual Serial Port", "/tmp/ttyKVR", "", "", "", ""), true},
        {"another link", pty, id("Virtual Serial Port", "/tmp/ttyKVS", "", "", "", ""), false},
    };
    for (const Case& c : cases) {
        // A new object for each case, so that no device lost earlier can match.
        TKvReopen r;
        r.Enabled = true;
        // Opened must come before Lost: it hands over the whole identity, while Lost gives only
        // the name.
        r.Opened(c.lost);
        r.Lost(c.lost.FullName);
        ASSERT_TRUE(r.Waiting(c.lost.FullName)) << c.name;
        // Each pair holds the lost name and the name now listed. They can differ, as when "CP2102
        // (/dev/ttyUSB0)" comes back as "CP2102 (/dev/ttyUSB1)".
        const auto back = r.Returned({c.listed});
        ASSERT_EQ(back.size(), c.returns ? 1 : 0) << c.name;
        if (c.returns) {
            EXPECT_EQ(back[0].first, c.lost.FullName);
            EXPECT_EQ(back[0].second, c.listed.FullName);
        }
        // A match ends the waiting; without one the device is still waited for when the list
        // changes again.
        EXPECT_EQ(r.Waiting(c.lost.FullName), !c.returns) << c.name;
    }
    // Not waited for while unticked.
    TKvReopen r;
    // Enabled keeps its initial value here, so the loss is not noted even though the identity was
    // given.
    r.Opened(board);
    r.Lost(board.FullName);
    EXPECT_FALSE(r.Waiting(board.FullName));
}

TEST(LineControlGroup, FollowsTheCurrentPortAndTheLanguage) {
    TWindowFixture w(2);
    TSplitViewForm& f = *w.Form;
    TKvLineControlPanel* p = f.LineControlPanel;
    w.Select(0);
    f.Button2Click();
    // The group is bound to the line control of one port, and choosing another port binds it anew.
    ASSERT_EQ(p->Bound(), f.GetDeciceByFullName(w.Name(0))->LineControl());
    EXPECT_TRUE(p->Dtr->isChecked() && p->Rts->isChecked());
    // A pseudo-terminal cannot tell its lines.
    for (QLabel* l : {p->Cts, p->Dsr, p->Dcd, p->Ri})
        EXPECT_EQ(TKvLineControlPanel::IndicatorState(l), QStringLiteral("unknown"));
    p->Dtr->click();
    EXPECT_FALSE(f.GetDeciceByFullName(w.Name(0))->Dtr());
    w.Select(1);
    EXPECT_EQ(p->Bound(), f.GetDeciceByFullName(w.Name(1))->LineControl());
    // DTR was switched off for the first port only. The box shows the state of the port it is
    // bound to, so it is ticked here and unticked again after going back.
    EXPECT_TRUE(p->Dtr->isChecked());
    w.Select(0);
    EXPECT_FALSE(p->Dtr->isChecked());
    // Kept with the port's settings when it closes, back in the next window.
    f.Button2Click();
    // The default is an empty text, so "0" can only have been read from the file.
    EXPECT_EQ(TKvIniFile(f.PortSettingsFileName(w.Name(0)))
                  .ReadString(QString(), QStringLiteral("DTR"), QString()),
              QStringLiteral("0"));
    // Captions in both languages.
    ASSERT_EQ(f.UILanguage, QStringLiteral("EN"));
    EXPECT_EQ(p->title(), QStringLiteral("Line Control"));
    EXPECT_EQ(p->Break->text(), QStringLiteral("Break"));
    // The panel is not rebuilt: the same controls take their captions in the other language.
    f.CheckBox6->click();
    EXPECT_EQ(p->title(), QStringLiteral("线路控制"));
    EXPECT_EQ(p->Reopen->text(), QStringLiteral("设备重新出现时自动打开"));
    // The options are kept in the configuration file.
    p->Reopen->setChecked(true);
    p->LogChanges->setChecked(true);
    // The file is read after the window has closed. Both reads default to false, so a true must
    // have been stored.
    f.close();
    const TKvIniFile ini(f.ConfigFileName());
    EXPECT_TRUE(
        ini.ReadBool(QStringLiteral("MyPreference"), QStringLiteral("REOPENDEVICES"), false));
    EXPECT_TRUE(
        ini.ReadBool(QStringLiteral("MyPreference"), QStringLiteral("LOGLINECHANGES"), false));
}

// The boxes act on their state however it changes (a screen reader toggles
// without a click); RTS is not offered under hardware flow control.
TEST(LineControlGroup, StateChangesReachThePortAndHardwareFlowOwnsRts) {
    TWindowFixture w(1);
    TSplitViewForm& f = *w.Form;
    TKvLineControlPanel* p = f.LineControlPanel;
    w.Select(0);
    f.Button2Click();
    TKvComPortObj* obj = f.GetDeciceByFullName(w.Name(0));
    ASSERT_TRUE(obj && obj->Connected());
    // In Qt, toggle() emits toggled but not clicked, so this fails if the port is told only on a
    // click.
    p->Dtr->toggle();
    EXPECT_FALSE(obj->Dtr());
    p->Rts->toggle();
    EXPECT_FALSE(obj->Rts());
    // Back on again, so that both directions are seen to reach the port.
    p->Rts->toggle();
    EXPECT_TRUE(obj->Rts());
    // The time-stamp box likewise.
    const bool shown = f.CheckBox25->isChecked();
    // The result is compared with the opposite of the state found, so the test holds whichever way
    // the box starts.
    f.CheckBox25->toggle();
    EXPECT_EQ(obj->ShowTime(), !shown);
    // Hardware flow control: RTS is the port's, said in the tooltip.
    f.ComboBox5->setCurrentIndex(fcHardware);
    // Hands the settings of the window to the port; the assertion below makes sure that the mode
    // arrived before the box is looked at.
    f.UpdateKvComPortObjAtrribute();
    ASSERT_EQ(obj->FlowControl(), fcHardware);
    EXPECT_FALSE(p->Rts->isEnabled());
    EXPECT_FALSE(p->Rts->toolTip().isEmpty());
    f.ComboBox5->setCurrentIndex(fcNone);
    f.UpdateKvComPortObjAtrribute();
    // Without hardware flow control the box is the user's again, and the explaining tooltip goes
    // with the lock.
    EXPECT_TRUE(p->Rts->isEnabled());
    EXPECT_TRUE(p->Rts->toolTip().isEmpty());
}
