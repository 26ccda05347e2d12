// Twenty reply rules that a text flood never matches: text, hexadecimal,
// whole-line text and (when asked) regular expressions, as users write them.
#pragma once

#include "automation/KvReplyRule.h"

#include <vector>

inline std::vector<TKvReplyRule> NeverMatching(bool withRegex) {
    std::vector<TKvReplyRule> rules;
    for (int i = 0; i < 20; ++i) {
        TKvReplyRule r;
        r.Reply = QStringLiteral("x\\r");
        if (i < 14) {
            r.Pattern = QStringLiteral("login%1: ").arg(i);
        } else if (i < 16) {
            r.Kind = TKvReplyRule::Hex;
            r.Pattern = QStringLiteral("AA 55 %1").arg(i, 2, 16, QLatin1Char('0'));
        } else if (i < 18 || !withRegex) {
            r.Pattern = QStringLiteral("READY%1").arg(i);
            r.WholeLine = true;
        } else {
            r.Kind = TKvReplyRule::Regex;
            r.Pattern = QStringLiteral("ERROR %1: (\\w+)").arg(i);
        }
        rules.push_back(r);
    }
    return rules;
}
