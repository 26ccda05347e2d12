// Terminal escape sequences from a device: consumed in the port's log (and its
// log file) while the port interprets them, shown as they came once the user
// turns that off, and the choice kept in the port's settings file.
#include "port/KvComPortObj.h"
#include "shell/KvLogMenu.h"
#include "support/KvWait.h"
#include "support/KvWindowFixture.h"

#include <QAction>
#include <QMenu>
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
