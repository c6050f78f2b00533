// A new user's first ten minutes, through the main window's own commands,
// against the demo navigator that ./run.sh starts: the simulator options,
// the settings file and the program switches all come from tests/sim/demo/.
// Each job is checked at the far end: the simulator's flash, settings blocks
// and disks, and the files the window wrote.
#include "tests/mainwindow/JourneyFixture.h"

using namespace kestrin;
using namespace kestrin::journey;

namespace {

TEST_F(Journey, EveryJobOfTheReadmeThroughTheMainWindow)
{
    ASSERT_TRUE(WaitFor([&] { return LinkUp(); })) << form->ComConnectStatus->text().toStdString();
    // What the window does by itself once the link is up: the navigator's
    // trees fetched and their values read.
    ASSERT_TRUE(WaitFor([&] {
        return ParametersSet->ValuesPresent() && ConfigurationSet->ValuesPresent() && !data->IsFileSendActive();
    })) << BoxTexts().toStdString();
    EXPECT_TRUE(ParametersSet->LoadedFromDevice());
    EXPECT_TRUE(ConfigurationSet->LoadedFromDevice());
    // Without the bench the Programming page is the one shown.
    EXPECT_TRUE(form->FuncPages->isTabVisible(form->FuncPages->indexOf(form->ProgrammingPage)));

    // ---- Program Navigator with the HEX image of the firmware folder ----
    form->FuncPages->setCurrentWidget(form->ProgrammingPage);
    EXPECT_EQ(form->DirectoryName->text(), firmware);
    form->ReadDirBtn->click();
    ASSERT_TRUE(WaitFor([&] { return FirmwareRow(QStringLiteral("Q80demo.hex")) > 0; })) << BoxTexts().toStdString();
    {
        // Each tree was asked for once: the navigator's later reports that it
        // is ready fetch nothing again.
        const QStringList got = sim.received();
        for (const char* tree : {"rs:kw/ptree.qlz", "rs:vw/ptree.qlz"}) {
            const QString name = QString::fromLatin1(QByteArray(tree).toHex().toUpper());
            EXPECT_EQ(got.filter(name).size(), 1) << tree;
        }
    }
    EXPECT_GT(FirmwareRow(QStringLiteral("Q80demo_pkg.zip")), 0);
    form->ListTbl->setCurrentCell(FirmwareRow(QStringLiteral("Q80demo.hex")) - 1, 1);
    auto* indicator = qobject_cast<TProgrammingIndicator*>(program->Windows().ProgrammingIndicator);
    ASSERT_NE(indicator, nullptr);
    ClickProgram(indicator);
    const QStringList protocol = indicator->ProtocolLines();
    EXPECT_EQ(data->GetOperationState(OP_NAV_PROGRAM), OP_ACTION_DONE) << protocol.join('\n').toStdString();
    // "Complete successfully at" the time.
    EXPECT_TRUE(protocol.last().startsWith(Texts.Text(594))) << protocol.join('\n').toStdString();
    {
        const QString dump = dir.filePath(QStringLiteral("flash.bin"));
        ASSERT_TRUE(sim.ok(QStringLiteral("dump %1 inner").arg(dump)));
        QByteArray expected = ReadAll(image);
        expected += QByteArray(0x7E000 - expected.size(), '\xff');
        EXPECT_TRUE(ReadAll(dump) == expected) << "the simulated flash differs from the image";
    }
    // The new firmware is another navigator: its trees are fetched again.
    ASSERT_TRUE(WaitFor([&] {
        return LinkUp() && ParametersSet->LoadedFromDevice() && ConfigurationSet->LoadedFromDevice()
            && !data->IsFileSendActive();
    })) << BoxTexts().toStdString();

    // ---- Parameters: the navigator's tree, its values read, edited, written, saved ----
    form->FuncPages->setCurrentWidget(form->NewParametersPage);
    form->Item("GetParamsTreeItem")->trigger();
    ASSERT_TRUE(WaitFor([&] {
        return !ParametersSet->TreeRequestPending() && ParametersSet->LoadedFromDevice() && !data->IsFileSendActive();
    })) << BoxTexts().toStdString();
    EXPECT_EQ(ParametersSet->DescriptionName, QStringLiteral("Q80 parameters"));
    ASSERT_TRUE(WaitFor([&] { return data->GetOperationState(OP_PARAMS_LOAD) != OP_ACTION_START; }));
    form->NavigatorReadBtn->click();
    ASSERT_TRUE(WaitFor([&] { return data->GetOperationState(OP_PARAMS_LOAD) != OP_ACTION_START; }));
    EXPECT_EQ(data->GetOperationState(OP_PARAMS_LOAD), OP_ACTION_DONE) << BoxTexts().toStdString();
    ASSERT_NE(ParametersSet->GetParameter(1), nullptr);
    EXPECT_EQ(ParametersSet->GetParameter(1)->GetInt(), 100);
    EXPECT_EQ(ParametersSet->GetParameter(12)->GetInt(), 1200);
    for (const auto& [id, text] : {std::pair{1u, "4321"}, std::pair{12u, "1234"}}) {
        CNumericEdit* edit = EditorOf(id);
        ASSERT_NE(edit, nullptr) << id;
        edit->SetEditText(QLatin1String(text));
    }
    form->NavigatorSaveBtn->click();
    ASSERT_TRUE(WaitFor([&] { return data->GetOperationState(OP_PARAMS_SAVE) != OP_ACTION_START; }));
    EXPECT_EQ(data->GetOperationState(OP_PARAMS_SAVE), OP_ACTION_DONE) << BoxTexts().toStdString();
    // Parameter 1 is the first word of block 1, parameter 12 the fifth of block 0.
    EXPECT_EQ(Blocks(), QStringLiteral("block0=7:EEEE2C0158028403D204 block1=7:E1109001BC02E803 "
                                       "block2=7:C800F40120034C04"));
    const QString values = dir.filePath(QStringLiteral("demo.par"));
    dialogs.saveNames.push_back(values);
    form->ParamsFileWriteBtn->click();
    EXPECT_TRUE(ReadAll(values).contains("Values=4321")) << ReadAll(values).toStdString();
    // Read back over another edit.
    EditorOf(1)->SetEditText(QStringLiteral("7"));
    dialogs.openFiles.push_back({values});
    form->ParamsFileReadBtn->click();
    EXPECT_EQ(ParametersSet->GetParameter(1)->GetInt(), 4321);
    EXPECT_EQ(ParametersSet->GetParameter(12)->GetInt(), 1234);

    // ---- Self test, one module made to fail from the simulator ----
    ASSERT_TRUE(sim.ok(QStringLiteral("selftest result 0x13 2 no antenna")));
    form->FuncPages->setCurrentWidget(form->TestingPage);
    form->TestUpdateBtn->click();
    const int first = form->m_nFirstSelfTestRow;
    ASSERT_TRUE(WaitFor([&] {
        for (int row = first; row < first + 3; ++row)
            if (form->SelfTestRowImage(row) == 0 || form->SelfTestCell(2, row).isEmpty())
                return false;
        return true;
    })) << BoxTexts().toStdString();
    EXPECT_EQ(form->SelfTestCell(1, first), QStringLiteral("COM6"));
    EXPECT_EQ(form->SelfTestCell(2, first + 1), QStringLiteral("no antenna"));
    EXPECT_EQ(form->SelfTestRowImage(first + 1), 2);
    EXPECT_EQ(form->SelfTestRowImage(first + 2), 1);
    // The failed module keeps the total from "Ok".
    EXPECT_EQ(form->TestTotalResult->text(), Texts.Text(273));

    // ---- The report printed from the arrow beside "Save results" ----
    const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
    DataPrinter().setOutputFormat(QPrinter::PdfFormat);
    DataPrinter().setOutputFileName(pdf);
    WhileOpen(
        [](QWidget* popup) {
            if (auto* menu = qobject_cast<QMenu*>(popup)) {
                QAction* item = menu->defaultAction();
                menu->close();
                if (item)
                    item->trigger();
            }
        },
        [&] { QTest::mouseClick(form->PrintTestResultsExBtn, Qt::LeftButton); });
    const QString report = RunTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    for (const char* word : {"COM6", "GPS", "no antenna", "GSM"})
        EXPECT_TRUE(report.contains(QLatin1String(word))) << word << "\n" << report.toStdString();

    // ---- The files commander: one file each way ----
    const QString pc = dir.filePath(QStringLiteral("pc"));
    ASSERT_TRUE(QDir().mkpath(pc));
    const QByteArray upload = "uploaded from the PC\r\n";
    {
        QFile f(pc + QStringLiteral("/upload.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(upload);
    }
    auto* commander = qobject_cast<TResourceCommanderForm*>(program->Windows().ResourceCommanderForm);
    ASSERT_NE(commander, nullptr);
    commander->runFileNameDialog = [](TFileNameForm&) { return int(QDialog::Accepted); };
    QStringList listed;
    WhileOpen(
        [&](QWidget*) {
            auto listedNow = [&] { return !commander->WaitForRespond.isActive() && commander->m_nQueuedListRequest < 0; };
            auto rowOf = [&](const QString& name) {
                for (int r = 1; r < commander->NavigatorList->rowCount(); ++r)
                    if (commander->NavigatorList->item(r, 0) && commander->NavigatorList->item(r, 0)->text() == name)
                        return r;
                return -1;
            };
            commander->ComputerPositionEdit->setText(pc);
            commander->SetComputerFolder(pc);
            if (WaitFor([&] { return listedNow() && rowOf(QStringLiteral("NOTES.TXT")) > 0; })) {
                for (int r = 1; r < commander->NavigatorList->rowCount(); ++r)
                    if (commander->NavigatorList->item(r, 0))
                        listed << commander->NavigatorList->item(r, 0)->text();
                // From the navigator: the row clicked, F5's copy.
                commander->NavigatorList->setFocus();
                QFocusEvent in(QEvent::FocusIn);
                QApplication::sendEvent(commander->NavigatorList, &in);
                commander->m_nMouseRow = rowOf(QStringLiteral("NOTES.TXT"));
                commander->MassFilesOperation(0);
                // To the navigator: the PC file selected.
                auto* model = static_cast<QFileSystemModel*>(commander->ComputerList->model());
                const QModelIndex file = model->index(pc + QStringLiteral("/upload.txt"));
                if (WaitFor([&] { return model->index(pc + QStringLiteral("/upload.txt")).isValid(); })) {
                    commander->ComputerList->selectionModel()->select(
                        model->index(pc + QStringLiteral("/upload.txt")),
                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                    commander->ComputerList->selectionModel()->setCurrentIndex(
                        model->index(pc + QStringLiteral("/upload.txt")), QItemSelectionModel::NoUpdate);
                    commander->ComputerList->setFocus();
                    QApplication::sendEvent(commander->ComputerList, &in);
                    commander->MassFilesOperation(0);
                }
                Q_UNUSED(file);
            }
            commander->close();
        },
        [&] { form->Item("ResourcesFilesItem")->trigger(); });
    EXPECT_TRUE(listed.contains(QStringLiteral("NOTES.TXT"))) << listed.join(' ').toStdString();
    EXPECT_EQ(ReadAll(pc + QStringLiteral("/NOTES.TXT")), ReadAll(DemoFolder() + QStringLiteral("/disks/notes.txt")));
    const QString sd = sim.command(QStringLiteral("files root sd:")).mid(3);
    EXPECT_EQ(ReadAll(sd + QStringLiteral("/UPLOAD.TXT")), upload) << BoxTexts().toStdString();

    // ---- Kestrin again, with the test bench (./run.sh bench): every test runs ----
    Stop();
    ASSERT_NO_FATAL_FAILURE(Start(true));
    ASSERT_TRUE(WaitFor([&] {
        return LinkUp() && data->IsBenchConnected(true) && form->TestByBenchGroup->isVisibleTo(form->TestingPage)
            && form->m_nNavigatorMode == 1 && form->m_nLogMaskState == 2 && form->m_nSelfTestResult != 1
            && !form->SecondaryRequests.isActive() && !form->RespondWaiting.isActive();
    })) << BoxTexts().toStdString();
    EXPECT_FALSE(form->FuncPages->isTabVisible(form->FuncPages->indexOf(form->ProgrammingPage)));
    EXPECT_EQ(form->FuncPages->currentWidget(), form->TestingPage);
    boxes.boxes.clear();
    ASSERT_TRUE(sim.ok(QStringLiteral("received clear")));
    form->RunAllTestsBtn->click();
    ASSERT_TRUE(WaitFor([&] { return data->GetOperationState(OP_BENCH_TEST) != OP_ACTION_START; }));
    EXPECT_EQ(data->GetOperationState(OP_BENCH_TEST), OP_ACTION_DONE) << BoxTexts().toStdString() << "\n"
        << sim.received().filter(QRegularExpression(QStringLiteral("^(2|40|149|150|20|36)/"))).join(' ').toStdString();
    int rows = 0;
    for (int row = 1; row < form->TestByBenchResults->rowCount(); ++row) {
        if (form->BenchCell(1, row).isEmpty())
            continue;
        ++rows;
        EXPECT_NE(form->BenchRowImage(row), 0) << form->BenchCell(1, row).toStdString() << ": "
                                               << form->BenchCell(3, row).toStdString() << "; "
                                               << form->MessageStringPanel->text().toStdString();
    }
    EXPECT_GE(rows, 9);
}

} // namespace

// ./run.sh /EditConfTree: the tree editor starts from the demo's trees and
// "Load names" fetches the navigator's names, which "Add unused
// Configuration IDs" then adds to the tree.
// "Program Navigator" makes another navigator of the one on the line: what
// was read before the run is never written against. The first save after
// it reads the new firmware's blocks, so a save reported done leaves the
// navigator holding what the tree shows; a value the user changed and did
// not write before the run is kept (the user is asked whether to write it
// now) and goes out with that save.
TEST_F(Journey, ASaveAfterProgrammingIsMadeAgainstTheNewFirmwaresValues)
{
    for (const bool writeNow : {false, true}) {
        SCOPED_TRACE(writeNow ? "changed values written after the run" : "changed values kept");
        // A navigator that greets only when it starts.
        Stop();
        simOptions = {QStringLiteral("--no-hello")};
        ASSERT_NO_FATAL_FAILURE(Start(false));
        boxes.onBox = [this](const CScriptedResponder::Box& box) {
            // The value typed before the run is for the navigator it left.
            if (box.text.startsWith(Texts.Text(151)))
                boxes.Push(IDYES);
        };
        ASSERT_TRUE(WaitFor([&] { return LinkUp() && ParametersSet->ValuesPresent() && !data->IsFileSendActive(); }))
            << BoxTexts().toStdString();
        ASSERT_TRUE(WaitFor([&] { return data->GetOperationState(OP_PARAMS_LOAD) != OP_ACTION_START; }));
        ASSERT_EQ(ParametersSet->GetParameter(1)->GetInt(), 100);
        form->FuncPages->setCurrentWidget(form->NewParametersPage);
        // Changed, not written.
        ASSERT_NE(EditorOf(12), nullptr);
        EditorOf(12)->SetEditText(QStringLiteral("1234"));
        form->ParametersTree->setCurrentItem(ParametersSet->GetParameter(1)->Node);

        form->FuncPages->setCurrentWidget(form->ProgrammingPage);
        form->ReadDirBtn->click();
        ASSERT_TRUE(WaitFor([&] { return FirmwareRow(QStringLiteral("Q80demo.hex")) > 0; })) << BoxTexts().toStdString();
        form->ListTbl->setCurrentCell(FirmwareRow(QStringLiteral("Q80demo.hex")) - 1, 1);
        auto* indicator = qobject_cast<TProgrammingIndicator*>(program->Windows().ProgrammingIndicator);
        ASSERT_NE(indicator, nullptr);
        // The new firmware keeps other values: 0x2222 in every word.
        QTimer newValues;
        newValues.setSingleShot(true);
        QObject::connect(&newValues, &QTimer::timeout, [&] {
            sim.post(QStringLiteral("params block 0 7 22222222222222222222"));
            sim.post(QStringLiteral("params block 1 7 2222222222222222"));
            sim.post(QStringLiteral("params block 2 7 2222222222222222"));
        });
        newValues.start(0);
        // Its start message after the reboot is lost on the line: the run ends
        // on its next report of its state.
        QTimer reboot;
        bool silenced = false;
        reboot.setInterval(10);
        QObject::connect(&reboot, &QTimer::timeout, [&] {
            if (!silenced && data->m_contextEPROM.stage == 10) {
                silenced = true;
                sim.post(QStringLiteral("silent on nav"));
                QTimer::singleShot(1500, [&] { sim.post(QStringLiteral("silent off nav")); });
            }
        });
        reboot.start();
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&] { indicator->CancelBtnClick(); });
        watchdog.start(Patience);
        boxes.boxes.clear();
        form->ProgramBtn->click();
        watchdog.stop();
        reboot.stop();
        ASSERT_TRUE(silenced);
        ASSERT_EQ(data->GetOperationState(OP_NAV_PROGRAM), OP_ACTION_DONE) << indicator->ProtocolLines().join('\n').toStdString();
        // The run left another navigator: its own tree comes, the typed
        // value is asked about and put back, unwritten; written only when
        // the user says so, and then against the new firmware's blocks.
        ASSERT_TRUE(WaitFor([&] {
            const NAVIGATOR_PARAMETER* p = ParametersSet->GetParameter(12);
            return LinkUp() && ParametersSet->LoadedFromDevice() && !data->IsFileSendActive() && p
                && p->State == PS_CHANGED;
        })) << BoxTexts().toStdString();
        EXPECT_TRUE(BoxTexts().contains(ParametersSet->GetParameter(12)->GetFullName())) << BoxTexts().toStdString();
        EXPECT_EQ(ParametersSet->GetParameter(12)->GetInt(), 1234);
        ASSERT_TRUE(WaitFor([&] { return data->GetOperationState(OP_PARAMS_LOAD) != OP_ACTION_START; }));
        if (writeNow) {
            form->FuncPages->setCurrentWidget(form->NewParametersPage);
            form->NavigatorSaveBtn->click();
            ASSERT_TRUE(WaitFor([&] { return data->GetOperationState(OP_PARAMS_SAVE) != OP_ACTION_START; }));
            EXPECT_EQ(data->GetOperationState(OP_PARAMS_SAVE), OP_ACTION_DONE) << BoxTexts().toStdString();
        }
        EXPECT_EQ(Blocks(), writeNow ? QStringLiteral("block0=7:2222222222222222D204 block1=7:2222222222222222 "
                                                      "block2=7:2222222222222222")
                                     : QStringLiteral("block0=7:22222222222222222222 block1=7:2222222222222222 "
                                                      "block2=7:2222222222222222"));
        ASSERT_TRUE(WaitFor([&] { return LinkUp(); }));

        // The navigator's restart after the run brings its tree once more.
        ASSERT_TRUE(WaitFor([&] {
            const NAVIGATOR_PARAMETER* p = ParametersSet->GetParameter(1);
            return ParametersSet->LoadedFromDevice() && !data->IsFileSendActive() && p
                && p->State == PS_FROM_NAVIGATOR && data->GetOperationState(OP_PARAMS_LOAD) != OP_ACTION_START;
        })) << BoxTexts().toStdString();
        form->FuncPages->setCurrentWidget(form->NewParametersPage);
        form->ParametersTree->setCurrentItem(ParametersSet->GetParameter(2)->Node);
        ASSERT_NE(EditorOf(1), nullptr);
        EditorOf(1)->SetEditText(QStringLiteral("4321"));
        form->ParametersTree->setCurrentItem(ParametersSet->GetParameter(2)->Node);
        form->NavigatorSaveBtn->click();
        ASSERT_TRUE(WaitFor([&] { return data->GetOperationState(OP_PARAMS_SAVE) != OP_ACTION_START; }));
        EXPECT_EQ(data->GetOperationState(OP_PARAMS_SAVE), OP_ACTION_DONE) << BoxTexts().toStdString();
        // Parameter 1 is the first word of block 1, parameter 12 the fifth of block 0.
        EXPECT_EQ(Blocks(), QStringLiteral("block0=7:2222222222222222D204 block1=7:E110222222222222 "
                                           "block2=7:2222222222222222"));
        EXPECT_EQ(ParametersSet->GetParameter(2)->GetInt(), 0x2222);
        EXPECT_EQ(ParametersSet->GetParameter(1)->GetInt(), 4321);
        boxes.onBox = nullptr;
    }
}

// "Program Navigator" and File > Reset Navigator after the window's own
// self test, the user having run nothing: no question about a test report,
// before the run touches the line or after it. After a self test the user
// ran and kept nothing of, the run still starts at once; the question comes
// after it and names that report.
TEST_F(Journey, ProgramNavigatorWaitsUnderNoQuestionAboutTheTestReport)
{
    ASSERT_TRUE(WaitFor([&] {
        return LinkUp() && form->m_nSelfTestResult > 1 && !form->SelfTestRunning() && ParametersSet->ValuesPresent()
            && !data->IsFileSendActive();
    })) << BoxTexts().toStdString();
    const auto reportQuestions = [&] {
        int n = 0;
        for (const auto& b : boxes.boxes)
            n += b.text == Texts.Text(29) || b.text.startsWith(QStringLiteral("The test results of "));
        return n;
    };
    form->FuncPages->setCurrentWidget(form->ProgrammingPage);
    form->ReadDirBtn->click();
    ASSERT_TRUE(WaitFor([&] { return FirmwareRow(QStringLiteral("Q80demo.hex")) > 0; })) << BoxTexts().toStdString();
    auto* indicator = qobject_cast<TProgrammingIndicator*>(program->Windows().ProgrammingIndicator);
    ASSERT_NE(indicator, nullptr);
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "after the user's self test" : "after the window's own self test");
        if (asked) {
            form->Item("RunSelfTestItem")->trigger();
            ASSERT_TRUE(WaitFor([&] {
                return data->GetOperationState(OP_SELF_TEST) != OP_ACTION_START
                    && data->GetOperationState(OP_SELF_TEST_UPDATE) != OP_ACTION_START && !form->SelfTestRunning()
                    && form->m_nSelfTestResult > 1;
            })) << BoxTexts().toStdString();
        }
        boxes.boxes.clear();
        int beforeTheRun = -1;
        boxes.onBox = [&](const CScriptedResponder::Box&) {
            if (beforeTheRun < 0 && data->m_contextEPROM.stage == 0 && indicator->ProtocolLines().isEmpty())
                beforeTheRun = int(boxes.boxes.size());
        };
        form->ListTbl->setCurrentCell(FirmwareRow(QStringLiteral("Q80demo.hex")) - 1, 1);
        ClickProgram(indicator);
        boxes.onBox = nullptr;
        EXPECT_EQ(data->GetOperationState(OP_NAV_PROGRAM), OP_ACTION_DONE) << indicator->ProtocolLines().join('\n').toStdString();
        EXPECT_EQ(beforeTheRun, -1) << "the run waited under " << BoxTexts().toStdString();
        ASSERT_TRUE(WaitFor([&] { return LinkUp(); }));
        QTest::qWait(200);
        EXPECT_EQ(reportQuestions(), asked ? 1 : 0) << BoxTexts().toStdString();
        for (const auto& b : boxes.boxes)
            EXPECT_NE(b.text, Texts.Text(29)) << "the bare question";
        // The window's own self test after the run.
        ASSERT_TRUE(WaitFor([&] { return !form->SelfTestRunning() && form->m_nSelfTestResult > 1; }))
            << BoxTexts().toStdString();
    }
    boxes.boxes.clear();
    form->Item("ResetNavigatorItem")->trigger();
    ASSERT_TRUE(WaitFor([&] { return LinkUp() && form->m_nSelfTestResult > 1 && !form->SelfTestRunning(); }));
    QTest::qWait(200);
    EXPECT_EQ(reportQuestions(), 0) << BoxTexts().toStdString();
}

// The navigator restarts on the line, then it falls silent for good and the
// next one, already running, speaks on the port that stayed open: each
// session's navigator is asked for its own tree, and the value the user
// typed and did not write is neither read over nor lost.
TEST_F(Journey, EachNavigatorOnTheOpenPortIsReadThroughItsOwnTreeAndTypedValuesStay)
{
    ASSERT_TRUE(WaitFor([&] {
        return LinkUp() && ParametersSet->ValuesPresent() && ConfigurationSet->ValuesPresent()
            && !data->IsFileSendActive();
    })) << BoxTexts().toStdString();
    ASSERT_TRUE(WaitFor([&] { return data->GetOperationState(OP_PARAMS_LOAD) != OP_ACTION_START; }));
    const QString tree = QString::fromLatin1(QByteArray("rs:kw/ptree.qlz").toHex().toUpper());
    auto treeRequests = [&] { return sim.received().filter(tree).size(); };
    ASSERT_EQ(treeRequests(), 1);
    form->FuncPages->setCurrentWidget(form->NewParametersPage);
    ASSERT_NE(EditorOf(1), nullptr);
    EditorOf(1)->SetEditText(QStringLiteral("4242"));
    form->ParametersTree->setCurrentItem(ParametersSet->GetParameter(2)->Node);
    ASSERT_EQ(ParametersSet->GetParameter(1)->State, PS_CHANGED);

    struct Row {
        const char* name;
        bool silence;
    };
    for (const Row& row : {Row{"a restart", false}, Row{"the next navigator after a silence", true}}) {
        SCOPED_TRACE(row.name);
        const qsizetype asked = treeRequests();
        const uint32_t session = data->NavigatorSession();
        boxes.boxes.clear();
        // The typed value is for this navigator.
        boxes.onBox = [this](const CScriptedResponder::Box& box) {
            if (box.text.startsWith(Texts.Text(151)))
                boxes.Push(IDYES);
        };
        if (row.silence) {
            ASSERT_TRUE(sim.ok("silent on nav"));
            ASSERT_TRUE(WaitFor([&] { return data->NavigatorSession() != session; }));
            ASSERT_TRUE(sim.ok("silent off nav"));
        } else {
            ASSERT_TRUE(sim.ok("hello nav"));
        }
        ASSERT_TRUE(WaitFor([&] {
            return treeRequests() > asked && ParametersSet->LoadedFromDevice() && !data->IsFileSendActive()
                && ParametersSet->GetParameter(2) && ParametersSet->GetParameter(2)->State == PS_FROM_NAVIGATOR;
        })) << "asked " << treeRequests() << " " << BoxTexts().toStdString();
        EXPECT_TRUE(BoxTexts().contains(ParametersSet->GetParameter(1)->GetFullName())) << BoxTexts().toStdString();
        EXPECT_EQ(ParametersSet->GetParameter(1)->GetUInt(), 4242u);
        EXPECT_EQ(ParametersSet->GetParameter(1)->State, PS_CHANGED);
        EXPECT_EQ(ParametersSet->GetParameter(2)->GetUInt(), 200u);
    }
    boxes.onBox = nullptr;
}

TEST_F(Journey, TheTreeEditorLoadsTheNavigatorsNames)
{
    Stop();
    for (const char* tree : {"Conf_Tree.dscr", "Params_Tree.dscr"}) {
        const QString name = QLatin1String(tree);
        ASSERT_TRUE(QFile::copy(DemoFolder() + QLatin1Char('/') + name, dir.filePath(name)));
    }
    for (CNavigatorParameters* set : {ParametersSet, ConfigurationSet})
        set->SetDescriptionFolder(dir.path());
    ASSERT_NO_FATAL_FAILURE(Start(false, {QStringLiteral("/EditConfTree")}));
    ASSERT_TRUE(WaitFor([&] { return LinkUp() && data->IsNavigatorConnected(); })) << BoxTexts().toStdString();
    ASSERT_EQ(ParametersSet->DescriptionName, QStringLiteral("Q80 configuration"));
    form->FuncPages->setCurrentWidget(form->NewParametersPage);
    boxes.boxes.clear();
    form->LoadNamesBtn->click();
    ASSERT_TRUE(WaitFor([&] { return data->GetOperationState(OP_NAMES_LOAD) != OP_ACTION_START; }));
    EXPECT_EQ(data->GetOperationState(OP_NAMES_LOAD), OP_ACTION_DONE) << BoxTexts().toStdString();
    EXPECT_EQ(BoxTexts().toStdString(), Texts.Text(161).toStdString());

    boxes.boxes.clear();
    form->AddAllUnusedCIDsItemClick();
    // Display and Modem with their parameters, each group under the root.
    EXPECT_EQ(BoxTexts().toStdString(), Texts.Format(155, 6).toStdString());
    QStringList added;
    QTreeWidgetItem* root = form->ParametersTree->topLevelItem(0);
    ASSERT_NE(root, nullptr);
    for (int i = 0; i < root->childCount(); ++i)
        for (int k = 0; k < root->child(i)->childCount(); ++k)
            added << root->child(i)->text(0) + QLatin1Char('.') + root->child(i)->child(k)->text(0);
    EXPECT_TRUE(added.contains(QStringLiteral("Display.Brightness"))) << added.join(' ').toStdString();
    EXPECT_TRUE(added.contains(QStringLiteral("Modem.APN"))) << added.join(' ').toStdString();
    // And those below 0xC000: Route and Tracking with theirs (the three
    // elements of Stop time apart), the log activity mask under the root.
    boxes.boxes.clear();
    form->AddAllUnusedIDsItemClick();
    EXPECT_EQ(BoxTexts().toStdString(), Texts.Format(155, 10).toStdString());
}

// The packages of the demo's firmware folder as a user meets them: the ZIP
// package holds no resources and "Load resources" on it says so in one box;
// the values package of the demo's model takes the values commands.
TEST_F(Journey, TheDemoPackagesSayWhatTheyHoldAndTakeValues)
{
    ASSERT_TRUE(WaitFor([&] { return LinkUp() && ParametersSet->ValuesPresent() && !data->IsFileSendActive(); }))
        << BoxTexts().toStdString();
    form->FuncPages->setCurrentWidget(form->ProgrammingPage);
    form->ReadDirBtn->click();
    const QString zip = QStringLiteral("Q80demo_pkg.zip");
    const QString vzq = QStringLiteral("Q80demo_values.vzq");
    ASSERT_TRUE(WaitFor([&] { return FirmwareRow(zip) > 0 && FirmwareRow(vzq) > 0; })) << BoxTexts().toStdString();

    form->ListTbl->setCurrentCell(FirmwareRow(zip) - 1, 1);
    boxes.boxes.clear();
    form->LoadResourcesBtn->click();
    auto* indicator = qobject_cast<TProgrammingIndicator*>(program->Windows().ProgrammingIndicator);
    ASSERT_NE(indicator, nullptr);
    // A box the progress window still holds comes with its timer.
    ASSERT_TRUE(WaitFor([&] { return !indicator->MessageTimer.isActive(); }));
    EXPECT_EQ(BoxTexts().toStdString(), Texts.Format(444, firmware + QLatin1Char('/') + zip).toStdString());
    EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_FAILED);

    const int row = FirmwareRow(vzq);
    const QRect cell = form->ListTbl->visualItemRect(form->ListTbl->item(row - 1, 1));
    emit form->ListTbl->customContextMenuRequested(cell.center());
    for (const char* item : {"PAddCurrent", "PAddFile"}) {
        EXPECT_TRUE(form->Item(item)->isEnabled()) << item;
    }
    form->ParamsControlMenu->hide();
    // The navigator's current values go into a new package beside it.
    form->SetPackageDialogRunner([](QDialog&) { return 1; });
    boxes.boxes.clear();
    form->Item("PAddCurrent")->trigger();
    EXPECT_TRUE(BoxTexts().isEmpty()) << BoxTexts().toStdString();
    CQuickZipPacket made;
    ASSERT_TRUE(made.LoadFromFile(firmware + QStringLiteral("/Q80demo_values (2).vzq")));
    PACKET_FILE_INFO info;
    QStringList members;
    for (int i = made.FindFirst(2047, &info); i >= 0; i = made.FindNext(&info))
        members << QString::fromLatin1(info.name);
    EXPECT_EQ(members, (QStringList{"main.hex", "resQ9R.qlz", "parQ9R.par"}));
}

// The cable pulled under a run started from the Programming page and left
// out, while the window keeps trying the port: the progress window says the
// navigator is gone and closes by itself, failed, not cancelled. In the
// writing of the HEX image, and in stage 12 of a package of values.
TEST_F(Journey, APulledCableEndsTheRunInTheProgressWindow)
{
    struct Row {
        const char* name;
        uint32_t stage;
        bool values;
    };
    const Row rows[] = {{"Q80demo.hex written", 3, false}, {"a values package's defaults", 12, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (&row != rows) {
            Stop();
            ASSERT_NO_FATAL_FAILURE(Start(false));
        }
        ASSERT_TRUE(WaitFor([&] { return LinkUp() && ParametersSet->ValuesPresent() && !data->IsFileSendActive(); }))
            << BoxTexts().toStdString();
        form->FuncPages->setCurrentWidget(form->ProgrammingPage);
        form->ReadDirBtn->click();
        QString name = QStringLiteral("Q80demo.hex");
        ASSERT_TRUE(WaitFor([&] { return FirmwareRow(name) > 0; })) << BoxTexts().toStdString();
        if (row.values) {
            // "Add current values" to the demo's values package: a package
            // whose run ends in stage 12.
            ASSERT_GT(FirmwareRow(QStringLiteral("Q80demo_values.vzq")), 0);
            form->ListTbl->setCurrentCell(FirmwareRow(QStringLiteral("Q80demo_values.vzq")) - 1, 1);
            form->SetPackageDialogRunner([](QDialog&) { return 1; });
            form->Item("PAddCurrent")->trigger();
            name = QStringLiteral("Q80demo_values (2).vzq");
            form->ReadDirBtn->click();
            ASSERT_TRUE(WaitFor([&] { return FirmwareRow(name) > 0; })) << BoxTexts().toStdString();
        }
        form->ListTbl->setCurrentCell(FirmwareRow(name) - 1, 1);
        auto* indicator = qobject_cast<TProgrammingIndicator*>(program->Windows().ProgrammingIndicator);
        ASSERT_NE(indicator, nullptr);
        bool pulled = false;
        QTimer pull;
        pull.setInterval(10);
        QObject::connect(&pull, &QTimer::timeout, [&] {
            if (!pulled && data->m_contextEPROM.stage == row.stage) {
                pulled = true;
                sim.kill();
            }
        });
        pull.start();
        bool cancelled = false;
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            cancelled = true;
            indicator->CancelBtnClick();
        });
        watchdog.start(Patience);
        boxes.boxes.clear();
        form->ProgramBtn->click();
        watchdog.stop();
        pull.stop();
        ASSERT_TRUE(pulled) << indicator->ProtocolLines().join('\n').toStdString();
        EXPECT_FALSE(cancelled) << "only Cancel ended the run";
        EXPECT_EQ(data->GetOperationState(OP_NAV_PROGRAM), OP_ACTION_FAILED);
        EXPECT_TRUE(indicator->ProtocolLines().contains(CProgrammingRun::NavigatorLostText()))
            << indicator->ProtocolLines().join('\n').toStdString();
        ASSERT_TRUE(WaitFor([&] { return !indicator->MessageTimer.isActive(); }));
        EXPECT_TRUE(BoxTexts().contains(CProgrammingRun::NavigatorLostText())) << BoxTexts().toStdString();
    }
}
