// Reply rules and scripts on the window's ports, against pseudo-terminal
// devices: rules answer in every display format and are kept in the port's
// settings file, an echoing device gets its rule cut off, and a script run
// from the log menu talks to the device while the window goes on.
#include "automation/KvReplyMatcher.h"
#include "automation_ui/KvAutomationUi.h"
#include "automation_ui/KvReplyRulesDialog.h"
#include "port/KvComPortObj.h"
#include "port/KvLineControl.h"
#include "port/KvPortAutomation.h"
#include "shell/KvExtraCaptions.h"
#include "shell/KvLogMenu.h"
#include "support/KvWait.h"
#include "support/KvWindowFixture.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {
// Opens the first pseudo-terminal's port in a real window and drives it as a user would, through
// the rules dialog, the log menu and the buttons, with the test acting as the device. Waiting runs
// the window's events, so replies, log lines and scripts make progress inside LogHas and Receives.
// Obj belongs to the current window and is looked up again by Open, which Restart calls after
// building a new window. Results are read from two sides: the bytes in Got and the text of the
// log.
struct TAutoWindow : TWindowFixture {
    TKvComPortObj* Obj = nullptr;
    QByteArray Got; // what the device received and the test has not taken
    explicit TAutoWindow(int receiveFormat = rfAscii) { Open(receiveFormat); }
    void Open(int receiveFormat = rfAscii) {
        Select(0);
        Form->ComboBox7->setCurrentIndex(receiveFormat);
        // The same click closes a port that is open, so Open expects a closed one.
        Form->Button2Click();
        Obj = Form->GetDeciceByFullName(Name(0));
    }
    void Restart() {
        StartWindow();
        Open();
    }
    QString Log() const { return Form->Memo1->Text(); }
    // Searches the whole log, so a line from an earlier step also satisfies it. A test that needs
    // a second occurrence has to count instead.
    bool LogHas(const QString& s, int ms = KvWaitMs) {
        return QTest::qWaitFor([&] { return Log().contains(s); }, ms);
    }
    // Runs the window's events until the device received `want`; what came
    // before it is dropped.
    bool Receives(const QByteArray& want) {
        // Reads add up in Got because a reply may arrive in pieces. A match is removed together
        // with what precedes it, and the rest stays for the next call: with "a\rb\r" in Got,
        // waiting for "a\r" leaves "b\r".
        return QTest::qWaitFor(
            [&] {
                Got += Ptys[0]->read(4096, 1);
                const qsizetype at = Got.indexOf(want);
                if (at < 0)
                    return false;
                Got.remove(0, at + want.size());
                return true;
            },
            KvWaitMs);
    }
    // Replaces the whole rule set through the dialog. Rows are cleared first, since the dialog may
    // already list the port's rules, and rowCount is read anew for each rule so that each goes
    // behind the last and keeps its number. OK hands them over; a rule that can't be used would
    // leave the dialog open and the old set in force.
    void SetRules(const std::vector<TKvReplyRule>& rules) {
        TKvReplyRulesDialog* d = Form->Automation->EditRules(Obj);
        while (d->Table->rowCount() > 0)
            d->Table->removeRow(0);
        for (const TKvReplyRule& r : rules)
            d->SetRow(d->Table->rowCount(), r);
        d->OkButton->click();
    }
    // Searches by object name because captions change with the language. findChildren also
    // descends into submenus; null means no action has that name.
    QAction* MenuAction(QMenu& menu, const char* name) {
        for (QAction* a : menu.findChildren<QAction*>())
            if (a->objectName() == QLatin1String(name))
                return a;
        return nullptr;
    }
    // Triggers a command of the port's log menu.
    bool Command(const char* name) {
        // The menu is built for each call, so its enabled states fit the present moment, and it
        // has to live until trigger returns. Triggering a disabled action does nothing, hence the
        // check that turns this into false.
        std::unique_ptr<QMenu> menu = TKvLogMenu::Of(Form->Memo1)->Build();
        QAction* a = MenuAction(*menu, name);
        if (!a || !a->isEnabled())
            return false;
        a->trigger();
        return true;
    }
    // Returns the path, or an empty string if the file can't be opened or written in full. The
    // QFile closes on return, which flushes the text before the script is run.
    QString Script(const char* name, const QByteArray& text) {
        const QString path = Dir.filePath(QLatin1String(name));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
            return QString();
        return path;
    }
    bool Run(const QString& file) {
        // Answers the question for a file without showing a dialog. The path is captured by value,
        // as the function stays installed after Run returns. True means the command was triggered,
        // not that the script has ended.
        Form->Automation->AskScriptFile = [file] { return file; };
        return Command("RunScript");
    }
};

// Leaves Kind and ReplyHex at their defaults, which the tests use for plain text. Escapes stay as
// typed: "root\\r" is a backslash and an r here, and the device receives a carriage return.
TKvReplyRule Rule(const QString& pattern, const QString& reply) {
    TKvReplyRule r;
    r.Pattern = pattern;
    r.Reply = reply;
    return r;
}
} // namespace

TEST(WindowAutomation, ARuleAnswersLoginInEveryDisplayFormat) {
    struct Case {
        const char* name;
        int format;
    };
    for (const Case c : {Case{"text", rfAscii}, Case{"hexadecimal", rfHex},
                         Case{"waveform", rfGraphic}, Case{"packets", rfProtocol}}) {
        SCOPED_TRACE(c.name);
        TAutoWindow w(c.format);
        ASSERT_TRUE(w.Obj && w.Obj->Connected());
        ASSERT_EQ(w.Obj->ReceiveFormat(), c.format);
        w.SetRules({Rule(QStringLiteral("login:"), QStringLiteral("root\\r"))});
        // The prompt comes in two pieces, the second once the port took the first.
        const QByteArray first = "Debian GNU/Linux 12\r\nboard log";
        ASSERT_TRUE(w.Ptys[0]->write(first));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return w.Obj->ComReceiveCount() >= first.size(); }, KvWaitMs));
        ASSERT_TRUE(w.Ptys[0]->write("in: "));
        ASSERT_TRUE(w.Receives("root\r"));
        ASSERT_TRUE(w.LogHas(QStringLiteral("[rule 1] -> root\\r"))) << w.Log().toStdString();
        // Shown behind the prompt it answers, where the format shows text.
        if (c.format == rfAscii || c.format == rfHex) {
            // Must come before the comparison: indexOf gives -1 for missing text, and any position
            // of the rule's line would then count as behind the prompt.
            ASSERT_TRUE(w.LogHas(QStringLiteral("in:")));
            EXPECT_GT(w.Log().indexOf(QLatin1String("[rule 1]")),
                      w.Log().indexOf(QLatin1String("in:")))
                << w.Log().toStdString();
        }
    }
}

TEST(WindowAutomation, RulesAreKeptAcrossCloseReopenAndRestart) {
    TAutoWindow w;
    ASSERT_TRUE(w.Obj && w.Obj->Connected());
    TKvReplyRule hex = Rule(QStringLiteral("AA 55"), QStringLiteral("06"));
    hex.Kind = TKvReplyRule::Hex;
    hex.ReplyHex = true;
    w.SetRules({Rule(QStringLiteral("login:"), QStringLiteral("root\\r")), hex});
    const QString settings = w.Form->PortSettingsFileName(w.Name(0));
    // The port is still open here, so the rules reach the file when OK is clicked and not only
    // when the port closes.
    EXPECT_TRUE(w.ReadFile(settings).contains(QLatin1String("[ReplyRules]")));
    w.Form->Button2Click();
    ASSERT_FALSE(w.Obj->Connected());
    w.Restart();
    ASSERT_TRUE(w.Obj && w.Obj->Connected());
    ASSERT_EQ(w.Obj->Automation()->Rules().size(), 2u);
    EXPECT_TRUE(w.LogHas(QStringLiteral("[rules] 2 of 2 reply rules on")));
    // AA 55 stands between two other bytes, so the pattern has to be found inside the data. The
    // reply is the single byte 06, while the log writes it as hex digits.
    ASSERT_TRUE(w.Ptys[0]->write(QByteArray("x\xAA\x55y", 4)));
    ASSERT_TRUE(w.Receives("\x06"));
    EXPECT_TRUE(w.LogHas(QStringLiteral("[rule 2] -> 06")));
    ASSERT_TRUE(w.Ptys[0]->write("login: "));
    ASSERT_TRUE(w.Receives("root\r"));
}

TEST(WindowAutomation, ARuleThatCannotBeUsedIsSaidInTheDialog) {
    TAutoWindow w;
    ASSERT_TRUE(w.Obj && w.Obj->Connected());
    TKvReplyRulesDialog* d = w.Form->Automation->EditRules(w.Obj);
    // The bracket and the group are never closed, so this is no valid regular expression.
    TKvReplyRule bad = Rule(QStringLiteral("([a-"), QStringLiteral("x"));
    bad.Kind = TKvReplyRule::Regex;
    d->SetRow(0, Rule(QStringLiteral("ok"), QStringLiteral("fine")));
    d->SetRow(1, bad);
    d->OkButton->click();
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->Problems->isVisible());
    // Rules are numbered from one for the user: the bad one sits in row 1 and is named as 2.
    EXPECT_TRUE(d->Problems->text().contains(QLatin1String("2")))
        << d->Problems->text().toStdString();
    // The set is taken whole or not at all: the good first rule isn't applied either while the
    // second is refused.
    EXPECT_TRUE(w.Obj->Automation()->Rules().empty());
    // Mended, the rules are taken.
    d->SetRow(1, Rule(QStringLiteral("([a-z]+)"), QStringLiteral("x")));
    d->OkButton->click();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(w.Obj->Automation()->Rules().size(), 2u);
}

TEST(WindowAutomation, AnEchoingDeviceGetsItsRuleSwitchedOff) {
    TAutoWindow w;
    ASSERT_TRUE(w.Obj && w.Obj->Connected());
    w.SetRules({Rule(QStringLiteral("ping"), QStringLiteral("ping\\n")),
                Rule(QStringLiteral("marker"), QStringLiteral("ack\\n"))});
    ASSERT_TRUE(w.Ptys[0]->write("ping\n"));
    // The device echoes what it gets, which the rule answers again.
    int echoed = 0;
    // The condition itself plays the device, so each poll moves the loop on: "ping" goes in, the
    // rule sends "ping\n", and that is written back to fire the rule again. It reads the terminal
    // directly because Receives would consume the bytes without echoing them.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QByteArray got = w.Ptys[0]->read(4096, 1);
            echoed += int(got.count("ping"));
            if (!got.isEmpty())
                w.Ptys[0]->write(got);
            return w.Log().contains(QLatin1String("switched off"));
        },
        KvWaitMs))
        << w.Log().toStdString();
    EXPECT_TRUE(w.Log().contains(QStringLiteral("[rule 1] fired more than")));
    // The rule is cut off only after firing more often than the limit, so at least that many
    // replies must have come back to the device.
    EXPECT_GE(echoed, TKvReplyMatcher::kMaxPerSecond);
    // Off: another ping goes unanswered, while the other rule still answers.
    w.Got.clear();
    ASSERT_TRUE(w.Ptys[0]->write("ping\nmarker\n"));
    ASSERT_TRUE(w.Receives("ack\n"));
    EXPECT_EQ(w.Got.count("ping"), 0);
}

TEST(WindowAutomation, AScriptResetsTheBoardThroughDtrAndWaitsForItsBanner) {
    TAutoWindow w;
    ASSERT_TRUE(w.Obj && w.Obj->Connected());
    // A board that boots when DTR comes back: a pty has no DTR of its own.
    QStringList dtr;
    // Installed after the port opened, so the list holds just the script's own changes. Returning
    // true reports the line as set.
    w.Obj->LineControl()->DtrSetter = [&](bool on) {
        dtr << (on ? QStringLiteral("on") : QStringLiteral("off"));
        // The banner needs an earlier "off", so setting DTR without dropping it first boots
        // nothing.
        if (on && dtr.contains(QStringLiteral("off")))
            w.Ptys[0]->write("U-Boot 2024.01\r\nboard ready\r\n");
        return true;
    };
    // The banner may arrive before expect is reached, and expect must find it all the same. A
    // timeout exits with 3, so code 7 proves the match; m is the matched text, which is why the
    // log ends in "ready".
    const QString file = w.Script("boot.lua", "dtr(false)\n"
                                              "sleep(20)\n"
                                              "dtr(true)\n"
                                              "send_line('hello')\n"
                                              "local i, m = expect('ready', 20000)\n"
                                              "if not i then exit(3) end\n"
                                              "log('the board is up: ' .. m)\n"
                                              "exit(7)\n");
    ASSERT_TRUE(w.Run(file));
    ASSERT_TRUE(w.Receives("hello\r\n"));
    EXPECT_TRUE(w.LogHas(QStringLiteral("[script boot.lua] the board is up: ready")))
        << w.Log().toStdString();
    EXPECT_TRUE(w.LogHas(QStringLiteral("[script boot.lua] ended with code 7")));
    EXPECT_EQ(dtr, QStringList({"off", "on"}));
    // The banner is in the view too.
    EXPECT_TRUE(w.LogHas(QStringLiteral("U-Boot 2024.01")));
    // Remembered, and run again from the list.
    EXPECT_EQ(w.Form->Automation->RecentScripts(), QStringList{file});
    std::unique_ptr<QMenu> menu = TKvLogMenu::Of(w.Form->Memo1)->Build();
    QAction* again = w.MenuAction(*menu, "RunAgain");
    ASSERT_TRUE(again && again->menu() && again->isEnabled());
    ASSERT_EQ(again->menu()->actions().size(), 1);
    // The menu must still exist here, since it owns the submenu and its action. The first "hello"
    // was already taken from Got, so the next Receives needs one from the second run.
    again->menu()->actions().first()->trigger();
    ASSERT_TRUE(w.Receives("hello\r\n"));
    // The first run's line is still in the log, so a plain search would succeed at once; two
    // occurrences prove that the second run ended.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return w.Log().count(QStringLiteral("[script boot.lua] ended with code 7")) == 2; },
        KvWaitMs));
}

TEST(WindowAutomation, TheLastScriptsRunAreRemembered) {
    TAutoWindow w;
    ASSERT_TRUE(w.Obj && w.Obj->Connected());
    // One run more than the list holds, so exactly the first script, s0.lua, has to drop out.
    const int n = TKvAutomationUi::kRecentScripts + 1;
    QStringList files;
    for (int k = 0; k < n; ++k) {
        const QByteArray name = "s" + QByteArray::number(k) + ".lua";
        files.prepend(w.Script(name.constData(), "log('done')\n"));
        ASSERT_TRUE(w.Run(files.first()));
        // Each script ends before the next is started, so the order of the list is the order of
        // the runs.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !w.Obj->Automation()->ScriptRunning(); }, KvWaitMs));
    }
    // The newest first, the oldest gone; kept in the configuration for the next start.
    files.removeLast();
    EXPECT_EQ(w.Form->Automation->RecentScripts(), files);
    w.Restart();
    EXPECT_EQ(w.Form->Automation->RecentScripts(), files);
}

TEST(WindowAutomation, ThePortTabMenuHasThePortCommandsOnce) {
    TAutoWindow w;
    ASSERT_TRUE(w.Obj && w.Obj->Connected());
    QMenu* menu = w.Form->PopupMenu1;
    auto count = [&](const char* name) {
        int n = 0;
        for (QAction* a : menu->actions())
            n += a->objectName() == QLatin1String(name) ? 1 : 0;
        return n;
    };
    // Opened twice, because entries added on each opening would show up as a count of 2 the second
    // time.
    for (int k = 0; k < 2; ++k) {
        w.Form->TabSet2MouseDown(Qt::RightButton, QPoint(5, 5));
        EXPECT_EQ(count("ReplyRules"), 1);
        EXPECT_EQ(count("RunScript"), 1);
        EXPECT_EQ(count("CloseTheDevice1"), 1);
        menu->hide();
    }
    menu->findChild<QAction*>(QStringLiteral("ReplyRules"))->trigger();
    auto* dialog = w.Form->findChild<TKvReplyRulesDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    dialog->CancelButton->click();
}

TEST(WindowAutomation, CommandsAndTheDialogFollowTheLanguage) {
    TAutoWindow w;
    ASSERT_TRUE(w.Obj && w.Obj->Connected());
    // If both languages had the same caption, the loop below would pass without any switch taking
    // place.
    EXPECT_NE(KvExtraCaptions(QStringLiteral("CN")).ReplyRules,
              KvExtraCaptions(QStringLiteral("EN")).ReplyRules);
    for (const char* lang : {"CN", "EN"}) {
        SCOPED_TRACE(lang);
        w.Form->UpdateUiLaunguage(QLatin1String(lang));
        const TKvExtraCaptions& c = KvExtraCaptions(QLatin1String(lang));
        std::unique_ptr<QMenu> menu = TKvLogMenu::Of(w.Form->Memo1)->Build();
        for (const auto& [name, caption] :
             {std::pair{"ReplyRules", c.ReplyRules}, std::pair{"RunScript", c.RunScript},
              std::pair{"StopScript", c.StopScript}}) {
            QAction* a = w.MenuAction(*menu, name);
            ASSERT_TRUE(a) << name;
            EXPECT_EQ(a->text(), caption);
        }
        // Opened after the switch, so its captions must come from the new language. Cancel closes
        // it before the next turn.
        TKvReplyRulesDialog* d = w.Form->Automation->EditRules(w.Obj);
        EXPECT_EQ(d->Table->horizontalHeaderItem(TKvReplyRulesDialog::cPattern)->text(),
                  c.RulePattern);
        EXPECT_EQ(d->OkButton->text(), c.Ok);
        d->CancelButton->click();
    }
}

TEST(WindowAutomation, StopEndsABusyScriptWhileTheWindowGoesOn) {
    TAutoWindow w;
    ASSERT_TRUE(w.Obj && w.Obj->Connected());
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    // The log line tells the test that the script is running. The empty loop calls no function
    // after that, so stopping it has to interrupt the Lua code itself.
    ASSERT_TRUE(w.Run(w.Script("busy.lua", "log('spinning')\nwhile true do end\n")));
    ASSERT_TRUE(w.LogHas(QStringLiteral("[script busy.lua] spinning")));
    // The window's thread handles its events while the script loops.
    const int before = ticks;
    // The 5 ms timer fires only when this thread handles events. Ten more ticks, counted from
    // after the script's first line, show that the loop doesn't hold the window up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= before + 10; }, KvWaitMs));
    EXPECT_TRUE(w.Obj->Automation()->ScriptRunning());
    // The status bar names the script and its state while it runs.
    const QLabel* status = w.Form->Automation->ScriptStatus();
    ASSERT_TRUE(status);
    EXPECT_TRUE(w.Form->StatusBar1->isAncestorOf(status));
    EXPECT_TRUE(status->isVisible());
    EXPECT_TRUE(status->text().contains(QLatin1String("busy.lua"))) << status->text().toStdString();
    EXPECT_TRUE(status->text().contains(QLatin1String("running"))) << status->text().toStdString();
    ASSERT_TRUE(w.Command("StopScript"));
    EXPECT_TRUE(w.LogHas(QStringLiteral("[script busy.lua] stopped")));
    // Checked without waiting: once the log says "stopped", the script must no longer count as
    // running.
    EXPECT_FALSE(w.Obj->Automation()->ScriptRunning());
    EXPECT_EQ(w.Obj->Automation()->ScriptState(), QStringLiteral("stopped"));
    EXPECT_TRUE(status->text().contains(QLatin1String("stopped"))) << status->text().toStdString();
}

TEST(WindowAutomation, ClosingThePortOrTheWindowStopsTheScript) {
    TAutoWindow w;
    ASSERT_TRUE(w.Obj && w.Obj->Connected());
    ASSERT_TRUE(w.Run(w.Script("busy.lua", "log('spinning')\nwhile true do end\n")));
    ASSERT_TRUE(w.LogHas(QStringLiteral("[script busy.lua] spinning")));
    w.Form->Button2Click();
    ASSERT_FALSE(w.Obj->Connected());
    // Read without waiting, so the line has to be written during the close itself. The script's
    // end may come a little later and is waited for.
    EXPECT_TRUE(w.Log().contains(QStringLiteral("[script busy.lua] stopped: the port closed")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.Obj->Automation()->ScriptRunning(); }, KvWaitMs));
    // A script that waits for the device when the window goes.
    w.Open();
    ASSERT_TRUE(w.Obj->Connected());
    // The device never sends this text, so the script is still inside expect when the window is
    // destroyed.
    ASSERT_TRUE(w.Run(w.Script("wait.lua", "log('waiting')\nexpect('never', 600000)\n")));
    ASSERT_TRUE(w.LogHas(QStringLiteral("[script wait.lua] waiting")));
    // The window's thread handles its events while the script waits.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 10; }, KvWaitMs));
    EXPECT_TRUE(w.Obj->Automation()->ScriptRunning());
    w.Form->close();
    // Destroys the window under a waiting script. Reaching the next line is the result, as a
    // destructor that waited for expect would hold the test here. Obj must not be used from here
    // on.
    w.Form.reset();
    SUCCEED();
}

TEST(WindowAutomation, AScriptErrorShowsItsFileAndLine) {
    TAutoWindow w;
    ASSERT_TRUE(w.Obj && w.Obj->Connected());
    ASSERT_TRUE(w.Run(w.Script("bad.lua", "local x = 1\n\nerror('boom')\n")));
    EXPECT_TRUE(w.LogHas(QStringLiteral("bad.lua:3: boom"))) << w.Log().toStdString();
    EXPECT_TRUE(w.Log().contains(QStringLiteral("[script bad.lua] error ")));
    EXPECT_TRUE(w.Obj->Automation()->ScriptState().startsWith(QLatin1String("error ")));
}
