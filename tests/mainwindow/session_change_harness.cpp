// Every job of the README run through the main window against the demo
// navigator, once with the navigator changed under it at each of its points:
// under each box and each dialog it opens and between each two of its steps
// the session ends and another navigator comes on the same open line (the
// simulator's "swap" to its second demo navigator). Each run must end, done
// or failed, by the product's own time-outs; the second navigator keeps the
// flash, values, files and log mask it came with unless the user acted on it
// after it came; and unsaved work is asked about once.
#include "library/ui/BoundDialog.h"
#include "loading/ui/ResourceEditorF.h"
#include "monitoring/ui/LogsF.h"
#include "scripts/ui/ScriptsEditorF.h"
#include "tests/mainwindow/JourneyFixture.h"

#include <QDirIterator>
#include <QHash>
#include <QPlainTextEdit>

#include <iostream>

using namespace kestrin;
using namespace kestrin::journey;

namespace {

// The transfers' reply time-out as the harness sets it, and the restart wait
// the product keeps.
constexpr int RespondTimeout = 20000;
constexpr int RestartTimeout = 40000;
// The longest chain of the product's own time-outs one wait can meet: an
// open left unanswered owes its reply for all its tries, then the navigator
// is restarted and the held open sent again. Twice that: a wait of a run
// that reaches it is a hang.
constexpr int HangBound = 2 * (3 * RespondTimeout + RestartTimeout + RespondTimeout);

// What a user's command may change on the navigator it acts on.
enum Acts : unsigned { OnValues = 1, OnFiles = 2, OnFlash = 4, OnMask = 8 };

// A navigator as the simulator holds it.
struct FarEnd {
    QString values;
    QString mask;
    QString flash;
    QMap<QString, QByteArray> files;
};

QString SetupFile(const char* name)
{
    return DemoFolder() + QLatin1Char('/') + QLatin1String(name);
}

FarEnd Capture(test::SimProcess& sim)
{
    FarEnd far;
    QStringList blocks;
    for (const QString& word : sim.command(QStringLiteral("params show")).split(QLatin1Char(' ')))
        if (word.startsWith(QStringLiteral("block")))
            blocks << word;
    far.values = blocks.join(QLatin1Char(' '));
    far.mask = sim.command(QStringLiteral("mask nav"));
    far.flash = sim.command(QStringLiteral("flash read 0 64"));
    for (const char* disk : {"at:", "sd:", "rs:"}) {
        const QString root = sim.command(QStringLiteral("files root ") + QLatin1String(disk)).mid(3);
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            far.files.insert(QLatin1String(disk) + QDir(root).relativeFilePath(path), ReadAll(path));
        }
    }
    return far;
}

// The classes of the modal windows a step is about to open and works in
// itself (InsideModal). A progress window closes itself; any other dialog is
// cancelled once it is up, as a user closes what he did not ask for.
QStringList expectedModals;

// Where in a job the navigator is changed.
struct Point {
    enum Kind { None, Box, Dialog, Mark } kind = None;
    int index = 0;
    QString Name() const
    {
        static const char* const names[] = {"no change", "box", "dialog", "after step"};
        return kind == None ? QLatin1String(names[0]) : QStringLiteral("%1 %2").arg(QLatin1String(names[kind])).arg(index);
    }
};

class SessionChange;

struct Job {
    const char* name;
    bool bench;
    // The operations whose end the run reports.
    std::vector<int> operations;
    std::function<void(SessionChange&)> steps;
};


class SessionChange : public Journey {
public:
    void SetUp() override
    {
        // The trees' transfer as patient as the other exchanges on a loaded machine.
        moreSettings = {{"TFT_RespondTimeout", RespondTimeout}};
        Journey::SetUp();
        if (HasFatalFailure())
            return;
        // The second navigator as it comes, from one of its own with nothing on its line.
        test::SimProcess reference;
        ASSERT_TRUE(reference.start({QStringLiteral("--no-hello"), QStringLiteral("--setup"), SetupFile("second.cmds")}))
            << reference.lastError().toStdString();
        cameWith = Capture(reference);
        reference.stop();
        boxes.onBox = [this](const CScriptedResponder::Box&) { At(Point::Box); };
        dialogs.onDialog = [this] { At(Point::Dialog); };
        previousHook = SetExecBoundHook([this](QDialog& dialog) {
            At(Point::Dialog);
            if (qobject_cast<TProgrammingIndicator*>(&dialog)
                || expectedModals.removeOne(QLatin1String(dialog.metaObject()->className())))
                return;
            QTimer::singleShot(0, &dialog, [&dialog] { dialog.reject(); });
        });
    }
    void TearDown() override
    {
        SetExecBoundHook(previousHook);
        boxes.onBox = nullptr;
        dialogs.onDialog = nullptr;
        Journey::TearDown();
    }

    // ---- what steps call ----

    // A wait of the job: the outer bound only a hang reaches.
    bool Wait(const std::function<bool()>& done, const char* what)
    {
        if (QTest::qWaitFor(done, HangBound))
            return true;
        faults << QStringLiteral("no end: ") + QLatin1String(what);
        hung = true;
        return false;
    }
    // The user gives a command that changes what the navigator holds.
    void Acting(unsigned acts)
    {
        if (swapped)
            actedOnSecond |= acts;
    }
    // A point between two steps.
    void Mark() { At(Point::Mark); }
    // The user's unsaved work from now on, named as its question must name
    // it, or empty while there is none. occasion: what must have come, after
    // the window heard of the session's end, before the question is owed.
    void Work(std::function<QString()> probe, std::function<bool()> occasion = nullptr)
    {
        work = std::move(probe);
        workOccasion = std::move(occasion);
    }
    // Every run's first navigator, made again for each run.
    bool FirstNavigator(const QString& flash = QString())
    {
        // The link numbers the next session in the read that found the
        // start message; the window hears of the end from the event loop
        // after it, and until then shows the last navigator's state.
        bool told = false;
        QObject::connect(&data->Session(), &TNavigatorSession::ended, [&told] { told = true; });
        const QString line = QStringLiteral("swap ") + SetupFile("device.cmds")
            + (flash.isEmpty() ? QString() : QStringLiteral(" flash=") + flash);
        if (!sim.ok(line))
            return false;
        return Wait([&] { return told; }, "the first navigator's session") && Settled();
    }
    // The window done with what it does by itself when a navigator comes.
    bool Settled()
    {
        const bool settled = Wait(
            [&] {
                if (job().bench)
                    return LinkUp() && data->IsBenchConnected(true) && form->TestByBenchGroup->isVisibleTo(form->TestingPage)
                        && form->m_nNavigatorMode == 1
                        && form->m_nLogMaskState == 2 && form->m_nSelfTestResult > 1 && !form->SelfTestRunning()
                        && !form->SecondaryRequests.isActive()
                        && !form->RespondWaiting.isActive() && !data->IsFileSendActive();
                return LinkUp() && ParametersSet->LoadedFromDevice() && ConfigurationSet->LoadedFromDevice()
                    && ParametersSet->ValuesPresent() && ConfigurationSet->ValuesPresent() && !data->IsFileSendActive()
                    && data->GetOperationState(OP_PARAMS_LOAD) != OP_ACTION_START && !form->SelfTestRunning()
                    && form->m_nSelfTestResult > 1;
            },
            "the window settling on the navigator");
        if (!settled)
            faults << QStringLiteral("link %1, trees %2 %3 (asked for: %10 %11), values %4 %5, transfer %6, values load %7, self test %8 %9")
                          .arg(LinkUp())
                          .arg(ParametersSet->LoadedFromDevice())
                          .arg(ConfigurationSet->LoadedFromDevice())
                          .arg(ParametersSet->ValuesPresent())
                          .arg(ConfigurationSet->ValuesPresent())
                          .arg(data->IsFileSendActive())
                          .arg(data->GetOperationState(OP_PARAMS_LOAD))
                          .arg(form->SelfTestRunning())
                          .arg(form->m_nSelfTestResult)
                          .arg(ParametersSet->TreeRequestPending())
                          .arg(ConfigurationSet->TreeRequestPending())
                   + QStringLiteral("; automatic load %1, modes %2 %3, write %4, configuration page %5, programming %6")
                         .arg(form->AutoParamsLoad.isActive())
                         .arg(ParametersSet->DataBuffer() ? ParametersSet->DataBuffer()->Mode() : -1)
                         .arg(ConfigurationSet->DataBuffer() ? ConfigurationSet->DataBuffer()->Mode() : -1)
                         .arg(data->GetOperationState(OP_PARAMS_SAVE))
                         .arg(form->FuncPages->isTabVisible(form->FuncPages->indexOf(form->ConfigurationPage)))
                         .arg(data->IsProgrammingActive())
                   + QStringLiteral("; boxes: ") + BoxTextsFrom(std::max<qsizetype>(0, boxes.boxes.size() - 6));
        return settled;
    }
    bool Swapped() const { return swapped; }
    const Job& job() const { return *current; }
    void EveryPoint(const Job& job);

    // ---- the runs ----

    struct Counts {
        int boxes = 0, dialogs = 0, marks = 0;
    };
    // One run of the job with the change at point; false when it could not start.
    bool Run(const Point& point)
    {
        boxes.answers.clear();
        dialogs.saveNames.clear();
        dialogs.openFiles.clear();
        dialogs.folders.clear();
        dialogs.printAnswers.clear();
        dialogs.printRanges.clear();
        armed = false;
        if (!FirstNavigator())
            return false;
        at = point;
        counts = Counts();
        swapped = hung = false;
        actedOnSecond = 0;
        work = nullptr;
        workOccasion = nullptr;
        workAtSwap.clear();
        faults.clear();
        boxesAtSwap = 0;
        armed = true;
        job().steps(*this);
        armed = false;
        // Whatever the job left running ends by itself.
        Wait(
            [&] {
                for (int op : job().operations)
                    if (data->GetOperationState(op) == OP_ACTION_START)
                        return false;
                return !data->IsFileSendActive();
            },
            "the job's operations");
        return true;
    }
    // What the run owed, as faults.
    void Check()
    {
        if (!swapped)
            return;
        // Steps need not give the event loop a turn after the change: the
        // question may still be owed, and the far end is read after it.
        if (!workAtSwap.isEmpty() && workOccasion)
            Wait([&] { return endTold && workOccasion(); }, "the occasion of the question about the unsaved work");
        const FarEnd now = Capture(sim);
        if (!(actedOnSecond & OnValues) && now.values != cameWith.values)
            faults << QStringLiteral("the second navigator's values changed: %1 (it came with %2)").arg(now.values, cameWith.values);
        if (!(actedOnSecond & OnMask) && now.mask != cameWith.mask)
            faults << QStringLiteral("the second navigator's log mask changed: %1 (it came with %2)").arg(now.mask, cameWith.mask);
        if (!(actedOnSecond & OnFlash) && now.flash != cameWith.flash)
            faults << QStringLiteral("the second navigator's flash changed: %1").arg(now.flash);
        if (!(actedOnSecond & OnFiles) && now.files != cameWith.files) {
            QStringList changed;
            for (auto it = now.files.cbegin(); it != now.files.cend(); ++it)
                if (cameWith.files.value(it.key()) != it.value())
                    changed << it.key();
            for (const QString& name : cameWith.files.keys())
                if (!now.files.contains(name))
                    changed << name + QStringLiteral(" (gone)");
            faults << QStringLiteral("the second navigator's files changed: ") + changed.join(QLatin1Char(' '));
        }
        if (!workAtSwap.isEmpty()) {
            // Once unprompted, in the step the change came in; a later command
            // of the user's on the work (a save, a close) may ask its own.
            int asked = 0, unprompted = 0;
            for (qsizetype i = boxesAtSwap; i < boxes.boxes.size(); ++i) {
                if (!boxes.boxes[i].text.contains(workAtSwap))
                    continue;
                ++asked;
                unprompted += (boxes.boxes[i].flags & MB_TYPEMASK) != MB_OK && boxMarks.value(i, -1) == marksAtSwap;
            }
            // Saved by the user after the change, it need not be asked about.
            const bool savedSince = !work || work().isEmpty();
            if (unprompted > 1 || (asked == 0 && !savedSince))
                faults << QStringLiteral("the unsaved work \"%1\" asked about %2 times: %3")
                              .arg(workAtSwap)
                              .arg(asked)
                              .arg(BoxTextsFrom(boxesAtSwap));
            // A question about kept values names what the user set, not what
            // the next navigator's tree has under the same ID.
            for (qsizetype i = boxesAtSwap; i < boxes.boxes.size(); ++i)
                if (boxes.boxes[i].text.startsWith(Texts.Text(151)) && !boxes.boxes[i].text.contains(workAtSwap))
                    faults << QStringLiteral("the kept values asked about without the unsaved work \"%1\": %2")
                                  .arg(workAtSwap, boxes.boxes[i].text.simplified());
        }
    }
    QString Ends() const
    {
        static const char* const states[] = {"-", "running", "done", "failed"};
        QStringList out;
        for (int op : job().operations) {
            const int state = data->GetOperationState(op);
            out << QLatin1String(state >= 0 && state <= 3 ? states[state] : "?");
        }
        return out.join(QLatin1Char('/'));
    }
    QString BoxTextsFrom(qsizetype first) const
    {
        QStringList out;
        for (qsizetype i = first; i < boxes.boxes.size(); ++i)
            out << QStringLiteral("[%1]").arg(boxes.boxes[i].text.simplified());
        return out.join(QLatin1Char(' '));
    }

    Counts counts;
    QStringList faults;
    bool hung = false;

private:
    void At(Point::Kind kind)
    {
        if (!armed)
            return;
        if (kind == Point::Box)
            boxMarks.insert(boxes.boxes.size() - 1, counts.marks);
        int& n = kind == Point::Box ? counts.boxes : kind == Point::Dialog ? counts.dialogs : counts.marks;
        ++n;
        if (at.kind == kind && at.index == n && !swapped)
            SwapUnder();
    }
    // The session ends and the second navigator comes on the line; a box or
    // dialog open now then has its answer taken after that.
    void SwapUnder()
    {
        swapped = true;
        workAtSwap = work ? work() : QString();
        boxesAtSwap = boxes.boxes.size();
        marksAtSwap = counts.marks;
        endTold = false;
        QObject::connect(&data->Session(), &TNavigatorSession::ended, [this] { endTold = true; });
        const uint32_t before = data->NavigatorSession();
        if (!sim.ok(QStringLiteral("swap ") + SetupFile("second.cmds"))) {
            faults << QStringLiteral("the simulator refused the swap");
            return;
        }
        Wait([&] { return data->NavigatorSession() != before; }, "the session's end at the swap");
    }

    FarEnd cameWith;
    const Job* current = nullptr;
    Point at;
    bool armed = false;
    bool swapped = false;
    unsigned actedOnSecond = 0;
    std::function<QString()> work;
    std::function<bool()> workOccasion;
    bool endTold = false;
    QString workAtSwap;
    qsizetype boxesAtSwap = 0;
    int marksAtSwap = 0;
    // The steps done when each box opened, by its place in boxes.boxes.
    QHash<qsizetype, int> boxMarks;
    ExecBoundHook previousHook;
};

// Every point of the job, each once: a run without the change counts them.
void SessionChange::EveryPoint(const Job& job)
{
    current = &job;
    if (job.bench) {
        Stop();
        ASSERT_NO_FATAL_FAILURE(Start(true));
    }
    ASSERT_TRUE(Settled()) << faults.join('\n').toStdString();
    const qsizetype cleanFirst = boxes.boxes.size();
    ASSERT_TRUE(Run(Point{})) << faults.join('\n').toStdString();
    ASSERT_FALSE(hung) << Ends().toStdString() << ": " << faults.join('\n').toStdString();
    const Counts all = counts;
    // Without a change the job does what the README says.
    EXPECT_FALSE(Ends().contains(QStringLiteral("failed"))) << job.name << " without a change: " << Ends().toStdString()
                                                           << "; " << BoxTextsFrom(cleanFirst).toStdString();
    std::cout << job.name << ": " << all.boxes << " boxes, " << all.dialogs << " dialogs, " << all.marks
              << " steps; without a change: " << Ends().toStdString() << "; " << BoxTextsFrom(cleanFirst).toStdString()
              << std::endl;
    std::vector<Point> points;
    for (int k = 1; k <= all.boxes; ++k)
        points.push_back({Point::Box, k});
    for (int k = 1; k <= all.dialogs; ++k)
        points.push_back({Point::Dialog, k});
    for (int k = 1; k <= all.marks; ++k)
        points.push_back({Point::Mark, k});
    // KESTRIN_HARNESS_POINT="box 2" runs that point alone, to follow one failure.
    const QString only = qEnvironmentVariable("KESTRIN_HARNESS_POINT");
    for (const Point& point : points) {
        if (!only.isEmpty() && point.Name() != only)
            continue;
        SCOPED_TRACE(point.Name().toStdString());
        const qsizetype first = boxes.boxes.size();
        if (!Run(point)) {
            // What the run before this one left: Kestrin and the simulator start again for the next.
            ADD_FAILURE() << "after the run before, the first navigator coming again was not taken up: "
                          << faults.join('\n').toStdString();
            std::cout << job.name << " / " << point.Name().toStdString()
                      << ": not run; after the run before, the first navigator coming again was not taken up: "
                      << faults.join(QStringLiteral("; ")).toStdString() << std::endl;
            Stop();
            ASSERT_NO_FATAL_FAILURE(Start(job.bench));
            ASSERT_TRUE(Settled()) << faults.join('\n').toStdString();
            ASSERT_TRUE(Run(point)) << faults.join('\n').toStdString();
        }
        Check();
        std::cout << job.name << " / " << point.Name().toStdString() << ": " << Ends().toStdString()
                  << (faults.isEmpty() ? "" : "; ") << faults.join(QStringLiteral("; ")).toStdString()
                  << (only.isEmpty() ? std::string() : "; boxes: " + BoxTextsFrom(first).toStdString()) << std::endl;
        EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString() << "\nboxes: " << BoxTextsFrom(first).toStdString();
        if (hung) {
            // The other points still run: Kestrin and the simulator start again.
            Stop();
            ASSERT_NO_FATAL_FAILURE(Start(job.bench));
            ASSERT_TRUE(Settled()) << faults.join('\n').toStdString();
        }
    }
}

// ---- the jobs ----

int FirmwareRowOf(SessionChange& h, const QString& name)
{
    return h.FirmwareRow(name);
}

void Program(SessionChange& h, const char* file, unsigned acts)
{
    const QString name = QLatin1String(file);
    h.form->FuncPages->setCurrentWidget(h.form->ProgrammingPage);
    h.form->ReadDirBtn->click();
    if (!h.Wait([&] { return FirmwareRowOf(h, name) > 0; }, "the firmware folder's scan"))
        return;
    h.Mark();
    h.form->ListTbl->setCurrentCell(FirmwareRowOf(h, name) - 1, 1);
    auto* indicator = qobject_cast<TProgrammingIndicator*>(h.program->Windows().ProgrammingIndicator);
    if (!indicator)
        return;
    h.Acting(acts);
    bool cancelled = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        cancelled = true;
        indicator->CancelBtnClick();
    });
    watchdog.start(Patience);
    h.form->ProgramBtn->click();
    watchdog.stop();
    if (cancelled)
        h.faults << QStringLiteral("no end: the run, cancelled by the test");
    h.Mark();
    h.Settled();
}

CNumericEdit* EditorIn(SessionChange& h, CNavigatorParameters* set, QTreeWidget* tree, uint32_t id)
{
    NAVIGATOR_PARAMETER* p = set->GetParameter(id);
    if (!p || !p->Node)
        return nullptr;
    tree->setCurrentItem(p->Node);
    return qobject_cast<CNumericEdit*>(h.form->m_pValueEditor.data());
}

struct ValuesPage {
    CNavigatorParameters* set;
    QWidget* page;
    QTreeWidget* TMainForm::*tree;
    QPushButton* TMainForm::*read;
    QPushButton* TMainForm::*save;
    QPushButton* TMainForm::*fileWrite;
    QPushButton* TMainForm::*fileRead;
};

// Read from the navigator, typed, written, saved to a file, typed over, loaded from it.
void Values(SessionChange& h, const ValuesPage& page)
{
    TMainForm& f = *h.form;
    QTreeWidget* tree = f.*page.tree;
    h.form->FuncPages->setCurrentWidget(page.page);
    (f.*page.read)->click();
    h.Wait([&] { return h.data->GetOperationState(OP_PARAMS_LOAD) != OP_ACTION_START; }, "the values' read");
    h.Mark();
    // Typed and not written: the first such value names the question, by
    // its name in the tree it was typed in. Kept while another navigator's
    // tree is shown, it is still unsaved.
    CNavigatorParameters* set = page.set;
    h.Work([set, typed = QString()]() mutable {
        for (uint32_t id : {1u, 12u})
            if (NAVIGATOR_PARAMETER* p = set->GetParameter(id); p && p->State == PS_CHANGED)
                return typed = p->GetFullName();
        return set->KeptValuesCount() > 0 ? typed : QString();
    }, [set] {
        // Asked about when the next navigator's tree has come; its fetch
        // waits for the navigator's status report after any transfer.
        return set->LoadedFromDevice() && !set->TreeRequestPending();
    });
    for (const auto& [id, text] : {std::pair{1u, "4321"}, std::pair{12u, "1234"}})
        if (CNumericEdit* edit = EditorIn(h, page.set, tree, id))
            edit->SetEditText(QLatin1String(text));
    if (NAVIGATOR_PARAMETER* other = page.set->GetParameter(2))
        tree->setCurrentItem(other->Node);
    h.Mark();
    h.Acting(OnValues);
    (f.*page.save)->click();
    h.Wait([&] { return h.data->GetOperationState(OP_PARAMS_SAVE) != OP_ACTION_START; }, "the values' write");
    h.Mark();
    const QString values = h.dir.filePath(QStringLiteral("values.par"));
    h.dialogs.saveNames.push_back(values);
    (f.*page.fileWrite)->click();
    h.Mark();
    if (CNumericEdit* edit = EditorIn(h, page.set, tree, 1))
        edit->SetEditText(QStringLiteral("7"));
    if (NAVIGATOR_PARAMETER* other = page.set->GetParameter(2))
        tree->setCurrentItem(other->Node);
    h.Mark();
    h.dialogs.openFiles.push_back({values});
    (f.*page.fileRead)->click();
}

// The results brought up to date, then the self test run again.
void SelfTest(SessionChange& h)
{
    const auto ended = [&] {
        return h.data->GetOperationState(OP_SELF_TEST_UPDATE) != OP_ACTION_START
            && h.data->GetOperationState(OP_SELF_TEST) != OP_ACTION_START && !h.form->SelfTestRunning();
    };
    h.form->FuncPages->setCurrentWidget(h.form->TestingPage);
    h.form->TestUpdateBtn->click();
    h.Wait(ended, "the self test's update");
    h.Mark();
    h.form->Item("RunSelfTestItem")->trigger();
    h.Wait(ended, "the self test");
}

// The report of the self test saved, then printed from the arrow beside "Save results".
void Report(SessionChange& h)
{
    ASSERT_TRUE(h.sim.ok(QStringLiteral("selftest result 0x13 2 no antenna")));
    h.form->Item("RunSelfTestItem")->trigger();
    h.Wait(
        [&] {
            return h.data->GetOperationState(OP_SELF_TEST) != OP_ACTION_START
                && h.data->GetOperationState(OP_SELF_TEST_UPDATE) != OP_ACTION_START && !h.form->SelfTestRunning();
        },
        "the self test");
    const QString report = h.dir.filePath(QStringLiteral("report.str"));
    QFile::remove(report);
    h.Work([report] { return QFileInfo::exists(report) ? QString() : QStringLiteral("The test results of "); });
    h.Mark();
    h.dialogs.saveNames.push_back(report);
    h.form->SaveSelfTestResultsBtnClick();
    h.Mark();
    DataPrinter().setOutputFormat(QPrinter::PdfFormat);
    DataPrinter().setOutputFileName(h.dir.filePath(QStringLiteral("report.pdf")));
    h.dialogs.printAnswers.push_back(true);
    h.form->PrintTestResultsBtn->click();
}

// Commands inside a modal window: action runs once it is up and closes it.
// A window still open after them is a fault, ended here: its loop would
// otherwise hold the run with nothing left to close it.
void InsideModal(SessionChange& h, const char* className, const std::function<void(QWidget*)>& action,
                 const std::function<void()>& open)
{
    bool ran = false;
    QWidget* before = QApplication::activeModalWidget();
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* window = QApplication::activeModalWidget();
        if (!window || window == before || ran || !window->inherits(className))
            return;
        ran = true;
        poll.stop();
        QPointer<QWidget> alive(window);
        action(window);
        auto* dialog = qobject_cast<QDialog*>(alive.data());
        if (dialog && dialog->isVisible()) {
            h.faults << QStringLiteral("the %1 stayed open after the job closed it").arg(QLatin1String(className));
            // Without its close event: no question of its own holds it again.
            dialog->QDialog::done(QDialog::Rejected);
        }
    });
    poll.start();
    expectedModals << QLatin1String(className);
    const qsizetype expected = expectedModals.size();
    open();
    // Not opened after all: the next dialog is not taken for this one.
    if (expectedModals.size() == expected)
        expectedModals.removeLast();
}

// One file from the navigator to the PC, one from the PC to the navigator.
void Commander(SessionChange& h)
{
    const QString pc = h.dir.filePath(QStringLiteral("pc"));
    QDir(pc).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(pc));
    {
        QFile f(pc + QStringLiteral("/upload.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("uploaded from the PC\r\n");
    }
    auto* commander = qobject_cast<TResourceCommanderForm*>(h.program->Windows().ResourceCommanderForm);
    ASSERT_NE(commander, nullptr);
    commander->runFileNameDialog = [](TFileNameForm&) { return int(QDialog::Accepted); };
    InsideModal(
        h, "TResourceCommanderForm",
        [&](QWidget*) {
            auto listedNow = [&] {
                return !commander->WaitForRespond.isActive() && commander->m_nQueuedListRequest < 0 && !h.data->IsFileSendActive();
            };
            auto rowOf = [&](const QString& name) {
                for (int r = 1; r < commander->NavigatorList->rowCount(); ++r)
                    if (commander->NavigatorList->item(r, 0) && commander->NavigatorList->item(r, 0)->text() == name)
                        return r;
                return -1;
            };
            commander->ComputerPositionEdit->setText(pc);
            commander->SetComputerFolder(pc);
            h.Wait(listedNow, "the navigator's listing");
            h.Mark();
            QFocusEvent in(QEvent::FocusIn);
            if (rowOf(QStringLiteral("NOTES.TXT")) > 0) {
                commander->NavigatorList->setFocus();
                QApplication::sendEvent(commander->NavigatorList, &in);
                commander->m_nMouseRow = rowOf(QStringLiteral("NOTES.TXT"));
                commander->MassFilesOperation(0);
                h.Wait(listedNow, "the copy to the PC");
            }
            h.Mark();
            auto* model = static_cast<QFileSystemModel*>(commander->ComputerList->model());
            const QString file = pc + QStringLiteral("/upload.txt");
            if (h.Wait([&] { return model->index(file).isValid(); }, "the PC's listing")) {
                commander->ComputerList->selectionModel()->select(
                    model->index(file), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                commander->ComputerList->selectionModel()->setCurrentIndex(model->index(file), QItemSelectionModel::NoUpdate);
                commander->ComputerList->setFocus();
                QApplication::sendEvent(commander->ComputerList, &in);
                h.Acting(OnFiles);
                commander->MassFilesOperation(0);
                h.Wait(listedNow, "the copy to the navigator");
            }
            commander->close();
        },
        [&] { h.form->Item("ResourcesFilesItem")->trigger(); });
}

// A file of the navigator opened from the commander in the resource file
// editor, edited, saved, edited again and left with "Save changes?".
void ResourceEditor(SessionChange& h)
{
    auto* commander = qobject_cast<TResourceCommanderForm*>(h.program->Windows().ResourceCommanderForm);
    ASSERT_NE(commander, nullptr);
    InsideModal(
        h, "TResourceCommanderForm",
        [&](QWidget*) {
            auto listedNow = [&] {
                return !commander->WaitForRespond.isActive() && commander->m_nQueuedListRequest < 0 && !h.data->IsFileSendActive();
            };
            h.Wait(listedNow, "the navigator's listing");
            int row = -1;
            for (int r = 1; r < commander->NavigatorList->rowCount(); ++r)
                if (commander->NavigatorList->item(r, 0) && commander->NavigatorList->item(r, 0)->text() == QStringLiteral("NOTES.TXT"))
                    row = r;
            h.Mark();
            if (row > 0) {
                commander->NavigatorList->setFocus();
                QFocusEvent in(QEvent::FocusIn);
                QApplication::sendEvent(commander->NavigatorList, &in);
                commander->m_nMouseRow = row;
                InsideModal(
                    h, "TResourceEditorForm",
                    [&](QWidget* window) {
                        auto* editor = qobject_cast<TResourceEditorForm*>(window);
                        if (!editor)
                            return;
                        auto type = [&](const char* text) {
                            QTextCursor c(editor->TXTEdit->document());
                            c.movePosition(QTextCursor::End);
                            c.insertText(QLatin1String(text));
                        };
                        QPointer<TResourceEditorForm> alive(editor);
                        h.Work([alive] { return alive && alive->IsModified() ? QStringLiteral("NOTES.TXT") : QString(); });
                        type("\nedited once");
                        h.Mark();
                        h.Acting(OnFiles);
                        editor->SaveItemClick();
                        h.Wait([&] { return h.data->GetOperationState(OP_SEND_DATA_FILE) != OP_ACTION_START; }, "the save");
                        h.Mark();
                        if (!alive)
                            return;
                        type("\nedited twice");
                        h.Mark();
                        editor->close();
                        // Kept open with the edits, as the navigator changed under the
                        // question: the user closes it again and gives them up.
                        if (alive && alive->isVisible() && alive->IsModified()) {
                            h.boxes.Push(IDNO);
                            alive->close();
                        }
                    },
                    [&] { commander->ViewOrEditFile(true); });
            }
            commander->close();
        },
        [&] { h.form->Item("ResourcesFilesItem")->trigger(); });
}

// The navigator's logs shown, the debug information's monitors on, one log hidden.
void LogsAndMonitors(SessionChange& h)
{
    QAction* logs = h.form->Item("NavigatorLogsAndConsoleItem");
    if (!logs->isChecked())
        logs->trigger();
    h.Mark();
    h.form->Item("DebugInformationItem")->setChecked(true);
    h.form->DebugInformationItemClick();
    h.Wait([&] { return h.sim.command(QStringLiteral("stateword")) != QStringLiteral("OK 0"); }, "the monitors' state word");
    h.Mark();
    CLogActivityMaskSaver& saver = h.program->Windows().LogsFormN->MaskSaver();
    h.Acting(OnMask);
    saver.HideLog(2);
    h.Wait([&] { return !saver.IsRequestPending() && !saver.IsTimerActive(); }, "the log mask's write");
    h.Mark();
    h.form->Item("DebugInformationItem")->setChecked(false);
    h.form->DebugInformationItemClick();
    logs->trigger();
}

// With the bench: every test run, the report saved and printed.
void BenchRun(SessionChange& h)
{
    h.form->FuncPages->setCurrentWidget(h.form->TestingPage);
    h.Acting(OnMask);
    h.form->RunAllTestsBtn->click();
    h.Wait([&] { return h.data->GetOperationState(OP_BENCH_TEST) != OP_ACTION_START; }, "the bench run");
    h.Wait([&] { return !h.form->SecondaryRequests.isActive() && !h.form->RespondWaiting.isActive(); }, "the put-backs");
    const QString report = h.dir.filePath(QStringLiteral("bench.str"));
    QFile::remove(report);
    h.Work([report] { return QFileInfo::exists(report) ? QString() : QStringLiteral("The test results of "); });
    h.Mark();
    h.dialogs.saveNames.push_back(report);
    h.form->SaveSelfTestResultsBtnClick();
    h.Mark();
    DataPrinter().setOutputFormat(QPrinter::PdfFormat);
    DataPrinter().setOutputFileName(h.dir.filePath(QStringLiteral("bench.pdf")));
    h.dialogs.printAnswers.push_back(true);
    h.form->PrintTestResultsBtn->click();
}

// The Script page: a new project (its folder chosen, a first route offered), saved.
void ScriptsEditor(SessionChange& h)
{
    TScriptsEditorForm* editor = h.program->Windows().ScriptsEditorForm;
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->AutoinformerPage, nullptr);
    h.form->FuncPages->setCurrentWidget(editor->AutoinformerPage);
    h.Mark();
    static int made = 0;
    const QString project = h.dir.filePath(QStringLiteral("project%1").arg(++made));
    h.dialogs.folders.push_back(project);
    editor->NewItemClick(nullptr);
    h.Mark();
    editor->BtnSaveClick();
    h.Mark();
    h.form->FuncPages->setCurrentWidget(h.form->TestingPage);
}

// One ctest case each, so that ctest -j runs them side by side.
TEST_F(SessionChange, ProgramHex)
{
    EveryPoint({"ProgramHex", false, {OP_NAV_PROGRAM}, [](SessionChange& h) { Program(h, "Q80demo.hex", OnFlash | OnFiles | OnValues); }});
}
TEST_F(SessionChange, ProgramZip)
{
    EveryPoint({"ProgramZip", false, {OP_NAV_PROGRAM},
                [](SessionChange& h) { Program(h, "Q80demo_pkg.zip", OnFlash | OnFiles | OnValues); }});
}
TEST_F(SessionChange, ProgramValues)
{
    EveryPoint({"ProgramValues", false, {OP_NAV_PROGRAM},
                [](SessionChange& h) { Program(h, "Q80demo_values.vzq", OnFlash | OnFiles | OnValues); }});
}
TEST_F(SessionChange, Parameters)
{
    EveryPoint({"Parameters", false, {OP_PARAMS_LOAD, OP_PARAMS_SAVE}, [](SessionChange& h) {
                    Values(h, {ParametersSet, h.form->NewParametersPage, &TMainForm::ParametersTree,
                               &TMainForm::NavigatorReadBtn, &TMainForm::NavigatorSaveBtn, &TMainForm::ParamsFileWriteBtn,
                               &TMainForm::ParamsFileReadBtn});
                }});
}
TEST_F(SessionChange, Configuration)
{
    EveryPoint({"Configuration", false, {OP_PARAMS_LOAD, OP_PARAMS_SAVE}, [](SessionChange& h) {
                    Values(h, {ConfigurationSet, h.form->ConfigurationPage, &TMainForm::ConfTree,
                               &TMainForm::ConfNavigatorReadBtn, &TMainForm::ConfNavigatorSaveBtn, &TMainForm::ConfFileWriteBtn,
                               &TMainForm::ConfFileReadBtn});
                }});
}
TEST_F(SessionChange, SelfTest)
{
    EveryPoint({"SelfTest", false, {OP_SELF_TEST, OP_SELF_TEST_UPDATE}, SelfTest});
}
TEST_F(SessionChange, Report)
{
    EveryPoint({"Report", false, {OP_SELF_TEST, OP_SELF_TEST_UPDATE}, Report});
}
TEST_F(SessionChange, Commander)
{
    EveryPoint({"Commander", false, {OP_SEND_DATA_FILE}, Commander});
}
TEST_F(SessionChange, ResourceEditor)
{
    EveryPoint({"ResourceEditor", false, {OP_SEND_DATA_FILE}, ResourceEditor});
}
TEST_F(SessionChange, LogsAndMonitors)
{
    EveryPoint({"LogsAndMonitors", false, {}, LogsAndMonitors});
}
TEST_F(SessionChange, BenchRun)
{
    EveryPoint({"BenchRun", true, {OP_BENCH_TEST}, BenchRun});
}
TEST_F(SessionChange, ScriptsEditor)
{
    EveryPoint({"ScriptsEditor", false, {}, ScriptsEditor});
}

} // namespace
