// The window's part of the command input: placed under the port logs, it
// follows the port of the page shown.
#include "formats/KvDataDir.h"
#include "sendtools/KvCommandInput.h"
#include "shell/KvExtraCaptions.h"
#include "shell/KvSplitViewForm.h"

#include <QBoxLayout>

void TSplitViewForm::BuildCommandInput() {
    CommandInput = new TKvCommandInput(Panel1);
    static_cast<QBoxLayout*>(Panel1->layout())->insertWidget(1, CommandInput);
    CommandInput->Watch(Memo1);
    CommandInput->OnSend = [this](const QString& line, const QString& ending) {
        TKvComPortObj* obj = CommandInputPort();
        return obj && obj->VeskComSendData_Line(line, ending, obj->SendFormat());
    };
    CommandInput->OnSaveFailed = [this](const QString& reason) {
        if (TKvComPortObj* obj = CommandInputPort())
            obj->Log(reason);
    };
    CommandInput->OpenPorts = [this] {
        QStringList names;
        for (TKvComPortObj* obj : OpenPortObjects())
            if (obj->Connected())
                names << obj->ComportFullName();
        return names;
    };
    CommandInput->FileOfPort = [this](const QString& port) { return CommandFileOf(port); };
    CommandInput->OnSendTo = [this](const QString& port, const QString& line,
                                    const QString& ending) {
        TKvComPortObj* obj = GetDeciceByFullName(port);
        return obj && obj->Connected() &&
               obj->VeskComSendData_Line(line, ending, obj->SendFormat());
    };
    CommandInput->OnNotSent = [this](const QStringList& ports) {
        AppendMainLog(TKvExtraLanguage::Instance()->Captions().NotSentTo.arg(
            ports.join(QStringLiteral(", "))));
    };
    connect(Notebook2, &QStackedWidget::currentChanged, this, [this] { CommandInputFollow(); });
}

// Gives null for no page, for a page whose name matches no port and for a port that is not
// connected, so callers need a single test.
TKvComPortObj* TSplitViewForm::CommandInputPort() const {
    const QWidget* page = Notebook2->currentWidget();
    TKvComPortObj* obj = page ? GetDeciceByFullName(page->objectName()) : nullptr;
    return obj && obj->Connected() ? obj : nullptr;
}

void TSplitViewForm::CommandInputFollow() {
    TKvComPortObj* obj = CommandInputPort();
    if (obj && obj->LogMemo())
        CommandInput->Watch(obj->LogMemo());
    CommandInput->Attach(obj ? CommandFileOf(obj->ComportFullName()) : QString());
}

QString TSplitViewForm::CommandFileOf(const QString& fullName) const {
    return KelvaroCfgDir + QStringLiteral("Setting/") +
           KvFitFileName(KvSafeFileName(fullName) + QStringLiteral("_Commands"),
                         QStringLiteral(".ini"));
}
