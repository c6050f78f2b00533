// The trees' automatic fetch at start-up: the navigator that first reports
// itself ready is asked for its tree, however long the cable took to come.

#include "tests/mainwindow/TreeValuesTestSupport.h"

#include "loading/ProgrammingEngine.h"
#include "platform/IniFile.h"
#include "platform/UsbSerialFinder.h"
#include "platform/fakes/FakeSysfsTree.h"
#include "tests/link/VorelTestHost.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

struct StartRow {
    const char* name;
    bool cableAtStart;
    bool autoLoadTree = true;
    bool treeEditing = false;
};

class StartupTreeFetch : public TreeValuesFixture, public ::testing::WithParamInterface<StartRow> {
public:
    bool loadValues() const override { return false; }
    QStringList switches() const override
    {
        return GetParam().treeEditing ? QStringList{QStringLiteral("/EditParamsTree")} : QStringList{};
    }
    void beforeShow() override
    {
        data->Settings()->WriteBool(QStringLiteral("PARAMETERS_TREE"), QStringLiteral("AutoLoadTree"),
                                    GetParam().autoLoadTree);
        if (GetParam().cableAtStart)
            PlugCable();
        data->SetCableFinder(std::make_unique<UsbSerialFinder>(cables.root, "/dev"));
        data->SetProgrammingEngine(&engine);
    }
    void TearDown() override
    {
        if (data)
            data->SetProgrammingEngine(nullptr);
        TreeValuesFixture::TearDown();
    }
    void PlugCable() { cables.Add({"ttyUSB0", "cp210x", "Cable Q80"}); }
    // The navigator's word answers the probe and gives its mode.
    void NavigatorReports(uint8_t mode)
    {
        QByteArray status(7, '\0');
        status[0] = char(240);
        status[1] = char(mode);
        line->inject(DevicePacket(0x41, 0xC1, ++number, 0x80, 0, 0, status));
        QCoreApplication::sendPostedEvents();
    }
    bool AskedForTheTree() { return line->takeWritten().contains("rs:kw/ptree.qlz"); }

    FakeSysfsTree cables;
    CProgrammingEngine engine;
    uint16_t number = 0;
};

TEST_P(StartupTreeFetch, TheFirstNavigatorReadyIsAskedForItsTree)
{
    // The window's timers run only when the test calls them.
    form->AutoComConnect.stop();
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
    // A navigator not ready yet leaves the request for later.
    NavigatorReports(0);
    ASSERT_TRUE(data->IsLinkReady());
    EXPECT_FALSE(AskedForTheTree());
    NavigatorReports(1);
    EXPECT_TRUE(AskedForTheTree());
    EXPECT_TRUE(data->IsFileSendActive());
    EXPECT_FALSE(ParametersSet->TreeRequestPending());
    // Once: its later reports, with the transfer over, ask nothing again.
    data->StopProgramming(QString(), PROGRESS_ERROR);
    ASSERT_FALSE(data->IsFileSendActive());
    NavigatorReports(1);
    EXPECT_FALSE(AskedForTheTree());
}

TEST_P(StartupTreeFetch, ANavigatorPluggedInWhileTheLastOnesTreeCameIsAskedForItsOwn)
{
    form->AutoComConnect.stop();
    if (!GetParam().cableAtStart) {
        PlugCable();
        form->AutoComConnectTimer();
    }
    ASSERT_TRUE(line->isOpen());
    NavigatorReports(1);
    ASSERT_TRUE(AskedForTheTree());
    // The cable is pulled before the tree has come and another navigator is
    // plugged in; it reports itself ready once, as it starts.
    line->hangUp();
    data->ReconnectCOMTimer();
    ASSERT_TRUE(line->isOpen());
    ASSERT_TRUE(data->AutoBaudTimer.isActive()) << "the link is being sought";
    line->takeWritten();
    NavigatorReports(1);
    EXPECT_TRUE(AskedForTheTree());
}

// A's session ends with the port open: B starts on the line, or A falls
// silent and its channel is lost with B already running. A's tree is not
// shown as the one on the line, and B is asked for its own when ready.
TEST_P(StartupTreeFetch, TheNextNavigatorOnTheOpenPortIsAskedForItsOwnTree)
{
    form->AutoComConnect.stop();
    if (!GetParam().cableAtStart) {
        PlugCable();
        form->AutoComConnectTimer();
    }
    ASSERT_TRUE(line->isOpen());
    struct Row {
        const char* name;
        bool startMessage;
    };
    NavigatorReports(1);
    ASSERT_TRUE(AskedForTheTree());
    data->StopProgramming(QString(), PROGRESS_ERROR);
    for (const Row& row : {Row{"B starts on the line", true}, Row{"A falls silent, B already running", false}}) {
        SCOPED_TRACE(row.name);
        // A's tree, as the transfer would have brought it.
        writeLines("@Params_Tree.dscr", FixtureDescription());
        ParametersSet->SetDeviceCopyWritten(true);
        ASSERT_TRUE(form->ReloadTreeView(ParametersSet, true, nullptr));
        ASSERT_TRUE(ParametersSet->LoadedFromDevice());

        if (row.startMessage) {
            QByteArray start(9, '\0');
            start[0] = char(2);
            line->inject(DevicePacket(0x41, 0xC1, ++number, 0x80, 0, 0, start));
            QCoreApplication::sendPostedEvents();
        } else {
            data->PeerLost(0x41);
        }
        EXPECT_FALSE(ParametersSet->LoadedFromDevice()) << "A's tree shown for B";
        line->takeWritten();
        NavigatorReports(1);
        // The transfer of B's tree starts (its request goes out once the
        // new session's link is set up).
        EXPECT_TRUE(data->IsFileSendActive()) << "B never asked for its tree";
        EXPECT_EQ(data->m_contextFS.deviceName, QStringLiteral("rs:kw/ptree.qlz"));
        data->StopProgramming(QString(), PROGRESS_ERROR);
    }
}

// The same start where no fetch is automatic.
class StartupWithoutTreeFetch : public StartupTreeFetch {};

TEST_P(StartupWithoutTreeFetch, NoNavigatorIsAskedForItsTree)
{
    form->AutoComConnect.stop();
    ASSERT_TRUE(line->isOpen());
    NavigatorReports(1);
    ASSERT_TRUE(data->IsLinkReady());
    EXPECT_FALSE(AskedForTheTree());
    // Nor after its port closed and opened again.
    data->Disconnect(true);
    ASSERT_TRUE(data->Connect(0, LINK_BINARY));
    line->takeWritten();
    NavigatorReports(1);
    EXPECT_FALSE(AskedForTheTree());
    EXPECT_FALSE(ParametersSet->TreeRequestPending());
}

INSTANTIATE_TEST_SUITE_P(Settings, StartupWithoutTreeFetch,
                         ::testing::Values(StartRow{"AutoLoadTreeOff", true, false},
                                           StartRow{"TreeEditingMode", true, true, true}),
                         [](const ::testing::TestParamInfo<StartRow>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Cables, StartupTreeFetch,
                         ::testing::Values(StartRow{"NoCableAtStartCableLater", false}, StartRow{"CableAtStart", true}),
                         [](const ::testing::TestParamInfo<StartRow>& info) { return std::string(info.param.name); });

} // namespace
