// The trees' automatic fetch at start-up: the navigator that first reports
// itself ready is asked for its tree, however long the cable took to come.

#include "tests/mainwindow/TreeValuesTestSupport.h"

#include "loading/ProgrammingEngine.h"
#include "platform/UsbSerialFinder.h"
#include "platform/fakes/FakeSysfsTree.h"
#include "tests/link/VorelTestHost.h"

#include <functional>

using namespace kestrin;
using namespace kestrin::test;

namespace {

struct StartRow {
    const char* name;
    bool cableAtStart;
};

class StartupTreeFetch : public ::testing::TestWithParam<StartRow> {
public:
    void SetUp() override
    {
        EnsureTreeTestApp();
        ASSERT_TRUE(dir.isValid());
        QFile description(dir.filePath("Params_Tree.dscr"));
        ASSERT_TRUE(description.open(QIODevice::WriteOnly));
        description.write(FixtureDescription().join(QStringLiteral("\r\n")).toLatin1() + "\r\n");
        description.close();
        ParamsnewcExit();
        ParamsnewcInit();
        for (CNavigatorParameters* set : {ParametersSet, ConfigurationSet})
            set->SetDescriptionFolder(dir.path());
    }
    void TearDown() override
    {
        if (form)
            form->close();
        if (data)
            data->SetProgrammingEngine(nullptr);
        program.reset();
        data.reset();
        for (CNavigatorParameters* set : {ParametersSet, ConfigurationSet})
            set->SetDescriptionFolder(QString());
        CVorelChannelPool::Global().Clear();
    }
    // The program starts with the cables plugged in now; the window's
    // timers then run only when the test calls them.
    void Start()
    {
        line = StartProgramOnLine(dir, data, program);
        data->SetCableFinder(std::make_unique<UsbSerialFinder>(cables.root, "/dev"));
        data->SetProgrammingEngine(&engine);
        form = program->Windows().MainForm;
        ASSERT_NO_FATAL_FAILURE(ShowMainWindow(form));
        form->AutoComConnect.stop();
        form->AutoParamsLoad.stop();
    }
    void PlugCable() { cables.Add({"ttyUSB0", "cp210x", "Cable Q80"}); }
    // The navigator's first word answers the probe and says it is ready.
    void NavigatorReports(uint8_t mode)
    {
        QByteArray status(7, '\0');
        status[0] = char(240);
        status[1] = char(mode);
        line->inject(DevicePacket(0x41, 0xC1, ++number, 0x80, 0, 0, status));
        QCoreApplication::sendPostedEvents();
    }
    bool AskedForTheTree() { return line->takeWritten().contains("rs:kw/ptree.qlz"); }

    QTemporaryDir dir;
    FakeSysfsTree cables;
    CScriptedResponder boxes;
    ScopedResponder useBoxes{boxes};
    CProgrammingEngine engine;
    std::unique_ptr<TData> data;
    std::unique_ptr<TProgramWindowsOwner> program;
    InProcessLine* line = nullptr;
    TMainForm* form = nullptr;
    uint16_t number = 0;
};

TEST_P(StartupTreeFetch, TheFirstNavigatorReadyIsAskedForItsTree)
{
    if (GetParam().cableAtStart)
        PlugCable();
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(ParametersSet->AutoLoadTree());
    if (!GetParam().cableAtStart) {
        // The window retries every 1.5 s while nothing can be opened.
        for (int tick = 0; tick < 3; ++tick) {
            form->AutoComConnectTimer();
            EXPECT_FALSE(line->isOpen());
        }
        PlugCable();
        form->AutoComConnectTimer();
    }
    ASSERT_TRUE(line->isOpen());
    ASSERT_TRUE(data->AutoBaudTimer.isActive()) << "the link is being sought";
    line->takeWritten();
    // A navigator not ready yet keeps the request for later.
    NavigatorReports(0);
    ASSERT_TRUE(data->IsLinkReady());
    EXPECT_FALSE(AskedForTheTree());
    NavigatorReports(1);
    EXPECT_TRUE(AskedForTheTree());
    EXPECT_TRUE(data->IsFileSendActive());
    EXPECT_FALSE(ParametersSet->TreeRequestPending());
}

INSTANTIATE_TEST_SUITE_P(Cables, StartupTreeFetch,
                         ::testing::Values(StartRow{"NoCableAtStartCableLater", false}, StartRow{"CableAtStart", true}),
                         [](const ::testing::TestParamInfo<StartRow>& info) { return std::string(info.param.name); });

} // namespace
