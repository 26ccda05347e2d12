// The left panel's serial settings and display options of the current device.
#include "logview/KvMessage.h"
#include "port/KvComPortObj.h"
#include "shell/KvSplitViewForm.h"

#include <QInputDialog>

namespace {
// Combo index selected when the custom rate prompt is cancelled or its text is refused.
constexpr int kItem115200 = 13;
// Entries after this index are rates added at run time, whose text is the rate itself.
constexpr int kLastStandardItem = 15;
} // namespace

// Index 0 asks for a rate, which is then selected as an entry of its own; the end of the method
// applies whatever entry is selected by then.
void TSplitViewForm::ComboBox1Change() {
    TKvComPortObj* obj =
        ComboBoxEx1->count() > 0 ? GetDeciceByFullName(GetCurrentDeviceName()) : nullptr;
    if (!obj) {
        KvShowInformation(windowTitle(),
                          QStringLiteral("Please specify a device for custom baudrate."));
        return;
    }
    if (ComboBox1->currentIndex() == 0) {
        QString text;
        bool confirmed = false;
        if (AskCustomBaudRate) {
            confirmed = AskCustomBaudRate(text);
        } else {
            text = QInputDialog::getText(this, windowTitle(),
                                         QStringLiteral("Please Input Custom Baudrate:"),
                                         QLineEdit::Normal, QString(), &confirmed);
        }
        if (!confirmed) {
            // A cancel goes on to the code below, which applies this entry to the port as a
            // standard rate.
            ComboBox1->setCurrentIndex(kItem115200);
        } else {
            text = text.trimmed();
            bool ok = false;
            // Empty text, letters and numbers too large for an int, such as 3000000000, all leave
            // ok false.
            const int rate = text.toInt(&ok);
            // A rate the line cannot run at is as wrong as one that is no number.
            if (!ok || rate <= 0) {
                ComboBox1->setCurrentIndex(kItem115200);
                KvShowInformation(
                    windowTitle(),
                    QStringLiteral("Wrong baud rate,Please input a integer number. "));
                return;
            }
            // Written back in plain form, so "009600" becomes "9600" and finds an existing entry
            // instead of adding a second one.
            text = QString::number(rate);
            obj->SetCustomBaudRate(rate);
            if (ComboBox1->findText(text) < 0)
                ComboBox1->addItem(text);
            obj->Log(QStringLiteral("You have set the custom baudrate to: ") + text);
            // A typed rate that equals a standard entry selects that entry, and the code below
            // then treats it as standard rather than custom.
            ComboBox1->setCurrentIndex(ComboBox1->findText(text));
        }
    }
    // Up to index 15 the index itself is the baud rate code. From 16 on the code is brCustom and
    // the number comes from the entry's text.
    if (ComboBox1->currentIndex() > kLastStandardItem) {
        obj->SetBaudRate(brCustom);
        obj->SetCustomBaudRate(ComboBox1->currentText().toInt());
    } else {
        obj->SetBaudRate(ComboBox1->currentIndex());
    }
}

// This handler and those below pass no value along; one shared update serves whichever control
// changed.
void TSplitViewForm::ComboBox6Change() {
    UpdateKvComPortObjAtrribute();
}
void TSplitViewForm::ComboBox8Change() {
    UpdateKvComPortObjAtrribute();
}
void TSplitViewForm::CheckBox25Click() {
    UpdateKvComPortObjAtrribute();
}
void TSplitViewForm::CheckBox3Click() {
    UpdateKvComPortObjAtrribute();
}
void TSplitViewForm::CheckBox4Click() {
    UpdateKvComPortObjAtrribute();
}
void TSplitViewForm::CheckBox5Click() {
    UpdateKvComPortObjAtrribute();
}
void TSplitViewForm::CheckBox9Click() {
    UpdateKvComPortObjAtrribute();
}
