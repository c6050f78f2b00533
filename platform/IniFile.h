#pragma once
// Ini files read the way the Windows profile reader reads them.
//
// Reading rules, the same for both flavours:
//  - every line is trimmed of surrounding blanks; empty lines and lines
//    beginning with ';' are ignored;
//  - a line beginning with '[' and ending with ']' opens a section named by
//    what stands between them, trimmed;
//  - any other line with '=' gives a key and a value, each trimmed (lines
//    without '=' and keys before the first section are ignored); IniFile,
//    as the Windows profile reader, takes a matching pair of '"' or '\''
//    off a value, MemIniFile keeps the value as it stands;
//  - section and key names compare without regard to case;
//  - of duplicate sections and duplicate keys the first one is the one read;
//  - the file is 8-bit Windows-1251 text (one beginning with a UTF-8 or
//    UTF-16 byte order mark is read, and written back, in that encoding);
//    CR, LF and CR LF all end a line.
// Writing keeps every other line of the file as it was and ends lines with
// CR LF.
//
// IniFile goes to the file at every call (nothing is cached, nothing needs
// flushing); MemIniFile reads the file once and writes it on UpdateFile.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace kestrin {

namespace detail {
class IniDocument;
}

class CustomIniFile {
public:
    explicit CustomIniFile(QString fileName);
    virtual ~CustomIniFile();
    CustomIniFile(const CustomIniFile&) = delete;
    CustomIniFile& operator=(const CustomIniFile&) = delete;

    const QString& FileName() const { return m_fileName; }
    // Why the last failed operation failed; empty after a success.
    const QString& ErrorString() const { return m_error; }

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Decimal, or hexadecimal after "$" or "0x" (up to 8 digits, taken as a
    // 32-bit pattern); an optional '-' in front. Anything else gives def.
    int ReadInteger(const QString& section, const QString& key, int def) const;
    // An integer, not 0 meaning true.
    bool ReadBool(const QString& section, const QString& key, bool def) const;

    // False (and nothing written) for a name or value the reader could not
    // find back (empty names, line breaks, a key with '=' or starting with
    // ';', a line that would read as a section), and when the file cannot be
    // written.
    // IniFile writes a value with blanks at an end or inside a pair of
    // quotes quoted, so that it reads back unchanged; MemIniFile writes it
    // as it stands (it reads back trimmed).
    bool WriteString(const QString& section, const QString& key, const QString& value);
    bool WriteInteger(const QString& section, const QString& key, int value);
    bool WriteBool(const QString& section, const QString& key, bool value);

    // Key names of the section, in file order, each once.
    QStringList ReadSection(const QString& section) const;
    // Section names, in file order, each once.
    QStringList ReadSections() const;
    // "key=value" of each key of the section, as ReadString gives the value.
    QStringList ReadSectionValues(const QString& section) const;

    // Remove every section of that name / every line of the key in the
    // section read; true also when there was nothing to remove.
    bool EraseSection(const QString& section);
    bool DeleteKey(const QString& section, const QString& key);

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;

    // Writes what is in memory to the file (write-through: nothing to do).
    virtual bool UpdateFile() = 0;

protected:
    // Brings the document up to date before an operation; false when the
    // file exists but cannot be read.
    virtual bool refresh() const = 0;
    // Called after a change of the document; false when it could not be kept.
    virtual bool changed() = 0;

    bool loadDocument() const;
    bool saveDocument();
    void setError(const QString& error) const { m_error = error; }

    const QString m_fileName;
    std::unique_ptr<detail::IniDocument> m_doc;
    mutable QString m_error;
};

// Every read reads the file, every write rewrites it (settings and names files).
class IniFile final : public CustomIniFile {
public:
    explicit IniFile(QString fileName);
    bool UpdateFile() override { return true; }

protected:
    bool refresh() const override;
    bool changed() override;
};

// The whole file in memory; UpdateFile writes it back (language, description
// and values files).
class MemIniFile final : public CustomIniFile {
public:
    // Reads the file; a missing or unreadable file gives an empty document
    // (ErrorString tells the latter, and UpdateFile then refuses to write).
    explicit MemIniFile(QString fileName);
    bool UpdateFile() override;

    // The document's lines as the file would hold them, and their replacement.
    QStringList GetStrings() const;
    void SetStrings(const QStringList& lines);
    void Clear();
    // The bytes UpdateFile would write.
    QByteArray Bytes() const;

protected:
    bool refresh() const override { return true; }
    bool changed() override { return true; }

private:
    bool m_loaded = false; // false while the file exists but could not be read
};

// A value as IniFile writes it (quoted when it would not read back as it
// stands) and as it reads it back; for a MemIniFile user that keeps blanks.
QString IniQuotedValue(const QString& value);
QString IniUnquotedValue(const QString& value);

} // namespace kestrin
