// The "Highlight rules…" command: one list of rules for every log view, kept
// in the configuration file, edited in a dialog of its own.
#pragma once

#include "logmodel/KvHighlightRules.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class QLabel;
class QMenu;
class QTableWidget;
class TKvLogView;

// The rules as a table: a row a rule. Only checks and reads; the command
// puts what it gives in force.
class TKvHighlightDialog : public QDialog {
    Q_OBJECT
public:
    TKvHighlightDialog(QWidget* parent, const std::vector<TKvHighlightRule>& rules);
    std::vector<TKvHighlightRule> Rules() const;
    QTableWidget* Table() const { return FTable; }
    void AddRow(const TKvHighlightRule& rule);
    // Accepts only rules that can all be used; else says why under the table.
    void done(int result) override;

private:
    QTableWidget* FTable;
    QLabel* FProblem;
};

class TKvHighlightCommand : public QObject {
    Q_OBJECT
public:
    // `configFile`: the configuration file; `say`: where a failure is told.
    TKvHighlightCommand(QObject* parent, std::function<QString()> configFile,
                        std::function<void(const QString&)> say);

    void Load();
    // The view draws the rules' colours and goes to their lines (Alt+Down/Up).
    void Attach(TKvLogView* view);
    // Adds "Highlight rules…" (named "HighlightRules"); a menu shown again gets it afresh.
    void AddTo(QMenu* menu, QWidget* dialogParent);
    // Opens the dialog; OK puts the rules in force and stores them.
    TKvHighlightDialog* Edit(QWidget* dialogParent);
    // In force at once in every attached view, then stored.
    void Set(std::vector<TKvHighlightRule> rules);
    const TKvHighlightRules& Rules() const { return FRules; }

private:
    std::function<QString()> FConfigFile;
    std::function<void(const QString&)> FSay;
    TKvHighlightRules FRules;
    std::vector<QPointer<TKvLogView>> FViews;
    QPointer<TKvHighlightDialog> FDialog;
};
