// ZIP packages we write, checked by Info-ZIP's unzip and libzip's ziptool.
#include "LoadingTestSupport.h"

#include "platform/TextCodec.h"

using namespace loadingtest;

namespace {

// Packages are built through the fixture's Zip object, then read back with the same object and,
// where installed, with outside tools. A build runs Create, AddFile for the members, then Commit,
// which puts the package in place; closing before Commit leaves the earlier file as it was. The
// other tests cover an empty password, a member that cannot be added and archives with one bit
// flipped.
class ZipArchiveTest : public LoadingFixture {
protected:
    // A failed step is recorded but does not stop the build, so the path comes back either way and
    // callers find out when they open it.
    QString Build(const QString& name, const QStringList& members, const QString& comment)
    {
        EXPECT_TRUE(Zip.Create(Path(name))) << Zip.ErrorString().toStdString();
        Zip.SetComment(comment);
        for (const QString& m : members)
            EXPECT_TRUE(Zip.AddFile(m)) << Zip.ErrorString().toStdString();
        EXPECT_TRUE(Zip.Commit()) << Zip.ErrorString().toStdString();
        return Path(name);
    }
};

TEST_F(ZipArchiveTest, WrittenPackagesPassTheOutsideTools)
{
    const QByteArray a = RandomBytes(5000, 41);
    // 13 bytes repeated 300 times give 3900 bytes that compress well, against the random member
    // that hardly does; the third member covers zero length.
    const QByteArray b = QByteArray("text member\r\n").repeated(300);
    const QString fa = Write("VorelBase.hex", a);
    QDir().mkpath(Path("sub"));
    const QString fb = Write("sub/values.par", b);
    const QString empty = Write("empty.conf", "");
    const QString comment = QStringLiteral("Примечание: Q82\r\nвторая строка");
    // The second round builds over the first round's pkg.zip, so it also covers replacing a
    // package and having no comment.
    for (const QString& c : {comment, QString()}) {
        SCOPED_TRACE(c.toStdString());
        const QString pkg = Build("pkg.zip", {fa, fb, empty}, c);

        ASSERT_TRUE(Zip.OpenRead(pkg));
        const QList<CZipArchive::Entry> entries = Zip.Find("*");
        ASSERT_EQ(entries.size(), 3);
        EXPECT_EQ(entries[1].name, "values.par") << "names without folders";
        QByteArray got;
        ASSERT_TRUE(Zip.Extract(entries[0], got));
        EXPECT_EQ(got, a);
        EXPECT_EQ(Zip.Comment(), c);
        EXPECT_EQ(Zip.Find("*.HEX,*.bin").size(), 1) << "masks without regard to case";
        Zip.Close();

        if (HaveTool("unzip")) {
            EXPECT_EQ(RunTool("unzip", {"-t", "-P", "pa$$word", pkg}).code, 0);
            EXPECT_EQ(RunTool("unzip", {"-p", "-P", "pa$$word", pkg, "VorelBase.hex"}).out, a);
            EXPECT_EQ(RunTool("unzip", {"-p", "-P", "pa$$word", pkg, "values.par"}).out, b);
            // A wrong password has to fail, which shows that the members really are encrypted.
            EXPECT_NE(RunTool("unzip", {"-t", "-P", "another", pkg}).code, 0);
            const ToolRun listing = RunTool("unzip", {"-z", pkg});
            if (!c.isEmpty()) {
                EXPECT_TRUE(listing.out.contains(kestrin::toCp1251(QStringLiteral("вторая строка"))));
            }
        }
        if (HaveTool("ziptool")) {
            const ToolRun check = RunTool("ziptool", {"-c", pkg, "set_password", "pa$$word", "cat", "0", "cat", "1",
                                                      "get_archive_comment"});
            EXPECT_EQ(check.code, 0) << check.err.toStdString();
            // The two cat commands print members 0 and 1 back to back, ahead of the comment.
            EXPECT_TRUE(check.out.startsWith(a + b));
            // ziptool shows the comment re-encoded from its guess; our part is ASCII.
            if (!c.isEmpty()) {
                EXPECT_TRUE(check.out.contains("Q82"));
            }
            EXPECT_NE(RunTool("ziptool", {"-c", pkg, "set_password", "another", "cat", "0"}).code, 0);
        }
    }
}

TEST_F(ZipArchiveTest, WritingNeedsThePackagePassword)
{
    SetPassword("");
    EXPECT_FALSE(Zip.Create(Path("pkg.zip")));
    EXPECT_TRUE(Zip.ErrorString().contains("password"));
    EXPECT_FALSE(QFile::exists(Path("pkg.zip")));
    EXPECT_FALSE(Zip.ErrorString().contains("pa$$word"));
}

TEST_F(ZipArchiveTest, FailedBuildLeavesTheOldPackage)
{
    const QString old = Write("pkg.zip", "old package");
    ASSERT_TRUE(Zip.Create(old));
    ASSERT_TRUE(Zip.AddFile(Write("fw.hex", "x")));
    EXPECT_FALSE(Zip.AddFile(Path("missing.bin"))) << "a member that cannot be added";
    EXPECT_FALSE(Zip.ErrorString().isEmpty());
    // Closing without Commit abandons the build, although fw.hex had already been added.
    Zip.Close();
    EXPECT_EQ(ReadAll(old), QByteArray("old package"));
    // Two of the three are written here, pkg.zip and fw.hex, so a leftover temporary would make
    // four.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3) << "no temporary left";
}

TEST_F(ZipArchiveTest, DamagedArchivesFailCleanly)
{
    const QString pkg = Build("pkg.zip", {Write("fw.hex", RandomBytes(3000, 42))}, "c");
    const QByteArray good = ReadAll(pkg);
    QByteArray got;
    // Offset 30 is just past the fixed part of the first local header; each round flips one bit in
    // a fresh copy, at 30, 127, 224 and so on.
    for (qsizetype at = 30; at < good.size(); at += 97) {
        QByteArray bad = good;
        bad[at] = char(bad[at] ^ 0x10);
        WriteFile(pkg, bad);
        if (!Zip.OpenRead(pkg))
            continue;
        // Refusing to open or to extract is an accepted outcome; an extraction that reports
        // success must still give all 3000 bytes.
        for (const CZipArchive::Entry& e : Zip.Find("*"))
            if (Zip.Extract(e, got)) {
                EXPECT_EQ(got.size(), 3000) << at;
            }
        Zip.Close();
    }
}

} // namespace
