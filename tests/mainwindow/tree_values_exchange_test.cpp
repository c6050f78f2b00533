// The trees' values exchange: checks before a write, values files, the
// automatic load, the names load and the new values reaching the editor.

#include "tests/mainwindow/TreeValuesTestSupport.h"

#include "library/quicklz/quicklz.h"
#include "link/Handlers.h"
#include "loading/FirmwareImage.h"
#include "link/ProgrammingServices.h"
#include "link/Vorelmessagec.h"
#include "link/VorelPacket.h"
#include "parameters/ui/ValueEditors.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/UsbSerialFinder.h"
#include "platform/fakes/FakeSysfsTree.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTimeZone>

#include <functional>
#include <utility>
#include <vector>

using namespace kestrin;
using namespace kestrin::test;

namespace {

const QDateTime kOldTime = QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), QTimeZone::utc());

class TreeValuesExchangeTest : public TreeValuesFixture {
public:
    QString valuesPath() const { return dir.filePath("values.par"); }
    void ageFile(const QString& path)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(kOldTime, QFileDevice::FileModificationTime));
    }
    bool written(const QString& path) const { return QFileInfo(path).lastModified() != kOldTime; }
    QByteArray read(const QString& path) const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

class NoValuesExchangeTest : public TreeValuesExchangeTest {
public:
    bool loadValues() const override { return false; }
    // The navigator's own tree (the fixture's description) comes.
    void arriveTree()
    {
        const QByteArray text = FixtureDescription().join(QStringLiteral("\r\n")).toLatin1() + "\r\n";
        std::vector<char> scratch(300000);
        QByteArray packed(text.size() + 400, '\0');
        packed.resize(qsizetype(qlz_compress(text.constData(), packed.data(), size_t(text.size()), scratch.data())));
        ParametersSet->RequestTreeFromDevice({});
        data->m_contextFS.data = packed;
        ParametersSet->OnTreeFileDone(PROGRESS_DONE, QString());
    }
};

// The save dialog, with something happening while it is open.
class DialogsWithMeanwhile : public CScriptedDataDialogs {
public:
    bool RunSaveDialog(SAVE_DIALOG_SETUP& setup) override
    {
        if (meanwhile)
            std::exchange(meanwhile, {})();
        return CScriptedDataDialogs::RunSaveDialog(setup);
    }
    std::function<void()> meanwhile;
};

TEST_F(TreeValuesExchangeTest, IncorrectValuesAskBeforeAWriteNoByDefault)
{
    param(1)->SetInt(500);
    param(1)->MarkChanged();
    ageFile(valuesPath());
    form->ParamsFileWriteBtn->click();
    ASSERT_EQ(boxes.boxes.size(), 1);
    const auto& box = boxes.boxes.front();
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("Parameter's set has 1 incorrect value(s):"))) << box.text.toStdString();
    EXPECT_EQ(box.caption, Texts.Text(3));
    EXPECT_EQ(box.flags, unsigned(MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2));
    EXPECT_FALSE(written(valuesPath()));

    // Yes saves the correct values and says how many were left out; the
    // incorrect one keeps what the file held.
    param(2)->SetUInt(777);
    param(2)->MarkChanged();
    boxes.boxes.clear();
    boxes.Push(IDYES);
    form->ParamsFileWriteBtn->click();
    EXPECT_TRUE(written(valuesPath()));
    EXPECT_FALSE(boxTexts().contains(Texts.Text(159))) << boxTexts().join("|").toStdString();
    ASSERT_EQ(boxes.boxes.size(), 2) << boxTexts().join("|").toStdString();
    EXPECT_EQ(boxes.boxes.back().text, Texts.Format(344, 1));
    {
        MemIniFile onDisk(valuesPath());
        EXPECT_EQ(onDisk.ReadString("PARAMETER_2", "Values", ""), QStringLiteral("777"));
        EXPECT_EQ(onDisk.ReadString("PARAMETER_1", "Values", ""), QStringLiteral("50"));
        EXPECT_EQ(onDisk.ReadString("PARAMETER_100", "Values", ""), QStringLiteral("7"));
    }

    // The navigator write asks the same question.
    boxes.boxes.clear();
    boxes.Push(IDYES);
    form->NavigatorSaveBtn->click();
    ASSERT_FALSE(boxes.boxes.isEmpty());
    EXPECT_TRUE(boxes.boxes.front().text.startsWith(QStringLiteral("Parameter's set has 1 incorrect")));
    EXPECT_NE(data->GetOperationState(OP_PARAMS_SAVE), OP_ACTION_START);
}

// Save to file with an out-of-range value; the question 160 is answered Yes
// after `meanwhile` ran: the answer was about values no longer shown, so
// nothing is written and the user is told.
void YesAfterQuestion160WritesNothing(TreeValuesExchangeTest& t, const std::function<void()>& meanwhile)
{
    t.param(1)->SetInt(150);
    t.param(1)->MarkChanged();
    const QByteArray before = t.read(t.valuesPath());
    t.ageFile(t.valuesPath());
    t.boxes.onBox = [&](const CScriptedResponder::Box& box) {
        if (box.text.startsWith(QStringLiteral("Parameter's set has")))
            meanwhile();
    };
    t.boxes.Push(IDYES);
    t.form->ParamsFileWriteBtn->click();
    t.boxes.onBox = {};
    EXPECT_FALSE(t.written(t.valuesPath()));
    EXPECT_EQ(t.read(t.valuesPath()), before);
    ASSERT_EQ(t.boxes.boxes.size(), 2) << t.boxTexts().join("|").toStdString();
    EXPECT_EQ(t.boxes.boxes.back().text, Texts.Text(159));
}

TEST_F(TreeValuesExchangeTest, ATreeLoadedWhileQuestion160IsOpenWritesNothing)
{
    YesAfterQuestion160WritesNothing(*this, [&] { ASSERT_TRUE(ParametersSet->LoadTree(false, nullptr)); });
}

// The navigator's values go with its session: a Yes must not save the file
// without them.
TEST_F(TreeValuesExchangeTest, ASessionEndedWhileQuestion160IsOpenWritesNothing)
{
    param(2)->SetUInt(777);
    param(2)->State = PS_FROM_NAVIGATOR; // as a read brought it
    YesAfterQuestion160WritesNothing(*this, [&] {
        CVorelMessage ended(EV_NAVIGATOR_SESSION_ENDED, 1u);
        ParametersSet->OnDeviceMessage(&ended);
    });
}

// After a programming run the user is asked whether to write the values
// changed and not written (question 29). The navigator or the tree changed
// while it is open: Yes writes nothing.
TEST_F(TreeValuesExchangeTest, TheUnwrittenValuesQuestionActsOnNothingOnceItsNavigatorOrTreeWent)
{
    struct Row {
        const char* name;
        std::function<void(TreeValuesExchangeTest&)> change;
    };
    const Row rows[] = {
        {"the session ended", [](TreeValuesExchangeTest& t) { t.data->EndNavigatorSession(); }},
        {"the tree loaded again", [](TreeValuesExchangeTest&) { ASSERT_TRUE(ParametersSet->LoadTree(false, nullptr)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        param(2)->SetUInt(777);
        param(2)->MarkChanged();
        const int before = data->GetOperationState(OP_PARAMS_SAVE);
        boxes.boxes.clear();
        boxes.onBox = [&](const CScriptedResponder::Box&) { row.change(*this); };
        boxes.Push(IDYES);
        form->AskAboutUnwrittenValues({ParametersSet, nullptr});
        boxes.onBox = nullptr;
        boxes.answers.clear();
        ASSERT_EQ(boxes.boxes.size(), 1) << boxTexts().join("|").toStdString();
        EXPECT_EQ(boxes.boxes[0].text, Texts.Text(29));
        EXPECT_EQ(data->GetOperationState(OP_PARAMS_SAVE), before) << "no write started";
    }
}

// A values file of another description or version asks before it loads
// (questions 337 and 338); the tree loaded again while the question is open:
// Yes loads nothing into the tree that replaced it.
TEST_F(TreeValuesExchangeTest, AValuesFileQuestionActsOnNothingOnceTheTreeWent)
{
    struct Row {
        const char* name;
        QStringList header;
    };
    const Row rows[] = {
        {"another description", {"[Description]", "Name=Other", "Version=3"}},
        {"another version", {"[Description]", "Name=Q80 test", "Version=9"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeLines("other.par", row.header + QStringList{"[PARAMETER_2]", "Values=999"});
        boxes.boxes.clear();
        boxes.onBox = [](const CScriptedResponder::Box&) { ASSERT_TRUE(ParametersSet->LoadTree(false, nullptr)); };
        boxes.Push(IDYES);
        EXPECT_FALSE(ParametersSet->LoadValuesFromFile(dir.filePath("other.par"), nullptr));
        boxes.onBox = nullptr;
        boxes.answers.clear();
        ASSERT_EQ(boxes.boxes.size(), 1) << boxTexts().join("|").toStdString();
        EXPECT_NE(param(2)->GetUInt(), 999u);
        EXPECT_EQ(param(2)->State, PS_UNDEFINED);
    }
}

TEST_F(TreeValuesExchangeTest, ARefusedEditorValueCancelsTheWriteSilently)
{
    tree->setCurrentItem(node(1));
    auto* edit = qobject_cast<CNumericEdit*>(form->m_pValueEditor.data());
    ASSERT_NE(edit, nullptr);
    edit->SetEditText(QStringLiteral("500"));
    ageFile(valuesPath());
    form->NavigatorSaveBtn->click();
    form->ParamsFileWriteBtn->click();
    // The editor's own refusal each time, nothing more.
    EXPECT_EQ(boxes.boxes.size(), 2);
    EXPECT_NE(data->GetOperationState(OP_PARAMS_SAVE), OP_ACTION_START);
    EXPECT_FALSE(written(valuesPath()));
    EXPECT_EQ(param(1)->GetInt(), 50);
}

TEST_F(TreeValuesExchangeTest, RewritingUnchangedValuesWritesNothing)
{
    ageFile(valuesPath());
    form->ParamsFileWriteBtn->click();
    EXPECT_FALSE(written(valuesPath()));
    EXPECT_TRUE(boxes.boxes.isEmpty());
    EXPECT_TRUE(dialogs.saveSetups.isEmpty());

    // The editor's value is stored before the comparison.
    tree->setCurrentItem(node(1));
    qobject_cast<CNumericEdit*>(form->m_pValueEditor.data())->SetEditText(QStringLiteral("70"));
    form->Item("RewriteFileItem")->trigger();
    EXPECT_TRUE(written(valuesPath()));
    EXPECT_TRUE(read(valuesPath()).contains("Values=70"));
    EXPECT_NE(form->m_pValueEditor, nullptr);
}

TEST_F(NoValuesExchangeTest, SaveToFileWithoutACurrentFileAsksLikeSaveAs)
{
    const QString chosen = dir.filePath("chosen.par");
    dialogs.saveNames.push_back(QString());
    form->ParamsFileWriteBtn->click();
    ASSERT_EQ(dialogs.saveSetups.size(), 1) << boxTexts().join("|").toStdString();
    EXPECT_FALSE(QFileInfo::exists(chosen));

    dialogs.saveNames.push_back(chosen);
    form->ParamsFileWriteBtn->click();
    ASSERT_EQ(dialogs.saveSetups.size(), 2);
    for (const SAVE_DIALOG_SETUP& setup : dialogs.saveSetups) {
        EXPECT_EQ(setup.defaultExt, QStringLiteral("par"));
        EXPECT_EQ(setup.filter, Texts.FileFilter(38, QStringLiteral("*.par"), true));
        EXPECT_EQ(setup.filterIndex, 1);
        EXPECT_TRUE(setup.fileName.isEmpty());
    }
    EXPECT_TRUE(QFileInfo::exists(chosen));
    ASSERT_NE(ParametersSet->ValuesFile(), nullptr);
    EXPECT_EQ(ParametersSet->ValuesFile()->FileName(), chosen);

    // "Save as..." always asks.
    dialogs.saveNames.push_back(QString());
    form->Item("SaveAsItem")->trigger();
    EXPECT_EQ(dialogs.saveSetups.size(), 3);
}

// A programming run wrote a package's values: the file it loaded them from
// is the run's own, unpacked into a folder that goes when the program ends.
// A plain save to file asks where, as Save as does, and leaves that copy be.
TEST_F(NoValuesExchangeTest, SaveToFileAfterARunsPackageValuesAsksWhere)
{
    const QString unpacked = ParametersFilesFolder() + QStringLiteral("run.par");
    {
        QFile f(unpacked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(FixtureValues().join(QStringLiteral("\r\n")).toLatin1() + "\r\n");
    }
    const QByteArray before = read(unpacked);
    QString error;
    ASSERT_TRUE(ParametersSet->LoadValuesFromFile(unpacked, &error)) << error.toStdString(); // as the run does
    param(2)->SetUInt(777);
    param(2)->MarkChanged();
    dialogs.saveNames.push_back(QString()); // asked where: cancelled
    form->ParamsFileWriteBtn->click();
    EXPECT_EQ(dialogs.saveSetups.size(), 1u);
    EXPECT_EQ(read(unpacked), before);
    QFile::remove(unpacked);
}

// The user's values file loaded into the navigator's tree, the cable then
// unplugged: a plain Save to file never writes empty values over it, nor
// another description's name into it.
TEST_F(NoValuesExchangeTest, SaveToFileAfterTheNavigatorsTreeWentKeepsTheFilesValues)
{
    struct Row {
        const char* name;
        const char* localDescription;
    };
    const Row rows[] = {{"a local tree of the same description", "Q80 test"},
                        {"a local tree of another description", "Other"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeLines("values.par", FixtureValues());
        QStringList local = FixtureDescription();
        local.replaceInStrings(QStringLiteral("DescriptionName=Q80 test"),
                               QStringLiteral("DescriptionName=") + QLatin1String(row.localDescription));
        writeLines("Params_Tree.dscr", local);
        arriveTree();
        ASSERT_TRUE(ParametersSet->LoadedFromDevice());
        QString error;
        ASSERT_TRUE(ParametersSet->LoadValuesFromFile(valuesPath(), &error)) << error.toStdString();
        data->ClosePortForTest();
        ASSERT_FALSE(ParametersSet->LoadedFromDevice());

        boxes.boxes.clear();
        dialogs.saveNames.push_back(QString()); // asked where: cancelled
        form->ParamsFileWriteBtn->click();
        dialogs.saveNames.clear();
        const QByteArray after = read(valuesPath());
        EXPECT_TRUE(after.contains("Name=Q80 test")) << after.toStdString();
        EXPECT_TRUE(after.contains("Values=12345")) << after.toStdString();
        EXPECT_EQ(after.count("Values=7"), 40) << after.toStdString();
        ASSERT_TRUE(data->OpenPortForTest(QStringLiteral("loop"), 115200));
    }
}

// A Save as... whose dialog outlives the navigator's session: what was shown
// when asked went with the session, so nothing is written and the user is told.
TEST_F(NoValuesExchangeTest, ASaveAsDialogOutlivingTheSessionWritesNothingAndSaysSo)
{
    param(1)->SetInt(50);
    param(1)->State = PS_FROM_NAVIGATOR;
    param(2)->SetUInt(12345);
    param(2)->State = PS_FROM_NAVIGATOR;
    QStringList older = FixtureValues();
    older.replaceInStrings(QStringLiteral("Values=12345"), QStringLiteral("Values=999"));
    writeLines("older.par", older);
    const QByteArray before = read(dir.filePath("older.par"));
    DialogsWithMeanwhile chooser;
    chooser.saveNames.push_back(dir.filePath("older.par"));
    chooser.meanwhile = [&] { data->EndNavigatorSession(); };
    IDataDialogs* previous = SetDataDialogs(&chooser);
    form->Item("SaveAsItem")->trigger();
    SetDataDialogs(previous);
    EXPECT_EQ(read(dir.filePath("older.par")), before);
    EXPECT_EQ(boxTexts(), QStringList{Texts.Text(159)});
}

TEST_F(TreeValuesExchangeTest, FilesThatFailShowTexts158And159)
{
    dialogs.openFiles.push_back({dir.filePath("missing.par")});
    form->ParamsFileReadBtn->click();
    ASSERT_EQ(dialogs.openSetups.size(), 1);
    const OPEN_DIALOG_SETUP& open = dialogs.openSetups.front();
    EXPECT_EQ(open.defaultExt, QStringLiteral("par"));
    EXPECT_EQ(open.filter, Texts.FileFilter(38, QStringLiteral("*.val;*.par"), true));
    EXPECT_EQ(open.fileName, valuesPath());
    ASSERT_FALSE(boxes.boxes.isEmpty());
    EXPECT_EQ(boxes.boxes.back().text, Texts.Text(158));
    EXPECT_EQ(boxes.boxes.back().flags, unsigned(MB_ICONWARNING));

    boxes.boxes.clear();
    dialogs.saveNames.push_back(dir.filePath("no/such/folder/x.par"));
    form->Item("SaveAsItem")->trigger();
    ASSERT_FALSE(boxes.boxes.isEmpty());
    EXPECT_EQ(boxes.boxes.back().text, Texts.Text(159));

    // A cancelled open loads nothing and says nothing.
    boxes.boxes.clear();
    form->ParamsFileReadBtn->click();
    EXPECT_TRUE(boxes.boxes.isEmpty());
}

TEST_F(TreeValuesExchangeTest, NewValuesReachTheOpenEditorWhichGoesWhenItsNodeIsLocked)
{
    clickImage(node(4));
    ASSERT_TRUE(form->IsNodeValueEditable(node(5)));
    tree->setCurrentItem(node(5));
    auto* edit = qobject_cast<CNumericEdit*>(form->m_pValueEditor.data());
    ASSERT_NE(edit, nullptr);
    param(5)->SetUInt(9);
    form->OnAfterParamsLoadingFromNavigator(ParametersSet, true);
    EXPECT_EQ(edit->ValueU(), 9u);
    EXPECT_EQ(node(5)->text(0), QStringLiteral("Level"));

    // The check box went off with the new values.
    SetNodeImages(node(4), IMG_CHECK_OFF, IMG_CHECK_OFF);
    param(5)->SetUInt(11);
    form->OnAfterParamsLoadingFromNavigator(ParametersSet, true);
    EXPECT_EQ(form->m_pValueEditor, nullptr);
    EXPECT_FALSE(form->EVUnitLabel->isVisible());
    EXPECT_EQ(param(5)->GetUInt(), 11u);
    EXPECT_TRUE(node(5)->text(0).contains(QStringLiteral("11")));
}

// The link is up over the in-process line; the sets' requests are counted.
class AutoLoadTest : public NoValuesExchangeTest {
public:
    void SetUp() override
    {
        NoValuesExchangeTest::SetUp();
        data->ClosePortForTest();
        ASSERT_TRUE(data->OpenPortForTest(QStringLiteral("loop"), 115200));
        data->SendInterceptor = [this](const CVorelMessageOutcome&, uint32_t, uint32_t) {
            ++sent;
            return int(SEND_SENT);
        };
        form->AutoParamsLoad.start();
    }
    bool loading(CNavigatorParameters* set) const { return set->DataBuffer()->Mode() != DBM_IDLE; }
    // The values of the fixture's file, as an earlier read brought them: the
    // automatic read refreshes them (what the user loaded it leaves).
    void readEarlier()
    {
        QString error;
        ASSERT_TRUE(ParametersSet->LoadValuesFromFile(valuesPath(), &error)) << error.toStdString();
        for (int i = 0; i < ParametersSet->Count(); ++i)
            if (ParametersSet->At(i)->State == PS_FROM_FILE)
                ParametersSet->At(i)->State = PS_FROM_NAVIGATOR;
    }
    int sent = 0;
};

TEST_F(AutoLoadTest, WaitsForBenchManualOperationsProgrammingAndTransfers)
{
    ASSERT_TRUE(data->IsLinkReady());
    struct Row {
        const char* name;
        std::function<void()> set;
        std::function<void()> clear;
    };
    const Row rows[] = {
        {"bench connected", [] { CVorelChannelPool::Global().GetChannel(VOREL_OLD_BENCH, true, false); },
         [] { CVorelChannelPool::Global().Clear(); }},
        {"manual load", [&] { data->SetOperationState(OP_PARAMS_LOAD, OP_ACTION_START); },
         [&] { data->SetOperationState(OP_PARAMS_LOAD, OP_ACTION_DONE); }},
        {"manual save", [&] { data->SetOperationState(OP_PARAMS_SAVE, OP_ACTION_START); },
         [&] { data->SetOperationState(OP_PARAMS_SAVE, OP_ACTION_DONE); }},
        {"programming run", [&] { data->m_contextEPROM.stage = 12; },
         [&] { data->m_contextEPROM.stage = SCENARIO_STAGE_NONE; }},
        {"file transfer", [&] { data->m_contextFS.stage = 0; }, [&] { data->m_contextFS.stage = FILE_STAGE_IDLE; }},
        {"link down", [&] { data->ClosePortForTest(); },
         [&] { ASSERT_TRUE(data->OpenPortForTest(QStringLiteral("loop"), 115200)); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        r.set();
        // Other pages (the self test) may talk on the link too: only what the tick sends counts.
        const int before = sent;
        form->AutoParamsLoadTimer();
        EXPECT_EQ(sent, before);
        EXPECT_FALSE(loading(ParametersSet));
        EXPECT_TRUE(form->AutoParamsLoad.isActive());
        r.clear();
    }
    EXPECT_TRUE(boxes.boxes.isEmpty());

    form->AutoParamsLoadTimer();
    EXPECT_GT(sent, 0);
    EXPECT_TRUE(loading(ParametersSet));
    // No navigator check and no operation state of the window's own.
    EXPECT_TRUE(boxes.boxes.isEmpty());
    EXPECT_NE(data->GetOperationState(OP_PARAMS_LOAD), OP_ACTION_START);
    // The next tick does not start a second load over the first.
    const int first = sent;
    form->AutoParamsLoadTimer();
    EXPECT_EQ(sent, first);
}

TEST_F(AutoLoadTest, WithConfigurationHiddenOnlyTheParametersLoadAndTheTimerTicksOn)
{
    QString error;
    ASSERT_TRUE(ParametersSet->LoadValuesFromFile(valuesPath(), &error)) << error.toStdString();
    ASSERT_TRUE(ParametersSet->ValuesPresent());
    ASSERT_FALSE(form->FuncPages->isTabVisible(form->FuncPages->indexOf(form->ConfigurationPage)));
    form->AutoParamsLoadTimer();
    EXPECT_EQ(sent, 0);
    EXPECT_FALSE(loading(ConfigurationSet));
    EXPECT_TRUE(form->AutoParamsLoad.isActive());
}

TEST_F(AutoLoadTest, ManualLoadAndSaveMarkTheirOperations)
{
    // The navigator is missing on an open port: text 28, nothing starts.
    form->NavigatorReadBtn->click();
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes.front().text, Texts.Format(28, data->Port().portName()));
    EXPECT_EQ(sent, 0);

    CVorelChannelPool::Global().GetChannel(VOREL_OLD_NAVIGATOR, true, false);
    ASSERT_TRUE(data->IsNavigatorConnected());
    form->NavigatorReadBtn->click();
    EXPECT_EQ(data->GetOperationState(OP_PARAMS_LOAD), OP_ACTION_START);
    EXPECT_GT(sent, 0);
    // A running load keeps the automatic one waiting.
    const int manual = sent;
    form->AutoParamsLoadTimer();
    EXPECT_EQ(sent, manual);
}

TEST_F(AutoLoadTest, TheNamesLoadMarksOperation3)
{
    // The navigator is missing: text 28 and no load.
    form->LoadNamesBtn->click();
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_NE(data->GetOperationState(OP_NAMES_LOAD), OP_ACTION_START);
    EXPECT_EQ(sent, 0);
    // Refused at the start while values are read: failed.
    form->LoadTreeFromNavigator(nullptr, ParametersSet);
    ASSERT_TRUE(loading(ParametersSet));
    form->LoadNamesBtnClick(nullptr);
    EXPECT_EQ(data->GetOperationState(OP_NAMES_LOAD), OP_ACTION_FAILED);
    ParametersSet->DataBuffer()->Cancel();
    ASSERT_FALSE(loading(ParametersSet));
    const int before = sent;
    form->LoadNamesBtnClick(nullptr);
    EXPECT_EQ(data->GetOperationState(OP_NAMES_LOAD), OP_ACTION_START);
    EXPECT_GT(sent, before);
}

// A names load that ends in failure midway (cancelled before programming,
// a reset or a self test; a request the link refuses after a Disconnect)
// ends the user's operation: it is not left running for the automatic loads
// to show their boxes under.
TEST_F(AutoLoadTest, ANamesLoadFailingMidwayEndsItsOperation)
{
    VirtualClock clock{10000};
    ScopedClock scopedClock{clock};
    CVorelChannelPool::Global().GetChannel(VOREL_OLD_NAVIGATOR, true, false);
    ASSERT_TRUE(data->IsNavigatorConnected());
    CNavigatorDataBuffer* buffer = ParametersSet->DataBuffer();
    struct Row {
        const char* name;
        std::function<void()> fail;
    };
    const Row rows[] = {
        {"cancelled", [&] { buffer->Cancel(); }},
        {"the next request refused", [&] {
             const QByteArray names("\x05\x00\x41\x00", 4);
             CVorelMessage answer(22, names.constData(), size_t(names.size()));
             buffer->OnDeviceMessage(&answer);
         }},
        {"the repeat refused", [&] {
             for (int i = 0; i < 600 && buffer->Mode() != DBM_IDLE; ++i) {
                 clock.advance(100);
                 buffer->OnTimer();
             }
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        data->SendInterceptor = [this](const CVorelMessageOutcome&, uint32_t, uint32_t) {
            ++sent;
            return int(SEND_SENT);
        };
        boxes.boxes.clear();
        form->LoadNamesBtnClick(nullptr);
        ASSERT_EQ(buffer->Mode(), DBM_NAMES);
        data->SendInterceptor = [](const CVorelMessageOutcome&, uint32_t, uint32_t) { return int(SEND_REFUSED); };
        r.fail();
        ASSERT_EQ(buffer->Mode(), DBM_IDLE);
        EXPECT_EQ(data->GetOperationState(OP_NAMES_LOAD), OP_ACTION_FAILED);
    }
}

TEST_F(AutoLoadTest, AReadThatEndsShortStillRefreshesTheOpenEditor)
{
    VirtualClock clock{10000};
    ScopedClock scopedClock{clock};
    ASSERT_NO_FATAL_FAILURE(readEarlier());
    tree->setCurrentItem(node(1));
    auto* edit = qobject_cast<CNumericEdit*>(form->m_pValueEditor.data());
    ASSERT_NE(edit, nullptr);
    ASSERT_EQ(edit->ValueS(), 50);
    form->LoadTreeFromNavigator(nullptr, ParametersSet);
    CNavigatorDataBuffer* buffer = ParametersSet->DataBuffer();
    ASSERT_EQ(buffer->Mode(), DBM_READ);
    // Speed's record brings 70; the system information item never comes.
    const QByteArray record("\x01\x01\x00\x00\x02\x01\x01\x46\x00", 9);
    CVorelMessage answer(20, record.constData(), size_t(record.size()));
    buffer->OnDeviceMessage(&answer);
    for (int i = 0; i < 600 && buffer->Mode() != DBM_IDLE; ++i) {
        clock.advance(100);
        buffer->OnTimer();
    }
    ASSERT_EQ(buffer->Mode(), DBM_IDLE);
    EXPECT_EQ(param(1)->GetInt(), 70);
    EXPECT_EQ(edit->ValueS(), 70);
    tree->setCurrentItem(node(3));
    EXPECT_EQ(param(1)->GetInt(), 70);
}

TEST_F(AutoLoadTest, AnEditorWhoseValueDidNotComeBackGoesWithoutAQuestion)
{
    VirtualClock clock{10000};
    ScopedClock scopedClock{clock};
    ASSERT_NO_FATAL_FAILURE(readEarlier());
    // The cleared value of a read is out of range.
    param(1)->MinS = 10;
    tree->setCurrentItem(node(1));
    ASSERT_NE(form->m_pValueEditor, nullptr);
    // Were a box shown, the cable pulled meanwhile would take every node.
    boxes.onBox = [](const CScriptedResponder::Box&) { ParametersSet->LoadTree(false, nullptr); };
    form->LoadTreeFromNavigator(nullptr, ParametersSet);
    CNavigatorDataBuffer* buffer = ParametersSet->DataBuffer();
    ASSERT_EQ(buffer->Mode(), DBM_READ);
    for (int i = 0; i < 600 && buffer->Mode() != DBM_IDLE; ++i) {
        clock.advance(100);
        buffer->OnTimer();
    }
    boxes.onBox = {};
    ASSERT_EQ(buffer->Mode(), DBM_IDLE);
    EXPECT_TRUE(boxTexts().isEmpty()) << boxTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(form->m_pValueEditor, nullptr);
    // Nothing the user typed: the value stays not loaded, not changed.
    EXPECT_EQ(param(1)->State, PS_UNDEFINED);
}

TEST_F(AutoLoadTest, AButtonPressedAgainLeavesTheRunningExchangeItsOperation)
{
    struct Row {
        const char* name;
        QPushButton* TMainForm::*button;
        int operation;
    };
    const Row rows[] = {
        {"read", &TMainForm::NavigatorReadBtn, OP_PARAMS_LOAD},
        {"write", &TMainForm::NavigatorSaveBtn, OP_PARAMS_SAVE},
    };
    CVorelChannelPool::Global().GetChannel(VOREL_OLD_NAVIGATOR, true, false);
    ASSERT_TRUE(data->IsNavigatorConnected());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        boxes.boxes.clear();
        for (int i = 0; i < 4; ++i)
            boxes.Push(IDYES);
        (form->*row.button)->click();
        ASSERT_TRUE(loading(ParametersSet));
        ASSERT_EQ(data->GetOperationState(row.operation), OP_ACTION_START);
        (form->*row.button)->click();
        EXPECT_TRUE(boxTexts().contains(Texts.Text(361))) << boxTexts().join("|").toStdString();
        EXPECT_EQ(data->GetOperationState(row.operation), OP_ACTION_START);
        EXPECT_TRUE(loading(ParametersSet));
        ParametersSet->DataBuffer()->Cancel();
        ASSERT_FALSE(loading(ParametersSet));
    }
}

TEST_F(AutoLoadTest, AWriteAskedDuringTheAutomaticReadIsRefusedAloud)
{
    form->AutoParamsLoadTimer();
    ASSERT_TRUE(loading(ParametersSet));
    boxes.Push(IDYES);
    form->NavigatorSaveBtn->click();
    EXPECT_TRUE(boxTexts().contains(Texts.Text(361))) << boxTexts().join("|").toStdString();
    EXPECT_NE(data->GetOperationState(OP_PARAMS_SAVE), OP_ACTION_START);
    EXPECT_TRUE(loading(ParametersSet));
}

TEST_F(AutoLoadTest, AFetchedTreeHasItsValuesReadAgain)
{
    // Both sets held values: the automatic load was over.
    form->AutoParamsLoad.stop();
    form->Item("GetParamsTreeItem")->trigger();
    writeLines("@Params_Tree.dscr", FixtureDescription());
    ParametersSet->SetDeviceCopyWritten(true);
    ASSERT_TRUE(form->ReloadTreeView(ParametersSet, true, nullptr));
    ASSERT_FALSE(ParametersSet->ValuesPresent());
    EXPECT_TRUE(form->AutoParamsLoad.isActive());
    form->AutoParamsLoadTimer();
    EXPECT_TRUE(loading(ParametersSet));
}

// A programming run or a self test resets the navigator: its session ends and
// the values it gave are forgotten, so they are read from the next one.
TEST_F(AutoLoadTest, ValuesForgottenWithTheirSessionAreReadAgain)
{
    form->AutoParamsLoad.stop();
    param(2)->SetUInt(777);
    param(2)->State = PS_FROM_NAVIGATOR;
    data->EndNavigatorSession();
    ASSERT_FALSE(ParametersSet->ValuesPresent());
    EXPECT_TRUE(form->AutoParamsLoad.isActive());
    form->AutoParamsLoadTimer();
    EXPECT_TRUE(loading(ParametersSet));
}

// After a navigator's session ended the automatic load reads only what is
// not set: what the user typed or loaded from a file stays.
void AutomaticLoadAfter(AutoLoadTest& t, const std::function<void()>& sessionEnds)
{
    t.form->AutoParamsLoad.stop();
    t.param(1)->SetInt(60);
    t.param(1)->MarkChanged();
    t.param(2)->SetUInt(12345);
    t.param(2)->State = PS_FROM_FILE;
    t.param(6)->SetUInt(2);
    t.param(6)->State = PS_FROM_NAVIGATOR;
    sessionEnds();
    ASSERT_TRUE(t.form->AutoParamsLoad.isActive());
    t.form->AutoParamsLoadTimer();
    ASSERT_TRUE(t.loading(ParametersSet));
    EXPECT_EQ(t.param(1)->State, PS_CHANGED);
    EXPECT_EQ(t.param(1)->GetInt(), 60);
    EXPECT_EQ(t.param(2)->State, PS_FROM_FILE);
    EXPECT_EQ(t.param(2)->GetUInt(), 12345u);
    EXPECT_EQ(t.param(6)->State, PS_UNDEFINED) << "the ended navigator's value is read anew";
}

TEST_F(AutoLoadTest, AfterARestartTheAutomaticLoadKeepsTheUsersValues)
{
    AutomaticLoadAfter(*this, [&] { data->EndNavigatorSession(); });
}

TEST_F(AutoLoadTest, AfterTheCableWasPulledAndPutBackTheAutomaticLoadKeepsTheUsersValues)
{
    AutomaticLoadAfter(*this, [&] {
        data->ClosePortForTest();
        ASSERT_TRUE(data->OpenPortForTest(QStringLiteral("loop"), 115200));
    });
}

// Yes to the kept-values question puts them back into the next navigator's
// tree; they stay the user's, and that navigator's other values are read.
TEST_F(AutoLoadTest, ValuesPutBackIntoTheNextTreeLeaveTheRestToTheAutomaticLoad)
{
    form->AutoParamsLoad.stop();
    arriveTree();
    param(1)->SetInt(60);
    param(1)->MarkChanged();
    data->ClosePortForTest();
    ASSERT_TRUE(data->OpenPortForTest(QStringLiteral("loop"), 115200));
    boxes.boxes.clear();
    boxes.Push(IDYES);
    arriveTree();
    ASSERT_EQ(boxes.boxes.size(), 1) << boxTexts().join("|").toStdString();
    ASSERT_EQ(param(1)->GetInt(), 60);
    form->AutoParamsLoadTimer();
    EXPECT_TRUE(loading(ParametersSet)) << "the navigator's other values are read";
    EXPECT_EQ(param(1)->State, PS_CHANGED);
    EXPECT_EQ(param(1)->GetInt(), 60);
}

TEST_F(TreeValuesExchangeTest, RetriesThatFindNoNavigatorKeepTheValuesOfTheFileAndTheUsersEdit)
{
    struct Row {
        const char* name;
        bool cable;
    };
    const Row rows[] = {{"no cable: the window tries again every 1.5 s", false},
                        {"a cable, the navigator off: each search gives up", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeSysfsTree cables;
        if (row.cable)
            cables.Add({"ttyUSB0", "cp210x", "Cable Q80"});
        data->SetCableFinder(std::make_unique<UsbSerialFinder>(cables.root, "/dev"));
        param(1)->SetInt(60);
        param(1)->MarkChanged();
        for (int tick = 0; tick < 3; ++tick) {
            form->AutoComConnectTimer();
            // Every rate is tried unanswered, then the port closes.
            for (int probe = 0; probe < 8 && data->AutoBaudTimer.isActive(); ++probe)
                data->AutoBaudTimerTimer();
        }
        QCoreApplication::sendPostedEvents();
        ASSERT_FALSE(data->Port().isOpen());
        EXPECT_TRUE(ParametersSet->ValuesPresent());

        // The navigator comes: the automatic load does not read over them.
        ASSERT_TRUE(data->OpenPortForTest(QStringLiteral("loop"), 115200));
        int sent = 0;
        data->SendInterceptor = [&](const CVorelMessageOutcome&, uint32_t, uint32_t) {
            ++sent;
            return int(SEND_SENT);
        };
        form->AutoParamsLoadTimer();
        data->SendInterceptor = nullptr;
        EXPECT_EQ(sent, 0);
        EXPECT_EQ(param(1)->State, PS_CHANGED);
        EXPECT_EQ(param(1)->GetInt(), 60);
        data->Disconnect(false);
    }
}

TEST_F(TreeValuesExchangeTest, NamesLoadTexts161And162)
{
    struct Row {
        const char* name;
        bool running;
        uint8_t result;
        short text;
        bool box;
        int state;
    };
    const Row rows[] = {
        {"loaded, asked", true, DC_DONE, 161, true, OP_ACTION_DONE},
        {"failed, asked", true, DC_SILENT, 162, true, OP_ACTION_FAILED},
        {"loaded by itself", false, DC_DONE, 161, false, OP_ACTION_DONE},
        {"failed by itself", false, DC_SILENT, 162, false, OP_ACTION_DONE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        boxes.boxes.clear();
        form->MessageStringPanel->clear();
        if (r.running)
            data->SetOperationState(OP_NAMES_LOAD, OP_ACTION_START);
        const int before = data->GetOperationState(OP_NAMES_LOAD);
        form->OnParamNamesLoaded(r.result);
        EXPECT_EQ(data->GetOperationState(OP_NAMES_LOAD), r.running ? r.state : before);
        if (r.box) {
            ASSERT_EQ(boxes.boxes.size(), 1);
            EXPECT_EQ(boxes.boxes.front().text, Texts.Text(r.text));
            EXPECT_EQ(boxes.boxes.front().flags, unsigned(r.result == DC_DONE ? MB_ICONINFORMATION : MB_ICONWARNING));
        } else {
            EXPECT_TRUE(boxes.boxes.isEmpty());
            EXPECT_EQ(form->MessageStringPanel->text(), Texts.Text(r.text));
        }
    }
    // Other results: nothing.
    boxes.boxes.clear();
    data->SetOperationState(OP_NAMES_LOAD, OP_ACTION_START);
    form->OnParamNamesLoaded(3);
    EXPECT_TRUE(boxes.boxes.isEmpty());
    EXPECT_EQ(data->GetOperationState(OP_NAMES_LOAD), OP_ACTION_START);
}

TEST_F(TreeValuesExchangeTest, TheFileMenuFetchesTheTrees)
{
    ASSERT_TRUE(ParametersSet->ValuesPresent());
    form->Item("GetParamsTreeItem")->trigger();
    EXPECT_TRUE(ParametersSet->TreeRequestPending());
    EXPECT_FALSE(ParametersSet->ValuesPresent());
    form->Item("GetConfigTreeItem")->trigger();
    EXPECT_TRUE(ConfigurationSet->TreeRequestPending());
}

} // namespace
