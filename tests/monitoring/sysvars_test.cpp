/*
 * Tests how TSysVarsForm turns device records into label texts. The tests inject raw record bytes
 * through the fixture and read the labels back by name. Labels change during the injection itself,
 * while the protocol warning box opens only once the event loop runs, so a test that expects a box
 * calls Settle first. A type 2 record, the start record, and the end of a session both put labels
 * back to "н/д", but they clear different sets.
 */
#include "monitoring/ui/SysVarsF.h"
#include "tests/monitoring/MonitoringTestSupport.h"

#include <QLabel>

#include <cstring>

namespace {

// Copies the object's memory as it lies, padding included, so T must be a plain struct laid out
// exactly like the record.
template <class T>
QByteArray Bytes(const T& d)
{
    return QByteArray(reinterpret_cast<const char*>(&d), sizeof d);
}

class SysVars : public MonitoringFixture {
public:
    void SetUp() override
    {
        MonitoringFixture::SetUp();
        kestrin::MessagesSystem.Init(nullptr, &history);
        page = std::make_unique<TSysVarsForm>(*data);
    }
    void TearDown() override
    {
        page.reset();
        // Detaches the message system from history before the fixture, and history with it, is
        // destroyed.
        kestrin::MessagesSystem.Init(nullptr, nullptr);
        MonitoringFixture::TearDown();
    }
    QString Text(const char* name) const { return page->Value(QString::fromLatin1(name))->text(); }
    // The version packs its parts as decimal digits: 10203 is 1, 02 and 03, shown as "1.02.03",
    // and 5 is shown as "0.00.05".
    void Protocol(uint32_t id, uint32_t version = 10203) { Inject(1, Bytes(VOREL_DATA1{id, version})); }
    // Runs the pending events, which is what lets a postponed warning box open.
    static void Settle() { QCoreApplication::processEvents(); }

    kestrin::CMemoryHistory history;
    std::unique_ptr<TSysVarsForm> page;
};

TEST_F(SysVars, ProtocolIdentityAndItsWarning)
{
    Protocol(0xA987);
    Settle();
    EXPECT_EQ(Text("ProtocolID"), "0xA987");
    EXPECT_EQ(Text("ProtocolVersion"), "1.02.03");
    EXPECT_TRUE(responder.boxes.isEmpty());

    Protocol(0x12, 5);
    EXPECT_EQ(Text("ProtocolID"), "0x0012");
    EXPECT_EQ(Text("ProtocolVersion"), "0.00.05");
    EXPECT_TRUE(responder.boxes.isEmpty()) << "no box inside the dispatch";
    Protocol(0x13);
    Settle();
    ASSERT_EQ(responder.boxes.size(), 1) << "records before the box opens share it";
    EXPECT_EQ(responder.boxes[0].text, "Тип протокола не соответствует требуемому");
    EXPECT_EQ(responder.boxes[0].caption, "Внимание!");
    EXPECT_EQ(history.LineCount(), 0) << "the warning stays out of the message history";

    // While the box is open, records only update the labels.
    responder.onBox = [this](const kestrin::CScriptedResponder::Box&) {
        // This record arrives from inside the open box, and Settle runs a nested event loop there.
        // The count after it goes from 1 to 2, for record 0x15 alone, while the label already
        // shows 0x0014.
        Protocol(0x14);
        Settle();
    };
    Protocol(0x15);
    Settle();
    responder.onBox = nullptr;
    EXPECT_EQ(responder.boxes.size(), 2);
    EXPECT_EQ(Text("ProtocolID"), "0x0014");
    Protocol(0x16);
    Settle();
    EXPECT_EQ(responder.boxes.size(), 3) << "the next record after the box closed warns again";
}

TEST_F(SysVars, StartRecordResetsAllButTheProtocol)
{
    Protocol(0xA987);
    // The first two values are the heap size and the used part: 50 of 200 gives "50 (25%)".
    VOREL_DATA7 v{200, 50, 3, 4, 5, 6, 7};
    Inject(7, Bytes(v));
    EXPECT_EQ(Text("HeapUsed"), "50 (25%)");
    EXPECT_EQ(Text("TimersUsed"), "7");
    VOREL_DATA8 versions{};
    std::memcpy(versions.platform, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 20); // no zero: the whole field
    std::memcpy(versions.gsm, "G1", 2);
    Inject(8, Bytes(versions));
    EXPECT_EQ(Text("VorelVersion"), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(Text("GSMVersion"), "G1");
    Inject(5, Bytes(VOREL_DATA5{40, 1, 48}));
    EXPECT_EQ(Text("Frequency"), "48 МГц");
    EXPECT_EQ(Text("VorelAddress"), "10");

    Inject(2, Bytes(VOREL_DATA2{1, 2}));
    EXPECT_EQ(Text("MCUName"), "#1");
    EXPECT_EQ(Text("ResetName"), "#2");
    for (const char* n : {"SyncroName", "Frequency", "HeapSize", "HeapUsed", "DescriptorsCount", "StreamAllocated",
                          "TimersAllocated", "StreamUsed", "TimersUsed", "VorelVersion", "RTOSVersion", "GSMVersion"})
        EXPECT_EQ(Text(n), "н/д") << n;
    EXPECT_EQ(Text("ProtocolID"), "0xA987");
    EXPECT_EQ(Text("ProtocolVersion"), "1.02.03");
    EXPECT_EQ(Text("VorelAddress"), "10");
}

// The next navigator may send no start record: the session's end shows
// nothing of the last one's processor, reset, protocol or variables as its.
TEST_F(SysVars, ASessionsEndShowsNothingOfTheLastNavigator)
{
    Protocol(0xA987);
    Inject(2, Bytes(VOREL_DATA2{5, 1}));
    VOREL_DATA7 v{200, 50, 3, 4, 5, 6, 7};
    Inject(7, Bytes(v));
    Inject(5, Bytes(VOREL_DATA5{40, 1, 48}));
    ASSERT_EQ(Text("MCUName"), "#5");
    data->EndNavigatorSession();
    for (const char* n : {"MCUName", "ResetName", "ProtocolID", "ProtocolVersion", "SyncroName", "Frequency", "HeapSize",
                          "HeapUsed", "DescriptorsCount", "StreamAllocated", "TimersAllocated", "StreamUsed", "TimersUsed",
                          "VorelVersion", "RTOSVersion", "GSMVersion"})
        EXPECT_EQ(Text(n), "н/д") << n;
    // The next navigator's records are shown as they come.
    Inject(5, Bytes(VOREL_DATA5{40, 1, 96}));
    EXPECT_EQ(Text("Frequency"), "96 МГц");
    // A type 5 record brings the frequency but no processor name, so that label keeps the
    // placeholder.
    EXPECT_EQ(Text("MCUName"), "н/д");
}

TEST_F(SysVars, HeapWithoutSizeShowsNoShare)
{
    // With a heap size of 0 there is nothing to divide by, so only the used amount is shown.
    VOREL_DATA7 v{0, 50, 0, 0, 0, 0, 0};
    Inject(7, Bytes(v));
    EXPECT_EQ(Text("HeapUsed"), "50");
    // 3000000000 * 100 does not fit in 32 bits, so the share has to be computed in a wider type to
    // reach 75%.
    VOREL_DATA7 big{4000000000u, 3000000000u, 0, 0, 0, 0, 0};
    Inject(7, Bytes(big));
    EXPECT_EQ(Text("HeapUsed"), "3000000000 (75%)");
}

TEST_F(SysVars, BenchRecordsAndPeerAddress)
{
    Inject(2, Bytes(VOREL_DATA2{1, 2}), true);
    EXPECT_EQ(Text("MCUName"), "н/д") << "the page shows the navigator";
    CVorelMessage bench(5, "\x01\x02\x03\x04", 4);
    bench.SetBenchFlag(true);
    // For a bench message the address shown is the grouped constant below, not a value taken from
    // its four data bytes; a null message empties the label.
    page->ShowPeerAddress(&bench);
    EXPECT_EQ(Text("VorelAddress"), "4`008`636`128");
    page->ShowPeerAddress(nullptr);
    EXPECT_EQ(Text("VorelAddress"), "");
    // 999 and 1000 are the two sides of the first group boundary.
    EXPECT_EQ(GroupedAddressText(999), "999");
    EXPECT_EQ(GroupedAddressText(1000), "1`000");
}

TEST_F(SysVars, ShownPageAsksForBitSix)
{
    page->SetShowed(1);
    EXPECT_TRUE(data->DeviceMonitor.TestFlag(6));
    page->SetShowed(0);
    EXPECT_FALSE(data->DeviceMonitor.TestFlag(6));
}

} // namespace
