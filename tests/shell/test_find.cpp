// Reading a long log in the window: the find bar under the log view shown,
// its keys, the context menu of every log view, and the two time options
// with their stored keys.
#include "formats/KvCodePage.h"
#include "formats/KvIni.h"
#include "logview/KvMessage.h"
#include "port/KvComPortObj.h"
#include "shell/KvExtraCaptions.h"
#include "shell/KvFindBar.h"
#include "shell/KvLogMenu.h"
#include "shell/KvTimeOptions.h"
#include "support/KvPrint.h"
#include "support/KvSettle.h"
#include "support/KvWait.h"
#include "support/KvWindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>

namespace {
const TKvExtraCaptions& Captions() {
    return TKvExtraLanguage::Instance()->Captions();
}

bool ActivateWindow(TSplitViewForm& f) {
    f.activateWindow();
    return QTest::qWaitForWindowActive(&f);
}

// The bar's status once it reads `text`.
bool StatusReads(TKvFindBar* bar, const QString& text) {
    return QTest::qWaitFor([&] { return bar->Status()->text() == text; }, KvWaitMs);
}
} // namespace

TEST(FindBar, KeysOfTheBarUnderTheMainLog) {
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    ASSERT_TRUE(ActivateWindow(f));
    for (int k = 0; k < 1000; ++k)
        f.AppendMainLog(QStringLiteral("entry %1 %2").arg(k).arg(k % 50 == 0 ? "marker" : "-"));
    f.Memo1->setFocus();
    ASSERT_EQ(TKvFindBar::Of(f.Memo1, false), nullptr);
    QTest::keyClick(f.Memo1, Qt::Key_F, Qt::ControlModifier);
    TKvFindBar* bar = TKvFindBar::Of(f.Memo1, false);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), bar->Edit());
    // Under the view, on its page.
    EXPECT_EQ(bar->parentWidget(), f.Memo1->parentWidget());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return bar->geometry().top() > f.Memo1->geometry().bottom(); }, KvWaitMs));

    QTest::keyClicks(bar->Edit(), QStringLiteral("MARKER"));
    ASSERT_TRUE(StatusReads(bar, Captions().Total.arg(20)));
    const auto ofTwenty = [](int n) { return Captions().NumberOfTotal.arg(n).arg(20); };
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int number;
    } keys[] = {
        // The caret follows the end of the log: the next match wraps to the first.
        {Qt::Key_Return, Qt::NoModifier, 1}, {Qt::Key_Enter, Qt::NoModifier, 2},
        {Qt::Key_F3, Qt::NoModifier, 3},     {Qt::Key_Return, Qt::ShiftModifier, 2},
        {Qt::Key_F3, Qt::ShiftModifier, 1},  {Qt::Key_F3, Qt::ShiftModifier, 20},
    };
    for (const Key& k : keys) {
        QTest::keyClick(bar->Edit(), k.key, k.mods);
        ASSERT_TRUE(StatusReads(bar, ofTwenty(k.number))) << bar->Status()->text().toStdString();
        EXPECT_EQ(f.Memo1->SelectedText(), QStringLiteral("marker"));
        EXPECT_TRUE(f.Memo1->Line(f.Memo1->CaretLine())
                        .contains(QStringLiteral("entry %1 marker").arg((k.number - 1) * 50)));
    }
    // F3 also works with the focus in the log while the bar is shown.
    f.Memo1->setFocus();
    QTest::keyClick(f.Memo1, Qt::Key_F3);
    EXPECT_TRUE(StatusReads(bar, ofTwenty(1)));

    // Esc closes the bar while it has the focus, and only the bar.
    bar->Edit()->setFocus();
    const bool left = f.SV_L->Opened(), right = f.SV_R->Opened();
    QTest::keyClick(bar->Edit(), Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(f.SV_L->Opened(), left);
    EXPECT_EQ(f.SV_R->Opened(), right);
    EXPECT_EQ(QApplication::focusWidget(), f.Memo1);
    EXPECT_FALSE(f.Memo1->MarkRanges);
    // Elsewhere Esc keeps its meaning for the window.
    QTest::keyClick(f.Memo1, Qt::Key_Escape);
    EXPECT_NE(f.SV_L->Opened() || f.SV_R->Opened(), left || right);
    // Opening again takes a short selection as the text to find.
    qsizetype line = 0;
    while (!f.Memo1->Line(line).startsWith(QLatin1String("entry")))
        ++line;
    f.Memo1->SelectRange(line, 0, 5);
    QTest::keyClick(f.Memo1, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->Edit()->text(), QStringLiteral("entry"));
}

// Each open port's page has its own bar; it finds what the device sends
// while a flood of lines goes on.
TEST(FindBar, ThePortPageShownAndAFlood) {
    TWindowFixture w(2);
    TSplitViewForm& f = *w.Form;
    ASSERT_TRUE(ActivateWindow(f));
    w.Select(0);
    f.Button2Click(); // the first port takes the main log view
    w.Select(1);
    f.Button2Click();
    TKvComPortObj* b = f.GetDeciceByFullName(w.Name(1));
    ASSERT_TRUE(b && b->Connected());
    TKvLogView* view = b->LogMemo();
    ASSERT_NE(view, f.Memo1);
    f.TabSet2->setCurrentIndex(1);
    ASSERT_EQ(f.Notebook2->currentWidget(), view->parentWidget());
    view->setFocus();
    QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
    TKvFindBar* bar = TKvFindBar::Of(view, false);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(TKvFindBar::Of(f.Memo1, false), nullptr);
    QTest::keyClicks(bar->Edit(), QStringLiteral("flood line"));
    QByteArray all;
    for (int k = 0; k < 3000; ++k) {
        all +=
            QStringLiteral("flood line %1%2\r\n").arg(k).arg(k == 1234 ? " needle" : "").toLatin1();
        if (all.size() > 8000) {
            ASSERT_TRUE(w.Ptys[1]->write(all));
            all.clear();
            QTest::qWait(1);
        }
    }
    ASSERT_TRUE(w.Ptys[1]->write(all));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view->Text().contains(QLatin1String("flood line 2999")); }, KvWaitMs));
    ASSERT_TRUE(KvDisplaySettled(b));
    EXPECT_TRUE(StatusReads(bar, Captions().Total.arg(3000)));
    bar->Edit()->setText(QStringLiteral("NEEDLE"));
    QTest::keyClick(bar->Edit(), Qt::Key_Return);
    ASSERT_TRUE(StatusReads(bar, Captions().NumberOfTotal.arg(1).arg(1)));
    EXPECT_EQ(view->SelectedText(), QStringLiteral("needle"));
    EXPECT_TRUE(view->Line(view->CaretLine()).endsWith(QLatin1String("flood line 1234 needle")));
}

TEST(FindBar, CaptionsFollowTheLanguage) {
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    f.OpenFindBar();
    TKvFindBar* bar = TKvFindBar::Of(f.Memo1, false);
    ASSERT_NE(bar, nullptr);
    for (const char* lang : {"CN", "EN", "CN"}) {
        f.UpdateUiLaunguage(QLatin1String(lang));
        const TKvExtraCaptions& c = KvExtraCaptions(QLatin1String(lang));
        EXPECT_EQ(bar->MatchCaseBox()->text(), c.MatchCase) << lang;
        EXPECT_EQ(bar->WholeWordsBox()->text(), c.WholeWords) << lang;
        EXPECT_EQ(bar->RegexBox()->text(), c.Regex) << lang;
        EXPECT_EQ(bar->Edit()->placeholderText(), c.FindPlaceholder) << lang;
        EXPECT_EQ(f.TimeOptions->MsBox()->text(), c.MsStamps) << lang;
        EXPECT_EQ(f.TimeOptions->PauseLabel()->text(), c.RowPause) << lang;
        std::unique_ptr<QMenu> menu = TKvLogMenu::Of(f.Memo1)->Build();
        EXPECT_EQ(menu->actions().front()->text(), c.Copy) << lang;
    }
    EXPECT_EQ(KvExtraCaptions(QStringLiteral("CN")).MatchCase, QStringLiteral("区分大小写"));
    EXPECT_EQ(KvExtraCaptions(QStringLiteral("EN")).RowPause,
              QStringLiteral("Pause that ends a row (ms)"));
}

TEST(LogMenu, CommandsOfAPortsLog) {
    TWindowFixture w(2);
    TSplitViewForm& f = *w.Form;
    w.Select(0);
    f.Button2Click();
    w.Select(1);
    f.Button2Click();
    TKvComPortObj* b = f.GetDeciceByFullName(w.Name(1));
    ASSERT_TRUE(b && b->Connected());
    TKvLogView* view = b->LogMemo();
    f.TabSet2->setCurrentIndex(1);
    ASSERT_TRUE(w.Ptys[1]->write("plain data\r\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->Text().contains(QLatin1String("plain data")); },
                                KvWaitMs));
    b->Log(QStringLiteral("温度 25℃ ok"));
    TKvLogMenu* menu = TKvLogMenu::Of(view);
    ASSERT_EQ(TKvLogMenu::Of(view), menu);

    std::unique_ptr<QMenu> m = menu->Build();
    QStringList names;
    for (QAction* a : m->actions())
        if (!a->isSeparator())
            names << a->objectName();
    // The port's own commands follow the view's; the highlight rules, all logs', come last.
    EXPECT_EQ(names, (QStringList{"Copy", "SelectAll", "Find", "SaveAs", "Clear", "ReplyRules",
                                  "RunScript", "RunAgain", "StopScript", "InterpretColours",
                                  "KeepColourCodes", "HighlightRules"}));
    auto action = [&](const char* name) { return m->findChild<QAction*>(QLatin1String(name)); };
    EXPECT_FALSE(action("Copy")->isEnabled());
    action("SelectAll")->trigger();
    EXPECT_EQ(view->SelectedText(), view->Text());
    m = menu->Build();
    ASSERT_TRUE(action("Copy")->isEnabled());
    action("Copy")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), view->Text());
    action("Find")->trigger();
    TKvFindBar* bar = TKvFindBar::Of(view, false);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    bar->Close();

    // Save As: the whole log in the code page of saved port logs, replacing
    // a file only once it is written.
    const QByteArray oldCodePage = qgetenv("KELVARO_CODEPAGE");
    qputenv("KELVARO_CODEPAGE", "GBK");
    KvCodePageReset();
    const QString path = w.Dir.filePath(QStringLiteral("saved.log"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old contents");
    }
    QString asked;
    menu->AskFileName = [&](const QString& suggested) {
        asked = suggested;
        return path;
    };
    m = menu->Build();
    action("SaveAs")->trigger();
    EXPECT_TRUE(asked.startsWith(f.KelvaroCfgDir + QStringLiteral("Logs/"))) << asked.toStdString();
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    EXPECT_EQ(bytes, KvAnsiEncode(view->Text()));
    EXPECT_TRUE(bytes.contains(QByteArray("\xCE\xC2\xB6\xC8 25\xA1\xE6 ok")))
        << bytes.toHex().toStdString();
    EXPECT_EQ(QDir(w.Dir.path()).entryList({"saved.log*"}, QDir::Files), QStringList{"saved.log"});
    // A file that cannot be written is told of, and nothing is left behind.
    QStringList told;
    TKvMessageHook before =
        KvSetMessageHook([&](const QString&, const QString& text) { told << text; });
    menu->AskFileName = [&](const QString&) {
        return w.Dir.filePath(QStringLiteral("no/such/dir/x.log"));
    };
    EXPECT_FALSE(menu->SaveAs());
    KvSetMessageHook(before);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(QLatin1String("x.log")));
    EXPECT_FALSE(QDir(w.Dir.filePath(QStringLiteral("no"))).exists());
    menu->AskFileName = [&](const QString&) { return QString(); };
    EXPECT_FALSE(menu->SaveAs());
    qputenv("KELVARO_CODEPAGE", oldCodePage);
    if (oldCodePage.isEmpty())
        qunsetenv("KELVARO_CODEPAGE");
    KvCodePageReset();

    // Clear does what the clear button does for that port.
    EXPECT_GT(b->ComReceiveCount(), 0);
    m = menu->Build();
    action("Clear")->trigger();
    EXPECT_EQ(view->Count(), 0);
    EXPECT_EQ(b->ComReceiveCount(), 0);
    EXPECT_EQ(b->ComProcessedCount(), 0);
}

TEST(LogMenu, ClearOfTheMainLogWithoutAPort) {
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    f.AppendMainLog(QStringLiteral("something"));
    ASSERT_GT(f.Memo1->Count(), 0);
    std::unique_ptr<QMenu> m = TKvLogMenu::Of(f.Memo1)->Build();
    m->findChild<QAction*>(QStringLiteral("Clear"))->trigger();
    EXPECT_EQ(f.Memo1->Count(), 0);
}

// Off, the options leave the configuration file as it always was; on, they
// are stored under keys of their own and reach every open port.
TEST(TimeOptions, StoredUnderTheirOwnKeysAndAppliedToPorts) {
    TWindowFixture w(1);
    TSplitViewForm& f = *w.Form;
    w.Select(0);
    f.Button2Click();
    TKvComPortObj* a = f.GetDeciceByFullName(w.Name(0));
    ASSERT_TRUE(a && a->Connected());
    EXPECT_FALSE(a->MsStamps());
    EXPECT_EQ(a->RowPauseMs(), 0);
    f.ProjectSave(true);
    {
        const TKvIniFile ini(f.ConfigFileName());
        EXPECT_FALSE(
            ini.ValueExists(QStringLiteral("MyPreference"), QStringLiteral("MSTIMESTAMP")));
        EXPECT_FALSE(ini.ValueExists(QStringLiteral("MyPreference"), QStringLiteral("ROWPAUSEMS")));
    }
    f.TimeOptions->MsBox()->click();
    f.TimeOptions->PauseBox()->setValue(25);
    EXPECT_TRUE(a->MsStamps());
    EXPECT_EQ(a->RowPauseMs(), 25);
    f.ProjectSave(true);
    {
        const TKvIniFile ini(f.ConfigFileName());
        EXPECT_TRUE(
            ini.ReadBool(QStringLiteral("MyPreference"), QStringLiteral("MSTIMESTAMP"), false));
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("MyPreference"), QStringLiteral("ROWPAUSEMS"), 0),
                  25);
    }
    f.TimeOptions->SetMsStamps(false);
    f.TimeOptions->SetRowPauseMs(0);
    f.VeskLoadCfg();
    EXPECT_TRUE(f.TimeOptions->MsStamps());
    EXPECT_EQ(f.TimeOptions->RowPauseMs(), 25);
    // A damaged value reads as off.
    {
        TKvIniFile ini(f.ConfigFileName());
        ini.WriteString(QStringLiteral("MyPreference"), QStringLiteral("ROWPAUSEMS"),
                        QStringLiteral("soon"));
        ini.UpdateFile();
    }
    f.VeskLoadCfg();
    EXPECT_EQ(f.TimeOptions->RowPauseMs(), 0);
}

// After a find the log follows new lines again once the user scrolls to its
// bottom; Esc in the log closes the bar before it toggles the side panels.
TEST(FindBar, FollowsAgainAtTheBottomAndEscClosesTheBarFirst) {
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    ASSERT_TRUE(ActivateWindow(f));
    for (int k = 0; k < 500; ++k)
        f.AppendMainLog(QStringLiteral("entry %1%2").arg(k).arg(k == 10 ? " marker" : ""));
    f.Memo1->setFocus();
    QTest::keyClick(f.Memo1, Qt::Key_F, Qt::ControlModifier);
    TKvFindBar* bar = TKvFindBar::Of(f.Memo1, false);
    ASSERT_NE(bar, nullptr);
    QTest::keyClicks(bar->Edit(), QStringLiteral("marker"));
    // One match: the count reads in the singular.
    ASSERT_TRUE(StatusReads(bar, Captions().TotalOne.arg(1)))
        << bar->Status()->text().toStdString();
    EXPECT_NE(Captions().TotalOne.arg(1), Captions().Total.arg(1));
    QTest::keyClick(bar->Edit(), Qt::Key_Return);
    ASSERT_TRUE(StatusReads(bar, Captions().NumberOfTotal.arg(1).arg(1)));
    ASSERT_FALSE(f.Memo1->FollowEnd());
    QScrollBar* vb = f.Memo1->verticalScrollBar();
    const int shown = vb->value();
    for (int k = 0; k < 50; ++k)
        f.AppendMainLog(QStringLiteral("more %1").arg(k));
    f.Memo1->FlushPending();
    EXPECT_EQ(vb->value(), shown);
    // The user scrolls to the bottom: the view follows again, marks kept.
    vb->setValue(vb->maximum());
    EXPECT_TRUE(f.Memo1->FollowEnd());
    f.AppendMainLog(QStringLiteral("last line"));
    f.Memo1->FlushPending();
    EXPECT_EQ(vb->value(), vb->maximum());
    EXPECT_TRUE(f.Memo1->MarkRanges);
    // Esc with the focus in the log closes the bar, and only the bar.
    f.Memo1->setFocus();
    const bool left = f.SV_L->Opened(), right = f.SV_R->Opened();
    QTest::keyClick(f.Memo1, Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(f.SV_L->Opened(), left);
    EXPECT_EQ(f.SV_R->Opened(), right);
    // Ctrl+F on the chart page opens the bar of the log shown with it.
    f.TabSet2->setCurrentIndex(f.Notebook2->count() - 2);
    ASSERT_EQ(f.Notebook2->currentIndex(), f.Notebook2->count() - 2);
    QTest::keyClick(&f, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->isVisible(); }, KvWaitMs));
    EXPECT_EQ(f.Notebook2->currentIndex(), 0);
}
