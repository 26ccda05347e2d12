#include "formats/KvCodePage.h"

#include <array>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <QStringConverter>
#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <mutex>

// Qt's ICU codecs accept names like "GBK" but drop a trailing incomplete character silently and
// substitute code-page specific bytes (0xFCFC in Shift_JIS) for unrepresentable characters, so
// every code page other than UTF-8 and Latin-1 goes through glibc iconv.

namespace {

enum Kind { KindUnset = -1, KindUtf8 = 0, KindLatin1 = 1, KindIconv = 2 };

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
// The byte order matches QString's memory, so iconv can read and write its buffer directly. Naming
// the order also keeps iconv from adding a byte order mark, as plain "UTF-16" would.
constexpr const char* kUtf16Name = "UTF-16LE";
#else
constexpr const char* kUtf16Name = "UTF-16BE";
#endif

const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);

std::mutex g_mutex;
std::atomic<int> g_kind{KindUnset};
// Each load adds one, so the first gives 1. IconvPair starts at 0 and therefore opens its
// descriptors on a thread's first use.
std::atomic<unsigned> g_generation{0};
QByteArray g_name; // guarded by g_mutex

struct Resolved {
    Kind kind = KindUnset;
    QByteArray name;
};

// Both directions are tried, since text has to be encoded as well as decoded.
bool iconvKnows(const QByteArray& name) {
    iconv_t dec = iconv_open(kUtf16Name, name.constData());
    if (dec == kNoIconv)
        return false;
    iconv_close(dec);
    iconv_t enc = iconv_open(name.constData(), kUtf16Name);
    if (enc == kNoIconv)
        return false;
    iconv_close(enc);
    return true;
}

// An unset result means the name is unusable, and loadLocked moves on to its next source.
Resolved resolve(const QByteArray& requested) {
    const QByteArray name = requested.trimmed();
    if (name.isEmpty())
        return {};
    if (auto enc = QStringConverter::encodingForName(name.constData())) {
        if (*enc == QStringConverter::Utf8)
            return {KindUtf8, "UTF-8"};
        if (*enc == QStringConverter::Latin1)
            return {KindLatin1, "ISO-8859-1"};
        // UTF-16/32 are not byte-oriented: no ANSI code page.
        return {};
    }
    if (iconvKnows(name))
        return {KindIconv, name};
    return {};
}

QByteArray localeCodeset() {
    // A private locale object reads LC_ALL/LC_CTYPE/LANG without touching the global locale.
    locale_t loc = newlocale(LC_CTYPE_MASK, "", locale_t(nullptr));
    if (!loc)
        return {};
    // QByteArray copies the name; the string belongs to loc and must not be used after freelocale.
    QByteArray codeset = nl_langinfo_l(CODESET, loc);
    freelocale(loc);
    return codeset;
}

// Caller holds g_mutex.
void loadLocked() {
    Resolved r = resolve(qgetenv("KELVARO_CODEPAGE"));
    if (r.kind == KindUnset) {
        const QByteArray codeset = localeCodeset();
        // The C locale reports ASCII; like Qt 6, treat it as UTF-8.
        if (codeset != "ANSI_X3.4-1968" && codeset != "ASCII")
            r = resolve(codeset);
    }
    if (r.kind == KindUnset)
        r = {KindUtf8, "UTF-8"};
    g_name = r.name;
    g_generation.fetch_add(1, std::memory_order_acq_rel);
    // Stored last: a thread that sees the new kind without taking the lock also sees the raised
    // generation and so replaces its old descriptors.
    g_kind.store(r.kind, std::memory_order_release);
}

int currentKind() {
    int kind = g_kind.load(std::memory_order_acquire);
    if (kind != KindUnset)
        return kind;
    std::lock_guard lock(g_mutex);
    // Checked again under the lock, because another thread may have finished loading while this
    // one waited.
    if (g_kind.load(std::memory_order_acquire) == KindUnset)
        loadLocked();
    return g_kind.load(std::memory_order_acquire);
}

// iconv descriptors are not safe to share between threads.
struct IconvPair {
    unsigned generation = 0;
    iconv_t dec = kNoIconv;
    iconv_t enc = kNoIconv;

    IconvPair() = default;
    // A copy would close the same descriptors a second time.
    IconvPair(const IconvPair&) = delete;
    IconvPair& operator=(const IconvPair&) = delete;
    ~IconvPair() { close(); }

    void close() {
        if (dec != kNoIconv)
            iconv_close(dec);
        if (enc != kNoIconv)
            iconv_close(enc);
        dec = enc = kNoIconv;
    }
};

// Returns this thread's descriptors, reopened if the code page was loaded again since. Both stay
// kNoIconv for a page that does not use iconv or when opening fails, so callers must check before
// use.
IconvPair& threadIconv() {
    thread_local IconvPair pair;
    if (pair.generation != g_generation.load(std::memory_order_acquire)) {
        std::lock_guard lock(g_mutex);
        // After a reset the name is still the old one, so it is loaded anew before the descriptors
        // are opened from it.
        if (g_kind.load(std::memory_order_acquire) == KindUnset)
            loadLocked();
        pair.close();
        pair.generation = g_generation.load(std::memory_order_acquire);
        if (g_kind.load(std::memory_order_acquire) == KindIconv) {
            // iconv_open takes the target first and the source second.
            pair.dec = iconv_open(kUtf16Name, g_name.constData());
            pair.enc = iconv_open(g_name.constData(), kUtf16Name);
        }
    }
    return pair;
}

// With `held`, an incomplete character at the end is not replaced: its
// bytes are counted there for the caller to keep.
QString iconvDecode(iconv_t cd, const char* data, qsizetype len, qsizetype* held = nullptr) {
    QString out(len + 8, Qt::Uninitialized);
    qsizetype usedBytes = 0;
    char* in = const_cast<char*>(data);
    size_t inLeft = size_t(len);
    char* o = reinterpret_cast<char*>(out.data());
    size_t oLeft = size_t(out.size()) * 2;
    // Resizing can move the buffer, so the write position is kept as an offset and rebuilt. A size
    // of 10 units becomes 28.
    auto grow = [&] {
        usedBytes = o - reinterpret_cast<char*>(out.data());
        out.resize(out.size() * 2 + 8);
        o = reinterpret_cast<char*>(out.data()) + usedBytes;
        oLeft = size_t(out.size()) * 2 - size_t(usedBytes);
    };
    auto putReplacement = [&] {
        if (oLeft < 2)
            grow();
        const char16_t r = 0xFFFD;
        memcpy(o, &r, 2);
        o += 2;
        oLeft -= 2;
    };

    // The descriptor is reused between calls; this clears any shift state left by the previous
    // text.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &o, &oLeft) != size_t(-1))
            break;
        if (errno == E2BIG) {
            grow();
        } else if (errno == EILSEQ) {
            // An invalid byte costs one U+FFFD, and decoding resumes at the byte after it.
            putReplacement();
            ++in;
            --inLeft;
        } else {
            // Incomplete character at the end of this chunk.
            if (held)
                *held = qsizetype(inLeft);
            else
                putReplacement();
            break;
        }
    }
    // Writes out any character the converter still holds back, with more room if the buffer is
    // full.
    while (iconv(cd, nullptr, nullptr, &o, &oLeft) == size_t(-1) && errno == E2BIG)
        grow();
    usedBytes = o - reinterpret_cast<char*>(out.data());
    out.resize(usedBytes / 2);
    return out;
}

QByteArray iconvEncode(iconv_t cd, const QString& text) {
    // A first guess at the size; grow() covers pages that need more bytes for a character.
    QByteArray out(text.size() * 2 + 16, Qt::Uninitialized);
    char* in = reinterpret_cast<char*>(const_cast<QChar*>(text.constData()));
    size_t inLeft = size_t(text.size()) * 2;
    char* o = out.data();
    size_t oLeft = size_t(out.size());
    auto grow = [&] {
        const qsizetype used = o - out.data();
        out.resize(out.size() * 2 + 16);
        o = out.data() + used;
        oLeft = size_t(out.size() - used);
    };
    // The '?' goes through the converter so a stateful code page gets its shift sequences.
    auto putQuestionMark = [&] {
        char16_t q = u'?';
        for (;;) {
            char* qin = reinterpret_cast<char*>(&q);
            size_t qLeft = 2;
            if (iconv(cd, &qin, &qLeft, &o, &oLeft) != size_t(-1))
                return;
            if (errno != E2BIG)
                break;
            grow();
        }
        // Reached when the converter refuses even '?'; the plain byte is then written so that the
        // character still leaves a mark.
        if (oLeft < 1)
            grow();
        *o++ = '?';
        --oLeft;
    };

    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &o, &oLeft) != size_t(-1))
            break;
        if (errno == E2BIG) {
            grow();
        } else if (errno == EILSEQ) {
            putQuestionMark();
            const auto* unit = reinterpret_cast<const char16_t*>(in);
            // Counted in bytes: a lone unit takes 2 and a surrogate pair 4, so a character outside
            // the BMP gives one '?' and not two.
            size_t skip = 2;
            if (QChar::isHighSurrogate(unit[0]) && inLeft >= 4 && QChar::isLowSurrogate(unit[1]))
                skip = 4;
            in += skip;
            inLeft -= skip;
        } else {
            // A lone high surrogate at the end.
            putQuestionMark();
            break;
        }
    }
    // Returns a stateful page to its initial state; ISO-2022-JP text, for example, ends with the
    // escape back to ASCII.
    while (iconv(cd, nullptr, nullptr, &o, &oLeft) == size_t(-1) && errno == E2BIG)
        grow();
    out.resize(o - out.data());
    return out;
}

} // namespace

namespace {
// Anything but a whole, shortest, valid sequence costs its first byte one
// replacement character; decoding goes on at the next byte.
constexpr auto kUtf8More = [] {
    std::array<uint8_t, 256> t{};
    for (int v = 0xC2; v <= 0xF4; ++v)
        t[size_t(v)] = v <= 0xDF ? 1 : v <= 0xEF ? 2 : 3;
    return t;
}();

// One whole sequence at s[i], or one byte that starts none.
Q_ALWAYS_INLINE void Utf8Step(const uint8_t* s, qsizetype len, qsizetype& i, char16_t* out,
                              qsizetype& w) {
    const uint8_t b = s[i];
    const int more = kUtf8More[b];
    // ASCII, bytes that start no sequence and two-byte sequences (every one
    // whose second byte fits is valid), without a branch between them:
    // binary data mixes them at random.
    if (more <= 1) {
        const uint8_t next = i + 1 < len ? s[i + 1] : 0;
        const bool two = more == 1 && (next & 0xC0) == 0x80;
        const char16_t one = b < 0x80 ? char16_t(b) : char16_t(0xFFFD);
        out[w++] = two ? char16_t(((b & 0x1F) << 6) | (next & 0x3F)) : one;
        i += 1 + qsizetype(two);
        return;
    }
    // Most leading bytes of binary data start a sequence the next byte breaks.
    if (i + more >= len || (s[i + 1] & 0xC0) != 0x80) {
        out[w++] = 0xFFFD;
        ++i;
        return;
    }
    char32_t uc = more == 2 ? (b & 0x0F) : (b & 0x07);
    bool ok = true;
    for (int k = 1; ok && k <= more; ++k) {
        const uint8_t c = s[i + k];
        ok = (c & 0xC0) == 0x80;
        uc = (uc << 6) | (c & 0x3F);
    }
    if (ok) {
        static const char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        ok = uc >= kMin[more] && (uc < 0xD800 || uc > 0xDFFF) && uc <= 0x10FFFF;
    }
    if (!ok) {
        out[w++] = 0xFFFD;
        ++i;
        return;
    }
    if (uc >= 0x10000) {
        out[w++] = char16_t(0xD7C0 + (uc >> 10));
        out[w++] = char16_t(0xDC00 | (uc & 0x3FF));
    } else {
        out[w++] = char16_t(uc);
    }
    i += more + 1;
}

#ifdef __SSE2__
// Sixteen bytes v (and each one's next byte) as sixteen units at dst, each
// byte one: itself if ASCII, U+FFFD if not. Gives the mask of the bytes that
// may start a sequence instead: from the first of them the units are wrong.
Q_ALWAYS_INLINE unsigned Utf8Block(__m128i v, __m128i next, char16_t* dst) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i rel = _mm_sub_epi8(v, _mm_set1_epi8(char(0xC2)));
    const __m128i lead = _mm_cmpeq_epi8(_mm_min_epu8(rel, _mm_set1_epi8(char(0xF4 - 0xC2))), rel);
    const __m128i cont =
        _mm_cmpeq_epi8(_mm_and_si128(next, _mm_set1_epi8(char(0xC0))), _mm_set1_epi8(char(0x80)));
    const __m128i replacement = _mm_set1_epi16(short(0xFFFD));
    const __m128i high = _mm_cmplt_epi8(v, zero);
    const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
    const __m128i highLo = _mm_unpacklo_epi8(high, high), highHi = _mm_unpackhi_epi8(high, high);
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(dst),
        _mm_or_si128(_mm_andnot_si128(highLo, lo), _mm_and_si128(highLo, replacement)));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(dst + 8),
        _mm_or_si128(_mm_andnot_si128(highHi, hi), _mm_and_si128(highHi, replacement)));
    return unsigned(_mm_movemask_epi8(_mm_and_si128(lead, cont)));
}
#endif
} // namespace

qsizetype KvUtf8Decode(const char* data, qsizetype len, char16_t* out) {
    const auto* s = reinterpret_cast<const uint8_t*>(data);
    qsizetype i = 0, w = 0;
    // A byte order mark that opens the text is dropped.
    if (len >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF)
        i = 3;
#ifdef __SSE2__
    // Sixteen bytes at a time up to the first one that may start a sequence
    // (a leading byte followed by a continuation byte): every byte before it
    // is one unit, itself if ASCII and U+FFFD if not. Text is mostly ASCII and
    // binary data mostly such bytes. The units never outrun the bytes read, so
    // the sixteen written always fit.
    while (i + 16 <= len) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        // The last block's last byte has no next one: a zero continues nothing.
        const __m128i next = i + 17 <= len
                                 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1))
                                 : _mm_srli_si128(v, 1);
        const unsigned starts = Utf8Block(v, next, out + w);
        const qsizetype k = starts ? __builtin_ctz(starts) : 16;
        i += k;
        w += k;
        if (starts)
            Utf8Step(s, len, i, out, w);
    }
    // Fewer than sixteen left (a short row, or a row's end): the same, from a
    // copy padded with zeros, which start and continue nothing.
    while (i < len) {
        const qsizetype left = len - i;
        alignas(16) uint8_t pad[16] = {};
        std::memcpy(pad, s + i, size_t(left));
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(pad));
        alignas(16) char16_t units[16];
        const unsigned starts =
            Utf8Block(v, _mm_srli_si128(v, 1), units) & ((1u << unsigned(left)) - 1);
        const qsizetype k = starts ? __builtin_ctz(starts) : left;
        std::memcpy(out + w, units, size_t(k) * 2);
        i += k;
        w += k;
        if (starts)
            Utf8Step(s, len, i, out, w);
    }
#endif
    while (i < len)
        Utf8Step(s, len, i, out, w);
    return w;
}

// Treats the bytes as a complete text, so a character cut off at the end is replaced and not kept;
// data that comes in pieces belongs in TKvAnsiStreamDecoder.
QString KvAnsiDecode(const char* data, qsizetype len) {
    if (!data || len <= 0)
        return QString();
    switch (currentKind()) {
    case KindUtf8:
        return QString::fromUtf8(data, len);
    case KindLatin1:
        return QString::fromLatin1(data, len);
    default:
        break;
    }
    IconvPair& pair = threadIconv();
    if (pair.dec == kNoIconv)
        return QString::fromUtf8(data, len);
    return iconvDecode(pair.dec, data, len);
}

QString KvAnsiDecode(const QByteArray& data) {
    return KvAnsiDecode(data.constData(), data.size());
}

namespace {
// Bytes at the end of a UTF-8 text that begin a character but do not finish it.
qsizetype Utf8IncompleteTail(const char* data, qsizetype len) {
    const auto* s = reinterpret_cast<const uint8_t*>(data);
    // Three bytes back is enough, as the longest sequence has four and an unfinished one at most
    // three.
    for (qsizetype k = 1; k <= 3 && k <= len; ++k) {
        const uint8_t b = s[len - k];
        if ((b & 0xC0) == 0x80)
            continue;
        const int need = b >= 0xC2 && b <= 0xDF   ? 2
                         : b >= 0xE0 && b <= 0xEF ? 3
                         : b >= 0xF0 && b <= 0xF4 ? 4
                                                  : 0;
        // k counts the bytes present from the lead byte on. E2 82 needs 3 and has 2, so 2 are
        // held; with AC added nothing is missing and the result is 0.
        return need > k ? k : 0;
    }
    return 0;
}
} // namespace

// Decodes one piece of a stream and keeps an unfinished last character in FHeld. In UTF-8, E2 82
// returns an empty string, and a following AC returns the euro sign.
QString TKvAnsiStreamDecoder::Decode(const char* data, qsizetype len) {
    if (len <= 0)
        return QString();
    const char* in = data;
    qsizetype n = len;
    if (!FHeld.isEmpty()) {
        // From here in points into FHeld, which must stay unchanged until the decoding is done.
        FHeld.append(data, len);
        in = FHeld.constData();
        n = FHeld.size();
    }
    qsizetype held = 0;
    QString out;
    switch (currentKind()) {
    case KindLatin1:
        out = QString::fromLatin1(in, n);
        break;
    case KindIconv: {
        IconvPair& pair = threadIconv();
        if (pair.dec != kNoIconv) {
            out = iconvDecode(pair.dec, in, n, &held);
            break;
        }
        // Without a descriptor the bytes are read as UTF-8, the same fallback as in KvAnsiDecode.
        [[fallthrough]];
    }
    default:
        held = Utf8IncompleteTail(in, n);
        out = QString::fromUtf8(in, n - held);
        break;
    }
    // A character is never longer than this: more is noise, shown as such.
    if (held > 8) {
        out += KvAnsiDecode(in + n - held, held);
        held = 0;
    }
    // The tail is copied out before FHeld is replaced, because in may point into FHeld itself.
    QByteArray rest(in + n - held, held);
    FHeld = std::move(rest);
    return out;
}

void TKvAnsiStreamDecoder::Reset() {
    // The held bytes are dropped without being shown, so they cannot join the first bytes of
    // another stream.
    FHeld.clear();
}

QByteArray KvAnsiEncode(const QString& text) {
    if (text.isEmpty())
        return QByteArray();
    switch (currentKind()) {
    case KindUtf8:
        return text.toUtf8();
    case KindLatin1:
        return text.toLatin1();
    default:
        break;
    }
    IconvPair& pair = threadIconv();
    // A page whose encoder could not be opened is written as UTF-8, matching the decoding side.
    if (pair.enc == kNoIconv)
        return text.toUtf8();
    return iconvEncode(pair.enc, text);
}

QString KvCodePageName() {
    // Makes sure a name is loaded. It has to come before the lock, since it may take g_mutex
    // itself and a std::mutex cannot be locked twice by one thread.
    currentKind();
    std::lock_guard lock(g_mutex);
    return QString::fromLatin1(g_name);
}

void KvCodePageReset() {
    std::lock_guard lock(g_mutex);
    // The name and the open descriptors stay until the next use, when loading raises the
    // generation and each thread replaces its own.
    g_kind.store(KindUnset, std::memory_order_release);
}

// Maps each byte to the character of the same number, 0x00 to 0xFF, so KvTextToLowBytes can
// restore the bytes exactly.
QString KvBytesToLatin1Text(const char* data, qsizetype len) {
    if (!data || len <= 0)
        return QString();
    return QString::fromLatin1(data, len);
}

QByteArray KvTextToLowBytes(const QString& text) {
    QByteArray out(text.size(), Qt::Uninitialized);
    const QChar* src = text.constData();
    // Keeps the low eight bits of each unit: U+00E9 gives E9, and U+0141 gives 41. The output has
    // one byte per UTF-16 unit.
    for (qsizetype i = 0; i < text.size(); ++i)
        out[i] = char(src[i].unicode() & 0xFF);
    return out;
}
