// The reply rules of a port as a table: pattern, its kind, whole line, reply,
// its kind, delay, once or every time, on or off. OK takes only rules that
// can be used; those that cannot are said under the table.
#pragma once

#include "automation/KvReplyRule.h"

#include <QDialog>

#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

class TKvReplyRulesDialog : public QDialog {
    Q_OBJECT
public:
    enum TColumn { cOn, cPattern, cKind, cWholeLine, cReply, cReplyKind, cDelay, cWhen, cCount };

    TKvReplyRulesDialog(const QString& portName, const std::vector<TKvReplyRule>& rules,
                        QWidget* parent = nullptr);

    // The rules as the table has them; rows without pattern and reply left out.
    std::vector<TKvReplyRule> Rules() const;
    // Puts a rule into a row (appended when `row` is the row count).
    void SetRow(int row, const TKvReplyRule& rule);
    // Says the rules that cannot be used; true when there are none.
    bool Check();

    QTableWidget* Table;
    QPushButton* AddButton;
    QPushButton* RemoveButton;
    QPushButton* OkButton;
    QPushButton* CancelButton;
    QLabel* Problems;

private:
    TKvReplyRule RowRule(int row) const;
    bool RowEmpty(int row) const;
    void OkClicked();
};
