// The filter of a log view, in its find bar's row: no filter, only lines
// matching, or hide lines matching a text or an expression, and "N of M
// lines" shown. The view does the filtering; this reads the controls.
#pragma once

#include <QPointer>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;
class TKvLogView;

class TKvFilterBox : public QWidget {
    Q_OBJECT
public:
    TKvFilterBox(TKvLogView* view, QWidget* parent);

    QComboBox* ModeBox() const { return FMode; }
    QLineEdit* Edit() const { return FEdit; }
    // Checkable buttons, "Aa" and ".*", narrow enough for a narrow log.
    QToolButton* RegexBox() const { return FRegex; }
    QToolButton* MatchCaseBox() const { return FMatchCase; }
    QLabel* Count() const { return FCount; }
    // Back to every line.
    void Off();

private:
    QPointer<TKvLogView> FView;
    QComboBox* FMode;
    QLineEdit* FEdit;
    QToolButton* FRegex;
    QToolButton* FMatchCase;
    QLabel* FCount;
    void Retranslate();
    void Apply();
    void ShowCount();
};
