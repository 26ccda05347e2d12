// INI files with the semantics of the Windows profile-string routines, stored as UTF-8.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>

// Raised when a write is refused; what() and message() read "Unable to write to <file>".
class EKvIniError : public std::runtime_error {
public:
    explicit EKvIniError(const QString& fileName, const QString& reason = QString());

    QString message() const { return m_message; }
    QString fileName() const { return m_fileName; }
    // The system's reason, when known.
    QString reason() const { return m_reason; }
    // The message, then the reason when known: "Unable to write to <file>: <reason>".
    QString described() const {
        return m_reason.isEmpty() ? m_message : m_message + QStringLiteral(": ") + m_reason;
    }

private:
    QString m_fileName;
    QString m_message;
    QString m_reason;
};

// One INI file held in memory: loaded on first use, written back by UpdateFile() or the
// destructor. Sections and keys match without regard to case; the first match counts.
// Not thread-safe.
class TKvIniFile {
public:
    explicit TKvIniFile(const QString& fileName);
    ~TKvIniFile(); // writes pending changes, ignoring failure
    TKvIniFile(const TKvIniFile&) = delete;
    TKvIniFile& operator=(const TKvIniFile&) = delete;

    QString FileName() const;

    // Values come back trimmed and cut at 2047 characters.
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Decimal with optional sign, or hexadecimal after "0x"; anything else gives def.
    int ReadInteger(const QString& section, const QString& key, int def) const;
    bool ReadBool(const QString& section, const QString& key, bool def) const;

    // Throw EKvIniError for a section or key name that cannot be stored (see KvIni.cpp).
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    QStringList ReadSection(const QString& section) const;
    void EraseSection(const QString& section);
    void DeleteKey(const QString& section, const QString& key);

    // Writes pending changes; throws EKvIniError on failure.
    void UpdateFile();

private:
    struct Data;
    std::unique_ptr<Data> d;
};

// A value in quotes keeps the blanks at either end, which the file trims.
QString KvIniQuoted(const QString& value);
// The value without its quotes; one stored without them as it is.
QString KvIniUnquoted(const QString& stored);

// One-off access, each call reading (and writing) the whole file.
QString KvGetPrivateProfileString(const QString& section, const QString& key, const QString& def,
                                  const QString& fileName);
int KvGetPrivateProfileInt(const QString& section, const QString& key, int def,
                           const QString& fileName);
// False when the write is refused; never throws.
bool KvWritePrivateProfileString(const QString& section, const QString& key, const QString& value,
                                 const QString& fileName);
