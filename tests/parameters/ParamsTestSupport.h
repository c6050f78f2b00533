/*
 * Gives parameter tests a ready CNavigatorParameters with its surroundings replaced by recorders.
 * ParamsFixture builds the set on a buffer, points it at a temporary folder and attaches a tree
 * root; a test then writes description files, loads them and looks at the log lines, exit
 * statuses, boxes and tree texts that were collected. Derived fixtures change the setup by
 * overriding arguments, wantData and kind, which SetUp reads before it creates the objects. The
 * load log and the fatal exit handler are global hooks, so they are put back after every test.
 */
#pragma once
// Shared by the parameter-set tests: a set bound to a root node, description
// files in a temporary folder, the load history and the message boxes
// recorded, and the fatal exit caught.

#include "library/MessagesSystem.h"
#include "link/DataM.h"
#include "link/MonitoringServices.h"
#include "parameters/NavigatorDataBuffer.h"
#include "parameters/NavigatorParameters.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

// GoogleTest picks this overload up for QString, so failed comparisons print readable text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// Reuses an existing application object, which must then be a QApplication for the cast to hold.
// The platform variable is set before construction because Qt chooses its platform plugin there.
// The arguments are static because QApplication keeps referring to them.
inline QApplication& TestGuiApplication()
{
    static int argc = 1;
    static char name[] = "kestrin_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
    }
    return *static_cast<QApplication*>(QCoreApplication::instance());
}

// Lines of an expected file or report.
inline QStringList Lines(std::initializer_list<const char*> l)
{
    QStringList out;
    for (const char* s : l)
        out << QString::fromUtf8(s);
    return out;
}

struct LoadLogLine {
    int page;
    int code;
    QString text;
};

class RecordingLoadLog final : public IParamsLoadLog {
public:
    void AddLine(int page, int code, const QString& text) override { lines.push_back({page, code, text}); }
    std::vector<LoadLogLine> lines;
};

// A fatal exit ends the test's load instead of the program.
struct FatalExitRecorder {
    // The handler captures this object, so the destructor must remove it. The destructor also
    // resets the test faults, so a fault set by one test does not reach the next.
    FatalExitRecorder()
    {
        CNavigatorParameters::SetFatalExit([this](int status) { statuses.push_back(status); });
    }
    ~FatalExitRecorder()
    {
        CNavigatorParameters::SetFatalExit({});
        CNavigatorParameters::TestFaults() = {};
    }
    std::vector<int> statuses;
};

class ParamsFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        TestGuiApplication();
        ASSERT_TRUE(dir.isValid());
        SetParamsLoadLog(&log);
        // TData is made only for fixtures that pass arguments or ask for it; otherwise data stays
        // null. The first list entry stands in the program path's place and lies in the temporary
        // folder.
        if (!arguments().isEmpty() || wantData())
            data = std::make_unique<TData>(QStringList{dir.filePath(QStringLiteral("kestrin"))} + arguments());
        set = std::make_unique<CNavigatorParameters>(&buffer, kind());
        set->SetDescriptionFolder(dir.path());
        tree = std::make_unique<QTreeWidget>();
        tree->setColumnCount(1);
        root = new QTreeWidgetItem(tree.get());
        root->setText(0, QStringLiteral("Navigator"));
        set->AttachTree(root, [this] { ++treeLoaded; });
    }
    void TearDown() override
    {
        // The set lets go of the tree and the callback before either is destroyed. The root item
        // belongs to the tree and goes with it, so root must not be used after this.
        set->AttachTree(nullptr, {});
        set.reset();
        tree.reset();
        data.reset();
        SetParamsLoadLog(nullptr);
    }
    virtual QStringList arguments() const { return {}; }
    virtual bool wantData() const { return false; }
    virtual int kind() const { return 0; }

    QString path(bool fromDevice = false) const { return set->DescriptionFileName(fromDevice); }
    // Lines joined by CR LF, in Windows-1251.
    void writeDescription(const QStringList& lines, bool fromDevice = false)
    {
        QFile f(path(fromDevice));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(kestrin::toCp1251(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
    }
    // A file that cannot be opened gives an empty array, the same as an empty file.
    QByteArray readDescription(bool fromDevice = false) const
    {
        QFile f(path(fromDevice));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A section of a parameter from "key=value" lines.
    static QStringList section(uint32_t id, const QStringList& keys)
    {
        return QStringList{QStringLiteral("[PARAMETER_%1]").arg(id)} + keys;
    }
    std::vector<int> historyCodes() const
    {
        std::vector<int> codes;
        for (const auto& l : log.lines)
            codes.push_back(l.code);
        return codes;
    }
    QStringList childTexts(QTreeWidgetItem* node) const
    {
        QStringList out;
        for (int i = 0; i < node->childCount(); ++i)
            out << node->child(i)->text(0);
        return out;
    }

    QTemporaryDir dir;
    RecordingLoadLog log;
    kestrin::CScriptedResponder responder;
    // Declared after responder, so it is destroyed first and never outlives the object it refers
    // to.
    kestrin::ScopedResponder scope{responder};
    FatalExitRecorder fatal;
    std::unique_ptr<TData> data;
    CNavigatorDataBuffer buffer;
    std::unique_ptr<CNavigatorParameters> set;
    std::unique_ptr<QTreeWidget> tree;
    QTreeWidgetItem* root = nullptr;
    int treeLoaded = 0;
};

// The same, in tree editing mode.
class EditingParamsFixture : public ParamsFixture {
public:
    // A non-empty list is enough to make SetUp create TData, which receives the switch.
    QStringList arguments() const override { return {QStringLiteral("/EditParamsTree")}; }
};
