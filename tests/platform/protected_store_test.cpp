/*
 * Checks how secrets are kept out of the settings file. A store keeps each secret under a short
 * reference, and the file store makes one file per reference in a folder closed to other users. A
 * ProtectedSetting joins an ini key to a store: the ini holds "protected:" and a reference, the
 * store holds the secret, and a plain value found in the ini is moved across on reading. The file
 * store is tested on real files and modes, the setting against a fake store that can be told to
 * refuse.
 */
#include "platform/IniFile.h"
#include "platform/ProtectedStore.h"
#include "platform/fakes/FakeProtectedStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kestrin;

namespace {

// Uses lstat, so a symbolic link would be measured itself and not its target. The mask drops the
// file type and leaves the permission bits.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 0777;
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A reference becomes a file name in the store's folder, so path separators, leading dots, blanks,
// line breaks and letters outside ASCII are refused. So is a name of 129 characters.
TEST(ProtectedStore, References)
{
    struct Row {
        const char* reference;
        bool valid;
    } rows[] = {
        {"MAIN_PARAMS.ZipPassword-00ff", true}, {"a", true}, {"_x", true},
        {"", false}, {".hidden", false}, {"..", false}, {"../up", false}, {"a/b", false},
        {"a b", false}, {"a\nb", false}, {"ключ", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ProtectedStore::IsValidReference(QString::fromUtf8(row.reference)), row.valid) << row.reference;
    EXPECT_FALSE(ProtectedStore::IsValidReference(QString(129, QLatin1Char('a'))));
}

TEST(FileProtectedStore, KeepsSecretsInFilesOfTheUsersOwn)
{
    QTemporaryDir dir;
    // Neither "deep" nor "protected" exists yet; the first Store has to create both.
    const QString folder = dir.filePath(QStringLiteral("deep/protected"));
    FileProtectedStore store(folder);
    EXPECT_FALSE(store.Read(QStringLiteral("zip")).has_value()) << "nothing stored yet";

    ASSERT_TRUE(store.Store(QStringLiteral("zip"), "s3cret")) << store.ErrorString().toStdString();
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder + "/zip"), 0600u);
    // The "?" stands for a missing secret, which keeps it apart from a stored empty one.
    EXPECT_EQ(store.Read(QStringLiteral("zip")).value_or("?"), QByteArray("s3cret"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary left";

    ASSERT_TRUE(store.Store(QStringLiteral("zip"), QByteArray()));
    EXPECT_EQ(store.Read(QStringLiteral("zip")).value_or("?"), QByteArray()) << "an empty secret is a secret";

    EXPECT_TRUE(store.Remove(QStringLiteral("zip")));
    EXPECT_FALSE(store.Read(QStringLiteral("zip")).has_value());
    EXPECT_TRUE(store.Remove(QStringLiteral("zip"))) << "nothing to remove";

    EXPECT_FALSE(store.Store(QStringLiteral("../escape"), "x"));
    // This is where ../escape would have ended up had the name been joined to the folder
    // unchecked.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("deep/escape"))));
    EXPECT_FALSE(store.Read(QStringLiteral("../protected/zip")).has_value());
}

TEST(FileProtectedStore, DistrustsFilesOpenToOthers)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("protected"));
    FileProtectedStore store(folder);
    ASSERT_TRUE(store.Store(QStringLiteral("db"), "pw"));

    ASSERT_EQ(::chmod(QFile::encodeName(folder + "/db").constData(), 0644), 0);
    EXPECT_FALSE(store.Read(QStringLiteral("db")).has_value());
    EXPECT_FALSE(store.ErrorString().isEmpty());
    // The file is made private again, so that the next failure can come only from the folder's
    // mode.
    ASSERT_EQ(::chmod(QFile::encodeName(folder + "/db").constData(), 0600), 0);

    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    EXPECT_FALSE(store.Read(QStringLiteral("db")).has_value()) << "a folder others may write";
    ASSERT_TRUE(store.Store(QStringLiteral("db"), "pw2")) << "writing closes the folder again";
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(store.Read(QStringLiteral("db")).value_or("?"), QByteArray("pw2"));

    ASSERT_TRUE(QFile::link(folder + "/db", folder + "/link"));
    EXPECT_FALSE(store.Read(QStringLiteral("link")).has_value()) << "links are not followed";
}

// The members are built in the order they are declared: the path needs the folder, ini needs the
// path, and setting refers to ini and store and so comes last.
class ProtectedSettingTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString iniPath = dir.filePath(QStringLiteral("k.ini"));
    IniFile ini{iniPath};
    FakeProtectedStore store;
    ProtectedSetting setting{ini, QStringLiteral("MAIN_PARAMS"), QStringLiteral("ZipPassword"), store};
};

TEST_F(ProtectedSettingTest, SettingHoldsOnlyAReference)
{
    EXPECT_FALSE(setting.Read().has_value()) << "absent";
    ASSERT_TRUE(setting.Write(QStringLiteral("пароль-Zq7")));
    // Kept for later, to show that a second write reuses this reference instead of leaving the
    // first secret behind in the store.
    const QString value = ini.ReadString("MAIN_PARAMS", "ZipPassword", QString());
    ASSERT_TRUE(value.startsWith("protected:"));
    // The ASCII end of the password has the same bytes in code page 1251 and in UTF-8, so the
    // search would find it in either encoding; the Cyrillic part would not do.
    EXPECT_FALSE(fileBytes(iniPath).contains("Zq7")) << "the secret never reaches the settings file";
    ASSERT_EQ(store.secrets.size(), 1u);
    EXPECT_EQ(store.secrets.begin()->second, QStringLiteral("пароль-Zq7").toUtf8());
    EXPECT_EQ(setting.Read().value_or("?"), QStringLiteral("пароль-Zq7"));

    ASSERT_TRUE(setting.Write(QStringLiteral("two")));
    EXPECT_EQ(ini.ReadString("MAIN_PARAMS", "ZipPassword", QString()), value) << "the reference is kept";
    EXPECT_EQ(store.secrets.size(), 1u);
    EXPECT_EQ(setting.Read().value_or("?"), QStringLiteral("two"));

    // Clears both halves, the secret in the store and the key in the ini.
    ASSERT_TRUE(setting.Clear());
    EXPECT_TRUE(store.secrets.empty());
    EXPECT_FALSE(ini.ValueExists("MAIN_PARAMS", "ZipPassword"));
}

TEST_F(ProtectedSettingTest, PlainValueIsReadThenMoved)
{
    ASSERT_TRUE(ini.WriteString("MAIN_PARAMS", "ZipPassword", "legacy"));
    // Reading does the move: it returns the plain value, stores it and puts a reference in its
    // place, so the second read below is answered from the store.
    EXPECT_EQ(setting.Read().value_or("?"), QStringLiteral("legacy"));
    EXPECT_TRUE(ini.ReadString("MAIN_PARAMS", "ZipPassword", QString()).startsWith("protected:"));
    EXPECT_FALSE(fileBytes(iniPath).contains("legacy"));
    EXPECT_EQ(setting.Read().value_or("?"), QStringLiteral("legacy"));

    // A store that refuses: the value still works and stays where it was.
    ProtectedSetting other(ini, "DB_CONNECTION", "Password", store);
    ASSERT_TRUE(ini.WriteString("DB_CONNECTION", "Password", "dbpw"));
    store.failStore = true;
    EXPECT_EQ(other.Read().value_or("?"), QStringLiteral("dbpw"));
    EXPECT_FALSE(other.ErrorString().isEmpty());
    EXPECT_EQ(ini.ReadString("DB_CONNECTION", "Password", QString()), QStringLiteral("dbpw"));
}

TEST_F(ProtectedSettingTest, BrokenReferencesGiveNothing)
{
    // An empty reference, one that is not a valid name, and a valid one with nothing stored under
    // it.
    struct Row {
        const char* value;
    } rows[] = {{"protected:"}, {"protected:../../etc/passwd"}, {"protected:missing-1"}};
    for (const Row& row : rows) {
        ASSERT_TRUE(ini.WriteString("MAIN_PARAMS", "ZipPassword", row.value));
        EXPECT_FALSE(setting.Read().has_value()) << row.value;
    }
    // A write after a broken reference takes a fresh one.
    ASSERT_TRUE(setting.Write("new"));
    EXPECT_EQ(setting.Read().value_or("?"), QStringLiteral("new"));
    store.failStore = true;
    EXPECT_FALSE(setting.Write("newer"));
    EXPECT_EQ(setting.Read().value_or("?"), QStringLiteral("new")) << "a failed write keeps the old secret";
}

TEST(ProtectedStoreCurrent, TestsInstallTheirOwn)
{
    FakeProtectedStore fake;
    {
        // The scope ends before the fake does, so current() never refers to a destroyed store.
        ScopedProtectedStore scope(fake);
        EXPECT_EQ(&ProtectedStore::current(), &fake);
    }
    EXPECT_NE(&ProtectedStore::current(), &fake);
}

} // namespace
