// The command input sending one line to several open ports: those ticked in
// its list get it once each with their own line ending, the others nothing.
#include "port/KvComPortObj.h"
#include "sendtools/KvCommandHistory.h"
#include "sendtools/KvCommandInput.h"
#include "support/KvWait.h"
#include "support/KvWindowFixture.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

TEST(SendToSeveral, TickedPortsGetTheLineOnceWithTheirOwnEnding) {
    TWindowFixture w(3);
    for (int k = 0; k < 3; ++k) {
        w.Select(k);
        w.Form->Button2Click();
        ASSERT_TRUE(w.Form->GetDeciceByFullName(w.Name(k))->Connected()) << k;
    }
    TKvCommandInput* input = w.Form->findChild<TKvCommandInput*>();
    ASSERT_TRUE(input);
    // The first board takes LF, kept with its own command history; the one
    // shown (the last opened) CR LF, chosen in the input's box.
    {
        TKvCommandHistory h;
        h.SetEnding(TKvCommandHistory::ecLF);
        h.Save(input->FileOfPort(w.Name(0)));
    }
    ASSERT_EQ(input->FileName(), input->FileOfPort(w.Name(2)));
    input->EndingBox()->setCurrentIndex(2);
    emit input->EndingBox()->activated(2);
    QMenu* menu = input->TargetsButton()->menu();
    emit menu->aboutToShow();
    for (QAction* a : menu->actions())
        if (a->text() == w.Name(0) || a->text() == w.Name(2))
            a->setChecked(true);
    EXPECT_TRUE(input->TargetsButton()->text().contains(QLatin1Char('2')));
    input->Edit()->setText(QStringLiteral("reset"));
    QTest::keyClick(input->Edit(), Qt::Key_Return);
    EXPECT_EQ(w.Ptys[0]->read(6, KvWaitMs), QByteArray("reset\n"));
    EXPECT_EQ(w.Ptys[2]->read(7, KvWaitMs), QByteArray("reset\r\n"));
    // Nothing more came to them, and the board not ticked got nothing.
    EXPECT_TRUE(w.Ptys[0]->readAll().isEmpty());
    EXPECT_TRUE(w.Ptys[1]->readAll().isEmpty());
    EXPECT_TRUE(w.Ptys[2]->readAll().isEmpty());
    EXPECT_TRUE(input->Edit()->text().isEmpty());
    // Back to the port shown alone.
    emit menu->aboutToShow();
    for (QAction* a : menu->actions())
        if (a->objectName() == QLatin1String("TargetShown"))
            a->trigger();
    EXPECT_FALSE(input->Targets().Several());
}
