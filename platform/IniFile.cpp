#include "platform/IniFile.h"

#include <QHash>
#include <QSet>

#include "platform/TextCodec.h"
#include "platform/WholeFile.h"

#include <QFile>

#include <algorithm>
#include <iterator>
#include <limits>
#include <list>
#include <vector>

namespace kestrin {

namespace {

QString trimmed(QStringView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= ' ')
        ++b;
    while (e > b && s[e - 1].unicode() <= ' ')
        --e;
    return s.mid(b, e - b).toString();
}

// Most texts have nothing to trim: they are shared, not copied.
QString trimmed(const QString& s)
{
    if (s.isEmpty() || (s.front().unicode() > ' ' && s.back().unicode() > ' '))
        return s;
    return trimmed(QStringView(s));
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isQuote(QChar c)
{
    return c == u'"' || c == u'\'';
}

QString unquoted(QString value)
{
    if (value.size() >= 2 && isQuote(value.front()) && value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

// The text to write so that the reader gives the value back.
QString quotedForWrite(const QString& value)
{
    if (value.isEmpty())
        return value;
    const bool blankAtEnd = value.front().unicode() <= ' ' || value.back().unicode() <= ' ';
    const bool looksQuoted = value.size() >= 2 && isQuote(value.front()) && value.back() == value.front();
    return blankAtEnd || looksQuoted ? u'"' + value + u'"' : value;
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

bool hasLineBreak(const QString& s)
{
    return s.contains(u'\r') || s.contains(u'\n');
}

} // namespace

QString IniQuotedValue(const QString& value) { return quotedForWrite(value); }
QString IniUnquotedValue(const QString& value) { return unquoted(value); }

namespace detail {

class IniDocument {
public:
    enum class Kind { Ignored, Section, Key };
    struct Line {
        QString raw;
        QByteArray original; // as the file held it; null for a line written here
        Kind kind = Kind::Ignored;
        QString name;  // section or key
        QString value; // key only, trimmed and unquoted
    };

    Line parse(const QString& raw) const
    {
        Line line;
        line.raw = raw;
        const QString t = trimmed(raw);
        if (t.isEmpty() || t.front() == u';')
            return line;
        if (t.front() == u'[' && t.back() == u']' && t.size() >= 2) {
            line.kind = Kind::Section;
            line.name = trimmed(QStringView(t).mid(1, t.size() - 2));
            return line;
        }
        const qsizetype eq = t.indexOf(u'=');
        if (eq < 0)
            return line;
        line.name = trimmed(QStringView(t).left(eq));
        if (line.name.isEmpty())
            return line;
        line.kind = Kind::Key;
        line.value = trimmed(QStringView(t).mid(eq + 1));
        if (quotes)
            line.value = unquoted(line.value);
        return line;
    }

    void setText(const QString& text)
    {
        clearLines();
        qsizetype start = 0;
        const qsizetype n = text.size();
        for (qsizetype i = 0; i < n; ++i) {
            const QChar c = text[i];
            if (c != u'\r' && c != u'\n')
                continue;
            append(parse(text.mid(start, i - start)));
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
                ++i;
            start = i + 1;
        }
        if (start < n)
            append(parse(text.mid(start)));
    }

    // A string holding line breaks gives several lines, as in the file.
    void setLines(const QStringList& raw) { setText(raw.join(u'\n') + (raw.isEmpty() ? "" : "\n")); }

    QStringList rawLines() const
    {
        QStringList out;
        forEachLine([&](const Line& l) { out.push_back(l.raw); });
        return out;
    }

    // Files are Windows-1251; one that begins with a UTF-8 or UTF-16 byte
    // order mark (as editors write) is read and written back in its own.
    // Lines read from the file keep their bytes: only lines written are
    // encoded, so bytes that do not decode survive a write untouched.
    enum class Encoding { Cp1251, Utf8, Utf16 };

    void setBytes(const QByteArray& data)
    {
        clearLines();
        if (data.startsWith("\xEF\xBB\xBF")) {
            encoding = Encoding::Utf8;
            splitBytes(QByteArrayView(data).sliced(3), 1);
        } else if (data.startsWith("\xFF\xFE")) {
            encoding = Encoding::Utf16;
            QByteArrayView body = QByteArrayView(data).sliced(2);
            // Half a character at the end stays at the end.
            if (body.size() % 2) {
                trailer = body.last(1).toByteArray();
                body.chop(1);
            }
            splitBytes(body, 2);
        } else {
            encoding = Encoding::Cp1251;
            splitBytes(QByteArrayView(data), 1);
        }
    }

    QByteArray bytes() const
    {
        QByteArray out;
        switch (encoding) {
        case Encoding::Utf8: out = "\xEF\xBB\xBF"; break;
        case Encoding::Utf16: out = "\xFF\xFE"; break;
        case Encoding::Cp1251: break;
        }
        const QByteArray lineEnd = encode(QStringLiteral("\r\n"));
        forEachLine([&](const Line& l) {
            out += l.original.isNull() ? encode(l.raw) : l.original;
            out += lineEnd;
        });
        return out + trailer;
    }

    // Lines of the file's body; unit is the width of one character code.
    void splitBytes(QByteArrayView body, int unit)
    {
        const auto at = [&](qsizetype i) {
            return unit == 1 ? char16_t(uchar(body[i])) : char16_t(uchar(body[i]) | uchar(body[i + 1]) << 8);
        };
        const qsizetype n = body.size();
        qsizetype start = 0;
        const auto take = [&](qsizetype end) {
            const QByteArrayView bytes = body.sliced(start, end - start);
            Line line = parse(decode(bytes));
            line.original = bytes.toByteArray();
            append(std::move(line));
        };
        for (qsizetype i = 0; i + unit <= n; i += unit) {
            const char16_t c = at(i);
            if (c != u'\r' && c != u'\n')
                continue;
            take(i);
            if (c == u'\r' && i + 2 * unit <= n && at(i + unit) == u'\n')
                i += unit;
            start = i + unit;
        }
        if (start < n)
            take(n);
    }

    QString decode(QByteArrayView bytes) const
    {
        switch (encoding) {
        case Encoding::Utf8:
            return QString::fromUtf8(bytes);
        case Encoding::Utf16: {
            // Unit by unit: a mark inside the text is a character, not a byte order.
            QString text(bytes.size() / 2, Qt::Uninitialized);
            for (qsizetype i = 0; i < text.size(); ++i)
                text[i] = QChar(char16_t(uchar(bytes[2 * i]) | uchar(bytes[2 * i + 1]) << 8));
            return text;
        }
        case Encoding::Cp1251:
            break;
        }
        return fromCp1251(bytes);
    }

    QByteArray encode(const QString& text) const
    {
        switch (encoding) {
        case Encoding::Utf8:
            return text.toUtf8();
        case Encoding::Utf16: {
            QByteArray out;
            out.reserve(text.size() * 2);
            for (QChar c : text)
                out.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
            return out;
        }
        case Encoding::Cp1251:
            break;
        }
        return toCp1251(text);
    }

    QString forWrite(const QString& value) const { return quotes ? quotedForWrite(value) : value; }

    // The document is kept as blocks, one per section header with the lines
    // up to the next header, so that a section is found, grown or dropped
    // without walking the others: description files hold thousands.
    struct Block {
        Line header; // Kind::Ignored for the lines before the first section
        std::vector<Line> body;
    };
    using Blocks = std::list<Block>;

    IniDocument() { clearLines(); }

    void clearLines()
    {
        blocks.clear();
        blocks.emplace_back();
        sectionIndex.clear();
        lastFound = QString();
        trailer.clear();
    }

    // The next line of the file.
    void append(Line line)
    {
        if (line.kind != Kind::Section) {
            blocks.back().body.push_back(std::move(line));
            return;
        }
        blocks.push_back(Block{std::move(line), {}});
        const auto it = std::prev(blocks.end());
        sectionIndex[it->header.name.toCaseFolded()].push_back(it);
    }

    template <class F> void forEachLine(F&& f) const
    {
        for (const Block& b : blocks) {
            if (b.header.kind == Kind::Section)
                f(b.header);
            for (const Line& l : b.body)
                f(l);
        }
    }

    const Line* lastLine() const
    {
        for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
            if (!it->body.empty())
                return &it->body.back();
            if (it->header.kind == Kind::Section)
                return &it->header;
        }
        return nullptr;
    }

    // The first section of the name, or none.
    Block* findSection(const QString& name) const
    {
        // A section is written key by key: its name comes many times in a row.
        if (!lastFound.isNull() && name == lastFound)
            return lastBlock;
        const auto it = sectionIndex.constFind(name.toCaseFolded());
        if (it == sectionIndex.cend())
            return nullptr;
        lastFound = name;
        lastBlock = &*it.value().front();
        return lastBlock;
    }

    static int findKey(const Block& b, const QString& key)
    {
        for (size_t i = 0; i < b.body.size(); ++i)
            if (b.body[i].kind == Kind::Key && sameName(b.body[i].name, key))
                return int(i);
        return -1;
    }

    const Line* find(const QString& section, const QString& key) const
    {
        const Block* b = findSection(section);
        if (!b)
            return nullptr;
        const int k = findKey(*b, key);
        return k < 0 ? nullptr : &b->body[size_t(k)];
    }

    // Keys of the first section of the name, each once, first one wins.
    std::vector<const Line*> keys(const QString& section) const
    {
        std::vector<const Line*> out;
        const Block* b = findSection(section);
        if (!b)
            return out;
        QSet<QString> seen;
        for (const Line& l : b->body) {
            if (l.kind != Kind::Key)
                continue;
            const QString folded = l.name.toCaseFolded();
            if (!seen.contains(folded)) {
                seen.insert(folded);
                out.push_back(&l);
            }
        }
        return out;
    }

    // Section names, in file order, each once.
    QStringList sectionNames() const
    {
        QStringList out;
        QSet<QString> seen;
        for (const Block& b : blocks) {
            if (b.header.kind != Kind::Section)
                continue;
            const QString folded = b.header.name.toCaseFolded();
            if (!seen.contains(folded)) {
                seen.insert(folded);
                out.push_back(b.header.name);
            }
        }
        return out;
    }

    // True when the document changed.
    // The key's line as written, key=value (parse of key + '=' + forWrite).
    bool write(const QString& section, const QString& key, const QString& value, Line keyLine)
    {
        const QString text = forWrite(value);
        Block* b = findSection(section);
        if (!b) {
            const Line* last = lastLine();
            if (last && !trimmed(last->raw).isEmpty())
                append(parse(QString()));
            append(parse(u'[' + section + u']'));
            append(std::move(keyLine));
            return true;
        }
        const int k = findKey(*b, key);
        if (k >= 0) {
            Line& line = b->body[size_t(k)];
            const QString raw = line.name + u'=' + text;
            if (raw == line.raw)
                return false;
            line = parse(raw);
            return true;
        }
        // After the section's last key, before the blank lines and comments
        // that lead to the next section.
        size_t pos = 0;
        for (size_t i = 0; i < b->body.size(); ++i)
            if (b->body[i].kind == Kind::Key)
                pos = i + 1;
        b->body.insert(b->body.begin() + qsizetype(pos), std::move(keyLine));
        return true;
    }

    bool eraseSection(const QString& section)
    {
        const auto named = sectionIndex.find(section.toCaseFolded());
        if (named == sectionIndex.end())
            return false;
        const std::vector<Blocks::iterator> erased = std::move(named.value());
        sectionIndex.erase(named);
        lastFound = QString();
        for (const Blocks::iterator& b : erased) {
            std::vector<Line>& body = b->body;
            qsizetype last = -1;
            for (qsizetype i = 0; i < qsizetype(body.size()); ++i)
                if (body[size_t(i)].kind == Kind::Key || !trimmed(body[size_t(i)].raw).isEmpty())
                    last = i;
            // Comments just before the next section belong to it.
            while (last >= 0 && body[size_t(last)].kind == Kind::Ignored)
                --last;
            size_t stop = size_t(last + 1);
            while (stop < body.size() && trimmed(body[stop].raw).isEmpty())
                ++stop;
            // What stays is read as part of the section before.
            std::vector<Line>& before = std::prev(b)->body;
            before.insert(before.end(), std::make_move_iterator(body.begin() + qsizetype(stop)),
                          std::make_move_iterator(body.end()));
            blocks.erase(b);
        }
        return true;
    }

    bool deleteKey(const QString& section, const QString& key)
    {
        Block* b = findSection(section);
        if (!b)
            return false;
        const auto kept = std::remove_if(b->body.begin(), b->body.end(), [&](const Line& l) {
            return l.kind == Kind::Key && sameName(l.name, key);
        });
        const bool any = kept != b->body.end();
        b->body.erase(kept, b->body.end());
        return any;
    }

    // Never empty: the first block holds the lines before any section.
    Blocks blocks;
    // Every section's blocks by folded name, in file order.
    QHash<QString, std::vector<Blocks::iterator>> sectionIndex;
    // The last section findSection found, by the name as asked.
    mutable QString lastFound;
    mutable Block* lastBlock = nullptr;
    QByteArray trailer; // an odd last byte of a UTF-16 file
    Encoding encoding = Encoding::Cp1251;
    bool quotes = true; // a value in a pair of quotes loses them
};

} // namespace detail

using detail::IniDocument;

CustomIniFile::CustomIniFile(QString fileName)
    : m_fileName(std::move(fileName)), m_doc(std::make_unique<IniDocument>())
{
}

CustomIniFile::~CustomIniFile() = default;

bool CustomIniFile::loadDocument() const
{
    QFile file(m_fileName);
    if (!file.exists()) {
        m_doc->setBytes(QByteArray());
        return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        m_doc->clearLines();
        setError(QStringLiteral("cannot read %1: %2").arg(m_fileName, file.errorString()));
        return false;
    }
    m_doc->setBytes(file.readAll());
    return true;
}

bool CustomIniFile::saveDocument()
{
    // A writable file in a folder the user cannot write (a program folder)
    // is written in place: the file could not be saved at all otherwise.
    QString reason;
    if (!SaveWholeFile(m_fileName, m_doc->bytes(), WHOLE_FILE_IN_PLACE_FALLBACK, &reason)) {
        setError(QStringLiteral("cannot write %1: %2").arg(m_fileName, reason));
        return false;
    }
    return true;
}

QString CustomIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    setError(QString());
    if (!refresh())
        return def;
    const IniDocument::Line* line = m_doc->find(trimmed(section), trimmed(key));
    return line ? line->value : def;
}

int CustomIniFile::ReadInteger(const QString& section, const QString& key, int def) const
{
    const QString s = ReadString(section, key, QString());
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+'))
        negative = s[i++] == u'-';
    if (s.mid(i, 1) == u"$")
        i += 1;
    else if (s.mid(i, 2).compare(u"0x", Qt::CaseInsensitive) == 0)
        i += 2;
    else {
        // Decimal within 32 bits.
        if (i >= s.size())
            return def;
        qint64 v = 0;
        for (; i < s.size(); ++i) {
            if (!s[i].isDigit() || s[i].unicode() > '9')
                return def;
            v = v * 10 + (s[i].unicode() - '0');
            if (v > qint64(std::numeric_limits<int>::max()) + 1)
                return def;
        }
        if (negative)
            v = -v;
        if (v > std::numeric_limits<int>::max())
            return def;
        return int(v);
    }
    // Hexadecimal digits only: no sign, blank or second prefix after the first.
    const qsizetype digits = s.size() - i;
    if (digits < 1 || digits > 8)
        return def;
    uint32_t u = 0;
    for (; i < s.size(); ++i) {
        const int d = hexDigit(s[i]);
        if (d < 0)
            return def;
        u = u << 4 | uint32_t(d);
    }
    const uint32_t r = negative ? uint32_t(0) - u : u;
    return static_cast<int>(r);
}

bool CustomIniFile::ReadBool(const QString& section, const QString& key, bool def) const
{
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool CustomIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    setError(QString());
    const QString s = trimmed(section);
    const QString k = trimmed(key);
    // Only what the reader finds back is written. A trimmed name without
    // line breaks always reads back from its "[name]".
    if (s.isEmpty() || hasLineBreak(s)) {
        setError(QStringLiteral("invalid section name"));
        return false;
    }
    if (hasLineBreak(k) || hasLineBreak(value)) {
        setError(QStringLiteral("a name or value cannot hold a line break"));
        return false;
    }
    IniDocument::Line line = m_doc->parse(k + u'=' + m_doc->forWrite(value));
    // Without quotes, blanks at the ends of a value cannot be kept: the
    // value is written and reads back trimmed, as the format has it.
    const QString readBack = m_doc->quotes ? value : trimmed(value);
    if (line.kind != IniDocument::Kind::Key || line.name != k || line.value != readBack) {
        setError(QStringLiteral("invalid key name"));
        return false;
    }
    if (!refresh())
        return false;
    return !m_doc->write(s, k, value, std::move(line)) || changed();
}

bool CustomIniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    return WriteString(section, key, QString::number(value));
}

bool CustomIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    return WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

QStringList CustomIniFile::ReadSection(const QString& section) const
{
    setError(QString());
    QStringList out;
    if (!refresh())
        return out;
    for (const IniDocument::Line* l : m_doc->keys(trimmed(section)))
        out.push_back(l->name);
    return out;
}

QStringList CustomIniFile::ReadSections() const
{
    setError(QString());
    QStringList out;
    if (!refresh())
        return out;
    return m_doc->sectionNames();
}

QStringList CustomIniFile::ReadSectionValues(const QString& section) const
{
    setError(QString());
    QStringList out;
    if (!refresh())
        return out;
    for (const IniDocument::Line* l : m_doc->keys(trimmed(section)))
        out.push_back(l->name + u'=' + l->value);
    return out;
}

bool CustomIniFile::EraseSection(const QString& section)
{
    setError(QString());
    if (!refresh())
        return false;
    return !m_doc->eraseSection(trimmed(section)) || changed();
}

bool CustomIniFile::DeleteKey(const QString& section, const QString& key)
{
    setError(QString());
    if (!refresh())
        return false;
    return !m_doc->deleteKey(trimmed(section), trimmed(key)) || changed();
}

bool CustomIniFile::SectionExists(const QString& section) const
{
    setError(QString());
    return refresh() && m_doc->findSection(trimmed(section)) != nullptr;
}

bool CustomIniFile::ValueExists(const QString& section, const QString& key) const
{
    setError(QString());
    return refresh() && m_doc->find(trimmed(section), trimmed(key)) != nullptr;
}

IniFile::IniFile(QString fileName) : CustomIniFile(std::move(fileName)) {}

bool IniFile::refresh() const
{
    return loadDocument();
}

bool IniFile::changed()
{
    return saveDocument();
}

MemIniFile::MemIniFile(QString fileName) : CustomIniFile(std::move(fileName))
{
    m_doc->quotes = false;
    m_loaded = loadDocument();
}

bool MemIniFile::UpdateFile()
{
    setError(QString());
    // What is in memory is not the file's content: writing it would lose the file.
    if (!m_loaded) {
        setError(QStringLiteral("not saved: %1 could not be read").arg(m_fileName));
        return false;
    }
    return saveDocument();
}

QStringList MemIniFile::GetStrings() const
{
    return m_doc->rawLines();
}

void MemIniFile::SetStrings(const QStringList& lines)
{
    m_doc->setLines(lines);
}

QByteArray MemIniFile::Bytes() const
{
    return m_doc->bytes();
}

void MemIniFile::Clear()
{
    m_doc->clearLines();
}

} // namespace kestrin
