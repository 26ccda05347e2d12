// Terminal escape sequences from a device: consumed in the port's log (and its
// log file) while the port interprets them, shown as they came once the user
// turns that off, and the choice kept in the port's settings file.
#include "logview/KvLogView.h"
#include "port/KvComPortObj.h"
#include "shell/KvLogMenu.h"
#include "support/KvWait.h"
#include "support/KvWindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {
struct TColourWindow : TWindowFixture {
    TKvComPortObj* Obj = nullptr;
    TColourWindow() { Open(); }
    void Open() {
        Select(0);
        Form->ComboBox7->setCurrentIndex(rfAscii);
        Form->Button2Click();
        Obj = Form->GetDeciceByFullName(Name(0));
    }
    QString Log() const { return Form->Memo1->Text(); }
    bool LogHas(const QString& s) {
        return QTest::qWaitFor([&] { return Log().contains(s); }, KvWaitMs);
    }
    QAction* ColourCommand(QMenu& menu) {
        for (QAction* a : menu.findChildren<QAction*>())
            if (a->objectName() == QLatin1String("InterpretColours"))
                return a;
        return nullptr;
    }
};
} // namespace

TEST(ColourCodes, ConsumedUntilTurnedOffAndTheChoiceIsKept) {
    TColourWindow w;
    ASSERT_TRUE(w.Obj && w.Obj->Connected());
    {
        std::unique_ptr<QMenu> menu = TKvLogMenu::Of(w.Form->Memo1)->Build();
        QAction* a = w.ColourCommand(*menu);
        ASSERT_TRUE(a);
        EXPECT_TRUE(a->isChecked());
    }
    // A colour code split across two reads, a title and a cursor movement.
    ASSERT_TRUE(w.Ptys[0]->write("\x1b]0;board\x07\x1b[1;31merr"));
    ASSERT_TRUE(w.LogHas(QStringLiteral("err")));
    ASSERT_TRUE(w.Ptys[0]->write("or\x1b[0"));
    ASSERT_TRUE(w.Ptys[0]->write("m: disk\x1b[K\r\n"));
    ASSERT_TRUE(w.LogHas(QStringLiteral("error: disk")));
    EXPECT_FALSE(w.Log().contains(QChar(0x1B)));

    // Turned off from the log menu: the codes are shown as they came.
    {
        std::unique_ptr<QMenu> menu = TKvLogMenu::Of(w.Form->Memo1)->Build();
        QAction* a = w.ColourCommand(*menu);
        ASSERT_TRUE(a);
        a->trigger();
    }
    EXPECT_FALSE(w.Obj->InterpretColours());
    ASSERT_TRUE(w.Ptys[0]->write("\x1b[32mready\x1b[0m\r\n"));
    EXPECT_TRUE(w.LogHas(QStringLiteral("\x1b[32mready\x1b[0m")));
    const QString settings = w.Form->PortSettingsFileName(w.Name(0));
    EXPECT_TRUE(w.ReadFile(settings).contains(QLatin1String("InterpretColourCodes=0")));

    // The port's log file holds what the view showed.
    const QString logFile = w.Form->PortLogFileName(w.Obj);
    w.Form->Button2Click();
    ASSERT_FALSE(w.Obj->Connected());
    const QString saved = w.ReadFile(logFile);
    EXPECT_TRUE(saved.contains(QLatin1String("error: disk"))) << saved.toStdString();
    EXPECT_FALSE(saved.contains(QLatin1String("\x1b[1;31m")));

    w.StartWindow();
    w.Open();
    ASSERT_TRUE(w.Obj);
    EXPECT_FALSE(w.Obj->InterpretColours());
}

namespace {
// Pixels of the log drawn in a strong red, and the rightmost of them.
int RedPixels(TKvLogView* view, int* right = nullptr) {
    view->viewport()->repaint();
    const QImage img = view->viewport()->grab().toImage();
    int n = 0;
    if (right)
        *right = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.red() > 150 && c.green() < 100 && c.blue() < 100) {
                ++n;
                if (right)
                    *right = std::max(*right, x);
            }
        }
    return n;
}
} // namespace

// Red text paints red whether lines carry a prefix or not, one line at a time
// or in a flood, on a light and on a dark background; the text behind the
// reset does not.
TEST(ColourCodes, RedTextPaintsRedAndOnlyWhereTheCodesSay) {
    struct Case {
        bool numbers;
        int lines;
        bool dark;
    } cases[] = {{false, 1, false}, {true, 1, false}, {true, 400, true}, {false, 400, true}};
    for (const Case& c : cases) {
        TColourWindow w;
        ASSERT_TRUE(w.Obj && w.Obj->Connected());
        w.Obj->SetShowLineNumber(c.numbers);
        TKvLogView* view = w.Form->Memo1;
        view->SetBackgroundColor(c.dark ? QColor(20, 20, 20) : QColor(255, 255, 255));
        view->SetTextColor(c.dark ? QColor(220, 220, 220) : QColor(0, 0, 0));
        ASSERT_TRUE(w.Ptys[0]->write("all fine\r\n"));
        ASSERT_TRUE(w.LogHas(QStringLiteral("all fine")));
        EXPECT_EQ(RedPixels(view), 0);
        QByteArray flood;
        for (int k = 0; k < c.lines; ++k)
            flood += "\x1b[31mERR\x1b[0m plain words, line " + QByteArray::number(k) + "\r\n";
        ASSERT_TRUE(w.Ptys[0]->write(flood));
        const QString last = QStringLiteral("ERR plain words, line %1").arg(c.lines - 1);
        ASSERT_TRUE(w.LogHas(last)) << c.numbers << c.lines;
        view->ScrollToLastLine();
        view->horizontalScrollBar()->setValue(0);
        int right = -1;
        EXPECT_GT(RedPixels(view, &right), 20) << c.numbers << " " << c.lines << " " << c.dark;
        // Nothing red beyond "ERR" of the widest line shown.
        const QString line = view->Line(view->Count() - 1);
        const qsizetype err = line.indexOf(QLatin1String("ERR"));
        ASSERT_GE(err, 0) << line.toStdString();
        EXPECT_EQ(line.mid(err), last);
        if (c.numbers) {
            EXPECT_GT(err, 0) << line.toStdString();
        }
        const int limit = 2 + view->fontMetrics().horizontalAdvance(line.left(err + 3)) + 3;
        EXPECT_LE(right, limit) << line.toStdString();
    }
}

// With "Keep colour codes" the port's log file, Copy and Save As hold the
// codes that give the text its colours; without it none of them does. The
// choice is the port's and survives a restart.
TEST(ColourCodes, KeptInTheLogFileCopyAndSaveAsWhenAsked) {
    TColourWindow w;
    ASSERT_TRUE(w.Obj && w.Obj->Connected());
    auto command = [&](const char* name) -> QAction* {
        std::unique_ptr<QMenu> menu = TKvLogMenu::Of(w.Form->Memo1)->Build();
        for (QAction* a : menu->findChildren<QAction*>())
            if (a->objectName() == QLatin1String(name)) {
                a->trigger();
                return a;
            }
        return nullptr;
    };
    auto saved = [&]() {
        TKvLogMenu* menu = TKvLogMenu::Of(w.Form->Memo1);
        const QString path = w.Dir.filePath(QStringLiteral("saved.log"));
        QString error;
        EXPECT_TRUE(menu->SaveTo(path, &error)) << error.toStdString();
        return w.ReadFile(path);
    };
    auto copied = [&]() {
        w.Form->Memo1->SelectAll();
        w.Form->Memo1->Copy();
        return QApplication::clipboard()->text();
    };
    ASSERT_TRUE(w.Ptys[0]->write("\x1b[1;32mready\x1b[0m to go\r\n"));
    ASSERT_TRUE(w.LogHas(QStringLiteral("ready to go")));
    EXPECT_FALSE(saved().contains(QChar(0x1B)));
    EXPECT_FALSE(copied().contains(QChar(0x1B)));

    ASSERT_TRUE(command("KeepColourCodes"));
    EXPECT_TRUE(w.Obj->KeepColourCodes());
    const QString codes = QStringLiteral("\x1b[0;1;32mready\x1b[0m to go");
    EXPECT_TRUE(saved().contains(codes)) << saved().toStdString();
    EXPECT_TRUE(copied().contains(codes)) << copied().toStdString();
    const QString logFile = w.Form->PortLogFileName(w.Obj);
    w.Form->Button2Click();
    ASSERT_FALSE(w.Obj->Connected());
    EXPECT_TRUE(w.ReadFile(logFile).contains(codes)) << w.ReadFile(logFile).toStdString();
    EXPECT_TRUE(w.ReadFile(w.Form->PortSettingsFileName(w.Name(0)))
                    .contains(QLatin1String("KeepColourCodes=1")));

    w.StartWindow();
    w.Open();
    ASSERT_TRUE(w.Obj);
    EXPECT_TRUE(w.Obj->KeepColourCodes());
    EXPECT_TRUE(w.Obj->InterpretColours());
}
