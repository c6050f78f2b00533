/*
 * Lets script tests run without the real program by standing in for its host, project paths and
 * image list. The two documents and the installed host, paths and responder are reached through
 * free functions and outlive a single test, so ScriptTest puts its own in place in SetUp and takes
 * them out in TearDown. Templates pass through a file in the temporary program folder, routes are
 * read straight from memory.
 */
#pragma once
// A program around the script documents: flags, settings, a program folder
// and project folders in a temporary directory, and a recorder of the boxes
// (internal errors among them).

#include "library/MessagesSystem.h"
#include "scripts/Script.h"
#include "scripts/ScriptNodes.h"
#include "scripts/ScriptTmplItem.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace kestrin::test {

struct FakeScriptHost : CScriptHost {
    bool editTemplate = false;
    bool freeEnable = false;
    QMap<QString, QString> settings;
    // Has to end in a slash, because file names are appended to it directly.
    QString folder;

    bool EditScriptTemplate() const override { return editTemplate; }
    bool ScriptFreeEnable() const override { return freeEnable; }
    QString ReadAutoinformer(const QString& key, const QString& def) const override
    {
        return settings.value(key, def);
    }
    QString ProgramFolder() const override { return folder; }
};

struct FakeProjectPaths : CScriptProjectPaths {
    QString device = QStringLiteral("quavix");
    QString pc;
    QString DeviceProjectPath() const override { return device; }
    QString PcProjectFolder() const override { return pc; }
    // The flag picks the root: with the default device, true gives "quavix/wave", and false gives
    // the wave folder under pc.
    QString WavePath(bool onDevice) const override { return onDevice ? device + "/wave" : pc + "/wave"; }
    QString TxtPath(bool onDevice) const override { return onDevice ? device + "/txt" : pc + "/txt"; }
};

// Keeps only a count, starting at 2, and the paths asked for. DeleteFrom(1) cuts the count to 1,
// while an index past the end changes nothing.
struct FakeImageList : CScriptImageList {
    int count = 2;
    QStringList loaded;
    int Count() const override { return count; }
    void DeleteFrom(int index) override { count = std::min(count, index); }
    int AddBitmapFile(const QString& path) override
    {
        // Recorded before the check, so loaded also lists files that do not exist. A file that
        // exists gets the old count as its index: 2 for the first one, after which the count is 3.
        loaded << path;
        if (!QFile::exists(path))
            return -1;
        return count++;
    }
};

inline QString DataPath(const QString& name)
{
    // Needs KESTRIN_SOURCE_DIR in the environment. Without it the path starts at the file system's
    // root.
    return qEnvironmentVariable("KESTRIN_SOURCE_DIR") + QStringLiteral("/tests/scripts/data/") + name;
}

// A file that cannot be opened gives an empty array and no test failure, so a wrong name shows
// only in later checks.
inline QByteArray ReadData(const QString& name)
{
    QFile f(DataPath(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The first call has no buffer and only measures, the second fills a buffer of that size.
// Measuring is done with flags 0, so the expectation fails if the given flags change the length.
inline QByteArray WriteDocument(CScriptBaseItem& node, int flags = 0)
{
    const int n = node.ConvertToText(nullptr, 0, 0);
    QByteArray out(n, '\0');
    const int again = node.ConvertToText(out.data(), n, flags);
    EXPECT_EQ(again, n);
    return out;
}

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        host.folder = dir.path() + QStringLiteral("/");
        paths.pc = dir.path() + QStringLiteral("/project");
        QDir().mkpath(paths.pc + QStringLiteral("/wave"));
        SetScriptHost(&host);
        SetScriptProjectPaths(&paths);
        scope = std::make_unique<ScopedResponder>(responder);
        ScriptDocument().Clear(false);
        TemplateDocument().Clear(false);
    }

    void TearDown() override
    {
        // The documents are emptied while the fakes are still installed. The fakes are then
        // withdrawn before the fixture's members are destroyed, so no pointer to them stays
        // behind.
        ScriptDocument().Clear(false);
        TemplateDocument().Clear(false);
        scope.reset();
        SetScriptProjectPaths(nullptr);
        SetScriptHost(nullptr);
    }

    // Loads a template text the way the program loads its template file.
    bool LoadTemplate(const QByteArray& text, CScriptImageList* images = nullptr)
    {
        ScriptDocument().Clear(false);
        QFile f(host.folder + QStringLiteral("AutoInformer.stmp"));
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
            return false;
        // QFile buffers its writes, so the file is closed before the loader opens it by path and
        // could find it short.
        f.close();
        return TemplateDocument().LoadTemplateFile(false, images);
    }

    bool LoadFixtureTemplate() { return LoadTemplate(ReadData(QStringLiteral("AutoInformer.stmp"))); }

    int LoadRoute(const QByteArray& text)
    {
        return ScriptDocument().FillByText(text.constData(), int(text.size()), nullptr);
    }

    // Makes the folders on the way. Opening for writing truncates, so a file already there ends up
    // empty.
    void TouchFile(const QString& path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    QStringList BoxTexts() const
    {
        QStringList out;
        for (const auto& b : responder.boxes)
            out << b.text;
        return out;
    }

    bool SomeBoxContains(const QString& part) const
    {
        for (const auto& b : responder.boxes)
            if (b.text.contains(part))
                return true;
        return false;
    }

    // Null as well when the path leads to a node of another type.
    CScriptTmplItem* TemplateNode(const QByteArray& path)
    {
        QByteArray last;
        return dynamic_cast<CScriptTmplItem*>(CScriptBaseItem::ResolvePath(&TemplateDocument(), path, last, false));
    }

    QTemporaryDir dir;
    FakeScriptHost host;
    FakeProjectPaths paths;
    CScriptedResponder responder;
    // Declared after responder, so it is destroyed first if TearDown has not already reset it.
    std::unique_ptr<ScopedResponder> scope;
};

} // namespace kestrin::test
