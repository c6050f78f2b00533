/*
 * Checks the data object's basic duties: switches and file paths, settings with limits, value
 * names kept in a file, event dispatch and the state of manual operations. Most cases call an
 * object made by the fixture and compare what its recorder or a list of subscriber numbers
 * collected. Raised events arrive before the call returns, while posted ones wait for Deliver().
 * Handlers are bound to an object's address, so tests that add a local one remove it before that
 * object dies.
 */
#include "DataTestSupport.h"

#include "link/ManualOperations.h"
#include "platform/IniFile.h"

#include <QDir>
#include <QFile>

namespace {

// File names come from the program path by cutting only the last extension of the file name
// itself: a.b.exe gives a.b.ini, while the dot in /opt/v1.2 stays. Switches ignore case but must
// match whole, so /DebugX changes nothing and /DEBUG turns debug on.
TEST(DataCommandLine, SwitchesAndFileNames)
{
    struct Row {
        const char* name;
        QString program;
        QStringList args;
        bool editParams, editConf, updateTree, debug;
        QString ini, nms;
    } rows[] = {
        {"defaults", "/opt/k/kestrin", {}, false, false, true, false, "/opt/k/kestrin.ini", "/opt/k/kestrin.nms"},
        {"conf tree in lower case sets both", "/opt/k/kestrin", {"/editconftree"}, true, true, true, false,
         "/opt/k/kestrin.ini", "/opt/k/kestrin.nms"},
        {"INI= in capitals, names file stays", "/opt/k/kestrin", {"INI=/tmp/other.ini"}, false, false, true, false,
         "/tmp/other.ini", "/opt/k/kestrin.nms"},
        {"several dots", "/opt/k/a.b.exe", {}, false, false, true, false, "/opt/k/a.b.ini", "/opt/k/a.b.nms"},
        {"dot only in a folder name", "/opt/v1.2/kestrin", {}, false, false, true, false, "/opt/v1.2/kestrin.ini",
         "/opt/v1.2/kestrin.nms"},
        {"later ini wins, unknown ignored", "/k", {"ini=/a.ini", "/Bogus", "ini=/b.ini", "nms=/n.nms"}, false, false,
         true, false, "/b.ini", "/n.nms"},
        {"whole match only", "/k", {"/DebugX", "/NoTreeUpdate", "/DEBUG"}, false, false, false, true, "/k.ini",
         "/k.nms"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const TDataCommandLine c = TDataCommandLine::Parse(r.program, r.args);
        EXPECT_EQ(c.EditParamsTree, r.editParams);
        EXPECT_EQ(c.EditConfTree, r.editConf);
        EXPECT_EQ(c.UpdateTree, r.updateTree);
        EXPECT_EQ(c.DebugMode, r.debug);
        EXPECT_EQ(c.IniFileName, r.ini);
        EXPECT_EQ(c.NamesFileName, r.nms);
    }
    const TDataCommandLine all = TDataCommandLine::Parse(
        "/k", {"/EditParamsTree", "/EditScriptTemplate", "/ScriptFreeEnable", "/ShowConfiguration"});
    EXPECT_TRUE(all.EditParamsTree && all.EditScriptTemplate && all.ScriptFreeEnable && all.ShowConfiguration);
    // The table shows /editconftree setting both tree flags; the implication does not run the
    // other way.
    EXPECT_FALSE(all.EditConfTree);
}

class DataSettingsTest : public DataFixture {};

TEST_F(DataSettingsTest, FilesNextToTheProgramAndClampedIntegers)
{
    EXPECT_EQ(data->IniFileName, dir.filePath("kestrin.ini"));
    EXPECT_EQ(data->NamesFileName, dir.filePath("kestrin.nms"));
    // The stored 1 and 99 lie on either side of the 3 to 15 range and read back as 3 and 15.
    // Defaults are clamped too: for a missing key 40 becomes 15 and 1 becomes 3.
    ASSERT_TRUE(data->IniFile->WriteInteger("MAIN_PARAMS", "MaxTriesCount", 1));
    ASSERT_TRUE(data->IniFile->WriteInteger("MAIN_PARAMS", "Big", 99));
    struct Row {
        const char* key;
        int def, min, max, expected;
    } rows[] = {
        {"MaxTriesCount", 5, 3, 15, 3},
        {"Big", 5, 3, 15, 15},
        {"Missing", 5, 3, 15, 5},
        {"Missing", 40, 3, 15, 15},
        {"Missing", 1, 3, 15, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(data->ReadIntSetting("MAIN_PARAMS", r.key, r.def, r.min, r.max), r.expected);
    }
    // Had an earlier read stored its result, this would return that number instead of -7.
    EXPECT_EQ(data->IniFile->ReadInteger("MAIN_PARAMS", "Missing", -7), -7) << "nothing written back";
}

TEST_F(DataSettingsTest, DeviceTypeNamesFromTheSettingsFile)
{
    // The key holds the type number in two hex digits, so #1A serves type 26. Without an entry the
    // number appears in decimal, padded to two digits: 5 gives 05.
    ASSERT_TRUE(data->IniFile->WriteString("DEVICE_TYPES", "#1A", "Q80 City"));
    EXPECT_EQ(data->GetDeviceTypeName(26), QStringLiteral("Q80 City"));
    EXPECT_EQ(data->GetDeviceTypeName(27), QStringLiteral("Navigator 27"));
    EXPECT_EQ(data->GetDeviceTypeName(5), QStringLiteral("Navigator 05"));
    EXPECT_EQ(data->GetDeviceTypeName(-1), QStringLiteral("Navigator XX"));
    EXPECT_EQ(data->GetDeviceTypeText(), QStringLiteral("Navigator 00")) << "no navigator connected";
}

TEST_F(DataSettingsTest, EnsureFolderAsksAndStaysQuietWhenTold)
{
    const QString missing = dir.filePath("a/b/c");
    boxAnswer = BOX_NO;
    EXPECT_FALSE(data->EnsureFolderExists(missing, 3));
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(QDir(missing).exists());
    boxAnswer = BOX_YES;
    EXPECT_TRUE(data->EnsureFolderExists(missing, 2));
    EXPECT_TRUE(QDir(missing).exists());
    EXPECT_TRUE(data->EnsureFolderExists(missing, 0));

    // A plain file where a parent folder is needed makes creation fail although the answer is
    // still yes. With 3 the question appears but no failure box follows; with 0 it is the other
    // way round.
    QFile file(dir.filePath("plain"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    boxes.clear();
    EXPECT_FALSE(data->EnsureFolderExists(dir.filePath("plain/sub"), 3));
    EXPECT_EQ(boxes.size(), 1u) << "only the question";
    EXPECT_FALSE(data->EnsureFolderExists(dir.filePath("plain/sub"), 0));
    EXPECT_EQ(boxes.size(), 2u) << "the failure box";
}

TEST(DataEnumerators, LoadedAtConstructionChangedOnceAndKeptAcrossRestart)
{
    TestApplication();
    // Declared outside both scopes below, so the names file outlives the first data object and is
    // there for the second.
    QTemporaryDir dir;
    {
        QFile f(dir.filePath("kestrin.nms"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[ID_DRIVER]\r\n7=Uart0\r\n");
    }
    const QStringList cl{dir.filePath("kestrin")};
    {
        TData data(cl);
        MessageRecorder events;
        data.AddMessageHandler(events.Handler());
        EXPECT_EQ(data.GetEnumeratorText(ENUM_ID_DRIVER, 7), QStringLiteral("Uart0"));
        EXPECT_EQ(data.GetEnumeratorText(ENUM_ID_DRIVER, 300), QStringLiteral("#300"));
        EXPECT_EQ(data.GetEnumeratorText(20, 300), QStringLiteral("?300"));
        // Line breaks are taken out of the name, as one would split its line in the file. The
        // second call therefore brings the same GsmModem, returns false and raises no event, which
        // leaves exactly one below.
        EXPECT_TRUE(data.SetEnumeratorName(ENUM_ID_DRIVER, 300, QStringLiteral("Gsm\r\nModem")));
        EXPECT_FALSE(data.SetEnumeratorName(ENUM_ID_DRIVER, 300, QStringLiteral("GsmModem")));
        EXPECT_FALSE(data.SetEnumeratorName(14, 1, QStringLiteral("x")));
        EXPECT_EQ(events.Parameters(EV_ENUMERATOR_CHANGED), std::vector<uint32_t>{ENUM_ID_DRIVER});
        EXPECT_EQ(data.GetEnumeratorText(ENUM_ID_DRIVER, 300), QStringLiteral("GsmModem"));
        // The recorder is declared after the data object and so is destroyed first; without this
        // the data object would still hold its address.
        data.RemoveMessageHandler(events.Handler());
    }
    TData again(cl);
    EXPECT_EQ(again.GetEnumeratorText(ENUM_ID_DRIVER, 300), QStringLiteral("GsmModem"));
    EXPECT_EQ(again.GetEnumeratorText(ENUM_ID_DRIVER, 7), QStringLiteral("Uart0"));
    CVorelChannelPool::Global().Clear();
}

// ---- handlers ----

struct Subscriber {
    TData* data = nullptr;
    std::vector<int>* order = nullptr;
    int id = 0;
    // Runs after the number is noted, so a subscriber that changes the list or raises another
    // event still shows in its right place.
    std::function<void()> action;
    void On(CVorelMessage*)
    {
        order->push_back(id);
        if (action)
            action();
    }
    // Builds a fresh value on each call, yet removal finds the earlier one because equality
    // depends on the object. A subscriber must therefore keep its address while subscribed.
    TVorelMessageEvent Handler() { return TVorelMessageEvent(this, &Subscriber::On); }
};

class DataHandlersTest : public DataFixture {
public:
    void SetUp() override
    {
        DataFixture::SetUp();
        data->RemoveMessageHandler(recorder.Handler());
        for (int i = 0; i < 4; ++i)
            subs[i] = Subscriber{data.get(), &order, i, {}};
    }
    void Subscribe()
    {
        for (auto& s : subs)
            data->AddMessageHandler(s.Handler());
    }
    Subscriber subs[4];
    std::vector<int> order;
};

TEST_F(DataHandlersTest, OnceEachInSubscriptionOrder)
{
    // Compared as a difference, so handlers present before do not matter. Adding subs[1] twice
    // makes the total grow by 4, not 5.
    const int before = data->Handlers.Count();
    Subscribe();
    data->AddMessageHandler(subs[1].Handler());
    EXPECT_EQ(data->Handlers.Count(), before + 4);
    data->RaiseEvent(EV_PORT_OPENED, 0, false);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    data->RemoveMessageHandler(subs[1].Handler());
    data->RemoveMessageHandler(subs[1].Handler());
    order.clear();
    data->RaiseEvent(EV_PORT_OPENED, 0, false);
    EXPECT_EQ(order, (std::vector<int>{0, 2, 3}));
    EXPECT_FALSE(TVorelMessageEvent(&subs[0], &Subscriber::On) == TVorelMessageEvent(&subs[1], &Subscriber::On));
}

TEST_F(DataHandlersTest, ChangesDuringDispatchMissNobody)
{
    struct Row {
        const char* name;
        std::function<void(DataHandlersTest&)> arrange;
        // first is the order heard while the list changes, second the order in the next dispatch.
        // A plain index walk would fail: if subscriber 2 removes 0 at index 2, the list shrinks to
        // 1, 2, 3 and index 3 is past its end, so subscriber 3 would be missed.
        std::vector<int> first, second;
    } rows[] = {
        {"removes itself",
         [](DataHandlersTest& t) { t.subs[1].action = [&t] { t.data->RemoveMessageHandler(t.subs[1].Handler()); }; },
         {0, 1, 2, 3}, {0, 2, 3}},
        {"removes one before it",
         [](DataHandlersTest& t) { t.subs[2].action = [&t] { t.data->RemoveMessageHandler(t.subs[0].Handler()); }; },
         {0, 1, 2, 3}, {1, 2, 3}},
        {"removes one after it",
         [](DataHandlersTest& t) { t.subs[1].action = [&t] { t.data->RemoveMessageHandler(t.subs[3].Handler()); }; },
         {0, 1, 2}, {0, 1, 2}},
        {"raises another event inside",
         [](DataHandlersTest& t) {
             t.subs[0].action = [&t] {
                 t.subs[0].action = nullptr;
                 t.data->RaiseEvent(EV_LINK_ERROR, 2, false);
             };
         },
         {0, 0, 1, 2, 3, 1, 2, 3}, {0, 1, 2, 3}},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows share the subscribers, so all are removed and added anew. Otherwise the row that
        // removes 1 would leave 0, 2, 3 and Subscribe would put 1 last.
        for (auto& s : subs) {
            data->RemoveMessageHandler(s.Handler());
            s.action = nullptr;
        }
        Subscribe();
        row.arrange(*this);
        order.clear();
        data->RaiseEvent(EV_PORT_OPENED, 0, false);
        // In the nested row 0 hears the outer event, then 0, 1, 2, 3 hear the inner one, and only
        // then does the outer dispatch go on with 1, 2, 3.
        EXPECT_EQ(order, row.first);
        order.clear();
        data->RaiseEvent(EV_PORT_OPENED, 0, false);
        EXPECT_EQ(order, row.second);
    }
}

TEST_F(DataHandlersTest, AddedDuringDispatchHearsTheNextMessage)
{
    Subscribe();
    Subscriber late{data.get(), &order, 9, {}};
    // Runs in both dispatches; the second time late is already subscribed and is not added again,
    // so 9 appears once.
    subs[0].action = [&] { data->AddMessageHandler(late.Handler()); };
    data->RaiseEvent(EV_PORT_OPENED, 0, false);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    order.clear();
    data->RaiseEvent(EV_PORT_OPENED, 0, false);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 9}));
    data->RemoveMessageHandler(late.Handler());
}

TEST_F(DataFixture, EventsCarryTheirParameterLittleEndian)
{
    data->RaiseEvent(EV_OPERATION_STATE, 0x0305, false);
    ASSERT_EQ(recorder.got.size(), 1u);
    EXPECT_EQ(recorder.got[0].type, EV_OPERATION_STATE);
    // The length is given because a C string would end at the first zero byte.
    EXPECT_EQ(recorder.got[0].data, QByteArray("\x05\x03\x00\x00", 4));
    EXPECT_EQ(recorder.got[0].bench, 0);
    data->RaiseEvent(EV_CHANNEL_STATE, 0x81, true);
    EXPECT_EQ(recorder.got[1].bench, 1);
}

TEST_F(DataFixture, PostedCopyReachesEveryHandlerLater)
{
    MessageRecorder second;
    data->AddMessageHandler(second.Handler());
    CVorelMessage console(4, "hi\r\n", 4);
    console.SetBenchFlag(true);
    data->PostMessageToMainThread(console);
    // A change made after posting must not show in what arrives: both handlers still get the
    // original text.
    console.Data() = "changed";
    EXPECT_TRUE(recorder.got.empty()) << "not dispatched on the poster's path";
    Deliver();
    ASSERT_EQ(recorder.got.size(), 1u);
    ASSERT_EQ(second.got.size(), 1u);
    EXPECT_EQ(second.got[0].type, 4);
    EXPECT_EQ(second.got[0].bench, 1);
    EXPECT_EQ(second.got[0].data, QByteArray("hi\r\n"));
    data->RemoveMessageHandler(second.Handler());
}

TEST_F(DataFixture, ManualOperationStates)
{
    struct Step {
        int index, action;
        int state;             // state of the index after the step
        // The parameter holds the state in its second byte and the index in its lowest: index 12
        // reaching state 3 gives 0x030C. Steps build on each other, and one that leaves the state
        // as it was raises nothing, like the repeated failure or the unknown action 7.
        int eventParameter;    // -1: no event
    } steps[] = {
        {4, OP_ACTION_DONE, 2, -1},   {4, OP_ACTION_START, 1, 0x0104}, {4, OP_ACTION_DONE, 2, 0x0204},
        {12, OP_ACTION_START, 1, 0x010C}, {12, OP_ACTION_FAILED, 3, 0x030C}, {12, OP_ACTION_FAILED, 3, -1},
        {12, OP_ACTION_START, 1, 0x010C}, {12, 7, 1, -1},              {13, OP_ACTION_START, 0, -1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.index << "/" << s.action);
        recorder.got.clear();
        data->SetOperationState(s.index, s.action);
        EXPECT_EQ(data->GetOperationState(s.index), s.state);
        if (s.eventParameter < 0) {
            EXPECT_TRUE(recorder.got.empty());
        } else {
            EXPECT_EQ(recorder.Parameters(EV_OPERATION_STATE), std::vector<uint32_t>{uint32_t(s.eventParameter)});
            EXPECT_EQ(data->LastOperation, s.index);
        }
    }
    EXPECT_EQ(ManualOperationText(4), QStringLiteral("Parameters values load"));
    EXPECT_EQ(ManualOperationText(13), QStringLiteral("Unnamed operation"));
}

TEST(DataServices, SizeTextAndLittleEndianPacking)
{
    EXPECT_EQ(FormatSizeText(999), QStringLiteral("999 bytes"));
    EXPECT_EQ(FormatSizeText(1000), QStringLiteral("1KB (1`000 bytes)"));
    // The KB form begins at 1000 bytes but divides by 1024, and the fraction is not cut off:
    // 123456 / 1024 is about 120.6 and shows as 121.
    EXPECT_EQ(FormatSizeText(123456), QStringLiteral("121KB (123`456 bytes)"));
    EXPECT_EQ(FormatSizeText(1048576), QStringLiteral("1024KB (1`048`576 bytes)"));
    uint8_t out[4];
    EXPECT_EQ(PutUInt32(out, 0x04030201), out);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 4);
}

} // namespace
