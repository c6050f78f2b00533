// Programming runs end to end over a pseudo-terminal through the product's
// serial line: against the ISP peer (which may be an outside one) and against
// the simulated navigator with its own boot loader, its application and
// faults on command.
#include "PtyRunSupport.h"

#include "library/Quickzippacket.h"
#include "library/Textsu.h"
#include "link/VorelPacket.h"
#include "loading/BootDialogue.h"

#include <QFile>
#include <QFileInfo>
#include <vector>

using namespace loadingtest;

namespace {

QString GoldenPath(const QString& name)
{
    QString root = qEnvironmentVariable("KESTRIN_SOURCE_DIR");
    if (root.isEmpty())
        root = QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + QStringLiteral("/../..");
    return root + QStringLiteral("/tests/loading/golden/") + name;
}

bool Outside()
{
    return kestrin::test::IspPeer::IsOutside();
}

// The 20-byte header in front of a module's bytes (offset: where they start).
QByteArray ModuleHeader(const QByteArray& bytes, uint32_t address, uint32_t offset = 20)
{
    return Word(0xEB3AD1C9u) + Half(0xBD01) + Word(offset) + Word(uint32_t(bytes.size())) + Word(address)
        + Half(CalcCrc16(bytes.constData(), uint32_t(bytes.size())));
}

#define SKIP_FOR_OUTSIDE_PEER()                                                                    \
    if (Outside())                                                                                 \
    GTEST_SKIP() << "needs the simulator's own boot loader and faults"

class ProgrammingPtyTest : public PtyRunFixture {
protected:
    QString HexFile(const QString& name, const QByteArray& bytes, uint32_t base = 0)
    {
        WriteFile(Path(name), HexImage(bytes, base));
        return Path(name);
    }
    // An inner image that begins at 0 (its vectors, then data).
    static QByteArray InnerImage(int size, quint32 seed)
    {
        QByteArray image = RandomBytes(size, seed);
        return image;
    }
    // The resource file's header: the size and the CRC's first two bytes.
    static QByteArray ResourceHeader(const QByteArray& resources)
    {
        return Word(uint32_t(resources.size()))
            + Word(Crc16Swapped(reinterpret_cast<const uint8_t*>(resources.constData()), size_t(resources.size())))
                  .left(2);
    }
    // Waits until the run reports the section of a caption, then cancels it.
    void CancelAtSection(const QString& caption, int timeoutMs)
    {
        kestrin::test::WaitUntil([&] { return TextsOf(PROGRESS_SECTION_START).contains(caption); }, timeoutMs);
        data->CancelOperation();
        kestrin::test::WaitUntil([this] { return !data->IsProgrammingActive(); }, kestrin::test::Patience);
    }
    // Starts a run and, once it reaches the navigator's boot loader, sets
    // that loader's reply faults; waits for the end. False when it failed
    // to get there.
    bool ProgramWithBootLoaderFaults(const QString& file, const QStringList& faults)
    {
        if (!data->StartProgramming(file, Callback(), 0))
            return false;
        if (!kestrin::test::WaitUntil([this] { return data->m_contextEPROM.stage >= 6; }, kestrin::test::Patience))
            return false;
        for (const QString& fault : faults)
            if (!sim.ok(QStringLiteral("replyfault ") + fault)) {
                ADD_FAILURE() << sim.lastError().toStdString();
                return false;
            }
        kestrin::test::WaitUntil([this] { return !data->IsProgrammingActive(); }, kestrin::test::Patience);
        return true;
    }
    // The navigator's boot loader in sectors 0..3, its application behind
    // it: the inner flash the simulator starts with ("flash.bin").
    QByteArray ApplicationFlash(quint32 seed)
    {
        QByteArray flash = RandomBytes(0x7E000, seed);
        flash.replace(0x20, 4, Word(0x3AD0C4F2u));
        flash.replace(0x28, 4, Word(0));
        WriteFile(Path("flash.bin"), flash);
        return flash;
    }
    static QByteArray Padded(const QByteArray& image)
    {
        return image + QByteArray(0x7E000 - image.size(), '\xff');
    }
};

// Through the seam's peer: the run writes and checks the inner flash; the
// peer knows no navigator behind the ISP, so the run is cancelled at the
// reboot that follows.
TEST_F(ProgrammingPtyTest, HexImageAtZeroLeavesTheInnerFlashEqualToIt)
{
    ASSERT_TRUE(StartPeer());
    const QByteArray image = InnerImage(0x2400, 3);
    ASSERT_TRUE(data->StartProgramming(HexFile("image.hex", image), Callback(), 0)) << Error().toStdString();
    CancelAtSection(QStringLiteral("Navigator reboot..."), kestrin::test::Patience);
    EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_CANCELLED}) << Error().toStdString();
    EXPECT_TRUE(TextsOf(PROGRESS_SECTION_START).join('\n').contains("Checking of Navigator firmware..."));
    data->ClosePortForTest();
    const QByteArray flash = peer.stop();
    ASSERT_EQ(flash.size(), 0x7E000);
    EXPECT_EQ(flash, Padded(WithVectorChecksum(image)));
}

TEST_F(ProgrammingPtyTest, HexRunReportsItsGoldenTranscript)
{
    SKIP_FOR_OUTSIDE_PEER();
    ASSERT_TRUE(StartSimulator());
    Setting("RespondTimeout", "4000");
    const QByteArray image = InnerImage(0x600, 11);
    ASSERT_TRUE(Program(HexFile("image.hex", image)));
    ASSERT_EQ(EndCodes(), std::vector<int>{PROGRESS_DONE}) << Transcript().join('\n').toStdString();
    QFile golden(GoldenPath(QStringLiteral("pty_hex_run.txt")));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList expected = QString::fromUtf8(golden.readAll()).split('\n', Qt::SkipEmptyParts);
    const QStringList got = Transcript();
    EXPECT_EQ(got, expected) << got.join('\n').toStdString();
    EXPECT_EQ(SimMemory("inner"), Padded(WithVectorChecksum(image)));
    ASSERT_EQ(event72.size(), 1u);
    EXPECT_EQ(event72[0], Word(1));
    // The reboot of stage 10 goes in binary mode.
    ASSERT_FALSE(resets.empty());
    EXPECT_EQ(resets.back().stage, 10u);
    EXPECT_EQ(resets.back().linkMode, LINK_BINARY);
}

// The start returns with the ISP entry under way (RTS up, the holds of a
// second each on the event loop); the run then writes the flash as before.
TEST_F(ProgrammingPtyTest, TheStartDoesNotWaitForTheIspEntrySignals)
{
    SKIP_FOR_OUTSIDE_PEER();
    ASSERT_TRUE(StartSimulator());
    data->LineSignals().SetHoldFunction(nullptr);
    const QByteArray image = InnerImage(0x400, 13);
    const QString file = HexFile("image.hex", image);
    const qsizetype before = data->Port().modemLineChanges().size();
    ASSERT_TRUE(data->StartProgramming(file, Callback(), 0));
    const QList<kestrin::ModemLineChange> changes = data->Port().modemLineChanges();
    ASSERT_EQ(changes.size(), before + 1);
    EXPECT_EQ(changes.back().line, kestrin::ModemLineChange::Rts);
    EXPECT_TRUE(changes.back().level);
    EXPECT_EQ(TextsOf(PROGRESS_START), QStringList{file});
    EXPECT_TRUE(data->IsProgrammingActive());
    kestrin::test::WaitUntil([this] { return !data->IsProgrammingActive(); }, kestrin::test::Patience);
    ASSERT_EQ(EndCodes(), std::vector<int>{PROGRESS_DONE}) << Error().toStdString();
    EXPECT_EQ(SimMemory("inner"), Padded(WithVectorChecksum(image)));
}

TEST_F(ProgrammingPtyTest, EndEventCarriesTheSdRamTestSetting)
{
    SKIP_FOR_OUTSIDE_PEER();
    ASSERT_TRUE(StartSimulator());
    Setting("RunSDRAMTest", "0");
    ASSERT_TRUE(Program(HexFile("image.hex", InnerImage(0x200, 12))));
    ASSERT_EQ(EndCodes(), std::vector<int>{PROGRESS_DONE}) << Error().toStdString();
    ASSERT_EQ(event72.size(), 1u);
    EXPECT_EQ(event72[0], Word(0));
}

// A package with the navigator's boot loader, a module of the outer flash and
// resources: the inner flash gets the boot loader through the ISP, the boot
// loader then writes the module (header and data) to the outer flash and the
// resource file at 0xE0000000.
TEST_F(ProgrammingPtyTest, PackageWithBootLoaderOuterModuleAndResources)
{
    SKIP_FOR_OUTSIDE_PEER();
    ASSERT_TRUE(StartSimulator());
    const QByteArray boot = BootLoaderImage();
    // One data record at 0xA0000000: one module of the outer flash (each
    // record of a HEX file there becomes a module of its own).
    const QByteArray module = RandomBytes(200, 21);
    const QByteArray outerHex = UpperRecord(0xA000) + HexRecord(0, 0, module) + EndRecord();
    const QByteArray resources = RandomBytes(0x900, 22);
    const QString package = Package("fw.vzq", {{"bootloader.hex", HexImage(boot)},
                                               {"outer.hex", outerHex},
                                               {"res.qlz", resources}});
    ASSERT_TRUE(Program(package, kestrin::test::Patience));
    ASSERT_EQ(EndCodes(), std::vector<int>{PROGRESS_DONE}) << Transcript().join('\n').toStdString();

    const QByteArray outer = SimMemory("outer");
    ASSERT_GE(outer.size(), 20 + module.size());
    EXPECT_EQ(outer.left(4), Word(0xEB3AD1C9u));
    EXPECT_EQ(outer.mid(20, module.size()), module);
    // The boot loader's image carries the first module's header at 0x40.
    QByteArray inner = WithVectorChecksum(boot);
    inner.replace(0x40, 20, outer.left(20));
    EXPECT_EQ(SimMemory("inner"), Padded(inner));
    const QByteArray res = SimMemory("res");
    ASSERT_GE(res.size(), 6 + resources.size());
    EXPECT_EQ(res.left(4), Word(uint32_t(resources.size())));
    EXPECT_EQ(res.mid(6, resources.size()), resources);

    // The navigator's boot loader is started in text mode, the reboot at the
    // end goes in binary mode.
    std::vector<std::pair<uint32_t, uint8_t>> seen;
    for (const Reset& r : resets)
        seen.emplace_back(r.stage, r.linkMode);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::make_pair(6u, uint8_t(LINK_TEXT))), seen.end());
    EXPECT_EQ(seen.back(), std::make_pair(10u, uint8_t(LINK_BINARY)));
}

// Stage 11 after the navigator's own boot loader wrote a package's resources:
// when the application names the same resource header the file is not sent
// again (496) and the run still completes; another header sends it to
// "at:res.dat". A transfer that fails ends the run with one end code, though
// the run and its transfer share the callback.
TEST_F(ProgrammingPtyTest, ResourceHeaderDecidesWhetherStageElevenSendsTheFile)
{
    SKIP_FOR_OUTSIDE_PEER();
    const QByteArray resources = RandomBytes(0x700, 23);
    const QString package = BootLoaderAndResources(resources);
    const QByteArray header = ResourceHeader(resources);
    struct Row {
        const char* navigatorHeader; // "auto": the first bytes of what the boot loader wrote
        bool filesAnswered;
        int end;
        bool equal;   // text 496
        bool written; // "at:res.dat" holds the resource file
    };
    const Row rows[] = {
        {"auto", true, PROGRESS_DONE, true, false},
        {"000000000000", true, PROGRESS_DONE, false, true},
        {"000000000000", false, PROGRESS_ERROR, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.navigatorHeader << (row.filesAnswered ? "" : ", files off"));
        reports.clear();
        ASSERT_TRUE(StartSimulator());
        ASSERT_TRUE(sim.ok(QStringLiteral("app resheader ") + row.navigatorHeader));
        if (!row.filesAnswered) {
            ASSERT_TRUE(sim.ok(QStringLiteral("files off")));
        }
        ASSERT_TRUE(Program(package, kestrin::test::Patience));
        EXPECT_EQ(EndCodes(), std::vector<int>{row.end}) << Transcript().join('\n').toStdString();
        if (row.end == PROGRESS_ERROR) {
            EXPECT_EQ(Error(), kestrin::Texts.Text(432));
        }
        EXPECT_EQ(SimMemory("res").left(6 + resources.size()), header + resources);
        EXPECT_EQ(TextsOf(PROGRESS_PROTOCOL).contains(kestrin::Texts.Text(496)), row.equal);
        EXPECT_EQ(TextsOf(PROGRESS_RESOURCES).size(), row.equal ? 0 : 1);
        const QString root = sim.command(QStringLiteral("files root at")).mid(3);
        EXPECT_EQ(ReadAll(root + QStringLiteral("/RES.DAT")), row.written ? header + resources : QByteArray());
        data->ClosePortForTest();
        sim.stop();
    }
}

// A transfer in flight when a run starts (the tree fetch a navigator's ready
// state starts) cannot go on while the run holds the navigator in its boot
// loaders: it ends, told once, and stage 11 still sends the package's
// resource file.
TEST_F(ProgrammingPtyTest, ATransferInFlightAtTheRunsStartEndsAndTheResourcesAreStillSent)
{
    SKIP_FOR_OUTSIDE_PEER();
    const QByteArray resources = RandomBytes(0x700, 26);
    const QString package = BootLoaderAndResources(resources);
    const QByteArray header = ResourceHeader(resources);
    ASSERT_TRUE(StartSimulator({"--pace", "line"}));
    ASSERT_TRUE(sim.ok("hello nav"));
    ASSERT_TRUE(kestrin::test::WaitUntil([this] { return data->IsNavigatorConnected(); }, kestrin::test::Patience));
    ASSERT_TRUE(sim.ok(QStringLiteral("app resheader 000000000000")));
    ASSERT_TRUE(sim.ok(QStringLiteral("files put rs:kw/ptree.qlz ") + QString::fromLatin1(RandomBytes(60000, 27).toHex())));
    // Its answers are held back: the fetch waits when the run starts.
    ASSERT_TRUE(sim.ok("files fault late 20000"));
    std::vector<int> fetchEnds;
    ASSERT_TRUE(data->SendFileToNavigator(QStringLiteral("rs:kw/ptree.qlz"), QString(), 0,
                                          [&fetchEnds](int code, const QString&) {
                                              if (code == PROGRESS_DONE || code == PROGRESS_ERROR || code == PROGRESS_CANCELLED)
                                                  fetchEnds.push_back(code);
                                          },
                                          0));
    ASSERT_TRUE(kestrin::test::WaitUntil([this] { return data->m_contextFS.awaitedReply != 0; },
                                         kestrin::test::Patience));
    ASSERT_TRUE(Program(package, kestrin::test::Patience));
    EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_DONE}) << Transcript().join('\n').toStdString();
    EXPECT_EQ(fetchEnds, std::vector<int>{PROGRESS_ERROR});
    const QString root = sim.command(QStringLiteral("files root at")).mid(3);
    EXPECT_EQ(ReadAll(root + QStringLiteral("/RES.DAT")), header + resources);
}

// A package without resources says so once in a successful run: no error
// line in the protocol, no failure on the status line.
TEST_F(ProgrammingPtyTest, APackageWithoutResourcesSaysSoOnce)
{
    SKIP_FOR_OUTSIDE_PEER();
    ASSERT_TRUE(StartSimulator());
    const QByteArray image = InnerImage(0x200, 95);
    const QString package = Package("fw.vzq", {{"main.hex", HexImage(image)}});
    TakeStatus();
    ASSERT_TRUE(Program(package));
    ASSERT_EQ(EndCodes(), std::vector<int>{PROGRESS_DONE}) << Transcript().join('\n').toStdString();
    const QStringList protocol = TextsOf(PROGRESS_PROTOCOL);
    EXPECT_EQ(protocol.count(kestrin::Texts.Text(872)), 1) << Transcript().join('\n').toStdString();
    EXPECT_FALSE(protocol.contains(kestrin::Texts.Text(495))) << Transcript().join('\n').toStdString();
    EXPECT_EQ(TakeStatus(), QStringList());
    EXPECT_EQ(SimMemory("inner"), Padded(WithVectorChecksum(image)));
}

// Faults of the simulated ISP on the wire, one run each.
TEST_F(ProgrammingPtyTest, FaultsOnTheWire)
{
    SKIP_FOR_OUTSIDE_PEER();
    struct Row {
        const char* fault;
        int end;
        const char* logged; // a protocol line that must show, or null
        const char* absent; // one that must not
    };
    const Row rows[] = {
        // A lost reply: repeated by the time-out (with ESC), the run completes.
        {"lose cmd=C", PROGRESS_DONE, "Repeated sending:", nullptr},
        // A pause inside the part id longer than 150 ms drops what came before
        // it (600 ms: the supervision looks every 100 ms, and a loaded
        // machine may look late)...
        {"pause cmd=J ms=600", PROGRESS_DONE, "Incorrect ID of Navigator MCU!", nullptr},
        // ...a short one is waited for (short enough that a busy machine's
        // late wake-up of the simulator does not make it 150 ms).
        {"pause cmd=J ms=30", PROGRESS_DONE, nullptr, "Incorrect ID of Navigator MCU!"},
        // A read page with a bad sum is answered RESEND and read again.
        {"sum cmd=R", PROGRESS_DONE, nullptr, "Repeated sending:"},
        // A wrong echo repeats the step.
        {"echo cmd=J", PROGRESS_DONE, "Critical transmitting error: echo not equal sended data. UART part is invalid or incompatible version of Navigator", nullptr},
        // 5 outside the navigator's boot loader is an ISP error: the step is repeated.
        {"code cmd=C code=5", PROGRESS_DONE, "Repeated sending:", "External flash seems to be unready. Trying to reboot and prepare it..."},
    };
    const QByteArray image = InnerImage(0x400, 31);
    const QString file = HexFile("image.hex", image);
    // Only a lost answer runs into the time-out: no answer a loaded machine
    // gives late may, nor the pause above.
    Setting("RespondTimeout", "4000");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        reports.clear();
        ASSERT_TRUE(StartSimulator());
        ASSERT_TRUE(sim.ok(QStringLiteral("replyfault ") + row.fault)) << sim.lastError().toStdString();
        ASSERT_TRUE(Program(file));
        EXPECT_EQ(EndCodes(), std::vector<int>{row.end}) << Transcript().join('\n').toStdString();
        if (data->IsProgrammingActive())
            data->CancelOperation();
        const QString protocol = TextsOf(PROGRESS_PROTOCOL).join('\n');
        if (row.logged) {
            EXPECT_TRUE(protocol.contains(row.logged)) << protocol.toStdString();
        }
        if (row.absent) {
            EXPECT_FALSE(protocol.contains(row.absent)) << protocol.toStdString();
        }
        EXPECT_EQ(sim.command("replyfault"), "OK 0");
        if (row.end == PROGRESS_DONE) {
            EXPECT_EQ(SimMemory("inner"), Padded(WithVectorChecksum(image)));
        }
        data->ClosePortForTest();
        sim.stop();
    }
}

// Faults that once let a run end "done" over a wrong page, or never end:
// each run must end with the error, and a run that ends done must have left
// the inner flash equal to the image.
TEST_F(ProgrammingPtyTest, EveryPageIsReadBackAndResendsAreBounded)
{
    SKIP_FOR_OUTSIDE_PEER();
    // Pages 1 and 2 alike: a read answer taken for the wrong page passes.
    QByteArray alike = InnerImage(0x600, 51);
    alike.replace(0x400, 0x200, alike.mid(0x200, 0x200));
    // The navigator's boot loader in place, naming 0x100 as its image start.
    QByteArray bootFlash(0x4000, '\xff');
    bootFlash.replace(0x20, 4, Word(0x3AD0C4F2u));
    bootFlash.replace(0x28, 4, Word(0x100));
    WriteFile(Path("boot.bin"), bootFlash);
    struct Row {
        const char* name;
        QByteArray image;
        uint32_t base;
        QStringList faults;
        short text; // of the end
    };
    const Row rows[] = {
        // The answer to "R 512 512" comes again 400 ms later, after
        // "R 1024 512" went out, and the copy of page 2 never happened.
        {"doubled read answer", alike, 0, {"repeat cmd=R skip=1 ms=400", "code cmd=C code=0 skip=2"}, 481},
        // Each answer from "R 512 512" on comes 1.5 s after the one before:
        // the read is repeated, and the answer owed to the repeat must not
        // prove page 2.
        {"late read answers", alike, 0, {"late cmd=R skip=1 count=3 ms=1500", "code cmd=C code=0 skip=2"}, 481},
        // ... or the first comes just as the read's tries run out.
        {"read answer held back to the last try", alike, 0, {"late cmd=R skip=1 ms=4500", "code cmd=C code=0 skip=2"}, 481},
        // An image beginning inside page 0 whose page 0 copy never happened.
        {"image inside page 0", InnerImage(0x300, 52), 0x100, {"code cmd=C code=0"}, 481},
        // One damaged byte in every read, in every write's data.
        {"every read damaged", InnerImage(0x400, 53), 0, {"sum cmd=R count=100000"}, 484},
        {"every write damaged", InnerImage(0x400, 54), 0, {"resend cmd=W count=100000"}, 484},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reports.clear();
        ASSERT_TRUE(StartSimulator(row.base ? QStringList{"--flash", Path("boot.bin")} : QStringList{}));
        for (const QString& fault : row.faults)
            ASSERT_TRUE(sim.ok(QStringLiteral("replyfault ") + fault)) << sim.lastError().toStdString();
        ASSERT_TRUE(Program(HexFile("image.hex", row.image, row.base), 120000));
        const std::vector<int> ends = EndCodes();
        ASSERT_EQ(ends.size(), 1u) << Transcript().join('\n').toStdString();
        if (ends[0] == PROGRESS_DONE) {
            const QByteArray expected = WithVectorChecksum(QByteArray(int(row.base), '\xff') + row.image);
            EXPECT_EQ(SimMemory("inner").toHex(), Padded(expected).toHex());
        }
        EXPECT_EQ(ends[0], PROGRESS_ERROR);
        EXPECT_EQ(Error(), kestrin::Texts.Text(row.text));
        data->ClosePortForTest();
        sim.stop();
    }
}

// The ISP answering one read twice, the reads after it late by a fixed
// delay: every answer taken for the read after its own is noticed, the line
// gets back in step and what those answers proved is read again, so the run
// ends done exactly when the flash holds the image.
TEST_F(ProgrammingPtyTest, InnerPagesOutOfStepAreReadAgain)
{
    SKIP_FOR_OUTSIDE_PEER();
    // Five pages, 1 to 4 alike: an answer taken for the wrong page passes.
    QByteArray zeros = InnerImage(0x200, 61) + QByteArray(0x800, '\0');
    // Pages 1 and 2 alike, the others not.
    QByteArray pair = InnerImage(0xA00, 62);
    pair.replace(0x400, 0x200, pair.mid(0x200, 0x200));
    struct Row {
        const char* name;
        QByteArray image;
        QStringList faults;
        int end;    // the run's end code
        short text; // of a failed end
    };
    const Row rows[] = {
        // Page 1's read answered again 300 ms later, the reads after it
        // 200 ms late (page 0's read of stage 4 comes first).
        {"doubled read answer", zeros, {"repeat cmd=R skip=1 ms=300", "late cmd=R skip=1 count=100 ms=200"},
         PROGRESS_DONE, 0},
        // ... and page 4's copy answered but not done.
        {"doubled read answer, a page never copied", zeros,
         {"code cmd=C code=0 skip=4", "repeat cmd=R skip=1 ms=300", "late cmd=R skip=1 count=100 ms=200"},
         PROGRESS_ERROR, 481},
        // Page 2's copy answered but not done, page 1's read answered again
        // 100 ms later and the reads after it 200 ms late: page 1's second
        // answer proves page 2, page 2's own fails page 3's compare.
        {"doubled read answer before a failed compare", pair,
         {"code cmd=C code=0 skip=2", "repeat cmd=R skip=1 ms=100", "late cmd=R skip=1 count=100 ms=200"},
         PROGRESS_ERROR, 481},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reports.clear();
        ASSERT_TRUE(StartSimulator());
        for (const QString& fault : row.faults)
            ASSERT_TRUE(sim.ok(QStringLiteral("replyfault ") + fault)) << sim.lastError().toStdString();
        ASSERT_TRUE(Program(HexFile("image.hex", row.image), 120000));
        const std::vector<int> ends = EndCodes();
        ASSERT_EQ(ends.size(), 1u) << Transcript().join('\n').toStdString();
        if (ends[0] == PROGRESS_DONE) {
            EXPECT_EQ(SimMemory("inner").toHex(), Padded(WithVectorChecksum(row.image)).toHex());
        }
        EXPECT_EQ(ends[0], row.end) << Transcript().join('\n').toStdString();
        if (row.end == PROGRESS_ERROR) {
            EXPECT_EQ(Error(), kestrin::Texts.Text(row.text));
        }
        data->ClosePortForTest();
        sim.stop();
    }
}

// Images with outer data behind an inner image: the navigator's own boot
// loader erases and writes only what is its, so both flashes end up holding
// the image.
TEST_F(ProgrammingPtyTest, OuterDataLeavesTheInnerImageWhole)
{
    SKIP_FOR_OUTSIDE_PEER();
    struct Row {
        const char* name;
        int innerSize;      // the boot loader's image, reaching past 0x3FFF when larger
        int recordsOf16;    // contiguous outer records at 0xA0000000
        bool check;
    };
    const Row rows[] = {
        {"inner image into sector 4", 0x5000, 1, true},
        {"contiguous outer records", 0x4000, 64, true},
        {"contiguous outer records, no check", 0x4000, 64, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reports.clear();
        Setting("CheckAfterWriting", row.check ? "1" : "0");
        QByteArray boot = RandomBytes(row.innerSize, 61);
        boot.replace(0x20, 4, Word(0x3AD0C4F2u));
        boot.replace(0x28, 4, Word(0));
        const QByteArray module = RandomBytes(16 * row.recordsOf16, 62);
        const QByteArray hex = HexImage(boot).chopped(EndRecord().size()) + HexImage(module, 0xA0000000u);
        WriteFile(Path("image.hex"), hex);
        ASSERT_TRUE(StartSimulator());
        ASSERT_TRUE(Program(Path("image.hex"), 120000));
        const std::vector<int> ends = EndCodes();
        ASSERT_EQ(ends.size(), 1u);
        const QByteArray outer = SimMemory("outer");
        // One header in front of all the module's bytes.
        const QByteArray header = ModuleHeader(module, 0xA0000000u);
        QByteArray inner = WithVectorChecksum(boot);
        inner.replace(0x40, 20, header);
        if (ends[0] == PROGRESS_DONE) {
            EXPECT_EQ(SimMemory("inner").toHex(), Padded(inner).toHex());
            EXPECT_EQ(outer.left(20 + module.size()).toHex(), (header + module).toHex());
        }
        EXPECT_EQ(ends[0], PROGRESS_DONE) << Transcript().join('\n').toStdString();
        data->ClosePortForTest();
        sim.stop();
    }
}

// Outer modules closer than a page apart: the outer flash erases a whole
// 4 KB page as it programs it and every copy takes a whole page from RAM,
// so after a run that ends done each page holds exactly what the image
// puts there, the erased value wherever the image has nothing.
TEST_F(ProgrammingPtyTest, OuterModulesSharingAPageAllSurvive)
{
    SKIP_FOR_OUTSIDE_PEER();
    QByteArray boot = RandomBytes(0x400, 101);
    boot.replace(0x20, 4, Word(0x3AD0C4F2u));
    boot.replace(0x28, 4, Word(0));
    struct Module {
        uint32_t address;
        int size;
    };
    struct Row {
        const char* name;
        std::vector<Module> modules; // in file order
        bool check;
    };
    const Row rows[] = {
        {"two runs in one page", {{0xA0000800u, 64}, {0xA0000000u, 64}}, true},
        {"two runs in one page, no check", {{0xA0000800u, 64}, {0xA0000000u, 64}}, false},
        {"a module across three pages from mid-page", {{0xA0000800u, 6000}}, true},
        {"a short module behind a long one", {{0xA0000000u, 5000}, {0xA0001C00u, 100}}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reports.clear();
        Setting("CheckAfterWriting", row.check ? "1" : "0");
        QByteArray hex = HexImage(boot).chopped(EndRecord().size());
        QByteArray outer(0x4000, '\xff');
        quint32 seed = 102;
        for (const Module& m : row.modules) {
            const QByteArray bytes = RandomBytes(m.size, seed++);
            hex += HexImage(bytes, m.address).chopped(EndRecord().size());
            outer.replace(int(m.address - 0xA0000000u), 20 + m.size, ModuleHeader(bytes, m.address) + bytes);
        }
        WriteFile(Path("image.hex"), hex + EndRecord());
        ASSERT_TRUE(StartSimulator());
        ASSERT_TRUE(Program(Path("image.hex")));
        const std::vector<int> ends = EndCodes();
        EXPECT_EQ(ends, std::vector<int>{PROGRESS_DONE}) << Error().toStdString();
        if (ends == std::vector<int>{PROGRESS_DONE}) {
            const QByteArray written = SimMemory("outer");
            EXPECT_FALSE(written.isEmpty());
            EXPECT_EQ(written.toHex(), outer.left(written.size()).toHex());
        }
        data->ClosePortForTest();
        sim.stop();
    }
}

// The navigator's own boot loader answering late, greeting in the middle of
// its stages, or never settling: every run ends once, and one that ends done
// has both flashes holding the image.
TEST_F(ProgrammingPtyTest, OuterPagesAreProvenOnlyByTheirOwnAnswers)
{
    SKIP_FOR_OUTSIDE_PEER();
    QByteArray boot = RandomBytes(0x400, 71);
    boot.replace(0x20, 4, Word(0x3AD0C4F2u));
    boot.replace(0x28, 4, Word(0));
    // Three outer pages with its 20-byte header; pages 1 and 2 alike.
    QByteArray module = RandomBytes(3 * 4096 - 20, 72);
    module.replace(2 * 4096 - 20, 4096, module.mid(4096 - 20, 4096));
    const QByteArray hex = HexImage(boot).chopped(EndRecord().size()) + HexImage(module, 0xA0000000u);
    WriteFile(Path("image.hex"), hex);
    const QByteArray header = ModuleHeader(module, 0xA0000000u);
    QByteArray inner = WithVectorChecksum(boot);
    inner.replace(0x40, 20, header);
    struct Row {
        const char* name;
        QStringList faults; // of the navigator's boot loader, set once the run reaches it
        QStringList setup;  // set before the run
        short text;         // of the end; 0: done
    };
    const Row rows[] = {
        // The answer to page 1's read comes after its repeat; the answer to
        // the repeat must not prove page 2, whose copy never happened.
        {"late read answers", {"late cmd=R skip=1 count=3 ms=1500", "code cmd=C code=0 skip=2"}, {}, 481},
        // The boot loader restarts right behind an answer: its part of the run
        // starts over, nothing is counted twice.
        {"greeting behind a read answer", {"hello cmd=R skip=1", "code cmd=C code=0 skip=2"}, {}, -1},
        {"greeting behind the address map", {"hello cmd=F"}, {}, 0},
        // Every copy answered 5, and a navigator asking for a reboot after
        // every reset: both end.
        {"copy always 5", {"code cmd=C code=5 count=100000"}, {}, -2},
        {"reboot asked for ever", {}, {"app states 11 gap=100"}, -3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reports.clear();
        ASSERT_TRUE(StartSimulator());
        for (const QString& command : row.setup)
            ASSERT_TRUE(sim.ok(command)) << sim.lastError().toStdString();
        ASSERT_TRUE(ProgramWithBootLoaderFaults(Path("image.hex"), row.faults));
        const std::vector<int> ends = EndCodes();
        ASSERT_EQ(ends.size(), 1u) << Transcript().join('\n').toStdString();
        if (ends[0] == PROGRESS_DONE) {
            EXPECT_EQ(SimMemory("inner").toHex(), Padded(inner).toHex());
            EXPECT_EQ(SimMemory("outer").left(20 + module.size()).toHex(), (header + module).toHex());
        }
        const QString restart = QStringLiteral("External flash seems to be unready. Trying to reboot and prepare it...");
        if (row.text <= 0) {
            EXPECT_EQ(ends[0], row.text < -1 ? PROGRESS_ERROR : PROGRESS_DONE) << Transcript().join('\n').toStdString();
        } else {
            EXPECT_EQ(ends[0], PROGRESS_ERROR);
            EXPECT_EQ(Error(), kestrin::Texts.Text(row.text)) << Transcript().join('\n').toStdString();
        }
        if (row.text == -1 || row.text == 0) {
            EXPECT_TRUE(TextsOf(PROGRESS_PROTOCOL).contains(restart)) << Transcript().join('\n').toStdString();
        }
        if (row.text == -2) {
            // The restarts end after as many as the tries.
            EXPECT_EQ(TextsOf(PROGRESS_PROTOCOL).count(restart), 5) << Transcript().join('\n').toStdString();
            EXPECT_EQ(Error(), BootErrorText("5"));
        }
        if (row.text == -3) {
            EXPECT_EQ(Error(), QStringLiteral("Navigator restarts again and again. Programming process stopped"));
        }
        data->ClosePortForTest();
        sim.stop();
    }
}

// The navigator's boot loader answering a command twice, answers coming late
// by a fixed delay, a copy refused once: answers taken for the request after
// their own are noticed, the line gets back in step and what those answers
// proved is done again, so the run ends done exactly when the outer flash
// holds the image (or fails with its text).
TEST_F(ProgrammingPtyTest, OuterPagesOutOfStepNeverEndDone)
{
    SKIP_FOR_OUTSIDE_PEER();
    QByteArray boot = RandomBytes(0x400, 111);
    boot.replace(0x20, 4, Word(0x3AD0C4F2u));
    boot.replace(0x28, 4, Word(0));
    // Five outer pages with the module's header; pages 1 to 4 alike.
    const QByteArray alike = RandomBytes(4096, 113);
    const QByteArray module = RandomBytes(4096 - 20, 112) + alike + alike + alike + alike;
    WriteFile(Path("image.hex"), HexImage(boot).chopped(EndRecord().size()) + HexImage(module, 0xA0000000u));
    const QByteArray written = ModuleHeader(module, 0xA0000000u) + module;
    // Page 1's read answered again 300 ms later, the reads after it 200 ms late.
    const QStringList doubledRead{"repeat cmd=R skip=1 ms=300", "late cmd=R skip=1 count=100 ms=200"};
    // Page 0's copy answered twice, the copies after it 100 ms late.
    const QStringList doubledCopy{"repeat cmd=C ms=300", "late cmd=C count=100 ms=100"};
    struct Row {
        const char* name;
        QStringList faults; // of the navigator's boot loader
        bool check;
        short failText;     // 0: must end done; else it may end with this text instead
    };
    const Row rows[] = {
        {"doubled read answer over a good flash", doubledRead, true, 0},
        // Page 4's copy not done: found by its own read, or the run fails.
        {"doubled read answer, a page never copied", QStringList{"code cmd=C code=0 skip=4"} + doubledRead, true, 481},
        // Page 2's copy refused once.
        {"a copy refused, no check", {"code cmd=C code=22 skip=2"}, false, 0},
        {"doubled copy answer, a copy refused, no check", doubledCopy + QStringList{"code cmd=C code=22 skip=2"},
         false, 0},
        {"doubled copy answer, a copy refused", doubledCopy + QStringList{"code cmd=C code=22 skip=2"}, true, 0},
        // Page 1's "W" taken but its "0" lost: the loader reads a block.
        {"a write's answer lost", {"lose cmd=W skip=2"}, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reports.clear();
        Setting("CheckAfterWriting", row.check ? "1" : "0");
        ASSERT_TRUE(StartSimulator());
        ASSERT_TRUE(ProgramWithBootLoaderFaults(Path("image.hex"), row.faults));
        const std::vector<int> ends = EndCodes();
        ASSERT_EQ(ends.size(), 1u) << Transcript().join('\n').toStdString();
        if (ends[0] == PROGRESS_DONE) {
            EXPECT_EQ(SimMemory("outer").left(written.size()).toHex(), written.toHex())
                << Transcript().join('\n').toStdString();
        } else {
            EXPECT_NE(row.failText, 0) << Transcript().join('\n').toStdString();
            EXPECT_EQ(Error(), kestrin::Texts.Text(row.failText));
        }
        data->ClosePortForTest();
        sim.stop();
    }
}

// With the echo on, one echo damaged on the line: the rest of that answer
// still comes and is no answer beyond the requests; the step is repeated
// (a write's, whose block the loader may be reading, by a restart of the
// loader's part) and the run ends done.
TEST_F(ProgrammingPtyTest, ADamagedEchoOfTheNavigatorsBootLoaderIsRepeated)
{
    SKIP_FOR_OUTSIDE_PEER();
    Setting("ProgrammingUsesEcho", "1");
    QByteArray boot = RandomBytes(0x400, 121);
    boot.replace(0x20, 4, Word(0x3AD0C4F2u));
    boot.replace(0x28, 4, Word(0));
    const QByteArray module = RandomBytes(2 * 4096, 122);
    WriteFile(Path("image.hex"), HexImage(boot).chopped(EndRecord().size()) + HexImage(module, 0xA0000000u));
    for (const char* fault : {"echo cmd=C skip=1", "echo cmd=R skip=1", "echo cmd=W skip=1"}) {
        SCOPED_TRACE(fault);
        reports.clear();
        ASSERT_TRUE(StartSimulator());
        ASSERT_TRUE(ProgramWithBootLoaderFaults(Path("image.hex"), {QString::fromLatin1(fault)}));
        EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_DONE}) << Transcript().join('\n').toStdString();
        EXPECT_EQ(SimMemory("outer").left(20 + module.size()).toHex(), (ModuleHeader(module, 0xA0000000u) + module).toHex());
        data->ClosePortForTest();
        sim.stop();
    }
}

// Images without inner data: the navigator's own boot loader erases only the
// inner sectors that hold module bytes, so the application already in the
// inner flash outlives a run that brings outer modules alone, and what lies
// between two inner modules sectors apart stays as it was.
TEST_F(ProgrammingPtyTest, OuterModulesAloneLeaveTheApplicationInPlace)
{
    SKIP_FOR_OUTSIDE_PEER();
    const QByteArray flash = ApplicationFlash(91);
    const QByteArray outer = RandomBytes(300, 92);
    const QByteArray innerModule = RandomBytes(4096, 93);
    const QByteArray secondModule = RandomBytes(4096, 94);
    WriteFile(Path("outer.hex"), HexImage(outer, 0xA0000000u));
    // Module tables: inner modules at 0x10000 (sector 9) and perhaps at a
    // sector further on, one outer module.
    struct Row {
        const char* file;
        std::vector<uint32_t> inner; // addresses of the 4 KB inner modules
    };
    const Row rows[] = {
        {"outer.hex", {}},
        {"one.bin", {0x10000}},
        {"two-sectors-apart.bin", {0x10000, 0x20000}},
        {"two-far-apart.bin", {0x10000, 0x40000}},
        {"two-adjacent.bin", {0x10000, 0x18000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        if (!row.inner.empty()) {
            const uint32_t count = uint32_t(row.inner.size()) + 1;
            QByteArray headers;
            QByteArray bodies;
            for (size_t i = 0; i < row.inner.size(); ++i) {
                const QByteArray& module = i == 0 ? innerModule : secondModule;
                headers += ModuleHeader(module, row.inner[i], 20 * count + uint32_t(bodies.size()));
                bodies += module;
            }
            headers += ModuleHeader(outer, 0xA0000000u, 20 * count + uint32_t(bodies.size()));
            WriteFile(Path(row.file), headers + bodies + outer);
        }
        reports.clear();
        ASSERT_TRUE(StartSimulator({"--flash", Path("flash.bin")}));
        ASSERT_TRUE(Program(Path(row.file)));
        ASSERT_EQ(EndCodes(), std::vector<int>{PROGRESS_DONE}) << Transcript().join('\n').toStdString();
        QByteArray expected = flash;
        // A module's sector (32 KB for all of them here) is erased, then written.
        for (uint32_t address : row.inner)
            expected.replace(address & ~0x7FFFu, 0x8000, QByteArray(0x8000, '\xff'));
        for (size_t i = 0; i < row.inner.size(); ++i)
            expected.replace(row.inner[i], 4096, i == 0 ? innerModule : secondModule);
        const QByteArray inner = SimMemory("inner");
        EXPECT_TRUE(inner == expected) << "first difference at 0x" << std::hex
                                       << std::mismatch(inner.begin(), inner.end(), expected.begin()).first - inner.begin();
        EXPECT_TRUE(SimMemory("outer").contains(outer));
        data->ClosePortForTest();
        sim.stop();
    }
}

// Inner modules that fill no whole 4 KB page, two sharing one or one alone:
// every copy of the navigator's boot loader takes a whole page from RAM and
// inner flash bits only clear, yet each module ends up as the image holds
// it (in either table order) and its page the erased value around it.
TEST_F(ProgrammingPtyTest, InnerModulesSharingAPageAllSurvive)
{
    SKIP_FOR_OUTSIDE_PEER();
    const QByteArray flash = ApplicationFlash(94);
    const QByteArray first = RandomBytes(100, 95);
    const QByteArray second = RandomBytes(100, 96);
    struct Row {
        const char* name;
        bool alone;       // the first module only
        bool secondFirst; // table order
        bool check;
    };
    const Row rows[] = {
        {"in address order", false, false, true},
        {"in address order, no check", false, false, false},
        {"higher one first", false, true, true},
        {"a module alone", true, false, true},
        {"a module alone, no check", true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reports.clear();
        Setting("CheckAfterWriting", row.check ? "1" : "0");
        const QByteArray table = row.alone ? ModuleHeader(first, 0x10000) + first
            : row.secondFirst
            ? ModuleHeader(second, 0x10100, 40) + ModuleHeader(first, 0x10000, 140) + second + first
            : ModuleHeader(first, 0x10000, 40) + ModuleHeader(second, 0x10100, 140) + first + second;
        WriteFile(Path("table.bin"), table);
        ASSERT_TRUE(StartSimulator({"--flash", Path("flash.bin")}));
        ASSERT_TRUE(Program(Path("table.bin")));
        EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_DONE}) << Transcript().join('\n').toStdString();
        QByteArray expected = flash;
        expected.replace(0x10000, 0x8000, QByteArray(0x8000, '\xff'));
        expected.replace(0x10000, first.size(), first);
        if (!row.alone)
            expected.replace(0x10100, second.size(), second);
        const QByteArray inner = SimMemory("inner");
        EXPECT_EQ(inner.mid(0x10000, 0x1000).toHex(), expected.mid(0x10000, 0x1000).toHex());
        EXPECT_TRUE(inner == expected);
        data->ClosePortForTest();
        sim.stop();
    }
}

// With AutoBaud off the link keeps probing its one rate; a navigator that
// never answers still ends the run, in the ISP's stages and in the
// navigator's boot loader's.
TEST_F(ProgrammingPtyTest, ASilentNavigatorEndsTheRunAtAFixedRate)
{
    SKIP_FOR_OUTSIDE_PEER();
    const QString inner = HexFile("image.hex", InnerImage(0x200, 81));
    WriteFile(Path("outer.hex"), HexImage(RandomBytes(0x100, 82), 0xA0000000u));
    for (const QString& file : {inner, Path("outer.hex")}) {
        SCOPED_TRACE(file.toStdString());
        reports.clear();
        // It answers only at 9600, the run keeps to 115200.
        ASSERT_TRUE(StartSimulator({"--baud", "9600"}));
        ASSERT_TRUE(Program(file));
        EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_ERROR}) << Transcript().join('\n').toStdString();
        EXPECT_EQ(Error(), kestrin::Texts.Text(432));
        data->ClosePortForTest();
        sim.stop();
    }
}

// A navigator that never answers at the run's rate, with the respond time-out
// longer than the fixed-rate probe's interval: the probes are no answers,
// the run still ends by its own tries.
TEST_F(ProgrammingPtyTest, ASilentNavigatorEndsTheRunThoughTheProbesComeMoreOften)
{
    SKIP_FOR_OUTSIDE_PEER();
    Setting("RespondTimeout", "3000");
    Setting("MaxTriesCount", "3");
    ASSERT_TRUE(StartSimulator({"--baud", "9600"}));
    ASSERT_TRUE(Program(HexFile("image.hex", InnerImage(0x200, 83)), 60000));
    EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_ERROR}) << Transcript().join('\n').toStdString();
    EXPECT_EQ(Error(), kestrin::Texts.Text(432));
}

// With the baud search on and a navigator answering only at 115200 (as the
// demo starts it), the search's reset at the higher rate makes the boot
// loader greet there as noise; its greeting at 115200 still ends the search.
TEST_F(ProgrammingPtyTest, TheGreetingBehindTheSearchsNoiseIsHeard)
{
    SKIP_FOR_OUTSIDE_PEER();
    Setting("AutoBaud", "1");
    // The reboot's search too starts above the navigator's rate.
    Setting("ResetTimeout", "40000");
    QByteArray boot = RandomBytes(0x400, 91);
    boot.replace(0x20, 4, Word(0x3AD0C4F2u));
    boot.replace(0x28, 4, Word(0));
    const QByteArray module = RandomBytes(100, 92);
    WriteFile(Path("image.hex"), HexImage(boot).chopped(EndRecord().size()) + HexImage(module, 0xA0000000u));
    // As the demo's, it reports its state every second: the state sent at
    // the reboot goes out at a rate the search has not reached yet.
    ASSERT_TRUE(StartSimulator({"--baud", "115200", "--status-every", "1000"}));
    ASSERT_TRUE(Program(Path("image.hex")));
    EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_DONE}) << Transcript().join('\n').toStdString();
    EXPECT_EQ(SimMemory("outer").left(20 + module.size()).toHex(),
              (ModuleHeader(module, 0xA0000000u) + module).toHex());
}

// With the baud search on, a navigator that reports ready only once, when it
// starts, at the rate the run found (no state every second): the reboot's
// reset goes at that rate, so the start is heard and the run ends done, after
// the ISP's stages and after the navigator's own boot loader's.
TEST_F(ProgrammingPtyTest, ANavigatorGreetingOnceIsHeardAfterTheRebootWithTheSearchOn)
{
    SKIP_FOR_OUTSIDE_PEER();
    Setting("AutoBaud", "1");
    Setting("ResetTimeout", "20000");
    const QByteArray inner = InnerImage(0x600, 97);
    QByteArray boot = RandomBytes(0x400, 98);
    boot.replace(0x20, 4, Word(0x3AD0C4F2u));
    boot.replace(0x28, 4, Word(0));
    const QByteArray module = RandomBytes(100, 99);
    WriteFile(Path("boot.hex"), HexImage(boot).chopped(EndRecord().size()) + HexImage(module, 0xA0000000u));
    struct Row {
        const char* name;
        QString file;
        bool outer;
    };
    const Row rows[] = {{"inner image", HexFile("inner.hex", inner), false}, {"boot loader and module", Path("boot.hex"), true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reports.clear();
        event72.clear();
        ASSERT_TRUE(StartSimulator({"--baud", "115200", "--pace", "line"}));
        ASSERT_TRUE(Program(row.file));
        EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_DONE}) << Transcript().join('\n').toStdString();
        EXPECT_EQ(event72.size(), 1u);
        if (row.outer)
            EXPECT_EQ(SimMemory("outer").left(20 + module.size()).toHex(),
                      (ModuleHeader(module, 0xA0000000u) + module).toHex());
        else
            EXPECT_EQ(SimMemory("inner").left(inner.size()).toHex(), WithVectorChecksum(inner).toHex());
        data->ClosePortForTest();
        sim.stop();
    }
}

// The microcontroller's ISP finds any rate, so the search settles on its
// first one; the application talks only at its own and reports its start
// once. That start after the reboot is heard, whether the application talked
// before the run or the board was blank in its ISP, never heard.
TEST_F(ProgrammingPtyTest, TheRebootsGreetingIsHeardAtTheApplicationsRateNotTheIsps)
{
    SKIP_FOR_OUTSIDE_PEER();
    Setting("AutoBaud", "1");
    Setting("ResetTimeout", "20000");
    const QByteArray inner = InnerImage(0x600, 101);
    const QString file = HexFile("inner.hex", inner);
    for (const bool heardBefore : {true, false}) {
        SCOPED_TRACE(heardBefore ? "the application heard before the run" : "a blank board never heard");
        reports.clear();
        if (heardBefore) {
            ASSERT_TRUE(StartSimulator({"--pace", "line"}));
            ASSERT_TRUE(sim.ok("hello nav"));
            ASSERT_TRUE(kestrin::test::WaitUntil([this] { return data->IsNavigatorConnected(); }, kestrin::test::Patience));
        } else {
            ASSERT_TRUE(StartSimulator({"--pace", "line", "--isp"}));
        }
        ASSERT_TRUE(sim.ok("baud any"));
        bool appRate = false;
        ASSERT_TRUE(data->StartProgramming(file,
                                           [this, &appRate](int code, const QString& text) {
                                               reports.push_back({code, text});
                                               // The ISP's stages are over: from here on only the
                                               // application answers, at its rate.
                                               if (!appRate && code == PROGRESS_SECTION_START
                                                   && data->m_contextEPROM.stage >= 10)
                                                   appRate = sim.ok("baud 115200");
                                           },
                                           0));
        kestrin::test::WaitUntil([this] { return !data->IsProgrammingActive(); }, kestrin::test::Patience);
        kestrin::test::WaitUntil([] { return false; }, 100);
        EXPECT_TRUE(appRate);
        EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_DONE}) << Transcript().join('\n').toStdString();
        EXPECT_EQ(SimMemory("inner").left(inner.size()).toHex(), WithVectorChecksum(inner).toHex());
        // The rate heard goes with the disconnect, as a new board's would.
        EndRow();
    }
}

// Seeded runs with bytes damaged on the wire both ways: each ends exactly
// once, and each that reports done left the flash equal to the image.
TEST_F(ProgrammingPtyTest, SeededRunsWithDamagedBytesEndOnceAndDoneMeansWritten)
{
    SKIP_FOR_OUTSIDE_PEER();
    const QByteArray image = InnerImage(0x400, 41);
    const QString file = HexFile("image.hex", image);
    for (int seed : {1, 2, 3}) {
        SCOPED_TRACE(seed);
        reports.clear();
        ASSERT_TRUE(StartSimulator({"--seed", QString::number(seed)}));
        ASSERT_TRUE(sim.ok("fault flip 0.0003 both"));
        ASSERT_TRUE(Program(file, kestrin::test::Patience));
        const std::vector<int> ends = EndCodes();
        ASSERT_EQ(ends.size(), 1u);
        if (ends[0] == PROGRESS_DONE) {
            ASSERT_TRUE(sim.ok("fault clear"));
            EXPECT_EQ(SimMemory("inner"), Padded(WithVectorChecksum(image)));
        }
        data->ClosePortForTest();
        sim.stop();
    }
}

} // namespace
