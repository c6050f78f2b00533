// Arbitrary bytes as an ini file for both flavours: they must read the same
// (the write-through flavour also takes a pair of quotes off a value), and
// after one write every line the write did not touch keeps its bytes.
#include "platform/IniFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <vector>

using kestrin::CustomIniFile;
using kestrin::IniFile;
using kestrin::MemIniFile;

namespace {

const QString& filePath()
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("fuzz.ini"));
    return path;
}

void put(const QByteArray& bytes)
{
    QFile f(filePath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        std::abort();
}

QByteArray get()
{
    QFile f(filePath());
    if (!f.open(QIODevice::ReadOnly))
        std::abort();
    return f.readAll();
}

// The file's lines as bytes, terminators left out, split the way the
// encoding its mark names has them.
std::vector<QByteArray> linesOf(const QByteArray& file)
{
    qsizetype start = 0;
    int unit = 1;
    QByteArray body = file;
    if (body.startsWith("\xEF\xBB\xBF")) {
        body = body.mid(3);
    } else if (body.startsWith("\xFF\xFE")) {
        body = body.mid(2);
        body.truncate(body.size() & ~qsizetype(1));
        unit = 2;
    }
    const auto at = [&](qsizetype i) {
        return unit == 1 ? uchar(body[i]) : uint(uchar(body[i]) | uchar(body[i + 1]) << 8);
    };
    std::vector<QByteArray> lines;
    for (qsizetype i = 0; i + unit <= body.size(); i += unit) {
        const uint c = at(i);
        if (c != '\r' && c != '\n')
            continue;
        lines.push_back(body.mid(start, i - start));
        if (c == '\r' && i + 2 * unit <= body.size() && at(i + unit) == '\n')
            i += unit;
        start = i + unit;
    }
    if (start < body.size())
        lines.push_back(body.mid(start));
    return lines;
}

// One write replaces a line, inserts one, or appends a blank, a section and a key.
void expectOnlyOneLineChanged(const QByteArray& before, const QByteArray& after)
{
    const std::vector<QByteArray> a = linesOf(before), b = linesOf(after);
    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < a.size() - prefix && suffix < b.size() - prefix
           && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;
    if (a.size() - prefix - suffix > 1 || b.size() - prefix - suffix > 3)
        std::abort();
}

QString unquoted(const QString& v)
{
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        return v.mid(1, v.size() - 2);
    return v;
}

void expectSameReads(const CustomIniFile& through, const CustomIniFile& memory)
{
    const QStringList sections = through.ReadSections();
    if (sections != memory.ReadSections())
        std::abort();
    for (const QString& s : sections) {
        const QStringList keys = through.ReadSection(s);
        if (keys != memory.ReadSection(s))
            std::abort();
        for (const QString& k : keys) {
            const QString v = through.ReadString(s, k, QStringLiteral("\x01"));
            if (v != unquoted(memory.ReadString(s, k, QStringLiteral("\x01"))))
                std::abort();
            if (memory.ReadString(s, k, QString()) == v && through.ReadInteger(s, k, 7) != memory.ReadInteger(s, k, 7))
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t choice = data[0];
    const QByteArray file(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    put(file);
    IniFile through(filePath());
    MemIniFile memory(filePath());
    expectSameReads(through, memory);

    // A key of the file, or a new one, gets a new value.
    const QStringList sections = through.ReadSections();
    QString section = QStringLiteral("Fuzz"), key = QStringLiteral("k");
    if (!sections.isEmpty() && (choice & 1)) {
        section = sections[(choice >> 1) % sections.size()];
        const QStringList keys = through.ReadSection(section);
        if (!keys.isEmpty() && (choice & 2))
            key = keys[(choice >> 2) % keys.size()];
    }
    const QString value = QStringLiteral("v%1").arg(choice);
    if (choice & 0x80) {
        if (!memory.WriteString(section, key, value))
            return 0;
        if (!memory.UpdateFile())
            std::abort();
    } else if (!through.WriteString(section, key, value)) {
        return 0;
    }
    expectOnlyOneLineChanged(file, get());
    if (IniFile(filePath()).ReadString(section, key, QString()) != value)
        std::abort();
    return 0;
}
