/*
 * Shows a port's control and status lines and passes the user's clicks on to it. Bind chooses the
 * TKvLineControl; its StateChanged signal then runs Refresh, which reads the lines back into the
 * check boxes and, through ShowIndicator, into the four labels. Each label keeps its shown state
 * in a property, which decides whether it must be restyled. The group's title also serves as the
 * record of the current language, so SetLanguage sets it before anything reads it.
 */
#include "devices/KvLineControlPanel.h"

#include "port/KvLineControl.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>

namespace {
// Outside 0 and 1, the values a known line state converts to.
constexpr int kUnknown = -1;
const char* const kStateProperty = "kvLineState";

QLabel* Indicator(const char* name, QWidget* parent) {
    auto* l = new QLabel(QLatin1String(name), parent);
    l->setObjectName(QLatin1String(name));
    l->setAlignment(Qt::AlignCenter);
    l->setMinimumWidth(l->fontMetrics().horizontalAdvance(QStringLiteral("DCD")) + 12);
    // This is -2, equal to no state, so the first ShowIndicator call styles the label even when
    // the state is unknown.
    l->setProperty(kStateProperty, kUnknown - 1);
    return l;
}
} // namespace

TKvLineControlPanel::TKvLineControlPanel(QWidget* parent) : QGroupBox(parent) {
    setObjectName(QStringLiteral("LineControlGroup"));
    Dtr = new QCheckBox(QStringLiteral("DTR"), this);
    Dtr->setObjectName(QStringLiteral("CheckBoxDTR"));
    Rts = new QCheckBox(QStringLiteral("RTS"), this);
    Rts->setObjectName(QStringLiteral("CheckBoxRTS"));
    Break = new QPushButton(this);
    Break->setObjectName(QStringLiteral("ButtonBreak"));
    DtrPulse = new QPushButton(this);
    DtrPulse->setObjectName(QStringLiteral("ButtonDtrPulse"));
    RtsPulse = new QPushButton(this);
    RtsPulse->setObjectName(QStringLiteral("ButtonRtsPulse"));
    LengthMs = new QSpinBox(this);
    LengthMs->setObjectName(QStringLiteral("SpinPulseMs"));
    LengthMs->setRange(1, 10000);
    LengthMs->setValue(250);
    LengthMs->setSuffix(QStringLiteral(" ms"));
    Cts = Indicator("CTS", this);
    Dsr = Indicator("DSR", this);
    Dcd = Indicator("DCD", this);
    Ri = Indicator("RI", this);
    LogChanges = new QCheckBox(this);
    LogChanges->setObjectName(QStringLiteral("CheckBoxLogLines"));
    Reopen = new QCheckBox(this);
    Reopen->setObjectName(QStringLiteral("CheckBoxReopen"));

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->addWidget(Dtr, 0, 0);
    grid->addWidget(Rts, 0, 1);
    grid->addWidget(Break, 0, 2, 1, 2);
    grid->addWidget(Cts, 1, 0);
    grid->addWidget(Dsr, 1, 1);
    grid->addWidget(Dcd, 1, 2);
    grid->addWidget(Ri, 1, 3);
    grid->addWidget(DtrPulse, 2, 0, 1, 2);
    grid->addWidget(RtsPulse, 2, 2, 1, 1);
    grid->addWidget(LengthMs, 2, 3, 1, 1);
    grid->addWidget(LogChanges, 3, 0, 1, 4);
    grid->addWidget(Reopen, 4, 0, 1, 4);

    // On the state, however it changes: a screen reader toggles without a click.
    connect(Dtr, &QCheckBox::toggled, this, [this](bool on) {
        if (FControl)
            FControl->SetDtr(on);
    });
    connect(Rts, &QCheckBox::toggled, this, [this](bool on) {
        if (FControl)
            FControl->SetRts(on);
    });
    connect(Break, &QPushButton::clicked, this, [this] {
        if (FControl) {
            // SendBreak takes no length, so it is set just before the call.
            FControl->BreakMs = LengthMs->value();
            FControl->SendBreak();
        }
    });
    connect(DtrPulse, &QPushButton::clicked, this, [this] {
        if (FControl)
            FControl->PulseDtr(LengthMs->value());
    });
    connect(RtsPulse, &QPushButton::clicked, this, [this] {
        if (FControl)
            FControl->PulseRts(LengthMs->value());
    });
    // Gives the buttons, the last two check boxes and the title their texts, which were left empty
    // above.
    SetLanguage(QStringLiteral("CN"));
    Bind(nullptr);
}

// Any value but EN gives Chinese. Refresh and ShowIndicator compare the title with the English
// one, so a new English title must be changed there too.
void TKvLineControlPanel::SetLanguage(const QString& lang) {
    const bool en = lang == QLatin1String("EN");
    setTitle(en ? QStringLiteral("Line Control") : QStringLiteral("线路控制"));
    Break->setText(en ? QStringLiteral("Break") : QStringLiteral("发送中断"));
    DtrPulse->setText(en ? QStringLiteral("Pulse DTR") : QStringLiteral("DTR 脉冲"));
    RtsPulse->setText(en ? QStringLiteral("Pulse RTS") : QStringLiteral("RTS 脉冲"));
    LengthMs->setToolTip(en ? QStringLiteral("Length of a pulse or break")
                            : QStringLiteral("脉冲或中断的时长"));
    LogChanges->setText(en ? QStringLiteral("Log Line Changes") : QStringLiteral("记录线路变化"));
    Reopen->setText(en ? QStringLiteral("Reopen When The Device Returns")
                       : QStringLiteral("设备重新出现时自动打开"));
    const QString unknown = en ? QStringLiteral("State unknown") : QStringLiteral("状态未知");
    // ShowIndicator skips a label whose state has not changed, so a label already unknown gets its
    // tooltip in the new language here.
    for (QLabel* l : {Cts, Dsr, Dcd, Ri})
        l->setToolTip(l->property(kStateProperty).toInt() == kUnknown ? unknown : QString());
    Refresh();
}

// The control is not owned: FControl becomes null when it is destroyed, and the click handlers
// test for that. Passing null disables the line controls and shows all indicators as unknown.
void TKvLineControlPanel::Bind(TKvLineControl* control) {
    // Otherwise a port shown before would go on triggering Refresh.
    if (FStateConnection)
        disconnect(FStateConnection);
    FControl = control;
    for (QWidget* w : std::initializer_list<QWidget*>{Dtr, Rts, Break, DtrPulse, RtsPulse})
        w->setEnabled(control != nullptr);
    if (control)
        FStateConnection =
            connect(control, &TKvLineControl::StateChanged, this, [this] { Refresh(); });
    // Must come after the enabling above, since Refresh disables RTS again when hardware flow
    // control drives it.
    Refresh();
}

void TKvLineControlPanel::Refresh() {
    {
        // setChecked emits toggled on a change; unblocked, showing the port's state would send it
        // back to the port as a command.
        const QSignalBlocker b1(Dtr), b2(Rts);
        Dtr->setChecked(FControl && FControl->Dtr());
        Rts->setChecked(FControl && FControl->Rts());
    }
    // Under hardware flow control the port drives RTS itself.
    const bool rtsFree = !FControl || FControl->RtsFree();
    // Without a port rtsFree is true, which leaves the tooltip empty; the FControl test still
    // disables the box.
    Rts->setEnabled(FControl && rtsFree);
    const bool en = title() == QLatin1String("Line Control");
    Rts->setToolTip(rtsFree ? QString()
                    : en    ? QStringLiteral("RTS is driven by hardware flow control")
                            : QStringLiteral("硬件流控制时 RTS 由端口自动控制"));
    // No port and a port without a known state look the same: an empty value makes all four
    // indicators unknown.
    const std::optional<TKvModemState> s =
        FControl ? FControl->State() : std::optional<TKvModemState>();
    ShowIndicator(Cts, s ? int(s->Cts) : kUnknown);
    ShowIndicator(Dsr, s ? int(s->Dsr) : kUnknown);
    ShowIndicator(Dcd, s ? int(s->Dcd) : kUnknown);
    ShowIndicator(Ri, s ? int(s->Ri) : kUnknown);
}

void TKvLineControlPanel::ShowIndicator(QLabel* l, int state) {
    // Unchanged indicators are left alone: no repaint for nothing.
    if (l->property(kStateProperty).toInt() == state)
        return;
    l->setProperty(kStateProperty, state);
    if (state == kUnknown) {
        l->setStyleSheet(QStringLiteral("QLabel { color: gray; border: 1px dashed gray; }"));
        l->setToolTip(title() == QLatin1String("Line Control") ? QStringLiteral("State unknown")
                                                               : QStringLiteral("状态未知"));
    } else {
        l->setStyleSheet(state ? QStringLiteral("QLabel { background: #2e9d3a; color: white; }")
                               : QStringLiteral("QLabel { background: #5a5a5a; color: #d0d0d0; }"));
        l->setToolTip(QString());
    }
}

QString TKvLineControlPanel::IndicatorState(const QLabel* l) {
    const int s = l->property(kStateProperty).toInt();
    return s == kUnknown ? QStringLiteral("unknown")
           : s           ? QStringLiteral("on")
                         : QStringLiteral("off");
}
