/*
 * Drives the package form through its own widgets and checks what the user would be told and what
 * lands on disk. A test fills the edits, queues answers for the message boxes, clicks the button,
 * then reads the recorded boxes and opens the package again as a container or as an archive. File
 * choices and tree descriptions come from fixture members, so no real dialog opens. Answers have
 * to be queued before the click, because the boxes are answered while it runs. Settings, remark
 * and packages live in the test's own directory, which is also the current one.
 */
#include "LoadingTestSupport.h"

#include "library/Textsu.h"
#include "loading/ui/CreatePacketF.h"
#include "platform/TextCodec.h"
#include "tests/platform/FileSizeLimit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace loadingtest;

namespace {

// Owns the shown form and the files it packs. Each test gets a new form, so an edit or a check box
// set by one test does not reach the next.
class PacketForm : public LoadingFixture {
protected:
    void SetUp() override
    {
        // Widgets need a QApplication. It is created once and kept for the whole process, and argc
        // and argv are static because Qt refers to them for as long as the application lives.
        if (!qApp) {
            static int argc = 1;
            static char name[] = "kestrin_loading_test";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
        LoadingFixture::SetUp();
        // Relative names such as Remark.ppn and VorelBase.hex then resolve inside the test
        // directory. The old directory is kept for TearDown() to restore.
        previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        form = std::make_unique<TCreatePacketForm>(*ini);
        // Stands in for the file dialog: it records what the form asked for and hands back chosen,
        // where an empty optional means the user cancelled.
        form->SetFileChooser([this](QWidget*, const TCreatePacketForm::FileChoice& c) {
            choices.push_back(c);
            return chosen;
        });
        // The index is the tree: 0 for parameters and 1 for configuration, as MembersOfBothFormats
        // sets them.
        form->SetDescriptionSource([this](int tree) { return descriptions[tree]; });
        form->show();
        // Plain words are enough as contents, since the tests look at which files are packed, in
        // what order and under which names.
        Write("VorelBase.hex", "firmware image");
        Write("NavResources_Q82.qlz", "resources");
        Write("values.par", "parameters");
        Write("tunes.conf", "configuration");
        Write("Params_Tree.dscr", "parameters tree");
        Write("Conf_Tree.dscr", "configuration tree");
        QDir().mkpath(Path("boot"));
        Write("boot/BootLoader.HEX", "boot loader");
    }
    void TearDown() override
    {
        // The form goes first, while the settings object it was built on still exists. The current
        // directory is restored before the base fixture is torn down.
        form.reset();
        QDir::setCurrent(previous);
        LoadingFixture::TearDown();
    }
    // Sets the six file edits. An empty name leaves its edit empty, because Path() would turn it
    // into the path of a directory. The default resource matches VorelBase, so a plain Fill() does
    // not raise the question tested in FamilyQuestion.
    void Fill(const QString& package, const QString& resource = "NavResources_Q82.qlz", const QString& params = {},
              const QString& conf = {}, const QString& boot = {})
    {
        form->FirmwareNameEdit->setText(Path("VorelBase.hex"));
        form->ResourceNameEdit->setText(resource.isEmpty() ? QString() : Path(resource));
        form->ParametersNameEdit->setText(params.isEmpty() ? QString() : Path(params));
        form->ConfigurationNameEdit->setText(conf.isEmpty() ? QString() : Path(conf));
        form->BootloaderNameEdit->setText(boot.isEmpty() ? QString() : Path(boot));
        form->OutputFileNameEdit->setText(Path(package));
    }
    // Member names of a container package, in order.
    QStringList ContainerMembers(const QString& package)
    {
        QStringList names;
        kestrin::CQuickZipPacket packet;
        // The marker in place of a list makes a failed load differ from an empty container and
        // shows up readably in the failed comparison.
        if (!packet.LoadFromFile(package))
            return {"<no container>"};
        for (int i = 0; i < packet.EntryCount(); ++i) {
            kestrin::PACKET_FILE_INFO info;
            packet.GetFileInfo(i, &info);
            names << QString::fromLatin1(info.name);
        }
        return names;
    }
    // Counterpart of ContainerMembers() for the old format. The archive gets its settings before
    // it is opened.
    QStringList ArchiveMembers(const QString& package)
    {
        QStringList names;
        CZipArchive archive;
        archive.SetSettings(ini.get());
        if (!archive.OpenRead(package))
            return {"<no archive>"};
        for (const auto& e : archive.Find("*"))
            names << e.name;
        return names;
    }
    // Null when no box was shown. The pointer leads into the responder's list, so it should not be
    // kept across another click or a clear.
    const kestrin::CScriptedResponder::Box* LastBox() const
    {
        return responder.boxes.isEmpty() ? nullptr : &responder.boxes.last();
    }

    QString previous;
    std::unique_ptr<TCreatePacketForm> form;
    // Requests the form made to the file chooser, oldest first.
    std::vector<TCreatePacketForm::FileChoice> choices;
    // Answer for the next file choices. It stays in force until a test changes or resets it.
    std::optional<QString> chosen;
    QString descriptions[2];
};

// Each row breaks one rule and keeps the fields before it valid. Files such as fw.hex do not exist
// here, so the refusal has to come from the names alone. The rows also pass fw.BIN and fw.hex,
// which shows that the case of an extension does not matter.
TEST_F(PacketForm, InputRefusals)
{
    struct Row {
        const char* name;
        QString package, firmware, resource, params, conf, boot;
        const char* text;
    } rows[] = {
        {"no package", "", "VorelBase.hex", "", "", "", "", "Package file name not inputted"},
        {"package extension", "p.pkg", "VorelBase.hex", "", "", "", "",
         "Package file name has incorrect extension. It must be .vzq or .zip"},
        {"no firmware", "p.vzq", "", "", "", "", "", "Firmware not selected"},
        {"firmware extension", "p.vzq", "fw.txt", "", "", "", "",
         "Firmware file name has incorrect extension. It must be .hex or .bin or .bfi"},
        {"resource extension", "p.vzq", "fw.bfi", "r.zip", "", "", "",
         "Resource file name has incorrect extension. It must be .qlz"},
        {"parameters extension", "p.vzq", "fw.BIN", "", "v.conf", "", "",
         "Parameters file name has incorrect extension. It must be .par"},
        {"configuration extension", "p.vzq", "fw.hex", "", "", "c.par", "",
         "Configuration parameters file name has incorrect extension. It must be .conf"},
        {"boot loader name", "p.vzq", "fw.hex", "", "", "", "/x/loader.hex",
         "Bootloader file name is incorrect. It must be bootloader.hex"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared for each row, so that the count of one below proves that the click stopped at
        // its first complaint.
        responder.boxes.clear();
        form->OutputFileNameEdit->setText(row.package);
        form->FirmwareNameEdit->setText(row.firmware);
        form->ResourceNameEdit->setText(row.resource);
        form->ParametersNameEdit->setText(row.params);
        form->ConfigurationNameEdit->setText(row.conf);
        form->BootloaderNameEdit->setText(row.boot);
        form->CreatePacketBtn->click();
        ASSERT_EQ(responder.boxes.size(), 1);
        EXPECT_EQ(responder.boxes[0].text, row.text);
        EXPECT_EQ(responder.boxes[0].caption, "Attention!");
        EXPECT_EQ(responder.boxes[0].flags, 0x10u);
        EXPECT_FALSE(QFile::exists(Path("p.vzq")));
    }
}

TEST_F(PacketForm, ReplaceQuestion)
{
    Fill("p.vzq");
    Write("p.vzq", "old");
    // Answering no has to leave the old bytes untouched, and no further box may follow.
    responder.Push(kestrin::IDNO);
    form->CreatePacketBtn->click();
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(responder.boxes[0].text, "Package file '" + Path("p.vzq") + "' already exists. Replace?");
    EXPECT_EQ(responder.boxes[0].flags, 0x24u);
    EXPECT_EQ(ReadAll(Path("p.vzq")), QByteArray("old"));

    // The edits are still filled, so a second click repeats the same request with the other
    // answer. The members prove that the word "old" was replaced by a real container.
    responder.Push(kestrin::IDYES);
    form->CreatePacketBtn->click();
    EXPECT_EQ(ContainerMembers(Path("p.vzq")), (QStringList{"VorelBase.hex", "NavResources_Q82.qlz"}));
    EXPECT_EQ(LastBox()->text, "Programming package file successfuly created");
    EXPECT_EQ(LastBox()->caption, "Congratulation!");
    EXPECT_EQ(LastBox()->flags, 0x40u);
    EXPECT_TRUE(form->isVisible()) << "the window stays open";
}

// The rows pin the rule: VorelBase goes with q82 resources and VorelFen with q84, in any letter
// case. Without a resource, or with another firmware name, nothing is asked.
TEST_F(PacketForm, FamilyQuestion)
{
    Write("VorelFen_1.hex", "fen");
    Write("NavResources.qlz", "r");
    Write("res_q84.qlz", "r");
    struct Row {
        const char* name;
        const char* firmware;
        const char* resource; // empty: none
        bool asked;
    } rows[] = {
        {"default names", "VorelBase.hex", "NavResources.qlz", true},
        {"Q82 resources, any case", "VorelBase.hex", "NavResources_Q82.qlz", false},
        {"no resource", "VorelBase.hex", "", false},
        {"fen with Q82", "VorelFen_1.hex", "NavResources_Q82.qlz", true},
        {"fen with q84", "VorelFen_1.hex", "res_q84.qlz", false},
        {"other firmware", "boot/BootLoader.HEX", "NavResources.qlz", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const int answer : {kestrin::IDNO, kestrin::IDYES}) {
            // Without an old package no replace question can come first, and a file found
            // afterwards must be from this click.
            QFile::remove(Path("p.vzq"));
            responder.boxes.clear();
            // A row that asks nothing may leave its queued answer unused, and it must not answer
            // the next row's box.
            responder.answers.clear();
            responder.Push(answer);
            form->FirmwareNameEdit->setText(Path(row.firmware));
            form->ResourceNameEdit->setText(*row.resource ? Path(row.resource) : QString());
            form->OutputFileNameEdit->setText(Path("p.vzq"));
            form->CreatePacketBtn->click();
            // A successful build shows a box too, so the first box counts as the question only if
            // its text matches.
            const bool asked = !responder.boxes.isEmpty()
                && responder.boxes[0].text
                       == "Non standard combination of firmware and resources. It's may be error. Continue?";
            EXPECT_EQ(asked, row.asked);
            // With IDNO, "default names" leaves no package, while "no resource" still builds one
            // because nobody asked.
            EXPECT_EQ(QFile::exists(Path("p.vzq")), !row.asked || answer == kestrin::IDYES);
        }
    }
}

TEST_F(PacketForm, MembersOfBothFormats)
{
    form->RemarkEdit->setPlainText(QStringLiteral("Сборка для Q82\nвторая строка"));
    descriptions[0] = Path("Params_Tree.dscr");
    descriptions[1] = Path("Conf_Tree.dscr");
    Fill("p.vzq", "NavResources_Q82.qlz", "values.par", "tunes.conf", "boot/BootLoader.HEX");
    form->CreatePacketBtn->click();
    // Each description follows its values file, and names lose their directory but keep their
    // case: boot/BootLoader.HEX is stored as BootLoader.HEX.
    const QStringList all{"VorelBase.hex", "NavResources_Q82.qlz", "values.par", "Params_Tree.dscr",
                          "tunes.conf", "Conf_Tree.dscr", "BootLoader.HEX"};
    EXPECT_EQ(ContainerMembers(Path("p.vzq")), QStringList{"Description.txt"} + all);
    kestrin::CQuickZipPacket packet;
    ASSERT_TRUE(packet.LoadFromFile(Path("p.vzq")));
    // The remark is member 0. In code page 1251 it takes 14 + 2 + 13 = 29 bytes, well inside the
    // 64, and the buffer is then cut to the recorded size. The line feed has become CR LF.
    QByteArray remark(64, '\0');
    ASSERT_TRUE(packet.ExtractToBuffer(0, remark.data(), uint32_t(remark.size())));
    remark.truncate(int(packet.RecordSize(0)));
    EXPECT_EQ(remark, kestrin::toCp1251(QStringLiteral("Сборка для Q82\r\nвторая строка")));

    // Only the format and the output name change. The remark is now the archive's comment, so the
    // list has no Description.txt.
    form->UseOldFormat->setChecked(true);
    form->OutputFileNameEdit->setText(Path("p.zip"));
    form->CreatePacketBtn->click();
    EXPECT_EQ(ArchiveMembers(Path("p.zip")), all);
    CZipArchive archive;
    archive.SetSettings(ini.get());
    ASSERT_TRUE(archive.OpenRead(Path("p.zip")));
    EXPECT_EQ(archive.Comment(), QStringLiteral("Сборка для Q82\r\nвторая строка"));

    // A tree's description goes only with its values file.
    form->UseOldFormat->setChecked(false);
    Fill("q.vzq", "", "", "tunes.conf");
    responder.Push(kestrin::IDYES);
    form->CreatePacketBtn->click();
    EXPECT_EQ(ContainerMembers(Path("q.vzq")), (QStringList{"Description.txt", "VorelBase.hex", "tunes.conf", "Conf_Tree.dscr"}));
    // An empty description name leaves the configuration values without their tree, and the
    // cleared remark drops Description.txt.
    descriptions[1].clear();
    form->RemarkEdit->clear();
    Fill("r.vzq", "", "values.par", "tunes.conf");
    form->CreatePacketBtn->click();
    EXPECT_EQ(ContainerMembers(Path("r.vzq")), (QStringList{"VorelBase.hex", "values.par", "Params_Tree.dscr", "tunes.conf"}));
    form->UseOldFormat->setChecked(true);
    Fill("r.zip");
    form->CreatePacketBtn->click();
    // The same archive object read p.zip before, so a comment left over from that opening would
    // show here.
    ASSERT_TRUE(archive.OpenRead(Path("r.zip")));
    EXPECT_EQ(archive.Comment(), QString()) << "an empty remark gives an empty comment";
}

// The check box alone decides: a name ending in .ZIP still gives a container, and one ending in
// .vzq gives an archive once the box is checked.
TEST_F(PacketForm, NameDoesNotChooseTheFormat)
{
    Fill("P.ZIP");
    form->CreatePacketBtn->click();
    EXPECT_EQ(ContainerMembers(Path("P.ZIP")), (QStringList{"VorelBase.hex", "NavResources_Q82.qlz"}));
    form->UseOldFormat->setChecked(true);
    Fill("a.vzq");
    form->CreatePacketBtn->click();
    EXPECT_EQ(ArchiveMembers(Path("a.vzq")), (QStringList{"VorelBase.hex", "NavResources_Q82.qlz"}));
}

TEST_F(PacketForm, FailedBuildsKeepTheOldPackage)
{
    for (const bool oldFormat : {false, true}) {
        SCOPED_TRACE(oldFormat);
        const QString package = Write("p.vzq", "old package");
        form->UseOldFormat->setChecked(oldFormat);
        // The name passes the checks and the family question, but no such file exists, so the
        // build fails only after the replace question was answered yes.
        Fill("p.vzq", "missing_q82.qlz");
        responder.boxes.clear();
        responder.Push(kestrin::IDYES);
        form->CreatePacketBtn->click();
        ASSERT_EQ(responder.boxes.size(), 2);
        if (oldFormat) {
            EXPECT_EQ(responder.boxes[1].caption, "Error during package writing!");
        }
        EXPECT_EQ(responder.boxes[1].flags, 0x10u);
        EXPECT_EQ(ReadAll(package), QByteArray("old package"));
    }
    // Without the package password no archive is opened for writing.
    SetPassword("");
    // The loop ended with the old format checked, so this build makes an archive. Its caption
    // differs from the one above: it fails on opening, not on writing.
    Fill("p.vzq");
    responder.boxes.clear();
    responder.Push(kestrin::IDYES);
    form->CreatePacketBtn->click();
    ASSERT_EQ(responder.boxes.size(), 2);
    EXPECT_EQ(responder.boxes[1].caption, "Error during package file open!");
    EXPECT_TRUE(responder.boxes[1].text.contains("password"));
    EXPECT_EQ(ReadAll(Path("p.vzq")), QByteArray("old package"));
}

// Goes through two closings, one by the button and one by close(), and both have to save. The
// first checks show the names proposed while nothing is stored yet.
TEST_F(PacketForm, SettingsAndRemarkAtEveryClose)
{
    EXPECT_EQ(form->FirmwareNameEdit->text(), "VorelBase.hex");
    EXPECT_EQ(form->ResourceNameEdit->text(), "NavResources.qlz");
    EXPECT_EQ(form->OutputFileNameEdit->text(), "VorelPackage.vzq");
    EXPECT_TRUE(form->ParametersNameEdit->text().isEmpty());
    Fill("p.vzq", "r.qlz", "v.par", "c.conf", "bootloader.hex");
    form->UseOldFormat->setChecked(true);
    form->RemarkEdit->setPlainText("line 1\nстрока 2");
    form->CloseBtn->click();
    EXPECT_FALSE(form->isVisible());
    const struct {
        const char* key;
        QString value;
    } keys[] = {{"FirmwareName", Path("VorelBase.hex")}, {"ResourceName", Path("r.qlz")},
                {"ParametersName", Path("v.par")},      {"ConfigurationName", Path("c.conf")},
                {"BootloaderName", Path("bootloader.hex")}, {"OutputFileName", Path("p.vzq")}};
    for (const auto& k : keys)
        EXPECT_EQ(ini->ReadString("CreatePacketForm", k.key, "?"), k.value) << k.key;
    // Each line is stored with CR LF, the last one included. The next showing drops that final
    // line end again, so repeated closing does not make the remark grow.
    EXPECT_EQ(ReadAll(Path("Remark.ppn")), kestrin::toCp1251(QStringLiteral("line 1\r\nстрока 2\r\n")));

    form->show();
    EXPECT_FALSE(form->UseOldFormat->isChecked()) << "unchecked at every showing";
    EXPECT_EQ(form->RemarkEdit->toPlainText(), QStringLiteral("line 1\nстрока 2"));
    EXPECT_EQ(form->ResourceNameEdit->text(), Path("r.qlz"));
    form->RemarkEdit->clear();
    form->ResourceNameEdit->clear();
    form->close();
    // An empty remark gives an empty file, not a lone line end. The default "?" below would reveal
    // a key that was never written, as opposed to one stored empty.
    EXPECT_EQ(ReadAll(Path("Remark.ppn")), QByteArray());
    EXPECT_EQ(ini->ReadString("CreatePacketForm", "ResourceName", "?"), QString());
}

// A remark cut short by a full disk is reported; the old remark stays.
TEST_F(PacketForm, AShortRemarkWriteIsReported)
{
    Write("Remark.ppn", "old");
    form->RemarkEdit->setPlainText(QString(200, QLatin1Char('r')));
    // Called once before the close, so that the check below sees only what the close reports.
    TakeStatus();
    {
        // The 200 characters do not fit into 64 bytes, so the write breaks off. The limit is
        // lifted at the end of the scope, before the file is read back.
        kestrin::test::ScopedFileSizeLimit limit(64);
        ASSERT_TRUE(limit.ok());
        form->close();
    }
    EXPECT_TRUE(TakeStatus().contains(kestrin::Texts.Format(18, QStringLiteral("Remark.ppn"))));
    EXPECT_EQ(ReadAll(Path("Remark.ppn")), "old");
}

TEST_F(PacketForm, FileChoices)
{
    form->BootloaderNameEdit->clear();
    chosen.reset();
    form->BootloaderNameEditButtonClick();
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0].start, "bootloader.hex") << "proposed for an empty edit";
    EXPECT_EQ(choices[0].defaultExt, "hex");
    EXPECT_TRUE(form->BootloaderNameEdit->text().isEmpty()) << "a cancelled choice changes nothing";

    chosen = Path("x.par");
    // One handler serves two edits, and the sender decides which is filled and which extension is
    // proposed: par here, conf for the configuration edit.
    form->ParametersNameEditButtonClick(form->ParametersNameEdit);
    EXPECT_EQ(form->ParametersNameEdit->text(), Path("x.par"));
    EXPECT_EQ(choices.back().defaultExt, "par");
    form->ParametersNameEditButtonClick(form->ConfigurationNameEdit);
    EXPECT_EQ(choices.back().defaultExt, "conf");
    EXPECT_TRUE(choices.back().filter.startsWith("Configuration tunes files|*.conf|"));
    const size_t before = choices.size();
    form->ParametersNameEditButtonClick(form->CloseBtn);
    EXPECT_EQ(choices.size(), before) << "a sender that is no edit does nothing";

    form->OutputFileNameEditButtonClick();
    EXPECT_TRUE(choices.back().save);
    EXPECT_EQ(choices.back().defaultExt, "vzq");
    // From here the choice is cancelled again, so the firmware edit keeps its text and the request
    // shows what the dialog starts with.
    chosen.reset();
    form->FirmwareNameEditButtonClick();
    EXPECT_TRUE(choices.back().filter.startsWith("Firmware files|*.hex;*.bin;*.bfi|All files|*.*"));
    EXPECT_EQ(choices.back().start, "VorelBase.hex") << "starts with the edit's text";
}

} // namespace
