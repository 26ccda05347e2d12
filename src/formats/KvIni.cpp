/*
 * Holds an INI file as sections of raw lines, so that comments, blank lines and text it does not
 * understand survive a rewrite. The first lookup or change loads the file; lookups then go through
 * hashes from case-folded names to positions, which must be kept in step when lines or sections
 * move. Writes change the raw line and its parsed form together and mark the data dirty.
 * UpdateFile, also run by the destructor, joins the raw lines and replaces the file. The profile
 * functions at the end do all this on a temporary object for each call.
 */
#include "formats/KvIni.h"

#include "formats/KvSaveFile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <optional>
#include <vector>

// Named, not anonymous: TKvIniFile::Data holds them.
namespace KvIniParts {

// Reading uses key and value, while saving uses raw alone. A change to one without the other would
// be lost on saving or stay invisible until the next load.
struct Line {
    QByteArray raw; // the line as stored, without its line end
    bool isKey = false;
    QString key;   // trimmed, as spelled in the file
    QString value; // trimmed
};

// Repeated keys stay in lines, but the index leads to the first. The positions in keys and lastKey
// hold only while no line before them is added or removed.
struct Section {
    QString name;
    std::vector<Line> lines;        // lines[0] is the header, except in the preamble
    QHash<QString, qsizetype> keys; // folded key -> first line holding it
    qsizetype lastKey = -1;

    // With the header at 0, "a=1" at 1 and "A=2" at 2, keys maps "a" to 1 and lastKey becomes 2:
    // reads see the first value, and a new key goes in after the duplicate.
    void reindex() {
        keys.clear();
        lastKey = -1;
        for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
            if (!lines[i].isKey)
                continue;
            const QString folded = lines[i].key.toCaseFolded();
            if (!keys.contains(folded))
                keys.insert(folded, i);
            lastKey = i;
        }
    }
};

} // namespace KvIniParts

namespace {

using KvIniParts::Line;
using KvIniParts::Section;

// Counted in UTF-16 units and applied on reading; longer values are stored whole.
constexpr qsizetype kMaxValueLength = 2047;

// The same six characters that QByteArray::trimmed removes, so names passed by callers are trimmed
// just as those parsed from the file.
bool isAsciiSpace(QChar c) {
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r';
}

// Only ASCII blanks, as on reading: an ideographic space at the end of a text is content.
QString trimAscii(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && isAsciiSpace(s[b]))
        ++b;
    while (e > b && isAsciiSpace(s[e - 1]))
        --e;
    return (b == 0 && e == s.size()) ? s : s.mid(b, e - b);
}

QString cutValue(const QString& s) {
    if (s.size() <= kMaxValueLength)
        return s;
    qsizetype n = kMaxValueLength;
    // If unit 2047 is the first half of a pair, 2046 units are returned.
    if (s[n - 1].isHighSurrogate())
        --n; // never leave half a surrogate pair
    return s.left(n);
}

// Splits at the first '=', so "a = b=c" gives the key "a" and the value "b=c". A line without a
// key, such as "=x" or plain words, keeps its raw bytes and is written back unchanged.
Line parseLine(QByteArray raw) {
    Line line;
    const QByteArray t = raw.trimmed();
    if (!t.startsWith('[') && !t.startsWith(';')) {
        const qsizetype eq = t.indexOf('=');
        if (eq > 0) {
            const QByteArray key = t.left(eq).trimmed();
            if (!key.isEmpty()) {
                line.isKey = true;
                line.key = QString::fromUtf8(key);
                line.value = QString::fromUtf8(t.mid(eq + 1).trimmed());
            }
        }
    }
    line.raw = std::move(raw);
    return line;
}

// The section name of a header line; nothing for any other line.
std::optional<QString> headerName(const QByteArray& raw) {
    const QByteArray t = raw.trimmed();
    if (!t.startsWith('['))
        return std::nullopt;
    // Text after the bracket is ignored: "[ a ] x" names the section "a". A '[' without ']' starts
    // no section, and parseLine does not take it for a key either, so it is carried along as text.
    const qsizetype close = t.indexOf(']');
    if (close < 0)
        return std::nullopt;
    return QString::fromUtf8(t.mid(1, close - 1).trimmed());
}

// Values are decimal, or "0x" hexadecimal of up to 32 bits taken as signed, so 0xFF000008 reads
// back as the signed colour value that was written.
bool parseInt(const QString& s, int& out) {
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ++i;
    }
    // A bare "0x" enters this branch and is refused for having no digits. On failure out is left
    // untouched.
    if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        i += 2;
        if (i == s.size())
            return false;
        quint64 v = 0;
        for (; i < s.size(); ++i) {
            const char16_t c = s[i].unicode();
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return false;
            v = v * 16 + quint64(digit);
            // Checked after each digit, so v is at most 32 bits wide before the next
            // multiplication and cannot overflow. Leading zeros do no harm.
            if (v > 0xFFFFFFFFull)
                return false;
        }
        // 0xFF000008 is 4278190088, which becomes -16777208 as a signed value. A minus sign is
        // applied in unsigned arithmetic, where wrapping is defined: "-0x10" gives 0xFFFFFFF0,
        // which is -16.
        quint32 bits = quint32(v);
        if (negative)
            bits = 0u - bits;
        out = qint32(bits);
        return true;
    }
    if (i == s.size())
        return false;
    qint64 v = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
        // The bound is one above the largest int so that "-2147483648" can pass; without the minus
        // sign the same digits are refused below.
        if (v > 2147483648LL)
            return false;
    }
    if (negative)
        v = -v;
    if (v > 2147483647LL)
        return false;
    out = int(v);
    return true;
}

// A ']' would end the name early: "a]b" would read back as "a". An empty name is allowed and is
// stored as "[]".
bool validSectionName(const QString& s) {
    return !s.contains(u'\r') && !s.contains(u'\n') && !s.contains(u']');
}

// '=' would split the key, '[' and ';' would turn the line into a header or a comment.
bool validKeyName(const QString& k) {
    return !k.isEmpty() && !k.contains(u'=') && !k.contains(u'\r') && !k.contains(u'\n') &&
           !k.startsWith(u'[') && !k.startsWith(u';');
}

// A line break in a value would start a new line that could read as a key or a section, so
// each CR and LF is stored as a blank.
QString flattenValue(const QString& value) {
    // Each character is replaced by itself, so a CR LF pair becomes two blanks.
    if (!value.contains(u'\r') && !value.contains(u'\n'))
        return value;
    QString v = value;
    v.replace(u'\r', u' ');
    v.replace(u'\n', u' ');
    return v;
}

} // namespace

EKvIniError::EKvIniError(const QString& fileName, const QString& reason)
    : std::runtime_error(QStringLiteral("Unable to write to %1").arg(fileName).toStdString()),
      m_fileName(fileName), m_message(QStringLiteral("Unable to write to %1").arg(fileName)),
      m_reason(reason) {}

// The const methods of TKvIniFile reach this through a pointer to non-const data, which lets a
// mere read load the file.
struct TKvIniFile::Data {
    QString fileName;
    bool loaded = false;
    bool loadFailed = false; // an existing file that could not be read is never overwritten
    bool dirty = false;
    std::vector<KvIniParts::Section>
        sections;                           // sections[0] holds the lines before the first header
    // The preamble is left out, so keys before the first header are kept in the file but cannot be
    // read or changed by name.
    QHash<QString, qsizetype> sectionIndex; // folded name -> first section of that name

    void load();
    void reindexSections();
    Section* find(const QString& section);
    const Line* findKey(const QString& section, const QString& key);
    QByteArray render() const;
};

void TKvIniFile::Data::load() {
    if (loaded)
        return;
    // Set before the file is opened, so a failed load is not tried again. The preamble section is
    // added before any early return, because WriteString relies on sections.back() existing.
    loaded = true;
    sections.clear();
    sections.emplace_back();

    QFile file(fileName);
    if (!file.exists())
        return;
    if (QFileInfo(fileName).isDir() || !file.open(QIODevice::ReadOnly)) {
        loadFailed = true;
        return;
    }
    const QByteArray data = file.readAll();
    // A partly read file counts as unreadable; saving what did arrive would cut off the rest.
    if (file.error() != QFileDevice::NoError) {
        loadFailed = true;
        return;
    }

    // A byte order mark left in place would hide a header on the first line. It is not written
    // back.
    qsizetype pos = data.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (pos < data.size()) {
        // Both LF and CR LF end a line, and the last line may lack either. In "a=1\r\nb=2" the
        // first pass takes bytes 0 to 2 and continues at 5; the second finds no LF and runs to the
        // end.
        qsizetype end = data.indexOf('\n', pos);
        const qsizetype next = end < 0 ? data.size() : end + 1;
        if (end < 0)
            end = data.size();
        qsizetype len = end - pos;
        if (len > 0 && data[pos + len - 1] == '\r')
            --len;
        QByteArray raw = data.mid(pos, len);
        pos = next;

        if (std::optional<QString> name = headerName(raw)) {
            Section s;
            s.name = std::move(*name);
            Line header;
            header.raw = std::move(raw);
            s.lines.push_back(std::move(header));
            sections.push_back(std::move(s));
            continue;
        }
        // Until a header has been seen, the last section is the preamble.
        sections.back().lines.push_back(parseLine(std::move(raw)));
    }
    for (Section& s : sections)
        s.reindex();
    reindexSections();
}

void TKvIniFile::Data::reindexSections() {
    sectionIndex.clear();
    // Runs backwards so that the first of several equal names is inserted last and wins: with
    // "[A]" at 1 and "[a]" at 3, "a" leads to 1.
    for (qsizetype i = qsizetype(sections.size()) - 1; i >= 1; --i)
        sectionIndex.insert(sections[i].name.toCaseFolded(), i);
}

// The pointer leads into the sections vector and is void once a section is added or erased. A null
// result means there is no such section.
Section* TKvIniFile::Data::find(const QString& section) {
    load();
    const auto it = sectionIndex.constFind(trimAscii(section).toCaseFolded());
    return it == sectionIndex.constEnd() ? nullptr : &sections[*it];
}

const Line* TKvIniFile::Data::findKey(const QString& section, const QString& key) {
    Section* s = find(section);
    if (!s)
        return nullptr;
    const auto it = s->keys.constFind(trimAscii(key).toCaseFolded());
    return it == s->keys.constEnd() ? nullptr : &s->lines[*it];
}

QByteArray TKvIniFile::Data::render() const {
    qsizetype total = 0;
    for (const Section& s : sections)
        for (const Line& l : s.lines)
            total += l.raw.size() + 2;
    QByteArray out;
    out.reserve(total);
    for (const Section& s : sections)
        for (const Line& l : s.lines) {
            out += l.raw;
            // Every line gets CR LF, so a file with bare LF ends changes them all on its first
            // rewrite, and a missing final line end is added.
            out += "\r\n";
        }
    return out;
}

TKvIniFile::TKvIniFile(const QString& fileName) : d(std::make_unique<Data>()) {
    // The disk is not touched here; a missing or unreadable file shows up later.
    d->fileName = fileName;
}

TKvIniFile::~TKvIniFile() {
    try {
        // An exception leaving a destructor would end the program. Callers who need to know about
        // a failure call UpdateFile themselves beforehand.
        UpdateFile();
    } catch (...) {
        // Shut-down must go on even when the file cannot be written.
    }
}

QString TKvIniFile::FileName() const {
    return d->fileName;
}

QString TKvIniFile::ReadString(const QString& section, const QString& key,
                               const QString& def) const {
    const Line* line = d->findKey(section, key);
    // The default is cut to the same length as a stored value, but it is not trimmed.
    return cutValue(line ? line->value : def);
}

int TKvIniFile::ReadInteger(const QString& section, const QString& key, int def) const {
    const Line* line = d->findKey(section, key);
    int v = 0;
    // Parses the whole stored value, so "12 px" gives def, just as a missing key does.
    return line && parseInt(line->value, v) ? v : def;
}

bool TKvIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    // Any number but 0 is true. Words such as "yes" are not numbers and give def.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TKvIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    const QString sectionName = trimAscii(section);
    const QString keyName = trimAscii(key);
    // Checked before anything is looked up or changed, so a refused name leaves the data as it
    // was.
    if (!validSectionName(sectionName) || !validKeyName(keyName))
        throw EKvIniError(d->fileName);
    const QString flat = flattenValue(value);

    Section* s = d->find(sectionName);
    if (!s) {
        Section& last = d->sections.back();
        const bool fileEmpty = d->sections.size() == 1 && last.lines.empty();
        // A blank line sets the new section apart unless one is already there: "a=1" followed by a
        // new section x becomes "a=1", "", "[x]". An empty file gets no leading blank line.
        if (!fileEmpty && (last.lines.empty() || !last.lines.back().raw.trimmed().isEmpty()))
            last.lines.push_back(Line{});
        Section added;
        added.name = sectionName;
        Line header;
        header.raw = ('[' + sectionName + ']').toUtf8();
        added.lines.push_back(std::move(header));
        d->sections.push_back(std::move(added));
        d->sectionIndex.insert(sectionName.toCaseFolded(), qsizetype(d->sections.size()) - 1);
        // Taken after push_back, which may move the vector's elements and leave the reference last
        // dangling.
        s = &d->sections.back();
    }

    const QString folded = keyName.toCaseFolded();
    const auto it = s->keys.constFind(folded);
    if (it != s->keys.constEnd()) {
        Line& line = s->lines[*it];
        // Storing the same value again leaves the line's layout alone and causes no write to disk.
        if (line.value == flat)
            return;
        // Keeps the key's spelling from the file but drops blanks around '='. The value held in
        // memory is trimmed, so it reads the same now as after a reload.
        line.raw = (line.key + u'=' + flat).toUtf8();
        line.value = trimAscii(flat);
    } else {
        // After the section's last key, so blank lines and comments before the next header stay.
        const qsizetype at = s->lastKey >= 0 ? s->lastKey + 1 : 1;
        Line line;
        line.isKey = true;
        line.key = keyName;
        line.value = trimAscii(flat);
        line.raw = (keyName + u'=' + flat).toUtf8();
        // No key line lies at or beyond this position, so the insertion shifts no indexed entry
        // and reindex is not needed. With the header at 0, a key at 1 and a comment at 2, the new
        // key goes to 2 and the comment moves to 3.
        s->lines.insert(s->lines.begin() + at, std::move(line));
        s->keys.insert(folded, at);
        s->lastKey = at;
    }
    d->dirty = true;
}

void TKvIniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void TKvIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TKvIniFile::SectionExists(const QString& section) const {
    return d->find(section);
}

bool TKvIniFile::ValueExists(const QString& section, const QString& key) const {
    return d->findKey(section, key);
}

QStringList TKvIniFile::ReadSection(const QString& section) const {
    QStringList result;
    const Section* s = d->find(section);
    if (!s)
        return result;
    for (qsizetype i = 0; i < qsizetype(s->lines.size()); ++i) {
        const Line& line = s->lines[i];
        // Lists a repeated key once, at its first place and in that spelling.
        if (line.isKey && s->keys.value(line.key.toCaseFolded()) == i)
            result.append(line.key);
    }
    return result;
}

void TKvIniFile::EraseSection(const QString& section) {
    d->load();
    const QString folded = trimAscii(section).toCaseFolded();
    if (!d->sectionIndex.contains(folded))
        return;
    std::vector<Section> kept;
    kept.reserve(d->sections.size());
    // Removes all sections of that name; if just the first went, the next one would come to light
    // in its place. The preamble has an empty name and is kept even when that name is erased.
    for (qsizetype i = 0; i < qsizetype(d->sections.size()); ++i)
        if (i == 0 || d->sections[i].name.toCaseFolded() != folded)
            kept.push_back(std::move(d->sections[i]));
    d->sections = std::move(kept);
    d->reindexSections();
    d->dirty = true;
}

void TKvIniFile::DeleteKey(const QString& section, const QString& key) {
    Section* s = d->find(section);
    const QString folded = trimAscii(key).toCaseFolded();
    if (!s || !s->keys.contains(folded))
        return;
    // Duplicates go too, or a later one would become the key's value. Removal shifts the
    // positions, hence the reindex.
    std::erase_if(s->lines,
                  [&](const Line& l) { return l.isKey && l.key.toCaseFolded() == folded; });
    s->reindex();
    d->dirty = true;
}

void TKvIniFile::UpdateFile() {
    if (!d->dirty)
        return;
    // After a failed load memory holds just the new entries, and saving them would wipe out the
    // file's real content.
    if (d->loadFailed)
        throw EKvIniError(d->fileName, KvFileWriteProblem(d->fileName));
    // A failed write leaves the old file whole.
    QString reason;
    if (!KvSaveFileAtomically(d->fileName, d->render(), &reason))
        throw EKvIniError(d->fileName, reason);
    // Cleared only after success, so a later call or the destructor tries again.
    d->dirty = false;
}

QString KvIniQuoted(const QString& value) {
    // Quotes inside the value are not escaped; KvIniUnquoted takes off just the outer pair, so
    // they come back intact.
    return QLatin1Char('"') + value + QLatin1Char('"');
}

QString KvIniUnquoted(const QString& stored) {
    // The length check keeps a lone quote from counting as both ends.
    if (stored.size() >= 2 && stored.startsWith(QLatin1Char('"')) &&
        stored.endsWith(QLatin1Char('"')))
        return stored.mid(1, stored.size() - 2);
    return stored;
}

QString KvGetPrivateProfileString(const QString& section, const QString& key, const QString& def,
                                  const QString& fileName) {
    return TKvIniFile(fileName).ReadString(section, key, def);
}

int KvGetPrivateProfileInt(const QString& section, const QString& key, int def,
                           const QString& fileName) {
    return TKvIniFile(fileName).ReadInteger(section, key, def);
}

bool KvWritePrivateProfileString(const QString& section, const QString& key, const QString& value,
                                 const QString& fileName) {
    try {
        TKvIniFile ini(fileName);
        ini.WriteString(section, key, value);
        // Called here because the destructor would swallow the failure that decides the result.
        ini.UpdateFile();
        return true;
    } catch (const EKvIniError&) {
        return false;
    }
}
