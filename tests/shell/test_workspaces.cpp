// Workspaces in the window: the open ports saved under a name from the window
// menu, opened again with their settings after a restart, and a port that is
// gone said in the main log while the others open.
#include "port/KvComPortObj.h"
#include "shell/KvWorkspaceCommand.h"
#include "support/KvWait.h"
#include "support/KvWindowFixture.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

namespace {
struct TWorkspaceWindow : TWindowFixture {
    TWorkspaceWindow() : TWindowFixture(2) {}
    TKvComPortObj* Obj(int k) const { return Form->GetDeciceByFullName(Name(k)); }
    void OpenAs(int k, int format, int baudCode) {
        Select(k);
        Form->ComboBox7->setCurrentIndex(format);
        Form->ComboBox1->setCurrentIndex(baudCode);
        Form->Button2Click();
    }
    QAction* Command(const char* name) {
        QMenu* menu = Form->findChild<QMenu*>(QStringLiteral("SystemMenu"));
        if (!menu)
            return nullptr;
        for (QAction* a : menu->actions())
            if (a->objectName() == QLatin1String(name))
                return a;
        return nullptr;
    }
};
} // namespace

TEST(Workspaces, SavedFromTheMenuAndOpenedAgainAfterARestart) {
    TWorkspaceWindow w;
    w.OpenAs(0, rfHex, br115200);
    w.OpenAs(1, rfAscii, br57600);
    ASSERT_TRUE(w.Obj(0) && w.Obj(0)->Connected());
    ASSERT_TRUE(w.Obj(1) && w.Obj(1)->Connected());
    w.Form->Workspaces->AskName = [](const QString&) { return QStringLiteral("bench"); };
    QAction* save = w.Command("SaveWorkspace");
    ASSERT_TRUE(save);
    save->trigger();
    EXPECT_EQ(w.Form->Workspaces->Names(), QStringList{QStringLiteral("bench")});
    // Used otherwise afterwards: the ports' own stored settings change.
    for (int k = 0; k < 2; ++k) {
        w.Select(k);
        w.Form->Button2Click();
        ASSERT_FALSE(w.Obj(k)->Connected());
        w.OpenAs(k, rfGraphic, br9600);
        w.Select(k);
        w.Form->Button2Click();
    }

    w.StartWindow();
    ASSERT_FALSE(w.Obj(0) && w.Obj(0)->Connected());
    ASSERT_TRUE(w.Command("OpenWorkspace"));
    ASSERT_TRUE(w.Form->Workspaces->Open(QStringLiteral("bench")));
    for (int k = 0; k < 2; ++k)
        ASSERT_TRUE(w.Obj(k) && w.Obj(k)->Connected()) << k;
    EXPECT_EQ(w.Obj(0)->ReceiveFormat(), int(rfHex));
    EXPECT_EQ(w.Obj(0)->BaudRate(), int(br115200));
    EXPECT_EQ(w.Obj(1)->ReceiveFormat(), int(rfAscii));
    EXPECT_EQ(w.Obj(1)->BaudRate(), int(br57600));
    // The line settings reached the devices.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.Ptys[0]->slaveSpeed() == 115200u; }, KvWaitMs));

    // One board is gone: it is said, and the other opens.
    w.StartWindow();
    w.Ptys[1].reset();
    w.Form->Button4Click();
    ASSERT_TRUE(w.Form->Workspaces->Open(QStringLiteral("bench")));
    EXPECT_TRUE(w.Obj(0) && w.Obj(0)->Connected());
    EXPECT_TRUE(w.Form->Memo1->Text().contains(QLatin1String("Can not open")))
        << w.Form->Memo1->Text().toStdString();
    // A name with no workspace is said too.
    EXPECT_FALSE(w.Form->Workspaces->Open(QStringLiteral("nothing here")));
    EXPECT_TRUE(w.Form->Memo1->Text().contains(QLatin1String("nothing here")));
}
