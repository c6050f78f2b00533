// Programming runs over a pseudo-terminal whose navigator goes from under
// them: the simulator killed as a pulled cable, another one started on the
// same path, the navigator starting again by itself.
#include "PtyRunSupport.h"

#include "loading/ProgrammingRun.h"

using namespace loadingtest;

namespace {

class NavigatorGonePtyTest : public PtyRunFixture {};

// The navigator goes from under a run: the cable pulled and left out in each
// stage that talks to it, while the window tries to open the port again; the
// cable put on another navigator during the reboot, which greets when the
// link opens again; the navigator starting again in the middle of its
// resource file. None of it is the run's own doing: the run ends once,
// failed, saying its navigator was lost, and the navigator on the line gets
// no resource file and no tests.
TEST_F(NavigatorGonePtyTest, ARunWhoseNavigatorWentEndsFailedAndGivesTheNextNothing)
{
    if (kestrin::test::IspPeer::IsOutside())
        GTEST_SKIP() << "needs the simulator's own boot loader";
    // The navigator's boot loader (16 KB at 0) and 48 KB of resources.
    const QString package = BootLoaderAndResources(RandomBytes(48 * 1024, 33));
    enum class Gone { Pulled, Swapped, Restarted };
    struct Row {
        const char* name;
        uint32_t stage;
        Gone gone;
    };
    const Row rows[] = {{"pulled in the ISP writing", 3, Gone::Pulled},
                        {"pulled in the boot loader writing", 8, Gone::Pulled},
                        {"pulled in the reboot wait", 10, Gone::Pulled},
                        {"pulled in the resource file", 11, Gone::Pulled},
                        {"another navigator during the reboot", 10, Gone::Swapped},
                        {"a restart during the resource file", 11, Gone::Restarted}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reports.clear();
        event72.clear();
        kestrin::test::SimProcess other;
        ASSERT_TRUE(StartSimulatorOnCable({"--pace", "line"}));
        ASSERT_TRUE(sim.ok("app resheader 000000000000"));
        ReopenAsTheWindowDoes();
        ASSERT_TRUE(ProgramUntilStage(package, row.stage)) << Transcript().join('\n').toStdString();
        if (row.gone == Gone::Restarted) {
            ASSERT_TRUE(sim.ok("hello nav"));
        } else {
            sim.kill();
        }
        if (row.gone == Gone::Swapped) {
            ASSERT_TRUE(other.start({"--link", CablePath(), "--pace", "line"})) << other.lastError().toStdString();
            ASSERT_TRUE(other.ok("app resheader 000000000000"));
        }
        kestrin::test::WaitUntil([this] { return !data->IsProgrammingActive(); }, kestrin::test::Patience);
        kestrin::test::WaitUntil([] { return false; }, 100);
        EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_ERROR}) << Transcript().join('\n').toStdString();
        EXPECT_EQ(Error(), CProgrammingRun::NavigatorLostText());
        EXPECT_TRUE(event72.empty()) << "no tests for the navigator on the line";
        if (row.gone == Gone::Swapped) {
            const QString root = other.command(QStringLiteral("files root at")).mid(3);
            EXPECT_EQ(ReadAll(root + QStringLiteral("/RES.DAT")), QByteArray());
        }
        EndRow();
        other.stop();
    }
}

} // namespace
