// Packing a description into the navigator's compressed tree form, and the
// tree source menu.
#include "tests/mainwindow/TreeEditingTestSupport.h"

using namespace kestrin;
using kestrin::test::TreeEditorTest;

namespace {

// Drives the pack menu items through scripted dialogs and message boxes, then unpacks the saved
// file and compares it with the description on disk. Each test calls Start first, and a save name
// is queued before the trigger that is to use it. The last test leaves packing aside and checks
// how the tree source menu follows the current page and the device copy flag.
class TreePackingTest : public TreeEditorTest {
public:
    QByteArray Unpack(const QString& path)
    {
        QFile f(path);
        // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray block = f.readAll();
        // An empty file has no block header, so the size query below must not read it.
        if (block.isEmpty())
            return {};
        // The header's unpacked size sets the buffer; the decompressor is bounded by both lengths
        // and reports the real count in n.
        QByteArray out(qsizetype(qlz_size_decompressed(block.constData())), '\0');
        std::size_t n = 0;
        EXPECT_EQ(qlz_decompress_safe(block.constData(), std::size_t(block.size()), out.data(), std::size_t(out.size()), &n),
                  QLZ_OK);
        return out.left(qsizetype(n));
    }
    void WriteDescription(const QByteArray& bytes)
    {
        QFile f(dir.filePath("Params_Tree.dscr"));
        // A failure here leaves only this helper; the calling test runs on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QAction* Pack(bool params) const { return form->Item(params ? "PackParamsTreeItem" : "PackConfigTreeItem"); }
};

TEST_F(TreePackingTest, OneBlockOfTheDescriptionAndTheLastNames)
{
    Start({});
    const QString target = dir.filePath("out.qlz");
    dialogs.saveNames.push_back(target);
    Pack(true)->trigger();
    ASSERT_EQ(dialogs.saveSetups.size(), 1);
    EXPECT_EQ(dialogs.saveSetups[0].fileName, QStringLiteral("ptree.qlz"));
    EXPECT_EQ(dialogs.saveSetups[0].defaultExt, QStringLiteral("qlz"));
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, Texts.Text(26));
    QFile f(dir.filePath("Params_Tree.dscr"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(Unpack(target), f.readAll());

    // Each tree keeps its own last name; a cancelled dialog changes nothing.
    Pack(false)->trigger();
    // No save name is queued now, so this dialog only shows which name is offered.
    Pack(true)->trigger();
    ASSERT_EQ(dialogs.saveSetups.size(), 3);
    EXPECT_EQ(dialogs.saveSetups[1].fileName, QStringLiteral("ctree.qlz"));
    EXPECT_EQ(dialogs.saveSetups[2].fileName, target);
    EXPECT_EQ(boxes.boxes.size(), 1);
}

TEST_F(TreePackingTest, EmptyAndSizeLimits)
{
    Start({});
    struct Case {
        qsizetype size;
        short text;
    };
    // The limit is inclusive: 1000000 bytes still pack, one more is refused with text 15.
    const Case cases[] = {{0, 26}, {1000000, 26}, {1000001, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        QByteArray content(c.size, '\0');
        // The 23-character pattern shifts by 0, 1 or 2 every 4096 bytes, so misplaced data shows
        // up: byte 4096 takes index 2, 'A', and stores 'B'.
        for (qsizetype i = 0; i < c.size; ++i)
            content[i] = char("[PARAMETER_1]\r\nName=x\r\n"[i % 23] + (i / 4096) % 3);
        WriteDescription(content);
        const QString target = dir.filePath(QStringLiteral("p%1.qlz").arg(c.size));
        dialogs.saveNames.push_back(target);
        boxes.boxes.clear();
        Pack(true)->trigger();
        ASSERT_EQ(boxes.boxes.size(), 1);
        if (c.text == 15) {
            EXPECT_EQ(boxes.boxes[0].text,
                      Texts.Format(15, dir.filePath("Params_Tree.dscr"), unsigned(c.size)));
            EXPECT_FALSE(QFile::exists(target));
            continue;
        }
        EXPECT_EQ(boxes.boxes[0].text, Texts.Text(26));
        // The format has no empty block: an empty description packs to an empty file.
        EXPECT_EQ(QFileInfo(target).size() == 0, c.size == 0);
        EXPECT_EQ(Unpack(target), content);
    }
}

TEST_F(TreePackingTest, SourceMenuFollowsThePageAndTheFetchedCopy)
{
    Start({});
    QAction* device = form->Item("STMDeviceTreeItem");
    QAction* autoLoad = form->Item("STMAutoLoadTreeItem");
    form->FuncPages->setCurrentWidget(form->ProgrammingPage);
    // Enabled by hand, so a refresh on the wrong page would show by disabling it, as happens
    // below.
    device->setEnabled(true);
    form->SelectTreeBtnDropDown();
    EXPECT_TRUE(device->isEnabled()); // not a tree page: nothing changes
    const bool wasAuto = ParametersSet->AutoLoadTree();
    // setChecked doesn't emit triggered, so the click handler is called directly.
    autoLoad->setChecked(!wasAuto);
    form->STMAutoLoadTreeItemClick();
    EXPECT_EQ(ParametersSet->AutoLoadTree(), wasAuto);

    form->FuncPages->setCurrentWidget(form->NewParametersPage);
    form->SelectTreeBtnDropDown();
    EXPECT_FALSE(device->isEnabled());
    EXPECT_TRUE(form->Item("STMLocalTreeItem")->isChecked());
    ParametersSet->SetDeviceCopyWritten(true);
    form->SelectTreeBtnDropDown();
    EXPECT_TRUE(device->isEnabled());
    ParametersSet->SetDeviceCopyWritten(false);
}

} // namespace
