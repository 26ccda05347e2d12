// The bytes a port still has to send, in the status bar, with a button that
// drops them; shown only while some wait.
#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QToolButton;
class TComPort;

class TKvSendQueueBar : public QWidget {
    Q_OBJECT
public:
    explicit TKvSendQueueBar(QWidget* parent = nullptr);
    // The port whose queue is shown (none: hidden).
    void Bind(TComPort* port);
    void SetLanguage(const QString& lang);
    QLabel* Amount;
    QToolButton* CancelButton;

private:
    QPointer<TComPort> FPort;
    QMetaObject::Connection FLink;
    QString FLang = QStringLiteral("EN");
    void Show(qint64 queued);
};
