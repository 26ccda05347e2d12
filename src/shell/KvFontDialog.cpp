/*
 * Adds a colour button to Qt's font dialog and returns font and colour together. The button leads
 * to ChooseColour and an accepted colour to SetColour, which keeps FColour and the swatch on the
 * button equal. GetFontAndColour runs the dialog modally and writes to its arguments only on
 * acceptance.
 */
#include "shell/KvFontDialog.h"

#include <QColorDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

TKvFontDialog::TKvFontDialog(const QFont& font, const QColor& colour, const QString& lang,
                             QWidget* parent)
    : QFontDialog(font, parent), FColour(colour) {
    // The platform's own dialog has no room for the colour.
    setOption(QFontDialog::DontUseNativeDialog, true);
    FColourButton = new QPushButton(this);
    FColourButton->setObjectName(QStringLiteral("FontColourButton"));
    // Only an exact EN gives English; any other value gives Chinese.
    FColourButton->setText(lang == QLatin1String("EN") ? QStringLiteral("Colour...")
                                                       : QStringLiteral("颜色..."));
    auto* label = new QLabel(
        lang == QLatin1String("EN") ? QStringLiteral("Colour") : QStringLiteral("颜色"), this);
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        // rowCount is the index just past the last row, so label and button get a new row, the
        // button spanning the columns after the first.
        const int row = grid->rowCount();
        grid->addWidget(label, row, 0);
        grid->addWidget(FColourButton, row, 1, 1, grid->columnCount() - 1);
    } else if (layout()) {
        layout()->addWidget(FColourButton);
    }
    connect(FColourButton, &QPushButton::clicked, this, [this] { ChooseColour(); });
    SetColour(colour);
}

void TKvFontDialog::SetColour(const QColor& c) {
    FColour = c;
    QPixmap swatch(16, 16);
    swatch.fill(c);
    FColourButton->setIcon(QIcon(swatch));
}

void TKvFontDialog::ChooseColour() {
    QColor c = FColour;
    bool ok;
    // AskColor, when set, replaces the colour window and its result is the verdict; a cancelled
    // window returns an invalid colour instead. A refusal keeps FColour, since only the copy was
    // changed.
    if (AskColor) {
        ok = AskColor(c);
    } else {
        c = QColorDialog::getColor(c, this);
        ok = c.isValid();
    }
    if (ok)
        SetColour(c);
}

bool TKvFontDialog::GetFontAndColour(QFont& font, QColor& colour, const QString& lang,
                                     QWidget* parent) {
    TKvFontDialog dlg(font, colour, lang, parent);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    font = dlg.selectedFont();
    colour = dlg.Colour();
    return true;
}
