/*
 * Turns a file's bytes into page text and back, and keeps beside the text what it cannot carry:
 * which breaks were CR LF, the final break and where control bytes became markers.
 * BuildResourceText goes byte by byte for a single-byte page and line by line for UTF-8.
 * ResourceTextAsRead puts the recorded breaks back, giving text that ResourceTextToBytes can
 * encode. BreakLongLines adds breaks of its own, which crlfBreaks does not count, so
 * ResourceTextAsRead needs the text from before that step.
 */
#include "loading/ResourceText.h"

#include "platform/TextCodec.h"

#include <array>

namespace kestrin {

namespace {

// "<0x%02x>"
void Marker(unsigned char c, char* out)
{
    static const char hex[] = "0123456789abcdef";
    out[0] = '<';
    out[1] = '0';
    out[2] = 'x';
    // The high four bits give the first digit, the low four the second: 0x1b gives 1 and b. No
    // terminating zero follows, so out needs just six characters.
    out[3] = hex[c >> 4];
    out[4] = hex[c & 15];
    out[5] = '>';
}

// One byte, one character: decoded straight into the page, with no copy
// per line or per run (a megabyte of binary holds a marker every few bytes).
RESOURCE_TEXT BuildCp1251Text(QByteArrayView document)
{
    // A call per byte costs more than the rest of the loop.
    static const std::array<char16_t, 256> chars = [] {
        std::array<char16_t, 256> table{};
        for (int b = 0; b < 256; ++b)
            table[size_t(b)] = cp1251ToChar(static_cast<unsigned char>(b)).unicode();
        return table;
    }();
    RESOURCE_TEXT out;
    const qsizetype size = document.size();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(document.data());
    qsizetype controls = 0;
    // TAB, CR and LF are counted too, so the size below is an upper bound. The bytes 'a', 0x01, LF
    // have two controls and get room for 3 + 2 * 5 = 13 characters; 7 are written and truncate
    // drops the rest.
    for (qsizetype i = 0; i < size; ++i)
        controls += bytes[i] < 0x20 ? 1 : 0;
    // Each byte gives at most one character, a marker six.
    out.text.resize(size + controls * (ResourceMarkerLength - 1));
    out.markers.reserve(size_t(controls));
    QChar* const begin = out.text.data();
    QChar* to = begin;
    int breaks = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const unsigned char c = bytes[i];
        const bool crlf = c == '\r' && i + 1 < size && bytes[i + 1] == '\n';
        if (c == '\n' || crlf) {
            if (crlf)
                ++i;
            // After a CR LF, i already stands on the LF, so one test finds the end of the file for
            // both kinds of break.
            if (i + 1 == size) {
                out.finalBreak = crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");
                break;
            }
            // Taken before the count goes up: "a\r\nb\nc\r\nd" records 0 and 2. The numbers rise,
            // which ResourceTextAsRead relies on.
            if (crlf)
                out.crlfBreaks.push_back(breaks);
            ++breaks;
            *to++ = QLatin1Char('\n');
            continue;
        }
        if (c >= 0x20 || c == '\t') {
            *to++ = QChar(chars[c]);
            continue;
        }
        out.markers.push_back(int(to - begin));
        char marker[ResourceMarkerLength];
        Marker(c, marker);
        for (char m : marker)
            *to++ = QLatin1Char(m);
        out.isText = false;
    }
    out.text.truncate(to - begin);
    return out;
}

} // namespace

RESOURCE_TEXT BuildResourceText(QByteArrayView document, RESOURCE_CODEPAGE codepage)
{
    if (codepage != RESOURCE_CODEPAGE::Utf8)
        return BuildCp1251Text(document);
    RESOURCE_TEXT out;
    const qsizetype size = document.size();
    out.text.reserve(size);
    QByteArray line;
    std::vector<int> lineMarkers;
    qsizetype runStart = 0;
    int breaks = 0;
    // Decodes the collected line and moves its markers from byte offsets to character positions.
    // After a two-byte UTF-8 letter a marker has offset 2 in line but position 1 in the text,
    // hence the size of out.text is what gets recorded.
    const auto flushLine = [&] {
        // Marker positions count characters: the runs between them are
        // decoded one by one (no UTF-8 sequence holds a control byte).
        qsizetype from = 0;
        for (int m : lineMarkers) {
            out.text += DecodeResource(QByteArrayView(line).sliced(from, m - from), codepage);
            out.markers.push_back(int(out.text.size()));
            out.text += QLatin1String(line.constData() + m, ResourceMarkerLength);
            from = m + ResourceMarkerLength;
        }
        out.text += DecodeResource(QByteArrayView(line).sliced(from), codepage);
        if (!lineMarkers.empty())
            out.isText = false;
        line.clear();
        lineMarkers.clear();
    };
    for (qsizetype i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(document[i]);
        if (c >= 0x20 || c == '\t')
            continue;
        line.append(document.data() + runStart, i - runStart);
        runStart = i + 1;
        const bool crlf = c == '\r' && i + 1 < size && document[i + 1] == '\n';
        if (c == '\n' || crlf) {
            flushLine();
            // Steps over the LF as well; otherwise the loop would meet it again as a second break.
            if (crlf)
                runStart = ++i + 1;
            if (i + 1 == size) {
                out.finalBreak = crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");
                return out;
            }
            if (crlf)
                out.crlfBreaks.push_back(breaks);
            ++breaks;
            out.text += QLatin1Char('\n');
        } else {
            lineMarkers.push_back(int(line.size()));
            char marker[ResourceMarkerLength];
            Marker(c, marker);
            line.append(marker, ResourceMarkerLength);
        }
    }
    // The last line has no break to flush it, so its remaining bytes are taken here.
    line.append(document.data() + runStart, size - runStart);
    flushLine();
    return out;
}

bool IsResourceText(QByteArrayView document)
{
    const qsizetype size = document.size();
    for (qsizetype i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(document[i]);
        if (c >= 0x20 || c == '\t' || c == '\n')
            continue;
        // Only the CR is passed here; its LF passes in the next round. A CR without one would
        // become a marker.
        if (c == '\r' && i + 1 < size && document[i + 1] == '\n')
            continue;
        return false;
    }
    return true;
}

QString ResourceTextAsRead(const RESOURCE_TEXT& page)
{
    QString out;
    out.reserve(page.text.size() + qsizetype(page.crlfBreaks.size()) + page.finalBreak.size());
    size_t next = 0;
    int breaks = 0;
    for (const QChar c : page.text) {
        if (c == u'\n') {
            // One walk over crlfBreaks is enough, since its entries rise in step with breaks.
            if (next < page.crlfBreaks.size() && page.crlfBreaks[next] == breaks) {
                out += QLatin1Char('\r');
                ++next;
            }
            ++breaks;
        }
        out += c;
    }
    return out + page.finalBreak;
}

QByteArray ResourceTextToBytes(const QString& text, RESOURCE_CODEPAGE codepage)
{
    return EncodeResource(text, codepage);
}

qsizetype ResourcePieceEnd(QStringView text, qsizetype from, int width)
{
    qsizetype cut = from + width;
    // The test against from keeps the end past from even for a width of 1, so a loop over pieces
    // moves on. The result is not held to the text's size.
    if (cut < text.size() && cut - 1 > from && text[cut - 1].isHighSurrogate() && text[cut].isLowSurrogate())
        --cut;
    return cut;
}

QString BreakLongLines(const QString& text, int width, std::vector<int>& breaks, std::vector<int>* markers)
{
    breaks.clear();
    // A width of zero or less turns breaking off, and keeps the division below from a zero
    // divisor.
    if (width <= 0)
        return text;
    const QStringView all(text);
    const qsizetype n = all.size();
    QString out;
    out.reserve(n + n / width + 1);
    size_t next = 0; // the first marker not yet moved
    int inserted = 0;
    int line = 0;
    for (qsizetype lineStart = 0;;) {
        qsizetype lineEnd = all.indexOf(u'\n', lineStart);
        if (lineEnd < 0)
            lineEnd = n;
        qsizetype from = lineStart;
        while (lineEnd - from > width) {
            qsizetype cut = ResourcePieceEnd(all, from, width);
            if (markers) {
                std::vector<int>& m = *markers;
                size_t k = next;
                // Markers from next on still hold their positions in the unbroken text, so they
                // compare directly with cut.
                while (k < m.size() && m[k] + ResourceMarkerLength <= cut)
                    ++k;
                // A marker across the cut stays with this piece, which may then exceed width by up
                // to five: with width 256 and a marker at 253, cut moves from 256 to 259.
                if (k < m.size() && m[k] < cut)
                    cut = m[k] + ResourceMarkerLength;
                // These stand before the new break, so they move by the breaks inserted so far.
                // Markers of short lines and line tails also wait until here or the last loop;
                // inserted does not change in between.
                for (; next < m.size() && m[next] < cut; ++next)
                    m[next] += inserted;
            }
            // A cut moved past a marker can reach the line's end; breaking there would add an
            // empty piece.
            if (cut >= lineEnd)
                break;
            out += all.sliced(from, cut - from);
            out += QLatin1Char('\n');
            ++inserted;
            // Lines count from 0 in the result: "abcdefghij" at width 4 becomes "abcd", "efgh",
            // "ij" and records 1 and 2.
            breaks.push_back(++line);
            from = cut;
        }
        out += all.sliced(from, lineEnd - from);
        // Tested after the tail is added, so an empty text or an empty last line passes through
        // too.
        if (lineEnd >= n)
            break;
        out += QLatin1Char('\n');
        ++line;
        lineStart = lineEnd + 1;
    }
    if (markers)
        for (; next < markers->size(); ++next)
            (*markers)[next] += inserted;
    return out;
}

} // namespace kestrin
