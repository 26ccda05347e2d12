#include "devices/KvLineControlPanel.h"

#include "port/KvLineControl.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

namespace {
constexpr int kUnknown = -1;
const char* const kStateProperty = "kvLineState";

QLabel* Indicator(const char* name, QWidget* parent) {
    auto* l = new QLabel(QLatin1String(name), parent);
    l->setObjectName(QLatin1String(name));
    l->setAlignment(Qt::AlignCenter);
    l->setMinimumWidth(l->fontMetrics().horizontalAdvance(QStringLiteral("DCD")) + 12);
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
    grid->addWidget(LogChanges, 2, 0, 1, 4);
    grid->addWidget(Reopen, 3, 0, 1, 4);

    connect(Dtr, &QCheckBox::clicked, this, [this](bool on) {
        if (FControl)
            FControl->SetDtr(on);
    });
    connect(Rts, &QCheckBox::clicked, this, [this](bool on) {
        if (FControl)
            FControl->SetRts(on);
    });
    connect(Break, &QPushButton::clicked, this, [this] {
        if (FControl)
            FControl->SendBreak();
    });
    SetLanguage(QStringLiteral("CN"));
    Bind(nullptr);
}

void TKvLineControlPanel::SetLanguage(const QString& lang) {
    const bool en = lang == QLatin1String("EN");
    setTitle(en ? QStringLiteral("Line Control") : QStringLiteral("线路控制"));
    Break->setText(en ? QStringLiteral("Break") : QStringLiteral("发送中断"));
    LogChanges->setText(en ? QStringLiteral("Log Line Changes") : QStringLiteral("记录线路变化"));
    Reopen->setText(en ? QStringLiteral("Reopen When The Device Returns")
                       : QStringLiteral("设备重新出现时自动打开"));
    const QString unknown = en ? QStringLiteral("State unknown") : QStringLiteral("状态未知");
    for (QLabel* l : {Cts, Dsr, Dcd, Ri})
        l->setToolTip(l->property(kStateProperty).toInt() == kUnknown ? unknown : QString());
}

void TKvLineControlPanel::Bind(TKvLineControl* control) {
    if (FStateConnection)
        disconnect(FStateConnection);
    FControl = control;
    for (QWidget* w : std::initializer_list<QWidget*>{Dtr, Rts, Break})
        w->setEnabled(control != nullptr);
    if (control)
        FStateConnection =
            connect(control, &TKvLineControl::StateChanged, this, [this] { Refresh(); });
    Refresh();
}

void TKvLineControlPanel::Refresh() {
    {
        const QSignalBlocker b1(Dtr), b2(Rts);
        Dtr->setChecked(FControl && FControl->Dtr());
        Rts->setChecked(FControl && FControl->Rts());
    }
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
