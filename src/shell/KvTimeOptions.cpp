/*
 * Shows a check box for millisecond stamps and a spin box for a pause in milliseconds, and carries
 * both values to and from one ini section. Captions are fetched at construction and again whenever
 * TKvExtraLanguage signals Changed. User edits reach the owner through OnChanged, while values set
 * from code do not, so Load can fill the widgets without reporting a change.
 */
#include "shell/KvTimeOptions.h"

#include "formats/KvIni.h"
#include "shell/KvExtraCaptions.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
const QString kMsKey = QStringLiteral("MSTIMESTAMP");
const QString kPauseKey = QStringLiteral("ROWPAUSEMS");
constexpr int kMaxPauseMs = 600000;
} // namespace

TKvTimeOptions::TKvTimeOptions(QWidget* parent)
    : QWidget(parent), FMs(new QCheckBox(this)), FPauseLabel(new QLabel(this)),
      FPause(new QSpinBox(this)) {
    setObjectName(QStringLiteral("TimeOptions"));
    FMs->setObjectName(QStringLiteral("CheckBoxMs"));
    FPause->setObjectName(QStringLiteral("EditRowPause"));
    FPause->setRange(0, kMaxPauseMs);
    FPause->setValue(0);
    FPauseLabel->setBuddy(FPause);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(FMs);
    auto* row = new QHBoxLayout;
    row->addWidget(FPauseLabel, 1);
    row->addWidget(FPause);
    col->addLayout(row);
    // clicked, unlike toggled, is not emitted by setChecked, so SetMsStamps needs no signal
    // blocker.
    connect(FMs, &QCheckBox::clicked, this, [this] {
        if (OnChanged)
            OnChanged();
    });
    connect(FPause, qOverload<int>(&QSpinBox::valueChanged), this, [this] {
        if (OnChanged)
            OnChanged();
    });
    connect(TKvExtraLanguage::Instance(), &TKvExtraLanguage::Changed, this,
            [this] { Retranslate(); });
    Retranslate();
}

void TKvTimeOptions::Retranslate() {
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    FMs->setText(c.MsStamps);
    FPauseLabel->setText(c.RowPause);
    FPause->setToolTip(c.RowPauseTip);
    FPauseLabel->setToolTip(c.RowPauseTip);
}

bool TKvTimeOptions::MsStamps() const {
    return FMs->isChecked();
}

void TKvTimeOptions::SetMsStamps(bool on) {
    FMs->setChecked(on);
}

int TKvTimeOptions::RowPauseMs() const {
    return FPause->value();
}

void TKvTimeOptions::SetRowPauseMs(int ms) {
    // valueChanged is emitted for setValue too; without the blocker, loading would look like a
    // user edit.
    const QSignalBlocker block(FPause);
    // Out-of-range values move to the nearest end: -5 becomes 0, 700000 becomes 600000.
    FPause->setValue(std::clamp(ms, 0, kMaxPauseMs));
}

void TKvTimeOptions::Load(const TKvIniFile& ini, const QString& section) {
    SetMsStamps(ini.ReadBool(section, kMsKey, false));
    SetRowPauseMs(ini.ReadInteger(section, kPauseKey, 0));
}

void TKvTimeOptions::Store(TKvIniFile& ini, const QString& section) const {
    // Options left off leave the file as it always was.
    if (MsStamps())
        ini.WriteBool(section, kMsKey, true);
    else
        ini.DeleteKey(section, kMsKey);
    if (RowPauseMs() > 0)
        ini.WriteInteger(section, kPauseKey, RowPauseMs());
    else
        ini.DeleteKey(section, kPauseKey);
}
