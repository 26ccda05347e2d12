// The left panel's settings reach the current device's port object.
#include "logview/KvMessage.h"
#include "port/KvComPortObj.h"
#include "shell/KvSplitViewForm.h"
#include "support/KvPrint.h"
#include "support/KvWindowFixture.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {
// Opens the window on one pseudo-terminal and opens its device, so a test starts with a connected
// port in Obj. Message texts land in Messages, where a test can compare them.
struct TSettingsFixture : TWindowFixture {
    QStringList Messages;
    TKvMessageHook Old;
    TKvComPortObj* Obj = nullptr;

    TSettingsFixture() : TWindowFixture(1) {
        // The hook captures this, so it must not outlive the fixture. The previous hook is kept in
        // Old, and the destructor puts it back while Messages still exists.
        Old = KvSetMessageHook([this](const QString&, const QString& text) { Messages << text; });
        Select(0);
        Form->Button2Click();
        Obj = Form->GetDeciceByFullName(Name(0));
    }
    ~TSettingsFixture() { KvSetMessageHook(Old); }
    // Chooses "Custom" and answers the prompt; a null answer cancels it.
    void Custom(const char* answer) {
        // The prompt has to be in place before the change handler runs below. The lambda copies
        // the pointer, not the text, and stays installed after Custom returns, so pass string
        // literals.
        Form->AskCustomBaudRate = [answer](QString& text) {
            if (!answer)
                return false;
            text = QLatin1String(answer);
            return true;
        };
        Form->ComboBox1->setCurrentIndex(0);
        Form->ComboBox1Change();
    }
};
} // namespace

TEST(PortSettings, CustomBaudRates) {
    TSettingsFixture w;
    ASSERT_TRUE(w.Obj && w.Obj->Connected());
    TSplitViewForm& f = *w.Form;
    // Taken before a rate is added, so it is both the old count and the index of the first
    // appended item.
    const int items = f.ComboBox1->count();

    // A standard rate typed in selects its item and adds nothing.
    w.Custom("9600");
    EXPECT_EQ(f.ComboBox1->currentText(), QStringLiteral("9600"));
    EXPECT_EQ(f.ComboBox1->count(), items);
    // BaudRate() holds the list position, not the speed: 7 for 9600 and 13 for 115200. The speed
    // itself is read from the terminal on the next line.
    EXPECT_EQ(w.Obj->BaudRate(), 7);
    EXPECT_EQ(w.Ptys[0]->slaveSpeed(), 9600u);

    // A new rate is appended, selected, logged and applied to the open line.
    w.Custom("250000");
    EXPECT_EQ(f.ComboBox1->count(), items + 1);
    EXPECT_EQ(f.ComboBox1->itemText(items), QStringLiteral("250000"));
    EXPECT_EQ(f.ComboBox1->currentText(), QStringLiteral("250000"));
    // A rate outside the list is held in two parts: BaudRate() says brCustom and CustomBaudRate()
    // carries the number.
    EXPECT_EQ(w.Obj->BaudRate(), int(brCustom));
    EXPECT_EQ(w.Obj->CustomBaudRate(), 250000);
    EXPECT_EQ(w.Ptys[0]->slaveSpeed(), 250000u);
    w.Obj->FlushDisplay();
    EXPECT_TRUE(w.Obj->LogMemo()->Text().contains(
        QStringLiteral("You have set the custom baudrate to: 250000")));
    // Choosing the added item again sets the custom rate from its text.
    f.ComboBox1->setCurrentIndex(13);
    f.ComboBox1Change();
    EXPECT_EQ(w.Ptys[0]->slaveSpeed(), 115200u);
    f.ComboBox1->setCurrentIndex(items);
    f.ComboBox1Change();
    EXPECT_EQ(w.Ptys[0]->slaveSpeed(), 250000u);

    // Cancelled: 115200.
    w.Custom(nullptr);
    EXPECT_EQ(f.ComboBox1->currentText(), QStringLiteral("115200"));
    EXPECT_EQ(w.Obj->BaudRate(), 13);
    EXPECT_TRUE(w.Messages.isEmpty());

    // Not a number: the message, the box shows 115200, the rate stays.
    f.ComboBox1->setCurrentIndex(7);
    f.ComboBox1Change();
    w.Custom("abc");
    EXPECT_EQ(w.Messages,
              QStringList{QStringLiteral("Wrong baud rate,Please input a integer number. ")});
    EXPECT_EQ(f.ComboBox1->currentText(), QStringLiteral("115200"));
    EXPECT_EQ(w.Obj->BaudRate(), 7);
}

TEST(PortSettings, BaudRateWithoutADevice) {
    TSettingsFixture w;
    TSplitViewForm& f = *w.Form;
    const int rate = w.Obj->BaudRate();
    f.ComboBoxEx1->setCurrentIndex(-1);
    // Picks an item that differs from the current rate, 6 if it is 5 and otherwise 5, so a change
    // that reached the object would show.
    f.ComboBox1->setCurrentIndex(rate == 5 ? 6 : 5);
    f.ComboBox1Change();
    EXPECT_EQ(w.Messages,
              QStringList{QStringLiteral("Please specify a device for custom baudrate.")});
    EXPECT_EQ(w.Obj->BaudRate(), rate);
}

TEST(PortSettings, UnhandledBoxesWaitForTheNextHandledChange) {
    TSettingsFixture w;
    TSplitViewForm& f = *w.Form;
    const int parity = w.Obj->Parity();
    // Again a value that differs from the present one. Setting this box alone must leave the
    // object as it was; the click on CheckBox5 then carries the parity over with its own value.
    f.ComboBox4->setCurrentIndex(parity == 2 ? 1 : 2);
    EXPECT_EQ(w.Obj->Parity(), parity);
    f.CheckBox5->click();
    EXPECT_EQ(w.Obj->Parity(), f.ComboBox4->currentIndex());
    EXPECT_EQ(w.Obj->ShowSendedLog(), f.CheckBox5->isChecked());
    // Each handled control copies every control.
    struct Step {
        const char* name;
        std::function<void()> act;
        std::function<bool()> reached;
    };
    const Step steps[] = {
        {"time", [&] { f.CheckBox25->click(); },
         [&] { return w.Obj->ShowTime() == f.CheckBox25->isChecked(); }},
        {"date", [&] { f.CheckBox3->click(); },
         [&] { return w.Obj->ShowDate() == f.CheckBox3->isChecked(); }},
        {"line numbers", [&] { f.CheckBox4->click(); },
         [&] { return w.Obj->ShowLineNumber() == f.CheckBox4->isChecked(); }},
        {"text column", [&] { f.CheckBox9->click(); },
         [&] { return w.Obj->HexModeWithString() == f.CheckBox9->isChecked(); }},
        {"row width",
         [&] {
             // Item 1 reaches the object as the count 32, while the send format in the next step
             // is held as the item index itself.
             f.ComboBox8->setCurrentIndex(1);
             f.ComboBox8Change();
         },
         [&] { return w.Obj->HexModeFormatCount() == 32; }},
        {"send format",
         [&] {
             f.ComboBox6->setCurrentIndex(1);
             f.ComboBox6Change();
         },
         [&] { return w.Obj->SendFormat() == 1; }},
    };
    // The checks run after the action and read the control's new state, so a step works whether
    // its box started ticked or not.
    for (const Step& s : steps) {
        s.act();
        EXPECT_TRUE(s.reached()) << s.name;
    }
}
