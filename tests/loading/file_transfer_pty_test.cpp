// The file transfer against the simulated navigator's disks over a
// pseudo-terminal, in real time, through the product's serial line.

#include "TransferTestSupport.h"
#include "tests/link/PtyTestSupport.h"

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "platform/IniFile.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

using transfertest::Progress;
using transfertest::TransferEngine;

namespace {

// The same seed gives the same bytes on each run. Tests use different seeds for different files,
// so contents that end up under the wrong name are noticed.
QByteArray Bytes(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray out(size, '\0');
    for (char& c : out)
        c = char(random.bounded(256));
    return out;
}

// Joins the product's serial line to the simulator and keeps what a transfer needs: the engine,
// the recorded progress and the answers to boxes. Tests command the simulator through sim and read
// the navigator's files directly from its folders on the PC.
class FileTransferPtyTest : public ptytest::PtyDataFixture {
public:
    void SetUp() override
    {
        {
            // Both values are written, and the object is gone, before StartLine() brings up the
            // line. The delays in the tests are chosen against the 1000 ms respond time-out.
            kestrin::IniFile ini(dir.filePath("kestrin.ini"));
            ini.WriteInteger("MAIN_PARAMS", "TFT_RespondTimeout", 1000);
            ini.WriteInteger("MAIN_PARAMS", "ResetTimeout", 8000);
        }
        responder = std::make_unique<kestrin::ScopedResponder>(boxes);
        StartLine(SimOptions(), CarryLines());
        // A fatal assertion in StartLine() only leaves that function, so SetUp() has to check for
        // it and stop by itself.
        if (HasFatalFailure())
            return;
        data->SetProgrammingEngine(&engine);
        BringUp([&] { return data->DeviceMonitor.mode == 1; });
        // Cuts "OK " off the reply and leaves the PC folder that stands for the navigator's disk.
        sd = sim.command("files root sd:").mid(3);
        at = sim.command("files root at:").mid(3);
        ASSERT_FALSE(sd.isEmpty());
    }
    void TearDown() override
    {
        // data can be null when SetUp() stopped early. The run is stopped before the engine is
        // detached, and both come before the base tears down, because engine and progress are
        // members of this class and are destroyed before the base's own.
        if (data) {
            data->StopProgramming(QString(), PROGRESS_CANCELLED);
            data->SetProgrammingEngine(nullptr);
        }
        PtyDataFixture::TearDown();
        responder.reset();
    }
    // Derived fixtures change the simulated navigator through these two. They are called from
    // SetUp(), when the object is fully built, so the overrides take effect.
    virtual QStringList SimOptions() const { return {}; }
    virtual bool CarryLines() const { return true; }
    static bool Wait(const std::function<bool()>& done, int ms) { return ptytest::WaitUntil(done, ms); }
    // Runs one transfer to its end.
    int Run(const QString& device, const QString& pc, uint32_t flags, int ms = kestrin::test::Patience)
    {
        // Old reports are dropped first, since End() would otherwise still give the end of the
        // transfer before.
        progress.reports.clear();
        // The result 0 stands for a transfer that was refused at the start or did not end within
        // ms. Otherwise the result is the end code.
        if (!data->SendFileToNavigator(device, pc, flags, progress.Callback(), 0))
            return 0;
        Wait([&] { return progress.End() != 0; }, ms);
        return progress.End();
    }
    // The file is closed on return, so the transfer can open it. EXPECT is used because a fatal
    // assertion needs a function that returns void.
    QString PcFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // The marker keeps a file that cannot be opened apart from an empty one. A check that contents
    // differ therefore passes for an absent file too.
    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Files "TAGone.bin" and "TAGtwo.bin" on the side a transfer starts
    // from, and their PC names.
    void TwoFiles(const QString& tag, bool up, const QByteArray& one, const QByteArray& two, QString* pcOne,
                  QString* pcTwo)
    {
        *pcOne = dir.filePath(tag + "one.bin");
        *pcTwo = dir.filePath(tag + "two.bin");
        // For an upload the files are created on the PC. For a download only the navigator gets
        // them, so the PC names stay free and a test can check that a failed transfer created
        // nothing.
        if (up) {
            *pcOne = PcFile(tag + "one.bin", one);
            *pcTwo = PcFile(tag + "two.bin", two);
            return;
        }
        ASSERT_TRUE(sim.ok("files put sd:" + tag + "one.bin " + QString::fromLatin1(one.toHex())));
        ASSERT_TRUE(sim.ok("files put sd:" + tag + "two.bin " + QString::fromLatin1(two.toHex())));
    }
    // An upload of bytes over the navigator's older file "sd:NAME" starts;
    // its open and first write are answered, the second write meets the fault.
    void StartUploadOver(const QString& name, const QByteArray& older, const QByteArray& bytes, const QString& fault,
                         QString* pc)
    {
        // Leaves the transfer running when it returns. Its assertions end only this function, so
        // callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(sim.ok("files put sd:" + name + " " + QString::fromLatin1(older.toHex())));
        *pc = PcFile(name, bytes);
        // Lets two replies through without delay, so that the fault set next meets the third.
        // Faults are used up in the order they were given.
        ASSERT_TRUE(sim.ok("files fault late 0 2"));
        ASSERT_TRUE(sim.ok(fault));
        progress.reports.clear();
        ASSERT_TRUE(data->SendFileToNavigator("sd:" + name, *pc, 2, progress.Callback(), 0));
    }
    // Returns the last field of each received request that starts with 150/, in order of arrival,
    // so a test can compare the whole sequence of mode switches.
    QStringList ModeRequests()
    {
        QStringList out;
        for (const QString& m : sim.received())
            if (m.startsWith("150/"))
                out << m.section('/', 2);
        return out;
    }

    TransferEngine engine;
    Progress progress;
    kestrin::CScriptedResponder boxes;
    std::unique_ptr<kestrin::ScopedResponder> responder;
    // PC folders behind the navigator's sd: and at: disks.
    QString sd, at;
};

TEST_F(FileTransferPtyTest, UploadsInNormalAndFastMode)
{
    // Pins the limit between the modes: 10000 bytes go without a switch, while 10001 bytes ask for
    // the fast mode and afterwards for the normal one.
    const QByteArray small = Bytes(10000, 1);
    ASSERT_EQ(Run("sd:small.bin", PcFile("small.bin", small), 2), PROGRESS_DONE) << progress.EndText().toStdString();
    // The simulator stores names in capitals, so small.bin is looked for as SMALL.BIN.
    EXPECT_EQ(Read(sd + "/SMALL.BIN"), small);
    EXPECT_TRUE(ModeRequests().isEmpty()) << "10000 bytes go in the normal mode";

    // Empties the log of received requests, so that the comparison below covers this upload only.
    ASSERT_TRUE(sim.ok("received clear"));
    const QByteArray large = Bytes(10001, 2);
    ASSERT_EQ(Run("sd:large.bin", PcFile("large.bin", large), 2), PROGRESS_DONE) << progress.EndText().toStdString();
    EXPECT_EQ(Read(sd + "/LARGE.BIN"), large);
    EXPECT_EQ(ModeRequests(), (QStringList{"02000000", "00000000"}));
    const auto lines = progress.Texts(PROGRESS_PROTOCOL);
    EXPECT_NE(std::find(lines.begin(), lines.end(), kestrin::Texts.Text(500) + "1"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), kestrin::Texts.Text(501) + "1"), lines.end());
    EXPECT_EQ(sim.command("files mode"), "OK 0 reply");

    // Two large files, the navigator answering by its status after a restart: one switch.
    ASSERT_TRUE(sim.ok("received clear"));
    ASSERT_TRUE(sim.ok("files mode status restart"));
    const QByteArray a = Bytes(15000, 3), b = Bytes(12000, 4);
    // Device and PC names are lists separated by line feeds and matched by position. One pair of
    // mode requests for both files shows that the fast mode is kept between them.
    ASSERT_EQ(Run("sd:a.bin\nsd:b.bin", PcFile("a.bin", a) + "\n" + PcFile("b.bin", b), 2), PROGRESS_DONE)
        << progress.EndText().toStdString();
    EXPECT_EQ(Read(sd + "/A.BIN"), a);
    EXPECT_EQ(Read(sd + "/B.BIN"), b);
    EXPECT_EQ(ModeRequests(), (QStringList{"02000000", "00000000"}));
}

TEST_F(FileTransferPtyTest, DownloadsToAFileAndIntoTheBuffer)
{
    const QByteArray content = Bytes(2345, 5);
    ASSERT_TRUE(sim.ok("files put sd:logs/day.log " + QString::fromLatin1(content.toHex())));
    ASSERT_TRUE(sim.ok("files put sd:empty.bin -"));
    const QString target = dir.filePath("day.log");
    ASSERT_EQ(Run("sd:logs/day.log", target, 0), PROGRESS_DONE) << progress.EndText().toStdString();
    EXPECT_EQ(Read(target), content);
    // An empty PC name leaves the content in m_contextFS.data. The different letter case still has
    // to find the same file.
    ASSERT_EQ(Run("sd:LOGS/DAY.LOG", QString(), 0), PROGRESS_DONE);
    EXPECT_EQ(data->m_contextFS.data, content);
    ASSERT_EQ(Run("sd:empty.bin", QString(), 0), PROGRESS_DONE);
    // The buffer held 2345 bytes from the transfer before, so this also shows that it is emptied.
    EXPECT_TRUE(data->m_contextFS.data.isEmpty());
}

TEST_F(FileTransferPtyTest, RefusalsAndFaults)
{
    // A setup may hold several simulator commands, one to a line. The order of the cases matters:
    // the first takes the card out and the second puts it back for all that follow.
    struct Case {
        const char* what;
        const char* setup;
        QString device;
        int end;
        QString text;
    } cases[] = {
        {"no card", "files card out", "sd:x.bin", PROGRESS_ERROR, kestrin::Texts.Text(544)},
        {"no such file", "files card in", "sd:none.bin", PROGRESS_ERROR, kestrin::Texts.Text(538)},
        {"a size no PC could hold", "files fault huge-size", "sd:x.bin", PROGRESS_ERROR, "too large"},
        {"the open's reply lost", "files fault lose-reply", "sd:x.bin", PROGRESS_ERROR, kestrin::Texts.Text(432)},
        {"a read reply with a wrong handle", "files fault late 0 2\nfiles fault wrong-handle", "sd:x.bin", PROGRESS_DONE, {}},
        {"a repeated reply", "files fault repeat 5", "sd:x.bin", PROGRESS_DONE, {}},
    };
    ASSERT_TRUE(sim.ok("files put sd:x.bin " + QString::fromLatin1(Bytes(2500, 6).toHex())));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears faults the previous case did not use up. It does not bring the card back, which
        // is why the second case does that itself.
        ASSERT_TRUE(sim.ok("files fault clear"));
        for (const QString& line : QString::fromLatin1(c.setup).split('\n'))
            ASSERT_TRUE(sim.ok(line)) << sim.lastError().toStdString();
        EXPECT_EQ(Run(c.device, QString(), 0), c.end) << progress.EndText().toStdString() << " "
                                                       << sim.command("stats").toStdString();
        // The cases that end well have an empty text, which any end text contains, so this line
        // tests only the failures.
        EXPECT_TRUE(progress.EndText().contains(c.text)) << progress.EndText().toStdString();
        if (c.end == PROGRESS_DONE) {
            EXPECT_EQ(data->m_contextFS.data, Read(sd + "/X.BIN"));
        }
        // A failed transfer may leave the file open; the navigator's restart closes it.
        Wait([] { return false; }, 200);
        ASSERT_TRUE(sim.ok("files close-all"));
    }
}

// The third read is answered after 1500 ms against a time-out of 1000 ms. The engine has to go
// back to the last confirmed position and read that block again, without a gap or a doubled block
// in the result.
TEST_F(FileTransferPtyTest, LateReplyInTheDataStageSeeksAndRepeatsTheBlock)
{
    const QByteArray content = Bytes(5000, 7);
    ASSERT_TRUE(sim.ok("files put sd:late.bin " + QString::fromLatin1(content.toHex())));
    // Open, size, two reads answered; the third read's reply comes past the time-out.
    ASSERT_TRUE(sim.ok("files fault late 0 4"));
    ASSERT_TRUE(sim.ok("files fault late 1500"));
    ASSERT_EQ(Run("sd:late.bin", QString(), 0), PROGRESS_DONE) << progress.EndText().toStdString();
    EXPECT_EQ(data->m_contextFS.data, content);
    const auto lines = progress.Texts(PROGRESS_PROTOCOL);
    // Finds the first protocol line about a seek. Its position is 999 + 1000 = 1999 of 5000 bytes,
    // which is 39.98 percent and is shown cut to 39.
    const auto seek = std::find_if(lines.begin(), lines.end(),
                                   [](const QString& l) { return l.startsWith(kestrin::Texts.Text(505) + " "); });
    ASSERT_NE(seek, lines.end());
    // Two reads of 999 and 1000 bytes confirmed.
    EXPECT_TRUE(seek->endsWith(kestrin::Texts.Text(506) + " 1999 (39%)")) << seek->toStdString();
}

TEST_F(FileTransferPtyTest, ResourceFileOutsideARunArmsTheResetAndPostsEvent70)
{
    MessageRecorder recorder;
    data->AddMessageHandler(recorder.Handler());
    const QString resources = PcFile("res.bin", Bytes(700, 8));
    ASSERT_EQ(Run("at:res.dat", resources, 2), PROGRESS_DONE) << progress.EndText().toStdString();
    // The event may come after the transfer has ended, so it is waited for and not just counted.
    Wait([&] { return recorder.Count(EV_NAVIGATOR_STATUS) > 0; }, ptytest::Patience);
    EXPECT_GE(recorder.Count(EV_NAVIGATOR_STATUS), 1u);
    QByteArray expected;
    // The navigator must hold what LoadSendFile() makes of the file, not the raw 700 bytes, so the
    // expected content is built with the same function.
    ASSERT_TRUE(FILE_SEND_CONTEXT::LoadSendFile(expected, resources, true));
    EXPECT_EQ(Read(at + "/RES.DAT"), expected);
    // The recorder is local to the test and has to be taken off before it goes out of scope.
    data->RemoveMessageHandler(recorder.Handler());
}

TEST_F(FileTransferPtyTest, ALateOpenReplyIsClosedAndNeverTakenByTheNextTransfer)
{
    // The open of the first file is answered well past its time-out.
    data->Settings()->WriteInteger(QStringLiteral("MAIN_PARAMS"), QStringLiteral("TFT_RespondTimeout"), 2000);
    // With the time-out raised to 2000 ms, an open answered after 4000 ms is given up by the first
    // transfer, and its reply falls into the time of the second.
    const QByteArray one = Bytes(700, 21), two = Bytes(900, 22);
    for (const bool up : {false, true}) {
        SCOPED_TRACE(up ? "upload" : "download");
        const QString tag = up ? "u" : "d";
        QString pcOne, pcTwo;
        ASSERT_NO_FATAL_FAILURE(TwoFiles(tag, up, one, two, &pcOne, &pcTwo));
        ASSERT_TRUE(sim.ok("files fault late 4000"));
        EXPECT_EQ(Run("sd:" + tag + "one.bin", pcOne, up ? 2 : 0), PROGRESS_ERROR);
        EXPECT_EQ(progress.EndText(), kestrin::Texts.Text(432));
        // Starts right after the failure. If it took the late handle for its own, file two would
        // be written to, or read from, file one.
        ASSERT_EQ(Run("sd:" + tag + "two.bin", pcTwo, up ? 2 : 0), PROGRESS_DONE) << progress.EndText().toStdString();
        if (up) {
            EXPECT_EQ(Read(sd + "/" + tag.toUpper() + "TWO.BIN"), two);
            EXPECT_NE(Read(sd + "/" + tag.toUpper() + "ONE.BIN"), two);
        } else {
            EXPECT_EQ(Read(pcTwo), two);
            // The failed download must not leave a file on the PC, not even an empty one.
            EXPECT_FALSE(QFile::exists(pcOne));
        }
        if (up) {
            // Closed, the late handle would store an empty file under file one's name.
            EXPECT_FALSE(QFile::exists(sd + "/UONE.BIN")) << "the late write handle was closed";
        } else {
            // Waited for, because the late handle may be closed only after the second transfer has
            // ended.
            EXPECT_TRUE(Wait([&] { return sim.command("files open") == "OK 0"; }, kestrin::test::Patience))
                << "the late handle is closed";
        }
    }
}

TEST_F(FileTransferPtyTest, ACancelWhileTheOpenIsUnansweredClosesTheLateHandle)
{
    const QByteArray content = Bytes(600, 23);
    ASSERT_TRUE(sim.ok("files put sd:slow.bin " + QString::fromLatin1(content.toHex())));
    ASSERT_TRUE(sim.ok("files fault late 1500"));
    progress.reports.clear();
    // Started directly and not by Run(), which would wait for the end, while here the cancel has
    // to come in the middle.
    ASSERT_TRUE(data->SendFileToNavigator("sd:slow.bin", QString(), 0, progress.Callback(), 0));
    // The simulator has opened the file but holds its reply back for 1500 ms. The cancel falls
    // into that gap, when the PC does not know the handle yet.
    ASSERT_TRUE(Wait([&] { return sim.command("files open") == "OK 1"; }, kestrin::test::Patience));
    ASSERT_TRUE(engine.transfer.Cancel(*data));
    // Checked without waiting: the cancel ends the transfer at once, and the late handle is dealt
    // with afterwards.
    EXPECT_EQ(progress.End(), PROGRESS_CANCELLED);
    EXPECT_TRUE(Wait([&] { return sim.command("files open") == "OK 0"; }, kestrin::test::Patience))
        << "the handle that came after the stop is closed";
    // The file can be read again at once, so neither the cancel nor the late reply has left the
    // engine busy.
    EXPECT_EQ(Run("sd:slow.bin", QString(), 0), PROGRESS_DONE) << progress.EndText().toStdString();
    EXPECT_EQ(data->m_contextFS.data, content);
}

// The content is 50 bytes, so one data request carries it all and the number of replies before the
// end is known. The lost reply must cost only a repeat: the transfer still ends well and no handle
// stays open.
TEST_F(FileTransferPtyTest, ALostCloseReplyIsRepeatedAsAClose)
{
    const QByteArray content = Bytes(50, 24);
    struct Case {
        const char* what;
        bool up;
        int answeredBeforeTheClose;
    } cases[] = {
        {"download: open, size, one read", false, 3},
        {"upload: open, one write", true, 2},
    };
    ASSERT_TRUE(sim.ok("files put sd:close.bin " + QString::fromLatin1(content.toHex())));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Lets the counted replies through and then drops one. For the download these are open,
        // size and a single read, so the dropped reply is the fourth.
        ASSERT_TRUE(sim.ok(QStringLiteral("files fault late 0 %1").arg(c.answeredBeforeTheClose)));
        ASSERT_TRUE(sim.ok("files fault lose-reply"));
        const QString pc = c.up ? PcFile("up-close.bin", content) : dir.filePath("down-close.bin");
        ASSERT_EQ(Run(c.up ? "sd:close2.bin" : "sd:close.bin", pc, c.up ? 2 : 0), PROGRESS_DONE)
            << progress.EndText().toStdString();
        EXPECT_EQ(c.up ? Read(sd + "/CLOSE2.BIN") : Read(pc), content);
        EXPECT_EQ(sim.command("files open"), "OK 0");
    }
}

TEST_F(FileTransferPtyTest, AnUploadTheNavigatorDroppedInARestartIsNotDone)
{
    // Open and write answered; what follows goes unheard and the navigator
    // restarts before its time-out, dropping the unclosed file: the
    // repeated request then meets a handle it no longer has. What the
    // navigator then holds under the name is not the upload, whatever its size.
    const QByteArray content = Bytes(100, 26);
    struct Case {
        const char* what;
        const char* name;
        QByteArray before; // on the navigator before the upload
    } cases[] = {
        {"no file before", "m.bin", {}},
        {"an older file of the same size", "m2.bin", Bytes(100, 36)},
    };
    // In the second case the older file has the same 100 bytes in length but other contents, so a
    // check of size alone would take it for the upload.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString device = QStringLiteral("sd:") + c.name;
        if (!c.before.isEmpty()) {
            ASSERT_TRUE(sim.ok("files put " + device + " " + QString::fromLatin1(c.before.toHex())));
        }
        const QString pc = PcFile(c.name, content);
        progress.reports.clear();
        ASSERT_TRUE(sim.ok("received clear"));
        bool silenced = false;
        const PROGRESS_CALLBACK record = progress.Callback();
        // The callback passes each report on to the recorder and, at the first report with code
        // 100, switches the simulator's file service off. Acting inside the report leaves no time
        // for another request to be answered. The flag keeps it from doing so twice, since the
        // service is switched on again later.
        ASSERT_TRUE(data->SendFileToNavigator(
            device, pc, 2,
            [&](int code, const QString& text) {
                record(code, text);
                if (code == 100 && !silenced)
                    silenced = sim.ok("files off");
            },
            0));
        // The last request before the close, the size the navigator holds, goes unheard.
        ASSERT_TRUE(Wait([&] { return silenced && sim.command("count 48") != "OK 0"; }, kestrin::test::Patience));
        // The order plays a restart: the unclosed file is dropped, the file service comes back,
        // and only then does the navigator announce its start.
        ASSERT_TRUE(sim.ok("files close-all"));
        ASSERT_TRUE(sim.ok("files on"));
        ASSERT_TRUE(sim.ok("hello nav"));
        ASSERT_TRUE(Wait([&] { return progress.End() != 0; }, kestrin::test::Patience));
        const QString held = sd + "/" + QString::fromLatin1(c.name).toUpper();
        // The dropped upload leaves nothing of itself: there is a file under the name only if one
        // was there before.
        EXPECT_EQ(QFile::exists(held), !c.before.isEmpty());
        EXPECT_NE(Read(held), content);
        EXPECT_EQ(progress.End(), PROGRESS_ERROR) << "done although the navigator does not hold the file";
        EXPECT_TRUE(progress.EndText().contains(device)) << progress.EndText().toStdString();
        // The failure must not touch the source file on the PC.
        EXPECT_EQ(Read(pc), content);
        EXPECT_TRUE(Wait([&] { return sim.command("files open") == "OK 0"; }, kestrin::test::Patience));
    }
}

TEST_F(FileTransferPtyTest, AnOpenReplyPastTheOwedWaitIsNeverTakenByTheNextTransfer)
{
    // Two tries of one second: the first file's open is answered 2.6 s
    // late, after the wait owed to it; the second transfer starts at once.
    data->Settings()->WriteInteger(QStringLiteral("MAIN_PARAMS"), QStringLiteral("TFT_MaxTryCount"), 2);
    const QByteArray one = Bytes(300, 27), two = Bytes(400, 28);
    for (const bool up : {true, false}) {
        SCOPED_TRACE(up ? "upload" : "download");
        const QString tag = up ? "pu" : "pd";
        QString pcOne, pcTwo;
        ASSERT_NO_FATAL_FAILURE(TwoFiles(tag, up, one, two, &pcOne, &pcTwo));
        // Two tries of 1000 ms make 2000 ms, so the reply comes 600 ms after the transfer was
        // given up and meets the second one, which starts at once.
        ASSERT_TRUE(sim.ok("files fault late 2600"));
        EXPECT_EQ(Run("sd:" + tag + "one.bin", pcOne, up ? 2 : 0), PROGRESS_ERROR);
        // The end is kept and judged last. The checks between tell first whether the files were
        // mixed up, which is worse than a second transfer that merely fails.
        const int end = Run("sd:" + tag + "two.bin", pcTwo, up ? 2 : 0);
        ASSERT_NE(end, 0);
        if (up) {
            EXPECT_NE(Read(sd + "/" + tag.toUpper() + "ONE.BIN"), two) << "file two went under file one's name";
            // Holds when the transfer failed or when the right content arrived, so only a wrong
            // file reported as done is caught here.
            EXPECT_TRUE(end != PROGRESS_DONE || Read(sd + "/" + tag.toUpper() + "TWO.BIN") == two);
        } else {
            EXPECT_FALSE(QFile::exists(pcOne));
            EXPECT_TRUE(end != PROGRESS_DONE || Read(pcTwo) == two) << "file one saved under file two's name";
        }
        EXPECT_EQ(end, PROGRESS_DONE) << progress.EndText().toStdString();
    }
}

TEST_F(FileTransferPtyTest, AGivenUpOpenRestartsTheNavigatorBeforeTheNextOpen)
{
    // The first file's open is answered after the wait owed to it, or not
    // before the navigator is restarted; the second transfer starts at once.
    data->Settings()->WriteInteger(QStringLiteral("MAIN_PARAMS"), QStringLiteral("TFT_MaxTryCount"), 2);
    // The reply comes either shortly after the wait of two tries or, at 7 s, much later. Both
    // directions are tried, because a leftover read handle and a leftover write handle do
    // different harm.
    struct Case {
        const char* what;
        bool up;
        int lateMs;
    } cases[] = {
        {"download, answered 2.6 s late", false, 2600},
        {"upload, answered 2.6 s late", true, 2600},
        {"download, answered 7 s late", false, 7000},
        {"upload, answered 7 s late", true, 7000},
    };
    const QByteArray one = Bytes(300, 41), two = Bytes(400, 42);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives each case its own file names, g1 to g4, so that files left by one case cannot
        // satisfy the next.
        const QString tag = QStringLiteral("g%1").arg(++n);
        QString pcOne, pcTwo;
        ASSERT_NO_FATAL_FAILURE(TwoFiles(tag, c.up, one, two, &pcOne, &pcTwo));
        ASSERT_TRUE(sim.ok(QStringLiteral("files fault late %1").arg(c.lateMs)));
        // Forgets earlier line signals, so that the D1 found below belongs to this case's reset.
        ASSERT_TRUE(sim.ok("signals clear"));
        ASSERT_EQ(Run("sd:" + tag + "one.bin", pcOne, c.up ? 2 : 0), PROGRESS_ERROR);
        // The end of the open stage: the second file's open was answered.
        QString openWhenAnswered;
        progress.reports.clear();
        const PROGRESS_CALLBACK record = progress.Callback();
        // Takes the count of open files at the moment the first section is done. "OK 1" means only
        // the second file is open: had the given-up open survived, there would be two.
        ASSERT_TRUE(data->SendFileToNavigator(
            "sd:" + tag + "two.bin", pcTwo, c.up ? 2 : 0,
            [&](int code, const QString& text) {
                record(code, text);
                if (code == PROGRESS_SECTION_DONE && openWhenAnswered.isEmpty())
                    openWhenAnswered = sim.command("files open");
            },
            0));
        ASSERT_TRUE(Wait([&] { return progress.End() != 0; }, kestrin::test::Patience));
        EXPECT_EQ(openWhenAnswered, "OK 1") << "the given-up open's file is still open on the navigator";
        EXPECT_TRUE(sim.command("signals").contains("D1")) << "no reset reached the navigator";
        ASSERT_EQ(progress.End(), PROGRESS_DONE) << progress.EndText().toStdString();
        if (c.up) {
            EXPECT_EQ(Read(sd + "/" + tag.toUpper() + "TWO.BIN"), two);
            EXPECT_NE(Read(sd + "/" + tag.toUpper() + "ONE.BIN"), two);
        } else {
            EXPECT_EQ(Read(pcTwo), two);
            EXPECT_FALSE(QFile::exists(pcOne));
        }
        EXPECT_EQ(sim.command("files open"), "OK 0");
    }
}

// A navigator that sends its start message only when it starts, not each
// time the workbench searches its rate again.
class FileTransferStartGreetingTest : public FileTransferPtyTest {
    // Passed to the simulator when SetUp() starts it.
    QStringList SimOptions() const override { return {"--no-hello"}; }
};

TEST_F(FileTransferStartGreetingTest, TheNavigatorRestartedForAGivenUpOpenTakesTheNextTransfers)
{
    // The reset searches the line's rate from the top again: the start
    // message goes out at the navigator's rate before the search is there.
    data->Settings()->WriteInteger(QStringLiteral("MAIN_PARAMS"), QStringLiteral("TFT_MaxTryCount"), 2);
    const QByteArray one = Bytes(300, 51), two = Bytes(400, 52), three = Bytes(500, 53);
    ASSERT_TRUE(sim.ok("files put sd:rone.bin " + QString::fromLatin1(one.toHex())));
    ASSERT_TRUE(sim.ok("files fault late 2600"));
    // Gives up the open and so leaves the restart to the next transfer.
    ASSERT_EQ(Run("sd:rone.bin", QString(), 0), PROGRESS_ERROR);
    struct Next {
        const char* name;
        QByteArray bytes;
    } next[] = {{"rtwo.bin", two}, {"rthree.bin", three}};
    // The first upload has to get through the restart, and the second shows that the line works
    // normally after it. Both go to the same navigator without any help from the test.
    for (const Next& n : next) {
        SCOPED_TRACE(n.name);
        const QString pc = PcFile(n.name, n.bytes);
        EXPECT_EQ(Run(QStringLiteral("sd:") + n.name, pc, 2), PROGRESS_DONE) << progress.EndText().toStdString();
        EXPECT_EQ(Read(sd + "/" + QString::fromLatin1(n.name).toUpper()), n.bytes);
    }
    EXPECT_TRUE(sim.command("signals").contains("D1")) << "no reset reached the navigator";
    EXPECT_EQ(sim.command("files open"), "OK 0");
}

// A navigator whose DTR line is not wired: the workbench's reset does not
// restart it.
class FileTransferNoResetTest : public FileTransferPtyTest {
    // Keeps the control lines from reaching the simulator, so a reset by the workbench has no
    // effect on it.
    bool CarryLines() const override { return false; }
};

TEST_F(FileTransferNoResetTest, ACancelledUploadNeverLeavesItsPartAsTheNavigatorsFile)
{
    // Open and first write answered, the second write's reply late; the
    // user cancels. The reset does not restart this navigator: the file
    // stays open on it, and closed it would hold the part sent.
    const QByteArray old = Bytes(2000, 61), fresh = Bytes(2000, 62), other = Bytes(500, 63);
    ASSERT_TRUE(sim.ok("files put sd:other.bin " + QString::fromLatin1(other.toHex())));
    QString pc;
    ASSERT_NO_FATAL_FAILURE(StartUploadOver("lost.bin", old, fresh, "files fault late 3000", &pc));
    // Waits until a block has been confirmed. Only then does the navigator hold a part that a
    // wrong close could store over the old file.
    ASSERT_TRUE(Wait([&] { return progress.Count(PROGRESS_PROTOCOL) > 0 && data->m_contextFS.position > 0; },
                     kestrin::test::Patience));
    ASSERT_TRUE(engine.transfer.Cancel(*data));
    // The simulator puts the new content under the name only when the file is closed, so the old
    // bytes show that no close was sent.
    EXPECT_EQ(Read(sd + "/LOST.BIN"), old) << "the part sent replaced the navigator's file";

    // The next transfer, of another file.
    ASSERT_EQ(Run("sd:other.bin", dir.filePath("other.bin"), 0, 60000), PROGRESS_DONE) << progress.EndText().toStdString();
    EXPECT_EQ(Read(dir.filePath("other.bin")), other);
    EXPECT_EQ(Read(sd + "/LOST.BIN"), old) << "the part sent replaced the navigator's file";

    // The same file again: the navigator still holds it open, and says so
    // until it is switched off and on.
    EXPECT_EQ(Run("sd:lost.bin", pc, 2, 60000), PROGRESS_ERROR);
    EXPECT_TRUE(progress.EndText().contains("sd:lost.bin")) << progress.EndText().toStdString();
    EXPECT_EQ(Read(sd + "/LOST.BIN"), old);
    ASSERT_TRUE(sim.ok("files close-all"));
    // The session number is read before the start message is sent. Read afterwards, it might
    // already be the new one and the wait below would not end.
    const uint32_t before = data->NavigatorSession();
    ASSERT_TRUE(sim.ok("hello nav"));
    // Its start read first: an open asked before it would be one of the
    // session the start ends.
    ASSERT_TRUE(Wait([&] { return data->NavigatorSession() != before; }, kestrin::test::Patience));
    // With the old handle dropped and a new session begun, the same upload goes through and
    // replaces the file.
    ASSERT_EQ(Run("sd:lost.bin", pc, 2, 60000), PROGRESS_DONE) << progress.EndText().toStdString();
    EXPECT_EQ(Read(sd + "/LOST.BIN"), fresh);
    EXPECT_TRUE(Wait([&] { return sim.command("files open") == "OK 0"; }, kestrin::test::Patience));
}

TEST_F(FileTransferPtyTest, AnUploadCutByAPulledCableCanBeSentAgainOnceTheNavigatorIsBack)
{
    // Open and first write answered, the second write's reply lost; the
    // cable is pulled meanwhile and put back, the navigator not restarted:
    // it still holds the file open.
    const QByteArray old = Bytes(2000, 64), fresh = Bytes(2000, 65);
    QString pc;
    ASSERT_NO_FATAL_FAILURE(StartUploadOver("cut.bin", old, fresh, "files fault lose-reply", &pc));
    // Waits until both writes have reached the simulator. The reply to the second is lost, so the
    // upload is still running when the port closes.
    ASSERT_TRUE(Wait([&] { return sim.command("count 45") == "OK 2"; }, kestrin::test::Patience));
    data->ClosePortForTest();
    // Closing the port has to end the transfer at once, as there is no wait before this check.
    EXPECT_EQ(progress.End(), PROGRESS_ERROR);
    // The navigator knows nothing of the pulled cable: the file is still open there and the old
    // content still stands under the name.
    ASSERT_TRUE(Wait([&] { return sim.command("files open") == "OK 1"; }, kestrin::test::Patience));
    EXPECT_EQ(Read(sd + "/CUT.BIN"), old);

    ASSERT_TRUE(data->OpenPortForTest(sim.ptyPath(), 115200));
    ASSERT_TRUE(Wait([&] { return data->IsNavigatorConnected(); }, kestrin::test::Patience));
    // The leftover handle blocks the name, so this run includes a restart of the navigator. It
    // gets 60 s for that, and the protocol has to mention the restart.
    ASSERT_EQ(Run("sd:cut.bin", pc, 2, 60000), PROGRESS_DONE) << progress.EndText().toStdString();
    EXPECT_EQ(Read(sd + "/CUT.BIN"), fresh);
    const auto lines = progress.Texts(PROGRESS_PROTOCOL);
    EXPECT_NE(std::find_if(lines.begin(), lines.end(), [](const QString& l) { return l.contains("restart"); }),
              lines.end())
        << "the restart is not told";
    EXPECT_TRUE(Wait([&] { return sim.command("files open") == "OK 0"; }, kestrin::test::Patience));
}

TEST_F(FileTransferPtyTest, AFailedTransferLeavesNoFileOpen)
{
    // Each case fails at another point after the open was answered, so a handle exists that the
    // engine has to give back.
    struct Case {
        const char* what;
        QStringList faults;
    } cases[] = {
        {"the size reply lost", {"files fault late 0 1", "files fault lose-reply"}},
        {"a size no PC could hold", {"files fault huge-size"}},
        {"data replies lost until the tries run out", {"files fault late 0 2", "files fault lose-reply 4"}},
    };
    const QByteArray content = Bytes(2500, 29);
    ASSERT_TRUE(sim.ok("files put sd:held.bin " + QString::fromLatin1(content.toHex())));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& line : c.faults)
            ASSERT_TRUE(sim.ok(line)) << sim.lastError().toStdString();
        EXPECT_EQ(Run("sd:held.bin", QString(), 0), PROGRESS_ERROR);
        // Faults still queued would otherwise hit the close or the transfer that follows.
        ASSERT_TRUE(sim.ok("files fault clear"));
        // The test sends no close-all here, so the count can reach zero only if the product closes
        // the file itself.
        EXPECT_TRUE(Wait([&] { return sim.command("files open") == "OK 0"; }, kestrin::test::Patience))
            << "the failed transfer's file stays open";
        EXPECT_EQ(Run("sd:held.bin", QString(), 0), PROGRESS_DONE) << progress.EndText().toStdString();
        EXPECT_EQ(data->m_contextFS.data, content);
    }
}

TEST_F(FileTransferPtyTest, AResourceFileCopiedToThePcGoesBackByteForByte)
{
    QByteArray original;
    // Loading as a resource turns the 394 bytes into 400, which is the form the navigator stores.
    ASSERT_TRUE(FILE_SEND_CONTEXT::LoadSendFile(original, PcFile("raw.bin", Bytes(394, 25)), true));
    ASSERT_EQ(original.size(), 400);
    ASSERT_TRUE(sim.ok("files put at:res.dat " + QString::fromLatin1(original.toHex())));
    const QString copy = dir.filePath("res.dat");
    ASSERT_EQ(Run("at:res.dat", copy, 0), PROGRESS_DONE) << progress.EndText().toStdString();
    ASSERT_EQ(Read(copy), original);
    // The copy already has the stored form. Converting it again would change it, so equality with
    // the original shows that the upload recognised it.
    ASSERT_EQ(Run("at:res.dat", copy, 2), PROGRESS_DONE) << progress.EndText().toStdString();
    EXPECT_EQ(Read(at + "/RES.DAT"), original);
}

// A transfer under random faults may fail, but it must not report success with wrong content. Odd
// seeds upload and even seeds download, with sizes from 1800 to 3300 bytes.
TEST_F(FileTransferPtyTest, SeededLossyTransfersEndIdenticalOrFailed)
{
    int done = 0;
    for (int seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        ASSERT_TRUE(sim.ok(QStringLiteral("files chaos %1 0.08 1500").arg(seed)));
        const QByteArray content = Bytes(1500 + seed * 300, quint32(seed));
        const bool up = seed % 2;
        const QString name = QStringLiteral("f%1.bin").arg(seed);
        int end;
        if (up) {
            end = Run("sd:" + name, PcFile(name, content), 2, 60000);
        } else {
            // The file is put in place with the faults off. They are then started again from the
            // same seed, so the download meets the sequence from its beginning.
            ASSERT_TRUE(sim.ok("files chaos 0 0"));
            ASSERT_TRUE(sim.ok("files put sd:" + name + " " + QString::fromLatin1(content.toHex())));
            ASSERT_TRUE(sim.ok(QStringLiteral("files chaos %1 0.08 1500").arg(seed)));
            end = Run("sd:" + name, dir.filePath("down-" + name), 0, 60000);
        }
        // Rules out 0, which would mean that the transfer never started or hung beyond its 60 s.
        ASSERT_TRUE(end == PROGRESS_DONE || end == PROGRESS_ERROR) << end;
        if (end == PROGRESS_DONE) {
            ++done;
            EXPECT_EQ(up ? Read(sd + "/" + name.toUpper()) : Read(dir.filePath("down-" + name)), content);
        }
        ASSERT_TRUE(sim.ok("files chaos 0 0"));
        // Replies still late from a failed transfer must not reach the next.
        Wait([] { return false; }, 2000);
        ASSERT_TRUE(sim.ok("files close-all"));
    }
    // Without one finished transfer the comparison of contents would never have run, and the test
    // would prove nothing.
    EXPECT_GT(done, 0);
}

} // namespace
