// The resource file editor offscreen over a transfer that hands over and
// takes bytes at once: opening, the three pages, modes, flags and status
// bar, save and reload, and the tree page's editing rules.

#include "tests/link/DataTestSupport.h"

#include "library/MessagesSystem.h"
#include "loading/ResourceText.h"
#include "loading/ui/ResourceEditorF.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "tests/Patience.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBlock>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QGuiApplication>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <ctime>
#include <malloc.h>
#include <map>

namespace {

int argc = 1;
char arg0[] = "kestrin";
char* argv[] = {arg0, nullptr};

// Disk files by device name; each transfer ends at once.
class InstantTransfer : public IProgrammingEngine {
public:
    bool ReceiveATCommand(TData&, const QByteArray&) override { return false; }
    void PrepareATCommand(TData&) override {}
    void StopProgramming(TData&, const QString&, int) override {}
    bool BeginEndFileSend(TData&) override { return false; }
    bool SendNextFileBlock(TData&) override { return false; }
    void OnFileSendMessage(TData&, CVorelMessage*) override {}
    void OnProgrammingMessage(TData&, CVorelMessage*) override {}
    bool SendFileToNavigator(TData& data, const QString& device, const QString& pc, uint32_t flags,
                             PROGRESS_CALLBACK progress, uint32_t, const QByteArray&) override
    {
        ++calls;
        EXPECT_TRUE(pc.isEmpty());
        if (!start)
            return false;
        const bool write = (flags & 2u) != 0;
        if (write ? failWrites : !disk.count(device)) {
            progress(PROGRESS_ERROR, QStringLiteral("failed"));
            return true;
        }
        if (write)
            disk[device] = data.m_contextFS.data;
        else
            data.m_contextFS.data = disk[device];
        progress(PROGRESS_DONE, QString());
        return true;
    }
    std::map<QString, QByteArray> disk;
    bool failWrites = false;
    bool start = true;
    int calls = 0;
};

class EditorTest : public DataFixture {
public:
    static void SetUpTestSuite()
    {
        if (!qApp)
            new QApplication(argc, argv);
    }
    void SetUp() override
    {
        DataFixture::SetUp();
        scoped = std::make_unique<kestrin::ScopedResponder>(boxes);
        data->SetProgrammingEngine(&engine);
        form = std::make_unique<TResourceEditorForm>(*data);
        form->runModal = [this](TResourceEditorForm& f) {
            f.show();
            if (inside)
                inside();
            return 1;
        };
    }
    void TearDown() override
    {
        if (form->isVisible()) {
            boxes.Push(kestrin::IDNO);
            form->close();
        }
        form.reset();
        data->SetProgrammingEngine(nullptr);
        scoped.reset();
        DataFixture::TearDown();
    }
    // Opens the file and leaves the window shown.
    void Open(const QByteArray& bytes, bool edit, const QString& name = QStringLiteral("sd:res/menu.xml"))
    {
        engine.disk[name] = bytes;
        form->OpenNavigatorFile(name, edit);
        ASSERT_TRUE(form->isVisible());
    }
    QStringList BoxTexts() const
    {
        QStringList out;
        for (const auto& b : boxes.boxes)
            out << b.text;
        return out;
    }
    QTreeWidgetItem* Find(const QString& path) const
    {
        QTreeWidgetItem* node = form->m_pRoot;
        const QStringList parts = path.split('/');
        if (!node || node->text(0) != parts.first())
            return nullptr;
        for (qsizetype i = 1; i < parts.size() && node; ++i) {
            QTreeWidgetItem* next = nullptr;
            for (int c = 0; c < node->childCount() && !next; ++c)
                if (node->child(c)->text(0) == parts[i])
                    next = node->child(c);
            node = next;
        }
        return node;
    }
    QString Status() const
    {
        return QStringList{form->ModifiedPane->text(), form->FormatPane->text(), form->EditingPane->text(),
                           form->FileNamePane->text()}
            .join('|');
    }
    void Type(QPlainTextEdit* edit, const QString& text)
    {
        QTextCursor c(edit->document());
        c.movePosition(QTextCursor::End);
        c.insertText(text);
    }

    kestrin::CScriptedResponder boxes;
    std::unique_ptr<kestrin::ScopedResponder> scoped;
    InstantTransfer engine;
    std::unique_ptr<TResourceEditorForm> form;
    std::function<void()> inside;
};

const QByteArray Menu = "<menu id=\"1\">\n <item key=\"F1\">One</item>\n <item key=\"F2\">Two</item>\n</menu>\n";

TEST_F(EditorTest, OpeningRefusalsAndTheModalShow)
{
    form->OpenNavigatorFile(QString(), true);
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, "File for viewing/editing not selected");
    EXPECT_EQ(boxes.boxes[0].caption, "Operation forbidden!");
    EXPECT_EQ(boxes.boxes[0].flags, 0x10u);
    EXPECT_EQ(engine.calls, 0);

    EXPECT_EQ(form->ShowModal(), 2);
    ASSERT_EQ(boxes.boxes.size(), 2);
    EXPECT_TRUE(boxes.boxes[1].text.startsWith("TResourceEditorForm::ShowModal: ")) << boxes.boxes[1].text.toStdString();
    EXPECT_FALSE(form->isVisible());

    // A read that does not complete shows nothing and marks operation 12 failed.
    form->OpenNavigatorFile("sd:missing.xml", true);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_FAILED);
    engine.start = false;
    engine.disk["sd:x"] = "x";
    form->OpenNavigatorFile("sd:x", true);
    EXPECT_FALSE(form->isVisible());
}

TEST_F(EditorTest, TheEditorTakesTheBytesOfItsOwnTransfer)
{
    // Another transfer (a tree fetch) runs before the progress window closes.
    const QByteArray notes = "Notes of the day, thirty-seven bytes.";
    engine.disk["sd:notes.txt"] = notes;
    form->runProgressWindow = [this] {
        data->m_contextFS.data = QByteArray(700, 'q');
        return 1;
    };
    form->OpenNavigatorFile("sd:notes.txt", true);
    ASSERT_TRUE(form->isVisible());
    EXPECT_EQ(form->m_TransferCopy, notes);
}

struct ModeCase {
    const char* name;
    QByteArray bytes;
    bool edit;
    const char* status;
    int page;
    const char* xmlPage;
};

TEST_F(EditorTest, FirstModeAndPagesByContent)
{
    const std::vector<ModeCase> cases = {
        {"xml for editing", Menu, true, "|Format: XML|Editing: As XML|File: sd:f", 2, "<menu id=\"1\">"},
        {"xml for viewing", Menu, false, "|Format: XML|Editing: None|File: sd:f", 2, "<menu id=\"1\">"},
        {"text for editing", "a\r\nb\r\n", true, "|Format: Text|Editing: As Text|File: sd:f", 0, "File is not XML: "},
        {"binary", QByteArray("<a>\0</a>", 8), true, "|Format: Binary|Editing: None|File: sd:f", 0,
         "File is not XML: This is not text file"},
        {"lone CR", "<a/>\r", true, "|Format: Binary|Editing: None|File: sd:f", 0,
         "File is not XML: This is not text file"},
        {"empty file", "", true, "|Format: Text|Editing: As Text|File: sd:f", 0, "File is not XML: "},
        {"no element", "<?xml version=\"1.0\"?><!--x-->", true, "|Format: Text|Editing: As Text|File: sd:f", 0,
         "File is not XML: "},
    };
    for (const ModeCase& c : cases) {
        Open(c.bytes, c.edit, "sd:f");
        EXPECT_EQ(Status(), QString::fromLatin1(c.status)) << c.name;
        EXPECT_EQ(form->FormatsPages->currentIndex(), c.page) << c.name;
        const QString xmlPage = form->PageEdit(TResourceEditorForm::XML_PAGE)->toPlainText();
        EXPECT_TRUE(xmlPage.startsWith(QLatin1String(c.xmlPage))) << c.name << ": " << xmlPage.toStdString();
        form->close();
        ASSERT_FALSE(form->isVisible()) << c.name;
    }
}

// A large file would build all three pages at the open: only the page on
// show is built, and each other page shows the document of the moment when
// it is shown or asked for.
TEST_F(EditorTest, PagesAwayFromViewAreBuiltWhenShown)
{
    Open(Menu, true);
    ASSERT_EQ(form->FormatsPages->currentIndex(), 2);
    EXPECT_TRUE(form->TXTEdit->document()->isEmpty());
    EXPECT_TRUE(form->XMLEdit->document()->isEmpty());
    EXPECT_TRUE(form->PageEdit(TResourceEditorForm::XML_PAGE)->toPlainText().startsWith("<menu id=\"1\">"));
    EXPECT_EQ(form->FormatsPages->currentIndex(), 2);

    // Reloaded on the tree page: neither page keeps the old file.
    engine.disk["sd:res/menu.xml"] = "<r k=\"1\"/>\r\n";
    form->ReloadItemClick();
    form->FormatsPages->setCurrentIndex(1);
    EXPECT_EQ(form->XMLEdit->toPlainText(), "<r k=\"1\"/>");
    EXPECT_TRUE(form->ChangePage(0));
    EXPECT_EQ(form->TXTEdit->toPlainText(), "<r k=\"1\"/>");
    EXPECT_FALSE(form->IsModified());

    // A tree edit applied when the tree is left reaches the pages.
    EXPECT_TRUE(form->ChangePage(2));
    form->SetGridCell(1, 1, "2");
    EXPECT_TRUE(form->ChangePage(1));
    EXPECT_EQ(form->XMLEdit->toPlainText(), "<r k=\"2\"/>");
    EXPECT_EQ(form->PageEdit(TResourceEditorForm::TXT_PAGE)->toPlainText(), "<r k=\"2\"/>");

    // "Edit as text" asks about the XML it would show.
    boxes.Push(kestrin::IDNO);
    form->close();
    Open(Menu, true);
    boxes.boxes.clear();
    boxes.Push(kestrin::IDNO);
    form->EditAsTextItem->trigger();
    EXPECT_EQ(BoxTexts().value(0).left(16), "This file is XML");
    EXPECT_EQ(form->FormatsPages->currentIndex(), 2);
}

TEST_F(EditorTest, MarkersAreRedAndTheViewedXmlMayBeEdited)
{
    Open(QByteArray("ab\0cd\n{\\rtf1 x}\n", 16), true);
    EXPECT_EQ(form->TXTEdit->toPlainText(), "ab<0x00>cd\n{\\rtf1 x}");
    QTextCursor c(form->TXTEdit->document());
    c.setPosition(3);
    EXPECT_EQ(c.charFormat().foreground().color(), QColor(202, 0, 0));
    c.setPosition(1);
    EXPECT_NE(c.charFormat().foreground().color(), QColor(202, 0, 0));
    EXPECT_EQ(form->m_pRoot->text(0), "File is not XML");
    form->close();

    Open(Menu, false);
    EXPECT_TRUE(form->ViewOnlyItem->isChecked());
    EXPECT_TRUE(form->TXTEdit->isReadOnly());
    form->EditAsXMLItem->trigger();
    EXPECT_TRUE(form->EditAsXMLItem->isChecked());
    EXPECT_EQ(form->EditingPane->text(), "Editing: As XML");
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

TEST_F(EditorTest, EditAsQuestionsAndTheirAnswers)
{
    Open(QByteArray("a\0", 2), true);
    // Not text: No keeps the mode.
    boxes.Push(kestrin::IDNO);
    form->EditAsTextItem->trigger();
    EXPECT_TRUE(form->ViewOnlyItem->isChecked());
    ASSERT_EQ(BoxTexts(), QStringList{"This file is not text! You may crash data! Continue?"});
    EXPECT_EQ(boxes.boxes[0].flags, 0x124u);
    boxes.Push(kestrin::IDYES);
    form->EditAsTextItem->trigger();
    EXPECT_TRUE(form->EditAsTextItem->isChecked());
    EXPECT_FALSE(form->TXTEdit->isReadOnly());
    // "Edit as XML" on what is no XML.
    form->EditAsXMLItem->trigger();
    EXPECT_EQ(BoxTexts().last(), "This file is not XML! Editor can't work with it!");
    EXPECT_EQ(boxes.boxes.last().flags, 0x30u);
    EXPECT_TRUE(form->EditAsTextItem->isChecked());
    form->close();

    boxes.boxes.clear();
    Open(Menu, true);
    boxes.Push(kestrin::IDNO);
    form->EditAsTextItem->trigger();
    EXPECT_EQ(BoxTexts(), QStringList{"This file is XML! If you will edit it as text, you may crash XML constructions! Continue?"});
    EXPECT_TRUE(form->EditAsXMLItem->isChecked());
    EXPECT_EQ(form->FormatsPages->currentIndex(), 2);
    boxes.Push(kestrin::IDYES);
    form->EditAsTextItem->trigger();
    EXPECT_TRUE(form->EditAsTextItem->isChecked());
    EXPECT_EQ(form->FormatsPages->currentIndex(), 0);
}

TEST_F(EditorTest, TextEditsAreReparsedAtThePageChange)
{
    Open("<a/>\r\n", true);
    boxes.Push(kestrin::IDYES);
    form->EditAsTextItem->trigger();
    ASSERT_EQ(form->FormatsPages->currentIndex(), 0);
    boxes.boxes.clear();
    form->TXTEdit->setPlainText("<a><b x=\"1\"/></a>");
    EXPECT_TRUE(form->m_bTextChanged);
    EXPECT_EQ(form->ModifiedPane->text(), "Modified");
    form->FormatsPages->setCurrentIndex(2);
    EXPECT_EQ(form->FormatsPages->currentIndex(), 2);
    EXPECT_FALSE(form->m_bTextChanged);
    EXPECT_TRUE(form->m_bDocumentChanged);
    EXPECT_EQ(form->m_Document, QByteArray("<a><b x=\"1\"/></a>\r\n"));
    ASSERT_NE(Find("a/b"), nullptr);

    form->FormatsPages->setCurrentIndex(0);
    form->TXTEdit->setPlainText("<a><b></a>");
    form->FormatsPages->setCurrentIndex(2);
    EXPECT_EQ(form->m_pRoot->text(0), "File is not XML");
    EXPECT_EQ(form->FormatPane->text(), "Format: Text");
    EXPECT_TRUE(form->XMLEdit->toPlainText().startsWith("File is not XML: "));
}

TEST_F(EditorTest, SaveWritesTheDocumentAndAFailedSaveStaysModified)
{
    Open(QByteArray("ab\x01\r\n", 5), true);
    boxes.Push(kestrin::IDYES);
    form->EditAsTextItem->trigger();
    Type(form->TXTEdit, "\nnew");
    form->SaveItemClick();
    // The marker is written as its six characters.
    EXPECT_EQ(engine.disk["sd:res/menu.xml"], QByteArray("ab<0x01>\r\nnew\r\n"));
    EXPECT_EQ(form->ModifiedPane->text(), "");
    EXPECT_FALSE(form->IsModified());
    EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_DONE);

    engine.failWrites = true;
    Type(form->TXTEdit, "\nmore");
    form->SaveItemClick();
    EXPECT_TRUE(form->m_bWritePending);
    EXPECT_EQ(form->ModifiedPane->text(), "Modified");
    emit form->EditGroup->aboutToShow();
    EXPECT_FALSE(form->UndoAllItem->isEnabled());
    EXPECT_FALSE(form->UndoNodeItem->isEnabled());
    // The close asks again, and a failed save keeps the window open.
    boxes.boxes.clear();
    boxes.Push(kestrin::IDYES);
    form->close();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(BoxTexts(), QStringList{"Document was modified. Save changes?"});
    EXPECT_EQ(boxes.boxes[0].flags, 0x23u);
    boxes.Push(kestrin::IDCANCEL);
    form->close();
    EXPECT_TRUE(form->isVisible());
    engine.failWrites = false;
    boxes.Push(kestrin::IDYES);
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(engine.disk["sd:res/menu.xml"], QByteArray("ab<0x01>\r\nnew\r\nmore\r\n"));
}

// The question about writing to the navigator now on the line is about that
// navigator: another coming under it is written nothing.
TEST_F(EditorTest, TheWriteToTheNextNavigatorQuestionIsAboutTheNavigatorItNames)
{
    Open(QByteArray("line\r\n"), true);
    boxes.Push(kestrin::IDYES);
    form->EditAsTextItem->trigger();
    Type(form->TXTEdit, "\nmine");
    // The navigator changed since the read: the question comes; under it the navigator changes again.
    data->EndNavigatorSession();
    Deliver();
    const QByteArray before = engine.disk["sd:res/menu.xml"];
    boxes.boxes.clear();
    boxes.Push(kestrin::IDYES);
    boxes.onBox = [&](const kestrin::CScriptedResponder::Box&) {
        boxes.onBox = nullptr;
        data->EndNavigatorSession();
    };
    EXPECT_FALSE(form->SaveItemClick());
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_TRUE(boxes.boxes[0].text.contains("restarted or replaced")) << boxes.boxes[0].text.toStdString();
    EXPECT_EQ(engine.disk["sd:res/menu.xml"], before) << "written to a navigator nobody was asked about";
    EXPECT_TRUE(form->IsModified()) << "the edits are kept";
}

TEST_F(EditorTest, CharactersWindows1251LacksAreRefusedNotSavedAsQuestionMarks)
{
    const QByteArray before("\xcf\xf3\xf1\xea\r\n", 6); // "Пуск" in Windows-1251
    Open(before, true, QStringLiteral("sd:res/start.txt"));
    ASSERT_EQ(form->FormatsPages->currentIndex(), 0);
    ASSERT_FALSE(form->TXTEdit->isReadOnly());
    const QString refused = QStringLiteral("The text holds characters a resource file cannot store (Windows-1251 only). "
                                           "Replace them first.");
    // A Latin letter with a mark, a CJK character, an emoji (a surrogate pair).
    for (const QString& bad : {QStringLiteral("\u0101"), QStringLiteral("\u4e2d"), QString::fromUcs4(U"\U0001F600")}) {
        SCOPED_TRACE(bad.toStdString());
        boxes.boxes.clear();
        Type(form->TXTEdit, QStringLiteral(" ") + bad);
        form->SaveItemClick();
        EXPECT_EQ(BoxTexts(), QStringList{refused});
        EXPECT_EQ(engine.disk["sd:res/start.txt"], before);
        EXPECT_EQ(form->ModifiedPane->text(), "Modified");
        // Nor does the page change take it.
        form->FormatsPages->setCurrentIndex(2);
        EXPECT_EQ(form->FormatsPages->currentIndex(), 0);
        EXPECT_EQ(form->m_Document, before);
        EXPECT_EQ(BoxTexts().size(), 2);
        EXPECT_TRUE(form->TXTEdit->toPlainText().endsWith(bad));
        form->TXTEdit->setPlainText(kestrin::fromCp1251(before).trimmed());
    }
    // Everything Windows-1251 holds goes through, Cyrillic, the euro sign and U+0098 too.
    boxes.boxes.clear();
    Type(form->TXTEdit, QStringLiteral(" \u0451\u20ac\u0098"));
    form->SaveItemClick();
    EXPECT_TRUE(boxes.boxes.isEmpty());
    EXPECT_EQ(engine.disk["sd:res/start.txt"], QByteArray("\xcf\xf3\xf1\xea \xb8\x88\x98\r\n", 10));
}

TEST_F(EditorTest, CancelReloadAndClear)
{
    Open(Menu, true);
    // Another transfer's bytes in the data module's buffer are not this file's.
    data->m_contextFS.data = "other file";
    form->SelectNode(Find("menu/item"));
    form->NodeTextEdit->setPlainText("changed");
    EXPECT_EQ(form->ModifiedPane->text(), "Editing");
    boxes.Push(kestrin::IDNO);
    form->UndoAllItemClick();
    EXPECT_EQ(form->NodeText(), "changed");
    boxes.Push(kestrin::IDYES);
    form->UndoAllItemClick();
    EXPECT_EQ(form->m_Document, Menu);
    EXPECT_EQ(form->FormatsPages->currentIndex(), 2);
    EXPECT_EQ(BoxTexts(), QStringList(2, "All your changes will be lost. Continue?"));

    boxes.boxes.clear();
    boxes.Push(kestrin::IDYES);
    form->ClearAllItemClick();
    EXPECT_EQ(BoxTexts(), QStringList{"All data in the document will be lost. Continue?"});
    EXPECT_TRUE(form->m_Document.isEmpty());
    EXPECT_TRUE(form->m_bDocumentChanged);
    EXPECT_EQ(form->FormatPane->text(), "Format: Text");
    EXPECT_EQ(form->TXTEdit->toPlainText(), "");

    // Reload drops every edit without a question.
    boxes.boxes.clear();
    engine.disk["sd:res/menu.xml"] = "<r/>";
    form->ReloadItemClick();
    EXPECT_TRUE(boxes.boxes.isEmpty());
    EXPECT_EQ(form->m_Document, QByteArray("<r/>"));
    EXPECT_FALSE(form->IsModified());
    EXPECT_EQ(form->m_pRoot->text(0), "r");
}

TEST_F(EditorTest, TreeApplyAndSiblingNames)
{
    Open("<a>\n <b/>\n <b/>\n</a>\n", true);
    ASSERT_EQ(form->m_pRoot->childCount(), 2);
    form->SelectNode(form->m_pRoot->child(0));
    form->XMLArgumentNewBtnClick();
    form->SetGridCell(0, 1, "k");
    form->SetGridCell(1, 1, "v");
    EXPECT_FALSE(form->ChangePage(0));
    EXPECT_EQ(BoxTexts().last(), "More that one nodes has name 'a/b'");
    EXPECT_EQ(boxes.boxes.last().caption, "Incorrect tree structure!");
    EXPECT_EQ(form->FormatsPages->currentIndex(), 2);
    EXPECT_EQ(form->XMLTreeEdited(form->m_pRoot->child(1), "b"), "b");
    EXPECT_EQ(BoxTexts().last(), "Inputted node name alredy exists in tree");
    // A tab click is refused the same way.
    form->FormatsPages->setCurrentIndex(1);
    EXPECT_EQ(form->FormatsPages->currentIndex(), 2);
    EXPECT_EQ(form->XMLTreeEdited(form->m_pRoot->child(1), "c"), "c");
    EXPECT_TRUE(form->ChangePage(1));
    EXPECT_EQ(form->m_Document, QByteArray("<a>\n <b k=\"v\"/>\n <c/>\n</a>\n"));
    EXPECT_TRUE(form->XMLEdit->toPlainText().contains("<c/>"));

    // A name that is no XML name fails the apply.
    form->ChangePage(2);
    boxes.boxes.clear();
    form->XMLTreeEdited(form->m_pRoot->child(1), "9c");
    EXPECT_FALSE(form->ChangePage(0));
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_TRUE(boxes.boxes[0].text.startsWith("Error during XML parser using: ")) << boxes.boxes[0].text.toStdString();
    EXPECT_TRUE(form->m_bTreeChanged);
}

TEST_F(EditorTest, RenameMessagesAndPlaceholderRoot)
{
    Open(Menu, true);
    QTreeWidgetItem* item = Find("menu/item");
    EXPECT_EQ(form->XMLTreeEdited(item, "x y"), "item");
    EXPECT_EQ(BoxTexts().last(),
              "New node name incorrect: x y.\nNode name must not to have spaces and simbols: <>'\"");
    EXPECT_EQ(boxes.boxes.last().caption, "Incorrect node name!");
    boxes.Push(kestrin::IDCANCEL);
    EXPECT_EQ(form->XMLTreeEdited(item, ""), "item");
    EXPECT_EQ(BoxTexts().last(),
              "Node can't has empty name! It will be deleted with all attributes and child nodes.");
    EXPECT_EQ(boxes.boxes.last().flags, 0x121u);
    EXPECT_EQ(form->m_pRoot->childCount(), 2);
    boxes.Push(kestrin::IDOK);
    form->XMLTreeEdited(item, "");
    EXPECT_EQ(form->m_pRoot->childCount(), 1);

    // The deleted root leaves the placeholder; named, it is one empty element.
    form->DeleteNode(form->m_pRoot);
    EXPECT_EQ(form->m_pRoot->text(0), "<No data>");
    EXPECT_EQ(form->XMLTree->currentItem(), form->m_pRoot);
    EXPECT_FALSE(form->XMLTreeContextPopup());
    EXPECT_EQ(form->XMLTreeEdited(form->m_pRoot, "fresh"), "fresh");
    ASSERT_TRUE(form->ChangePage(1));
    EXPECT_EQ(form->m_Document, QByteArray("<fresh/>\n"));
}

TEST_F(EditorTest, InsertDeleteAndMenus)
{
    Open("<r>\n <New_node_1/>\n <new_NODE_7/>\n</r>\n", true);
    QTreeWidgetItem* root = form->m_pRoot;
    ASSERT_TRUE(form->XMLTreeContextPopup());
    form->XMLTreeNodeContextMenu(root);
    EXPECT_FALSE(form->AddBeforeItem->isEnabled());
    EXPECT_FALSE(form->AddAfterItem->isEnabled());
    EXPECT_TRUE(form->AddSubnodeItem->isEnabled());
    form->InsertNewNode(0);
    EXPECT_EQ(root->childCount(), 2);
    form->InsertNewNode(2);
    ASSERT_EQ(root->childCount(), 3);
    EXPECT_EQ(root->child(2)->text(0), "New_node_8");
    EXPECT_EQ(form->XMLTree->currentItem(), root->child(2));
    EXPECT_TRUE(form->m_bTreeChanged);
    form->XMLTreeNodeContextMenu(root->child(0));
    EXPECT_TRUE(form->AddBeforeItem->isEnabled());
    form->InsertNewNode(1);
    EXPECT_EQ(root->child(1)->text(0), "New_node_9");
    form->InsertNewNode(2);
    EXPECT_EQ(root->child(0)->child(0)->text(0), "New_node_1");
    boxes.Push(kestrin::IDNO);
    form->DeleteNodeItemClick();
    EXPECT_EQ(root->childCount(), 4);
    boxes.Push(kestrin::IDYES);
    form->DeleteNodeItemClick();
    EXPECT_EQ(root->childCount(), 3);
    EXPECT_EQ(BoxTexts(), QStringList(2, "Delete node?"));

    // Collapse all moves a selection inside the node to the node first.
    form->XMLTreeNodeContextMenu(root->child(2));
    form->InsertNewNode(2);
    QTreeWidgetItem* inner = root->child(2)->child(0);
    EXPECT_EQ(form->XMLTree->currentItem(), inner);
    form->XMLTreeNodeContextMenu(root);
    form->CollapseAllItemClick();
    EXPECT_EQ(form->XMLTree->currentItem(), root);
    EXPECT_FALSE(root->isExpanded());
    form->ExpandAllItemClick();
    EXPECT_TRUE(root->child(2)->isExpanded());

    // Outside "Edit as XML" the menu offers no edits.
    form->ViewOnlyItem->trigger();
    form->XMLTreeNodeContextMenu(root->child(0));
    EXPECT_FALSE(form->AddAfterItem->isEnabled());
    EXPECT_FALSE(form->DeleteNodeItem->isEnabled());
    EXPECT_TRUE(form->NodeTextEdit->isReadOnly());
}

TEST_F(EditorTest, AttributePanelsChecksAndButtons)
{
    Open("<r>\n <a k=\"1\" m=\"2\"/>\n <b/>\n</r>\n", true);
    QTreeWidgetItem* a = Find("r/a");
    QTreeWidgetItem* b = Find("r/b");
    ASSERT_TRUE(form->SelectNode(a));
    EXPECT_EQ(form->GridLineCount(), 3);
    EXPECT_EQ(form->FullPathName->text(), "r\\a");
    // One empty data line counts as none; "Add new argument" on it only moves there.
    ASSERT_TRUE(form->SelectNode(b));
    EXPECT_EQ(form->GridLineCount(), 2);
    form->XMLArgumentNewBtnClick();
    EXPECT_EQ(form->GridLineCount(), 2);
    EXPECT_FALSE(form->m_bNodeEditing);

    ASSERT_TRUE(form->SelectNode(a));
    form->SetGridCurrentLine(1);
    form->XMLArgumentUpBtnClick();
    EXPECT_FALSE(form->m_bNodeEditing);
    form->XMLArgumentDoneBtnClick();
    EXPECT_EQ(form->GridCell(0, 1), "m");
    EXPECT_EQ(form->GridCell(0, 2), "k");
    EXPECT_EQ(form->GridCurrentLine(), 2);
    EXPECT_TRUE(form->m_bNodeEditing);
    form->XMLArgumentDoneBtnClick();
    EXPECT_EQ(form->GridCell(0, 2), "k");

    struct Bad {
        const char* name;
        const char* value;
        const char* text;
    };
    for (const Bad& bad : std::vector<Bad>{
             {"x'y", "1", "Attribute in line #2 has incorrect name: x'y.\nAttribute name must not to have spaces and simbols: <>'\""},
             {"m", "1", "Attributes in lines #1 and #2 has equal name 'm'"},
         }) {
        form->SetGridCell(0, 2, bad.name);
        form->SetGridCell(1, 2, bad.value);
        EXPECT_FALSE(form->SelectNode(b)) << bad.name;
        EXPECT_EQ(form->XMLTree->currentItem(), a);
        EXPECT_EQ(BoxTexts().last(), bad.text);
        EXPECT_EQ(boxes.boxes.last().caption, "Incorrect data!");
    }
    form->SetGridCell(0, 2, "");
    form->SetGridCell(1, 2, "lost");
    boxes.Push(kestrin::IDNO);
    EXPECT_FALSE(form->SelectNode(b));
    EXPECT_EQ(BoxTexts().last(), "Attribute(s) in line(s) #2 has not name! They will be deleted. Continue?");
    boxes.Push(kestrin::IDYES);
    EXPECT_TRUE(form->SelectNode(b));
    EXPECT_EQ(kestrin::NODE_DATA(*TResourceEditorForm::NodeData(a)).names, QStringList{"m"});

    // Deleting the only line leaves one empty line.
    ASSERT_TRUE(form->SelectNode(a));
    form->SetGridCurrentLine(1);
    form->XMLArgumentDelBtnClick();
    EXPECT_EQ(form->GridLineCount(), 2);
    EXPECT_EQ(form->GridCell(0, 1), "");
    form->NodeTextEdit->setPlainText("body");
    boxes.Push(kestrin::IDYES);
    emit form->EditGroup->aboutToShow();
    EXPECT_TRUE(form->UndoNodeItem->isEnabled());
    form->UndoNodeItemClick();
    EXPECT_EQ(BoxTexts().last(), "Your node attributes changes will be lost. Continue?");
    EXPECT_EQ(form->GridCell(0, 1), "m");
    EXPECT_EQ(form->NodeText(), "");
    form->NodeTextEdit->setPlainText("body");
    ASSERT_TRUE(form->ChangePage(0));
    EXPECT_EQ(form->m_Document, QByteArray("<r>\n <a m=\"2\">body</a>\n <b/>\n</r>\n"));
}

TEST_F(EditorTest, ReadOnlyNodesAndDragAndDrop)
{
    Open("<r>\n <a>x<!--note-->y</a>\n <b>\n  <c/>\n </b>\n</r>\n", true);
    QTreeWidgetItem* a = Find("r/a");
    QTreeWidgetItem* comment = Find("r/a/#comment");
    ASSERT_NE(comment, nullptr);
    ASSERT_TRUE(form->SelectNode(comment));
    EXPECT_TRUE(form->NodeTextEdit->isReadOnly());
    EXPECT_EQ(form->GridLineCount(), 2);
    EXPECT_EQ(form->XMLTreeEdited(comment, "other"), "#comment");
    form->XMLTreeNodeContextMenu(comment);
    EXPECT_FALSE(form->AddSubnodeItem->isEnabled());

    // Drops: the root only as child, no drop into itself or a descendant.
    QTreeWidgetItem* b = Find("r/b");
    QTreeWidgetItem* c = Find("r/b/c");
    ASSERT_TRUE(form->SelectNode(b));
    form->XMLTreeStartDrag();
    form->XMLTreeDragOver(c, 0, 21, 10);
    EXPECT_EQ(form->m_nDropMode, TResourceEditorForm::DROP_NONE);
    form->XMLTreeDragOver(b, 0, 21, 10);
    EXPECT_EQ(form->m_nDropMode, TResourceEditorForm::DROP_NONE);
    form->XMLTreeDragOver(form->m_pRoot, 0, 21, 1);
    EXPECT_EQ(form->m_nDropMode, TResourceEditorForm::DROP_CHILD);
    EXPECT_EQ(form->ImageOf(form->m_pRoot), 4);
    EXPECT_EQ(form->ImageOf(b), 3);
    form->XMLTreeDragOver(a, 0, 21, 5);
    EXPECT_EQ(form->m_nDropMode, TResourceEditorForm::DROP_BEFORE);
    EXPECT_EQ(form->ImageOf(form->m_pRoot), 0);
    EXPECT_EQ(form->ImageOf(a), 2);
    form->XMLTreeDragOver(nullptr, 0, 0, 0);
    EXPECT_EQ(form->ImageOf(a), 0);
    form->XMLTreeDragOver(a, 0, 21, 5);
    ASSERT_TRUE(form->XMLTreeDragDrop());
    EXPECT_EQ(form->m_pRoot->child(0), b);
    EXPECT_EQ(form->FullPathName->text(), "r\\b");

    // The comment moves like an element and is written back as it was.
    ASSERT_TRUE(form->SelectNode(comment));
    form->XMLTreeStartDrag();
    form->XMLTreeDragOver(c, 0, 21, 10);
    EXPECT_EQ(form->m_nDropMode, TResourceEditorForm::DROP_CHILD);
    ASSERT_TRUE(form->XMLTreeDragDrop());
    ASSERT_TRUE(form->ChangePage(1));
    EXPECT_EQ(form->m_Document, QByteArray("<r>\n <b>\n  <c>\n   <!--note-->\n  </c>\n </b>\n <a>xy</a>\n</r>\n"));
}

} // namespace

namespace {

TEST_F(EditorTest, PanelSizesComeFromAndGoToTheSettings)
{
    kestrin::IniFile* ini = data->Settings();
    ASSERT_NE(ini, nullptr);
    ini->WriteInteger("ResourceEditorForm", "ValuesPanelHeight", 150);
    ini->WriteInteger("ResourceEditorForm", "NodeTextPanelWidth", 300);
    form->resize(905, 696);
    Open(Menu, true);
    EXPECT_EQ(form->TreeValuesSplitter->sizes().value(1), 150);
    EXPECT_EQ(form->NodeTextArgumentsSplitter->sizes().value(0), 300);
    form->TreeValuesSplitter->setSizes({300, 180});
    const int height = form->TreeValuesSplitter->sizes().value(1);
    EXPECT_NE(height, 150);
    form->close();
    EXPECT_EQ(ini->ReadInteger("ResourceEditorForm", "ValuesPanelHeight", 0), height);
    EXPECT_EQ(ini->ReadInteger("ResourceEditorForm", "NodeTextPanelWidth", 0), 300);
    // The status bar item hides the bar.
    form->StatusBarItem->trigger();
    EXPECT_FALSE(form->StatusBar->isVisibleTo(form.get()));
}

} // namespace

namespace {

// A value typed in the grid while its cell editor is open moves with its line.
TEST_F(EditorTest, AValueTypedInTheGridMovesWithItsLine)
{
    Open("<r>\n <a k=\"1\" m=\"2\"/>\n</r>\n", true);
    ASSERT_TRUE(form->SelectNode(Find("r/a")));
    for (const bool up : {true, false}) {
        SCOPED_TRACE(up);
        const int line = up ? 2 : 1;
        form->XMLValuesList->setCurrentCell(line - 1, 1);
        form->XMLValuesList->editItem(form->XMLValuesList->item(line - 1, 1));
        QLineEdit* editor = nullptr;
        for (QLineEdit* e : form->XMLValuesList->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible())
                editor = e;
        ASSERT_NE(editor, nullptr);
        editor->setText(up ? "typed" : "again");
        if (up)
            form->XMLArgumentUpBtnClick();
        else
            form->XMLArgumentDoneBtnClick();
        EXPECT_EQ(form->GridCurrentLine(), up ? 1 : 2);
    }
    EXPECT_EQ(form->GridCell(0, 1), "k");
    EXPECT_EQ(form->GridCell(1, 1), "1");
    EXPECT_EQ(form->GridCell(0, 2), "m");
    EXPECT_EQ(form->GridCell(1, 2), "again");
    ASSERT_TRUE(form->ChangePage(0));
    EXPECT_EQ(form->m_Document, QByteArray("<r>\n <a k=\"1\" m=\"again\"/>\n</r>\n"));
}

// A file that declares UTF-8 shows its text and takes what is typed in UTF-8;
// one in an encoding the editor cannot write is only shown.
TEST_F(EditorTest, EachFileInTheEncodingItDeclares)
{
    const QByteArray utf8 =
        QString::fromUtf8("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<cfg name=\"Путь\">\r\n <v>Да</v>\r\n</cfg>\r\n")
            .toUtf8();
    Open(utf8, true);
    EXPECT_TRUE(form->PageEdit(TResourceEditorForm::TXT_PAGE)->toPlainText().contains(QString::fromUtf8("Путь")));
    ASSERT_TRUE(form->EditAsXMLItem->isChecked());
    ASSERT_TRUE(form->SelectNode(Find("cfg/v")));
    form->NodeTextEdit->setPlainText(QString::fromUtf8("Нет"));
    ASSERT_TRUE(form->ChangePage(0));
    QByteArray expected = utf8;
    expected.replace(QString::fromUtf8("Да").toUtf8(), QString::fromUtf8("Нет").toUtf8());
    EXPECT_EQ(form->m_Document, expected);
    // Typed on the text page: UTF-8 as well, and nothing is refused.
    Type(form->TXTEdit, QString::fromUtf8("\n<!--Ещё 一-->"));
    form->SaveItemClick();
    EXPECT_TRUE(boxes.boxes.isEmpty()) << BoxTexts().join('|').toStdString();
    EXPECT_EQ(engine.disk["sd:res/menu.xml"], expected + QString::fromUtf8("<!--Ещё 一-->\r\n").toUtf8());
    boxes.Push(kestrin::IDNO);
    form->close();

    // Another encoding: view only, with its reason; the bytes stay.
    const QByteArray koi("<?xml version=\"1.0\" encoding=\"KOI8-R\"?>\n<a t=\"\xf0\xd5\xd4\xd8\"/>\n");
    Open(koi, true);
    EXPECT_TRUE(form->ViewOnlyItem->isChecked());
    ASSERT_FALSE(boxes.boxes.isEmpty());
    const QString reason = boxes.boxes.last().text;
    EXPECT_TRUE(reason.contains("KOI8-R")) << reason.toStdString();
    form->EditAsXMLItemClick();
    form->EditAsTextItemClick();
    EXPECT_TRUE(form->ViewOnlyItem->isChecked());
    EXPECT_EQ(BoxTexts().mid(BoxTexts().size() - 2), QStringList({reason, reason}));
    form->SaveItemClick();
    EXPECT_EQ(engine.disk["sd:res/menu.xml"], koi);
}

// Elements nested deeper than the editor shows: refused with the reason,
// the text page still shows the file.
TEST_F(EditorTest, ADeeplyNestedFileIsShownAsTextOnly)
{
    QByteArray deep;
    for (int i = 0; i < 50000; ++i)
        deep += "<a>";
    for (int i = 0; i < 50000; ++i)
        deep += "</a>";
    Open(deep, true);
    EXPECT_FALSE(form->m_bIsXML);
    EXPECT_TRUE(form->EditAsTextItem->isChecked());
    EXPECT_TRUE(form->XMLEdit->toPlainText().startsWith("File is not XML: ")) << form->XMLEdit->toPlainText().toStdString();
    EXPECT_TRUE(form->XMLEdit->toPlainText().contains(QString::number(kestrin::ResourceXmlMaxDepth)));
    EXPECT_EQ(form->m_pRoot->text(0), kestrin::NotXmlCaption);
}

} // namespace

namespace {

// Siblings of different names: a stored edit applies.
const QByteArray Keys = "<menu id=\"1\">\n <item key=\"F1\">One</item>\n <next key=\"F2\">Two</next>\n</menu>\n";

// Closes the window, answering No should it ask.
void CloseUnsaved(kestrin::CScriptedResponder& boxes, TResourceEditorForm& form)
{
    boxes.answers.clear();
    boxes.Push(kestrin::IDNO);
    form.close();
    boxes.answers.clear();
}

// Opens the grid's cell editor on the line and types into it.
QLineEdit* TypeInCell(TResourceEditorForm& form, int line, int column, const QString& text)
{
    form.XMLValuesList->setCurrentCell(line - 1, column);
    form.XMLValuesList->editItem(form.XMLValuesList->item(line - 1, column));
    QLineEdit* editor = nullptr;
    for (QLineEdit* e : form.XMLValuesList->viewport()->findChildren<QLineEdit*>())
        if (e->isVisible())
            editor = e;
    if (editor)
        editor->setText(text);
    return editor;
}

struct Command {
    const char* name;
    std::function<void()> run;
};

// The buttons of the node panels.
std::vector<Command> PanelButtons(TResourceEditorForm& form)
{
    TResourceEditorForm* f = &form;
    return {
        {"delete selected argument", [f] { f->SetGridCurrentLine(1); f->XMLArgumentDelBtnClick(); }},
        {"move argument line down", [f] { f->SetGridCurrentLine(1); f->XMLArgumentDoneBtnClick(); }},
        {"move argument line up", [f] { f->SetGridCurrentLine(2); f->XMLArgumentUpBtnClick(); }},
        {"add new argument", [f] { f->XMLArgumentNewBtnClick(); }},
        {"clear node text", [f] { f->ClearNodeTextBtnClick(); }},
    };
}

bool GridEditorOpen(TResourceEditorForm& form)
{
    for (QLineEdit* e : form.XMLValuesList->viewport()->findChildren<QLineEdit*>())
        if (e->isVisible())
            return true;
    return false;
}

// A file in an encoding the editor cannot write goes back only as read: the
// commands that would change it are refused, and so is the save.
TEST_F(EditorTest, AFileShownViewOnlyForItsEncodingIsNeverWrittenBack)
{
    const QByteArray koi("<?xml version=\"1.0\" encoding=\"KOI8-R\"?>\n<a t=\"\xf0\xd5\" u=\"2\">\xf0\xd5</a>\n");
    std::vector<Command> rows = PanelButtons(*form);
    rows.push_back({"clear document", [&] { boxes.Push(kestrin::IDYES); form->ClearAllItemClick(); }});
    for (const Command& row : rows) {
        SCOPED_TRACE(row.name);
        Open(koi, true);
        ASSERT_TRUE(form->ViewOnlyItem->isChecked());
        ASSERT_EQ(form->m_pRoot->text(0), "a");
        row.run();
        form->SaveItemClick();
        EXPECT_EQ(engine.disk["sd:res/menu.xml"], koi);
        EXPECT_EQ(form->m_Document, koi);
        EXPECT_FALSE(form->m_bNodeEditing);
        CloseUnsaved(boxes, *form);
        ASSERT_FALSE(form->isVisible());
        boxes.boxes.clear();
    }
}

// The commands that refill the panels close an open cell editor without
// storing what was typed in it.
TEST_F(EditorTest, CommandsThatDropEditsCloseTheCellEditorUncommitted)
{
    const QByteArray file = "<r>\n <a k=\"1\"/>\n <b/>\n</r>\n";
    struct Row {
        const char* name;
        std::function<void()> command;
        QByteArray document; // after leaving the tree page
    };
    const std::vector<Row> rows = {
        {"cancel node editing", [&] { form->UndoNodeItemClick(); }, file},
        {"cancel all changes", [&] { form->UndoAllItemClick(); }, file},
        {"reload file", [&] { form->ReloadItemClick(); }, file},
        {"delete node",
         [&] {
             form->XMLTreeNodeContextMenu(Find("r/a"));
             form->DeleteNodeItemClick();
         },
         "<r>\n <b/>\n</r>\n"},
        {"clear document", [&] { form->ClearAllItemClick(); }, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Open(file, true);
        ASSERT_TRUE(form->SelectNode(Find("r/a")));
        ASSERT_NE(TypeInCell(*form, 1, 1, "typed"), nullptr);
        boxes.answers.clear();
        boxes.Push(kestrin::IDYES);
        boxes.Push(kestrin::IDYES);
        row.command();
        boxes.answers.clear();
        EXPECT_FALSE(GridEditorOpen(*form));
        EXPECT_TRUE(form->ChangePage(0));
        EXPECT_EQ(form->m_Document, row.document);
        for (const QString& text : BoxTexts())
            EXPECT_FALSE(text.contains("Incorrect state")) << text.toStdString();
        CloseUnsaved(boxes, *form);
        boxes.boxes.clear();
    }
}

// A character XML cannot hold, typed into a node's text or a value: the apply
// is refused with the XML error box, and tree, page and document stay.
TEST_F(EditorTest, AControlCharacterTypedIntoANodeIsRefused)
{
    struct Row {
        const char* name;
        QString text;
        QString value;
    };
    const std::vector<Row> rows = {
        {"control character in the text", QStringLiteral("On\x01e"), QStringLiteral("F1")},
        {"escape in the text", QStringLiteral("\x1b"), QStringLiteral("F1")},
        {"noncharacter in the text", QStringLiteral("a\uFFFE"), QStringLiteral("F1")},
        {"control character in a value", QStringLiteral("One"), QStringLiteral("F\x1f")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Open(Keys, true);
        ASSERT_TRUE(form->SelectNode(Find("menu/item")));
        form->NodeTextEdit->setPlainText(row.text);
        form->SetGridCell(1, 1, row.value);
        boxes.boxes.clear();
        EXPECT_FALSE(form->ChangePage(0));
        ASSERT_EQ(boxes.boxes.size(), 1);
        EXPECT_TRUE(boxes.boxes[0].text.startsWith("Error during XML parser using: ")) << boxes.boxes[0].text.toStdString();
        EXPECT_EQ(boxes.boxes[0].caption, "Error!");
        EXPECT_EQ(form->FormatsPages->currentIndex(), 2);
        EXPECT_EQ(form->m_Document, Keys);
        EXPECT_EQ(form->FormatPane->text(), "Format: XML");
        EXPECT_EQ(form->m_pRoot->text(0), "menu");
        CloseUnsaved(boxes, *form);
    }
}

// Only what the user changed in a node's panels changes in the file.
TEST_F(EditorTest, AnUntouchedTextKeepsItsCarriageReturn)
{
    Open("<c k=\"1\">x&#xd;y</c>\n", true);
    ASSERT_EQ(form->XMLTree->currentItem(), form->m_pRoot);
    form->SetGridCell(1, 1, "2");
    ASSERT_TRUE(form->m_bNodeEditing);
    ASSERT_TRUE(form->ChangePage(0));
    EXPECT_EQ(form->m_Document, QByteArray("<c k=\"2\">x&#xd;y</c>\n"));
}

// "Yes" at the close with panels that cannot be stored keeps the window and
// the edits.
TEST_F(EditorTest, AFailedSaveAtTheCloseKeepsTheWindowAndTheEdits)
{
    Open(Keys, true);
    ASSERT_TRUE(form->SelectNode(Find("menu/item")));
    form->SetGridCell(0, 1, "x y");
    boxes.Push(kestrin::IDYES);
    form->close();
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(BoxTexts().size(), 2);
    EXPECT_EQ(BoxTexts()[0], "Document was modified. Save changes?");
    EXPECT_TRUE(BoxTexts()[1].startsWith("Attribute in line #1 has incorrect name: x y.")) << BoxTexts()[1].toStdString();
    EXPECT_EQ(form->GridCell(0, 1), "x y");
    EXPECT_EQ(engine.disk["sd:res/menu.xml"], Keys);
    // Mended, the next close saves and closes.
    form->SetGridCell(0, 1, "code");
    boxes.Push(kestrin::IDYES);
    form->close();
    EXPECT_FALSE(form->isVisible());
    QByteArray saved = Keys;
    EXPECT_EQ(engine.disk["sd:res/menu.xml"], saved.replace("<item key=\"F1\">", "<item code=\"F1\">"));
}

// The panels of a node without data take no edits, whatever the buttons do.
TEST_F(EditorTest, NothingIsMarkedOnAPlaceholderRoot)
{
    const std::vector<Command> commands = PanelButtons(*form);
    for (const bool notXml : {true, false}) {
        for (const Command& command : commands) {
            SCOPED_TRACE(std::string(notXml ? "not XML: " : "no data: ") + command.name);
            if (notXml) {
                Open("<a><b></a>", true);
                ASSERT_TRUE(form->ChangePage(2));
            } else {
                Open(Menu, true);
                form->DeleteNode(form->m_pRoot);
            }
            ASSERT_EQ(form->m_pRoot->text(0), notXml ? kestrin::NotXmlCaption : kestrin::NoDataCaption);
            boxes.boxes.clear();
            command.run();
            EXPECT_FALSE(form->m_bNodeEditing);
            EXPECT_NE(form->ModifiedPane->text(), "Editing");
            EXPECT_TRUE(form->ChangePage(0));
            EXPECT_TRUE(boxes.boxes.isEmpty()) << BoxTexts().join('|').toStdString();
            CloseUnsaved(boxes, *form);
        }
    }
}

} // namespace

namespace {

// A line longer than a text block should hold is shown in pieces; an edit
// in a piece goes back into its line, and the file's lines stay whole.
TEST_F(EditorTest, LongLinesAreShownInPiecesAndWrittenWhole)
{
    const QByteArray line(2 * kestrin::ResourceShownLineLength + 100, 'x');
    Open(line + "\r\nend\r\n", true);
    ASSERT_TRUE(form->EditAsTextItem->isChecked());
    QTextDocument* page = form->TXTEdit->document();
    EXPECT_EQ(page->blockCount(), 4);
    for (QTextBlock b = page->begin(); b.isValid(); b = b.next())
        EXPECT_LE(b.text().size(), kestrin::ResourceShownLineLength);
    QTextCursor c(page->findBlockByNumber(1));
    c.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 100);
    c.insertText("y");
    Type(form->TXTEdit, "!");
    form->SaveItemClick();
    const int at = kestrin::ResourceShownLineLength + 100;
    EXPECT_EQ(engine.disk["sd:res/menu.xml"], line.left(at) + "y" + line.mid(at) + "\r\nend!\r\n");
}

// Pages are built only when shown: whether none, some or all were built,
// a save of an untouched file writes the bytes it was read with.
TEST_F(EditorTest, AnUntouchedFileIsSavedAsReadWhicheverPagesWereShown)
{
    const QByteArray longLine(3 * kestrin::ResourceShownLineLength + 7, 'x');
    QByteArray emojis;
    for (int i = 0; i < kestrin::ResourceShownLineLength; ++i)
        emojis += "a\xF0\x9F\x98\x80";
    struct OddFile {
        const char* name;
        QByteArray bytes;
    };
    const std::vector<OddFile> files = {
        {"xml with CR LF", "<a k=\"1\">\r\n <b>x</b>\r\n</a>\r\n"},
        {"xml with a BOM", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\xD0\x94</a>\n"},
        {"xml with a long line", "<a v=\"" + longLine + "\"/>"},
        {"text with a long line", longLine + "\n" + longLine},
        {"utf-8 long line of pairs", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>" + emojis + "</a>"},
        {"control characters", QByteArray("a\0b\x01\r\x7f\n\x1b", 8)},
        {"windows-1251 with 0x98", "<a t=\"\xC4\x98\xFF\"/>\n"},
        {"only CR", "\r\r\r"},
        {"empty", ""},
        {"blank lines", "a\n\n\r\n\nb"},
    };
    const std::vector<std::vector<int>> visits = {{}, {1}, {0}, {1, 0, 2}, {0, 1, 0}};
    for (const OddFile& f : files)
        for (const std::vector<int>& pages : visits) {
            SCOPED_TRACE(std::string(f.name) + ", pages visited: " + std::to_string(pages.size()));
            Open(f.bytes, true, "sd:odd");
            for (int page : pages)
                form->FormatsPages->setCurrentIndex(page);
            (void)form->PageEdit(TResourceEditorForm::TXT_PAGE);
            (void)form->PageEdit(TResourceEditorForm::XML_PAGE);
            EXPECT_FALSE(form->IsModified());
            engine.disk["sd:odd"] = "stale";
            boxes.boxes.clear();
            form->SaveItemClick();
            EXPECT_EQ(engine.disk["sd:odd"], f.bytes);
            EXPECT_TRUE(BoxTexts().isEmpty()) << BoxTexts().join('|').toStdString();
            form->close();
            ASSERT_FALSE(form->isVisible());
        }
}

// A typed edit stays through page changes that do not apply it, and pieces
// of a long line go back whole even when a piece ends inside a pair.
TEST_F(EditorTest, ATextEditSurvivesThePagesAndComesBackWhole)
{
    QByteArray pairs;
    for (int i = 0; i < kestrin::ResourceShownLineLength; ++i)
        pairs += "a\xF0\x9F\x98\x80";
    const QByteArray file = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a>" + pairs + "</a>\r\n";
    Open(file, true);
    boxes.Push(kestrin::IDYES);
    form->EditAsTextItem->trigger();
    ASSERT_EQ(form->FormatsPages->currentIndex(), 0);
    Type(form->TXTEdit, "\n<!--e-->");
    EXPECT_TRUE(form->ChangePage(1));
    EXPECT_TRUE(form->PageEdit(TResourceEditorForm::XML_PAGE)->toPlainText().contains("<!--e-->"));
    EXPECT_TRUE(form->ChangePage(0));
    EXPECT_TRUE(form->TXTEdit->toPlainText().endsWith("<!--e-->"));
    form->SaveItemClick();
    EXPECT_EQ(engine.disk["sd:res/menu.xml"], file + "<!--e-->\r\n");
}

// A line break typed into a piece of a long line lands where it was typed.
TEST_F(EditorTest, LineBreaksTypedIntoPiecesLandWhereTyped)
{
    const int width = kestrin::ResourceShownLineLength;
    QByteArray line;
    for (int i = 0; i < 3 * width; ++i)
        line += char('a' + i % 26);
    struct Case {
        const char* name;
        int block;    // the piece typed into
        int at;       // characters into it
        const char* typed;
        QByteArray expected;
    };
    const std::vector<Case> cases = {
        {"break inside the second piece", 1, 10, "\n", line.left(width + 10) + "\r\n" + line.mid(width + 10)},
        {"break at the start of a piece", 2, 0, "\n", line.left(2 * width) + "\r\n" + line.mid(2 * width)},
        {"break at the end of a piece", 1, width, "\n", line.left(2 * width) + "\r\n" + line.mid(2 * width)},
        {"two breaks in one piece", 1, 5, "\n\n", line.left(width + 5) + "\r\n\r\n" + line.mid(width + 5)},
        {"text over a piece's start", 1, 0, "X", line.left(width) + "X" + line.mid(width)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(line + "\r\nend\r\n", true);
        ASSERT_TRUE(form->EditAsTextItem->isChecked());
        QTextCursor cursor(form->TXTEdit->document()->findBlockByNumber(c.block));
        cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, c.at);
        cursor.insertText(QString::fromLatin1(c.typed));
        form->SaveItemClick();
        EXPECT_EQ(engine.disk["sd:res/menu.xml"], c.expected + "\r\nend\r\n");
        form->close();
        ASSERT_FALSE(form->isVisible());
    }
}

// Markers are coloured as they come into view.
TEST_F(EditorTest, MarkersFarDownAreRedOnceInView)
{
    QByteArray file;
    for (int i = 0; i < 1000; ++i)
        file += "line " + QByteArray::number(i) + "\x01\n";
    Open(file, true);
    QScrollBar* bar = form->TXTEdit->verticalScrollBar();
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    const QTextBlock last = form->TXTEdit->document()->lastBlock();
    ASSERT_EQ(last.text(), "line 999<0x01>");
    QTextCursor c(last);
    c.setPosition(last.position() + 9);
    EXPECT_EQ(c.charFormat().foreground().color(), QColor(202, 0, 0));
    // Nothing of that is an edit.
    EXPECT_FALSE(form->m_bTextChanged);
    EXPECT_FALSE(form->TXTEdit->document()->isUndoAvailable());
}

} // namespace

// A file too large to put on the text page at once comes in over later
// events; whatever way it gets there, the page is the one shown for it at
// once: the same escaped text, the same pieces, red only on markers.
namespace {

QByteArray LargeBinary(int size, quint32 seed)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator random(seed);
    for (char& b : bytes)
        b = char(random.bounded(256));
    // A long run without a line break, a lone CR, NULs, a CR LF.
    bytes.replace(1000, 5000, QByteArray(5000, 'x'));
    bytes[7000] = '\r';
    bytes[7001] = 'y';
    bytes[7002] = '\0';
    bytes[7003] = '\r';
    bytes[7004] = '\n';
    return bytes;
}

QString ShownText(const QByteArray& file, std::vector<int>& pieces)
{
    kestrin::RESOURCE_TEXT page = kestrin::BuildResourceText(file);
    return kestrin::BreakLongLines(page.text, kestrin::ResourceShownLineLength, pieces, &page.markers);
}

// The page against the text shown for file: text, pieces of a line, and
// no red but on markers.
void ExpectPage(QPlainTextEdit* edit, const QString& shown, const std::vector<int>& pieces, bool markers = true)
{
    const QTextDocument* page = edit->document();
    // Block by block: the document's plain text turns a no-break space into a space.
    QString text;
    std::vector<int> continued;
    int red = 0;
    for (QTextBlock b = page->begin(); b.isValid(); b = b.next()) {
        text += (b == page->begin() ? QString() : QStringLiteral("\n")) + b.text();
        // The low bits: the break before the block, 1 for none (a piece).
        if (b.userState() >= 0 && (b.userState() & 7) == 1)
            continued.push_back(b.blockNumber());
        for (auto f = b.begin(); !f.atEnd(); ++f) {
            if (f.fragment().charFormat().foreground().color() != QColor(202, 0, 0))
                continue;
            const QString text = f.fragment().text();
            ++red;
            ASSERT_EQ(text.size() % kestrin::ResourceMarkerLength, 0) << text.toStdString();
            for (qsizetype at = 0; at < text.size(); at += kestrin::ResourceMarkerLength)
                ASSERT_TRUE(text.mid(at, 3) == "<0x" && text[at + 5] == '>') << text.toStdString();
        }
    }
    EXPECT_TRUE(text == shown) << text.size() << " characters for " << shown.size();
    EXPECT_EQ(continued, pieces);
    if (markers) {
        EXPECT_GT(red, 0) << "the markers in view are red";
    }
}

bool FilledUp(QPlainTextEdit* edit, int blocks)
{
    QElapsedTimer waited;
    waited.start();
    while (edit->document()->blockCount() < blocks && waited.elapsed() < kestrin::test::Patience)
        QApplication::processEvents();
    return edit->document()->blockCount() == blocks;
}

TEST_F(EditorTest, ALargeFileFillsTheTextPageAsIfAtOnce)
{
    const QByteArray file = LargeBinary(300 * 1024, 7);
    std::vector<int> pieces;
    const QString shown = ShownText(file, pieces);
    const int blocks = int(shown.count('\n')) + 1;
    ASSERT_FALSE(pieces.empty());

    // Left to the events.
    Open(file, true);
    EXPECT_TRUE(form->ViewOnlyItem->isChecked());
    EXPECT_LT(form->TXTEdit->document()->blockCount(), blocks) << "the page is put in at once";
    ASSERT_TRUE(FilledUp(form->TXTEdit, blocks));
    ExpectPage(form->TXTEdit, shown, pieces);
    EXPECT_TRUE(form->TXTEdit->isReadOnly());
    EXPECT_FALSE(form->IsModified());
    EXPECT_FALSE(form->TXTEdit->document()->isUndoAvailable());
    form->close();

    // Select all and copy before any event: the whole page, its lines whole.
    Open(file, true);
    QApplication::clipboard()->clear();
    QTest::keyClick(form->TXTEdit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(form->TXTEdit, Qt::Key_C, Qt::ControlModifier);
    // The line's own characters, a no-break space too.
    const QString copied = kestrin::BuildResourceText(file).text;
    EXPECT_TRUE(QApplication::clipboard()->text() == copied) << QApplication::clipboard()->text().size();
    ExpectPage(form->TXTEdit, shown, pieces);
    form->close();

    // "Edit as text" before any event edits the whole page.
    Open(file, true);
    boxes.Push(kestrin::IDYES);
    form->EditAsTextItem->trigger();
    ASSERT_TRUE(form->EditAsTextItem->isChecked());
    EXPECT_FALSE(form->TXTEdit->isReadOnly());
    ExpectPage(form->TXTEdit, shown, pieces);
    EXPECT_FALSE(form->IsModified());
    form->close();
}

// A reload while the page is still coming shows only the new bytes.
TEST_F(EditorTest, AReloadWhileTheTextPageFillsShowsTheNewFile)
{
    const QByteArray first = LargeBinary(300 * 1024, 1);
    const QByteArray second = LargeBinary(200 * 1024, 2);
    std::vector<int> pieces;
    const QString shown = ShownText(second, pieces);
    Open(first, true);
    engine.disk["sd:res/menu.xml"] = second;
    form->ReloadItemClick();
    ASSERT_TRUE(FilledUp(form->TXTEdit, int(shown.count('\n')) + 1));
    // Nothing of the first file is still to come.
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
    ExpectPage(form->TXTEdit, shown, pieces);
    EXPECT_TRUE(BoxTexts().isEmpty()) << BoxTexts().join('|').toStdString();
}

// A large text opened for editing comes in over later events too; a key
// typed before it is all there lands where it was typed, and the rest of
// the file is saved as it was read.
TEST_F(EditorTest, ALargeTextOpenedForEditingFillsInLaterEvents)
{
    QByteArray cp1251;
    for (int line = 0; cp1251.size() < 200 * 1024; ++line)
        cp1251 += "\xcf\xf3\xf1\xea " + QByteArray::number(line) + "\r\n"; // "Пуск"
    QByteArray utf8 = "\xEF\xBB\xBF";
    for (int line = 0; utf8.size() < 200 * 1024; ++line)
        utf8 += "\xD0\x9F\xD1\x83\xD1\x81\xD0\xBA \xE2\x82\xAC " + QByteArray::number(line) + "\r\n";
    const struct {
        const char* name;
        QByteArray file;
        kestrin::RESOURCE_CODEPAGE codepage;
    } cases[] = {
        {"Windows-1251", cp1251, kestrin::RESOURCE_CODEPAGE::Cp1251},
        {"UTF-8", utf8, kestrin::RESOURCE_CODEPAGE::Utf8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The page holds no byte order mark.
        const QByteArray shownBytes = c.file.startsWith("\xEF\xBB\xBF") ? c.file.mid(3) : c.file;
        kestrin::RESOURCE_TEXT page = kestrin::BuildResourceText(shownBytes, c.codepage);
        std::vector<int> pieces;
        const QString shown = kestrin::BreakLongLines(page.text, kestrin::ResourceShownLineLength, pieces, &page.markers);
        const int blocks = int(shown.count('\n')) + 1;

        Open(c.file, true, QStringLiteral("sd:res/start.txt"));
        ASSERT_TRUE(form->EditAsTextItem->isChecked());
        EXPECT_LT(form->TXTEdit->document()->blockCount(), blocks) << "the page is put in at once";
        ASSERT_TRUE(FilledUp(form->TXTEdit, blocks));
        ExpectPage(form->TXTEdit, shown, pieces, false);
        EXPECT_FALSE(form->IsModified());
        EXPECT_FALSE(form->TXTEdit->document()->isUndoAvailable());
        form->close();

        Open(c.file, true, QStringLiteral("sd:res/start.txt"));
        ASSERT_LT(form->TXTEdit->document()->blockCount(), blocks);
        form->TXTEdit->setFocus();
        QTest::keyClick(form->TXTEdit, Qt::Key_End);
        QTest::keyClick(form->TXTEdit, Qt::Key_Z);
        for (int i = 0; i < 10; ++i)
            QApplication::processEvents();
        EXPECT_TRUE(form->IsModified());
        form->SaveItemClick();
        QByteArray saved = c.file;
        saved.insert(saved.indexOf('\r'), 'z');
        EXPECT_TRUE(engine.disk["sd:res/start.txt"] == saved) << engine.disk["sd:res/start.txt"].left(40).toHex().toStdString();
        form->close();
    }
}

} // namespace

// Enter where no editor is open is no edit: the dialog's buttons are no
// default a key clicks, and "Clear" empties a node only in "Edit as XML".
TEST_F(EditorTest, EnterChangesNoNodeInAnyMode)
{
    const QByteArray file = "<menu id=\"1\"><item key=\"F1\">One</item><next key=\"F2\">Two</next></menu>";
    const QByteArray koi("<?xml version=\"1.0\" encoding=\"KOI8-R\"?>\n<menu><item key=\"F1\">One</item><next/></menu>\n");
    struct Row {
        const char* name;
        QByteArray bytes;
        bool edit;
    };
    const Row rows[] = {{"for editing", file, true}, {"for viewing", file, false}, {"KOI8-R", koi, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::pair<const char*, QWidget*>> targets = {
            {"tree", form->XMLTree},
            {"grid", form->XMLValuesList},
            {"page tabs", form->FormatsPages->tabBar()},
            {"node text", form->NodeTextEdit},
        };
        for (const auto& [where, target] : targets) {
            SCOPED_TRACE(where);
            Open(row.bytes, row.edit);
            ASSERT_TRUE(form->SelectNode(Find("menu/item")));
            ASSERT_EQ(form->NodeText(), "One");
            // Typed into an editable text Enter is the user's own line break.
            if (target == form->NodeTextEdit && !form->NodeTextEdit->isReadOnly()) {
                CloseUnsaved(boxes, *form);
                continue;
            }
            boxes.boxes.clear();
            target->setFocus();
            QTest::keyClick(target, Qt::Key_Return);
            QTest::keyClick(target, Qt::Key_Enter);
            EXPECT_EQ(form->NodeText(), "One");
            EXPECT_FALSE(form->m_bNodeEditing);
            EXPECT_TRUE(boxes.boxes.isEmpty()) << BoxTexts().join('|').toStdString();
            EXPECT_TRUE(form->ChangePage(0));
            EXPECT_TRUE(form->m_Document.contains(">One</item>")) << form->m_Document.constData();
            CloseUnsaved(boxes, *form);
        }
    }
    for (QPushButton* button : form->findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->isDefault()) << button->text().toStdString();
        EXPECT_FALSE(button->autoDefault()) << button->text().toStdString();
    }

    // A click on "Clear" edits only where the node text takes edits.
    Open(file, false);
    ASSERT_TRUE(form->SelectNode(Find("menu/item")));
    form->ClearNodeTextBtn->click();
    EXPECT_EQ(form->NodeText(), "One");
    EXPECT_FALSE(form->m_bNodeEditing);
    CloseUnsaved(boxes, *form);
    Open(file, true);
    ASSERT_TRUE(form->SelectNode(Find("menu/item")));
    form->ClearNodeTextBtn->click();
    EXPECT_EQ(form->NodeText(), "");
    EXPECT_TRUE(form->ChangePage(0));
    EXPECT_TRUE(form->m_Document.contains("<item key=\"F1\"/>") || form->m_Document.contains("<item key=\"F1\"></item>"))
        << form->m_Document.constData();
}

// A name the editor could not read back is refused before the tree is
// applied: the tree and its page stay, and nothing reaches the navigator.
TEST_F(EditorTest, ANameTheEditorCannotReadBackIsNeverWritten)
{
    const QByteArray file = "<menu id=\"1\"><item key=\"F1\">One</item><next key=\"F2\">Two</next></menu>";
    struct Row {
        const char* name;
        std::function<void()> edit;
    };
    const Row rows[] = {
        {"node a:b:c", [&] { form->XMLTreeEdited(Find("menu/item"), "a:b:c"); }},
        {"node :a", [&] { form->XMLTreeEdited(Find("menu/item"), ":a"); }},
        {"node a:", [&] { form->XMLTreeEdited(Find("menu/item"), "a:"); }},
        {"attribute x:y:z", [&] { form->SetGridCell(0, 1, "x:y:z"); }},
        {"attribute k:", [&] { form->SetGridCell(0, 1, "k:"); }},
        {"node of 4097 characters",
         [&] { form->XMLTreeEdited(Find("menu/item"), QString(kestrin::ResourceXmlMaxElementName + 1, 'n')); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Open(file, true);
        ASSERT_TRUE(form->SelectNode(Find("menu/item")));
        boxes.boxes.clear();
        row.edit();
        EXPECT_FALSE(form->ChangePage(0));
        EXPECT_FALSE(form->SaveItemClick());
        EXPECT_EQ(engine.disk["sd:res/menu.xml"], file);
        ASSERT_FALSE(boxes.boxes.isEmpty());
        EXPECT_TRUE(boxes.boxes.last().text.startsWith("Error during XML parser using: ") ||
                    boxes.boxes.last().text.contains("incorrect name"))
            << boxes.boxes.last().text.toStdString();
        EXPECT_EQ(form->FormatsPages->currentIndex(), int(TResourceEditorForm::TREE_PAGE));
        EXPECT_EQ(form->m_pRoot->text(0), "menu");
        EXPECT_EQ(form->m_Document, file);
        CloseUnsaved(boxes, *form);
    }
}

// The main thread's time over the call: a freeze, not a busy machine, fails.
qint64 MainThreadMs(const std::function<void()>& run)
{
    timespec a{}, b{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    run();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    return (b.tv_sec - a.tv_sec) * 1000 + (b.tv_nsec - a.tv_nsec) / 1000000;
}

// Several times the window's budget of 200 ms.
constexpr qint64 FreezeMs = 1000;

// One edit among 20,000 attributes is checked and stored in time, and the
// check still names the nearest earlier line of the same name.
TEST_F(EditorTest, AWideElementIsCheckedAndStoredInTime)
{
    QByteArray file = "<r><w";
    for (int i = 0; i < 20000; ++i)
        file += " a" + QByteArray::number(i) + "=\"" + QByteArray::number(i) + '"';
    file += "/><s/></r>";
    Open(file, true);
    ASSERT_TRUE(form->SelectNode(Find("r/w")));
    ASSERT_EQ(form->GridLineCount(), 20001);
    form->SetGridCell(1, 1, "x");
    EXPECT_LT(MainThreadMs([&] { EXPECT_TRUE(form->SelectNode(Find("r/s"))); }), FreezeMs);
    EXPECT_EQ(TResourceEditorForm::NodeData(Find("r/w"))->values.first(), "x");

    ASSERT_TRUE(form->SelectNode(Find("r/w")));
    form->SetGridCell(0, 20000, "a0");
    EXPECT_LT(MainThreadMs([&] { EXPECT_FALSE(form->SelectNode(Find("r/s"))); }), FreezeMs);
    EXPECT_EQ(BoxTexts().last(), "Attributes in lines #1 and #20000 has equal name 'a0'");
    form->SetGridCell(0, 20000, "a19999");
    form->SetGridCell(0, 3, "a1");
    form->SetGridCell(0, 5, "a1");
    EXPECT_FALSE(form->SelectNode(Find("r/s")));
    EXPECT_EQ(BoxTexts().last(), "Attributes in lines #2 and #3 has equal name 'a1'");
}

// A node of one 2 MB line, text or value, is shown and repainted in time,
// and goes back as read when only looked at, or whole with the user's edit.
TEST_F(EditorTest, AMegabyteLineInANodeIsShownInTime)
{
    const QByteArray big = QByteArray("QUJDRA").repeated(2 * 1024 * 1024 / 6);
    struct Row {
        const char* name;
        QByteArray file;
        const char* node;
        bool text;
    };
    const Row rows[] = {
        {"text", "<r><b>" + big + "</b><c/></r>", "r/b", true},
        {"value", "<r><b v=\"" + big + "\"/><c/></r>", "r/b", false},
        {"the root's text", "<a>" + big + "</a>", "a", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_LT(MainThreadMs([&] { Open(row.file, true); }), FreezeMs);
        EXPECT_LT(MainThreadMs([&] { ASSERT_TRUE(form->SelectNode(Find(row.node))); }), FreezeMs);
        for (const QSize size : {QSize(900, 700), QSize(700, 500)}) {
            form->resize(size);
            EXPECT_LT(MainThreadMs([&] { form->grab(); }), FreezeMs);
        }
        EXPECT_EQ(row.text ? form->NodeText() : form->GridCell(1, 1), QString::fromLatin1(big));
        if (Find("r/c")) {
            ASSERT_TRUE(form->SelectNode(Find("r/c")));
        }
        ASSERT_TRUE(form->ChangePage(0));
        EXPECT_EQ(form->m_Document, row.file);

        // Typed at the end, the edit is stored with the line whole.
        ASSERT_TRUE(form->ChangePage(2));
        ASSERT_TRUE(form->SelectNode(Find(row.node)));
        if (row.text) {
            QTextCursor end(form->NodeTextEdit->document());
            end.movePosition(QTextCursor::End);
            end.insertText("!");
        } else {
            form->SetGridCell(1, 1, form->GridCell(1, 1) + "!");
        }
        ASSERT_TRUE(form->ChangePage(0));
        EXPECT_TRUE(form->m_Document.contains(row.text ? ">" + big + "!</" : "\"" + big + "!\""));
        CloseUnsaved(boxes, *form);
    }
}

// A node text shown in pieces: an edit beside a piece's edge, and its undo,
// change the text only where the user typed; a character or a carriage
// return the pieces fall beside is kept as read.
TEST_F(EditorTest, EditsBesideTheNodeTextsPiecesChangeOnlyWhatWasTyped)
{
    const int width = kestrin::ResourceShownLineLength;
    QString line;
    for (int i = 0; i < 3 * width; ++i)
        line += QChar(u'a' + i % 26);
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");
    struct Case {
        const char* name;
        QString text; // of the node
        std::function<void(QTextDocument*)> edit;
        QString expected;
    };
    // The block holding the start of the long line's n-th piece.
    const auto piece = [](QTextDocument* d, int n) { return d->findBlockByNumber(1 + n); };
    const QString text = "first\n" + line + "\nlast";
    const std::vector<Case> cases = {
        {"a piece's edge deleted", text,
         [&](QTextDocument* d) { QTextCursor(piece(d, 1)).deletePreviousChar(); }, text},
        {"a piece's edge deleted forward", text,
         [&](QTextDocument* d) {
             QTextCursor c(piece(d, 0));
             c.movePosition(QTextCursor::EndOfBlock);
             c.deleteChar();
         },
         text},
        {"a selection over a piece's edge replaced", text,
         [&](QTextDocument* d) {
             QTextCursor c(piece(d, 0));
             c.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, width - 2);
             c.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor, 5);
             c.insertText("X");
         },
         "first\n" + line.left(width - 2) + "X" + line.mid(width + 2) + "\nlast"},
        {"a break typed into a piece and undone", text,
         [&](QTextDocument* d) {
             QTextCursor c(piece(d, 1));
             c.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 10);
             c.insertText("\n");
             d->undo();
             QTextCursor(piece(d, 2)).insertText("Y");
         },
         "first\n" + line.left(2 * width) + "Y" + line.mid(2 * width) + "\nlast"},
        {"a carriage return kept", "a\rb" + line + "\r\nc",
         [&](QTextDocument* d) {
             QTextCursor c(d);
             c.movePosition(QTextCursor::End);
             c.insertText("!");
         },
         "a\rb" + line + "\r\nc!"},
        {"a character never cut", line.left(width - 1) + emoji + line,
         [&](QTextDocument* d) { QTextCursor(d->findBlockByNumber(1)).insertText("X"); },
         line.left(width - 1) + "X" + emoji + line},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString escaped = c.text.toHtmlEscaped();
        escaped.replace(QLatin1Char('\r'), QStringLiteral("&#13;"));
        Open("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r><b>" + escaped.toUtf8() + "</b><c/></r>", true);
        ASSERT_TRUE(form->ChangePage(TResourceEditorForm::TREE_PAGE));
        ASSERT_TRUE(form->SelectNode(Find("r/b")));
        EXPECT_EQ(form->NodeText().toStdString(), c.text.toStdString());
        c.edit(form->NodeTextEdit->document());
        ASSERT_TRUE(form->SelectNode(Find("r/c")));
        EXPECT_EQ(TResourceEditorForm::NodeData(Find("r/b"))->text.toStdString(), c.expected.toStdString());
        CloseUnsaved(boxes, *form);
    }
}

// The same on the text page: a break typed into a piece and undone leaves
// the file as read.
TEST_F(EditorTest, AnUndoneBreakInATextPagesPieceLeavesTheLineWhole)
{
    const QByteArray line(3 * kestrin::ResourceShownLineLength, 'x');
    Open(line + "\r\nend\r\n", true);
    ASSERT_TRUE(form->EditAsTextItem->isChecked());
    QTextDocument* page = form->TXTEdit->document();
    QTextCursor c(page->findBlockByNumber(1));
    c.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 10);
    c.insertText("\n");
    page->undo();
    Type(form->TXTEdit, "!");
    form->SaveItemClick();
    EXPECT_EQ(engine.disk["sd:res/menu.xml"], line + "\r\nend!\r\n");
}

// A file naming an attribute in a way the reader refuses is no XML to the
// editor, but opens as text and is saved as read, or with the user's edit.
TEST_F(EditorTest, AFileWithANameTheReaderRefusesOpensAsText)
{
    const QByteArray file = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r><i \xd1\x9d=\"1\">x</i></r>\n";
    Open(file, true);
    EXPECT_FALSE(form->m_bIsXML);
    EXPECT_TRUE(form->m_bIsText);
    EXPECT_TRUE(form->EditAsTextItem->isChecked()) << BoxTexts().join('|').toStdString();
    form->SaveItemClick();
    EXPECT_EQ(engine.disk["sd:res/menu.xml"], file);
    QTextCursor end(form->TXTEdit->document());
    end.movePosition(QTextCursor::End);
    end.insertText("!");
    form->SaveItemClick();
    // The text page writes its lines with the breaks they were read with.
    EXPECT_EQ(engine.disk["sd:res/menu.xml"],
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r><i \xd1\x9d=\"1\">x</i></r>!\n");
}

// The tree's read-only nodes come from the document it was read from; a
// save builds a new one, and the old is freed over later events while the
// tree still holds them: each later save writes them as read.
TEST_F(EditorTest, ReadOnlyNodesOutliveTheDocumentTheyCameFrom)
{
    const QByteArray file = "<r>\n <a k=\"1\">x<!--note--><![CDATA[<y>]]><?pi z?></a>\n <b/>\n</r>\n";
    Open(file, true);
    for (const char* value : {"2", "3"}) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(form->SelectNode(Find("r/a")));
        form->SetGridCell(1, 1, value);
        ASSERT_TRUE(form->SelectNode(Find("r/b")));
        ASSERT_TRUE(form->SaveItemClick());
        EXPECT_EQ(engine.disk["sd:res/menu.xml"],
                  QByteArray(file).replace("k=\"1\"", QByteArray("k=\"") + value + "\""));
        ASSERT_TRUE(QTest::qWaitFor([this] { return !form->FreeDropped(); }, kestrin::test::Patience));
    }
}

// A piece's edge deleted and the deletion undone (and redone), in the node
// text and on the text page: the text is stored as it was, with what was
// typed after.
TEST_F(EditorTest, AnUndoneDeletionOfAPiecesEdgeLeavesTheTextUnchanged)
{
    const QByteArray line(3 * kestrin::ResourceShownLineLength, 'x');
    const struct {
        const char* name;
        bool page;
        bool redo;
    } cases[] = {
        {"node text", false, false},
        {"node text, redone", false, true},
        {"text page", true, false},
        {"text page, redone", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.page ? line + "\r\nend\r\n" : "<r><b>" + line + "</b><c/></r>", true);
        if (!c.page) {
            ASSERT_TRUE(form->ChangePage(TResourceEditorForm::TREE_PAGE));
            ASSERT_TRUE(form->SelectNode(Find("r/b")));
        }
        QTextDocument* document = c.page ? form->TXTEdit->document() : form->NodeTextEdit->document();
        QTextCursor(document->findBlockByNumber(1)).deletePreviousChar();
        document->undo();
        if (c.redo)
            document->redo();
        QTextCursor end(document);
        end.movePosition(QTextCursor::End);
        end.insertText("!");
        if (c.page) {
            form->SaveItemClick();
            EXPECT_EQ(engine.disk["sd:res/menu.xml"], line + "\r\nend!\r\n");
        } else {
            ASSERT_TRUE(form->SelectNode(Find("r/c")));
            EXPECT_EQ(TResourceEditorForm::NodeData(Find("r/b"))->text, QString::fromLatin1(line + "!"));
        }
        CloseUnsaved(boxes, *form);
    }
}

// A break typed into a piece, undone and redone, is the user's line feed.
TEST_F(EditorTest, ARedoneBreakInAPieceIsALineFeed)
{
    const QByteArray line(3 * kestrin::ResourceShownLineLength, 'x');
    Open("<r><b>" + line + "</b><c/></r>", true);
    ASSERT_TRUE(form->ChangePage(TResourceEditorForm::TREE_PAGE));
    ASSERT_TRUE(form->SelectNode(Find("r/b")));
    QTextDocument* document = form->NodeTextEdit->document();
    QTextCursor c(document->findBlockByNumber(1));
    c.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 10);
    c.insertText("\n");
    document->undo();
    document->redo();
    ASSERT_TRUE(form->SelectNode(Find("r/c")));
    const qsizetype at = kestrin::ResourceShownLineLength + 10;
    EXPECT_EQ(TResourceEditorForm::NodeData(Find("r/b"))->text,
              QString::fromLatin1(line.left(at) + "\n" + line.mid(at)));
}

// A piece's edge deleted and a line break typed in its place: the break
// is the user's after an undo and a redo too, though the text then is as
// long as before both.
TEST_F(EditorTest, ABreakTypedOverAPiecesEdgeStaysThroughUndoAndRedo)
{
    const QByteArray line(3 * kestrin::ResourceShownLineLength, 'x');
    const qsizetype at = kestrin::ResourceShownLineLength;
    for (const bool page : {false, true}) {
        SCOPED_TRACE(page ? "text page" : "node text");
        Open(page ? line + "\r\nend\r\n" : "<r><b>" + line + "</b><c/></r>", true);
        if (!page) {
            ASSERT_TRUE(form->ChangePage(TResourceEditorForm::TREE_PAGE));
            ASSERT_TRUE(form->SelectNode(Find("r/b")));
        }
        QPlainTextEdit* edit = page ? form->TXTEdit : form->NodeTextEdit;
        edit->setFocus();
        edit->setTextCursor(QTextCursor(edit->document()->findBlockByNumber(1)));
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClick(edit, Qt::Key_Return);
        edit->document()->undo();
        edit->document()->redo();
        if (page) {
            ASSERT_TRUE(form->SaveItemClick());
            EXPECT_EQ(engine.disk["sd:res/menu.xml"], line.left(at) + "\r\n" + line.mid(at) + "\r\nend\r\n");
        } else {
            ASSERT_TRUE(form->SelectNode(Find("r/c")));
            EXPECT_EQ(TResourceEditorForm::NodeData(Find("r/b"))->text,
                      QString::fromLatin1(line.left(at) + "\n" + line.mid(at)));
        }
        CloseUnsaved(boxes, *form);
    }
}

// Edits beside and across the pieces of a long line and the line's own
// breaks, then undone and redone in any order: each step the history
// arrives at gives the node text it had.
TEST_F(EditorTest, UndoAndRedoInAnyOrderGiveBackEachStepsText)
{
    const QByteArray line(3 * kestrin::ResourceShownLineLength + 17, 'x');
    for (quint32 seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        Open("<r><b>" + line + "&#13;ab&#13;&#10;cd\xE2\x80\xA9" + line + "</b><c/></r>", true);
        ASSERT_TRUE(form->ChangePage(TResourceEditorForm::TREE_PAGE));
        ASSERT_TRUE(form->SelectNode(Find("r/b")));
        QTextDocument* document = form->NodeTextEdit->document();
        QRandomGenerator random(seed);
        // The text at each count of undo steps (typing Qt joins to a step keeps its last).
        std::map<int, QString> texts{{document->availableUndoSteps(), form->NodeText()}};
        std::string done;
        int at = int(random.bounded(document->characterCount()));
        for (int edit = 0; edit < 14; ++edit) {
            // Mostly next to the last edit, or at a piece's or line's edge.
            const int size = document->characterCount() - 1;
            if (random.bounded(3) == 0)
                at = document->findBlockByNumber(int(random.bounded(document->blockCount()))).position()
                    + int(random.bounded(3)) - 1;
            else
                at += int(random.bounded(5)) - 2;
            at = std::clamp(at, 0, size);
            QTextCursor cursor(document);
            cursor.setPosition(at);
            switch (random.bounded(5)) {
            case 0: cursor.insertText("\n"); done += "Enter"; break;
            case 1: cursor.insertText("q"); done += "q"; break;
            case 2: cursor.deletePreviousChar(); done += "Backspace"; break;
            case 3: cursor.deleteChar(); done += "Delete"; break;
            default:
                cursor.setPosition(std::min(at + int(random.bounded(3)) + 1, size), QTextCursor::KeepAnchor);
                cursor.insertText(random.bounded(2) ? "\n" : "w");
                done += "replace";
            }
            done += "@" + std::to_string(at) + " ";
            texts[document->availableUndoSteps()] = form->NodeText();
        }
        for (int step = 0; step < 40; ++step) {
            const bool undo = random.bounded(2);
            if (undo ? !document->isUndoAvailable() : !document->isRedoAvailable())
                continue;
            undo ? document->undo() : document->redo();
            done += undo ? "undo " : "redo ";
            const auto text = texts.find(document->availableUndoSteps());
            if (text != texts.end()) {
                ASSERT_TRUE(form->NodeText() == text->second) << done;
            }
        }
        CloseUnsaved(boxes, *form);
    }
}

// The undo history of a megabyte line shown in thousands of pieces keeps
// what each step changed, not the breaks of every piece.
TEST_F(EditorTest, TheUndoHistoryOfALongLineGrowsByWhatIsTyped)
{
    Open(QByteArray(4 * 1024 * 1024, 'x') + "\r\n", true);
    QPlainTextEdit* edit = form->PageEdit(TResourceEditorForm::TXT_PAGE);
    edit->setFocus();
    const auto used = [] {
        const struct mallinfo2 info = mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    const size_t before = used();
    for (int i = 0; i < 200; ++i) {
        QTextCursor cursor = edit->textCursor();
        cursor.setPosition(i * 997 % 100000);
        edit->setTextCursor(cursor);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    const size_t after = used();
    EXPECT_LT(after > before ? after - before : 0, size_t(8) << 20);
    CloseUnsaved(boxes, *form);
}

// A value longer than a line edit holds, made the current cell and so
// meant for its editor: it is kept whole, and the file written back as read.
// Up to that length the editor takes it whole, with what is typed.
TEST_F(EditorTest, ALongValueIsNeverCutByTheCellEditor)
{
    for (const qsizetype length : {qsizetype(32767), qsizetype(40000)}) {
        SCOPED_TRACE(length);
        const QString value(length, QLatin1Char('A'));
        const QByteArray file = "<r><b v=\"" + value.toLatin1() + "\"/><c/></r>";
        Open(file, true);
        ASSERT_TRUE(form->SelectNode(Find("r/b")));
        form->XMLValuesList->setCurrentCell(0, 0);
        form->XMLValuesList->setCurrentCell(0, 1);
        QLineEdit* editor = nullptr;
        for (QLineEdit* e : form->XMLValuesList->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible())
                editor = e;
        if (editor) {
            QTest::keyClick(editor, Qt::Key_End);
            QTest::keyClicks(editor, "!");
        }
        ASSERT_TRUE(form->SelectNode(Find("r/c")));
        const QString stored = TResourceEditorForm::NodeData(Find("r/b"))->values.value(0);
        EXPECT_TRUE(stored == value || (editor && stored == value + "!")) << stored.size();
        ASSERT_TRUE(form->SaveItemClick());
        if (stored == value) {
            EXPECT_TRUE(engine.disk["sd:res/menu.xml"] == file);
        }
        EXPECT_TRUE(boxes.boxes.empty());
        CloseUnsaved(boxes, *form);
    }
}

// A long node text is shown from its first lines and put in over later
// events: looked at, it is written back as read; what the user types or
// clears meanwhile is kept, and another node shown stops the filling.
TEST_F(EditorTest, ALongNodeTextIsFilledInLaterEventsAsIfAtOnce)
{
    const QByteArray big = QByteArray("QUJDRA").repeated(2 * 1024 * 1024 / 6);
    const QByteArray file = "<r><b>" + big + "</b><c>other</c></r>";
    const QString text = QString::fromLatin1(big);
    const auto filled = [this] {
        return QTest::qWaitFor([this] { return form->m_NodeUnfilled.isEmpty(); }, kestrin::test::Patience);
    };
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        QString stored; // the node's text afterwards
    };
    const std::vector<Case> cases = {
        {"looked at", [] {}, text},
        {"typed at its end",
         [this] {
             form->NodeTextEdit->setFocus();
             QTest::keyClick(form->NodeTextEdit, Qt::Key_End, Qt::ControlModifier);
             QTest::keyClicks(form->NodeTextEdit, "!");
         },
         text + "!"},
        {"typed into what is in", [this] { QTextCursor(form->NodeTextEdit->document()).insertText("Y"); }, "Y" + text},
        {"typed after what is in",
         [this] {
             QTextCursor end(form->NodeTextEdit->document());
             end.movePosition(QTextCursor::End);
             end.insertText("Z");
         },
         text + "Z"},
        {"cleared", [this] { form->ClearNodeTextBtn->click(); }, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(file, true);
        ASSERT_TRUE(form->SelectNode(Find("r/b")));
        ASSERT_FALSE(form->m_NodeUnfilled.isEmpty()) << "the text is put in at once";
        c.meanwhile();
        ASSERT_TRUE(filled());
        ASSERT_TRUE(form->SelectNode(Find("r/c")));
        EXPECT_TRUE(TResourceEditorForm::NodeData(Find("r/b"))->text == c.stored);
        ASSERT_TRUE(form->ChangePage(TResourceEditorForm::TXT_PAGE));
        if (c.stored == text) {
            EXPECT_TRUE(form->m_Document == file);
        }
        CloseUnsaved(boxes, *form);
    }

    // Another node selected while the text is put in shows its own.
    Open(file, true);
    ASSERT_TRUE(form->SelectNode(Find("r/b")));
    ASSERT_TRUE(form->SelectNode(Find("r/c")));
    ASSERT_TRUE(filled());
    EXPECT_EQ(form->NodeText(), "other");
    EXPECT_FALSE(form->m_bNodeEditing);
}

// Letters typed as key presses (QTest types only ASCII).
void TypeKeys(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// The byte order mark is no character of the page: an edit at the start,
// or over all of the text, keeps it and the file's UTF-8.
TEST_F(EditorTest, AByteOrderMarkAndItsCodePageOutliveAnEditAtTheStart)
{
    const QByteArray bom("\xEF\xBB\xBF");
    const QByteArray file = bom + QString::fromUtf8("Привет\r\nмир\r\n").toUtf8();
    struct Case {
        const char* name;
        std::function<void(QPlainTextEdit*)> edit;
        QString expected;
    };
    const auto at = [](QPlainTextEdit* edit, int position) {
        QTextCursor c = edit->textCursor();
        c.setPosition(position);
        edit->setTextCursor(c);
    };
    const std::vector<Case> cases = {
        {"all of it typed over",
         [](QPlainTextEdit* edit) {
             edit->selectAll();
             TypeKeys(edit, QString::fromUtf8("Ёлка"));
         },
         QString::fromUtf8("Ёлка\r\n")},
        {"Delete at the start, then a letter",
         [&](QPlainTextEdit* edit) {
             at(edit, 0);
             QTest::keyClick(edit, Qt::Key_Delete);
             TypeKeys(edit, QString::fromUtf8("Ж"));
         },
         QString::fromUtf8("Жривет\r\nмир\r\n")},
        {"a letter at the very start",
         [&](QPlainTextEdit* edit) {
             at(edit, 0);
             TypeKeys(edit, QString::fromUtf8("Ж"));
         },
         QString::fromUtf8("ЖПривет\r\nмир\r\n")},
        // No line is left, so no line break either.
        {"all of it deleted",
         [](QPlainTextEdit* edit) {
             edit->selectAll();
             QTest::keyClick(edit, Qt::Key_Delete);
         },
         QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(file, true);
        ASSERT_TRUE(form->EditAsTextItem->isChecked());
        EXPECT_EQ(form->TXTEdit->toPlainText().toStdString(), "Привет\nмир");
        boxes.boxes.clear();
        c.edit(form->TXTEdit);
        EXPECT_TRUE(form->SaveItemClick());
        EXPECT_TRUE(BoxTexts().isEmpty()) << BoxTexts().join('|').toStdString();
        EXPECT_EQ(engine.disk["sd:res/menu.xml"].toHex(' ').toStdString(), (bom + c.expected.toUtf8()).toHex(' ').toStdString());
        CloseUnsaved(boxes, *form);
    }
}

// Only a line feed ends a line of the file: the characters an edit takes
// for breaks of its own go back as read after an edit elsewhere.
TEST_F(EditorTest, SeparatorsTheEditBreaksAtAreWrittenAsRead)
{
    for (const char16_t separator : {u'\u2028', u'\u2029', u'\uFDD0', u'\uFDD1'}) {
        SCOPED_TRACE(QString::number(separator, 16).toStdString());
        const QByteArray file = (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r>\r\n <a>x") + QChar(separator)
                                 + QStringLiteral("y</a>\r\n</r>\r\n"))
                                    .toUtf8();
        Open(file, true);
        if (!form->EditAsTextItem->isChecked()) {
            boxes.Push(kestrin::IDYES);
            form->EditAsTextItem->trigger();
        }
        ASSERT_TRUE(form->EditAsTextItem->isChecked());
        QTextCursor c(form->PageEdit(TResourceEditorForm::TXT_PAGE)->document()->lastBlock());
        c.insertText("Z");
        EXPECT_TRUE(form->SaveItemClick());
        QByteArray expected = file;
        expected.replace("</r>", "Z</r>");
        EXPECT_EQ(engine.disk["sd:res/menu.xml"], expected);
        CloseUnsaved(boxes, *form);
    }
}

// A node text's separators that the edit breaks at are characters of the
// text: a letter typed elsewhere in it keeps them as read.
TEST_F(EditorTest, SeparatorsInANodeTextOutliveAnEditBesideThem)
{
    const QByteArray files[] = {
        QString::fromUtf8("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n <a>x\u2028y</a>\n <z/>\n</r>\n").toUtf8(),
        QString::fromUtf8("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n <a>x\u2029y</a>\n <z/>\n</r>\n").toUtf8(),
        "<r>\n <a>x&#x2028;y</a>\n <z/>\n</r>\n",
        "<r>\n <a>x&#x2028;&#x2028;y</a>\n <z/>\n</r>\n",
    };
    for (const QByteArray& file : files) {
        SCOPED_TRACE(file.constData());
        Open(file, true);
        ASSERT_TRUE(form->SelectNode(Find("r/a")));
        const QString read = TResourceEditorForm::NodeData(Find("r/a"))->text;
        form->NodeTextEdit->moveCursor(QTextCursor::End);
        QTest::keyClick(form->NodeTextEdit, Qt::Key_Q);
        ASSERT_TRUE(form->SelectNode(Find("r/z")));
        EXPECT_EQ(TResourceEditorForm::NodeData(Find("r/a"))->text.toStdU16String(), (read + "q").toStdU16String());
        EXPECT_TRUE(form->SaveItemClick());
        QByteArray expected = file;
        expected.replace("y</a>", "yq</a>");
        EXPECT_EQ(engine.disk["sd:res/menu.xml"].toStdString(), expected.toStdString());
        CloseUnsaved(boxes, *form);
    }
}

// The caret put at the position, and Enter pressed count times.
void Enters(QPlainTextEdit* edit, int at, int count)
{
    QTextCursor c = edit->textCursor();
    c.setPosition(at);
    edit->setTextCursor(c);
    for (int i = 0; i < count; ++i)
        QTest::keyClick(edit, Qt::Key_Return);
}

// Pieces of a long line are shown apart; text moved between them (a drop,
// a removal and an insertion in one step) and Enter at a piece's end store
// the line as edited, nothing more.
TEST_F(EditorTest, MovesAndEntersOverPiecesStoreOnlyWhatWasDone)
{
    const int width = kestrin::ResourceShownLineLength;
    QString line;
    for (int i = 0; i < 3 * width; ++i)
        line += QChar(u'a' + i % 26);
    // Three characters of the third piece dropped at 5 in the first.
    const int from = 2 * width + 10;
    const QString moved = line.left(5) + line.mid(from, 3) + line.mid(5, from - 5) + line.mid(from + 3);
    struct Case {
        const char* name;
        std::function<void(QPlainTextEdit*)> edit;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"a drop from the third piece into the first",
         [&](QPlainTextEdit* edit) {
             QTextCursor c(edit->document());
             c.beginEditBlock();
             c.setPosition(from + 2);
             c.setPosition(from + 5, QTextCursor::KeepAnchor);
             const QString taken = c.selectedText();
             c.removeSelectedText();
             c.setPosition(5);
             c.insertText(taken);
             c.endEditBlock();
         },
         moved},
        {"one Enter at a piece's end", [&](QPlainTextEdit* edit) { Enters(edit, width, 1); },
         line.left(width) + "\n" + line.mid(width)},
        {"two Enters at a piece's end", [&](QPlainTextEdit* edit) { Enters(edit, width, 2); },
         line.left(width) + "\n\n" + line.mid(width)},
        {"three Enters at a piece's end", [&](QPlainTextEdit* edit) { Enters(edit, width, 3); },
         line.left(width) + "\n\n\n" + line.mid(width)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // On the text page.
        Open(line.toLatin1() + "\r\nend\r\n", true);
        ASSERT_TRUE(form->EditAsTextItem->isChecked());
        c.edit(form->TXTEdit);
        EXPECT_TRUE(form->SaveItemClick());
        QByteArray expected = c.expected.toLatin1();
        expected.replace("\n", "\r\n");
        EXPECT_EQ(engine.disk["sd:res/menu.xml"], expected + "\r\nend\r\n");
        CloseUnsaved(boxes, *form);
        // In a node text.
        Open("<r><b>" + line.toLatin1() + "</b><c/></r>", true);
        ASSERT_TRUE(form->SelectNode(Find("r/b")));
        c.edit(form->NodeTextEdit);
        ASSERT_TRUE(form->SelectNode(Find("r/c")));
        EXPECT_EQ(TResourceEditorForm::NodeData(Find("r/b"))->text.toStdString(), c.expected.toStdString());
        CloseUnsaved(boxes, *form);
    }
}

// Panels edited and taken back by hand hold nothing unsaved: Yes to the
// close's question saves and closes.
TEST_F(EditorTest, PanelsEditedBackCloseOnYes)
{
    const QByteArray file = "<menu id=\"1\"><item key=\"F1\">One</item></menu>";
    struct Case {
        const char* name;
        std::function<void()> edit;
    };
    const std::vector<Case> cases = {
        {"a letter typed and taken back",
         [this] {
             form->NodeTextEdit->moveCursor(QTextCursor::End);
             QTest::keyClick(form->NodeTextEdit, Qt::Key_X);
             QTest::keyClick(form->NodeTextEdit, Qt::Key_Backspace);
         }},
        {"a value changed and back",
         [this] {
             TypeInCell(*form, 1, 1, "F2");
             form->XMLValuesList->setCurrentCell(0, 0);
             TypeInCell(*form, 1, 1, "F1");
             form->XMLValuesList->setCurrentCell(0, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(file, true);
        ASSERT_TRUE(form->SelectNode(Find("menu/item")));
        c.edit();
        EXPECT_EQ(form->ModifiedPane->text(), "Editing");
        boxes.boxes.clear();
        engine.disk["sd:res/menu.xml"] = "stale";
        boxes.Push(kestrin::IDYES);
        form->close();
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(BoxTexts(), QStringList{"Document was modified. Save changes?"});
        EXPECT_EQ(engine.disk["sd:res/menu.xml"], file);
        if (form->isVisible())
            CloseUnsaved(boxes, *form);
    }
}

// A save or a read while another transfer holds the data module's buffer
// is not made, and the user is told so.
TEST_F(EditorTest, ASaveOrReadWhileAnotherTransferRunsSaysItWasNotMade)
{
    Open("<menu id=\"1\"><item key=\"F1\">One</item></menu>", true);
    ASSERT_TRUE(form->SelectNode(Find("menu/item")));
    form->NodeTextEdit->setPlainText("Uno");
    ASSERT_TRUE(form->ChangePage(0));
    boxes.boxes.clear();
    const int calls = engine.calls;
    // The tree fetched after a restart holds the transfer.
    data->m_contextFS.stage = 0;
    EXPECT_FALSE(form->SaveItemClick());
    EXPECT_EQ(engine.calls, calls);
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_TRUE(boxes.boxes[0].text.contains("not written")) << boxes.boxes[0].text.toStdString();
    EXPECT_EQ(boxes.boxes[0].flags, 0x10u);
    EXPECT_EQ(form->ModifiedPane->text(), "Modified");
    // Yes at the close: told again, the window stays with the edit.
    boxes.boxes.clear();
    boxes.Push(kestrin::IDYES);
    form->close();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(BoxTexts().size(), 2);
    EXPECT_TRUE(BoxTexts().value(1).contains("not written"));
    // Once it ends, Yes writes and closes.
    data->m_contextFS.stage = FILE_STAGE_IDLE;
    boxes.Push(kestrin::IDYES);
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(engine.disk["sd:res/menu.xml"].contains("Uno"));

    // Opening while it runs: nothing opens, and the user is told why.
    boxes.boxes.clear();
    data->m_contextFS.stage = 0;
    form->OpenNavigatorFile("sd:res/menu.xml", true);
    EXPECT_FALSE(form->isVisible());
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_TRUE(boxes.boxes[0].text.contains("not read")) << boxes.boxes[0].text.toStdString();
    data->m_contextFS.stage = FILE_STAGE_IDLE;
}

// A name longer than the stream reader reads right never becomes another
// name: such a file opens as text only, and such a name typed where that
// reader would read the file back is refused at the apply.
TEST_F(EditorTest, ANameTooLongToReadBackOpensAsTextOrIsRefused)
{
    const QByteArray longName(kestrin::ResourceXmlMaxElementName + 2, 'k');
    const QByteArray longest(kestrin::ResourceXmlMaxElementName, 'k');
    struct Row {
        const char* name;
        QByteArray file;
        bool xml; // read as XML, and saved with the name whole
        QByteArray kept;
    };
    const QByteArray entity = "<!DOCTYPE r [<!ENTITY e \"v\">]>";
    const QByteArray attlist = "<!DOCTYPE r [<!ATTLIST e q CDATA \"d\">]>";
    const Row rows[] = {
        {"attribute under an entity", entity + "<r><e " + longName + "=\"1\" j=\"2\"/><z a=\"1\"/></r>", true,
         "<e " + longName + "=\"1\" j=\"2\"/>"},
        {"attribute under an attribute list", attlist + "<r><e " + longName + "=\"1\" j=\"2\"/><z a=\"1\"/></r>", true,
         "<e " + longName + "=\"1\" j=\"2\"/>"},
        {"attribute beside an entity's reference", entity + "<r><e " + longName + "=\"1\" j=\"&e;\"/><z a=\"1\"/></r>",
         true, "<e " + longName + "=\"1\" j=\"&e;\"/>"},
        {"attribute beside a long reference", "<r><e " + longName + "=\"1\" j=\"&#x0000000041;\"/><z a=\"1\"/></r>", true,
         "<e " + longName + "=\"1\""},
        {"instruction", "<r><?" + longName + " data?><z a=\"1\"/></r>", false, {}},
        {"reference under an outside document type",
         "<!DOCTYPE r SYSTEM \"x.dtd\"><r><e>&" + longName + ";</e><z a=\"1\"/></r>", false, {}},
        {"the longest attribute under an entity", entity + "<r><e " + longest + "=\"1\" j=\"2\"/><z a=\"1\"/></r>", true,
         "<e " + longest + "=\"1\" j=\"2\"/>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Open(row.file, true);
        EXPECT_EQ(form->m_bIsXML, row.xml) << form->FormatPane->text().toStdString();
        if (row.xml) {
            ASSERT_TRUE(form->SelectNode(Find("r/z")));
            form->SetGridCell(1, 1, "2");
            EXPECT_TRUE(form->SaveItemClick());
            const QByteArray saved = engine.disk["sd:res/menu.xml"];
            EXPECT_TRUE(saved.contains(row.kept)) << saved.left(60).constData();
            EXPECT_TRUE(saved.contains("<z a=\"2\"/>")) << saved.right(60).constData();
        }
        CloseUnsaved(boxes, *form);
    }

    // Typed beside a reference to an entity: the tag's own reader reads the
    // name back whole, leaving only the reference to the stream reader.
    const QByteArray file = entity + "<r><z a=\"&e;\" b=\"1\"/></r>";
    Open(file, true);
    ASSERT_TRUE(form->SelectNode(Find("r/z")));
    boxes.boxes.clear();
    form->SetGridCell(0, 2, QString::fromLatin1(longName));
    EXPECT_TRUE(form->SaveItemClick());
    const QByteArray saved = engine.disk["sd:res/menu.xml"];
    EXPECT_EQ(saved, entity + "<r><z a=\"&e;\" " + longName + "=\"1\"/></r>");
    kestrin::PARSED_XML again;
    ASSERT_TRUE(kestrin::ParseResourceXml(saved, again, nullptr));
    EXPECT_EQ(again.document.documentElement().firstChildElement("z").attribute(QString::fromLatin1(longName)), "1");
}

// A reference to an entity of an outside document type is no literal text:
// an attribute nobody touched goes back as read.
TEST_F(EditorTest, ReferencesInUntouchedAttributesGoBackAsRead)
{
    const QByteArray files[] = {
        "<!DOCTYPE r SYSTEM \"html.dtd\"><r><e title=\"A&nbsp;B\">&nbsp;</e><z a=\"1\"/></r>",
        "<!DOCTYPE r PUBLIC \"-//K//T//EN\" \"t.dtd\"><r><e c=\"&copy; 2026\"/><z a=\"1\"/></r>",
        "<!DOCTYPE r SYSTEM \"t.dtd\" [<!ENTITY v \"w\">]><r><e c='&copy; &v;' d=\"&v;\"/><z a=\"1\"/></r>",
    };
    for (const QByteArray& file : files) {
        SCOPED_TRACE(file.constData());
        Open(file, true);
        ASSERT_TRUE(form->m_bIsXML);
        ASSERT_TRUE(form->SelectNode(Find("r/z")));
        form->SetGridCell(1, 1, "2");
        EXPECT_TRUE(form->SaveItemClick());
        const QByteArray saved = engine.disk["sd:res/menu.xml"];
        const qsizetype e = file.indexOf("<e ");
        const QByteArray tag = file.mid(e, file.indexOf('>', e) - e);
        EXPECT_TRUE(saved.contains(tag)) << saved.constData();
        EXPECT_TRUE(saved.contains("<z a=\"2\"/>")) << saved.constData();
        CloseUnsaved(boxes, *form);
    }
}

// A long node path or device file name is shown as far as it fits: the
// window keeps its size, at the next opening too.
TEST_F(EditorTest, ALongPathOrFileNameLeavesTheWindowItsSize)
{
    QByteArray deep = "<r>";
    const QByteArray level(4000, 'd');
    for (int i = 0; i < 16; ++i)
        deep += "<" + level + ">";
    for (int i = 0; i < 16; ++i)
        deep += "</" + level + ">";
    deep += "</r>";
    struct Row {
        const char* name;
        QByteArray file;
        QString device;
        QString node; // selected by its path, none: the root
    };
    const QString deepPath = QStringList(17, QString::fromLatin1(level)).join('/').replace(0, 4000, "r");
    const Row rows[] = {
        {"a name of 300 characters", "<r><" + QByteArray(300, 'n') + "/></r>", "sd:res/menu.xml", "r/" + QString(300, 'n')},
        {"a name of 4096 characters", "<r><" + QByteArray(4096, 'n') + "/></r>", "sd:res/menu.xml",
         "r/" + QString(4096, 'n')},
        {"16 levels of 4000 characters", deep, "sd:res/menu.xml", deepPath},
        {"a device file name of 257 characters", Menu, "sd:" + QString(254, 'f'), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (int opening = 0; opening < 2; ++opening) {
            Open(row.file, true, row.device);
            const QSize size = form->size();
            EXPECT_LE(size.width(), 905);
            if (!row.node.isEmpty()) {
                QTreeWidgetItem* node = Find(row.node);
                ASSERT_NE(node, nullptr);
                ASSERT_TRUE(form->SelectNode(node));
            }
            QApplication::processEvents();
            form->layout()->activate();
            EXPECT_LE(form->minimumSizeHint().width(), 905);
            EXPECT_LE(form->minimumWidth(), 905);
            EXPECT_EQ(form->size(), size);
            CloseUnsaved(boxes, *form);
        }
    }
}

// A long line is shown in pieces, but what is copied, cut and pasted is the
// line's own text: another program gets it whole, and a paste writes no
// break where a piece's edge fell.
TEST_F(EditorTest, ACopyAcrossAPiecesEdgeCarriesNoLineBreak)
{
    const int width = kestrin::ResourceShownLineLength;
    const QByteArray line = QByteArray(width, 'z') + QByteArray(44, 'a');
    const QByteArray across = line.mid(width - 6, 12); // zzzzzzaaaaaa
    const auto select = [](QPlainTextEdit* edit, int from, int to) {
        QTextCursor c(edit->document());
        c.setPosition(from);
        c.setPosition(to, QTextCursor::KeepAnchor);
        edit->setTextCursor(c);
    };
    const auto pasteAtEnd = [](QPlainTextEdit* edit) {
        edit->moveCursor(QTextCursor::End);
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    };
    // Offsets in the edit: the first piece's edge is one past width.
    const int from = width - 6, to = width + 7;
    struct Row {
        const char* name;
        std::function<void(QPlainTextEdit*)> edit;
        QByteArray clipboard;
        QByteArray saved;
    };
    const Row rows[] = {
        {"copy, paste at the end",
         [&](QPlainTextEdit* e) {
             select(e, from, to);
             QTest::keyClick(e, Qt::Key_C, Qt::ControlModifier);
             pasteAtEnd(e);
         },
         across, line + "\r\nend" + across + "\r\n"},
        {"cut, paste back",
         [&](QPlainTextEdit* e) {
             select(e, from, to);
             QTest::keyClick(e, Qt::Key_X, Qt::ControlModifier);
             QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
         },
         across, line + "\r\nend\r\n"},
        {"select all, cut, paste",
         [&](QPlainTextEdit* e) {
             QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClick(e, Qt::Key_X, Qt::ControlModifier);
             QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
         },
         line + "\nend", line + "\r\nend\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Open(line + "\r\nend\r\n", true, "sd:notes.txt");
        ASSERT_TRUE(form->EditAsTextItem->isChecked());
        QApplication::clipboard()->clear();
        row.edit(form->TXTEdit);
        EXPECT_EQ(QApplication::clipboard()->text().toLatin1(), row.clipboard);
        EXPECT_TRUE(form->SaveItemClick());
        EXPECT_EQ(engine.disk["sd:notes.txt"], row.saved);
        CloseUnsaved(boxes, *form);
    }

    // In a node text.
    Open("<r><b>" + line + "</b><c/></r>", true);
    ASSERT_TRUE(form->SelectNode(Find("r/b")));
    QApplication::clipboard()->clear();
    select(form->NodeTextEdit, from, to);
    QTest::keyClick(form->NodeTextEdit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toLatin1(), across);
    pasteAtEnd(form->NodeTextEdit);
    ASSERT_TRUE(form->SelectNode(Find("r/c")));
    EXPECT_EQ(TResourceEditorForm::NodeData(Find("r/b"))->text.toLatin1(), line + across);

    // On the XML text page, read-only.
    QPlainTextEdit* xml = form->PageEdit(TResourceEditorForm::XML_PAGE);
    QTextBlock piece = xml->document()->begin();
    while (piece.isValid() && piece.text().size() < width)
        piece = piece.next();
    ASSERT_TRUE(piece.next().isValid());
    QApplication::clipboard()->clear();
    select(xml, piece.position() + width - 6, piece.next().position() + 6);
    QTest::keyClick(xml, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), piece.text().right(6) + piece.next().text().left(6));
    CloseUnsaved(boxes, *form);
}

// One letter typed on the text page changes that line only: every other
// line goes back with its own break, blank lines and the file's last line
// end (or none) as read; a line the user breaks takes the file's break.
TEST_F(EditorTest, ATextPageEditChangesOnlyTheLinesTyped)
{
    struct Row {
        const char* name;
        QByteArray file;
        int line;           // typed at the start of this line
        const char* typed;
        QByteArray saved;
    };
    const Row rows[] = {
        {"LF lines", "first\nsecond\nthird\n", 0, "X", "Xfirst\nsecond\nthird\n"},
        {"a blank line", "first\r\n\r\nsecond\r\n", 0, "X", "Xfirst\r\n\r\nsecond\r\n"},
        {"no last line end", "first\r\nsecond", 0, "X", "Xfirst\r\nsecond"},
        {"mixed breaks", "a\r\nb\nc\r\n\n", 2, "X", "a\r\nb\nXc\r\n\n"},
        {"a blank line typed into", "a\n\nb", 1, "X", "a\nX\nb"},
        {"a break typed in an LF file", "a\nb\n", 1, "\n", "a\n\nb\n"},
        {"a break typed in a CR LF file", "a\r\nb", 1, "\n", "a\r\n\r\nb"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Open(row.file, true, "sd:notes.txt");
        ASSERT_TRUE(form->EditAsTextItem->isChecked());
        QTextCursor c(form->TXTEdit->document()->findBlockByNumber(row.line));
        c.insertText(QString::fromLatin1(row.typed));
        EXPECT_TRUE(form->SaveItemClick());
        EXPECT_EQ(engine.disk["sd:notes.txt"], row.saved);
        CloseUnsaved(boxes, *form);
    }

    // XML edited as text: an element's text on other lines stays as read.
    const QByteArray xml = "<t>one\r\n\r\ntwo</t>";
    Open(xml, true);
    boxes.Push(kestrin::IDYES);
    form->EditAsTextItem->trigger();
    ASSERT_TRUE(form->EditAsTextItem->isChecked());
    QTextCursor(form->TXTEdit->document()).insertText("<!--X-->");
    EXPECT_TRUE(form->SaveItemClick());
    EXPECT_EQ(engine.disk["sd:res/menu.xml"], "<!--X-->" + xml);
}

// A file read from one navigator goes to another only when the user says
// so: the session ends under the open window (the cable moved, the
// navigator restarted), and the save asks first.
TEST_F(EditorTest, ASaveAfterTheNavigatorChangedAsksBeforeWriting)
{
    const QString name = QStringLiteral("sd:NOTES.TXT");
    const QByteArray mine = "notes of navigator A\r\n";
    const QByteArray theirs = "notes of navigator B\r\n";
    struct Row {
        const char* name;
        int answer;
        QByteArray onDisk; // after the save
        bool written;
    };
    const Row rows[] = {
        {"cancel writes nothing", kestrin::IDCANCEL, theirs, false},
        {"no reloads the new navigator's file", kestrin::IDNO, theirs, false},
        {"yes writes there", kestrin::IDYES, "edited " + mine, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Open(mine, true, name);
        QTextCursor(form->TXTEdit->document()).insertText("edited ");
        data->EndNavigatorSession();
        engine.disk[name] = theirs;
        boxes.boxes.clear();
        boxes.Push(row.answer);
        EXPECT_EQ(form->SaveItemClick(), row.written);
        ASSERT_EQ(boxes.boxes.size(), 1) << BoxTexts().join('|').toStdString();
        EXPECT_TRUE(boxes.boxes[0].text.contains(name)) << boxes.boxes[0].text.toStdString();
        EXPECT_EQ(boxes.boxes[0].flags & 0xFu, unsigned(kestrin::MB_YESNOCANCEL));
        EXPECT_EQ(engine.disk[name], row.onDisk);
        if (row.answer == kestrin::IDCANCEL) {
            EXPECT_TRUE(form->IsModified());
        }
        if (row.answer == kestrin::IDNO) {
            EXPECT_FALSE(form->IsModified());
            EXPECT_EQ(form->PageEdit(TResourceEditorForm::TXT_PAGE)->toPlainText(), "notes of navigator B");
        }
        // The file now belongs to the navigator on the line: a save there asks nothing.
        if (row.answer != kestrin::IDCANCEL) {
            QTextCursor(form->TXTEdit->document()).insertText("again ");
            boxes.boxes.clear();
            EXPECT_TRUE(form->SaveItemClick());
            EXPECT_TRUE(boxes.boxes.isEmpty()) << BoxTexts().join('|').toStdString();
        }
        CloseUnsaved(boxes, *form);
    }

    // Yes to the close's question asks too, and Cancel keeps the window and the edits.
    Open(mine, true, name);
    QTextCursor(form->TXTEdit->document()).insertText("edited ");
    data->EndNavigatorSession();
    engine.disk[name] = theirs;
    boxes.Push(kestrin::IDYES);
    boxes.Push(kestrin::IDCANCEL);
    form->close();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(engine.disk[name], theirs);
    EXPECT_TRUE(form->IsModified());
    CloseUnsaved(boxes, *form);
}

// At its first opening, with no size saved, the window opens whole on a
// screen smaller than its design.
TEST_F(EditorTest, TheFirstOpeningFitsTheScreensWorkArea)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect room = screen->availableGeometry();
    ASSERT_TRUE(room.width() < 905 || room.height() < 696) << "the screen holds the design";
    Open(Menu, true);
    EXPECT_TRUE(room.contains(form->frameGeometry()))
        << "screen " << room.width() << "x" << room.height() << "; window " << form->frameGeometry().width() << "x"
        << form->frameGeometry().height() << " at " << form->frameGeometry().x() << "," << form->frameGeometry().y();
}

// A long line pasted in is shown and edited in pieces like one read: the
// paste and each key after it within the budget, and the line written as
// the one line it is.
TEST_F(EditorTest, ALongLinePastedInIsShownInPiecesInTime)
{
    struct Row {
        const char* name;
        QByteArray file;
        int size;
        bool node; // pasted into the node text, else the text page
    };
    const Row rows[] = {
        {"the text page", "first\r\nlast\r\n", 2 * 1024 * 1024, false},
        {"a node text", "<r><b>x</b><c/></r>", 256 * 1024, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray pasted = QByteArray("QUJDRA").repeated(row.size / 6);
        Open(row.file, true, "sd:pasted");
        if (row.node) {
            ASSERT_TRUE(form->SelectNode(Find("r/b")));
        }
        QPlainTextEdit* edit = row.node ? form->NodeTextEdit : form->TXTEdit;
        edit->setFocus();
        edit->moveCursor(QTextCursor::End);
        QApplication::clipboard()->setText(QString::fromLatin1(pasted));
        EXPECT_LT(MainThreadMs([&] {
                      QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
                      form->grab();
                  }),
                  FreezeMs);
        for (int key = 0; key < 3; ++key) {
            EXPECT_LT(MainThreadMs([&] {
                          QTest::keyClick(edit, Qt::Key_Z);
                          form->grab();
                      }),
                      FreezeMs);
        }
        // A piece may join the text beside it, no more.
        for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next())
            EXPECT_LE(b.text().size(), 2 * kestrin::ResourceShownLineLength) << b.blockNumber();
        if (row.node) {
            ASSERT_TRUE(form->SelectNode(Find("r/c")));
            EXPECT_EQ(TResourceEditorForm::NodeData(Find("r/b"))->text.toLatin1(), "x" + pasted + "zzz");
        } else {
            EXPECT_TRUE(form->SaveItemClick());
            EXPECT_EQ(engine.disk["sd:pasted"], "first\r\nlast" + pasted + "zzz\r\n");
        }
        CloseUnsaved(boxes, *form);
    }
}

// A paste from another program may bring CR LF or a lone CR before its long
// line: the pieces still fall where the long line was cut, never elsewhere.
TEST_F(EditorTest, ALongLinePastedAfterOtherBreaksIsWrittenAsOneLine)
{
    for (const char* before : {"ab\r\n", "ab\r", "a\r\nb\r\n"}) {
        SCOPED_TRACE(before);
        Open("first\nlast\n", true, "sd:pasted");
        form->TXTEdit->setFocus();
        form->TXTEdit->moveCursor(QTextCursor::End);
        QApplication::clipboard()->setText(QString::fromLatin1(before) + QString(600, u'z'));
        QTest::keyClick(form->TXTEdit, Qt::Key_V, Qt::ControlModifier);
        ASSERT_TRUE(form->SaveItemClick());
        const QByteArray saved = engine.disk["sd:pasted"];
        EXPECT_TRUE(saved.contains(QByteArray(600, 'z'))) << saved.toStdString();
        EXPECT_FALSE(saved.contains('\r')) << "the file's own LF for the pasted breaks";
        CloseUnsaved(boxes, *form);
    }
}

// A wide element whose tag refers to an entity opens in time, and an edit
// elsewhere applies in time: the tag's values are read apart from the
// reference, and an apply parses nothing again. (Held for seconds when
// loaded, near a second when not: three budgets tell it from a busy CPU.)
TEST_F(EditorTest, AWideElementWithAReferenceOpensAndAppliesInTime)
{
    constexpr qint64 ThreeBudgetsMs = 3 * 200;
    QByteArray wide;
    for (int i = 0; i < 20000; ++i)
        wide += " p" + QByteArray::number(i) + "=\"" + QByteArray::number(i) + "\"";
    struct Row {
        const char* name;
        QByteArray file;
        const char* value; // of b, as the reader gives it
    };
    const Row rows[] = {
        {"an entity of the subset", "<!DOCTYPE w [<!ENTITY e \"v\">]>\n<w" + wide + " b=\"&e;\"><s k=\"1\"/></w>\n", "v"},
        {"an entity of an outside type",
         "<!DOCTYPE w SYSTEM \"w.dtd\">\n<w" + wide + " b=\"x&nbsp;y\"><s k=\"1\"/></w>\n", nullptr},
        {"an entity of markup declared only", "<!DOCTYPE w [<!ENTITY e \"<q/>\">]>\n<w" + wide + " b=\"v\"><s k=\"1\"/></w>\n",
         "v"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_LT(MainThreadMs([&] { Open(row.file, true); }), ThreeBudgetsMs);
        ASSERT_TRUE(form->m_bIsXML);
        kestrin::NODE_DATA* root = TResourceEditorForm::NodeData(form->m_pRoot);
        ASSERT_EQ(root->names.size(), 20001);
        EXPECT_EQ(root->names.last(), "b");
        EXPECT_EQ(root->values[12345], "12345");
        if (row.value) {
            EXPECT_EQ(root->values.last(), row.value);
        }
        ASSERT_TRUE(form->SelectNode(Find("w/s")));
        form->SetGridCell(1, 1, "2");
        ASSERT_TRUE(form->SelectNode(form->m_pRoot));
        EXPECT_LT(MainThreadMs([&] { ASSERT_TRUE(form->SaveTreeToBuffer(false)); }), ThreeBudgetsMs);
        QByteArray expected = row.file;
        expected.replace("<s k=\"1\"/>", "<s k=\"2\"/>");
        EXPECT_EQ(form->m_Document, expected);
        CloseUnsaved(boxes, *form);
    }
}
