// Highlight rules: the lines (or parts of lines) that matter, coloured where
// they are drawn. One list for the whole program, kept in the configuration
// file's [HighlightRules] section. Matching costs per drawn line, never per
// stored line.
#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <vector>

struct TKvHighlightRule {
    static constexpr int64_t kNoColour = -1;
    QString Pattern;
    bool Regex = false;
    bool CaseSensitive = false;
    bool WholeLine = true; // else the matches alone
    bool Enabled = true;
    int64_t Text = kNoColour;       // 0xRRGGBB
    int64_t Background = kNoColour; // 0xRRGGBB
    bool operator==(const TKvHighlightRule&) const = default;
};

// Columns [Col, Col + Len) of a line drawn in these colours.
struct TKvHighlightSpan {
    qsizetype Col = 0, Len = 0;
    int64_t Text = TKvHighlightRule::kNoColour;
    int64_t Background = TKvHighlightRule::kNoColour;
};

class TKvHighlightRules {
public:
    // error|fail|fatal red, warn amber, ok|pass|ready green: all off.
    static std::vector<TKvHighlightRule> Presets();
    // "#rrggbb" for a colour, empty for none; and back (anything else: none).
    static QString ColourName(int64_t colour);
    static int64_t ColourOf(const QString& name);

    // Takes the rules; a rule whose expression does not compile is kept but
    // matches nothing, and is named in Problems().
    void SetRules(std::vector<TKvHighlightRule> rules);
    const std::vector<TKvHighlightRule>& Rules() const { return FRules; }
    // "Rule N: why", one for each rule that cannot match.
    QStringList Problems() const;
    // Why `rule` cannot match; empty when it can.
    static QString ProblemOf(const TKvHighlightRule& rule);
    // Some rule is on and can match.
    bool Active() const { return FActive; }

    // The spans of `line`, in rule order (a later rule draws over an earlier).
    void Apply(QStringView line, std::vector<TKvHighlightSpan>& out) const;
    // Some rule marks the line.
    bool Marks(QStringView line) const;

    // The section of `file`; none stored gives the presets.
    void Load(const QString& file);
    // Throws EKvIniError when the file cannot be written.
    void Save(const QString& file) const;

private:
    struct TCompiled {
        QRegularExpression Expression; // regular expressions only
        QString Problem;
    };
    std::vector<TKvHighlightRule> FRules;
    std::vector<TCompiled> FCompiled;
    bool FActive = false;

    bool Usable(size_t i) const;
    // Calls `found(col, len)` for each match of rule i; stops when it returns false.
    template <typename F> void Matches(size_t i, QStringView line, F&& found) const;
};
