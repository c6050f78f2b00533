/*
 * These tests pin down how script nodes are addressed, read, changed, moved, copied and walked.
 * Trees are either built by hand under the shared script and template documents or loaded from
 * text, template first and route second, because the route's nodes take their rules from the
 * template. Most checks then go through a path: steps ending in a slash pick nodes, and what
 * follows the last slash names an attribute. Several tests also check the tree after a refused
 * call, since some refusals change nothing while others leave the nodes already made.
 */
#include "ScriptTestSupport.h"

using namespace kestrin;
using namespace kestrin::test;

class PathsTest : public ScriptTest {
protected:
    // The constructor links the node under its parent as the last child, so the order of calls is
    // the order of siblings that the indexes rely on. The tree owns the node while it is linked.
    CScriptFreeItem* Free(CScriptBaseItem* parent, const char* name)
    {
        auto* n = new CScriptFreeItem(parent, POS_INSIDE);
        n->SetName(name);
        return n;
    }
    int CountNamed(CScriptBaseItem* parent, const char* name)
    {
        int n = 0;
        // Looks at direct children only; each comparison adds 0 or 1.
        for (CScriptBaseItem* c = parent->GetFirstChild(); c; c = c->GetNext())
            n += c->GetName() == name;
        return n;
    }
};

TEST_F(PathsTest, IndexesCountFromEitherEnd)
{
    CScript& doc = ScriptDocument();
    CScriptFreeItem* a = Free(&doc, "a");
    CScriptFreeItem* b0 = Free(a, "b");
    Free(a, "c");
    CScriptFreeItem* b1 = Free(a, "b");
    b0->SetOwnText("first");
    b1->SetOwnText("second");
    QByteArray last, value;
    // A negative index counts back from the last node of that name, so with two nodes b, -1 means
    // b[1]. The c between them is not counted.
    EXPECT_EQ(CScriptBaseItem::ResolvePath(&doc, "a/b[-1]/", last, false), b1);
    EXPECT_EQ(CScriptBaseItem::ResolvePath(&doc, "a/b[1]/", last, false), b1);
    EXPECT_EQ(CScriptBaseItem::ResolvePath(&doc, "a/b/", last, false), b0);
    // An index that is not a number reads as 0.
    EXPECT_EQ(CScriptBaseItem::ResolvePath(&doc, "a/b[x]/", last, false), b0);
    // With two nodes b the lowest valid index is -2, so -3 finds nothing and does not fall back to
    // the first.
    EXPECT_EQ(CScriptBaseItem::ResolvePath(&doc, "a/b[-3]/", last, false), nullptr);
    // b[-2] is the first b, the two dots go up to a, and the empty step between the slashes leads
    // back to the document, where a is found again.
    EXPECT_EQ(CScriptBaseItem::ResolvePath(&doc, "a/b[-2]/..//a/", last, false), a);
    // Text after the last slash is not looked up as a node. It comes back in last, and the result
    // is the node that would hold it.
    EXPECT_EQ(CScriptBaseItem::ResolvePath(&doc, "a/b/x", last, false), b0);
    EXPECT_EQ(last, "x");
    // A path that ends in a slash leaves the attribute name empty, which reads the node's own
    // text.
    EXPECT_TRUE(doc.GetAttribute("a/b[1]/", value));
    EXPECT_EQ(value, "second");
    EXPECT_TRUE(doc.GetAttribute("$S:/a/b/", value));
    EXPECT_EQ(value, "first");
    // The index is written only when siblings share the name: b1 needs [1], while a, the only one
    // of its name, gets none.
    EXPECT_EQ(b1->GetFullName(1), "/a/b[1]");
    EXPECT_EQ(b1->GetFullName(2), "$S:/a/b[1]");
    EXPECT_EQ(a->GetFullName(2), "$S:/a");
}

TEST_F(PathsTest, CreationAppendsWhatTheIndexAsksFor)
{
    CScript& tdoc = TemplateDocument();
    CScriptBaseItem* a = new CScriptTmplItem(&tdoc, POS_INSIDE);
    a->SetName("a");
    a->SetAttribute("n", "1");
    for (int i = 0; i < 2; ++i)
        (new CScriptTmplItem(a, POS_INSIDE))->SetName("b");
    QByteArray last;
    // Index 5 needs six nodes. Two exist, so four are appended and the count becomes 6.
    ASSERT_TRUE(CScriptBaseItem::ResolvePath(&tdoc, "a/b[5]/", last, true));
    EXPECT_EQ(CountNamed(a, "b"), 6);
    // With no c present, creation can satisfy -1 by adding one node, but -2 is refused and must
    // not leave a node behind.
    EXPECT_EQ(CScriptBaseItem::ResolvePath(&tdoc, "a/c[-2]/", last, true), nullptr);
    EXPECT_EQ(CountNamed(a, "c"), 0);
    ASSERT_TRUE(CScriptBaseItem::ResolvePath(&tdoc, "a/c[-1]/", last, true));
    EXPECT_EQ(CountNamed(a, "c"), 1);
}

TEST_F(PathsTest, ReadAndWriteByPath)
{
    CScript& doc = ScriptDocument();
    CScriptFreeItem* a = Free(&doc, "a");
    Free(a, "kid");
    QByteArray value;
    EXPECT_FALSE(a->GetAttribute("", value)) << "a node with a written child has no simple text";
    EXPECT_TRUE(a->GetAttribute("@", value));
    EXPECT_EQ(value, "a");
    EXPECT_TRUE(a->GetAttribute("#", value));
    // The number sign can be read but not written, whereas the at sign reads and also renames the
    // node.
    EXPECT_FALSE(a->SetAttributeByPath("#", "x"));
    EXPECT_TRUE(a->SetAttributeByPath("@", "renamed"));
    EXPECT_EQ(a->GetName(), "renamed");
    EXPECT_TRUE(a->SetAttributeByPath("kid/v", "1"));
    EXPECT_TRUE(a->GetAttribute("kid/v", value));
    // Writing an attribute does not create the node it should belong to, so a still has just the
    // one child.
    EXPECT_FALSE(a->SetAttributeByPath("missing/v", "1"));
    EXPECT_EQ(a->ChildCount(), 1);
    // Only one name and "/" creates the node, and that in the template document.
    CScriptBaseItem* t = new CScriptTmplItem(&TemplateDocument(), POS_INSIDE);
    t->SetName("t");
    EXPECT_FALSE(t->SetAttributeByPath("x/y/", "text"));
    EXPECT_EQ(t->ChildCount(), 0);
    // The node is created before its text is refused, so a false result here does not mean that
    // the tree is unchanged.
    EXPECT_FALSE(t->SetAttributeByPath("x/", "text")) << "a template node never has simple text";
    EXPECT_EQ(t->ChildCount(), 1);
}

TEST_F(PathsTest, TemplateValues)
{
    // The escapes in a setting are decoded after it is fetched, just as in a plain attribute: the
    // backslash and underscore become a space.
    host.settings["Greeting"] = "Hello\\_there";
    CScriptBaseItem* t = new CScriptTmplItem(&TemplateDocument(), POS_INSIDE);
    t->SetName("t");
    t->SetAttribute("plain", "a\\_b\\{c\\}");
    t->SetAttribute("key", "\\aGreeting:none");
    t->SetAttribute("missing", "\\aNoSuchKey:fallback");
    // Without a colon the fallback is empty. The attribute itself exists, so the caller's default
    // "x" is not used either.
    t->SetAttribute("nocolon", "\\aNoSuchKey");
    // The dollar sign marks hexadecimal: 1 * 16 + 15 = 31.
    t->SetAttribute("hex", "$1F");
    // Trailing junk spoils the whole number. The result is the caller's default -5, not 12.
    t->SetAttribute("bad", "12x");
    // The words match in either case and numbers are true unless zero. Other text gives the
    // default, which is why "abc" appears with both defaults.
    struct BoolCase {
        const char* text;
        bool def;
        bool expected;
    } bools[] = {{"YES", false, true}, {"True", false, true}, {"no", true, false}, {"FALSE", true, false},
                 {"0", true, false},   {"7", false, true},    {"abc", true, true}, {"abc", false, false}};
    EXPECT_EQ(CScriptBaseItem::GetAttributeText(t, "plain", ""), "a b<c>");
    EXPECT_EQ(CScriptBaseItem::GetAttributeText(t, "key", ""), "Hello there");
    EXPECT_EQ(CScriptBaseItem::GetAttributeText(t, "missing", ""), "fallback");
    EXPECT_EQ(CScriptBaseItem::GetAttributeText(t, "nocolon", "x"), "");
    EXPECT_EQ(CScriptBaseItem::GetAttributeText(t, "absent", "def"), "def");
    EXPECT_EQ(CScriptBaseItem::GetAttributeInt(t, "hex", 0), 31);
    EXPECT_EQ(CScriptBaseItem::GetAttributeInt(t, "bad", -5), -5);
    EXPECT_EQ(CScriptBaseItem::GetAttributeInt(t, "absent", 9), 9);
    for (const BoolCase& c : bools) {
        t->SetAttribute("flag", c.text);
        EXPECT_EQ(CScriptBaseItem::GetAttributeBool(t, "flag", c.def), c.expected) << c.text;
    }
}

TEST_F(PathsTest, Commands)
{
    CScript& tdoc = TemplateDocument();
    CScriptBaseItem* t = new CScriptTmplItem(&tdoc, POS_INSIDE);
    t->SetName("t");
    // Empty commands between semicolons are skipped and count as success.
    EXPECT_TRUE(CScriptBaseItem::ApplyCommands(t, " ; ;; "));
    // Commands run from left to right, and kid must be made first because setting kid/a would not
    // create it. Spaces around a command are dropped, so the stored value is "1" without the space
    // before the semicolon.
    EXPECT_TRUE(CScriptBaseItem::ApplyCommands(t, "+kid/; kid/a=1 ; b=2"));
    ASSERT_EQ(t->ChildCount(), 1);
    QByteArray value;
    EXPECT_TRUE(t->GetAttribute("kid/a", value));
    EXPECT_EQ(value, "1");
    // Removing an attribute or node that does not exist is still a success.
    EXPECT_TRUE(CScriptBaseItem::ApplyCommands(t, "-b;-nothing/;-kid/a"));
    EXPECT_EQ(t->FindAttribute("b"), -1);
    EXPECT_FALSE(t->GetAttribute("kid/a", value));
    // The first command that fails ends the run without undoing the earlier ones: c stays set and
    // d is never reached.
    EXPECT_FALSE(CScriptBaseItem::ApplyCommands(t, "c=3;novalue;d=4"));
    EXPECT_EQ(t->FindAttribute("c"), 0);
    EXPECT_EQ(t->FindAttribute("d"), -1);
    EXPECT_TRUE(CScriptBaseItem::ApplyCommands(t, "-kid/"));
    EXPECT_EQ(t->ChildCount(), 0);
    // The node running the commands and its parents stay.
    EXPECT_FALSE(CScriptBaseItem::ApplyCommands(t, "-../"));
    EXPECT_FALSE(CScriptBaseItem::ApplyCommands(t, "-/"));
    EXPECT_EQ(tdoc.GetFirstChild(), t);
    // A node shown in the tree is not removed.
    host.editTemplate = true;
    CScriptBaseItem::ApplyCommands(t, "+shown/");
    EXPECT_FALSE(CScriptBaseItem::ApplyCommands(t, "-shown/"));
    EXPECT_EQ(t->ChildCount(), 1);
}

TEST_F(PathsTest, CreationIsBounded)
{
    CScript& tdoc = TemplateDocument();
    CScriptBaseItem* t = new CScriptTmplItem(&tdoc, POS_INSIDE);
    t->SetName("t");
    // The index asks for a billion nodes. Creation stops at the limit, the command fails and a
    // message is shown, but the nodes made up to then stay in the tree.
    EXPECT_FALSE(CScriptBaseItem::ApplyCommands(t, "+x[999999999]/"));
    EXPECT_EQ(t->ChildCount(), ScriptMaxCreatedNodes);
    EXPECT_TRUE(SomeBoxContains("CScriptBaseItem::FindSubItem"));
}

TEST_F(PathsTest, UseTemplateFillsRequiredAttributesAndMinimalCopies)
{
    ASSERT_TRUE(LoadTemplate("<r This_is_root_item=yes>"
                             "<n Show_in_tree=yes Extra_add_operations=a=1\\nb=2>"
                             "<a This_is_attribute=yes Default=x></a>"
                             "<opt This_is_attribute=yes Required=no Default=y></opt>"
                             "<k Minimal_copy_count=2></k>"
                             "</n></r>"));
    // Loading keeps the value the route gives for a, leaves out opt because it is not required,
    // and adds the two copies of k.
    ASSERT_EQ(LoadRoute("<n a=kept></n>"), 0);
    CScriptBaseItem* n = ScriptDocument().GetFirstChild();
    QByteArray value;
    EXPECT_TRUE(n->GetAttribute("a", value));
    EXPECT_EQ(value, "kept");
    EXPECT_FALSE(n->GetAttribute("opt", value));
    EXPECT_EQ(n->ChildCount(), 2);

    CScriptBaseItem* tmpl = n->GetTemplateNode();
    auto* fresh = new CScriptStdItem(&ScriptDocument(), POS_INSIDE, tmpl);
    // With 1 and 0 the attributes are filled and no children are made. The extra operations and
    // the default both name a, and the default's x is what remains; b can come only from the
    // operations.
    CScriptBaseItem::UseTemplate(fresh, tmpl, 1, 0);
    EXPECT_TRUE(fresh->GetAttribute("b", value));
    EXPECT_TRUE(fresh->GetAttribute("a", value));
    EXPECT_EQ(value, "x");
    EXPECT_EQ(fresh->ChildCount(), 0);
    // The call with 2 and 1 adds the two copies of k. Attributes already present are not added
    // twice, so the count stays at a and b.
    CScriptBaseItem::UseTemplate(fresh, tmpl, 2, 1);
    EXPECT_EQ(fresh->ChildCount(), 2);
    EXPECT_EQ(fresh->AttributeCount(), 2);

    // Cleared so that the message found below can come only from the call with a null template.
    responder.boxes.clear();
    CScriptBaseItem::UseTemplate(fresh, nullptr, -1, 1);
    EXPECT_TRUE(SomeBoxContains("CScriptBaseItem::UseTemplate: Template=NULL"));
}

TEST_F(PathsTest, MinimalCopiesWithoutBoundStopAtTheLimit)
{
    ASSERT_TRUE(LoadTemplate("<r This_is_root_item=yes><n Show_in_tree=yes><k Minimal_copy_count=50000000></k></n></r>"));
    // Reaching the limit is reported in a message, but the load itself still returns 0.
    ASSERT_EQ(LoadRoute("<n></n>"), 0);
    EXPECT_EQ(ScriptDocument().GetFirstChild()->ChildCount(), ScriptMaxCreatedNodes);
    EXPECT_TRUE(SomeBoxContains("CScriptBaseItem::UseTemplate"));
}

TEST_F(PathsTest, TreeLinksAndMoves)
{
    CScript& doc = ScriptDocument();
    CScriptFreeItem* a = Free(&doc, "a");
    CScriptFreeItem* b = Free(a, "b");
    CScriptFreeItem* c = Free(&doc, "c");
    // Moving a node under its own descendant would cut both off from the document in a ring, so it
    // is refused and the links stay as they were.
    EXPECT_FALSE(a->MoveTo(b, POS_INSIDE));
    EXPECT_EQ(b->GetParent(), a);
    EXPECT_TRUE(c->MoveTo(b, POS_BEFORE));
    EXPECT_EQ(a->GetFirstChild(), c);
    // The distance is positive from a node up to its ancestor, here b to a to the document, and
    // negative the other way.
    EXPECT_EQ(CScriptBaseItem::GetDistance(b, &doc, 0), 2);
    EXPECT_EQ(CScriptBaseItem::GetDistance(&doc, b, 3), -2);
    // Siblings have no distance, as neither lies above the other. The smallest int stands for
    // that, a value no real depth can reach.
    EXPECT_EQ(CScriptBaseItem::GetDistance(b, c, 1), int(0x80000000u));
    EXPECT_EQ(CScriptBaseItem::GetCommonParent(b, c), a);
    // -1 means that no sibling shares the name, which differs from index 0, the first of several.
    EXPECT_EQ(b->GetSameNameIndex(), -1);
    // POS_NONE only unlinks the node. It no longer has a parent to delete it, so the test has to.
    EXPECT_TRUE(b->MoveTo(a, POS_NONE));
    EXPECT_EQ(b->GetParent(), nullptr);
    EXPECT_EQ(a->GetLastChild(), c);
    delete b;
    EXPECT_EQ(a->ChildCount(), 1);
}

TEST_F(PathsTest, CopyIntoItsOwnSubtreeIsRefused)
{
    CScript& doc = ScriptDocument();
    CScriptFreeItem* a = Free(&doc, "a");
    a->SetAttribute("v", "1");
    CScriptFreeItem* b = Free(a, "b");
    // Into its descendant, into itself, into its ancestor: each would copy
    // what it is copying.
    for (CScriptBaseItem* target : {static_cast<CScriptBaseItem*>(Free(b, "a")), static_cast<CScriptBaseItem*>(a)}) {
        EXPECT_FALSE(target->CopyFrom(a, false, false));
    }
    EXPECT_FALSE(a->CopyFrom(b->GetFirstChild(), false, false));
    // The only child is the one made in the loop's list, so the refused copies left nothing
    // behind.
    EXPECT_EQ(b->ChildCount(), 1);
    // Attributes alone may go anywhere.
    EXPECT_TRUE(b->GetFirstChild()->CopyFrom(a, true, false));
    EXPECT_EQ(b->GetFirstChild()->Attribute(0).value, "1");
    // A sibling takes the whole copy.
    CScriptFreeItem* c = Free(&doc, "a");
    ASSERT_TRUE(c->CopyFrom(a, false, false));
    // Comparing the written text covers names, attributes and the whole subtree at once.
    EXPECT_EQ(WriteDocument(*c), WriteDocument(*a));
}

TEST_F(PathsTest, ValueIterationWalksHiddenChildren)
{
    CScript& doc = ScriptDocument();
    ASSERT_TRUE(LoadTemplate("<r This_is_root_item=yes><n Show_in_tree=yes Simple_text=yes><h></h></n></r>"));
    ASSERT_EQ(LoadRoute("<n p=1 q=2>own<h z=3></h></n>"), 0);
    CScriptBaseItem* n = doc.GetFirstChild();
    QList<QPair<QByteArray, QByteArray>> pairs;
    QByteArray path, value;
    for (bool more = n->FirstValue(path, value); more; more = n->NextValue(path, value))
        pairs.append({path, value});
    // Own text comes first under an empty path, then the attributes p and q, then h/z from the
    // child.
    ASSERT_EQ(pairs.size(), 4);
    EXPECT_EQ(pairs[0], qMakePair(QByteArray(), QByteArray("own")));
    EXPECT_EQ(pairs[1], qMakePair(QByteArray("p"), QByteArray("1")));
    EXPECT_EQ(pairs[3], qMakePair(QByteArray("h/z"), QByteArray("3")));
}

TEST_F(PathsTest, ValueIterationIndexesSameNamedChildrenAmongOthers)
{
    CScript& doc = ScriptDocument();
    ASSERT_TRUE(LoadTemplate("<r This_is_root_item=yes><n Show_in_tree=yes><h></h><k></k>"
                             "<s Show_in_tree=yes></s></n></r>"));
    // The s node is shown in the tree, so the walk passes over it and t=9 must not turn up among
    // the values.
    ASSERT_EQ(LoadRoute("<n><h z=1></h><s t=9></s><k y=3></k><h z=2></h><h z=4></h></n>"), 0);
    QByteArrayList paths;
    QByteArray path, value;
    CScriptBaseItem* n = doc.GetFirstChild();
    for (bool more = n->FirstValue(path, value); more; more = n->NextValue(path, value))
        paths << path + '=' + value;
    // The index counts nodes of the same name only, so the k in between does not turn h[1] into
    // h[2]. A name that occurs once gets no index.
    EXPECT_EQ(paths, QByteArrayList({"h[0]/z=1", "k/y=3", "h[1]/z=2", "h[2]/z=4"}));
    // A finished walk stays finished.
    EXPECT_FALSE(n->NextValue(path, value));
}

TEST_F(PathsTest, MoveOntoItsOwnPlaceChangesNothing)
{
    CScript& doc = ScriptDocument();
    struct Row {
        const char* name;
        int target; // 0 a, 1 b, 2 c
        int position;
    };
    const Row rows[] = {
        {"before itself", 1, POS_BEFORE},
        {"after itself", 1, POS_AFTER},
        {"before its next", 2, POS_BEFORE},
        {"after its previous", 0, POS_AFTER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        doc.Clear(false);
        CScriptFreeItem* p = Free(&doc, "p");
        CScriptBaseItem* kids[] = {Free(p, "a"), Free(p, "b"), Free(p, "c")};
        // Building the tree may mark the document as modified. After this, a set flag can come
        // only from the move.
        doc.ClearModified();
        CScriptBaseItem* b = kids[1];
        // Each row names the place b already has. The move succeeds, and the links on both sides
        // and the modified flag must stay as they were.
        EXPECT_TRUE(b->MoveTo(kids[row.target], row.position));
        EXPECT_EQ(p->ChildCount(), 3);
        EXPECT_EQ(b->GetParent(), p);
        EXPECT_EQ(b->GetPrev(), kids[0]);
        EXPECT_EQ(b->GetNext(), kids[2]);
        EXPECT_EQ(kids[0]->GetNext(), b);
        EXPECT_EQ(kids[2]->GetPrev(), b);
        EXPECT_FALSE(doc.IsModified());
    }
}
