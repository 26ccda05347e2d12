// Captions of the log-reading tools (find bar, context menu, time options),
// built in for both interface languages: they are not part of the language
// files, whose keys stay as they are.
#pragma once

#include <QObject>
#include <QString>

struct TKvExtraCaptions {
    QString FindPlaceholder;
    QString MatchCase, WholeWords, Regex;
    QString Previous, Next, Close;
    QString NumberOfTotal; // "%1 of %2"
    QString Total;         // "%1 matches"
    QString Counting, NoMatches, BadExpression;
    QString Copy, SelectAll, Find, SaveAs, Clear;
    QString SaveTitle, SaveFilter, SaveFailed; // SaveFailed: "%1" file, "%2" reason
    QString MsStamps, RowPause, RowPauseTip;
    QString ViewLimit, ViewLimitTip;
    QString TotalOne;   // "%1 match"
    QString TooComplex; // " (%1 too complex)": lines an expression gave up on
    // The command input under the port logs.
    QString CommandPlaceholder, CommandSearch, CommandEndingTip, CommandEndingNone;
    // Reply rules and scripts of a port.
    QString ReplyRules, ReplyRulesTitle; // ReplyRulesTitle: "%1" the port
    QString RuleOn, RulePattern, RuleKind, RuleWholeLine, RuleReply, RuleReplyKind, RuleDelay,
        RuleWhen;
    QString KindText, KindRegex, KindHex, Once, EveryTime;
    QString Add, Remove, Ok, Cancel;
    QString RuleProblem, RuleEmpty; // RuleProblem: "%1" row, "%2" why
    QString RulesNotSaved;          // "%1" why
    QString RunScript, RunAgain, StopScript, ScriptFilter, ScriptNotRun; // ScriptNotRun: "%1" why
    QString ScriptStatus; // "%1" script file, "%2" port, "%3" state
    // Terminal escape sequences in received text.
    QString InterpretColours, ColoursNotSaved; // ColoursNotSaved: "%1" why
    // Highlight rules of every log.
    QString HighlightRules, HighlightTitle, TextColour, BackColour, NoColour;
    QString HighlightNotSaved; // "%1" why
    QString KeepColourCodes;
    // The filtered view.
    QString FilterOff, FilterOnly, FilterHide, FilterPlaceholder;
    QString FilterCount; // "%1 of %2 lines"
    // Workspaces.
    QString SaveWorkspace, OpenWorkspace, NoWorkspaces, WorkspaceName;
    QString WorkspaceSaved;     // "%1" name, "%2" ports
    QString WorkspaceNotSaved;  // "%1" why
    QString WorkspaceNotOpened; // "%1" why
    // Sending a command line to several ports: the button's short texts (the
    // tip says more), Several: "%1" ports.
    QString SendTargetsShown, SendTargetsSeveral, SendTargetsOnlyShown, SendTargetsTip;
    QString NotSentTo; // "%1" ports
    // Panes of the log area.
    QString SplitView, OneView, PaneCount, PanesAbove; // PaneCount: "%1" panes
    QString ShowInPane, ShowInNewPane, BackToTabs;     // ShowInPane: "%1" pane
    QString PaneHint, PaneNotOpen, ShownInPane; // PaneNotOpen: "%1" port, ShownInPane: "%1" pane
    QString PanesNotSaved;                      // "%1" why
    // The merged view.
    QString MergedView, MergedPorts, MergedNoPorts;
    QString MergedNotSaved; // "%1" file, "%2" why
};

// Chinese for "CN", English for anything else.
const TKvExtraCaptions& KvExtraCaptions(const QString& lang);

// The language these captions show now; tools follow its changes.
class TKvExtraLanguage : public QObject {
    Q_OBJECT
public:
    static TKvExtraLanguage* Instance();
    QString Language() const { return FLanguage; }
    const TKvExtraCaptions& Captions() const { return KvExtraCaptions(FLanguage); }
    void SetLanguage(const QString& lang);

signals:
    void Changed();

private:
    QString FLanguage = QStringLiteral("EN");
};
