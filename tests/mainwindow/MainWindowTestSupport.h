#pragma once
// Helpers the main window's tests share.

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/ui/DataDialogs.h"
#include "mainwindow/ui/MainF.h"
#include "mainwindow/ui/ProgramWindows.h"
#include "monitoring/ComPacketLogs.h"
#include "platform/IniFile.h"
#include "platform/fakes/InProcessLine.h"
#include "tests/Patience.h"
#include "tests/platform/FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kestrin::test {

// The index of the language whose name ends with ". " + name, or -1.
inline int LanguageIndex(const QString& name)
{
    for (int i = 0; i < Texts.GetLanguagesCount(); ++i)
        if (Texts.GetLanguageName(i).endsWith(QStringLiteral(". ") + name))
            return i;
    return -1;
}

// The files the program keeps in its own folder (the traffic monitor's tunes
// and logs, the log files' folder unless the settings name one) go to the
// test's folder: beside the test program, every test of the folder would
// start from what another one, run beside it or before it, left there.
inline void KeepProgramFilesIn(const QString& folder, CustomIniFile& settings)
{
    ComMonitorProcessState& monitor = ComMonitorState();
    monitor.ProgramFolderOverride = folder;
    monitor.FolderResolved = false;
    monitor.LogsFolder.clear();
    if (!settings.ValueExists(QStringLiteral("LOG_FILES"), QStringLiteral("LogsFolder")))
        settings.WriteString(QStringLiteral("LOG_FILES"), QStringLiteral("LogsFolder"), folder + QStringLiteral("/LOGS/"));
}

// The program's windows over an in-process line, on the settings file in
// dir; the line is the data module's.
inline InProcessLine* StartProgramOnLine(const QTemporaryDir& dir, std::unique_ptr<TData>& data,
                                         std::unique_ptr<TProgramWindowsOwner>& program, const QStringList& switches = {})
{
    data = std::make_unique<TData>(QStringList{dir.filePath("kestrin")} + switches);
    auto owned = std::make_unique<InProcessLine>();
    InProcessLine* line = owned.get();
    data->SetSerialLine(std::move(owned));
    KeepProgramFilesIn(dir.path(), *data->Settings());
    program = std::make_unique<TProgramWindowsOwner>(*data);
    return line;
}

// Shows the main window and waits until its start is over.
inline void ShowMainWindow(TMainForm* form)
{
    form->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->AfterStart.isActive(); }, kestrin::test::Patience));
}

// A save into a folder that is not there: the file cannot be opened, and the
// error names it.
inline void ExpectSaveIntoNoFolderFails(const QString& path, CScriptedDataDialogs& dialogs, CScriptedResponder& boxes,
                                        const std::function<void()>& save)
{
    dialogs.saveNames.push_back(path);
    boxes.boxes.clear();
    save();
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_TRUE(boxes.boxes[0].text.startsWith(Texts.Format(17, path))) << boxes.boxes[0].text.toStdString();
    EXPECT_EQ(boxes.boxes[0].caption, Texts.Text(6));
}

// A save over an old file whose writing fails half way: the error names the
// file, which keeps its old text, and no temporary file is left beside it.
inline void ExpectCutShortSaveKeepsOldFile(const QString& path, CScriptedDataDialogs& dialogs, CScriptedResponder& boxes,
                                           const std::function<void()>& save)
{
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old report");
    old.close();
    dialogs.saveNames.push_back(path);
    boxes.boxes.clear();
    {
        ScopedFileSizeLimit limit(64);
        ASSERT_TRUE(limit.ok());
        save();
    }
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_TRUE(boxes.boxes[0].text.startsWith(Texts.Format(18, path))) << boxes.boxes[0].text.toStdString();
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "old report");
    const QFileInfo info(path);
    EXPECT_EQ(QDir(info.path()).entryList({info.fileName() + QLatin1Char('*')}, QDir::Files), QStringList{info.fileName()})
        << "no temporary file left";
}

} // namespace kestrin::test
