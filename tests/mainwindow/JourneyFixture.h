#pragma once
// The demo navigator of ./run.sh and Kestrin on its settings file, through
// the main window: the fixture of the journey test and of the tests that
// run its jobs with the navigator changed under them.
#include "library/MessagesSystem.h"
#include "library/Quickzippacket.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/VorelChannel.h"
#include "link/ui/DataDialogs.h"
#include "loading/ProgrammingEngine.h"
#include "loading/RunParameterSets.h"
#include "loading/ui/ProgrammingIndicator.h"
#include "loading/ui/ResourceCommanderF.h"
#include "mainwindow/ui/MainF.h"
#include "mainwindow/ui/ProgramWindows.h"
#include "parameters/NavigatorDataBuffer.h"
#include "parameters/NavigatorParameters.h"
#include "parameters/ui/ValueEditors.h"
#include "platform/IniFile.h"
#include "platform/SerialLine.h"
#include "tests/mainwindow/MainWindowTestSupport.h"
#include "tests/sim/SimProcess.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kestrin::journey {

using namespace kestrin;

// The outer bound of each wait: only a hang reaches it.
constexpr int Patience = 180000;

inline int argc = 1;
inline char arg0[] = "mainwindow_journey_test";
inline char* argv[] = {arg0, nullptr};

inline QString DemoFolder()
{
    QString root = qEnvironmentVariable("KESTRIN_SOURCE_DIR");
    if (root.isEmpty())
        root = QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + QStringLiteral("/../..");
    return root + QStringLiteral("/tests/sim/demo");
}

inline QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing " + path.toUtf8() + ">");
}

// The words of one of the demo's argument files, as run.sh reads them.
inline QStringList DemoWords(const QString& name)
{
    QStringList words = QString::fromUtf8(ReadAll(DemoFolder() + QLatin1Char('/') + name))
                            .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (QString& w : words)
        w.replace(QStringLiteral("@DEMO@"), DemoFolder());
    return words;
}

inline QString RunTool(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(Patience) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("<%1 failed: %2>").arg(program, QString::fromLocal8Bit(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}

inline bool WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, Patience); }

// Runs the action once the menu or modal window that open() opens is up;
// the action closes it, or the bound does, so the journey goes on.
inline void WhileOpen(const std::function<void(QWidget*)>& action, const std::function<void()>& open)
{
    bool ran = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* window = QApplication::activePopupWidget();
        if (!window)
            window = QApplication::activeModalWidget();
        if (!window || ran)
            return;
        ran = true;
        poll.stop();
        action(window);
    });
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [&] {
        for (QWidget* w : {QApplication::activePopupWidget(), QApplication::activeModalWidget()})
            if (w)
                w->close();
    });
    poll.start();
    bound.start(Patience);
    open();
    EXPECT_TRUE(ran) << "nothing opened";
}

class Journey : public ::testing::Test {
public:
    void SetUp() override
    {
        if (!qApp)
            new QApplication(argc, argv);
        ASSERT_TRUE(dir.isValid());
        firmware = dir.filePath(QStringLiteral("firmware"));
        image = dir.filePath(QStringLiteral("image.bin"));
        const QString made = RunTool(QStringLiteral("python3"), {DemoFolder() + QStringLiteral("/firmware.py"), firmware,
                                                               QStringLiteral("--image"), image});
        ASSERT_FALSE(made.startsWith(QLatin1Char('<'))) << made.toStdString();
        // run.sh's settings file, on this test's port and folder.
        QString settings = QString::fromUtf8(ReadAll(DemoFolder() + QStringLiteral("/Kestrin.ini")));
        settings.replace(QStringLiteral("@FIRMWARE@"), firmware);
        ini = dir.filePath(QStringLiteral("Kestrin.ini"));
        settingsText = settings;
        previousDialogs = SetDataDialogs(&dialogs);
        useBoxes = std::make_unique<ScopedResponder>(boxes);
        forwarder.setInterval(5);
        QObject::connect(&forwarder, &QTimer::timeout, [this] { Forward(); });
        // The navigators' trees are kept in this test's folder: beside the
        // test program, another test's navigator would write over them
        // between this one's write and its read.
        for (CNavigatorParameters* set : {ParametersSet, ConfigurationSet})
            set->SetDescriptionFolder(dir.path());
        ASSERT_NO_FATAL_FAILURE(Start(false));
    }
    // ./run.sh, or with the bench ./run.sh bench: the demo navigator and
    // Kestrin on its settings file, with the switches given after it.
    void Start(bool bench, const QStringList& switches = {})
    {
        ASSERT_TRUE(sim.start(DemoWords(QStringLiteral("navsim.args")) + (bench ? QStringList{QStringLiteral("--bench")} : QStringList{})
                              + simOptions))
            << sim.lastError().toStdString();
        if (!QFileInfo::exists(ini)) {
            QFile f(ini);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QString(settingsText).replace(QStringLiteral("@PORT@"), sim.ptyPath()).toUtf8());
        }
        {
            // The port of this start (a new pseudo-terminal), and only the
            // product's time-outs stretched, for a loaded machine.
            IniFile settingsFile(ini);
            settingsFile.WriteString("MAIN_PARAMS", "ComPort", sim.ptyPath());
            settingsFile.WriteInteger("MAIN_PARAMS", "RespondTimeout", 20000);
            settingsFile.WriteInteger("MAIN_PARAMS", "SelfTestRespondTimeout", 30000);
            for (const auto& [key, value] : moreSettings)
                settingsFile.WriteInteger("MAIN_PARAMS", key, value);
            test::KeepProgramFilesIn(dir.path(), settingsFile);
        }
        forwarded = 0;
        program = std::make_unique<TProgramWindowsOwner>(
            QStringList{dir.filePath(QStringLiteral("kestrin")), QStringLiteral("ini=") + ini}
            + DemoWords(QStringLiteral("kestrin.args")) + switches);
        data = program->Windows().Data;
        form = program->Windows().MainForm;
        // As the program's entry wires them.
        engine.Run().SetParameterSets(&runSets);
        data->SetProgrammingEngine(&engine);
        // A pseudo-terminal has no modem lines: the ones the program sets go
        // to the simulator, as run.sh's preloaded library hands them over.
        data->SetLinkWaitFunction([this](uint32_t ms) {
            Forward();
            QThread::msleep(ms);
            Forward();
        });
        forwarder.start();
        form->show();
    }
    // The user closes Kestrin; the simulator's script ends too.
    void Stop()
    {
        forwarder.stop();
        if (form)
            form->close();
        if (data)
            data->SetProgrammingEngine(nullptr);
        program.reset();
        data = nullptr;
        form = nullptr;
        CVorelChannelPool::Global().Clear();
        sim.stop();
    }
    void TearDown() override
    {
        Stop();
        for (CNavigatorParameters* set : {ParametersSet, ConfigurationSet})
            set->SetDescriptionFolder(QString());
        ParametersDataBuffer->ClearNames();
        useBoxes.reset();
        SetDataDialogs(previousDialogs);
        DataPrinter().setOutputFileName(QString());
    }

    void Forward()
    {
        if (!data)
            return;
        const auto& changes = data->Port().modemLineChanges();
        if (changes.size() < forwarded)
            forwarded = 0;
        QStringList words;
        for (; forwarded < changes.size(); ++forwarded) {
            const ModemLineChange& c = changes[forwarded];
            words << QStringLiteral("%1%2").arg(c.line == ModemLineChange::Dtr ? 'D' : 'R').arg(c.level ? 1 : 0);
        }
        if (!words.isEmpty())
            sim.post(QStringLiteral("lines ") + words.join(QLatin1Char(' ')));
    }
    bool LinkUp() const { return data->Port().isOpen() && form->ComConnectStatus->ImageIndex() == 4; }
    // "Program Navigator": the window closes itself at the end; the bound cancels a hung run.
    void ClickProgram(TProgrammingIndicator* indicator)
    {
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&] { indicator->CancelBtnClick(); });
        watchdog.start(Patience);
        form->ProgramBtn->click();
        watchdog.stop();
    }
    int FirmwareRow(const QString& name) const
    {
        for (int row = 1; row < form->ListRowCount(); ++row)
            if (form->ListCell(1, row) == name)
                return row;
        return -1;
    }
    CNumericEdit* EditorOf(uint32_t id)
    {
        NAVIGATOR_PARAMETER* p = ParametersSet->GetParameter(id);
        if (!p || !p->Node)
            return nullptr;
        form->ParametersTree->setCurrentItem(p->Node);
        return qobject_cast<CNumericEdit*>(form->m_pValueEditor.data());
    }
    QString Blocks()
    {
        QStringList out;
        for (const QString& word : sim.command(QStringLiteral("params show")).split(QLatin1Char(' ')))
            if (word.startsWith(QStringLiteral("block")))
                out << word;
        return out.join(QLatin1Char(' '));
    }
    QString BoxTexts() const
    {
        QStringList out;
        for (const auto& b : boxes.boxes)
            out << b.text;
        return out.join(QStringLiteral(" | "));
    }

    QTemporaryDir dir;
    test::SimProcess sim;
    // Given to the simulator after the demo's own options.
    QStringList simOptions;
    // More of the product's settings in MAIN_PARAMS, written at each start.
    QList<std::pair<const char*, int>> moreSettings;
    QString firmware, image, ini, settingsText;
    CScriptedResponder boxes;
    std::unique_ptr<ScopedResponder> useBoxes;
    CScriptedDataDialogs dialogs;
    IDataDialogs* previousDialogs = nullptr;
    CNavigatorRunParameterSets runSets;
    CProgrammingEngine engine;
    std::unique_ptr<TProgramWindowsOwner> program;
    TData* data = nullptr;
    TMainForm* form = nullptr;
    QTimer forwarder;
    qsizetype forwarded = 0;
};

} // namespace kestrin::journey
