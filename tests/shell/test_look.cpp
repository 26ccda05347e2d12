// Styles, transparency, log fonts and colours, the help page and the status bar.
#include "formats/KvIni.h"
#include "logview/KvColor.h"
#include "port/KvComPortObj.h"
#include "shell/KvSplitViewForm.h"
#include "shell/KvStyles.h"
#include "support/KvPrint.h"
#include "support/KvSettle.h"
#include "support/KvWait.h"
#include "support/KvWindowFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QSet>
#include <QStackedWidget>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTest>
#include <gtest/gtest.h>

// Drives the main window through its own widgets and handlers and compares what it shows with the
// helpers behind it. Most tests build a TWindowFixture, set controls, call the matching handler
// and read the result; stored settings are read from the configuration file after the window is
// closed. The check of the named styles needs no window and works on the palettes alone.
// CutCaptions walks the side panels for the last test, which repeats it for two languages and two
// window sizes. The palette belongs to the whole application, so a test that changes it has to put
// it back.
TEST(Look, StyleListOrderAndStoredTheme) {
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    ASSERT_EQ(f.cbxVclStyles->count(), 40);
    EXPECT_EQ(f.cbxVclStyles->itemText(1), QStringLiteral("Amakrits"));
    EXPECT_EQ(f.cbxVclStyles->itemText(39), QStringLiteral("Windows10 SlateGray"));
    // A row of the list is the number of its style: row 6 must give the palette of
    // KvStylePalette(6).
    f.cbxVclStyles->setCurrentIndex(6);
    f.cbxVclStylesChange();
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              KvStylePalette(6).color(QPalette::Window));
    // The window menu applies a style without changing the list, so the list's choice is stored.
    f.SystemCommand(40);
    // Command 40 gives style 39, the last of the 40 rows, one less than the command's own number.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              KvStylePalette(39).color(QPalette::Window));
    EXPECT_EQ(f.cbxVclStyles->currentIndex(), 6);
    f.close();
    const TKvIniFile ini(f.ConfigFileName());
    // The default of -1 lets a missing key fail. A stored 39 would mean the menu's style had been
    // taken for the list's choice.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("MyPreference"), QStringLiteral("Theme"), -1), 6);
    // The palette outlives this window, so style 0 is set again for whatever runs later in the
    // process.
    KvApplyStyle(0);
}

TEST(Look, EveryNamedStyleIsDistinctAndLegible) {
    QSet<QString> seen;
    // Entry 0 is left out here, and so the count of distinct styles below is one less than the
    // number of names.
    for (int k = 1; k < KvStyleNames().size(); ++k) {
        const QPalette p = KvStylePalette(k);
        const QColor window = p.color(QPalette::Window);
        const QColor text = p.color(QPalette::WindowText);
        // Lightness runs from 0 to 255, so 127 still counts as dark and 128 as light.
        EXPECT_EQ(window.lightness() < 128, KvStyleIsDark(k)) << k;
        // The gap must be more than 120 either way: on a window of lightness 30, text of 150 fails
        // and 151 passes.
        EXPECT_GT(std::abs(window.lightness() - text.lightness()), 120) << k;
        EXPECT_GT(
            std::abs(p.color(QPalette::Base).lightness() - p.color(QPalette::Text).lightness()),
            120)
            << k;
        // The key joins two colours, so styles may share a window colour as long as their
        // highlights differ.
        seen.insert(window.name() + p.color(QPalette::Highlight).name());
    }
    EXPECT_EQ(seen.size(), KvStyleNames().size() - 1);
    EXPECT_TRUE(KvStyleIsDark(KvStyleNames().indexOf(QStringLiteral("Windows10 Dark"))));
    EXPECT_FALSE(KvStyleIsDark(KvStyleNames().indexOf(QStringLiteral("Windows10"))));
}

TEST(Look, TransparencyAppliesOnlyWhenTicked) {
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    EXPECT_EQ(f.UpDown2->value(), 238);
    f.CheckBox7->setChecked(false);
    EXPECT_DOUBLE_EQ(f.windowOpacity(), 1.0);
    // A value moved while the box is unticked changes nothing yet, but it is the one used at the
    // next tick.
    f.UpDown2->setValue(128);
    EXPECT_DOUBLE_EQ(f.windowOpacity(), 1.0);
    f.CheckBox7->setChecked(true);
    // The tolerance is wider than one step of 1/255, about 0.004, so rounding the opacity to a
    // byte does not fail the test.
    EXPECT_NEAR(f.windowOpacity(), 128 / 255.0, 0.01);
    f.UpDown2->setValue(200);
    EXPECT_NEAR(f.windowOpacity(), 200 / 255.0, 0.01);
    f.close();
    // The value is not stored: each start shows 238.
    TWindowFixture again(0);
    EXPECT_EQ(again.Form->UpDown2->value(), 238);
}

TEST(Look, FontChosenWithNoPortOpenReachesLaterPortViews) {
    TWindowFixture w(2);
    TSplitViewForm& f = *w.Form;
    // With no entry current there is no port to take the font and colour, so the window has to
    // keep them for ports opened later.
    f.ComboBoxEx1->setCurrentIndex(-1);
    // Takes the place of the font dialog: the choice is written into the argument, and true means
    // it was accepted.
    f.AskFont = [](QFont& font) {
        font = QFont(QStringLiteral("DejaVu Sans Mono"), 13);
        return true;
    };
    f.Button12Click();
    f.AskColor = [](QColor& c) {
        c = QColor(0x10, 0x20, 0x30);
        return true;
    };
    f.Button17Click();
    // The first port writes into the main log view, the second gets a view of its own.
    w.Select(0);
    f.Button2Click();
    w.Select(1);
    f.Button2Click();
    TKvComPortObj* second = f.GetDeciceByFullName(w.Name(1));
    ASSERT_TRUE(second && second->Connected());
    // Without a view of its own, the second port would only show what the main view was given.
    ASSERT_NE(second->LogMemo(), f.Memo1);
    EXPECT_EQ(second->LogMemo()->font().family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(second->LogMemo()->font().pointSize(), 13);
    EXPECT_EQ(second->LogMemo()->BackgroundColor(), QColor(0x10, 0x20, 0x30));
    // With a port current, both views take the next choice.
    f.AskFont = [](QFont& font) {
        font = QFont(QStringLiteral("DejaVu Sans Mono"), 9);
        return true;
    };
    f.Button12Click();
    EXPECT_EQ(second->LogMemo()->font().pointSize(), 9);
    EXPECT_EQ(f.Memo1->font().pointSize(), 9);
    f.close();
    const TKvIniFile ini(f.ConfigFileName());
    // The later size 9 is stored, not the 13 chosen first; a default of 0 tells a missing key
    // apart.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("MyPreference"), QStringLiteral("FONTSIZE"), 0), 9);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("MyPreference"), QStringLiteral("BACKGROUNDCOLOR"), 0),
              KvColorToInt(QColor(0x10, 0x20, 0x30)));
}

TEST(Look, HelpPageFallsBackToTheLocalFile) {
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    // Nothing listens there: the probe fails at once.
    f.UrlProbeAddress = QStringLiteral("127.0.0.1:9");
    f.UrlProbeTimeoutMs = 2000;
    EXPECT_FALSE(f.CheckUrlReachable(f.UrlProbeAddress));
    // Making the last tab current is what loads the page. The source is read with no wait, so it
    // must be set before this call returns.
    f.TabSet2->setCurrentIndex(f.TabSet2->count() - 1);
    EXPECT_EQ(f.WQuorvin->source(), QUrl::fromLocalFile(f.HelpFileName()));
    EXPECT_TRUE(
        f.HelpFileName().endsWith(QStringLiteral("/Kelvaro Software – Kelvaro串口助手.html")));
}

TEST(Look, StatusBarCountsTheCurrentPort) {
    TWindowFixture w(1);
    TSplitViewForm& f = *w.Form;
    w.Select(0);
    f.Button2Click();
    TKvComPortObj* obj = f.GetDeciceByFullName(w.Name(0));
    ASSERT_TRUE(obj && obj->Connected());
    obj->SetShowSendedLog(false);
    ASSERT_TRUE(w.Ptys[0]->write(QByteArray(120, 'r')));
    // Waits for the processed count and not just for the bytes to arrive, since the status text
    // names both figures.
    ASSERT_TRUE(QTest::qWaitFor([&] { return obj->ComProcessedCount() == 120; }, KvWaitMs));
    // Text goes out with CR LF.
    ASSERT_TRUE(obj->VeskComSendData_Common(QStringLiteral("01234567"), 0));
    // Nothing the display thread still holds may land in the view after it is refilled.
    ASSERT_TRUE(KvDisplaySettled(obj));
    // The order matters: settle, flush, then clear and refill. A row drawn after the refill would
    // change the line count.
    obj->FlushDisplay();
    // Two lines of 64 characters and the line break between them.
    TKvLogView* view = obj->LogMemo();
    view->Clear();
    view->PutLine(0, QString(64, QLatin1Char('a')));
    view->Add(QString(64, QLatin1Char('b')));
    f.StatusBarPrintFileSize();
    // The 10 bytes sent are the eight digits with CR and LF. The refilled view holds 2 lines, 64 +
    // 2 + 64 = 130 characters with the break counted as two.
    const QString expected =
        obj->Port() +
        QStringLiteral(
            " | Sent: 10 Bytes | Received: 120 Bytes | Processed: 120 Bytes | Total: 130 Bytes | "
            "Lines: 2 | Packs: 0");
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.StatusPanel[2]->text() == expected; }, KvWaitMs))
        << f.StatusPanel[2]->text().toStdString() << "\n"
        << expected.toStdString();
}

namespace {
// Controls of the side panels whose caption is cut: narrower or lower than
// they ask for, a list whose current entry does not fit, a tab not whole.
QStringList CutCaptions(TSplitViewForm& f) {
    // One entry is added for each cut caption, so an empty list is a pass and a failure names the
    // controls. The last page of each notebook stays current afterwards.
    QStringList cut;
    for (auto [pages, tabs] :
         {std::pair{f.Notebook1, f.TabSet1}, std::pair{f.Notebook3, f.TabSet3}}) {
        for (int t = 0; t < tabs->count(); ++t) {
            // A tab scrolled partly out of the bar fails the first condition, one with shortened
            // text the second.
            const QRect r = tabs->tabRect(t);
            if (!tabs->rect().contains(r) ||
                r.width() < tabs->fontMetrics().horizontalAdvance(tabs->tabText(t)))
                cut << QStringLiteral("tab ") + tabs->tabText(t);
        }
        for (int p = 0; p < pages->count(); ++p) {
            // A page that is not current is hidden, and its controls would be skipped below.
            // Sending the posted events lets the layout finish before sizes are read.
            pages->setCurrentIndex(p);
            QApplication::sendPostedEvents();
            for (QWidget* w : pages->widget(p)->findChildren<QWidget*>()) {
                // Asks whether the control would show if the window did, so controls hidden on
                // purpose are not measured.
                if (!w->isVisibleTo(&f))
                    continue;
                const QSize hint = w->sizeHint();
                if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) ||
                    qobject_cast<QGroupBox*>(w)) {
                    if (w->width() < hint.width() || w->height() < hint.height())
                        cut << QStringLiteral("%1 %2x%3 < %4x%5")
                                   .arg(w->objectName())
                                   .arg(w->width())
                                   .arg(w->height())
                                   .arg(hint.width())
                                   .arg(hint.height());
                } else if (auto* c = qobject_cast<QComboBox*>(w); c && !c->isEditable()) {
                    // The size hint may allow for the longest entry, so a narrower list is
                    // reported only when it is also below its minimum.
                    if (c->width() < hint.width() && c->width() < c->minimumSizeHint().width())
                        cut << c->objectName();
                    QStyleOptionComboBox opt;
                    opt.initFrom(c);
                    // The style gives the room left for text beside the frame and the arrow, which
                    // is what the current entry must fit.
                    const QRect field = c->style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                                                   QStyle::SC_ComboBoxEditField, c);
                    if (field.width() < c->fontMetrics().horizontalAdvance(c->currentText()))
                        cut << c->objectName() + QStringLiteral(": ") + c->currentText();
                }
            }
        }
    }
    return cut;
}
} // namespace

TEST(Look, EveryCaptionOfTheSidePanelsShowsWhole) {
    for (const char* lang : {"EN", "CN"}) {
        SCOPED_TRACE(lang);
        TWindowFixture w(0);
        TSplitViewForm& f = *w.Form;
        // The box switches between the two languages, so it is clicked only when the window
        // started in the other one.
        if (f.UILanguage != QLatin1String(lang))
            f.CheckBox6->click();
        ASSERT_EQ(f.UILanguage, QLatin1String(lang));
        // The default size, then the smallest the window allows.
        for (bool smallest : {false, true}) {
            SCOPED_TRACE(smallest);
            // Qt raises a requested size to the window's minimum, so 1 x 1 ends there.
            if (smallest)
                f.resize(1, 1);
            QApplication::sendPostedEvents();
            EXPECT_EQ(CutCaptions(f), QStringList());
        }
    }
}
