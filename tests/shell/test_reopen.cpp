// Ports whose device goes and comes back, and the line-control group of the
// window: a symbolic link listed in KELVARO_EXTRA_PORTS stands for the device.
#include "devices/KvLineControlPanel.h"
#include "devices/KvReopen.h"
#include "platform/KvIni.h"
#include "port/KvComPortObj.h"
#include "port/KvLineControl.h"
#include "shell/KvSplitViewForm.h"
#include "support/KvPrint.h"
#include "support/KvWait.h"
#include "support/KvWindowFixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {
struct TReopenFixture : TWindowFixture {
    QString Link;
    TKvComPortObj* Obj = nullptr;
    explicit TReopenFixture(bool reopen) : TWindowFixture(1, {QStringLiteral("ttyKVR")}) {
        Link = Paths[0];
        Form->LineControlPanel->Reopen->setChecked(reopen);
        Select(0);
        Form->Button2Click();
        Obj = Form->GetDeciceByFullName(Name(0));
    }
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Memo1->Text().contains(QLatin1String("before")); },
                                KvWaitMs));
    ASSERT_TRUE(QFile::remove(w.Link));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Obj->Connected(); }, KvWaitMs));
    EXPECT_TRUE(f.Memo1->Text().contains(QStringLiteral("Device ") + w.Link +
                                         QStringLiteral(" was removed")));
    EXPECT_TRUE(w.ReadFile(f.PortLogFileName(w.Obj)).contains(QLatin1String("before")));
    // The adapter comes back, as another node behind the same name.
    KvPty again;
    ASSERT_TRUE(QFile::link(again.slavePath(), w.Link));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Obj->Connected(); }, KvWaitMs))
        << f.Memo1->Text().toStdString();
    EXPECT_TRUE(f.Memo1->Text().contains(QStringLiteral("Device ") + name +
                                         QStringLiteral(" Was Reopened.")));
    EXPECT_EQ(w.PageName(0), name);
    ASSERT_TRUE(again.write("after\r\n"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.Memo1->Text().contains(QLatin1String("after")); },
                                KvWaitMs));
    // Closed by hand, it is not brought back.
    w.Select(0);
    f.Button2Click();
    ASSERT_FALSE(w.Obj->Connected());
    ASSERT_TRUE(QFile::remove(w.Link));
    ASSERT_TRUE(w.Count(QStringLiteral(" was removed"), 2));
    ASSERT_TRUE(QFile::link(again.slavePath(), w.Link));
    ASSERT_TRUE(w.Count(QStringLiteral(" was attached"), 2)) << f.Memo1->Text().toStdString();
    EXPECT_FALSE(w.Obj->Connected());
    EXPECT_EQ(f.Memo1->Text().count(QLatin1String(" Was Reopened.")), 1);
}

TEST(Reopen, UntickedARemovedPortStaysClosed) {
    TReopenFixture w(false);
    TSplitViewForm& f = *w.Form;
    ASSERT_TRUE(w.Obj && w.Obj->Connected());
    const QString target = w.Ptys[0]->slavePath();
    ASSERT_TRUE(QFile::remove(w.Link));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Obj->Connected(); }, KvWaitMs));
    ASSERT_TRUE(QFile::link(target, w.Link));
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
        const qsizetype attached = attachedCount();
        ASSERT_TRUE(QFile::remove(w.Paths[1]));
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.ComboBoxEx1->findText(board) < 0; }, KvWaitMs));
        EXPECT_NE(f.ComboBoxEx1->currentText(), board);
        if (choseOther) {
            f.ComboBoxEx1->setCurrentIndex(w.Index(0));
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
            EXPECT_TRUE(f.Button2->text().contains(ExtractPortName(board)))
                << f.Button2->text().toStdString();
        }
    }
}

TEST(Reopen, DevicesMatchByPathLinkOrSerial) {
    TKvReopen r;
    r.Enabled = true;
    const TKvDeviceIdentity usb0{QStringLiteral("CP2102 (/dev/ttyUSB0)"),
                                 QStringLiteral("/dev/ttyUSB0"),
                                 {QStringLiteral("usb-Silicon_Labs_CP2102_0001-if00-port0")},
                                 QStringLiteral("0001")};
    struct Case {
        const char* name;
        TKvDeviceIdentity listed;
        bool returns;
    };
    const Case cases[] = {
        {"same path",
         {QStringLiteral("Other (/dev/ttyUSB0)"), QStringLiteral("/dev/ttyUSB0"), {}, {}},
         true},
        {"same link",
         {QStringLiteral("CP2102 (/dev/ttyUSB1)"),
          QStringLiteral("/dev/ttyUSB1"),
          {QStringLiteral("usb-Silicon_Labs_CP2102_0001-if00-port0")},
          {}},
         true},
        {"same serial",
         {QStringLiteral("CP2102 (/dev/ttyUSB2)"),
          QStringLiteral("/dev/ttyUSB2"),
          {},
          QStringLiteral("0001")},
         true},
        {"another adapter",
         {QStringLiteral("CP2102 (/dev/ttyUSB3)"),
          QStringLiteral("/dev/ttyUSB3"),
          {},
          QStringLiteral("0002")},
         false},
    };
    for (const Case& c : cases) {
        r.Opened(usb0);
        r.Lost(usb0.FullName);
        ASSERT_TRUE(r.Waiting(usb0.FullName)) << c.name;
        const auto back = r.Returned({c.listed});
        EXPECT_EQ(back.size(), c.returns ? 1 : 0) << c.name;
        if (c.returns) {
            EXPECT_EQ(back[0].first, usb0.FullName);
            EXPECT_EQ(back[0].second, c.listed.FullName);
        }
        r.Forget(usb0.FullName);
    }
    // Not waited for while unticked.
    r.Enabled = false;
    r.Opened(usb0);
    r.Lost(usb0.FullName);
    EXPECT_FALSE(r.Waiting(usb0.FullName));
}

TEST(LineControlGroup, FollowsTheCurrentPortAndTheLanguage) {
    TWindowFixture w(2);
    TSplitViewForm& f = *w.Form;
    TKvLineControlPanel* p = f.LineControlPanel;
    w.Select(0);
    f.Button2Click();
    ASSERT_EQ(p->Bound(), f.GetDeciceByFullName(w.Name(0))->LineControl());
    EXPECT_TRUE(p->Dtr->isChecked() && p->Rts->isChecked());
    // A pseudo-terminal cannot tell its lines.
    for (QLabel* l : {p->Cts, p->Dsr, p->Dcd, p->Ri})
        EXPECT_EQ(TKvLineControlPanel::IndicatorState(l), QStringLiteral("unknown"));
    p->Dtr->click();
    EXPECT_FALSE(f.GetDeciceByFullName(w.Name(0))->Dtr());
    w.Select(1);
    EXPECT_EQ(p->Bound(), f.GetDeciceByFullName(w.Name(1))->LineControl());
    EXPECT_TRUE(p->Dtr->isChecked());
    w.Select(0);
    EXPECT_FALSE(p->Dtr->isChecked());
    // Kept with the port's settings when it closes, back in the next window.
    f.Button2Click();
    EXPECT_EQ(TKvIniFile(f.PortSettingsFileName(w.Name(0)))
                  .ReadString(QString(), QStringLiteral("DTR"), QString()),
              QStringLiteral("0"));
    // Captions in both languages.
    ASSERT_EQ(f.UILanguage, QStringLiteral("EN"));
    EXPECT_EQ(p->title(), QStringLiteral("Line Control"));
    EXPECT_EQ(p->Break->text(), QStringLiteral("Break"));
    f.CheckBox6->click();
    EXPECT_EQ(p->title(), QStringLiteral("线路控制"));
    EXPECT_EQ(p->Reopen->text(), QStringLiteral("设备重新出现时自动打开"));
    // The options are kept in the configuration file.
    p->Reopen->setChecked(true);
    p->LogChanges->setChecked(true);
    f.close();
    const TKvIniFile ini(f.ConfigFileName());
    EXPECT_TRUE(
        ini.ReadBool(QStringLiteral("MyPreference"), QStringLiteral("REOPENDEVICES"), false));
    EXPECT_TRUE(
        ini.ReadBool(QStringLiteral("MyPreference"), QStringLiteral("LOGLINECHANGES"), false));
}
