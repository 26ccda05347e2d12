/*
 * Shows how many bytes wait on one bound port and hides itself at zero. Bind moves the
 * subscription from port to port, and each signal, rebinding or language change redraws through
 * Show, so text and visibility stay in step. The button only asks the port to drop its queue and
 * leaves the label to the port's signal.
 */
#include "sendtools/KvSendQueueBar.h"

#include "platform/TComPort.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

TKvSendQueueBar::TKvSendQueueBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SendQueueBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    Amount = new QLabel(this);
    CancelButton = new QToolButton(this);
    CancelButton->setObjectName(QStringLiteral("CancelSending"));
    row->addWidget(Amount);
    row->addWidget(CancelButton);
    connect(CancelButton, &QToolButton::clicked, this, [this] {
        if (FPort)
            FPort->CancelQueued();
    });
    SetLanguage(FLang);
    hide();
}

void TKvSendQueueBar::Bind(TComPort* port) {
    if (port == FPort)
        return;
    // Without this, the former port's counts would go on overwriting those of the new one.
    disconnect(FLink);
    FPort = port;
    if (port)
        FLink = connect(port, &TComPort::QueuedChanged, this, [this](qint64 n) { Show(n); });
    // The signal reports changes only, so the present count is fetched once here.
    Show(port ? port->QueuedBytes() : 0);
}

void TKvSendQueueBar::SetLanguage(const QString& lang) {
    FLang = lang;
    CancelButton->setText(lang == QLatin1String("CN") ? QStringLiteral("取消发送")
                                                      : QStringLiteral("Cancel Sending"));
    Show(FPort ? FPort->QueuedBytes() : 0);
}

void TKvSendQueueBar::Show(qint64 queued) {
    Amount->setText((FLang == QLatin1String("CN") ? QStringLiteral("待发送: %1 字节")
                                                  : QStringLiteral("To send: %1 Bytes"))
                        .arg(queued));
    setVisible(queued > 0);
}
