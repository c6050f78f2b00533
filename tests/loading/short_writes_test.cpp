// Files the loading side writes whole: one cut short by a full disk is
// reported and the old file kept.
#include "LoadingTestSupport.h"

#include "loading/FirmwareStatuses.h"
#include "tests/platform/FileSizeLimit.h"

#include <functional>

using namespace loadingtest;

namespace {

// Each row puts a small old file in place, runs one writer under a file size limit, and checks
// that it returned false, set an error text and left the old bytes alone.
class ShortWritesTest : public LoadingFixture {};

TEST_F(ShortWritesTest, AShortWriteFailsAndKeepsTheOldFile)
{
    // Random bytes hardly compress, so the package far exceeds the 64-byte limit; the 20 status
    // lines of 15 characters make at least 300 bytes.
    const QString member = Write("fw.hex", RandomBytes(2000, 3));
    struct Row {
        const char* name;
        std::function<bool(const QString& path, QString* error)> write;
    };
    const Row rows[] = {
        {"statuses", [](const QString& path, QString* error) {
             return kestrin::WriteStatusesFile(path, QStringList(20, QStringLiteral("[Status] a line")), error);
         }},
        {"package", [&](const QString& path, QString* error) {
             // A return here leaves the error empty, which fails the row, so the short write has
             // to show up in Commit.
             if (!Zip.Create(path) || !Zip.AddFile(member))
                 return false;
             const bool committed = Zip.Commit();
             *error = Zip.ErrorString();
             Zip.Close();
             return committed;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = Write(QString::fromLatin1(row.name), "old");
        QString error;
        bool written = true;
        {
            // The limit ends with this block, so ReadAll and the next row's Write run without it.
            kestrin::test::ScopedFileSizeLimit limit(64);
            ASSERT_TRUE(limit.ok());
            written = row.write(path, &error);
        }
        EXPECT_FALSE(written);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(ReadAll(path), "old");
    }
}

} // namespace
