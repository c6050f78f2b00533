/*
 * Checks the text that script trees are written as, and that reading this text restores the same
 * tree. Trees are built by hand with Free or read with LoadRoute, written with WriteDocument and
 * compared byte for byte. Without a template the nodes are free and keep both tags; with the
 * fixture template loaded first, the bound nodes follow its rules. The tests also pin down the
 * length that ConvertToText returns and what the write flag does to the stored copy.
 */
#include "ScriptTestSupport.h"

using namespace kestrin;
using namespace kestrin::test;

class WriterTest : public ScriptTest {
protected:
    // The constructor already hangs the node in the parent's tree, so callers may ignore the
    // result or use it as the parent of the next node, and do not delete it.
    CScriptFreeItem* Free(CScriptBaseItem* parent, const char* name)
    {
        auto* n = new CScriptFreeItem(parent, POS_INSIDE);
        n->SetName(name);
        return n;
    }
};

TEST_F(WriterTest, FreeNodesAlwaysUseTwoTags)
{
    CScript& doc = ScriptDocument();
    Free(&doc, "x")->SetAttribute("a", "1");
    EXPECT_EQ(WriteDocument(doc), QByteArray("<x a=1></x>\r\n"));
    // Eleven bytes of tags plus the line end; no terminating zero is counted.
    EXPECT_EQ(WriteDocument(doc).size(), 13);
    // Without this, x would still stand before the nodes of the next check.
    doc.Clear(false);

    Free(Free(&doc, "a"), "b");
    // A child moves to a line of its own, indented by one tab per level, and the closing tag
    // returns to the parent's indent.
    EXPECT_EQ(WriteDocument(doc), QByteArray("<a>\r\n\t<b></b>\r\n</a>\r\n"));
    doc.Clear(false);

    Free(&doc, "");
    EXPECT_EQ(WriteDocument(doc), QByteArray("<></>\r\n"));
}

TEST_F(WriterTest, TextsSlashesAndApostrophes)
{
    CScript& doc = ScriptDocument();
    CScriptFreeItem* a = Free(&doc, "a");
    a->SetOwnText(" lead");
    CScriptFreeItem* b = Free(&doc, "b");
    b->SetAttribute("p", "dir/");
    Free(&doc, "c")->SetOwnText("plain");
    const QByteArray text = WriteDocument(doc);
    // The leading blank forces apostrophes around the text, the slash at the end of a value needs
    // a blank before ">", and plain text needs neither.
    EXPECT_EQ(text, QByteArray("<a>' lead'</a>\r\n<b p=dir/ ></b>\r\n<c>plain</c>\r\n"));
    ASSERT_EQ(LoadRoute(text), 0);
    CScriptBaseItem* n = doc.GetFirstChild();
    EXPECT_EQ(n->OwnText(), " lead");
    EXPECT_EQ(n->GetNext()->Attribute(0).value, "dir/");
    EXPECT_EQ(n->GetNext()->GetNext()->OwnText(), "plain");
}

// Whatever the user typed as a text reads back the same: what the reader
// would cut (blanks and control bytes at the end) or take as the enclosing
// apostrophes is written enclosed, in a node alone and before a child.
TEST_F(WriterTest, EveryTextReadsBackAsItWasTyped)
{
    // The explicit length 4 keeps the zero byte, at which the constructor from a plain C string
    // would stop.
    const QByteArray texts[] = {
        "'quoted'", "''", "'", "'x", "x'", "tail  ", "tab\t", "line\r\n", QByteArray("nul\0", 4), "bell\x07",
        "\x01lead", "\x1f", "  ", "'' ", "it's", "a'b'c", "' lead and tail '",
    };
    CScript& doc = ScriptDocument();
    for (const QByteArray& own : texts) {
        for (const bool withChild : {false, true}) {
            // Percent encoding makes control bytes and blanks visible in a failure message.
            SCOPED_TRACE(own.toPercentEncoding().toStdString() + (withChild ? " before a child" : ""));
            doc.Clear(false);
            CScriptFreeItem* a = Free(&doc, "a");
            a->SetOwnText(own);
            if (withChild)
                Free(a, "b");
            const QByteArray text = WriteDocument(doc);
            ASSERT_EQ(LoadRoute(text), 0) << text.constData();
            ASSERT_TRUE(doc.GetFirstChild());
            EXPECT_EQ(doc.GetFirstChild()->OwnText(), own) << text.toPercentEncoding().constData();
            EXPECT_EQ(doc.GetFirstChild()->ChildCount(), withChild ? 1 : 0);
            // The tree now comes from the reader, so equal bytes show that a second round changes
            // nothing.
            EXPECT_EQ(WriteDocument(doc), text);
        }
    }
}

TEST_F(WriterTest, BoundNodesFollowTheirTemplate)
{
    ASSERT_TRUE(LoadFixtureTemplate());
    // Always_2_tags no: the empty form; Simple_text never: no text; an extra
    // without children is dropped and its parent then takes the empty form.
    ASSERT_EQ(LoadRoute("<eventlist name=main><stop at=1/><event kind=plain><mark>gone</mark></event><extra></extra></eventlist>"),
              0);
    EXPECT_EQ(WriteDocument(ScriptDocument()),
              QByteArray("<eventlist name=main>\r\n\t<stop at=1 />\r\n\t<event kind=plain>\r\n\t\t<mark></mark>\r\n"
                         "\t</event>\r\n</eventlist>\r\n"));
    // The extra is left out of the text but stays in the tree; its own conversion gives length 0.
    CScriptBaseItem* extra = ScriptDocument().GetFirstChild()->GetLastChild();
    EXPECT_EQ(extra->GetName(), "extra");
    EXPECT_EQ(extra->ConvertToText(nullptr, 0, 0), 0);
}

TEST_F(WriterTest, SizingAndShortBuffersGiveTheSameLength)
{
    ASSERT_TRUE(LoadFixtureTemplate());
    const QByteArray route = ReadData("route_city.txt");
    ASSERT_EQ(LoadRoute(route), 0);
    CScript& doc = ScriptDocument();
    // A null buffer of size 0 just asks for the length needed.
    const int n = doc.ConvertToText(nullptr, 0, 0);
    ASSERT_EQ(n, route.size());
    QByteArray shortBuffer(n - 1, '#');
    // A short buffer does not change the result: it is still the full length n, so a caller sees
    // the cut by comparing it with the buffer size.
    EXPECT_EQ(doc.ConvertToText(shortBuffer.data(), n - 1, 0), n);
    // All n - 1 bytes must be route text; neither a filler "#" nor a terminating zero may remain
    // in the buffer.
    EXPECT_EQ(shortBuffer, route.left(n - 1));
    QByteArray tiny(5, '#');
    EXPECT_EQ(doc.ConvertToText(tiny.data(), 5, 0), n);
    EXPECT_EQ(tiny, route.left(5));
}

TEST_F(WriterTest, RouteFixturesRoundTripByteForByte)
{
    ASSERT_TRUE(LoadFixtureTemplate());
    for (const char* name : {"route_city.txt", "route_intercity.txt", "route_free.txt"}) {
        SCOPED_TRACE(name);
        const QByteArray route = ReadData(name);
        // An empty route would pass the comparison below without testing anything.
        ASSERT_FALSE(route.isEmpty());
        ASSERT_EQ(LoadRoute(route), 0);
        EXPECT_EQ(WriteDocument(ScriptDocument()), route);
    }
}

TEST_F(WriterTest, SavingWithFlagZeroKeepsTheStoredCopyAndFlagOneReplacesIt)
{
    ASSERT_TRUE(LoadFixtureTemplate());
    ASSERT_EQ(LoadRoute(ReadData("route_free.txt")), 0);
    CScript& doc = ScriptDocument();
    ASSERT_EQ(doc.Tries().size(), 2u);
    // Makes the tree differ from the stored copy; otherwise both flags would seem to behave alike.
    doc.GetFirstChild()->SetAttribute("name", "other");
    const QByteArray before = doc.StoredCopy();
    WriteDocument(doc, 0);
    EXPECT_EQ(doc.StoredCopy(), before);
    const QByteArray saved = WriteDocument(doc, 1);
    EXPECT_EQ(doc.StoredCopy(), saved);
    EXPECT_EQ(doc.Tries()[0].pending, 0);
    EXPECT_EQ(doc.Tries()[1].pending, 1);
}

TEST_F(WriterTest, OwnTextBeforeTheFirstChildIsWrittenAndReadBack)
{
    CScript& doc = ScriptDocument();
    struct Case {
        const char* route;
        // Counts direct children, so the second route has two, b and c.
        int children;
    } cases[] = {{"<a>intro<b></b></a>", 1}, {"<a>' lead'<b>x</b><c></c></a>", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        ASSERT_EQ(LoadRoute(c.route), 0);
        const QByteArray own = doc.GetFirstChild()->OwnText();
        // An empty text would make the comparison after reloading meaningless.
        ASSERT_FALSE(own.isEmpty());
        const QByteArray text = WriteDocument(doc);
        ASSERT_EQ(LoadRoute(text), 0) << text.constData();
        EXPECT_EQ(doc.GetFirstChild()->OwnText(), own);
        EXPECT_EQ(doc.GetFirstChild()->ChildCount(), c.children);
        EXPECT_EQ(WriteDocument(doc), text);
    }
    ASSERT_EQ(LoadRoute("<a>intro<b></b></a>"), 0);
    // The text stays on the line of the opening tag. The line end and tab before the child are
    // layout, which the reader cuts again, as the loop above shows by getting the same own text
    // back.
    EXPECT_EQ(WriteDocument(doc), QByteArray("<a>intro\r\n\t<b></b>\r\n</a>\r\n"));
}
