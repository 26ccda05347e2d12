/*
 * Finds a text or a regular expression in a log held as groups of lines, in which lines lie end to
 * end in one buffer of bytes or of UTF-16 units. TKvFindQuery prepares the text once; Scan and
 * ScanPart then pick a byte search, a UTF-16 search or PCRE2 for the group at hand and hand
 * matches in ascending order to a sink, whose false stops the scan. TKvFindScan walks the store
 * piece by piece to the next or previous match, wrapping once round the origin. TKvMatchCounter
 * keeps running counts for lines near neither the end nor a change, and counts the tail when
 * asked. Both need Start first, and keep their place between calls of Step so that a caller can
 * interrupt them.
 */
#include "logmodel/KvLogSearch.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__SSE2__) && defined(__GNUC__)
#include <emmintrin.h>
// Block searching needs the SSE2 intrinsics and __builtin_ctz. Without them the probes are still
// chosen, but FindNarrow goes on to its other searches.
#define KV_PROBED_SEARCH 1
#if defined(__x86_64__)
#include <immintrin.h>
#define KV_PROBED_AVX2 1
#endif
#endif

namespace {
// Characters a piece of plain searching reads, and lines of an expression's piece.
constexpr qsizetype kPlainPieceUnits = 1024 * 1024;
// Step asks goOn between pieces, so a piece bounds the work done before a search can be
// interrupted. Expressions cost more for each character, hence the smaller size.
constexpr qsizetype kRegexPieceUnits = 32 * 1024;

// Judges one UTF-16 unit at a time, so half of a surrogate pair is no word character.
bool IsWordChar(char16_t c) {
    return c == u'_' || QChar(c).isLetterOrNumber();
}

#ifdef KV_PROBED_AVX2
// The probes 32 bytes at a time, where the processor can: a long log is read
// at about the speed of memory. Gives the first candidate `at` accepts, or -1
// with `i` where blocks of 32 no longer fit.
__attribute__((target("avx2"))) qsizetype ProbeAvx2(const uint8_t* hay, qsizetype n, qsizetype m,
                                                    const qsizetype probe[2],
                                                    const uint8_t bytes[2][2], qsizetype& i,
                                                    bool (*at)(const void*, const uint8_t*),
                                                    const void* self) {
    const qsizetype p1 = probe[0], p2 = probe[1];
    // One block reads 32 bytes from each probe's place, so the farther probe sets how much must be
    // left. With probes at 1 and 6 and n = 100, reach is 38: blocks start at 0 and 32, and i = 64
    // is left to the caller.
    const qsizetype reach = std::max(p1, p2) + 32;
    const __m256i a1 = _mm256_set1_epi8(char(bytes[0][0]));
    const __m256i a2 = _mm256_set1_epi8(char(bytes[0][1]));
    const __m256i b1 = _mm256_set1_epi8(char(bytes[1][0]));
    const __m256i b2 = _mm256_set1_epi8(char(bytes[1][1]));
    for (; i + reach <= n && i <= n - m; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + i + p1));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + i + p2));
        // Bit k survives when both probed places fit a text that starts at i + k. Each place is
        // compared with two bytes, such as both cases of a letter; a place with one possible byte
        // has it twice.
        const __m256i hit =
            _mm256_and_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x, a1), _mm256_cmpeq_epi8(x, a2)),
                             _mm256_or_si256(_mm256_cmpeq_epi8(y, b1), _mm256_cmpeq_epi8(y, b2)));
        // Clearing the lowest set bit each time tries the candidates from left to right, so the
        // first one accepted is the leftmost match.
        for (unsigned bits = unsigned(_mm256_movemask_epi8(hit)); bits; bits &= bits - 1) {
            const qsizetype s = i + __builtin_ctz(bits);
            // The text would run past the end from here, and so would it from the later
            // candidates. `i` stays at this block; the caller merely tests its candidates again.
            if (s > n - m)
                return -1;
            if (at(self, hay + s))
                return s;
        }
    }
    return -1;
}

// ProbeAvx2 is built for AVX2 whatever the rest of the program is built for, so it may run only
// after this check. The answer is kept after the first call.
bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

uint32_t SegStart(const TKvLineGroup& g, qsizetype local) {
    return local == 0 ? 0 : g.Ends[size_t(local - 1)];
}

// Folds one unit to one unit, so a folded text keeps its length and match lengths need no
// correction.
char16_t Fold(char16_t c, bool matchCase) {
    return matchCase ? c : QChar(c).toCaseFolded().unicode();
}

// Whether some character a one-byte group keeps beside its bytes (none of
// Latin-1 but U+0080 and U+0081) folds to `f`.
bool OddCharFoldsTo(char16_t f) {
    // Built once, on first use: one walk over the units marks what each folds to, which turns the
    // question into a lookup. The Kelvin sign U+212A, for example, marks 'k', so a search for "k"
    // that ignores case must look at odd characters too.
    static const std::vector<bool> folds = [] {
        std::vector<bool> v(0x10000, false);
        for (uint32_t c = 0x80; c <= 0xFFFF; ++c)
            if ((c > 0xFF && c != 0xFFFD) || c == kNarrowOdd || c == kNarrowReplacement)
                v[QChar(char16_t(c)).toCaseFolded().unicode()] = true;
        return v;
    }();
    return folds[f];
}

// How common a byte is in a log, 0 (never seen) to 100: blanks, digits and
// hexadecimal letters most, then letters by their frequency in English text.
int Commonness(uint8_t b) {
    // The order of the loops matters, since later ones overwrite earlier ones: 'e' gets 15, then
    // 40 by its frequency, and ends at 60 as a hexadecimal letter. Control characters other than
    // these stay at 0.
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        for (int c = 0x21; c < 0x7F; ++c)
            t[size_t(c)] = 15;
        for (int c = 0x80; c < 0x100; ++c)
            t[size_t(c)] = 5;
        for (int c = 'G'; c <= 'Z'; ++c)
            t[size_t(c)] = 20;
        const char* byFrequency = "etaoinshrdlcumwfgypbvkjxqz";
        for (int k = 0; byFrequency[k]; ++k)
            t[size_t(uint8_t(byFrequency[k]))] = uint8_t(40 - k);
        for (char c : std::string_view(".:,-|()/_=[]"))
            t[size_t(uint8_t(c))] = 50;
        for (int c = 'a'; c <= 'f'; ++c)
            t[size_t(c)] = 60;
        for (int c = 'A'; c <= 'F'; ++c)
            t[size_t(c)] = 80;
        for (int c = '0'; c <= '9'; ++c)
            t[size_t(c)] = 90;
        t[size_t(' ')] = 100;
        return t;
    }();
    return table[b];
}
} // namespace

// A compiled expression, shared by the threads that search with it.
struct TKvPcre {
    pcre2_code* Code = nullptr;
    pcre2_match_context* Context = nullptr;
    // Also runs after a failed compile, with both pointers null, which PCRE2's free functions
    // accept.
    ~TKvPcre() {
        pcre2_match_context_free(Context);
        pcre2_code_free(Code);
    }
};

// FValid is set at the end of the paths that leave something to search with. An empty text and an
// expression that does not compile return before that; the latter leaves its message in FError.
TKvFindQuery::TKvFindQuery(const QString& text, const TKvFindOptions& options)
    : FText(text), FOptions(options) {
    if (text.isEmpty())
        return;
    if (options.Regex) {
        // PCRE2 itself, as QRegularExpression uses it, for its step limit.
        auto pcre = std::make_shared<TKvPcre>();
        int error = 0;
        PCRE2_SIZE at = 0;
        // The length is passed along, so a zero character within the text does not end the
        // expression. PCRE2_UTF makes a surrogate pair count as one character.
        pcre->Code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.utf16()), size_t(text.size()),
                                   PCRE2_UTF | (options.MatchCase ? 0 : PCRE2_CASELESS), &error,
                                   &at, nullptr);
        if (!pcre->Code) {
            PCRE2_UCHAR16 message[256];
            const int n = pcre2_get_error_message(error, message, 256);
            // n is the length of the message, or negative on failure, which leaves the error text
            // empty.
            FError = QString::fromUtf16(reinterpret_cast<const char16_t*>(message), n > 0 ? n : 0);
            return;
        }
        // The result is not needed: where no machine code can be made, pcre2_match interprets the
        // expression.
        pcre2_jit_compile(pcre->Code, PCRE2_JIT_COMPLETE);
        pcre->Context = pcre2_match_context_create(nullptr);
        // The limit holds for each call of pcre2_match. Exceeding it comes back as a negative
        // result, which RegexLine reports as rxTooComplex instead of running on.
        pcre2_set_match_limit(pcre->Context, kKvRegexStepLimit);
        FPcre = std::move(pcre);
        FValid = true;
        return;
    }
    // An edge is checked only where the text itself has a word character there. For "(err" the
    // start is free, so "x(err" matches, while the end is checked, so "(error" does not.
    FWordStart = options.WholeWords && IsWordChar(text.front().unicode());
    FWordEnd = options.WholeWords && IsWordChar(text.back().unicode());
    CompileNarrow();
    FValid = true;
}

void TKvFindQuery::CompileNarrow() {
    // Bytes whose characters are equal (after folding the case, unless it
    // matters) share one stand-in: the lowest of them.
    std::array<char16_t, 256> folded{};
    for (int b = 0; b < 256; ++b)
        folded[size_t(b)] = Fold(NarrowChar(uint8_t(b)), FOptions.MatchCase);
    // The odd characters' byte stands for none: no text is found through it.
    folded[kNarrowOdd] = 0xFFFF;
    for (int b = 0; b < 256; ++b) {
        // With the case ignored 'A' (0x41) and 'a' (0x61) fold alike, and both get 0x41. Comparing
        // FCanon of a byte with the needle then compares without case in one lookup.
        int first = b;
        for (int k = 0; k < b; ++k)
            if (folded[size_t(k)] == folded[size_t(b)]) {
                first = k;
                break;
            }
        FCanon[size_t(b)] = uint8_t(first);
    }
    FNeedle.clear();
    for (QChar c : FText) {
        const char16_t f = Fold(c.unicode(), FOptions.MatchCase);
        int byte = -1;
        for (int b = 0; b < 256 && byte < 0; ++b)
            if (folded[size_t(b)] == f)
                byte = b;
        // A character no byte stands for is never found in a one-byte group.
        if (byte < 0 || f == 0xFFFF) {
            // One such character rules out the whole text, and ScanNarrow then looks at groups
            // with odd characters only. The test for 0xFFFF keeps a searched U+FFFF from pairing
            // with the odd characters' entry above.
            FNeedle.clear();
            FNarrowPossible = false;
            return;
        }
        FNeedle.push_back(char(FCanon[size_t(byte)]));
        // Once set for one character it stays set: an odd character could then take part in a
        // match that the byte search would miss.
        FOddFolds = FOddFolds || (!FOptions.MatchCase && OddCharFoldsTo(f));
    }
    FNarrowPossible = true;
    ChooseProbes();
    const size_t m = FNeedle.size();
    // Shift table for Horspool: how far the window may move when byte b stands under its last
    // place. A byte not in the needle moves it by the whole length.
    for (int b = 0; b < 256; ++b)
        FSkip[size_t(b)] = uint32_t(m);
    // Later places overwrite earlier ones, which leaves the smallest shift. The last place is left
    // out, so a shift is at least 1. For "abcab" a gives 1, c gives 2 and b gives 3, not 0.
    for (size_t i = 0; i + 1 < m; ++i)
        for (int b = 0; b < 256; ++b)
            if (FCanon[size_t(b)] == uint8_t(FNeedle[i]))
                FSkip[size_t(b)] = uint32_t(m - 1 - i);
}

void TKvFindQuery::ChooseProbes() {
    // Each place of the text with the bytes that may stand there and how
    // common the commonest of them is; the two rarest places are probed.
    struct TPlace {
        qsizetype At;
        int Rank;
        uint8_t Bytes[2];
    };
    std::vector<TPlace> places;
    for (qsizetype i = 0; i < qsizetype(FNeedle.size()); ++i) {
        TPlace p{i, 0, {0, 0}};
        int count = 0;
        for (int b = 0; b < 256; ++b) {
            if (FCanon[size_t(b)] != uint8_t(FNeedle[size_t(i)]))
                continue;
            // A third byte is not kept, since the block compare tests two values for each place.
            // Such a place is counted but not entered in `places` below.
            if (count < 2)
                p.Bytes[count] = uint8_t(b);
            ++count;
            p.Rank = std::max(p.Rank, Commonness(uint8_t(b)));
        }
        if (count == 1)
            p.Bytes[1] = p.Bytes[0];
        if (count <= 2)
            places.push_back(p);
    }
    // -1 tells FindNarrow that there are no probes: the text is one character long, or fewer than
    // two of its places can be probed.
    FProbe[0] = FProbe[1] = -1;
    if (FNeedle.size() < 2 || places.size() < 2)
        return;
    // For "error" without case, r ranks 32, o 37 and e 80 because of 'E'. The probes become the r
    // at 1 and the o at 3.
    std::stable_sort(places.begin(), places.end(),
                     [](const TPlace& a, const TPlace& b) { return a.Rank < b.Rank; });
    // The second place: the rarest that is not the same byte again.
    size_t second = 1;
    for (size_t k = 1; k < places.size(); ++k)
        if (FCanon[places[k].Bytes[0]] != FCanon[places[0].Bytes[0]]) {
            second = k;
            break;
        }
    for (int k = 0; k < 2; ++k) {
        const TPlace& p = places[k == 0 ? 0 : second];
        // The places come by rarity, not by position, so the first probe may lie behind the
        // second. The searches take the larger of the two for their reach.
        FProbe[k] = p.At;
        FProbeBytes[k][0] = p.Bytes[0];
        FProbeBytes[k][1] = p.Bytes[1];
    }
    // Where the text's bytes are common anyway the C library's search does
    // better for an exact text.
    FProbeFirst = !FOptions.MatchCase || places[second].Rank < 50;
}

// The caller must make sure that a whole needle's length can be read from `at`. With the case
// kept, needle and log bytes can be compared directly.
bool TKvFindQuery::NarrowAt(const uint8_t* at) const {
    const auto* needle = reinterpret_cast<const uint8_t*>(FNeedle.data());
    const size_t m = FNeedle.size();
    if (FOptions.MatchCase)
        return std::memcmp(at, needle, m) == 0;
    for (size_t k = 0; k < m; ++k)
        if (FCanon[at[k]] != needle[k])
            return false;
    return true;
}

// Gives the leftmost match or -1. One index runs through three stages, blocks of 32, blocks of 16
// and single places, each going on where the one before ran out of room. Both probes must be set.
qsizetype TKvFindQuery::FindProbed(const uint8_t* hay, qsizetype n) const {
    const qsizetype m = qsizetype(FNeedle.size());
    qsizetype i = 0;
#ifdef KV_PROBED_SEARCH
#ifdef KV_PROBED_AVX2
    if (HasAvx2()) {
        const qsizetype s = ProbeAvx2(
            hay, n, m, FProbe, FProbeBytes, i,
            [](const void* q, const uint8_t* at) {
                return NarrowAtOf(static_cast<const TKvFindQuery*>(q), at);
            },
            this);
        if (s >= 0)
            return s;
    }
#endif
    // `i` is not reset: what the wider blocks have passed holds no match.
    const qsizetype p1 = FProbe[0], p2 = FProbe[1];
    const qsizetype reach = std::max(p1, p2) + 16;
    const __m128i a1 = _mm_set1_epi8(char(FProbeBytes[0][0]));
    const __m128i a2 = _mm_set1_epi8(char(FProbeBytes[0][1]));
    const __m128i b1 = _mm_set1_epi8(char(FProbeBytes[1][0]));
    const __m128i b2 = _mm_set1_epi8(char(FProbeBytes[1][1]));
    for (; i + reach <= n && i <= n - m; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + p1));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + p2));
        const __m128i hit =
            _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(x, a1), _mm_cmpeq_epi8(x, a2)),
                          _mm_or_si128(_mm_cmpeq_epi8(y, b1), _mm_cmpeq_epi8(y, b2)));
        for (unsigned bits = unsigned(_mm_movemask_epi8(hit)); bits; bits &= bits - 1) {
            const qsizetype s = i + __builtin_ctz(bits);
            // Leaving the inner loop is enough. s lies in this block, so the next one starts
            // beyond n - m as well, and both outer loops end.
            if (s > n - m)
                break;
            if (NarrowAt(hay + s))
                return s;
        }
    }
#endif
    // The rest, too close to the end for whole blocks.
    for (; i <= n - m; ++i)
        if (NarrowAt(hay + i))
            return i;
    return -1;
}

// Bounds a run of whole lines read in one go; PartUnits bounds how much of a single long line is
// read.
qsizetype TKvFindQuery::PieceUnits() const {
    return FOptions.Regex ? kRegexPieceUnits : kPlainPieceUnits;
}

qsizetype TKvFindQuery::PartUnits() const {
    return FOptions.Regex ? kRegexPieceUnits : kPlainPieceUnits / 4;
}

// Gives the offset of the leftmost match within `hay`, or -1. It knows nothing of lines or word
// edges; ScanNarrow checks those on what comes back.
qsizetype TKvFindQuery::FindNarrow(const uint8_t* hay, qsizetype n) const {
    const qsizetype m = qsizetype(FNeedle.size());
    if (n < m)
        return -1;
    const auto* needle = reinterpret_cast<const uint8_t*>(FNeedle.data());
#ifdef KV_PROBED_SEARCH
    // FProbeFirst is false for an exact text such as "2024", whose digits rank 90, so that one
    // goes to the searches below.
    if (FProbe[0] >= 0 && FProbeFirst)
        return FindProbed(hay, n);
#endif
    if (FOptions.MatchCase) {
        // Every byte stands for itself here: the C library's search is the
        // fastest there is.
        if (m == 1) {
            const void* p = std::memchr(hay, needle[0], size_t(n));
            return p ? static_cast<const uint8_t*>(p) - hay : -1;
        }
#ifdef __GLIBC__
        // memmem is an extension, hence the check for glibc. Elsewhere an exact text of several
        // characters falls through to Horspool, which works for it too.
        const void* p = memmem(hay, size_t(n), needle, size_t(m));
        return p ? static_cast<const uint8_t*>(p) - hay : -1;
#endif
    }
    // Horspool over the stand-ins.
    const uint8_t last = needle[m - 1];
    // The byte under the window's last place decides the shift, whether the rest was compared or
    // not. For "abcab" in "xxcabcab" the window at 0 ends on b but fails at its first byte; b
    // shifts by 3, and the window at 3 matches.
    for (qsizetype i = 0; i + m <= n;) {
        const uint8_t b = hay[i + m - 1];
        if (FCanon[b] == last) {
            qsizetype k = 0;
            while (k < m - 1 && FCanon[hay[i + k]] == needle[k])
                ++k;
            if (k == m - 1)
                return i;
        }
        i += FSkip[b];
    }
    return -1;
}

// `start` and `end` say which sides need checking. The ends of `line` count as word edges, so it
// must hold the neighbours of the match where there are any.
bool TKvFindQuery::WordEdgesOk(QStringView line, qsizetype col, qsizetype len, bool start,
                               bool end) const {
    if (start && col > 0 && IsWordChar(line[col - 1].unicode()))
        return false;
    if (end && col + len < line.size() && IsWordChar(line[col + len].unicode()))
        return false;
    return true;
}

void TKvFindQuery::MatchesIn(QStringView line,
                             std::vector<std::pair<qsizetype, qsizetype>>& out) const {
    MatchesIn(line, 0, line.size(), out);
}

// `text` is a stretch of a line that begins at column textCol, and the columns put in `out` are
// those of the line. False means that the expression gave up; the matches found before that stay
// in `out`.
bool TKvFindQuery::MatchesIn(QStringView text, qsizetype textCol, qsizetype lineLength,
                             std::vector<std::pair<qsizetype, qsizetype>>& out) const {
    out.clear();
    if (!FValid)
        return true;
    if (FOptions.Regex) {
        // Where the stretch begins or ends inside the line, ^ and $ must not match at the cut.
        return RegexLine(text, 0, text.size(), textCol > 0, textCol + text.size() < lineLength,
                         [&](qsizetype col, qsizetype len) {
                             out.emplace_back(textCol + col, len);
                             return true;
                         }) != rxTooComplex;
    }
    const Qt::CaseSensitivity cs = FOptions.MatchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const qsizetype m = FText.size();
    for (qsizetype from = 0;;) {
        const qsizetype a = text.indexOf(FText, from, cs);
        if (a < 0)
            return true;
        if (!WordEdgesOk(text, a, m, FWordStart, FWordEnd)) {
            // One step, not the whole length, since the next match may overlap the refused one.
            // For the whole words "a a" in "xa a a", column 1 is refused and column 3 is right; a
            // jump of 3 would miss it.
            from = a + 1;
            continue;
        }
        out.emplace_back(textCol + a, m);
        // Accepted matches do not overlap: "aa" in "aaaa" gives columns 0 and 2.
        from = a + m;
    }
}

// Reports the matches that start from fromCol up to, but not at, startEnd. What lies before
// fromCol stays visible to lookbehind, and a match may reach beyond startEnd. The result tells
// apart a finished text, a sink that wants no more and a matcher that gave up.
TKvFindQuery::TRegexEnd
TKvFindQuery::RegexLine(QStringView subject, qsizetype fromCol, qsizetype startEnd, bool notBol,
                        bool notEol, const std::function<bool(qsizetype, qsizetype)>& sink) const {
    const auto* chars = reinterpret_cast<PCRE2_SPTR>(subject.utf16());
    const size_t n = size_t(subject.size());
    // Made anew for each call: the compiled code is shared between threads, but the match data is
    // written to while matching.
    std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> md(
        pcre2_match_data_create_from_pattern(FPcre->Code, nullptr), pcre2_match_data_free);
    const uint32_t flags = (notBol ? PCRE2_NOTBOL : 0) | (notEol ? PCRE2_NOTEOL : 0);
    size_t at = size_t(std::max<qsizetype>(fromCol, 0));
    while (at <= n && qsizetype(at) < startEnd) {
        const int rc = pcre2_match(FPcre->Code, chars, n, at, flags | PCRE2_NO_UTF_CHECK, md.get(),
                                   FPcre->Context);
        if (rc == PCRE2_ERROR_NOMATCH)
            return rxDone;
        // The step limit, or anything else the matcher gives up on.
        if (rc < 0)
            return rxTooComplex;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
        const qsizetype col = qsizetype(ov[0]), len = qsizetype(ov[1]) - col;
        // The matcher searches to the end of the subject and knows nothing of startEnd, so a match
        // found beyond it is dropped here.
        if (col >= startEnd)
            return rxDone;
        // An empty match shows nothing and selects nothing.
        at = len > 0 ? size_t(ov[1]) : size_t(ov[1]) + 1;
        if (len <= 0)
            continue;
        // An expression can match different texts, so the edges to check follow from the
        // characters of this match, not from FWordStart and FWordEnd. `at` has moved on already,
        // so a refused match is passed over whole.
        if (FOptions.WholeWords &&
            !WordEdgesOk(subject, col, len, IsWordChar(subject[col].unicode()),
                         IsWordChar(subject[col + len - 1].unicode())))
            continue;
        if (!sink(col, len))
            return rxStopped;
    }
    return rxDone;
}

// Searches the lines from `first` up to, but not including, `last`, one group at a time, since
// each group has its own buffer and character width. fromCol applies to the first line alone.
// False means that the sink stopped the scan.
bool TKvFindQuery::Scan(const TKvLineStore& store, qsizetype first, qsizetype fromCol,
                        qsizetype last, const TKvMatchSink& sink, qsizetype* tooComplex) const {
    if (!FValid)
        return true;
    last = std::min(last, store.SegmentCount());
    qsizetype line = std::max<qsizetype>(first, 0);
    while (line < last) {
        const TKvLineGroup& g = store.GroupAt(store.GroupIndexOf(line));
        const qsizetype groupEnd = g.FirstSeg + qsizetype(g.Ends.size());
        const qsizetype end = std::min(last, groupEnd);
        if (!ScanGroup(g, line - g.FirstSeg, line == first ? fromCol : 0, end - g.FirstSeg, sink,
                       tooComplex))
            return false;
        line = end;
    }
    return true;
}

// Reports the matches of one line that start between fromCol and toCol; they may end beyond toCol.
// `resume` is where the next part must start so that parts together give the same matches as one
// scan. For "aa" in a long run of a, the part 0 to 5 matches at 0, 2 and 4, and resume is 6.
bool TKvFindQuery::ScanPart(const TKvLineStore& store, qsizetype line, qsizetype fromCol,
                            qsizetype toCol, const TKvMatchSink& sink, qsizetype& resume,
                            qsizetype* tooComplex) const {
    // Set before any return, so a caller gets a usable column even when nothing is searched.
    resume = toCol;
    if (!FValid || line < 0 || line >= store.SegmentCount())
        return true;
    const TKvLineGroup& g = store.GroupAt(store.GroupIndexOf(line));
    const qsizetype local = line - g.FirstSeg;
    const qsizetype segStart = SegStart(g, local);
    const qsizetype length = qsizetype(g.Ends[size_t(local)]) - segStart;
    toCol = std::min(toCol, length);
    resume = std::max(toCol, fromCol);
    // Notes the end of a match before passing it on, so `resume` is right even when the sink stops
    // at it.
    const TKvMatchSink last = [&](qsizetype l, qsizetype col, qsizetype len) {
        resume = std::max(resume, col + len);
        return sink(l, col, len);
    };
    if (!FOptions.Regex)
        return g.Wide ? ScanWide(g, local, fromCol, local + 1, last, toCol)
                      : ScanNarrow(g, local, fromCol, local + 1, last, toCol);
    // The part with some of the line around it, as a text of its own.
    const qsizetype a = std::max<qsizetype>(0, fromCol - kKvRegexBehind);
    // The margins let lookbehind and word edges see what comes before the part, and let a match
    // run on past its end.
    const qsizetype b = std::min(length, toCol + kKvRegexAhead);
    QString text;
    if (g.Wide) {
        text = QString(reinterpret_cast<const QChar*>(g.Data.data()) + segStart + a, b - a);
    } else {
        text = g.Text(segStart + a, segStart + b);
    }
    const TRegexEnd end =
        RegexLine(text, fromCol - a, toCol - a, a > 0, b < length,
                  [&](qsizetype col, qsizetype len) { return last(line, a + col, len); });
    if (end == rxTooComplex && tooComplex)
        ++*tooComplex;
    return end != rxStopped;
}

// `local` and localEnd count lines within the group, and localEnd must be greater than `local`,
// because the scans read the end of line localEnd - 1.
bool TKvFindQuery::ScanGroup(const TKvLineGroup& g, qsizetype local, qsizetype fromCol,
                             qsizetype localEnd, const TKvMatchSink& sink,
                             qsizetype* tooComplex) const {
    if (FOptions.Regex)
        return ScanRegex(g, local, fromCol, localEnd, sink, tooComplex);
    if (g.Wide)
        return ScanWide(g, local, fromCol, localEnd, sink);
    return ScanNarrow(g, local, fromCol, localEnd, sink);
}

bool TKvFindQuery::ScanNarrow(const TKvLineGroup& g, qsizetype local, qsizetype fromCol,
                              qsizetype localEnd, const TKvMatchSink& sink, qsizetype toCol) const {
    // A text no byte stands for can be among the group's odd characters only.
    if (!FNarrowPossible || (FOddFolds && !g.Odd.empty()))
        return g.Odd.empty() || ScanWide(g, local, fromCol, localEnd, sink, toCol);
    // The lines are searched as one run of bytes, and a match is assigned to its line afterwards.
    const auto* data = reinterpret_cast<const uint8_t*>(g.Data.data());
    const qsizetype m = qsizetype(FNeedle.size());
    qsizetype end = g.Ends[size_t(localEnd - 1)];
    qsizetype pos = SegStart(g, local);
    // A negative toCol means whole lines. Otherwise the last allowed start is toCol - 1, whose
    // match ends at toCol + m - 1: for toCol = 5 and m = 2 the range ends at 6. `end` has to be
    // worked out while pos is still the line's start.
    if (toCol >= 0) {
        end = std::min(end, pos + toCol + m - 1);
        pos += fromCol;
    }
    qsizetype seg = local;
    while (pos < end) {
        const qsizetype found = FindNarrow(data + pos, end - pos);
        if (found < 0)
            return true;
        const qsizetype a = pos + found;
        // Matches come in ascending order, so seg only moves forward. The loop also steps over
        // empty lines, whose end is not beyond `a`.
        while (qsizetype(g.Ends[size_t(seg)]) <= a)
            ++seg;
        const qsizetype segStart = SegStart(g, seg), segEnd = g.Ends[size_t(seg)];
        // Nothing separates two lines in the buffer: "ab" and "cd" lie as "abcd", where "bc" is
        // found at 1 but ends beyond the first line's end at 2.
        if (a + m > segEnd) {
            // Across the end of a line: no match.
            pos = a + 1;
            continue;
        }
        if ((FWordStart && a > segStart && IsWordChar(g.CharAt(a - 1))) ||
            (FWordEnd && a + m < segEnd && IsWordChar(g.CharAt(a + m)))) {
            pos = a + 1;
            continue;
        }
        // Moves on before the test for fromCol, so matches before that column still use up their
        // characters. For "aa" in "aaaa" from column 1, the match at 0 is dropped and the one at 2
        // reported, not one at 1.
        pos = a + m;
        if (seg == local && a - segStart < fromCol)
            continue;
        if (!sink(g.FirstSeg + seg, a - segStart, m))
            return false;
    }
    return true;
}

// Follows the same rules as ScanNarrow, but on UTF-16 text. It also serves one-byte groups with
// odd characters, which it first reads as text.
bool TKvFindQuery::ScanWide(const TKvLineGroup& g, qsizetype local, qsizetype fromCol,
                            qsizetype localEnd, const TKvMatchSink& sink, qsizetype toCol) const {
    const Qt::CaseSensitivity cs = FOptions.MatchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const qsizetype m = FText.size();
    // `chars` starts at `origin`, while the other positions count from the group's start, so each
    // access subtracts `origin`. `begin` may move on to fromCol; `origin` stays.
    const qsizetype origin = SegStart(g, local);
    qsizetype begin = origin;
    qsizetype end = g.Ends[size_t(localEnd - 1)];
    if (toCol >= 0) {
        end = std::min(end, begin + toCol + m - 1);
        begin += fromCol;
    }
    // The characters from the first line's start: a one-byte group's (with
    // odd characters a text of no byte may match) read as text.
    QString decoded;
    const QChar* chars;
    // Characters from `origin` up to here are read (one beyond the piece, for
    // a whole word's end).
    qsizetype known = g.Ends[size_t(localEnd - 1)];
    if (g.Wide) {
        chars = reinterpret_cast<const QChar*>(g.Data.data()) + origin;
    } else {
        known = std::min(known, end + 1);
        // `decoded` has to live as long as the loop below, since `chars` points into it.
        decoded = g.Text(origin, known);
        chars = decoded.constData();
    }
    // The view ends with the piece: nothing found can reach beyond it.
    const QStringView hay(chars + (begin - origin), end - begin);
    qsizetype pos = 0;
    qsizetype seg = local;
    while (pos < hay.size()) {
        const qsizetype found = hay.indexOf(FText, pos, cs);
        if (found < 0)
            return true;
        const qsizetype a = begin + found;
        while (qsizetype(g.Ends[size_t(seg)]) <= a)
            ++seg;
        const qsizetype segStart = SegStart(g, seg), segEnd = g.Ends[size_t(seg)];
        // The line is cut at `known`, because a decoded part need not hold the rest of it. The one
        // character read beyond the piece is enough to check a word's end.
        if (a + m > segEnd || !WordEdgesOk(QStringView(chars + (segStart - origin),
                                                       std::min(segEnd, known) - segStart),
                                           a - segStart, m, FWordStart, FWordEnd)) {
            pos = found + 1;
            continue;
        }
        pos = found + m;
        if (seg == local && a - segStart < fromCol)
            continue;
        if (!sink(g.FirstSeg + seg, a - segStart, m))
            return false;
    }
    return true;
}

bool TKvFindQuery::ScanRegex(const TKvLineGroup& g, qsizetype local, qsizetype fromCol,
                             qsizetype localEnd, const TKvMatchSink& sink,
                             qsizetype* tooComplex) const {
    const qsizetype begin = SegStart(g, local);
    const qsizetype end = g.Ends[size_t(localEnd - 1)];
    // The lines of the piece as one text; each line is then handed to the
    // expression on its own, without a copy.
    QString text;
    const QChar* chars;
    if (g.Wide) {
        chars = reinterpret_cast<const QChar*>(g.Data.data()) + begin;
    } else {
        text = g.Text(begin, end);
        chars = text.constData();
    }
    for (qsizetype seg = local; seg < localEnd; ++seg) {
        const qsizetype a = SegStart(g, seg), b = g.Ends[size_t(seg)];
        const QStringView line(chars + (a - begin), b - a);
        const qsizetype lineNo = g.FirstSeg + seg;
        // The first line is passed whole with fromCol as the starting place, so ^ does not match
        // at fromCol within it.
        const TRegexEnd end =
            RegexLine(line, seg == local ? fromCol : 0, line.size(), false, false,
                      [&](qsizetype col, qsizetype len) { return sink(lineNo, col, len); });
        if (end == rxStopped)
            return false;
        // Giving up on one line does not end the scan: the line is counted and the next one is
        // tried.
        if (end == rxTooComplex && tooComplex)
            ++*tooComplex;
    }
    return true;
}

qsizetype KvPieceEnd(const TKvLineStore& s, qsizetype line, qsizetype units) {
    const TKvLineGroup& g = s.GroupAt(s.GroupIndexOf(line));
    const qsizetype local = line - g.FirstSeg;
    const uint64_t limit = uint64_t(SegStart(g, local)) + uint64_t(units);
    const auto from = g.Ends.begin() + local;
    const auto it = std::upper_bound(from, g.Ends.end(), limit,
                                     [](uint64_t v, uint32_t e) { return v < uint64_t(e); });
    return g.FirstSeg + std::max(local + 1, qsizetype(it - g.Ends.begin()));
}

qsizetype KvPieceStart(const TKvLineStore& s, qsizetype line, qsizetype units) {
    const TKvLineGroup& g = s.GroupAt(s.GroupIndexOf(line));
    const qsizetype local = line - g.FirstSeg;
    const int64_t limit = int64_t(g.Ends[size_t(local)]) - int64_t(units);
    if (limit <= 0)
        return g.FirstSeg;
    // The first line whose start lies within `units` of the end of `line`.
    const auto it = std::lower_bound(g.Ends.begin(), g.Ends.begin() + local, limit,
                                     [](uint32_t e, int64_t v) { return int64_t(e) < v; });
    return g.FirstSeg + std::min(local, qsizetype(it - g.Ends.begin()) + 1);
}

// A null or invalid query ends as NotFound at once, so the steps may use FQuery freely. FBackCol
// is -1 while no long line is half read backward.
void TKvFindScan::Start(std::shared_ptr<const TKvFindQuery> query, TKvTextPos from, bool backward) {
    FQuery = std::move(query);
    FBackward = backward;
    FWrapped = false;
    FOrigin = from;
    FLine = from.Line;
    FCol = from.Col;
    FBackCol = -1;
    FMatch = TKvFindMatch();
    FState = FQuery && FQuery->IsValid() ? Running : NotFound;
}

// Does at least one piece before asking goOn, so repeated calls advance even if it refuses each
// time. When interrupted the state stays Running, and the next call goes on from the saved place.
TKvFindScan::TState TKvFindScan::Step(const TKvLineStore& s, const TKvGoOn& goOn) {
    bool first = true;
    while (FState == Running) {
        if (!first && goOn && !goOn())
            break;
        first = false;
        if (!(FBackward ? StepBackward(s) : StepForward(s)))
            break;
    }
    return FState;
}

// Reads one piece or one part and returns true to go on, or false once FState is settled.
bool TKvFindScan::StepForward(const TKvLineStore& s) {
    const qsizetype segs = s.SegmentCount();
    // After the wrap the origin's line is read again, because matches before the origin's column
    // have not been seen yet.
    const qsizetype stop = FWrapped ? std::min(segs, FOrigin.Line + 1) : segs;
    if (FLine >= stop) {
        if (FWrapped) {
            FState = NotFound;
            return false;
        }
        // An empty store comes through here once, then ends as NotFound on the next step.
        FWrapped = true;
        FLine = 0;
        FCol = 0;
        return true;
    }
    bool past = false;
    // Returns false for each match, since the first one decides: it is the result, or it lies at
    // or after the origin and the round is complete.
    const TKvMatchSink sink = [&](qsizetype line, qsizetype col, qsizetype len) {
        if (FWrapped && line == FOrigin.Line && col >= FOrigin.Col) {
            past = true;
            return false;
        }
        FMatch = {line, col, len};
        return false;
    };
    // A long line is read a part at a time.
    const qsizetype length = s.LineLength(FLine);
    qsizetype end = FLine + 1, resume = 0;
    if (length - FCol > FQuery->PartUnits()) {
        FQuery->ScanPart(s, FLine, FCol, FCol + FQuery->PartUnits(), sink, resume);
    } else {
        end = std::min(stop, KvPieceEnd(s, FLine, FQuery->PieceUnits()));
        FQuery->Scan(s, FLine, FCol, end, sink);
    }
    if (FMatch.Found()) {
        FState = Found;
        return false;
    }
    if (past) {
        FState = NotFound;
        return false;
    }
    // `resume` stays 0 unless ScanPart ran, so this holds only when a long line has more to read.
    // FCol then starts behind a match that crossed the border.
    if (resume > 0 && resume < length) {
        FCol = resume;
        return true;
    }
    FLine = end;
    FCol = 0;
    return true;
}

// Pieces are taken from the end toward the start, but each is scanned forward, so the sink keeps
// overwriting `last` and the final one is the nearest match backward.
bool TKvFindScan::StepBackward(const TKvLineStore& s) {
    const qsizetype segs = s.SegmentCount();
    if (!FWrapped && FLine < 0) {
        FWrapped = true;
        FLine = segs - 1;
        FBackCol = -1;
        return true;
    }
    if (FWrapped && FLine < std::min(FOrigin.Line, segs - 1)) {
        FState = NotFound;
        return false;
    }
    // The origin may lie beyond the last line of the store.
    FLine = std::min(FLine, segs - 1);
    // The last match of the piece on the right side of the origin.
    TKvFindMatch last;
    // Before the wrap a match at or after the origin ends the scan, since later ones are no
    // better. After the wrap those before the origin are skipped, but the scan must go on to reach
    // the ones behind it.
    const TKvMatchSink sink = [&](qsizetype line, qsizetype col, qsizetype len) {
        if (line == FOrigin.Line) {
            if (!FWrapped && col >= FOrigin.Col)
                return false;
            if (FWrapped && col < FOrigin.Col)
                return true;
        }
        last = {line, col, len};
        return true;
    };
    // A long line is read a part at a time, from its end.
    qsizetype endCol = FBackCol >= 0 ? FBackCol : s.LineLength(FLine);
    if (!FWrapped && FLine == FOrigin.Line)
        endCol = std::min(endCol, FOrigin.Col);
    if (endCol > FQuery->PartUnits()) {
        // With parts of 262144, a plain search of a line of 600000 reads from 337856, then from
        // 75712; the rest from 0 is left to the branch below.
        const qsizetype from = endCol - FQuery->PartUnits();
        qsizetype resume = 0;
        FQuery->ScanPart(s, FLine, from, endCol, sink, resume);
        if (last.Found()) {
            FMatch = last;
            FState = Found;
            return false;
        }
        FBackCol = from;
        return true;
    }
    if (FBackCol >= 0) {
        // The start of a long line.
        qsizetype resume = 0;
        FQuery->ScanPart(s, FLine, 0, endCol, sink, resume);
        // Must be cleared before moving to another line, or that line would be cut at this line's
        // column.
        FBackCol = -1;
        if (last.Found()) {
            FMatch = last;
            FState = Found;
            return false;
        }
        --FLine;
        if (FWrapped && FLine < FOrigin.Line) {
            FState = NotFound;
            return false;
        }
        return true;
    }
    qsizetype start = KvPieceStart(s, FLine, FQuery->PieceUnits());
    // After the wrap the lines before the origin have been read already, so the piece must not
    // reach back beyond it.
    if (FWrapped)
        start = std::max(start, std::min(FOrigin.Line, FLine));
    FQuery->Scan(s, start, 0, FLine + 1, sink);
    if (last.Found()) {
        FMatch = last;
        FState = Found;
        return false;
    }
    FLine = start - 1;
    if (FWrapped && FLine < FOrigin.Line) {
        FState = NotFound;
        return false;
    }
    return true;
}

// Lines before FDone are counted in full, and line FDone up to column FDoneCol. FCount and FBefore
// refer to exactly that stretch, so the four have to change together.
void TKvMatchCounter::Start(std::shared_ptr<const TKvFindQuery> query, TKvFindMatch target) {
    FQuery = std::move(query);
    FTarget = target;
    FDone = FDoneCol = FCount = FBefore = FTooComplex = 0;
    FTargetSeen = false;
}

// For a target in the counted stretch whose number is known nothing is recounted: number 5 means 4
// matches before it. Otherwise the counted matches are taken to lie before the target; if it is in
// fact among them, TargetNumber gives 0.
void TKvMatchCounter::SetTarget(TKvFindMatch target, qsizetype number) {
    FTarget = target;
    if ((target.Line < FDone || (target.Line == FDone && target.Col < FDoneCol)) && number > 0) {
        FBefore = number - 1;
        FTargetSeen = true;
    } else {
        FBefore = FCount;
        FTargetSeen = false;
    }
}

// A change within the counted lines makes the sums useless, as there is no count for each line to
// subtract. A change at FDone or later leaves them valid.
void TKvMatchCounter::TextChanged(qsizetype low) {
    if (FQuery && low < FDone) {
        FDone = FDoneCol = FCount = FBefore = FTooComplex = 0;
        FTargetSeen = false;
    }
}

// The sink holds references to the three counters, so it must not outlive them; the target is
// copied. A match counts as the target only if its length agrees too.
TKvMatchSink TKvMatchCounter::Counting(qsizetype& count, qsizetype& before, bool& seen) const {
    const TKvFindMatch t = FTarget;
    return [t, &count, &before, &seen](qsizetype line, qsizetype col, qsizetype len) {
        ++count;
        if (t.Found()) {
            if (line < t.Line || (line == t.Line && col < t.Col))
                ++before;
            else if (line == t.Line && col == t.Col && len == t.Length)
                seen = true;
        }
        return true;
    };
}

// Counts the tail into the caller's variables and leaves the counter as it is, so Total and
// TargetNumber can call it repeatedly.
void TKvMatchCounter::CountLines(const TKvLineStore& s, qsizetype from, qsizetype fromCol,
                                 qsizetype to, qsizetype& count, qsizetype& before,
                                 bool& seen) const {
    const TKvMatchSink sink = Counting(count, before, seen);
    if (fromCol > 0 && from < to) {
        // The rest of a long line counted in parts.
        qsizetype resume = 0;
        FQuery->ScanPart(s, from, fromCol, s.LineLength(from), sink, resume);
        ++from;
    }
    FQuery->Scan(s, from, 0, to, sink);
}

// Returns true once what may be counted for good has been counted, and false when goOn interrupted
// it. A counter without a query has nothing to do.
bool TKvMatchCounter::Step(const TKvLineStore& s, const TKvGoOn& goOn) {
    if (!FQuery)
        return true;
    // A long line counted in parts that became shorter: counted afresh.
    if (FDoneCol > 0 && (FDone >= s.SegmentCount() || s.LineLength(FDone) < FDoneCol))
        Start(FQuery, FTarget);
    bool first = true;
    for (;;) {
        const qsizetype segs = s.SegmentCount();
        // The last two lines are left out of the lasting count, since they may still change; Total
        // counts them each time. The number of lines is read anew in each round.
        const qsizetype settled = std::max<qsizetype>(0, segs - 2);
        const qsizetype part = FQuery->PartUnits();
        const qsizetype length = FDone < segs ? s.LineLength(FDone) : 0;
        // A long line goes a part at a time; one still growing keeps the
        // parts near its end for the end count.
        const bool inParts = FDone < settled ? length - FDoneCol > part
                                             : length - FDoneCol > 2 * part + kKvRegexAhead;
        // At the settled border only a very long line is worked on, and only while more than two
        // parts and the margin for expressions remain.
        if (!inParts && FDone >= settled)
            return true;
        if (!first && goOn && !goOn())
            return false;
        first = false;
        if (inParts) {
            qsizetype resume = 0;
            FQuery->ScanPart(s, FDone, FDoneCol, FDoneCol + part,
                             Counting(FCount, FBefore, FTargetSeen), resume, &FTooComplex);
            // `resume` may lie beyond the part's end, when a match crossed it. The next part then
            // starts behind that match, and it is counted once.
            FDoneCol = resume;
            if (FDoneCol >= length) {
                ++FDone;
                FDoneCol = 0;
            }
            continue;
        }
        const qsizetype end = std::min(settled, KvPieceEnd(s, FDone, FQuery->PieceUnits()));
        const TKvMatchSink sink = Counting(FCount, FBefore, FTargetSeen);
        // A long line whose remainder has become small enough is finished first, then the lines
        // after it. If `end` is the very next line, the second scan does nothing.
        if (FDoneCol > 0) {
            qsizetype resume = 0;
            FQuery->ScanPart(s, FDone, FDoneCol, length, sink, resume, &FTooComplex);
            FQuery->Scan(s, FDone + 1, 0, end, sink, &FTooComplex);
        } else {
            FQuery->Scan(s, FDone, 0, end, sink, &FTooComplex);
        }
        FDone = end;
        FDoneCol = 0;
    }
}

// Works on copies, so the tail is counted afresh on each call and the lasting counts do not grow
// by it.
qsizetype TKvMatchCounter::Total(const TKvLineStore& s) const {
    if (!FQuery)
        return 0;
    qsizetype count = FCount, before = FBefore;
    bool seen = FTargetSeen;
    CountLines(s, FDone, FDoneCol, s.SegmentCount(), count, before, seen);
    return count;
}

// Gives the place of the target among the matches, counted from 1, or 0 when there is no target or
// no match equals it. Once the target has been seen in the counted stretch, no tail needs reading.
qsizetype TKvMatchCounter::TargetNumber(const TKvLineStore& s) const {
    if (!FQuery || !FTarget.Found())
        return 0;
    if (FTargetSeen)
        return FBefore + 1;
    qsizetype count = FCount, before = FBefore;
    bool seen = false;
    CountLines(s, FDone, FDoneCol, s.SegmentCount(), count, before, seen);
    return seen ? before + 1 : 0;
}
