// The resource file editor against the simulated navigator over a
// pseudo-terminal: a file read from its disk, edited on the tree and the
// text page and saved, leaves exactly the document's bytes on the disk.

#include "TransferTestSupport.h"
#include "tests/link/PtyTestSupport.h"

#include "library/MessagesSystem.h"
#include "loading/ui/ResourceEditorF.h"
#include "platform/TextCodec.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTreeWidget>

using transfertest::TransferEngine;

namespace {

// Fixture for driving the editor form without a user. Each test sets form->runModal to a lambda
// that plays the modal session, so edits, saves and checks run inside OpenNavigatorFile, which
// then goes on to its own clean-up.
class EditorPtyTest : public ptytest::PtyDataFixture {
public:
    void SetUp() override
    {
        ptytest::GuiApplication();
        responder = std::make_unique<kestrin::ScopedResponder>(boxes);
        StartLine({});
        // A fatal assertion in StartLine returns only from StartLine, so SetUp has to stop here
        // itself.
        if (HasFatalFailure())
            return;
        // The reply's first three characters are dropped; the rest is the host directory that Disk
        // lists.
        sd = sim.command("files root sd:").mid(3);
        data->SetProgrammingEngine(&engine);
        BringUp([&] { return data->DeviceMonitor.mode == 1; });
        form = std::make_unique<TResourceEditorForm>(*data);
    }
    void TearDown() override
    {
        // The form holds a reference to *data, so it goes first. The engine is a member of this
        // fixture and is detached before the base class tears down. TearDown also runs after a
        // failed SetUp, hence the check on data.
        form.reset();
        if (data)
            data->SetProgrammingEngine(nullptr);
        PtyDataFixture::TearDown();
        responder.reset();
    }
    void Put(const QString& device, const QByteArray& bytes)
    {
        // Bytes travel as hex, "A" as 41; empty content would leave no argument, so "-" takes its
        // place.
        ASSERT_TRUE(sim.ok("files put " + device + " " + (bytes.isEmpty() ? QString("-") : QString::fromLatin1(bytes.toHex()))));
    }
    // The simulator's copy of a file in the root of "sd:", whatever its case.
    QByteArray Disk(const QString& name) const
    {
        for (const QFileInfo& f : QDir(sd).entryInfoList(QDir::Files))
            if (f.fileName().compare(name, Qt::CaseInsensitive) == 0) {
                QFile file(f.filePath());
                return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            }
        // Tells an absent file from an empty one; a file that cannot be opened also reads as
        // empty.
        return "<missing>";
    }

    QString sd;
    TransferEngine engine;
    std::unique_ptr<TResourceEditorForm> form;
    kestrin::CScriptedResponder boxes;
    std::unique_ptr<kestrin::ScopedResponder> responder;
};

TEST_F(EditorPtyTest, SavedFileHoldsExactlyTheDocument)
{
    const QByteArray file = kestrin::toCp1251(QString::fromUtf8(
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
        "<!--Меню навигатора-->\r\n"
        "<menu title=\"Главное\" id=\"7\">\r\n"
        " <route key=\"F1\">Маршрут</route>\r\n"
        " <sound key=\"F2\">Звук</sound>\r\n"
        "</menu>\r\n"));
    Put("sd:MENU.XML", file);
    QByteArray shownDocument;
    form->runModal = [&](TResourceEditorForm& f) {
        f.show();
        EXPECT_EQ(f.FormatPane->text(), "Format: XML");
        EXPECT_TRUE(f.EditAsXMLItem->isChecked());
        shownDocument = f.m_Document;
        // Children count from 0, so this is the sound element, whose key F2 becomes F9 below.
        QTreeWidgetItem* second = f.m_pRoot->child(1);
        EXPECT_TRUE(f.SelectNode(second));
        f.SetGridCell(1, 1, "F9");
        f.SaveItemClick();
        EXPECT_FALSE(f.IsModified());
        EXPECT_EQ(Disk("MENU.XML"), f.m_Document);
        // One attribute value is all that may differ: the comment, indentation, CR LF pairs and
        // Cyrillic bytes must survive the save.
        QByteArray expected = file;
        expected.replace("key=\"F2\"", "key=\"F9\"");
        EXPECT_EQ(f.m_Document, expected);

        // The text page: lines back with CR LF, a NUL typed as its marker stays text.
        boxes.Push(kestrin::IDYES);
        f.EditAsTextItem->trigger();
        QTextCursor c(f.TXTEdit->document());
        c.movePosition(QTextCursor::End);
        // The marker goes in as six ordinary characters. The save ends the last line with CR LF,
        // so the file gains "<0x00>\r\n" and no zero byte.
        c.insertText("\n<0x00>");
        f.SaveItemClick();
        EXPECT_EQ(Disk("MENU.XML"), f.m_Document);
        EXPECT_TRUE(f.m_Document.endsWith("</menu>\r\n<0x00>\r\n"));
        EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_DONE);
        f.close();
        EXPECT_FALSE(f.isVisible());
        return 1;
    };
    form->OpenNavigatorFile("sd:MENU.XML", true);
    // Also proves that the lambda ran, since shownDocument would otherwise still be empty.
    EXPECT_EQ(shownDocument, file);
    // Closed: emptied.
    EXPECT_TRUE(form->m_sDeviceFileName.isEmpty());
    EXPECT_EQ(form->XMLTree->topLevelItemCount(), 0);
}

TEST_F(EditorPtyTest, FailedWriteKeepsTheEditsAndReadFailureShowsNothing)
{
    Put("sd:A.TXT", "line\r\n");
    form->runModal = [&](TResourceEditorForm& f) {
        f.show();
        EXPECT_TRUE(f.EditAsTextItem->isChecked());
        QTextCursor c(f.TXTEdit->document());
        c.movePosition(QTextCursor::End);
        c.insertText("\nmore");
        // With the card out the save fails, yet the edit must stay pending so that the same click
        // succeeds once the card is back.
        EXPECT_TRUE(sim.ok("files card out"));
        f.SaveItemClick();
        EXPECT_TRUE(f.m_bWritePending);
        EXPECT_EQ(f.ModifiedPane->text(), "Modified");
        EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_FAILED);
        EXPECT_TRUE(sim.ok("files card in"));
        f.SaveItemClick();
        EXPECT_FALSE(f.IsModified());
        EXPECT_EQ(Disk("A.TXT"), QByteArray("line\r\nmore\r\n"));
        f.close();
        return 1;
    };
    form->OpenNavigatorFile("sd:A.TXT", true);
    // Checked again after closing, which must not alter what the second save wrote.
    EXPECT_EQ(Disk("A.TXT"), QByteArray("line\r\nmore\r\n"));

    bool shown = false;
    form->runModal = [&](TResourceEditorForm&) {
        shown = true;
        return 1;
    };
    // No such file was put on the card, so the open must fail before runModal is reached. The
    // failed read is reported through the same operation state as the saves.
    form->OpenNavigatorFile("sd:NONE.TXT", true);
    EXPECT_FALSE(shown);
    EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_FAILED);
}

} // namespace
