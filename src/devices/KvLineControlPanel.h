// The line-control group of the left panel: DTR, RTS, break, the status-line
// indicators and the two options around them, for the current port.
#pragma once

#include "port/KvLineControl.h"

#include <QGroupBox>
#include <QPointer>

class QCheckBox;
class QLabel;
class QPushButton;

class TKvLineControlPanel : public QGroupBox {
    Q_OBJECT
public:
    explicit TKvLineControlPanel(QWidget* parent = nullptr);

    // The port shown; none for a device without line control (HID).
    void Bind(TKvLineControl* control);
    TKvLineControl* Bound() const { return FControl.data(); }
    void SetLanguage(const QString& lang);

    QCheckBox* Dtr;
    QCheckBox* Rts;
    QPushButton* Break;
    // Pulses of DTR or RTS, and the length of a pulse or break.
    QPushButton* DtrPulse;
    QPushButton* RtsPulse;
    class QSpinBox* LengthMs;
    QLabel* Cts;
    QLabel* Dsr;
    QLabel* Dcd;
    QLabel* Ri;
    QCheckBox* LogChanges;
    QCheckBox* Reopen;

    // What an indicator shows: "on", "off" or "unknown".
    static QString IndicatorState(const QLabel* l);
    // Shows the bound port's lines again (its flow control may have changed).
    void Refresh();

private:
    QPointer<TKvLineControl> FControl;
    QMetaObject::Connection FStateConnection;
    void ShowIndicator(QLabel* l, int state);
};
