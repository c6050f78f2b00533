// Records of every type the monitor windows read, at their minimum length,
// shorter and longer, with random bytes: tables, page, histories and their
// drawing take them without a fault (run under ASan/UBSan too).

#include "link/LoadHistory.h"
#include "link/SystemLog.h"
#include "monitoring/ui/LoadHistoryF.h"
#include "monitoring/ui/MonitorTablesF.h"
#include "monitoring/ui/SysVarsF.h"
#include "tests/monitoring/MonitoringTestSupport.h"

#include <QRandomGenerator>
#include <QTableWidget>

namespace {

// Nothing here checks a value read from a record; the test passes when the readers, forms and
// drawing code survive 3000 random rounds.
class DeviceMonitorCorpus : public MonitoringFixture {};

TEST_F(DeviceMonitorCorpus, RandomRecordsPassEveryReader)
{
    // The pools are reached through static calls and outlive a test, so both are emptied here and
    // again at the end.
    CLoadMCUHistoryPoolPool::Get(false).Clear();
    CLoadMCUHistoryPoolPool::Get(true).Clear();
    TPnPForm pnp(*data);
    TStreamIOForm stream(*data);
    TTimersForm timers(*data);
    TTasksForm tasks(*data);
    TSysVarsForm vars(*data);
    // Install gives the window pool its data and tasks table, so it comes before the first
    // GetFreeForm.
    TLoadHistoryFormPoolPool::Install(data.get(), nullptr, &tasks);
    TLoadHistoryForm* load = TLoadHistoryFormPoolPool::Get(false).GetFreeForm(0);
    TLoadHistoryForm* heap = TLoadHistoryFormPoolPool::Get(false).GetFreeForm(1);
    ASSERT_TRUE(load && heap);
    load->resize(600, 200);
    load->show();
    load->SetShowed(1);
    std::array<uint32_t, 2> reported{};
    SystemMessageServices services;
    services.reportedHeap = &reported;

    // The fixed seed makes a failing round come back on the next run.
    QRandomGenerator rng(19);
    const uint8_t types[] = {1, 2, 5, 6, 7, 8, 9, 10, 14};
    for (int round = 0; round < 3000; ++round) {
        const uint8_t type = types[rng.bounded(int(std::size(types)))];
        const int minimum = int(CVorelMessage::MinDataLength(type));
        // Three lengths take turns by round: exact, up to 7 bytes longer, and 1 to 4 bytes
        // shorter. The max keeps a small minimum from going negative, as 1 - 1 - 3 would.
        const int lengths[] = {minimum, minimum + int(rng.bounded(8)), std::max(0, minimum - 1 - int(rng.bounded(4)))};
        QByteArray bytes(lengths[round % 3], '\0');
        for (char& c : bytes)
            c = char(rng.bounded(256));
        // The explicit length 4 is needed because the literal holds zero bytes.
        if (round % 7 == 0 && type == 6)
            bytes.replace(0, 4, QByteArray("A\0\0\0", 4)); // few names, many updates
        CVorelMessage m(type, bytes.constData(), size_t(bytes.size()));
        m.SetBenchFlag(round % 11 == 0);
        // LogSystemMessage gets only records of full length, while DispatchMessage below also gets
        // the short ones.
        if (bytes.size() >= minimum)
            LogSystemMessage(m, services);
        data->DispatchMessage(&m);
        if (round % 50 == 0) {
            Advance(rng.bounded(3000u));
            // The repaint handlers are called directly, so the tables draw what they hold at this
            // point.
            for (TDeviceTableForm* f : std::initializer_list<TDeviceTableForm*>{&pnp, &stream, &timers, &tasks})
                f->RepaintTimerTimer();
            // The same three names return every 100 rounds, so adding a curve already shown is
            // covered too.
            if (round % 100 == 0)
                for (const char* name : {"IDLE", "A", ""})
                    load->AddCurve(LH_TASK_LOAD, QString::fromLatin1(name), false);
            load->m_nFloatScale = uint8_t(rng.bounded(2) ? 110 : 0);
            // DrawIndicator is given sizes down to 0 by 0, while ComputeGraph starts at 150 by 60.
            load->Repaint();
            (void)load->DrawIndicator(int(rng.bounded(200u)), int(rng.bounded(200u)));
            (void)heap->ComputeGraph(int(rng.bounded(1000u)) + 150, int(rng.bounded(600u)) + 60);
            CLoadMCUHistoryPoolPool::Get(false).ExpireAll();
        }
    }
    QCoreApplication::processEvents(); // the protocol warnings
    EXPECT_GE(stream.Grid()->rowCount(), 1);
    // The windows go while tasks still lives, since Install was given its address.
    TLoadHistoryFormPoolPool::DestroyWindows();
    TLoadHistoryFormPoolPool::Install(nullptr, nullptr, nullptr);
    CLoadMCUHistoryPoolPool::Get(false).Clear();
    CLoadMCUHistoryPoolPool::Get(true).Clear();
}

} // namespace
