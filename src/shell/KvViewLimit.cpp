/*
 * Pairs a check box with a line count and presents them as one number, where 0 means no limit.
 * Load and Store keep that number under a single ini key, and OnChanged reports user edits but not
 * values set through SetLimit.
 */
#include "shell/KvViewLimit.h"

#include "formats/KvIni.h"
#include "shell/KvExtraCaptions.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QSpinBox>

namespace {
const QString kKey = QStringLiteral("VIEWLINELIMIT");
constexpr int kMinLines = 100;
constexpr int kMaxLines = 100000000;
constexpr int kDefaultLines = 100000;
} // namespace

TKvViewLimit::TKvViewLimit(QWidget* parent)
    : QWidget(parent), FOn(new QCheckBox(this)), FLines(new QSpinBox(this)) {
    setObjectName(QStringLiteral("ViewLimit"));
    FOn->setObjectName(QStringLiteral("CheckBoxViewLimit"));
    FLines->setObjectName(QStringLiteral("EditViewLimit"));
    FLines->setRange(kMinLines, kMaxLines);
    FLines->setValue(kDefaultLines);
    FLines->setEnabled(false);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(FOn, 1);
    row->addWidget(FLines);
    // The count is editable only while the limit is on. This is updated before OnChanged runs, so
    // the owner sees a consistent widget.
    auto changed = [this] {
        FLines->setEnabled(FOn->isChecked());
        if (OnChanged)
            OnChanged();
    };
    connect(FOn, &QCheckBox::clicked, this, changed);
    connect(FLines, qOverload<int>(&QSpinBox::valueChanged), this, changed);
    connect(TKvExtraLanguage::Instance(), &TKvExtraLanguage::Changed, this,
            [this] { Retranslate(); });
    Retranslate();
}

void TKvViewLimit::Retranslate() {
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    FOn->setText(c.ViewLimit);
    FOn->setToolTip(c.ViewLimitTip);
    FLines->setToolTip(c.ViewLimitTip);
}

qsizetype TKvViewLimit::Limit() const {
    return FOn->isChecked() ? FLines->value() : 0;
}

void TKvViewLimit::SetLimit(qsizetype lines) {
    // setValue would otherwise emit valueChanged and reach OnChanged.
    const QSignalBlocker blockBox(FOn), blockLines(FLines);
    FOn->setChecked(lines > 0);
    FLines->setEnabled(lines > 0);
    // Clamping before the cast keeps a large qsizetype from overflowing int; 50 becomes 100. When
    // the limit is turned off the old count stays in the box, ready for the next time.
    if (lines > 0)
        FLines->setValue(int(std::clamp<qsizetype>(lines, kMinLines, kMaxLines)));
}

void TKvViewLimit::Load(const TKvIniFile& ini, const QString& section) {
    // A negative number in the file reads as off, as a missing key does.
    SetLimit(std::max(ini.ReadInteger(section, kKey, 0), 0));
}

void TKvViewLimit::Store(TKvIniFile& ini, const QString& section) const {
    // Left off, the file stays as it always was.
    if (Limit() > 0)
        ini.WriteInteger(section, kKey, int(Limit()));
    else
        ini.DeleteKey(section, kKey);
}
