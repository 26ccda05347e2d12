/*
 * Turns a list of highlight rules into coloured spans for one line of text at a time, and keeps
 * that list in an ini file. SetRules is the way in for the presets, a loaded list and a trial rule
 * alike: it fills FCompiled, which runs parallel to FRules, and works out FActive. Apply and Marks
 * then skip the rules Usable turns down and let Matches walk the line, with a callback that
 * decides how far the walk goes. Save and Load must agree on key names, on numbering from 1 and on
 * quoting.
 */
#include "logmodel/KvHighlightRules.h"

#include "formats/KvIni.h"

namespace {
const QString kRulesSection = QStringLiteral("HighlightRules");
// A list this long is a mistake or a broken file, not a user's rules.
constexpr int kMostRules = 200;

} // namespace

// The mask drops bits above the 24 colour bits and the zero padding keeps six digits, so 0xFF
// gives "#0000ff", which ColourOf can read back.
QString TKvHighlightRules::ColourName(int64_t c) {
    return c < 0 ? QString()
                 : QStringLiteral("#%1").arg(qulonglong(c & 0xFFFFFF), 6, 16, QLatin1Char('0'));
}

// The length test comes first, so short forms such as "#fff" mean no colour rather than a wrong
// one.
int64_t TKvHighlightRules::ColourOf(const QString& name) {
    if (name.size() != 7 || !name.startsWith(QLatin1Char('#')))
        return TKvHighlightRule::kNoColour;
    bool ok = false;
    const uint v = name.mid(1).toUInt(&ok, 16);
    return ok ? int64_t(v) : TKvHighlightRule::kNoColour;
}

// A preset leaves WholeLine and CaseSensitive at their defaults, so once switched on it colours
// the whole line and ignores case.
std::vector<TKvHighlightRule> TKvHighlightRules::Presets() {
    const auto preset = [](const char* pattern, int64_t colour) {
        TKvHighlightRule r;
        r.Pattern = QString::fromLatin1(pattern);
        r.Regex = true;
        r.Enabled = false;
        r.Text = colour;
        return r;
    };
    return {preset("error|fail|fatal", 0xD32F2F), preset("warn", 0xE69500),
            preset("ok|pass|ready", 0x2E9D3A)};
}

// Each entry of FCompiled is made from the rule of the same index, so FRules must not change
// without passing through here. A rule that cannot match keeps its place and gets a Problem text,
// which leaves the numbers in Problems() equal to the positions in the list.
void TKvHighlightRules::SetRules(std::vector<TKvHighlightRule> rules) {
    FRules = std::move(rules);
    FCompiled.assign(FRules.size(), TCompiled());
    FActive = false;
    for (size_t i = 0; i < FRules.size(); ++i) {
        const TKvHighlightRule& r = FRules[i];
        TCompiled& c = FCompiled[i];
        if (r.Pattern.isEmpty()) {
            c.Problem = QStringLiteral("no text to look for");
        } else if (r.Regex) {
            c.Expression.setPattern(r.Pattern);
            c.Expression.setPatternOptions(r.CaseSensitive
                                               ? QRegularExpression::NoPatternOption
                                               : QRegularExpression::CaseInsensitiveOption);
            if (!c.Expression.isValid())
                c.Problem = c.Expression.errorString();
            else
                c.Expression.optimize();
        }
        // Comes after the rule's Problem is settled, since Usable reads it.
        FActive = FActive || Usable(i);
    }
}

QStringList TKvHighlightRules::Problems() const {
    QStringList out;
    for (size_t i = 0; i < FCompiled.size(); ++i)
        if (!FCompiled[i].Problem.isEmpty())
            out << QStringLiteral("Rule %1: %2").arg(i + 1).arg(FCompiled[i].Problem);
    return out;
}

// Runs the rule through SetRules in a list of its own, so the answer is the one the real list
// would give. The list holds one rule, hence front() exists.
QString TKvHighlightRules::ProblemOf(const TKvHighlightRule& rule) {
    TKvHighlightRules one;
    one.SetRules({rule});
    return one.FCompiled.front().Problem;
}

// A colour of 0 is black and counts as set; a rule with neither colour would draw nothing and is
// left out, for Marks too.
bool TKvHighlightRules::Usable(size_t i) const {
    return FRules[i].Enabled && FCompiled[i].Problem.isEmpty() &&
           (FRules[i].Text >= 0 || FRules[i].Background >= 0);
}

// Callers check Usable(i) first. That keeps out the empty pattern, with which the plain search
// would step on by 0 and find the same place forever. Plain matches do not overlap: "aa" in "aaaa"
// is found at 0 and 2.
template <typename F> void TKvHighlightRules::Matches(size_t i, QStringView line, F&& found) const {
    const TKvHighlightRule& r = FRules[i];
    if (!r.Regex) {
        const Qt::CaseSensitivity cs = r.CaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
        for (qsizetype at = line.indexOf(r.Pattern, 0, cs); at >= 0;
             at = line.indexOf(r.Pattern, at + r.Pattern.size(), cs))
            if (!found(at, r.Pattern.size()))
                return;
        return;
    }
    QRegularExpressionMatchIterator it = FCompiled[i].Expression.globalMatch(line);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // An expression that can match nothing marks nothing where it does.
        if (m.capturedLength() > 0 && !found(m.capturedStart(), m.capturedLength()))
            return;
    }
}

void TKvHighlightRules::Apply(QStringView line, std::vector<TKvHighlightSpan>& out) const {
    out.clear();
    if (!FActive)
        return;
    for (size_t i = 0; i < FRules.size(); ++i) {
        if (!Usable(i))
            continue;
        const TKvHighlightRule& r = FRules[i];
        Matches(i, line, [&](qsizetype col, qsizetype len) {
            // One span from column 0 covers the line, so returning false saves the search for
            // further matches.
            if (r.WholeLine) {
                out.push_back({0, line.size(), r.Text, r.Background});
                return false;
            }
            out.push_back({col, len, r.Text, r.Background});
            return true;
        });
    }
}

bool TKvHighlightRules::Marks(QStringView line) const {
    if (!FActive)
        return false;
    for (size_t i = 0; i < FRules.size(); ++i) {
        if (!Usable(i))
            continue;
        bool hit = false;
        Matches(i, line, [&](qsizetype, qsizetype) {
            // One match answers the question, so the walk ends here.
            hit = true;
            return false;
        });
        if (hit)
            return true;
    }
    return false;
}

void TKvHighlightRules::Load(const QString& file) {
    TKvIniFile ini(file);
    // A missing section is not the same as an empty list: a section with Count 0 loads no rules,
    // and the presets stay away.
    if (!ini.SectionExists(kRulesSection)) {
        SetRules(Presets());
        return;
    }
    // Limits the loop whatever the file says: -3 becomes 0 and 5000 becomes 200.
    const int count =
        qBound(0, ini.ReadInteger(kRulesSection, QStringLiteral("Count"), 0), kMostRules);
    std::vector<TKvHighlightRule> rules;
    for (int i = 1; i <= count; ++i) {
        const QString k = QStringLiteral("Rule%1").arg(i);
        // The defaults given to the reads below repeat those of TKvHighlightRule, so a missing key
        // leaves a rule as a new one would be.
        TKvHighlightRule r;
        r.Pattern = KvIniUnquoted(ini.ReadString(kRulesSection, k + QStringLiteral("Pattern"), {}));
        r.Regex = ini.ReadBool(kRulesSection, k + QStringLiteral("Regex"), false);
        r.CaseSensitive = ini.ReadBool(kRulesSection, k + QStringLiteral("MatchCase"), false);
        r.WholeLine = ini.ReadBool(kRulesSection, k + QStringLiteral("WholeLine"), true);
        r.Enabled = ini.ReadBool(kRulesSection, k + QStringLiteral("Enabled"), true);
        r.Text = ColourOf(ini.ReadString(kRulesSection, k + QStringLiteral("Text"), {}));
        r.Background =
            ColourOf(ini.ReadString(kRulesSection, k + QStringLiteral("Background"), {}));
        rules.push_back(std::move(r));
    }
    SetRules(std::move(rules));
}

void TKvHighlightRules::Save(const QString& file) const {
    TKvIniFile ini(file);
    // Without this, a list that got shorter would leave the keys of its former last rules in the
    // file.
    ini.EraseSection(kRulesSection);
    ini.WriteInteger(kRulesSection, QStringLiteral("Count"), int(FRules.size()));
    for (size_t i = 0; i < FRules.size(); ++i) {
        const TKvHighlightRule& r = FRules[i];
        const QString k = QStringLiteral("Rule%1").arg(i + 1);
        ini.WriteString(kRulesSection, k + QStringLiteral("Pattern"), KvIniQuoted(r.Pattern));
        ini.WriteBool(kRulesSection, k + QStringLiteral("Regex"), r.Regex);
        ini.WriteBool(kRulesSection, k + QStringLiteral("MatchCase"), r.CaseSensitive);
        ini.WriteBool(kRulesSection, k + QStringLiteral("WholeLine"), r.WholeLine);
        ini.WriteBool(kRulesSection, k + QStringLiteral("Enabled"), r.Enabled);
        ini.WriteString(kRulesSection, k + QStringLiteral("Text"), ColourName(r.Text));
        ini.WriteString(kRulesSection, k + QStringLiteral("Background"), ColourName(r.Background));
    }
    ini.UpdateFile();
}
