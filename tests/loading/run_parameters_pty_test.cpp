// The parameter sets' trees fetched through the real file transfer from the
// simulated navigator's "rs:" disk, and a package run's stage 12 loading the
// trees and writing the package's values, over a pseudo-terminal.
#include "PtyRunSupport.h"

#include "library/Quickzippacket.h"
#include "library/Textsu.h"
#include "library/quicklz/quicklz.h"
#include "loading/RunParameterSets.h"
#include "parameters/NavigatorDataBuffer.h"
#include "parameters/NavigatorParameters.h"

#include <QFileInfo>
#include <QTreeWidget>

using namespace loadingtest;

namespace {

QString FixturePath(const char* name)
{
    QString root = qEnvironmentVariable("KESTRIN_SOURCE_DIR");
    if (root.isEmpty())
        root = QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + QStringLiteral("/../..");
    return root + QStringLiteral("/tests/sim/fixtures/") + QLatin1String(name);
}

QByteArray Unpacked(const QByteArray& block)
{
    const size_t size = qlz_size_decompressed(block.constData());
    QByteArray out(qsizetype(size), '\0');
    size_t got = 0;
    if (qlz_decompress_safe(block.constData(), size_t(block.size()), out.data(), size, &got) != QLZ_OK)
        return {};
    out.resize(qsizetype(got));
    return out;
}

// One set with its buffer and tree view, on a local description of its own.
struct SetUnderTest {
    SetUnderTest(int kind, const QString& folder, const QByteArray& local)
    {
        buffer.Attach();
        set = std::make_unique<CNavigatorParameters>(&buffer, kind);
        set->SetDescriptionFolder(folder);
        root = new QTreeWidgetItem(&tree);
        set->AttachTree(root, {});
        WriteFile(set->DescriptionFileName(false), local);
        EXPECT_TRUE(set->LoadTree(false, nullptr));
    }
    ~SetUnderTest()
    {
        set->AttachTree(nullptr, {});
        set.reset();
        buffer.Detach();
    }
    QString FirstName() const { return root->childCount() ? root->child(0)->text(0) : QString(); }

    CNavigatorDataBuffer buffer;
    QTreeWidget tree;
    QTreeWidgetItem* root = nullptr;
    std::unique_ptr<CNavigatorParameters> set;
};

const QByteArray LocalParameters = "[MAIN]\r\nDescriptionName=Local\r\nFileVersion=1\r\n[PARAMETER_0]\r\nGroupID=-1\r\n"
                                   "Name=Navigator\r\n[PARAMETER_1]\r\nGroupID=0\r\nName=Local one\r\n";

class RunParametersPtyTest : public PtyRunFixture {
protected:
    void SetUp() override
    {
        PtyRunFixture::SetUp();
        params = std::make_unique<SetUnderTest>(0, dir.path(), LocalParameters);
        conf = std::make_unique<SetUnderTest>(1, dir.path(), QByteArray(LocalParameters).replace("Local", "Local conf"));
        engine.Run().SetParameterSets(&sets);
    }
    void TearDown() override
    {
        engine.Run().SetParameterSets(nullptr);
        conf.reset();
        params.reset();
        PtyRunFixture::TearDown();
    }
    // The simulator with the navigator's application answering.
    bool StartNavigator()
    {
        if (!StartSimulator() || !sim.ok("hello nav"))
            return false;
        return kestrin::test::WaitUntil([this] { return data->IsNavigatorConnected() && data->DeviceMonitor.mode == 1; }, kestrin::test::Patience);
    }
    bool PutDeviceFile(const QString& name, const QByteArray& bytes)
    {
        return sim.ok(QStringLiteral("files put %1 %2").arg(name, QString::fromLatin1(bytes.toHex())));
    }
    // The navigator reports itself ready: a pending tree request starts.
    void Ready() { sim.post(QStringLiteral("send nav 240 010000000000")); }
    // A package of an inner image and a parameters values file, the
    // navigator serving its tree and holding parameters the file sets.
    QString ValuesPackage()
    {
        EXPECT_TRUE(PutDeviceFile("rs:kw/ptree.qlz", ReadAll(FixturePath("kw_ptree.qlz"))));
        EXPECT_TRUE(sim.ok("params layout 7"));
        EXPECT_TRUE(sim.ok("params block 0 7 eeeeeeeeeeeeeeeeeeee"));
        EXPECT_TRUE(sim.ok("params block 1 7 eeeeeeeeeeeeeeee"));
        EXPECT_TRUE(sim.ok("params block 2 7 eeeeeeeeeeeeeeee"));
        // Parameter k holds k * 257: its two bytes are both k.
        QByteArray values = "[Description]\r\nName=Q80 parameters\r\nVersion=1\r\n";
        for (int k = 1; k <= 12; ++k)
            values += "[PARAMETER_" + QByteArray::number(k) + "]\r\nValues=" + QByteArray::number(k * 257) + "\r\n";
        kestrin::ZipPacket.Clear();
        const QByteArray image = HexImage(RandomBytes(0x200, 5));
        EXPECT_TRUE(kestrin::ZipPacket.AddFile(image.constData(), uint32_t(image.size()), "main.hex"));
        EXPECT_TRUE(kestrin::ZipPacket.AddFile(values.constData(), uint32_t(values.size()), "values.par"));
        EXPECT_TRUE(kestrin::ZipPacket.SaveToFile(Path("fw.vzq")));
        kestrin::ZipPacket.Clear();
        return Path("fw.vzq");
    }
    // The navigator's state messages while stage 12 waits for them.
    void ReportReadyInStageTwelve(QTimer& states)
    {
        states.setInterval(300);
        QObject::connect(&states, &QTimer::timeout, [this] {
            if (data->m_contextEPROM.stage == 12)
                Ready();
        });
        states.start();
    }
    // A package run in stage 12, its tree coming through the transfer it
    // started; the transfer's first answer is held back, so it still runs
    // for a while.
    void StartRunIntoTheTreeTransfer(QTimer& states, QString& package)
    {
        ASSERT_TRUE(StartNavigator());
        package = ValuesPackage();
        ReportReadyInStageTwelve(states);
        ASSERT_TRUE(sim.ok("files fault late 3000"));
        ASSERT_TRUE(data->StartProgramming(package, Callback(), 0));
        ASSERT_TRUE(kestrin::test::WaitUntil([this] { return !TextsOf(PROGRESS_TREE_LOADING).isEmpty(); },
                                             kestrin::test::Patience))
            << Transcript().join('\n').toStdString();
    }

    std::unique_ptr<SetUnderTest> params;
    std::unique_ptr<SetUnderTest> conf;
    CNavigatorRunParameterSets sets{[this](int kind) { return kind == 0 ? params->set.get() : conf->set.get(); }};
};

// Each tree file as the navigator serves it: a good one replaces the local
// tree and is kept as the navigator's copy; a damaged, cut or lying one
// leaves the local tree.
TEST_F(RunParametersPtyTest, TreesFetchedThroughTheTransfer)
{
    ASSERT_TRUE(StartNavigator());
    struct Row {
        int kind;
        const char* fixture;
        int end;
        short text; // what the failure says
    };
    const Row rows[] = {
        {0, "kw_ptree.qlz", PROGRESS_DONE, 0},          {1, "vw_ptree.qlz", PROGRESS_DONE, 0},
        {0, "kw_ptree_damaged.qlz", PROGRESS_ERROR, 300}, {0, "kw_ptree_cut.qlz", PROGRESS_ERROR, 300},
        {0, "kw_ptree_lying.qlz", PROGRESS_ERROR, 299},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fixture);
        SetUnderTest& s = row.kind == 0 ? *params : *conf;
        // Back to the local tree between rows.
        ASSERT_TRUE(s.set->LoadTree(false, nullptr));
        const QByteArray file = ReadAll(FixturePath(row.fixture));
        ASSERT_FALSE(file.isEmpty());
        ASSERT_TRUE(PutDeviceFile(row.kind == 0 ? "rs:kw/ptree.qlz" : "rs:vw/ptree.qlz", file));
        std::vector<RunReport> heard;
        s.set->RequestTreeFromDevice([&](int code, const QString& text) { heard.push_back({code, text}); });
        EXPECT_FALSE(s.set->ValuesPresent());
        Ready();
        ASSERT_TRUE(kestrin::test::WaitUntil(
            [&] { return !heard.empty() && (heard.back().code == PROGRESS_DONE || heard.back().code == PROGRESS_ERROR); }, kestrin::test::Patience));
        EXPECT_EQ(heard.front().code, PROGRESS_TRANSFER_START);
        EXPECT_EQ(heard.back().code, row.end) << heard.back().text.toStdString();
        EXPECT_EQ(s.set->LoadedFromDevice(), row.end == PROGRESS_DONE);
        if (row.end == PROGRESS_DONE) {
            EXPECT_EQ(s.set->Count(), 13);
            EXPECT_EQ(ReadAll(s.set->DescriptionFileName(true)), Unpacked(file));
            EXPECT_EQ(s.set->DescriptionName, row.kind == 0 ? QStringLiteral("Q80 parameters") : QStringLiteral("Q80 configuration"));
        } else {
            const QString title = kestrin::Texts.Text(321);
            EXPECT_TRUE(heard.back().text.startsWith(row.text == 300 ? kestrin::Texts.Format(300, title)
                                                                       : kestrin::Texts.Format(299, title, 1000001)))
                << heard.back().text.toStdString();
            EXPECT_EQ(s.FirstName(), QStringLiteral("Local one"));
        }
        EXPECT_FALSE(data->IsFileSendActive());
    }
}

// A package run's stage 12: the parameters tree comes from the navigator,
// the package's values file is read into it and written to the navigator,
// and the set holds values afterwards.
TEST_F(RunParametersPtyTest, PackageRunLoadsTheTreeAndWritesItsValues)
{
    ASSERT_TRUE(StartNavigator());
    const QString package = ValuesPackage();
    QTimer states;
    ReportReadyInStageTwelve(states);
    ASSERT_TRUE(Program(package, kestrin::test::Patience)) << Transcript().join('\n').toStdString() << BoxTexts().join('\n').toStdString() << TakeStatus().join('\n').toStdString();
    states.stop();
    ASSERT_EQ(EndCodes(), std::vector<int>{PROGRESS_DONE}) << Transcript().join('\n').toStdString();
    const QStringList protocol = TextsOf(PROGRESS_PROTOCOL);
    for (short text : {449, 456, 458, 434}) {
        const QString line = text == 449 ? kestrin::Texts.Format(449, 1) : kestrin::Texts.Text(text);
        EXPECT_TRUE(protocol.contains(line)) << line.toStdString() << "\n" << Transcript().join('\n').toStdString();
    }
    EXPECT_TRUE(TextsOf(PROGRESS_TREE_LOADING).contains(QStringLiteral("Parameters")));
    EXPECT_TRUE(params->set->LoadedFromDevice());
    EXPECT_TRUE(params->set->ValuesPresent());
    const QString store = sim.command("params show");
    EXPECT_TRUE(store.contains("block0=7:EEEE0303060609090C0C")) << store.toStdString();
    EXPECT_TRUE(store.contains("block1=7:0101040407070A0A")) << store.toStdString();
    EXPECT_TRUE(store.contains("block2=7:0202050508080B0B")) << store.toStdString();
}

// A cancel while stage 12's tree comes through the transfer the run started:
// the run ends cancelled once, the transfer with it, and a run after it ends
// by its own work, its tree and values loaded.
TEST_F(RunParametersPtyTest, ACancelDuringTheTreeTransferEndsTheRunOnce)
{
    QTimer states;
    QString package;
    ASSERT_NO_FATAL_FAILURE(StartRunIntoTheTreeTransfer(states, package));
    ASSERT_TRUE(data->IsFileSendActive()) << "the transfer still runs at the cancel";
    data->CancelOperation();
    EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_CANCELLED});
    EXPECT_FALSE(data->IsProgrammingActive());
    EXPECT_FALSE(data->IsFileSendActive());

    reports.clear();
    ASSERT_TRUE(Program(package, kestrin::test::Patience)) << Transcript().join('\n').toStdString();
    states.stop();
    EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_DONE}) << Transcript().join('\n').toStdString();
    for (short text : {456, 434})
        EXPECT_TRUE(TextsOf(PROGRESS_PROTOCOL).contains(kestrin::Texts.Text(text))) << Transcript().join('\n').toStdString();
}

// The navigator starts again while stage 12's tree comes: the one that
// greets may be another navigator, so the run ends failed once and the
// package's values are written into none.
TEST_F(RunParametersPtyTest, ARestartDuringTheTreeTransferWritesNoValues)
{
    QTimer states;
    QString package;
    ASSERT_NO_FATAL_FAILURE(StartRunIntoTheTreeTransfer(states, package));
    ASSERT_TRUE(sim.ok("hello nav"));
    ASSERT_TRUE(kestrin::test::WaitUntil([this] { return !data->IsProgrammingActive(); }, kestrin::test::Patience))
        << Transcript().join('\n').toStdString();
    states.stop();
    // What is still on its way has time to arrive.
    QTimer settle;
    settle.setSingleShot(true);
    settle.start(1500);
    kestrin::test::WaitUntil([&] { return !settle.isActive(); }, kestrin::test::Patience);
    EXPECT_EQ(EndCodes(), std::vector<int>{PROGRESS_ERROR}) << Transcript().join('\n').toStdString();
    const QString store = sim.command("params show");
    EXPECT_TRUE(store.contains("block0=7:EEEEEEEEEEEEEEEEEEEE")) << store.toStdString();
    EXPECT_TRUE(store.contains("block1=7:EEEEEEEEEEEEEEEE")) << store.toStdString();
}

// Without a set the run hears a failed tree at once and reads no values; a
// set's callback that outlives the run reaches nothing.
TEST_F(RunParametersPtyTest, MissingSetsAndLateCallbacks)
{
    std::vector<int> heard;
    const auto record = [&](int code, const QString&) { heard.push_back(code); };
    CNavigatorRunParameterSets none([](int) { return nullptr; });
    none.RequestTreeFromDevice(0, record);
    EXPECT_EQ(heard, std::vector<int>{PROGRESS_ERROR});
    QString error;
    EXPECT_FALSE(none.LoadValuesFromFile(1, Path("v.conf"), &error));
    EXPECT_FALSE(none.SaveValuesToNavigator(1, [](uint8_t, const QString&) { return true; }, &error));

    heard.clear();
    sets.RequestTreeFromDevice(0, record);
    ASSERT_FALSE(data->IsProgrammingActive());
    params->set->OnTreeFileDone(PROGRESS_ERROR, QString());
    EXPECT_TRUE(heard.empty());
}

} // namespace
