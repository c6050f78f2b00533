// Navigator files of any bytes, from seeds cut and bit-flipped, through the
// resource editor's text page, XML views and an apply of the tree (run under
// ASan/UBSan): what is written parses again and writes itself unchanged.

#include "tests/link/DataTestSupport.h"

#include "library/MessagesSystem.h"
#include "loading/ResourceText.h"
#include "loading/ResourceXml.h"
#include "loading/ResourceXmlTree.h"
#include "loading/ui/ResourceEditorF.h"
#include "platform/TextCodec.h"

#include <QApplication>
#include <QLabel>
#include <QRandomGenerator>

using namespace kestrin;

namespace {

// QApplication keeps a reference to argc and uses argv for as long as it lives, so both stay at
// namespace scope instead of inside the set-up function.
int argc = 1;
char arg0[] = "kestrin";
char* argv[] = {arg0, nullptr};

std::vector<QByteArray> Seeds()
{
    // The explicit length of the binary sample keeps the bytes after its embedded zero, where a
    // plain literal would stop.
    std::vector<QByteArray> seeds = {
        toCp1251(QString::fromUtf8("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<!--Меню-->\r\n"
                                   "<menu a=\"1\" b='2'>\r\n <item k=\"&amp;&lt;\">Текст</item>\r\n"
                                   " <m>x<b/>y<!--c--><![CDATA[z]]>]]&gt;</m>\r\n <?pi d?>\r\n</menu>\r\n")),
        "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?><r x=\"\xD0\x94\"><s>\xD0\x94\xD0\xB0</s></r>",
        "<!DOCTYPE r [<!ENTITY e \"v\">]><r>&e;<x/></r>",
        "<a><b/><b/><c>t</c></a>",
        "<a xmlns:p=\"u\"><p:b p:c=\"1\"/></a>",
        "<a>&#x98;&#233;\x98\xA0</a>",
        QByteArray("bin\0ary\r\x1b", 10),
        "plain text\r\nline two\n\n\rlast",
        "{\\rtf1 not rich}\r\n",
        "",
    };
    // The fixed seed makes each run produce the same files, so a failure can be repeated.
    QRandomGenerator random(16);
    // The count is taken before the list grows, so only the ten originals are mutated: 10 + 10 *
    // 150 = 1510 files.
    const size_t base = seeds.size();
    for (size_t s = 0; s < base; ++s)
        for (int k = 0; k < 150; ++k) {
            QByteArray m = seeds[s];
            // A cut leaves between 1 and size bytes, so it never empties the file and may remove
            // nothing.
            if (m.size() > 1 && random.bounded(3) == 0)
                m.truncate(random.bounded(int(m.size())) + 1);
            // Counting down through zero gives one to three flips for a draw of 0 to 2. An empty
            // file skips the loop, as there is no index to draw.
            for (int flips = random.bounded(3); flips >= 0 && !m.isEmpty(); --flips)
                m[random.bounded(int(m.size()))] ^= char(1 << random.bounded(8));
            seeds.push_back(m);
        }
    return seeds;
}

// Parses, builds the tree and writes it back with no edit between. An empty result can also mean a
// failed parse, so callers look at the flag.
QByteArray WriteUnchanged(const QByteArray& bytes, bool* parsed)
{
    PARSED_XML xml;
    *parsed = ParseResourceXml(bytes, xml, nullptr);
    if (!*parsed)
        return {};
    QByteArray out;
    EXPECT_TRUE(WriteXmlTree(BuildXmlTree(xml), xml, out, nullptr));
    return out;
}

TEST(ResourceEditorCorpus, TextAndXmlRoundTrips)
{
    for (const QByteArray& file : Seeds()) {
        const RESOURCE_TEXT page = BuildResourceText(file);
        const QByteArray applied = ResourceTextToBytes(ResourceTextAsRead(page));
        // A page applied once shows and applies the same again; a text file as read.
        EXPECT_EQ(ResourceTextToBytes(ResourceTextAsRead(BuildResourceText(applied))), applied)
            << file.toHex().constData();
        // Only text pages must give back the input exactly; other bytes need only settle after the
        // first apply.
        if (page.isText) {
            EXPECT_TRUE(BuildResourceText(applied).isText);
            EXPECT_EQ(applied, file) << file.toHex().constData();
        }
        bool parsed = false;
        const QByteArray written = WriteUnchanged(file, &parsed);
        if (!parsed)
            continue;
        bool again = false;
        // If the second parse fails, the result is empty and differs from any non-empty first
        // output.
        EXPECT_EQ(WriteUnchanged(written, &again), written) << file.toHex().constData();
        EXPECT_TRUE(again || written.isEmpty() || !BuildResourceText(written).isText) << file.toHex().constData();
    }
}

class ResourceEditorFormCorpus : public DataFixture {
public:
    static void SetUpTestSuite()
    {
        // Widgets need an application object and a process may hold only one, so an existing one
        // is reused.
        if (!qApp)
            new QApplication(argc, argv);
    }
};

TEST_F(ResourceEditorFormCorpus, EveryFileThroughThePagesAndAnApply)
{
    CScriptedResponder boxes;
    ScopedResponder scoped(boxes);
    // Declared after the responder, so the form is destroyed first. It serves every file, carrying
    // its state from one to the next.
    TResourceEditorForm form(*data);
    form.m_sDeviceFileName = QStringLiteral("sd:f");
    form.m_bEditing = true;
    const std::vector<QByteArray> seeds = Seeds();
    // Every third file is taken, 504 of 1510: four originals and fifty variants of each seed.
    for (size_t i = 0; i < seeds.size(); i += 3) {
        form.m_TransferCopy = seeds[i];
        form.RefreshViews(TResourceEditorForm::RV_ALL);
        if (!form.m_bIsXML) {
            EXPECT_NE(form.FormatPane->text(), "Format: XML");
            continue;
        }
        const QByteArray before = form.m_Document;
        // No node is edited; the flag alone stands for a change.
        form.m_bTreeChanged = true;
        // A refused save is accepted, and the text save below still runs.
        if (form.SaveTreeToBuffer(true)) {
            EXPECT_TRUE(form.m_bDocumentChanged);
            // The tree rebuilt from what was written writes the same bytes.
            const QByteArray written = form.m_Document;
            // Feeds the saved bytes back as a newly received file, so the second save starts from
            // them.
            form.m_TransferCopy = written;
            form.RefreshViews(TResourceEditorForm::RV_ALL);
            form.m_bTreeChanged = true;
            if (form.m_bIsXML && form.SaveTreeToBuffer(true)) {
                EXPECT_EQ(form.m_Document, written) << before.toHex().constData();
            }
        }
        form.SaveTextToBuffer();
    }
}

} // namespace
