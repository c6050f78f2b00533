/*
 * Checks the owning file handle, the folder search with masks and flags, and the texts and codes
 * of system errors. Tests on the fixture work in a temporary folder with a scripted responder that
 * records message boxes, so they can tell a reported failure from a silent one. Error texts are
 * compared word for word, which is why the English set is chosen before each of these tests and
 * reset after it.
 */
#include "library/Files.h"
#include "library/LibraryTexts.h"
#include "library/MessagesSystem.h"
#include "library/SystemErrors.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

using namespace kestrin;

namespace {

class FilesTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SetLibraryTextsEnglish();
    }
    void TearDown() override { ResetLibraryTexts(); }

    void Touch(const char* name)
    {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // Collects names in the order the search returns them, and the callers compare whole lists, so
    // that order is checked too. A failed search and one without matches both give an empty list;
    // callers look at the recorded boxes to tell them apart.
    QStringList Names(unsigned flags, const QString& pattern)
    {
        CFileFind find(flags);
        QStringList names;
        for (bool ok = find.FindFirst(dir.path() + QLatin1Char('/') + pattern); ok; ok = find.FindNext())
            names << find.GetData().cFileName;
        return names;
    }

    QTemporaryDir dir;
    CScriptedResponder responder;
    // Holds a reference to the responder, so it is declared after it and destroyed before it.
    ScopedResponder scope{responder};
};

bool IsOpen(int fd)
{
    // F_GETFD fails on a closed descriptor. The answer holds only until the number is handed out
    // again by a later open.
    return ::fcntl(fd, F_GETFD) != -1;
}

} // namespace

TEST(FileHandle, OwnsAndClosesItsHandle)
{
    CFileHandle empty;
    EXPECT_FALSE(empty.IsValid());
    EXPECT_EQ(empty.Get(), INVALID_HANDLE_VALUE);
    // 0 is a valid descriptor to the system, but this wrapper treats it like INVALID_HANDLE_VALUE.
    EXPECT_FALSE(CFileHandle(0).IsValid()) << "0 counts as no handle";

    const int first = ::open("/dev/null", O_RDONLY);
    const int second = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(first, 0);
    {
        CFileHandle h(first);
        EXPECT_TRUE(h.IsValid());
        EXPECT_EQ(int(h), first);
        // Assignment yields the new handle, takes ownership of it and closes the one held before.
        EXPECT_EQ(h = second, second);
        EXPECT_FALSE(IsOpen(first)) << "replacing closes the old handle";
        EXPECT_TRUE(IsOpen(second));
    }
    // Leaving the block destroyed the wrapper, which closed the handle it held last.
    EXPECT_FALSE(IsOpen(second));
}

TEST_F(FilesTest, MasksMatchWithoutRegardToCase)
{
    Touch("Alpha.HEX");
    Touch("beta.hex");
    Touch("gamma.bin");
    Touch("noext");
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    EXPECT_EQ(Names(FIND_SKIP_DOTS, QStringLiteral("*.hex")), (QStringList{"Alpha.HEX", "beta.hex"}));
    // The question mark stands for the "b" of beta.hex.
    EXPECT_EQ(Names(FIND_SKIP_DOTS, QStringLiteral("?eta.*")), (QStringList{"beta.hex"}));
    // "*.*" also takes names without a dot, here "noext" and the folder "sub".
    EXPECT_EQ(Names(FIND_SKIP_DOTS, QStringLiteral("*.*")),
              (QStringList{"Alpha.HEX", "beta.hex", "gamma.bin", "noext", "sub"}));
    // Without FIND_SKIP_DOTS the two dot entries are returned as well.
    EXPECT_EQ(Names(0, QStringLiteral("*")), (QStringList{".", "..", "Alpha.HEX", "beta.hex", "gamma.bin", "noext", "sub"}));

    CFileFind find(FIND_SKIP_DOTS);
    // The path mixes separators and steps through "sub" and back, yet must reach the file of one
    // byte made by Touch.
    ASSERT_TRUE(find.FindFirst(dir.path() + QStringLiteral("\\sub\\..\\gamma.bin")));
    EXPECT_EQ(find.GetData().nFileSize, 1);
    EXPECT_FALSE(find.GetData().dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(find.lastError, 0u);
    // A plain name has a single match, so the next step ends the search with ERROR_NO_MORE_FILES,
    // which is no failure and shows no box.
    EXPECT_FALSE(find.FindNext());
    EXPECT_EQ(find.lastError, uint32_t(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(find.Close());
    EXPECT_EQ(find.search, 0);
    EXPECT_TRUE(responder.boxes.isEmpty());

    // The star may cover dots: here it stands for "a.b". In the next check "a?" fits exactly two
    // characters, so "abc" with three is refused.
    EXPECT_TRUE(MatchesFileMask(QStringLiteral("a.b.c"), QStringLiteral("*.c")));
    EXPECT_FALSE(MatchesFileMask(QStringLiteral("abc"), QStringLiteral("a?")));
}

TEST_F(FilesTest, EmptyAndMissingFolders)
{
    EXPECT_TRUE(Names(FIND_SKIP_DOTS, QStringLiteral("*")).isEmpty());
    EXPECT_TRUE(responder.boxes.isEmpty()) << "an empty folder is no error";
    EXPECT_TRUE(Names(0, QStringLiteral("*.none")).isEmpty());
    EXPECT_TRUE(responder.boxes.isEmpty()) << "no match is no error";

    const QString missing = dir.path() + QStringLiteral("/gone/*.hex");
    CFileFind quiet(FIND_QUIET);
    EXPECT_FALSE(quiet.FindFirst(missing));
    // The code is kept in the search object and also set as the last error; FIND_QUIET holds back
    // only the box.
    EXPECT_EQ(quiet.lastError, uint32_t(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(GetLastError(), uint32_t(ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(responder.boxes.isEmpty());

    CFileFind loud;
    EXPECT_FALSE(loud.FindFirst(missing));
    // An assertion that stops the test, since the lines below read the first box.
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(responder.boxes[0].text, QStringLiteral("Operation: find files in folder  '") + missing
                                           + QStringLiteral("'\nError 3: The system cannot find the path specified.\r\n"));
    EXPECT_EQ(responder.boxes[0].caption, QStringLiteral("System error!"));
    EXPECT_EQ(responder.boxes[0].flags, unsigned(MB_ICONINFORMATION));

    // Closing an unused search succeeds, but stepping it fails with ERROR_INVALID_HANDLE and,
    // without FIND_QUIET, adds the second box.
    CFileFind never;
    EXPECT_TRUE(never.Close()) << "closing without a search";
    EXPECT_FALSE(never.FindNext());
    EXPECT_EQ(never.lastError, uint32_t(ERROR_INVALID_HANDLE));
    EXPECT_EQ(responder.boxes.size(), 2);
}

TEST_F(FilesTest, DeviceEntriesAreSkipped)
{
    if (!QFile::exists(QStringLiteral("/dev/null")))
        GTEST_SKIP();
    CFileFind all(0);
    ASSERT_TRUE(all.FindFirst(QStringLiteral("/dev/null")));
    EXPECT_TRUE(all.GetData().dwFileAttributes & FILE_ATTRIBUTE_DEVICE);
    // FIND_SKIP_DOTS drops device entries too, and the search then ends as one without matches,
    // not as a missing path.
    CFileFind skipping(FIND_SKIP_DOTS);
    EXPECT_FALSE(skipping.FindFirst(QStringLiteral("/dev/null")));
    EXPECT_EQ(skipping.lastError, uint32_t(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(responder.boxes.isEmpty());
}

TEST(SystemErrors, TextsAndErrnoMapping)
{
    SetLibraryTextsEnglish();
    EXPECT_EQ(FormatSystemError(5), QStringLiteral("Error 5: Access is denied.\r\n"));
    EXPECT_EQ(FormatSystemError(99999), QStringLiteral("Error 99999: ")) << "unknown errors have no system text";
    QString out;
    GetSystemErrorText(&out, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(out, QStringLiteral("Error 2: The system cannot find the file specified.\r\n"));
    EXPECT_EQ(ErrorFromErrno(ENOENT), uint32_t(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(ErrorFromErrno(EACCES), uint32_t(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ErrorFromErrno(ENOSPC), uint32_t(ERROR_DISK_FULL));
    EXPECT_EQ(ErrorFromErrno(EXDEV), uint32_t(ERROR_GEN_FAILURE));
    SetLastError(42);
    EXPECT_EQ(GetLastError(), 42u);
    // This test has no fixture to clean up after it, so it resets the texts itself; the Russian
    // prefix shows that the English set is gone.
    ResetLibraryTexts();
    EXPECT_TRUE(FormatSystemError(5).startsWith(QStringLiteral("Ошибка 5: ")));
}
