/*
 * Checks what SaveWholeFile leaves on disk when a save fails or goes through a symbolic link. A
 * failed save must keep the old content and give an error text, and opened tells a failure while
 * writing from one where the file could not be opened.
 */
#include "platform/WholeFile.h"
#include "tests/platform/FileSizeLimit.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrin;

namespace {

// The marker keeps a file that cannot be opened apart from an empty one.
QByteArray Read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(WholeFile, AShortWriteFailsAndLeavesTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("f.txt");
    Write(path, "old");
    for (unsigned flags : {0u, unsigned(WHOLE_FILE_IN_PLACE_FALLBACK), unsigned(WHOLE_FILE_THROUGH_LINK)}) {
        SCOPED_TRACE(flags);
        QString error;
        bool opened = false;
        bool saved = true;
        {
            // 100 bytes do not fit under a limit of 16, so the file opens but the write falls
            // short. The limit ends with this block, and the last save of the same 100 bytes
            // succeeds.
            test::ScopedFileSizeLimit limit(16);
            ASSERT_TRUE(limit.ok());
            saved = SaveWholeFile(path, QByteArray(100, 'x'), flags, &error, &opened);
        }
        EXPECT_FALSE(saved);
        EXPECT_TRUE(opened);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(Read(path), "old");
    }
    EXPECT_TRUE(SaveWholeFile(path, QByteArray(100, 'x')));
    EXPECT_EQ(Read(path), QByteArray(100, 'x'));
}

TEST(WholeFile, LinksAndFoldersThatCannotBeOpened)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("target.txt");
    const QString link = dir.filePath("link.txt");
    Write(target, "old");
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_TRUE(SaveWholeFile(link, "new", WHOLE_FILE_THROUGH_LINK));
    // Replacing the path itself would have left a plain file here and the old text in the target.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(Read(target), "new");

    QString error;
    bool opened = true;
    EXPECT_FALSE(SaveWholeFile(dir.filePath("missing/f.txt"), "x", 0, &error, &opened));
    EXPECT_FALSE(opened);
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
