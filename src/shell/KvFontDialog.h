// The log's font command: a font dialog that also carries the text colour,
// as the font dialog of the designed platform does.
#pragma once

#include <QColor>
#include <QFontDialog>

class QPushButton;

class TKvFontDialog : public QFontDialog {
    Q_OBJECT
public:
    TKvFontDialog(const QFont& font, const QColor& colour, const QString& lang,
                  QWidget* parent = nullptr);
    QColor Colour() const { return FColour; }
    void SetColour(const QColor& c);
    QPushButton* ColourButton() const { return FColourButton; }
    // Asks for a colour when the button is pressed; tests answer it.
    std::function<bool(QColor& colour)> AskColor;

    // Shows the dialog; true and the choice when the user accepts.
    static bool GetFontAndColour(QFont& font, QColor& colour, const QString& lang, QWidget* parent);

private:
    QColor FColour;
    QPushButton* FColourButton;
    void ChooseColour();
};
