// Terminal escape sequences in received text: colour codes (SGR) become a
// style for the text they cover, every other sequence is consumed, and a
// sequence split across reads is recognised when its end arrives.
#pragma once

#include "logmodel/KvTextStyle.h"

#include <QString>
#include <QStringView>

#include <vector>

class TKvAnsiFilter {
public:
    // A sequence longer than this is broken (or endless): it is given up and
    // shown as it came.
    static constexpr qsizetype kMaxSequence = 256;

    // `in` without its escape sequences. A sequence that `in` ends inside
    // waits for the next call. Style changes are added to `spans` with
    // positions in the returned text.
    QString Filter(QStringView in, std::vector<TKvStyleSpan>* spans = nullptr);
    // The text of a sequence still waiting, given back as it came.
    QString TakePending();
    bool HasPending() const { return !FPending.isEmpty(); }
    void Reset();
    const TKvTextStyle& Style() const { return FStyle; }

private:
    QString FPending;
    TKvTextStyle FStyle;
    void ApplySgr(QStringView params);
};
