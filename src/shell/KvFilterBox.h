// The filter of a log view, in its find bar's row: no filter, only lines
// matching, or hide lines matching a text or an expression, and "N of M
// lines" shown. The view does the filtering; this reads the controls.
#pragma once

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class TKvLogView;

class TKvFilterBox : public QWidget {
    Q_OBJECT
public:
    TKvFilterBox(TKvLogView* view, QWidget* parent);

    QComboBox* ModeBox() const { return FMode; }
    QLineEdit* Edit() const { return FEdit; }
    QCheckBox* RegexBox() const { return FRegex; }
    QCheckBox* MatchCaseBox() const { return FMatchCase; }
    QLabel* Count() const { return FCount; }
    // Back to every line.
    void Off();

private:
    QPointer<TKvLogView> FView;
    QComboBox* FMode;
    QLineEdit* FEdit;
    QCheckBox* FRegex;
    QCheckBox* FMatchCase;
    QLabel* FCount;
    void Retranslate();
    void Apply();
    void ShowCount();
};
