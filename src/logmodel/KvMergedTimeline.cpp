#include "logmodel/KvMergedTimeline.h"

#include <algorithm>

int TKvMergedTimeline::AddSource(const TKvLineStore* store, QString tag) {
    TSource s;
    s.Id = FNextId++;
    s.Store = store;
    s.Tag = std::move(tag);
    // Taken from its first line on at the next Sync.
    s.Generation = store->Generation() - 1;
    FSources.push_back(std::move(s));
    return FSources.back().Id;
}

int TKvMergedTimeline::IndexOf(int id) const {
    for (size_t k = 0; k < FSources.size(); ++k)
        if (FSources[k].Id == id)
            return int(k);
    return -1;
}

void TKvMergedTimeline::Forget(int source) {
    std::erase_if(FLines, [source](const TEntry& e) { return e.Source == uint32_t(source); });
}

void TKvMergedTimeline::RemoveSource(int id) {
    const int k = IndexOf(id);
    if (k < 0)
        return;
    Forget(k);
    for (TEntry& e : FLines)
        if (e.Source > uint32_t(k))
            --e.Source;
    FSources.erase(FSources.begin() + k);
}

bool TKvMergedTimeline::Sync() {
    bool changed = false, dropped = false;
    std::vector<TEntry> fresh;
    for (size_t k = 0; k < FSources.size(); ++k) {
        TSource& src = FSources[k];
        const TKvLineStore& st = *src.Store;
        if (st.Generation() != src.Generation) {
            // Cleared: what it held is gone from the timeline too.
            Forget(int(k));
            src.Generation = st.Generation();
            src.Next = 0;
            src.LastUs = 0;
            src.Dropped = 0;
            changed = true;
        }
        if (st.Dropped() != src.Dropped) {
            src.Dropped = st.Dropped();
            dropped = true;
        }
        const qsizetype end = st.Dropped() + st.Count();
        if (end < src.Next) {
            // Its last lines went (a trim at its end): they may come back as new lines.
            const uint32_t from = uint32_t(end);
            std::erase_if(FLines, [&](const TEntry& e) {
                return e.Source == uint32_t(k) && e.Number >= from;
            });
            src.Next = end;
            changed = true;
        }
        src.Next = std::max(src.Next, st.Dropped());
        for (qsizetype n = src.Next; n < end; ++n) {
            const int64_t us = std::max(st.LineTime(n - st.Dropped()), src.LastUs);
            src.LastUs = us;
            fresh.push_back({us, uint32_t(n), uint32_t(k)});
        }
        src.Next = end;
    }
    if (dropped) {
        std::erase_if(FLines, [this](const TEntry& e) {
            return qsizetype(e.Number) < FSources[e.Source].Dropped;
        });
        changed = true;
    }
    if (fresh.empty())
        return changed;
    std::sort(fresh.begin(), fresh.end());
    // New lines mostly come after all the others; the few that were read
    // before some already here merge into the tail.
    const size_t mid = FLines.size();
    FLines.insert(FLines.end(), fresh.begin(), fresh.end());
    if (mid > 0 && fresh.front() < FLines[mid - 1]) {
        const auto from =
            std::upper_bound(FLines.begin(), FLines.begin() + qsizetype(mid), fresh.front());
        std::inplace_merge(from, FLines.begin() + qsizetype(mid), FLines.end());
    }
    return true;
}

std::optional<TKvMergedTimeline::TRef> TKvMergedTimeline::At(qsizetype i) const {
    if (i < 0 || i >= Count())
        return std::nullopt;
    const TEntry& e = FLines[size_t(i)];
    const TSource& src = FSources[e.Source];
    const qsizetype line = qsizetype(e.Number) - src.Store->Dropped();
    if (line < 0 || line >= src.Store->Count())
        return std::nullopt;
    return TRef{int(e.Source), line, e.Us};
}

QString TKvMergedTimeline::Tag(int source) const {
    return source >= 0 && source < SourceCount() ? FSources[size_t(source)].Tag : QString();
}

QString TKvMergedTimeline::Text(qsizetype i) const {
    const std::optional<TRef> r = At(i);
    return r ? FSources[size_t(r->Source)].Store->Line(r->Line) : QString();
}

QString TKvMergedTimeline::Line(qsizetype i) const {
    const std::optional<TRef> r = At(i);
    if (!r)
        return QString();
    return QLatin1Char('[') + FSources[size_t(r->Source)].Tag + QStringLiteral("] ") +
           FSources[size_t(r->Source)].Store->Line(r->Line);
}
