// Trace logs whose folder takes no file: the user hears of the folder once,
// by its name, however many logs live in it.
#include "library/LibraryTexts.h"
#include "library/MessagesSystem.h"
#include "library/TraceLog.h"
#include "tests/platform/Unprivileged.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using kestrin::CScriptedResponder;
using kestrin::CTraceLog;
using kestrin::ScopedResponder;

TEST(TraceLogFolder, AFolderThatTakesNoFileIsToldOnceByItsName)
{
    kestrin::SetLibraryTextsEnglish();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("logs"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(kestrin::testing::SetMode(dir.path(), 0755));
    ASSERT_TRUE(kestrin::testing::SetMode(folder, 0555));
    CScriptedResponder responder;
    ScopedResponder scoped(responder);
    {
        kestrin::testing::Unprivileged nobody;
        // The navigator's and the bench's system logs, as they share a folder.
        CTraceLog navigator, bench;
        navigator.Open(true, folder + QStringLiteral("/SystemLog.log"), QString(), false);
        bench.Open(true, folder + QStringLiteral("/SystemLog_BENCH.log"), QString(), false);
        navigator.Write(QStringLiteral("one"));
        bench.Write(QStringLiteral("two"));
        // Opened again on the next day's name: still the same folder.
        navigator.Open(true, folder + QStringLiteral("/SystemLog2.log"), QString(), false);
        navigator.Write(QStringLiteral("three"));
        EXPECT_TRUE(navigator.IsFailed());
        EXPECT_TRUE(bench.IsFailed());
    }
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_TRUE(responder.boxes[0].text.contains(QDir::toNativeSeparators(folder))) << responder.boxes[0].text.toStdString();
    EXPECT_TRUE(responder.boxes[0].text.startsWith(QStringLiteral("Error "))) << "the system's reason stays";
    kestrin::ResetLibraryTexts();
}

} // namespace
