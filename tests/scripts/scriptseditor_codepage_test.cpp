/*
 * These tests check that the editor carries text between the Windows-1251 bytes of a route and its
 * Unicode widgets without loss. Bytes are decoded when a node is selected and encoded again when
 * the node is left or the route is saved. Input with a character the code page lacks is refused
 * before the document changes. Routes that do not parse lead to the script text window instead, so
 * those tests only read the project and open the route themselves, with the answers to boxes and
 * dialogs set up beforehand.
 */
#include "EditorTestSupport.h"

#include "library/Textsu.h"
#include "platform/TextCodec.h"
#include "scripts/ScriptBaseItem.h"
#include "scripts/ui/ScriptSmallForms.h"

#include <QTableWidget>
#include <QTextBlock>
#include <QPlainTextEdit>
#include <QTextCursor>

using namespace kestrin;
using namespace kestrin::test;

namespace {

// "Путь" and "Север" in Windows-1251.
const QByteArray Way = "\xCF\xF3\xF2\xFC";
const QByteArray North = "\xD1\xE5\xE2\xE5\xF0";

} // namespace

TEST(ScriptCodepage, EditorTakesWhatEveryByteDecodesTo)
{
    // All 256 values are tried because Windows-1251 assigns no character to 0x98, yet what it
    // decodes to must still be encodable.
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    EXPECT_TRUE(CanEncodeCp1251(fromCp1251(all)));
    EXPECT_FALSE(CanEncodeCp1251(QStringLiteral("a中")));
    // This character takes two UTF-16 units, so it also checks that halves of a pair are not
    // accepted.
    EXPECT_FALSE(CanEncodeCp1251(QStringLiteral("😀")));
}

TEST_F(EditorTest, RouteBytesAreShownDecodedAndInputStoredEncoded)
{
    MakeProject("<eventlist name=" + Way + ">\r\n\t<unknown x=\x88\x98>\r\n\t\t<inner>\xC0\x88</inner>\r\n\t</unknown>\r\n</eventlist>\r\n");
    OpenProject();
    QTreeWidgetItem* list = FirstWithText(form->EventlistTree, "List");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->text(0), QStringLiteral("List Путь"));
    ASSERT_TRUE(form->SelectEventNode(list));
    QTableWidget* grid = form->Panels().Grid();
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->item(0, 1)->text(), QStringLiteral("Путь"));
    QTreeWidgetItem* unknown = FirstWithText(form->EventlistTree, "unknown");
    ASSERT_TRUE(form->SelectEventNode(unknown));
    // 0x88 is the euro sign. 0x98 has no character of its own and is shown as the code point of
    // the same number, which lets it be stored again unchanged.
    EXPECT_EQ(form->Panels().Grid()->item(0, 1)->text(), QString(QChar(0x20AC)) + QChar(0x98));
    ASSERT_TRUE(form->SelectEventNode(unknown->child(0)));
    ASSERT_TRUE(form->Panels().TextBox());
    EXPECT_EQ(form->Panels().TextBox()->toPlainText(), QStringLiteral("А€"));
    // Filling the widgets with decoded text must not count as an edit.
    EXPECT_FALSE(form->AttributesChanged());

    // Typed Cyrillic is stored as its Windows-1251 bytes; the others stay.
    ASSERT_TRUE(form->SelectEventNode(list));
    form->Panels().Grid()->item(0, 1)->setText(QStringLiteral("Север"));
    // No other node is selected first, so saving itself has to take over the cell still being
    // edited.
    ASSERT_TRUE(form->SaveRoute());
    const QByteArray saved = Read(Route("a.evt"));
    EXPECT_TRUE(saved.contains("name=" + North)) << saved.toStdString();
    EXPECT_TRUE(saved.contains("x=\x88\x98"));
    EXPECT_TRUE(saved.contains(">\xC0\x88</inner>"));
}

TEST_F(EditorTest, CharactersWindows1251LacksAreRefusedWithOneMessage)
{
    MakeProject("<eventlist name=main>\r\n\t<unknown x=1>\r\n\t\t<inner>text</inner>\r\n\t</unknown>\r\n</eventlist>\r\n");
    // Kept to show at the end that none of the refused inputs reached the file.
    const QByteArray original = Read(Route("a.evt"));
    OpenProject();
    QTreeWidgetItem* list = FirstWithText(form->EventlistTree, "List");
    QTreeWidgetItem* unknown = FirstWithText(form->EventlistTree, "unknown");
    QTreeWidgetItem* inner = FirstWithText(form->EventlistTree, "inner");
    ASSERT_TRUE(list && unknown && inner);
    // The second text starts with a letter that can be encoded, so one bad character must be
    // enough to refuse the whole input.
    const QString lacking[] = {QStringLiteral("中"), QStringLiteral("a😀")};
    for (const QString& bad : lacking) {
        SCOPED_TRACE(bad.toStdString());
        // A cell: leaving the node is refused and the node keeps its value.
        ASSERT_TRUE(form->SelectEventNode(unknown));
        form->Panels().Grid()->item(0, 1)->setText(bad);
        // Emptied before each attempt so that the count shows exactly one message per refusal.
        responder.boxes.clear();
        EXPECT_FALSE(form->SelectEventNode(list));
        ASSERT_EQ(responder.boxes.size(), 1);
        EXPECT_TRUE(responder.boxes[0].text.startsWith(NotCp1251Message()));
        EXPECT_EQ(form->EventlistTree->currentItem(), unknown);
        QByteArray value;
        EXPECT_TRUE(TScriptsEditorForm::DocumentNode(unknown)->GetAttribute("x", value));
        EXPECT_EQ(value, "1");
        // The cell needs a valid value again, or the next selection would be refused as well.
        form->Panels().Grid()->item(0, 1)->setText("1");

        // The own-text box.
        ASSERT_TRUE(form->SelectEventNode(inner));
        ASSERT_TRUE(form->Panels().TextBox());
        form->Panels().TextBox()->setPlainText(bad);
        responder.boxes.clear();
        EXPECT_FALSE(form->SelectEventNode(list));
        ASSERT_EQ(responder.boxes.size(), 1);
        EXPECT_TRUE(responder.boxes[0].text.startsWith(NotCp1251Message()));
        EXPECT_EQ(TScriptsEditorForm::DocumentNode(inner)->OwnText(), "text");
        form->Panels().TextBox()->setPlainText("text");

        // A rename in place.
        responder.boxes.clear();
        // A rename is checked at once, not on leaving the node. On refusal both the node's name
        // and the tree label keep the old text.
        EXPECT_FALSE(form->EventlistTreeEdited(unknown, bad));
        ASSERT_EQ(responder.boxes.size(), 1);
        EXPECT_EQ(responder.boxes[0].text, NotCp1251Message());
        EXPECT_EQ(TScriptsEditorForm::DocumentNode(unknown)->GetName(), "unknown");
        EXPECT_EQ(unknown->text(0), "unknown");
    }
    ASSERT_TRUE(form->SaveRoute());
    EXPECT_EQ(Read(Route("a.evt")), original);
}

TEST_F(EditorTest, ScriptTextWindowRefusesWhatTheRouteCannotHold)
{
    // The event is never closed, so the route does not parse and the editor offers the text
    // window.
    const QByteArray broken = "<eventlist name=main>\r\n\t<event kind=plain>\r\n</eventlist>\r\n";
    MakeProject(broken);
    ReadProjectOnly();
    int shown = 0;
    modalAnswer = [&](QDialog& d) {
        auto* text = qobject_cast<TScriptTextForm*>(&d);
        // Other dialogs get 0, so only the script text window is counted and filled.
        if (!text)
            return 0;
        ++shown;
        text->Text->setPlainText(QStringLiteral("<eventlist name=中></eventlist>"));
        return 4; // Retry
    };
    // Answers the question that leads to the text window. That question is the first box, and the
    // refusal is the second.
    responder.Push(IDYES);
    EXPECT_FALSE(form->OpenRouteFile(Route("a.evt")));
    EXPECT_EQ(shown, 1);
    ASSERT_EQ(responder.boxes.size(), 2);
    EXPECT_EQ(responder.boxes[1].text, NotCp1251Message());
    // Nothing is written, least of all a question mark.
    EXPECT_EQ(Read(Route("a.evt")), broken);
    // The failed attempt must not leave the file set as the open route.
    EXPECT_TRUE(form->CurrentRouteFile().isEmpty());
}

TEST_F(EditorTest, ScriptTextWindowMarksTheFailingTokenWhateverTheLineEnds)
{
    // A text document holds one break per line whichever bytes ended it. Three line ends come
    // before the failing token, so an offset that counted each CR would be three characters off in
    // the second round.
    for (const QByteArray& end : {QByteArray("\n"), QByteArray("\r\n")}) {
        SCOPED_TRACE(end == "\n" ? "LF" : "CR LF");
        const QByteArray broken = "<eventlist name=\xCF\xF3\xF2\xFC>" + end + "\t<event kind=plain>" + end + "\t<stop at=1/>"
                                  + end + "</eventlist>" + end;
        MakeProject(broken);
        ReadProjectOnly();
        QString marked;
        int caretLine = -1;
        modalAnswer = [&](QDialog& d) {
            auto* text = qobject_cast<TScriptTextForm*>(&d);
            if (!text)
                return 0;
            // Collects the bold text of the whole document, so a mark that is too long, too short
            // or misplaced shows up in the comparison.
            for (QTextBlock b = text->Text->document()->begin(); b.isValid(); b = b.next())
                for (auto it = b.begin(); !it.atEnd(); ++it)
                    if (it.fragment().charFormat().fontWeight() == QFont::Bold)
                        marked += it.fragment().text();
            caretLine = text->Text->textCursor().blockNumber();
            return 2;
        };
        responder.boxes.clear();
        responder.Push(IDYES);
        EXPECT_FALSE(form->OpenRouteFile(Route("a.evt")));
        // The parser notices the unclosed event only at the closing tag of its parent, so that tag
        // is marked. It stands on the fourth line, block 3 counted from zero.
        EXPECT_EQ(marked, "</eventlist>");
        EXPECT_EQ(caretLine, 3);
        // The form goes before the next round makes its project, and the script document, which is
        // shared and outlives the form, is emptied separately.
        form.reset();
        ScriptDocument().Clear(false);
    }
}

TEST_F(EditorTest, UneditedOwnTextKeepsItsBytes)
{
    // The literal is split because c is a hexadecimal digit and would be read as part of the
    // escape. The text mixes CR LF, a no-break space and a lone CR, none of which Qt's plain text
    // returns as they were.
    const QByteArray own = "a\r\nb\xA0" "c\rd";
    const QByteArray route = "<eventlist name=main>\r\n\t<unknown>" + own + "</unknown>\r\n</eventlist>\r\n";
    MakeProject(route);
    OpenProject();
    QTreeWidgetItem* unknown = FirstWithText(form->EventlistTree, "unknown");
    QTreeWidgetItem* list = FirstWithText(form->EventlistTree, "List");
    ASSERT_TRUE(unknown && list);
    ASSERT_TRUE(form->SelectEventNode(unknown));
    ASSERT_TRUE(form->Panels().TextBox());
    EXPECT_FALSE(form->AttributesChanged());
    ASSERT_TRUE(form->SelectEventNode(list));
    // Leaving the node without an edit must not write the widget's text back, as that would change
    // these bytes.
    EXPECT_FALSE(form->Document()->IsModified());
    CScriptBaseItem* node = TScriptsEditorForm::DocumentNode(unknown);
    EXPECT_EQ(node->OwnText(), own);

    // An edit changes what was typed; the line ends stay those of the text.
    ASSERT_TRUE(form->SelectEventNode(unknown));
    QTextCursor end(form->Panels().TextBox()->document());
    // Inserting through a cursor acts like typing at the end. Setting the whole text would replace
    // the parts that should count as untouched.
    end.movePosition(QTextCursor::End);
    end.insertText("x");
    EXPECT_TRUE(form->AttributesChanged());
    ASSERT_TRUE(form->SelectEventNode(list));
    EXPECT_TRUE(node->OwnText().startsWith("a\r\nb\xA0" "c")) << node->OwnText().toStdString();
    EXPECT_TRUE(node->OwnText().endsWith("dx")) << node->OwnText().toStdString();
    // Two line feeds in a row would mean that CR and LF had each been taken for a line end.
    EXPECT_FALSE(node->OwnText().contains("\n\n"));
    // The lone CR the user never touched stays one.
    EXPECT_EQ(node->OwnText(), own + "x");
}
