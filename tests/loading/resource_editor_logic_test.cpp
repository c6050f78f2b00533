// The resource editor's logic apart from its window: the text page's lines
// and markers, the XML document read and written through Windows-1251 with
// what stands outside the root kept, and the tree's rules.

#include "loading/ResourceEncoding.h"
#include "loading/ResourceText.h"
#include "loading/ResourceXml.h"
#include "loading/ResourceXmlTree.h"
#include "platform/TextCodec.h"

#include <QXmlStreamReader>

#include <functional>

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

// Test literals in this source are UTF-8, while the files under test hold Windows-1251 bytes.
// Going through QString gives the bytes as such a file stores them, so a Cyrillic letter becomes
// one byte here and not two.
QByteArray Cp(const char* utf8) { return toCp1251(QString::fromUtf8(utf8)); }

// One file and the page it must give. The markers are offsets into the page's text, not into the
// bytes: "a\rb\r" has its second CR at byte 3, but the first marker took six characters for one
// byte, so the second stands at 8.
struct TextCase {
    const char* name;
    QByteArray bytes;
    const char* text;
    std::vector<int> markers;
    bool isText;
};

TEST(ResourceTextPage, LinesAndMarkers)
{
    // Bytes with a NUL inside are given with their length, since a QByteArray made from a plain
    // literal ends at the first NUL. The final break is not shown as an empty last line, so "\r\n"
    // and an empty file show the same empty text and differ only in the flags kept beside it.
    const std::vector<TextCase> cases = {
        {"empty file is text", "", "", {}, true},
        {"CR LF lines, final break", "one\r\ntwo\r\n", "one\ntwo", {}, true},
        {"blank lines shown, the last break not", "a\n\n\r\nb\n\n", "a\n\n\nb\n", {}, true},
        {"no last break", "a\r\nb", "a\nb", {}, true},
        {"only a break", "\r\n", "", {}, true},
        {"tab kept", "a\tb", "a\tb", {}, true},
        {"NUL is a marker", QByteArray("a\0b", 3), "a<0x00>b", {1}, false},
        {"lone CR is a marker", "a\rb\r", "a<0x0d>b<0x0d>", {1, 8}, false},
        {"CR at the end", "x\r", "x<0x0d>", {1}, false},
        {"markers on the second line", "ab\n\x1b\x7f", "ab\n<0x1b>\x7f", {3}, false},
        {"rtf line stays text", "{\\RTF1 x}\n", "{\\RTF1 x}", {}, true},
    };
    for (const TextCase& c : cases) {
        const RESOURCE_TEXT t = BuildResourceText(c.bytes);
        EXPECT_EQ(t.text, QString::fromLatin1(c.text)) << c.name;
        EXPECT_EQ(t.markers, c.markers) << c.name;
        EXPECT_EQ(t.isText, c.isText) << c.name;
        // The scan and the page builder are two ways to the same answer. If they differed, a file
        // could be opened as text and then show markers, or be refused though its page has none.
        EXPECT_EQ(IsResourceText(c.bytes), c.isText) << c.name;
        // Each offset must point at the opening "<0x" of a marker, so an offset that was not moved
        // on after an earlier marker shows here.
        for (int m : t.markers)
            EXPECT_EQ(t.text.mid(m, ResourceMarkerLength).left(3), QStringLiteral("<0x")) << c.name;
        // A text file comes back as read, each break of its kind.
        if (c.isText) {
            // Only pages without markers are turned back. A marker stands for one byte but would
            // be stored as its six characters, so "a<0x00>b" would come back as eight bytes
            // instead of three.
            EXPECT_EQ(ResourceTextToBytes(ResourceTextAsRead(t)), c.bytes) << c.name;
        }
        // These cases hold only ASCII bytes, which mean the same in both code pages, so the second
        // page must be equal in its text and in what it recalls of the breaks.
        const RESOURCE_TEXT utf8 = BuildResourceText(c.bytes, RESOURCE_CODEPAGE::Utf8);
        EXPECT_EQ(utf8.text, t.text) << c.name;
        EXPECT_EQ(utf8.crlfBreaks, t.crlfBreaks) << c.name;
        EXPECT_EQ(utf8.finalBreak, t.finalBreak) << c.name;
    }
}

// The quick scan decides as the page would, whichever code page builds it.
TEST(ResourceTextPage, TheQuickScanDecidesAsThePage)
{
    // No expected answer stands in this table: the test asks only that the scan and the page
    // agree. The bytes are those where the two could part, such as a CR before another CR, a byte
    // without a character, or a sequence that is not valid UTF-8.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"empty", ""},
        {"NUL", QByteArray("\0", 1)},
        {"0x98, no character in Windows-1251", "a\x98z"},
        {"UTF-8 byte order mark", "\xEF\xBB\xBF<a/>"},
        {"only CR", "\r\r"},
        {"CR CR LF", "a\r\r\nb"},
        {"CR LF at the very end", "a\r\n"},
        {"LF CR", "a\n\rb"},
        {"DEL and 0x1f", "\x7f\x1f"},
        {"tab and LF only", "\t\n\t"},
        {"invalid UTF-8", "\xC3\x28\xFF"},
    };
    for (const auto& c : cases)
        for (RESOURCE_CODEPAGE page : {RESOURCE_CODEPAGE::Cp1251, RESOURCE_CODEPAGE::Utf8})
            EXPECT_EQ(IsResourceText(c.second), BuildResourceText(c.second, page).isText)
                << c.first << ", code page " << int(page);
}

// Whatever byte a text file holds must survive being shown and stored, even one that has no
// character in Windows-1251. Otherwise saving an untouched page would change the file.
TEST(ResourceTextPage, EveryByteComesBackThroughThePage)
{
    QByteArray all;
    // The control bytes below 0x20 are left out because they become markers or breaks; the tab is
    // the one added back below. The counter is an int, since a char could not reach 256 and the
    // loop would not end.
    for (int b = 0x20; b < 256; ++b)
        all.append(char(b));
    all.append('\t');
    const RESOURCE_TEXT t = BuildResourceText(all);
    EXPECT_TRUE(t.isText);
    EXPECT_EQ(ResourceTextToBytes(ResourceTextAsRead(t)), all);
    // Typed or left markers are stored as their characters, breaks as they stand.
    EXPECT_EQ(ResourceTextToBytes(QStringLiteral("a<0x00>\nb")), QByteArray("a<0x00>\nb"));
    // Text given directly is stored with the breaks it contains: CR LF and a lone LF may stand
    // side by side and neither is turned into the other. The kinds of break read from a file are
    // put back by ResourceTextAsRead before this step.
    EXPECT_EQ(ResourceTextToBytes(QStringLiteral("a\r\nb\n")), QByteArray("a\r\nb\n"));
    EXPECT_EQ(ResourceTextToBytes(QString()), QByteArray());
}

// Breaking is for showing only, so the function must also tell which breaks it put in. Without
// that list they could not be told from the breaks of the file.
TEST(ResourceTextPage, LongLinesAreShownInPieces)
{
    struct Case {
        const char* name;
        QString text;
        std::vector<int> markers;
        QString shown;
        std::vector<int> breaks;
        std::vector<int> shownMarkers;
    };
    // At width 4 a cut inside a marker moves behind it, so "ab<0x01>" stays whole at eight
    // characters. A cut between the two halves of a character moves before it, so "abc" ends one
    // short. The literals are split before "de" because a hex escape would otherwise take those
    // letters as further digits.
    const Case cases[] = {
        {"short lines stay", "ab\ncd", {}, "ab\ncd", {}, {}},
        {"a line of exactly the width stays", "abcd\nxy", {}, "abcd\nxy", {}, {}},
        {"a long line in pieces", "abcdefghij\nxy", {}, "abcd\nefgh\nij\nxy", {1, 2}, {}},
        {"markers after a break move", "abcdef\nq<0x01>", {8}, "abcd\nef\nq<0x01>", {1}, {9}},
        {"a marker is not cut", "ab<0x01>cdef", {2}, "ab<0x01>\ncdef", {1}, {2}},
        {"the last line in pieces", "x\nabcdefgh", {}, "x\nabcd\nefgh", {2}, {}},
        {"a character of two halves is not cut", QString::fromUtf8("abc\xf0\x9f\x98\x80" "de"), {},
         QString::fromUtf8("abc\n\xf0\x9f\x98\x80" "de"), {1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> breaks;
        // The function moves the offsets in place, so it gets a copy. Each inserted break before a
        // marker adds one: in "abcdef\nq<0x01>" the break after "abcd" moves the marker from 8 to
        // 9.
        std::vector<int> markers = c.markers;
        EXPECT_EQ(BreakLongLines(c.text, 4, breaks, &markers), c.shown);
        EXPECT_EQ(breaks, c.breaks);
        // An empty list of shown markers in the table means that they stay where they were, not
        // that there are none.
        EXPECT_EQ(markers, c.shownMarkers.empty() ? c.markers : c.shownMarkers);
    }
}

// Parses bytes that must be XML, and returns the file written from them.
QByteArray Written(const QByteArray& bytes, const std::function<void(XML_TREE_NODE&)>& edit = {})
{
    PARSED_XML parsed;
    QString error;
    // The ASSERT macros return without a value, so they can't be used in a function that returns
    // one. A failed parse is recorded here and the run goes on, which means that a later mismatch
    // in the same test may only follow from this first failure.
    EXPECT_TRUE(ParseResourceXml(bytes, parsed, &error)) << error.toStdString();
    // The edit works on the tree alone. The parsed document goes to the writer unchanged beside
    // it, and from the two the writer can tell what was edited and what can go out as it was read.
    XML_TREE_NODE root = BuildXmlTree(parsed);
    if (edit)
        edit(root);
    QByteArray out;
    EXPECT_TRUE(WriteXmlTree(root, parsed, out, &error)) << error.toStdString();
    return out;
}

// Names and values are two lists kept in step, so the value is found by the index of its name. A
// missing name fails the test and leaves the node as it was; the return leaves only this helper,
// and the caller goes on.
void SetAttribute(XML_TREE_NODE& node, const QString& name, const QString& value)
{
    const qsizetype i = node.data->names.indexOf(name);
    ASSERT_GE(i, 0);
    node.data->values[i] = value;
}

// The DOM does not promise the order of attributes, so the parser keeps it apart: one list of
// names for each start tag, in the order the tags stand in the document.
TEST(ResourceXmlRead, AttributeOrderOfEveryStartTag)
{
    struct Case {
        const char* name;
        QByteArray xml;
        std::vector<QStringList> order;
    };
    // An element without attributes still takes an entry, as in the case with three empty lists.
    // The lists are matched to elements by counting, so a skipped entry would give each later
    // element the names of its neighbour. For the same reason, tags inside comments, CDATA and
    // instructions must take none.
    const Case cases[] = {
        {"plain", "<a z=\"1\" b='2'><c y=\"\" x=\"3\"/></a>", {{"z", "b"}, {"y", "x"}}},
        {"spaces and lines around =", "<a  z = \"1\"\r\n\tb\n=\n'2' ></a>", {{"z", "b"}}},
        {"quotes and > inside values", "<a q='say \"x\" > y' p=\"it's\"/>", {{"q", "p"}}},
        {"tags in comments, CDATA and instructions",
         "<?xml version=\"1.0\"?><!-- <x k=\"1\"> --><a v=\"1\"><![CDATA[<y k=\"1\"/>]]><?pi <z k=\"1\"?>"
         "<b w=\"2\" u=\"3\">t</b></a><!--<q/>-->",
         {{"v"}, {"w", "u"}}},
        {"no attributes, end tags with blanks", "<a><b></b ><c/></a >", {{}, {}, {}}},
        {"a document type (parsed, not scanned)",
         "<!DOCTYPE a [<!ENTITY e \"text\">]><a z=\"1\" b=\"&e;\"><c y=\"2\" x=\"3\"/></a>",
         {{"z", "b"}, {"y", "x"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PARSED_XML parsed;
        QString error;
        ASSERT_TRUE(ParseResourceXml(c.xml, parsed, &error)) << error.toStdString();
        EXPECT_EQ(parsed.attributeOrder, c.order);
    }
}

// Every element's attributes as "tag a=1 b=2; " and the comments inside the
// root as "!text; ", or the error with its place.
QString ReadAsTheReader(const QString& xml)
{
    QXmlStreamReader reader(xml);
    // With namespaces processed, a prefix that is not declared would be an error. The editor takes
    // names as they are written, so "p:a" must be read without a declaration of p.
    reader.setNamespaceProcessing(false);
    QString out;
    int depth = 0;
    // The reader also counts as at its end once it has met an error, so the loop stops there and
    // the error is looked at afterwards.
    while (!reader.atEnd())
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            out += reader.qualifiedName().toString();
            for (const QXmlStreamAttribute& a : reader.attributes())
                if (!a.isDefault())
                    out += QLatin1Char(' ') + a.qualifiedName().toString() + QLatin1Char('=') + a.value().toString();
            out += QStringLiteral("; ");
            break;
        case QXmlStreamReader::EndElement: --depth; break;
        case QXmlStreamReader::Comment:
            // Comments before and after the root are skipped, because the walk on the editor's
            // side starts at the root element and does not see them.
            if (depth > 0)
                out += QLatin1Char('!') + reader.text().toString() + QStringLiteral("; ");
            break;
        default: break;
        }
    // On an error all that was collected is dropped and only the message with its place is
    // returned. The editor returns its own error text in the same form, so the two can be compared
    // as strings.
    if (reader.hasError())
        return QStringLiteral("%1 (line %2, column %3)")
            .arg(reader.errorString())
            .arg(reader.lineNumber())
            .arg(reader.columnNumber());
    return out;
}

// Gives the editor's reading in the same notation as ReadAsTheReader, so that one string
// comparison covers names, values, order, comments and errors together.
QString ReadAsTheEditor(const QByteArray& xml)
{
    PARSED_XML parsed;
    QString error;
    if (!ParseResourceXml(xml, parsed, &error))
        return error;
    QString out;
    size_t index = 0;
    // The lambda calls itself, which it can do only through a named std::function. It visits an
    // element before its children, the order in which start tags stand in the text.
    const std::function<void(const QDomElement&)> walk = [&](const QDomElement& element) {
        out += element.tagName();
        // The index moves on once for each element, before its children are walked, and so keeps
        // step with the start tags. If there are too few entries, at() throws instead of reading
        // past the end.
        for (const QString& name : parsed.attributeOrder.at(index++))
            out += QLatin1Char(' ') + name + QLatin1Char('=') + element.attribute(name);
        out += QStringLiteral("; ");
        for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling())
            if (child.isElement())
                walk(child.toElement());
            else if (child.isComment())
                out += QLatin1Char('!') + child.nodeValue() + QStringLiteral("; ");
    };
    walk(parsed.document.documentElement());
    return out;
}

// The editor scans start tags itself where it can, so Qt's stream reader serves as the measure:
// same values, same refusals, and the same line and column in the message.
TEST(ResourceXmlRead, StartTagsAreReadAsTheStreamReaderReadsThem)
{
    struct Case {
        const char* name;
        QByteArray xml;
        const char* read; // UTF-8
    };
    // The two references past the last character are 2^32 + 65 in hex and in decimal; a 32-bit sum
    // that wraps would read them as "A". Columns count UTF-16 units: in the case with an error
    // after a read tag, the emoji takes two, the tag ends at 16 and "&#0;" at 20. A repeated name
    // is reported at the end of its tag, not at the name.
    const Case cases[] = {
        {"quotes of both kinds", "<a b=\"it's\" c='say \"x\"'/>", "a b=it's c=say \"x\"; "},
        {"entities", "<a b='&amp;&lt;&gt;&quot;&apos;'/>", "a b=&<>\"'; "},
        {"character references", "<a c=\"&#65;&#x42;&#x4a;&#0068;&#x1F600;\"/>", "a c=ABJD😀; "},
        {"blanks folded, referenced blanks kept", "<a b='t\tn\nr\rc\r\nend' c='&#9;&#10;&#13;'/>",
         "a b=t n r c end c=\t\n\r; "},
        {"blanks and lines around =", "<a\n b\t=\r\n '1'\n\tc =\"2\"\n/>", "a b=1 c=2; "},
        {"> and / inside a value", "<a b='>' c=\"/>\"><d e='a>b'/></a>", "a b=> c=/>; d e=a>b; "},
        {"a namespace prefix", "<p:a x:b='1' xmlns:x='u' xml:lang='ru' c.d-e_f='2'/>",
         "p:a x:b=1 xmlns:x=u xml:lang=ru c.d-e_f=2; "},
        {"names and values beyond ASCII", "<Маршрут имя='Остановка' é='😀'/>", "Маршрут имя=Остановка é=😀; "},
        {"empty values, nested tags", "<a b=''><c d=\"\"/><c/></a >", "a b=; c d=; c; "},
        {"a name twice", "<a b='1' c='2' b='3' c='4'/>", "Attribute 'b' redefined. (line 1, column 28)"},
        {"a name twice on later lines", "<r>\n<a\n b='1'\n c='2'\n b='2'/>x</r>",
         "Attribute 'b' redefined. (line 5, column 8)"},
        {"a prefixed name twice", "<a x:b='1' b='2' x:b='3'/>", "Attribute 'x:b' redefined. (line 1, column 26)"},
        {"no blank between attributes", "<a b='1'c='2'/>", "Expected '>' or '/', but got '[a-zA-Z]'. (line 1, column 9)"},
        {"< inside a value", "<a b='x<y'/>", "Unexpected '<'. (line 1, column 8)"},
        {"an unknown entity", "<a b='&e;'/>", "Entity 'e' not declared. (line 1, column 9)"},
        {"a reference without its ;", "<a b='&#65'/>",
         "Expected ';', '[a-zA-Z]', or '[0-9]', but got '''. (line 1, column 11)"},
        {"an upper-case X", "<a b='&#X41;'/>", "Invalid character reference. (line 1, column 12)"},
        {"a reference to no character", "<a b='&#0;'/>", "Invalid character reference. (line 1, column 10)"},
        {"a referenced byte order mark", "<a b='&#xFEFF;' c='x&#65279;y'/>", "a b=\xEF\xBB\xBF c=x\xEF\xBB\xBFy; "},
        {"a reference past the last character", "<a b='&#x100000041;'/>",
         "Invalid character reference. (line 1, column 19)"},
        {"a decimal reference past the last character", "<a b='&#4294967361;'/>",
         "Invalid character reference. (line 1, column 19)"},
        {"a control character", "<a b='\x01'/>", "Unexpected ''. (line 1, column 7)"},
        {"an unquoted value", "<a b=1/>", "Expected ''' or '\"', but got '[0-9]'. (line 1, column 6)"},
        {"a name without a value", "<a b/>", "Expected '=', but got '/'. (line 1, column 5)"},
        {"two prefixes", "<a b:c:d='1'/>", "Expected '=', but got ':'. (line 1, column 7)"},
        {"an unclosed value", "<a b='1/>", "Premature end of document. (line 1, column 9)"},
        {"an error after a read tag keeps its column", "<a b='😀' c='x'>&#0;</a>",
         "Invalid character reference. (line 1, column 20)"},
        {"tags in comments, CDATA and instructions",
         "<!-- <x k=\"1\"> --><a v=\"1\"><![CDATA[<y k=\"1\"/>]]><?pi <z k='1'?><!-- <w k='1'/> --></a>",
         "a v=1; ! <w k='1'/> ; "},
        {"a comment that opens with <!-->", "<a><!--><b c='1'>--><d e='2'/></a>", "a; !><b c='1'>; d e=2; "},
        {"a document type", "<!DOCTYPE a [<!-- <x y='1'> --><!ELEMENT a ANY>]>\n<a b='1'><x y=\"2\"/></a>",
         "a b=1; x y=2; "},
        {"a document type's entity in a value", "<!DOCTYPE a [<!ENTITY e \"text\">]><a b=\"&e;\" c='1'/>",
         "a b=text c=1; "},
        {"a document type's default", "<!DOCTYPE a [<!ATTLIST a d CDATA \"9\">]><a b=\"1\"/>", "a b=1; "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // First the reader itself is held to the expected string, so that the table is known to be
        // right before the editor is compared with the reader.
        EXPECT_EQ(ReadAsTheReader(QString::fromUtf8(c.xml)).toStdString(), c.read);
        // The same with a declaration in front: one line more or less would show.
        QByteArray utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        utf8 += c.xml;
        EXPECT_EQ(ReadAsTheEditor(utf8).toStdString(), ReadAsTheReader(QString::fromUtf8(utf8)).toStdString());
    }
    // A wide element, its repeated name far from the first.
    QByteArray wide = "<a";
    // With 3000 attributes the search for a repeated name runs over far more names than in the
    // table, and must still find one that stands at the far end from its first use.
    for (int i = 0; i < 3000; ++i)
        wide += " n" + QByteArray::number(i) + "='" + QByteArray::number(i) + '\'';
    EXPECT_EQ(ReadAsTheEditor(wide + "/>").toStdString(), ReadAsTheReader(QString::fromLatin1(wide + "/>")).toStdString());
    // The appended " n7='x'" is seven characters and "/>" two more. The message names the column
    // where the tag ends, hence the size plus 9.
    EXPECT_EQ(ReadAsTheEditor(wide + " n7='x'/>").toStdString(),
              QStringLiteral("Attribute 'n7' redefined. (line 1, column %1)").arg(wide.size() + 9).toStdString());
}

// A file that declares no encoding is taken as Windows-1251 and must be written so again, without
// a declaration being added. The root's attributes are not in alphabetical order, so sorting them
// would show too.
TEST(ResourceXmlBytes, CyrillicWithoutDeclarationComesBackButForTheEdit)
{
    const QByteArray file = Cp("<menu title=\"Главное\" id=\"7\" z=\"1\" a=\"2\">\n"
                               " <item name=\"Маршрут\" key=\"F1\">Выбор маршрута</item>\n"
                               " <item name=\"Звук\" key=\"F2\">Громкость</item>\n"
                               " <empty/>\n"
                               "</menu>\n");
    EXPECT_EQ(Written(file), file);
    // Index 1 is the second item: the line breaks and blanks between the elements are layout and
    // make no nodes in the tree.
    const QByteArray edited = Written(file, [](XML_TREE_NODE& root) { SetAttribute(root.children[1], "key", "F9"); });
    QByteArray expected = file;
    expected.replace("key=\"F2\"", "key=\"F9\"");
    EXPECT_EQ(edited, expected);
}

// Each file is written twice: untouched, when it must come back byte for byte, and with one
// attribute added, when everything around that attribute must.
TEST(ResourceXmlBytes, OutsideTheRootCommentsInstructionsAndMixedTextStay)
{
    const std::vector<QByteArray> files = {
        Cp("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
           "<!--Настройки-->\n"
           "<?editor keep?>\n"
           "<cfg b=\"1\" a=\"2\">\n"
           " <!--внутри-->\n"
           " <line>начало<b>жирно</b>конец</line>\n"
           " <code><![CDATA[x < y]]></code>\n"
           " <?pi inside?>\n"
           "</cfg>\n"
           "<!--после-->\n"),
        // A UTF-8 file with its byte order mark.
        QByteArray("\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?>\n"
                   "<cfg name=\"\xD0\x9F\xD1\x83\xD1\x82\xD1\x8C\">\n <!--c-->\n"
                   " <v>\xD0\x94\xD0\xB0</v>\n"
                   "</cfg>\n"),
        // CR LF lines stay CR LF.
        QByteArray("<a x=\"1\">\r\n <b>t\xE0</b>\r\n</a>\r\n"),
    };
    for (const QByteArray& file : files) {
        EXPECT_EQ(Written(file), file) << file.constData();
        const QByteArray edited = Written(file, [](XML_TREE_NODE& root) {
            ASSERT_FALSE(root.children.empty());
            XML_TREE_NODE* element = nullptr;
            // Comments, instructions and loose text are also children but read-only, and in the
            // first file a comment comes before any element. So the first child that can be edited
            // is searched for instead of taking index 0.
            for (XML_TREE_NODE& c : root.children)
                if (c.data && !c.data->IsReadOnly()) {
                    element = &c;
                    break;
                }
            ASSERT_NE(element, nullptr);
            // Both lists must grow together, since the value of an attribute is found at the index
            // of its name.
            element->data->names << "added";
            element->data->values << "1";
        });
        EXPECT_NE(edited, file);
        PARSED_XML again;
        ASSERT_TRUE(ParseResourceXml(edited, again, nullptr));
        // Only the one attribute differs.
        QByteArray stripped = edited;
        // Taking the added attribute out again must give the file as it was. That shows that it
        // was put in with one blank before it and that nothing else moved.
        stripped.replace(" added=\"1\"", "");
        EXPECT_EQ(stripped, file);
    }
}

// The one attribute k of the first element below the root set to "2".
void SetFirstK(XML_TREE_NODE& root)
{
    // Only the direct children are looked at, and read-only nodes are passed over, as they have no
    // attributes to set. The files that use this helper therefore need an element with k just
    // below the root.
    for (XML_TREE_NODE& c : root.children)
        if (c.data && !c.data->IsReadOnly()) {
            SetAttribute(c, "k", "2");
            return;
        }
    ADD_FAILURE() << "no element";
}

// A document type, its internal subset and comments outside the root are not part of the tree.
// They must be carried over from the bytes read, along with their line breaks or the lack of them.
TEST(ResourceXmlBytes, WhatStandsOutsideTheRootIsWrittenAsRead)
{
    struct Case {
        const char* name;
        QByteArray file;
        QByteArray expanded; // what the parser put in place of an internal entity
    };
    // In the first case the entity is declared nowhere in the file itself, only perhaps in the
    // external document type, so its reference must go back as it stands. In the second, the value
    // of t is known from the subset, yet the untouched attribute must still be written as the
    // reference and not as its expansion.
    const Case cases[] = {
        {"external document type",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE menu SYSTEM \"menu.dtd\">\n<menu>\n <i k=\"1\"/>\n <c>&copy; Tamrix</c>\n</menu>\n",
         ""},
        {"internal subset",
         "<!DOCTYPE menu [\n <!ENTITY co \"Tamrix\">\n <!-- names -->\n]>\n<menu t=\"&co;\">\n <i k=\"1\"/>\n</menu>\n",
         ""},

        {"public identifier, CR LF",
         "<!DOCTYPE menu PUBLIC \"-//Q80//Menu//EN\" \"menu.dtd\">\r\n<menu>\r\n <i k=\"1\"/>\r\n</menu>\r\n", ""},
        {"no line breaks outside", "<?xml version='1.0'?><!--a--><r>\n <i k=\"1\"/>\n</r><!--b-->", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray expected = c.file;
        expected.replace("k=\"1\"", "k=\"2\"");
        if (!c.expanded.isEmpty())
            expected.replace("t=\"&co;\"", c.expanded);
        const QByteArray edited = Written(c.file, SetFirstK);
        EXPECT_EQ(edited, expected);
        // The result is read once more, because a reference written back without its declaration,
        // or a broken document type, would make the edited file unreadable.
        PARSED_XML again;
        QString error;
        EXPECT_TRUE(ParseResourceXml(edited, again, &error)) << error.toStdString();
    }
}

// A blank between elements is layout, but a blank that is all an element holds is its value. If
// the two were treated alike, "<sep> </sep>" would be saved as empty.
TEST(ResourceXmlBytes, BlankOnlyValuesStay)
{
    const QByteArray files[] = {
        "<r k=\"1\">\n <sep> </sep>\n <tab>\t\t</tab>\n <nl>\n</nl>\n <i k=\"1\"/>\n</r>\n",
        "<r k=\"1\">\r\n <sep>  </sep>\r\n <nl>\r\n</nl>\r\n <i k=\"1\"/>\r\n</r>\r\n",
        // A document type: read by the parser's stream.
        "<!DOCTYPE r>\n<r k=\"1\">\n <sep> </sep>\n <i k=\"1\"/>\n</r>\n",
    };
    for (const QByteArray& file : files) {
        SCOPED_TRACE(file.constData());
        PARSED_XML parsed;
        ASSERT_TRUE(ParseResourceXml(file, parsed, nullptr));
        const XML_TREE_NODE root = BuildXmlTree(parsed);
        ASSERT_FALSE(root.children.empty());
        // The line break and blank before it make no node, so sep is the first child, and its own
        // blank must be there as text.
        EXPECT_EQ(root.children[0].caption, "sep");
        EXPECT_TRUE(root.children[0].data->text.startsWith(' '));
        QByteArray expected = file;
        // The root has a k="1" as well, so the pattern takes in the whole i element. A replacement
        // of the attribute alone would change the expected root too.
        expected.replace(" <i k=\"1\"/>", " <i k=\"2\"/>");
        EXPECT_EQ(Written(file, [](XML_TREE_NODE& r) { SetAttribute(r.children.back(), "k", "2"); }), expected);
    }
}

// Blanks that are content, not layout: written back as they were read when
// another element changes.
TEST(ResourceXmlBytes, BlanksThatAreContentStay)
{
    struct Case {
        const char* name;
        QByteArray file;
        QByteArray written; // with the first k set to 2; empty: the file so changed
        const char* element;
        QString text;
    };
    // In the CR LF case the parser gives " \n ", since XML reads CR LF as one LF, while the file
    // must keep both bytes. In the case of an inline element holding elements, the text is "a ",
    // nothing from b, a blank and "y", so two blanks meet: "a  y".
    const Case cases[] = {
        {"a blank written as a reference", "<r>\n <i k=\"1\"/>\n <c>&#32;</c>\n</r>\n", "", "c", " "},
        {"a tab written as a reference", "<r>\n <i k=\"1\"/>\n <d>&#x9;</d>\n</r>\n", "", "d", "\t"},
        {"blanks and references mixed", "<r>\n <i k=\"1\"/>\n <d> &#x9;&#10;\t</d>\n</r>\n", "", "d", " \t\n\t"},
        {"references on CR LF lines", "<r>\r\n <i k=\"1\"/>\r\n <d>&#32;\r\n&#x20;</d>\r\n</r>\r\n", "", "d", " \n "},
        {"references in a document read by the stream",
         "<!DOCTYPE r [<!ENTITY e \"x\">]>\n<r>\n <i k=\"1\"/>\n <c>&#32;</c>\n</r>\n", "", "c", " "},
        {"blanks beside CDATA", "<r>\n <i k=\"1\"/>\n <c>  <![CDATA[x]]>  </c>\n</r>\n", "", "c", "  x  "},
        {"blanks between inline elements", "<r>\n <i k=\"1\"/>\n <p>a <b>x</b> <i>y</i></p>\n</r>\n", "", "p",
         "a x y"},
        {"an inline element holding elements", "<r>\n <i k=\"1\"/>\n <p>a <b><u/><v/></b> <i>y</i></p>\n</r>\n", "",
         "p", "a  y"},
        {"a reference beside an element", "<r>\n <i k=\"1\"/>\n <p>&#32;<b>x</b></p>\n</r>\n", "", "p", " x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray expected = c.written;
        if (expected.isEmpty())
            expected = QByteArray(c.file).replace("k=\"1\"", "k=\"2\"");
        const QByteArray edited = Written(c.file, SetFirstK);
        EXPECT_EQ(edited, expected);
        // The text is checked in the file as read and again in the file as written. Equal bytes
        // alone would not show that the parser had lost the blank both times.
        for (const QByteArray& file : {c.file, edited}) {
            PARSED_XML parsed;
            ASSERT_TRUE(ParseResourceXml(file, parsed, nullptr));
            EXPECT_EQ(parsed.document.documentElement().firstChildElement(c.element).text(), c.text);
        }
    }
    // An edited text is written as it now stands, not as it was read.
    EXPECT_EQ(Written("<r>\n <c>&#32;</c>\n</r>\n", [](XML_TREE_NODE& r) { r.children[0].data->text = "\t"; }),
              "<r>\n <c>\t</c>\n</r>\n");
}

// Entities that expand past a fixed bound make the file no XML, with the reason.
TEST(ResourceXmlRead, EntityExpansionIsBounded)
{
    // Ten references give 40,000 characters and pass; 500 give 2,000,000 and do not.
    const QByteArray x4000(4000, 'x');
    const auto file = [&](const QByteArray& entities, const QByteArray& body) {
        return "<!DOCTYPE r [\n" + entities + "]>\n<r>" + body + "</r>\n";
    };
    // The nested pair makes 10 times 400, so 4,000 characters for each reference to b. No single
    // element is large, but 5,000 of them come to 20,000,000, so the sum has to run over the whole
    // document and not start anew for each element.
    const QByteArray flat = "<!ENTITY a \"" + x4000 + "\">\n";
    const QByteArray nested = "<!ENTITY a \"" + QByteArray(400, 'x') + "\">\n<!ENTITY b \"" + QByteArray("&a;").repeated(10)
        + "\">\n";
    struct Case {
        const char* name;
        QByteArray xml;
        bool read;
    };
    const Case cases[] = {
        {"a few references", file(flat, QByteArray("&a;").repeated(10)), true},
        {"500 references in text", file(flat, QByteArray("&a;").repeated(500)), false},
        {"500 references in a value", file(flat, "<v t=\"" + QByteArray("&a;").repeated(500) + "\"/>"), false},
        {"nested, spread over elements", file(nested, QByteArray("<v>&b;</v>").repeated(5000)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PARSED_XML parsed;
        QString error;
        EXPECT_EQ(ParseResourceXml(c.xml, parsed, &error), c.read) << error.toStdString();
        if (c.read) {
            EXPECT_EQ(parsed.document.documentElement().text().size(), 40000);
        } else {
            // The message has to name entities as the reason; a general syntax error would leave
            // the user looking for a fault in the tags.
            EXPECT_TRUE(error.contains("entit", Qt::CaseInsensitive)) << error.toStdString();
        }
    }
}

// The bound holds to the character, nested or not, and for entities that a
// parameter entity declares or that follow a look-alike of the document type.
TEST(ResourceXmlRead, EntityExpansionBoundHoldsAtItsEdge)
{
    // One reference to a gives 1,024 characters, so 1,024 of them come to exactly 1,048,576, which
    // is still read. The one-character entity c then goes past the bound by the smallest step.
    const QByteArray k1 = "<!ENTITY a \"" + QByteArray(1024, 'x') + "\">";
    // Four times 256 is again 1,024, so nesting must give the same sum as the flat entity. Were
    // the inner expansions counted once more on the way, the case at the bound would be refused.
    const QByteArray nested = "<!ENTITY q \"" + QByteArray(256, 'x') + "\"><!ENTITY a \"&q;&q;&q;&q;\">";
    const QByteArray oneMore = "<!ENTITY c \"y\">";
    const QByteArray atEdge = QByteArray("&a;").repeated(1024);
    const auto file = [](const QByteArray& head, const QByteArray& subset, const QByteArray& body) {
        return head + "<!DOCTYPE r [" + subset + "]>\n<r>" + body + "</r>\n";
    };
    struct Case {
        const char* name;
        QByteArray xml;
        bool read;
    };
    // XML takes the first declaration of a name: 2,048 references to the one-character a are read,
    // while the later one would give over two million characters. In the case of the character
    // reference, "&#38;" turns into "&" when b is declared, so b brings two references to a; with
    // the 1,023 others that makes 1,025, one too many.
    const Case cases[] = {
        {"flat, at the bound", file("", k1 + oneMore, atEdge), true},
        {"flat, one past it", file("", k1 + oneMore, atEdge + "&c;"), false},
        {"nested, at the bound", file("", nested + oneMore, atEdge), true},
        {"nested, one past it", file("", nested + oneMore, atEdge + "&c;"), false},
        {"first declaration counts", file("", "<!ENTITY a \"x\">" + k1, atEdge + atEdge), true},
        {"character reference making a reference",
         file("", k1 + "<!ENTITY b \"" + QByteArray("&#38;a;").repeated(2) + "\">",
              QByteArray("&a;").repeated(1023) + "&b;"),
         false},
        {"declared by a parameter entity",
         file("", "<!ENTITY % p \"" + QByteArray(k1).replace('"', '\'') + "\"> %p;", atEdge + "&a;"), false},
        {"a document type in a comment before", file("<!-- <!DOCTYPE x> -->", k1, atEdge + "&a;"), false},
        {"a system id holding '>'",
         QByteArray("<!DOCTYPE r SYSTEM \"a>b\" [") + k1 + "]>\n<r>" + atEdge + "&a;</r>\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PARSED_XML parsed;
        QString error;
        EXPECT_EQ(ParseResourceXml(c.xml, parsed, &error), c.read) << error.toStdString();
        if (!c.read) {
            EXPECT_TRUE(error.contains("entit", Qt::CaseInsensitive)) << error.toStdString();
        }
    }
}

TEST(ResourceXmlRead, NestingDeeperThanTheBoundIsRefusedWithItsReason)
{
    // The value of k holds "/>", so a count of the depth that looks for that mark without minding
    // quotes would take each tag as closed and find no nesting at all.
    const auto nested = [](int depth, const QByteArray& head) {
        QByteArray xml = head;
        for (int i = 0; i < depth; ++i)
            xml += "<a k=\"/>\">";
        for (int i = 0; i < depth; ++i)
            xml += "</a>";
        return xml;
    };
    // With a document type in front the file may be read in another way than without one, and the
    // bound has to hold for both.
    for (const QByteArray& head : {QByteArray(), QByteArray("<!DOCTYPE a>\n")}) {
        for (int depth : {ResourceXmlMaxDepth, ResourceXmlMaxDepth + 1, 50000}) {
            SCOPED_TRACE(testing::Message() << head.constData() << depth);
            const QByteArray xml = nested(depth, head);
            PARSED_XML parsed;
            QString error;
            const bool read = ParseResourceXml(xml, parsed, &error);
            EXPECT_EQ(read, depth <= ResourceXmlMaxDepth);
            if (!read) {
                EXPECT_TRUE(error.contains(QString::number(ResourceXmlMaxDepth))) << error.toStdString();
                // A file that was refused leaves nothing to write, so the rest of the loop is only
                // for the depth that is just allowed.
                continue;
            }
            EXPECT_FALSE(Written(xml).isEmpty());
            // One level more is not written either.
            XML_TREE_NODE root = BuildXmlTree(parsed);
            XML_TREE_NODE* deepest = &root;
            // Each level has one child, so following the first child leads to the innermost
            // element, which stands at the greatest depth allowed.
            while (!deepest->children.empty())
                deepest = &deepest->children.front();
            XML_TREE_NODE& added = deepest->children.emplace_back();
            added.caption = "b";
            // The new node needs its own data to count as an element: a node without any is a
            // placeholder, and the writer would leave it out.
            added.data = std::make_unique<NODE_DATA>();
            QByteArray out;
            // Writer and reader keep to the same bound. Otherwise a tree could be saved that the
            // editor would then refuse to open.
            EXPECT_FALSE(WriteXmlTree(root, parsed, out, &error));
            EXPECT_TRUE(error.contains(QString::number(ResourceXmlMaxDepth))) << error.toStdString();
        }
    }
}

TEST(ResourceEncodingOf, TheByteOrderMarkOrTheDeclarationDecides)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        RESOURCE_CODEPAGE codepage;
    };
    // Without a mark or a named encoding the file is Windows-1251. A declared UTF-8 is checked
    // against the bytes: 0xC4 must be followed by a byte from 0x80 to 0xBF, and 0xE0 is not one. A
    // mark and a declaration that disagree leave no code page to write in.
    const Case cases[] = {
        {"nothing declared", Cp("<a>Да</a>"), RESOURCE_CODEPAGE::Cp1251},
        {"declaration without encoding", "<?xml version=\"1.0\"?><a/>", RESOURCE_CODEPAGE::Cp1251},
        {"windows-1251", "<?xml version=\"1.0\" encoding=\"Windows-1251\"?><a/>", RESOURCE_CODEPAGE::Cp1251},
        {"utf-8, single quotes, blanks", "<?xml version='1.0' encoding = 'utf-8' ?><a>\xD0\x94</a>", RESOURCE_CODEPAGE::Utf8},
        {"byte order mark", "\xEF\xBB\xBF<a>\xD0\x94</a>", RESOURCE_CODEPAGE::Utf8},
        {"utf-8 declared, bytes are not", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC4\xE0</a>",
         RESOURCE_CODEPAGE::Unsupported},
        {"another code page", "<?xml version=\"1.0\" encoding=\"KOI8-R\"?><a/>", RESOURCE_CODEPAGE::Unsupported},
        {"a mark against the declaration", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1251\"?><a/>",
         RESOURCE_CODEPAGE::Unsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RESOURCE_ENCODING e = ResourceEncodingOf(c.bytes);
        EXPECT_EQ(e.codepage, c.codepage);
        EXPECT_EQ(e.Writable(), c.codepage != RESOURCE_CODEPAGE::Unsupported);
        if (!e.Writable()) {
            // A file that can't be written back is still shown, so the user has to be told why it
            // can't be changed.
            EXPECT_FALSE(ReadOnlyReason(e).isEmpty());
        }
    }
}

TEST(ResourceXmlBytes, AUtf8FileIsReadAndWrittenInUtf8)
{
    const QByteArray file = QString::fromUtf8("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                              "<cfg name=\"Путь\">\n <v k=\"1\">Да</v>\n</cfg>\n")
                                .toUtf8();
    PARSED_XML parsed;
    ASSERT_TRUE(ParseResourceXml(file, parsed, nullptr));
    EXPECT_EQ(parsed.document.documentElement().attribute("name"), QString::fromUtf8("Путь"));
    EXPECT_EQ(Written(file), file);
    const QByteArray edited = Written(file, [](XML_TREE_NODE& root) {
        // The last character has no place in Windows-1251. In a UTF-8 file it must go out as
        // itself and not as a character reference, which is what the expected bytes below hold.
        root.children[0].data->text = QString::fromUtf8("Нет € 一");
    });
    QByteArray expected = file;
    expected.replace(QString::fromUtf8("Да").toUtf8(), QString::fromUtf8("Нет € 一").toUtf8());
    EXPECT_EQ(edited, expected);

    // The text page: shown and written back in UTF-8 too.
    const RESOURCE_TEXT page = BuildResourceText(file, RESOURCE_CODEPAGE::Utf8);
    EXPECT_TRUE(page.text.contains(QString::fromUtf8("Путь")));
    EXPECT_EQ(ResourceTextToBytes(ResourceTextAsRead(page), RESOURCE_CODEPAGE::Utf8), file);
    // By now the page is characters and no longer bytes, so the code page for saving is found from
    // the declaration in the text.
    EXPECT_EQ(ResourceEncodingOfText(page.text).codepage, RESOURCE_CODEPAGE::Utf8);
}

// An element that holds only text carries it as its own value. As soon as an element or comment
// stands beside the text, the parts become child nodes, so that their order is kept, and the
// parent's text stays empty.
TEST(ResourceXmlTree, NonElementChildrenAreReadOnlyNodes)
{
    PARSED_XML parsed;
    ASSERT_TRUE(ParseResourceXml("<a><t>only text</t><m>x<b/>y<!--c--></m></a>", parsed, nullptr));
    const XML_TREE_NODE root = BuildXmlTree(parsed);
    ASSERT_EQ(root.children.size(), 2u);
    const XML_TREE_NODE& text = root.children[0];
    EXPECT_EQ(text.data->text, "only text");
    EXPECT_TRUE(text.children.empty());
    const XML_TREE_NODE& mixed = root.children[1];
    EXPECT_TRUE(mixed.data->text.isEmpty());
    QStringList captions;
    // The star marks the read-only nodes, so one list checks order, captions and the right to edit
    // together.
    for (const XML_TREE_NODE& c : mixed.children)
        captions << c.caption + (c.data->IsReadOnly() ? "*" : "");
    EXPECT_EQ(captions, QStringList({"#text*", "b", "#text*", "#comment*"}));
}

// A node's attributes come in the order read, each once, whatever their
// number; a start tag naming one twice is no XML.
TEST(ResourceXmlTree, AttributesInTheOrderReadEachOnce)
{
    struct Case {
        const char* name;
        QByteArray xml;
        QStringList names;
    };
    // The names run backwards through the alphabet, so a list that was sorted on the way would not
    // pass. A default from the document type is left out since it would otherwise be written into
    // the tag; once the tag itself gives a value, the name is listed like the others.
    const Case cases[] = {
        {"one", "<a z=\"1\"/>", {"z"}},
        {"eight", "<a h=\"1\" g=\"1\" f=\"1\" e=\"1\" d=\"1\" c=\"1\" b=\"1\" a=\"1\"/>",
         {"h", "g", "f", "e", "d", "c", "b", "a"}},
        {"nine", "<a i=\"1\" h=\"1\" g=\"1\" f=\"1\" e=\"1\" d=\"1\" c=\"1\" b=\"1\" a=\"1\"/>",
         {"i", "h", "g", "f", "e", "d", "c", "b", "a"}},
        {"a default of the document type is not among them",
         "<!DOCTYPE a [<!ATTLIST a d CDATA \"x\">]><a z=\"1\" b=\"2\"/>", {"z", "b"}},
        {"a default given in the tag", "<!DOCTYPE a [<!ATTLIST a d CDATA \"x\">]><a z=\"1\" d=\"2\"/>",
         {"z", "d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PARSED_XML parsed;
        QString error;
        ASSERT_TRUE(ParseResourceXml(c.xml, parsed, &error)) << error.toStdString();
        const XML_TREE_NODE root = BuildXmlTree(parsed);
        ASSERT_TRUE(root.data);
        EXPECT_EQ(root.data->names, c.names);
        EXPECT_EQ(root.data->values.size(), c.names.size());
    }
    // The repeat is tried beside its first use, with seven others between, and behind a document
    // type. A DOM element holds one value for each name, so without the refusal one of the two
    // would be lost on saving.
    for (const char* twice : {"<a x=\"1\" x=\"2\"/>", "<a b=\"1\" c=\"2\" d=\"3\" e=\"4\" f=\"5\" g=\"6\" h=\"7\" i=\"8\" b=\"9\"/>",
                              "<!DOCTYPE a []><a x=\"1\" y=\"2\" x=\"3\"/>"}) {
        PARSED_XML parsed;
        EXPECT_FALSE(ParseResourceXml(QByteArray(twice), parsed, nullptr)) << twice;
    }
}

TEST(ResourceXmlTree, SiblingNamesAndWritingErrors)
{
    PARSED_XML parsed;
    ASSERT_TRUE(ParseResourceXml("<a><b/><b/><c>x<!--k-->y</c></a>", parsed, nullptr));
    XML_TREE_NODE root = BuildXmlTree(parsed);
    // The result is the path of the clash from the root, and an empty string when there is none.
    EXPECT_EQ(FindSameSiblings(root), "a/b");
    root.children[0].caption = "d";
    // Two read-only "#text" siblings are no clash.
    EXPECT_EQ(FindSameSiblings(root), "");

    QByteArray out;
    QString error;
    // A digit in front, a reserved character, and a second colon. Each would give a file that
    // can't be read again, so the writer must refuse the name and repeat it in its message.
    for (const char* bad : {"1x", "a&b", "x:y:\xe4\xb8\x80"}) {
        // The tree is built anew from the parsed document in each round, so a failure comes from
        // this round's name alone.
        XML_TREE_NODE copy = BuildXmlTree(parsed);
        copy.children[0].caption = QString::fromUtf8(bad);
        EXPECT_FALSE(WriteXmlTree(copy, parsed, out, &error)) << bad;
        EXPECT_TRUE(error.contains(QString::fromUtf8(bad))) << error.toStdString();
    }
    XML_TREE_NODE attr = BuildXmlTree(parsed);
    attr.children[0].data->names << "9lives";
    attr.children[0].data->values << "v";
    EXPECT_FALSE(WriteXmlTree(attr, parsed, out, &error));

    // Text a user typed outside the code page goes as character references.
    XML_TREE_NODE typed = BuildXmlTree(parsed);
    typed.children[0].data->text = QString::fromUtf8("€ and 一");
    typed.children[0].data->names << "q";
    // A line break in a value has to go out as "&#xa;". Written as it is, it would come back as a
    // blank, because XML folds line breaks in attribute values.
    typed.children[0].data->values << "\"<&>\n";
    ASSERT_TRUE(WriteXmlTree(typed, parsed, out, &error));
    // The file declares no encoding and so is written in Windows-1251: the euro sign has a byte
    // there, 0x88, while the other character has none and becomes a reference. The formerly empty
    // tag is opened to take the text.
    EXPECT_TRUE(out.contains("<b q=\"&quot;&lt;&amp;&gt;&#xa;\">\x88 and &#x4e00;</b>")) << out.constData();
    PARSED_XML again;
    ASSERT_TRUE(ParseResourceXml(out, again, &error)) << error.toStdString();
    // Byte and reference must both lead back to the typed characters, or the next opening would
    // show another text.
    EXPECT_EQ(again.document.documentElement().firstChildElement("b").text(), QString::fromUtf8("€ and 一"));
}

TEST(ResourceXmlTree, NoRootAndPlaceholders)
{
    PARSED_XML parsed;
    ASSERT_TRUE(ParseResourceXml("<?xml version=\"1.0\"?>\n<!--c-->\n<r/>", parsed, nullptr));
    XML_TREE_NODE placeholder;
    // A node with this caption and no data stands for a missing root. The writer puts out what
    // stood before the root and no element, and reports success.
    placeholder.caption = NoDataCaption;
    QByteArray out;
    ASSERT_TRUE(WriteXmlTree(placeholder, parsed, out, nullptr));
    EXPECT_EQ(out, QByteArray("<?xml version=\"1.0\"?>\n<!--c-->\n"));
    XML_TREE_NODE named;
    named.caption = "fresh";
    named.data = std::make_unique<NODE_DATA>();
    // An empty parsed document means there is no file to follow, so nothing is added around the
    // element, not even a declaration, and only the closing line break comes with it.
    ASSERT_TRUE(WriteXmlTree(named, PARSED_XML(), out, nullptr));
    EXPECT_EQ(out, QByteArray("<fresh/>\n"));

    QString error;
    EXPECT_FALSE(ParseResourceXml("<a><b></a>", parsed, &error));
    EXPECT_FALSE(error.isEmpty());
    // An empty file is no XML, though the text page takes it as text, so it can still be opened
    // there.
    EXPECT_FALSE(ParseResourceXml("", parsed, &error));
}

TEST(ResourceXmlTree, NewNamesAndDropZones)
{
    EXPECT_EQ(NextNewNodeName({}, false), "New_node_");
    EXPECT_EQ(NextNewNodeName({}, true), "New_node_1");
    // The highest number after the prefix counts, whatever the case of its letters: "new_NODE_7"
    // leads to 8. "New_node_x" has no number and "other9" not the prefix, so both are passed over.
    EXPECT_EQ(NextNewNodeName({"New_node_1", "new_NODE_7", "New_node_x", "other9"}, true), "New_node_8");
    // Zone 0 is the upper edge of a row, 1 the lower and 2 the middle. The lower edge begins only
    // past the height less B: in the 21-pixel row, 21 - 6 = 15 is still middle and 16 is not, and
    // in the 16-pixel row 12 is middle and 13 is not.
    struct Zone {
        int y, zone;
    };
    // A 21-pixel row: B = 6.
    for (const Zone& z : std::vector<Zone>{{0, 0}, {5, 0}, {6, 2}, {15, 2}, {16, 1}, {20, 1}})
        EXPECT_EQ(DropZone(0, 21, z.y), z.zone) << z.y;
    // A 16-pixel row: B = 4.
    for (const Zone& z : std::vector<Zone>{{3, 0}, {4, 2}, {12, 2}, {13, 1}})
        EXPECT_EQ(DropZone(0, 16, z.y), z.zone) << z.y;
}

} // namespace

namespace {

// A one-element document that names the element and an attribute so, in a
// file whose document type declares an entity (then the stream reader reads
// the attributes too), as the editor reads it.
bool ReadsBack(const QString& name)
{
    // The placeholder occurs twice and a single arg() fills both, so the name is tried as an
    // element and as an attribute at once.
    const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE r [<!ENTITY e \"x\">]>\n"
                                       "<r><%1 %1=\"&e;\"/></r>\n")
                            .arg(name);
    PARSED_XML parsed;
    return ParseResourceXml(xml.toUtf8(), parsed, nullptr);
}

} // namespace

// Whatever name the writer takes, the editor reads back: one rule for both.
TEST(ResourceXmlName, EveryNameTheWriterTakesIsReadBack)
{
    struct Case {
        const char* name;
        bool taken;
    };
    // A colon may part a name once, and each side must be a name in itself, so "a:1" fails for its
    // digit. Being a letter outside ASCII is not enough either: some are taken and others not, and
    // the writer has to follow what the reader does.
    const Case cases[] = {
        {"a", true}, {"a:b", true}, {"_a.b-c9", true}, {"xml:lang", true}, {"\xd0\x90\xd1\x8f", true},
        {"a:b:c", false}, {":a", false}, {"a:", false}, {"x:y:z", false}, {"k:", false}, {"a:1", false},
        {"1a", false}, {"-a", false}, {"", false},
        {"\xd1\x9d", false}, {"\xd0\x8d", false}, {"\xd0\x80", false}, {"\xd1\x90", false},
        {"\xc4\xb2ssel", false}, {"a\xd1\x9d", false}, {"\xf0\x9f\x98\x80", false},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsResourceXmlName(name, RESOURCE_CODEPAGE::Utf8), c.taken);
        if (name.isEmpty())
            continue;
        EXPECT_EQ(ReadsBack(name), c.taken);
        // Without a document type the start tags are read apart: alike.
        PARSED_XML plain;
        // The same answer is required on the other way of reading, or a name could be saved in a
        // file without a document type and then not be opened again.
        EXPECT_EQ(ParseResourceXml(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r><a %1=\"1\"/></r>").arg(name).toUtf8(), plain, nullptr), c.taken);
    }
    // Every character of the BMP, first and second in a name.
    int refused = 0;
    // The counter is wider than 16 bits, as a char16_t would wrap to 0 before it reached the limit
    // and the loop would not end.
    for (char32_t u = 1; u < 0x10000; ++u) {
        // Half of a surrogate pair is no character by itself, and turning it into UTF-8 would put
        // another one in its place.
        if (QChar::isSurrogate(u))
            continue;
        const QChar c = QChar(char16_t(u));
        for (const QString& name : {QString(c) + QLatin1Char('a'), QStringLiteral("a") + c}) {
            // Only one direction is checked here: a name the writer takes must be read. Names it
            // refuses are not parsed at all, as the left side of the condition already decides.
            if (IsResourceXmlName(name, RESOURCE_CODEPAGE::Utf8) && !ReadsBack(name))
                ++refused;
        }
    }
    EXPECT_EQ(refused, 0);
}

// An element name longer than the writer writes: the stream reader refuses
// most such names, and the few it reads are refused with them, so that
// what opens as a tree can be written back.
TEST(ResourceXmlRead, AnElementNameTooLongToWriteIsRefusedWhenRead)
{
    // The lengths just past the limit are the ones that matter, since there the stream reader's
    // own limit and the writer's do not quite meet.
    for (const qsizetype length : {ResourceXmlMaxElementName, ResourceXmlMaxElementName + 1,
                                   ResourceXmlMaxElementName + 2, ResourceXmlMaxElementName + 3}) {
        SCOPED_TRACE(length);
        PARSED_XML parsed;
        const bool read = ParseResourceXml("<r><" + QByteArray(length, 'n') + "/></r>", parsed, nullptr);
        EXPECT_EQ(read, length <= ResourceXmlMaxElementName);
        if (read) {
            QByteArray out;
            // A name of just the greatest length must pass the writer too, which shows that the
            // limit used when reading is not above the one used when writing.
            EXPECT_TRUE(WriteXmlTree(BuildXmlTree(parsed), parsed, out, nullptr));
        }
    }
}

// Tags an entity brings stand nowhere in the text: a file whose document
// type declares such an entity gives each element its own attributes.
TEST(ParseResourceXml, AnEntityOfMarkupTakesNoTagsAttributes)
{
    // The text holds the tags r and y, but the document also gets an x from the entity. If tags
    // were matched to elements by counting, x would take the attributes of y.
    const QByteArray file = "<!DOCTYPE r [<!ENTITY e \"<x b='2'/>\">]><r>&e;<y a=\"1\"/></r>";
    PARSED_XML parsed;
    QString error;
    // Refusing the file is a valid outcome too. What may not happen is that it is read with
    // attributes on the wrong element.
    if (!ParseResourceXml(file, parsed, &error))
        return; // shown as text: nothing of it is written
    const QDomElement y = parsed.document.documentElement().lastChildElement(QStringLiteral("y"));
    ASSERT_FALSE(y.isNull());
    EXPECT_EQ(y.attribute(QStringLiteral("a")), "1");
    EXPECT_FALSE(y.hasAttribute(QStringLiteral("b")));
}

namespace {

// Finds the nth child, from zero, with this caption. The pointer leads into the vector of
// children, so it holds only until a child is added or removed.
XML_TREE_NODE* Child(XML_TREE_NODE& node, const QString& caption, int nth = 0)
{
    for (XML_TREE_NODE& child : node.children)
        if (child.caption == caption && nth-- == 0)
            return &child;
    ADD_FAILURE() << "no child " << caption.toStdString();
    // The node itself is returned on failure, so callers may dereference the result without a
    // check; the failure is already recorded.
    return &node;
}

} // namespace

// A value changed on the tree rewrites that value only: the layout, quotes,
// references, blank lines and tags of everything else stay as written.
TEST(ResourceXmlBytes, AnEditOnTheTreeChangesOnlyWhatWasEdited)
{
    // The file mixes what a formatter would even out: a tab and blanks for indents, one LF among
    // CR LF lines, both kinds of quotes, an empty element with an end tag, and blanks inside tags.
    const QByteArray file = "<?xml version='1.0'?>\r\n"
                            "<cfg  id='7' >\r\n"
                            "\t<z a=\"1\" b='x'/>\r\n"
                            "    <e k=\"v\"></e>\n"
                            "\r\n"
                            "  <t>&gt; &quot;q&quot; &#x41;</t>  <u/>\r\n"
                            "  <!-- note -->\r\n"
                            "  <?pi  data?>\r\n"
                            "</cfg >\r\n";
    struct Row {
        const char* name;
        std::function<void(XML_TREE_NODE&)> edit;
        QByteArray expected;
    };
    QByteArray changedValue = file;
    // The quotes of the untouched b stay single. Only the value of a is replaced between its own.
    changedValue.replace("<z a=\"1\" b='x'/>", "<z a=\"2\" b='x'/>");
    QByteArray changedText = file;
    // The typed "&" must be escaped, and the text goes between the two tags that already stand
    // there.
    changedText.replace("<e k=\"v\"></e>", "<e k=\"v\">new &amp; text</e>");
    QByteArray added = file;
    // A new element has no layout of its own and takes that of the element before it: the tab as
    // indent and CR LF as break.
    added.replace("\t<z a=\"1\" b='x'/>\r\n", "\t<z a=\"1\" b='x'/>\r\n\t<n m=\"1\"/>\r\n");
    QByteArray removed = file;
    // The whole line goes, indent and break included, so that no blank line is left behind.
    removed.replace("\t<z a=\"1\" b='x'/>\r\n", "");
    QByteArray rootValue = file;
    // A changed value is written in double quotes, even where the old one stood in single quotes.
    rootValue.replace("id='7'", "id=\"8\"");
    const Row rows[] = {
        {"nothing edited", [](XML_TREE_NODE&) {}, file},
        {"a value", [](XML_TREE_NODE& r) { SetAttribute(*Child(r, "z"), "a", "2"); }, changedValue},
        {"a root value", [](XML_TREE_NODE& r) { SetAttribute(r, "id", "8"); }, rootValue},
        {"a text", [](XML_TREE_NODE& r) { Child(r, "e")->data->text = "new & text"; }, changedText},
        {"an element added",
         [](XML_TREE_NODE& r) {
             XML_TREE_NODE n;
             n.caption = "n";
             n.data = std::make_unique<NODE_DATA>();
             n.data->names << "m";
             n.data->values << "1";
             // The node is moved into place because it owns its data and can't be copied. Position
             // 1 puts it right behind z.
             r.children.insert(r.children.begin() + 1, std::move(n));
         },
         added},
        {"an element deleted", [](XML_TREE_NODE& r) { r.children.erase(r.children.begin()); }, removed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray written = Written(file, row.edit);
        EXPECT_EQ(written.toStdString(), row.expected.toStdString());
        PARSED_XML again;
        EXPECT_TRUE(ParseResourceXml(written, again, nullptr));
    }
}

// A text that refers to an entity goes back with its references as
// written while it is untouched; an edited one holds what was typed.
TEST(ResourceXmlBytes, EntityReferencesInAnUntouchedTextStay)
{
    // The tree shows the expanded text, so f reads "Version 1.2 of the route". Writing that back
    // would cut the tie to the entity, and a later change of ver would no longer reach the line.
    const QByteArray file = "<!DOCTYPE r [\n<!ENTITY ver \"1.2\">\n]>\n"
                            "<r>\n <e>&ver;</e>\n <f>Version &ver; of the route</f>\n <g k=\"1\"/>\n</r>\n";
    QByteArray expected = file;
    expected.replace("<g k=\"1\"/>", "<g k=\"2\"/>");
    EXPECT_EQ(Written(file, [](XML_TREE_NODE& r) { SetAttribute(*Child(r, "g"), "k", "2"); }).toStdString(),
              expected.toStdString());
    // The element's own value edited, its text not.
    QByteArray attribute = file;
    // Here the element itself is edited, so its start tag is rewritten, but that must not take the
    // untouched text with it.
    attribute.replace("<f>", "<f n=\"1\">");
    EXPECT_EQ(Written(file,
                      [](XML_TREE_NODE& r) {
                          Child(r, "f")->data->names << "n";
                          Child(r, "f")->data->values << "1";
                      })
                  .toStdString(),
              attribute.toStdString());
}

// An entity of markup declared but not referred to changes nothing of how
// the tags are read: their attributes in the order written, as values.
TEST(ParseResourceXml, AnEntityOfMarkupDeclaredOnlyReadsTagsApart)
{
    // The entity f leads to markup through e, but neither is referred to in the root, so no
    // element comes from outside the text and the tags can be matched by counting.
    const QByteArray file = "<!DOCTYPE r [<!ENTITY e \"<q/>\"><!ENTITY f \"&e;\">]>\n"
                            "<r z=\"1\" a=\"&lt;2\" m='3'>\n <i k=\"1\"/>\n <i  k='2'/>\n</r>\n";
    PARSED_XML parsed;
    ASSERT_TRUE(ParseResourceXml(file, parsed, nullptr));
    ASSERT_FALSE(parsed.attributeOrder.empty());
    EXPECT_EQ(parsed.attributeOrder[0], QStringList({"z", "a", "m"}));
    // The value is kept with its reference resolved, while the edit below still leaves "&lt;2" in
    // the file as written.
    EXPECT_EQ(parsed.document.documentElement().attribute("a"), "<2");
    const QByteArray edited = Written(file, [](XML_TREE_NODE& r) { SetAttribute(*Child(r, "i", 1), "k", "9"); });
    QByteArray expected = file;
    // The two blanks before k stay, as only the value with its quotes is replaced.
    expected.replace("<i  k='2'/>", "<i  k=\"9\"/>");
    EXPECT_EQ(edited.toStdString(), expected.toStdString());
}
