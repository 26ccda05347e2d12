// The window where its parts meet under load or failure: clearing during a
// flood, a line that hangs up, closing the main log view's port, periodic
// saving, the right panel's splitter, dialogs and hot keys, the font colour,
// and language switches with ports open.
#include "formats/KvIni.h"
#include "logview/KvColor.h"
#include "logview/KvMessage.h"
#include "platform/KvDeviceNotify.h"
#include "port/KvComPortObj.h"
#include "port/KvComUIHandleThread.h"
#include "shell/KvFontDialog.h"
#include "shell/KvLang.h"
#include "shell/KvSplitViewForm.h"
#include "support/KvPrint.h"
#include "support/KvWait.h"
#include "support/KvWindowFixture.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSplitterHandle>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {
// Runs the main window on pseudo-terminals and checks moments where two of its parts act together:
// a clear against incoming bytes, a hang-up against a device notice, a language switch against
// open ports. Most port tests open a line with OpenPort, write on the master side, let the event
// loop run in qWaitFor until the view or the port shows the effect, and then compare the view, the
// saved log or the ini file. The window's handlers are called directly on the test's thread; only
// TFlood works from a second one, and it touches nothing but the descriptor and its own atomics.
// TBoxes catches message boxes, so a test can count them and read their text.
constexpr int kRemoved = 0x8004;

// Message boxes shown while it lives.
struct TBoxes {
    QStringList Captions, Texts;
    TKvMessageHook Old;
    TBoxes() {
        // The hook captures this, so the object must stay where it was built. The previous hook is
        // kept and put back by the destructor, whose body runs while the two lists still exist.
        Old = KvSetMessageHook([this](const QString& c, const QString& t) {
            Captions << c;
            Texts << t;
        });
    }
    ~TBoxes() { KvSetMessageHook(Old); }
};

// Writes to a pseudo-terminal's master from a thread of its own until stopped.
struct TFlood {
    // Shared between the test's thread and the writing thread, hence atomic. The thread is started
    // in the constructor's body, when these members are already initialised.
    std::atomic<bool> Stop{false};
    std::atomic<int64_t> Written{0};
    std::thread Thread;
    explicit TFlood(int fd) {
        Thread = std::thread([this, fd] {
            // The fixed seed gives the same bytes on every run, drawn from the whole range 0 to
            // 255.
            QRandomGenerator rng(11);
            QByteArray chunk(16 * 1024, Qt::Uninitialized);
            for (char& c : chunk)
                c = char(rng.bounded(256));
            while (!Stop.load()) {
                // Waits at most 10 ms for room, so that a pseudo-terminal that stays full does not
                // keep the thread from looking at Stop again.
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, 10) <= 0)
                    continue;
                // A write may take only part of the chunk. The next one starts at the beginning
                // again, which is fine here because no test looks at the flood's content.
                const ssize_t n = ::write(fd, chunk.constData(), size_t(chunk.size()));
                if (n > 0)
                    Written += n;
                else if (n < 0 && errno != EAGAIN && errno != EINTR)
                    return;
            }
        });
    }
    ~TFlood() {
        // Stop has to be set before the join, or the join would wait for a loop that never ends.
        // Without the join, destroying a running std::thread would terminate the program.
        Stop = true;
        Thread.join();
    }
};

// The button both opens and closes the selected port, so the port must be closed when this is
// called. Returns null when the port is not found or did not connect, which callers turn into a
// failed assertion.
TKvComPortObj* OpenPort(TWindowFixture& w, int k) {
    w.Select(k);
    w.Form->Button2Click();
    TKvComPortObj* obj = w.Form->GetDeciceByFullName(w.Name(k));
    return obj && obj->Connected() ? obj : nullptr;
}

// True when the display thread sleeps, has no work queued for the window, and the port has no
// unread bytes. It is only a snapshot: more bytes can arrive a moment later, so callers poll it
// and also look for a known text in the view.
bool Idle(TKvComPortObj* obj) {
    return obj->ComUIHandleThread()->FSleeping.load() &&
           !obj->ComUIHandleThread()->HasPendingUIWork() && obj->BytesWaiting() == 0;
}
} // namespace

TEST(WindowSeams, ClearDataLogsDuringAHexadecimalFlood) {
    TWindowFixture w(1);
    TSplitViewForm& f = *w.Form;
    TKvComPortObj* obj = OpenPort(w, 0);
    ASSERT_TRUE(obj);
    // The change handler is called by hand after setting the index, and the port's own format is
    // then asserted, so the flood starts only once the port really receives in hexadecimal.
    f.ComboBox7->setCurrentIndex(rfHex);
    f.ComboBox7Change();
    ASSERT_EQ(obj->ReceiveFormat(), int(rfHex));
    {
        // The inner block ends the flood: leaving it joins the thread, so whatever the test writes
        // afterwards lies behind all of the flood's bytes.
        TFlood flood(w.Ptys[0]->masterFd());
        // Every press lands while bytes are staged or rendered.
        for (int press = 0; press < 60; ++press) {
            // The count is taken before waiting, so each of the 60 clears follows bytes that
            // arrived after the previous clear, not ones already counted.
            const int64_t before = obj->ComReceiveCount();
            ASSERT_TRUE(QTest::qWaitFor([&] { return obj->ComReceiveCount() > before; }, KvWaitMs));
            f.Button5Click();
        }
    }
    // Bytes the flood wrote may still be on their way through the
    // pseudo-terminal: a mark behind them says when the last has been shown.
    // 32 bytes hold one whole row however the rows fall.
    ASSERT_TRUE(w.Ptys[0]->write(QByteArray(32, char(0xEE))));
    // Sixteen times EE with blanks between, as a full row of 16 bytes is shown. If the flood left
    // 5 bytes in its last row, 11 of the 32 mark bytes fill that row, the next 16 make the whole
    // row looked for, and 5 start another.
    const QString mark = QStringLiteral("EE ").repeated(16).trimmed();
    // A sanitizer build renders the backlog slowly.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (!Idle(obj))
                return false;
            // The whole row can only be near the end, so the last four lines are enough and a long
            // backlog is not searched on every poll. The lower bound of 0 covers a view of fewer
            // than four lines.
            for (qsizetype i = std::max<qsizetype>(0, f.Memo1->Count() - 4); i < f.Memo1->Count();
                 ++i)
                if (f.Memo1->Line(i).startsWith(mark))
                    return true;
            return false;
        },
        60000));
    // Cleared once more while the port is idle, so no flood bytes can follow. The sixteen A bytes,
    // 0x41 each, must then appear at the start of the last row, which shows that the view still
    // works after all the clears.
    f.Button5Click();
    ASSERT_TRUE(w.Ptys[0]->write(QByteArray(16, 'A')));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Idle(obj) &&
                   f.Memo1->Line(f.Memo1->Count() - 1).startsWith(QLatin1String("41 41"));
        },
        KvWaitMs))
        << f.Memo1->Line(f.Memo1->Count() - 1).toStdString();
}

TEST(WindowSeams, ClosingTheMainLogViewsPortSavesItsLog) {
    TWindowFixture w(1);
    TSplitViewForm& f = *w.Form;
    TKvComPortObj* obj = OpenPort(w, 0);
    ASSERT_TRUE(obj);
    ASSERT_TRUE(w.Ptys[0]->write("received after the open line\r\n"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return f.Memo1->Text().contains(QLatin1String("after the open line")); }, KvWaitMs));
    // The text goes out through the sending block, not the line itself, so the saved log is
    // checked for both directions.
    w.Form->Memo2->setPlainText(QStringLiteral("sent from the block"));
    f.Button8Click();
    // The 19 characters of the text and the CR LF added on sending make 21 bytes. Reading them at
    // the other end proves the text was sent before the port is closed.
    ASSERT_EQ(w.Ptys[0]->read(21), QByteArray("sent from the block\r\n"));
    f.Button2Click(); // close
    ASSERT_FALSE(obj->Connected());
    // Read only after the close, since the close is what must bring the log up to date on disk.
    const QString saved = w.ReadFile(f.PortLogFileName(obj));
    EXPECT_TRUE(saved.contains(QLatin1String("Was Opened.")));
    EXPECT_TRUE(saved.contains(QLatin1String("received after the open line")));
    EXPECT_TRUE(saved.contains(QLatin1String("sent from the block"))) << saved.toStdString();
}

TEST(WindowSeams, LineThatHangsUpIsClosedLikeARemovedDevice) {
    struct Case {
        const char* name;
        bool ownPage;
    };
    // The notice of the vanished node waits; the hang-up is what is tested here.
    const TKvDeviceWatchOptions old = KvDeviceWatchDefaults();
    TKvDeviceWatchOptions slow = old;
    // Ten minutes, far beyond the length of the test, so neither the settling nor the polling of
    // the device watch can close the port first. The options are set before the windows are built.
    slow.SettleMs = 600000;
    slow.PollMs = 600000;
    KvSetDeviceWatchDefaults(slow);
    // A destructor puts the old options back even when a failed ASSERT returns from the middle of
    // the test, so later tests do not inherit the slow watch.
    struct Restore {
        TKvDeviceWatchOptions Old;
        ~Restore() { KvSetDeviceWatchDefaults(Old); }
    } restore{old};
    for (const Case c : {Case{"main log view", false}, Case{"own page", true}}) {
        TWindowFixture w(2);
        TSplitViewForm& f = *w.Form;
        // The first port opened takes the main log view, so port 0 is opened first to push port 1
        // onto a page of its own.
        if (c.ownPage) {
            ASSERT_TRUE(OpenPort(w, 0));
        }
        const int k = c.ownPage ? 1 : 0;
        TKvComPortObj* obj = OpenPort(w, k);
        ASSERT_TRUE(obj);
        ASSERT_TRUE(w.Ptys[k]->write("last words\r\n"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return obj->LogMemo()->Text().contains(QLatin1String("last words")); },
            KvWaitMs));
        // Closing the master end is what hangs up the line for the port on the other end.
        w.Ptys[k]->closeMaster();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !obj->Connected(); }, KvWaitMs)) << c.name;
        // Both cases look in the main log: a port with its own page reports the hang-up and the
        // close there too, once each.
        const QString main = f.Memo1->Text();
        EXPECT_EQ(main.count(QLatin1String(" hung up: ")), 1) << c.name << main.toStdString();
        EXPECT_EQ(main.count(QLatin1String(" Was Closed.")), 1) << c.name;
        const QString saved = w.ReadFile(f.PortLogFileName(obj));
        EXPECT_TRUE(saved.contains(QLatin1String("last words"))) << c.name;
        EXPECT_TRUE(saved.contains(QLatin1String(" hung up: "))) << c.name;
        EXPECT_TRUE(f.Button2->text().contains(QLatin1String("Open"))) << c.name;
        // The device notice that follows finds nothing more to close.
        f.DeviceChangeNotice(kRemoved, w.Paths[k]);
        // The counts stay at 1 after the notice for the same path, so a port already closed by the
        // hang-up is not closed or reported again.
        EXPECT_EQ(f.Memo1->Text().count(QLatin1String(" Was Closed.")), 1) << c.name;
        EXPECT_EQ(f.Memo1->Text().count(QLatin1String(" hung up: ")), 1) << c.name;
    }
}

TEST(WindowSeams, PeriodicSavingWritesWhatArrivedSinceTheLastSave) {
    TWindowFixture w(1);
    TSplitViewForm& f = *w.Form;
    TKvComPortObj* obj = OpenPort(w, 0);
    ASSERT_TRUE(obj);
    f.CheckBox8->click();
    ASSERT_TRUE(f.Timer2->isActive());
    for (const char* piece : {"first piece\r\n", "second piece\r\n"}) {
        ASSERT_TRUE(w.Ptys[0]->write(piece));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return f.Memo1->Text().contains(QString::fromLatin1(piece).trimmed()); },
            KvWaitMs));
        // The timer's handler is called directly, so the test need not wait for its interval.
        f.Timer2Timer();
        // Compared after each piece with all of the view's text for this port. In the second round
        // the file must hold both pieces, so a save that repeated the first or replaced it with
        // the second would fail.
        EXPECT_EQ(w.ReadFile(f.PortLogFileName(obj)), w.FromOpening(f.Memo1->Text(), w.Name(0)))
            << piece;
    }
    EXPECT_TRUE(obj->Connected());
}

TEST(WindowSeams, RightPanelFollowsItsSplitterAndKeepsItsWidth) {
    int dragged = 0;
    {
        TWindowFixture w(0);
        TSplitViewForm& f = *w.Form;
        f.resize(1400, 700);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        const int before = f.SV_R->width();
        QSplitterHandle* handle = f.Splitter1->handle(1);
        ASSERT_TRUE(handle->isVisible());
        const QPoint from = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, from);
        // Built by hand to carry the held left button: for a move, the button is NoButton and the
        // held buttons are LeftButton. A splitter handle ignores moves without it.
        QMouseEvent move(QEvent::MouseMove, QPointF(from - QPoint(120, 0)),
                         handle->mapToGlobal(QPointF(from - QPoint(120, 0))), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &move);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, from - QPoint(120, 0));
        dragged = f.SV_R->width();
        EXPECT_GT(dragged, before + 60);
        EXPECT_EQ(f.SV_R->OpenedWidth(), dragged);
        // The grid's text column follows the panel.
        const int b = f.Button1->width();
        // Up to 240 pixels the column is the button's width less 15, beyond that 240 plus half the
        // rest: a width of 200 gives 185, and 300 gives 270.
        EXPECT_EQ(f.StringGrid1->columnWidth(2), b <= 240 ? b - 15 : 240 + (b - 240) / 2);
        // Closed and opened again, it comes back at the dragged width.
        f.ShowHideRLPanel(1);
        f.ShowHideRLPanel(1);
        EXPECT_EQ(f.SV_R->width(), dragged);
        f.close();
        // Read after the close, which writes the width. The default of 0 makes a missing key fail
        // the comparison.
        const TKvIniFile ini(f.ConfigFileName());
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("MyPreference"), QStringLiteral("SV_R_WIDTH"), 0),
                  dragged);
        // The next start, on the same data folder, uses it.
        w.Form.reset();
        w.Form = std::make_unique<TSplitViewForm>();
        w.Form->FormCreate();
        w.Form->resize(1400, 700);
        w.Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.Form.get()));
        EXPECT_EQ(w.Form->SV_R->OpenedWidth(), dragged);
        EXPECT_EQ(w.Form->SV_R->width(), dragged);
        w.Form->CheckBox1->setChecked(false);
    }
}

TEST(WindowSeams, DialogsKeepTheirHotKeys) {
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    ASSERT_TRUE(f.SV_L->Opened() && f.SV_R->Opened());
    for (int key : {Qt::Key_Escape, Qt::Key_F1, Qt::Key_F2}) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("t"), QStringLiteral("x"),
                        QMessageBox::Ok, &f);
        box.setEscapeButton(QMessageBox::Ok);
        // Shown with show() and not exec(), so the test keeps control while the box is modal to
        // the whole application.
        box.setWindowModality(Qt::ApplicationModal);
        box.show();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return QApplication::activeModalWidget() == &box; }, KvWaitMs));
        QTest::keyClick(&box, Qt::Key(key));
        // In the main window these keys open and close the side panels; pressed in a dialog they
        // must leave both panels alone. Of the three, Escape is the one that must also close the
        // box.
        EXPECT_TRUE(f.SV_L->Opened() && f.SV_R->Opened()) << key;
        if (key == Qt::Key_Escape) {
            EXPECT_FALSE(box.isVisible());
        }
        box.hide();
    }
    // Back in the window the keys work as before.
    QTest::keyClick(f.Memo1, Qt::Key_F1);
    EXPECT_FALSE(f.SV_L->Opened());
}

TEST(WindowSeams, FontCommandSetsTheTextColourToo) {
    QColor chosen(10, 200, 30);
    {
        TWindowFixture w(1);
        TSplitViewForm& f = *w.Form;
        TKvComPortObj* a = OpenPort(w, 0);
        ASSERT_TRUE(a);
        // Stands in for the font dialog, so nothing waits for a user. The font is left as it was
        // and only the colour changes.
        f.AskFontWithColor = [&](QFont&, QColor& c) {
            c = chosen;
            return true;
        };
        f.Button12Click();
        EXPECT_EQ(f.Memo1->TextColor(), chosen);
        f.close();
        const TKvIniFile ini(f.ConfigFileName());
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("MyPreference"), QStringLiteral("FONTCOLOR"), 0),
                  KvColorToInt(chosen));
        // Painted in that colour.
        f.Memo1->SetText(QStringLiteral("MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM"));
        // The comparison is exact, so it needs a pixel that smoothing has not blended with the
        // background; a row of wide letters offers many strokes to find one in.
        const QImage shot = f.Memo1->viewport()->grab().toImage();
        bool found = false;
        for (int y = 0; y < shot.height() && !found; ++y)
            for (int x = 0; x < shot.width() && !found; ++x)
                found = shot.pixelColor(x, y) == chosen;
        EXPECT_TRUE(found);
    }
    // The dialog itself carries a colour button.
    TKvFontDialog dlg(QFont(), Qt::black, QStringLiteral("EN"));
    // Answers in place of the colour dialog, so a click on the button sets the dialog's colour at
    // once.
    dlg.AskColor = [&](QColor& c) {
        c = chosen;
        return true;
    };
    ASSERT_TRUE(dlg.ColourButton());
    EXPECT_EQ(dlg.ColourButton()->text(), QStringLiteral("Colour..."));
    dlg.ColourButton()->click();
    EXPECT_EQ(dlg.Colour(), chosen);
    EXPECT_EQ(TKvFontDialog(QFont(), Qt::black, QStringLiteral("CN")).ColourButton()->text(),
              QStringLiteral("颜色..."));
}

TEST(WindowSeams, LanguageSwitchShowsFirstTabsAndTitles) {
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    TBoxes boxes;
    const QString en = UiLanguageTexts(QStringLiteral("EN")).Title;
    const QString cn = UiLanguageTexts(QStringLiteral("CN")).Title;
    ASSERT_EQ(f.UILanguage, QStringLiteral("EN"));
    EXPECT_EQ(f.windowTitle(), en);
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), en);
    // All three tab rows are moved off their first tab, so finding 0 after the switch proves a
    // reset. With no port open TabSet2 has three tabs, and its count less 2 is the middle one.
    f.TabSet1->setCurrentIndex(1);
    f.TabSet3->setCurrentIndex(2);
    f.TabSet2->setCurrentIndex(f.TabSet2->count() - 2);
    ASSERT_EQ(f.Notebook3->currentIndex(), f.Notebook3->count() - 1);
    f.CheckBox6->click(); // to Chinese
    EXPECT_EQ(f.UILanguage, QStringLiteral("CN"));
    for (QTabBar* t : {f.TabSet1, f.TabSet2, f.TabSet3})
        EXPECT_EQ(t->currentIndex(), 0) << t->objectName().toStdString();
    for (QStackedWidget* n : {f.Notebook1, f.Notebook2, f.Notebook3})
        EXPECT_EQ(n->currentIndex(), 0) << n->objectName().toStdString();
    EXPECT_EQ(f.windowTitle(), cn);
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), cn);
    f.SystemCommand(1026);
    ASSERT_EQ(boxes.Captions.size(), 1);
    EXPECT_EQ(boxes.Captions[0], cn);
    f.CheckBox6->click(); // English again
    f.SystemCommand(1026);
    // value(1) gives an empty string when there was no second box, so a missing box fails the
    // comparison instead of reading past the end of the list.
    EXPECT_EQ(boxes.Captions.value(1), en);
    EXPECT_EQ(boxes.Texts.value(1), en + QStringLiteral("  Version :4.21"));
}

TEST(WindowSeams, LanguageFileKeyMissingKeepsTheCaptionShown) {
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    const QString setting = f.KelvaroCfgDir + QStringLiteral("Setting/");
    f.CheckBox6->click(); // Chinese: Lang_CN.ini written from the English captions shown
    f.CheckBox6->click(); // English
    {
        TKvIniFile cn(setting + QStringLiteral("Lang_CN.ini"));
        cn.WriteString(QStringLiteral("LANGUAGE"), QStringLiteral("MESSAGE_3"),
                       QStringLiteral("刷新"));
        // MESSAGE_3 gets a new text and MESSAGE_4 is removed, so one switch shows both cases:
        // Button4 takes the file's text, while Label2, without a key, keeps its caption instead of
        // going blank.
        cn.DeleteKey(QStringLiteral("LANGUAGE"), QStringLiteral("MESSAGE_4"));
        cn.UpdateFile();
    }
    const QString label2 = f.Label2->text();
    f.CheckBox6->click(); // Chinese
    EXPECT_EQ(f.Button4->text(), QStringLiteral("刷新"));
    EXPECT_EQ(f.Label2->text(), label2);
}

TEST(WindowSeams, UnwritableLanguageFilesAreToldOnceAndCaptionsStillChange) {
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data")) + QLatin1Char('/');
    QDir().mkpath(data);
    // A regular file where the settings folder should be.
    QFile blocker(data + QStringLiteral("Setting"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("KELVARO_DATA_DIR", data.toLocal8Bit());
    qputenv("KELVARO_EXTRA_PORTS", QByteArray());
    TBoxes boxes;
    // Declared after the boxes and the folder, so the window is destroyed first, while the hook
    // and its data folder still exist.
    TSplitViewForm f;
    f.FormCreate();
    f.CheckBox1->setChecked(false);
    // Start-up says it in the main log, not in a box.
    EXPECT_TRUE(f.Memo1->Text().contains(QStringLiteral("Unable to write to ") + data))
        << f.Memo1->Text().toStdString();
    EXPECT_TRUE(boxes.Texts.isEmpty());
    EXPECT_EQ(f.Button4->text(), QStringLiteral("Get Ports"));
    f.CheckBox6->click(); // Chinese: the file cannot be written either
    EXPECT_EQ(f.UILanguage, QStringLiteral("CN"));
    // Two more switches, to English and back to Chinese, give the notice more chances to repeat
    // and leave the window in Chinese for the title check below.
    f.CheckBox6->click();
    f.CheckBox6->click();
    // Told once in all: at start-up in the main log, never again in a box.
    EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(QLatin1Char('\n')).toStdString();
    // The prefix Lang_ matches the file of either language, so a count of 1 means one notice for
    // both files together.
    EXPECT_EQ(f.Memo1->Text().count(QStringLiteral("Unable to write to ") + data +
                                    QStringLiteral("Setting/Lang_")),
              1)
        << f.Memo1->Text().toStdString();
    EXPECT_EQ(f.windowTitle(), UiLanguageTexts(QStringLiteral("CN")).Title);
    f.close();
}

TEST(WindowSeams, LanguageSwitchWithTwoPortsOpen) {
    TWindowFixture w(2);
    TSplitViewForm& f = *w.Form;
    TKvComPortObj* a = OpenPort(w, 0);
    TKvComPortObj* b = OpenPort(w, 1);
    ASSERT_TRUE(a && b);
    f.CheckBox6->click(); // Chinese
    // A switch renames the window's own pages, but a page held by an open port must keep the
    // port's name.
    EXPECT_EQ(w.PageName(0), w.Name(0));
    EXPECT_EQ(w.PageName(1), w.Name(1));
    EXPECT_EQ(f.TabSet2->tabText(1), w.Name(1));
    w.Select(1);
    EXPECT_TRUE(f.Button2->text().startsWith(QStringLiteral("关闭设备【")))
        << f.Button2->text().toStdString();
    // Closed and opened again under the Chinese captions: the button must follow the state of the
    // selected port as well as the language.
    f.Button2Click();
    EXPECT_FALSE(b->Connected());
    EXPECT_TRUE(f.Button2->text().startsWith(QStringLiteral("打开串口设备【")));
    f.Button2Click();
    EXPECT_TRUE(b->Connected());
    f.CheckBox6->click(); // English
    w.Select(0);
    EXPECT_TRUE(f.Button2->text().startsWith(QStringLiteral("Close The Device【")));
    f.Button2Click();
    EXPECT_FALSE(a->Connected());
    EXPECT_TRUE(b->Connected());
    // Page 0 gets its own name back in the language shown now, although the port took the page
    // before two language switches.
    EXPECT_EQ(w.PageName(0), UiLanguageTexts(QStringLiteral("EN")).Notebook2Page0);
}
