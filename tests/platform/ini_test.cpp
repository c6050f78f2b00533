/*
 * Checks both flavours of ini file against real files in temporary folders. The write-through
 * flavour goes to the disk on each call, while the memory flavour reads once at construction and
 * writes on UpdateFile. Tests of the shared interface run once for each flavour over one awkward
 * fixture, and branch on the flavour only where quotes and outer blanks are treated differently.
 * The remaining tests compare exact bytes after writes, or take away file permissions to see that
 * a failed read or write is reported and loses nothing.
 */
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "tests/platform/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using kestrin::CustomIniFile;
using kestrin::IniFile;
using kestrin::MemIniFile;

namespace {

// The marker text keeps a missing file apart from an empty one, which a comparison with
// QByteArray() relies on.
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A failed assertion here leaves only this helper; the calling test goes on.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Mixed line ends, blanks, comments, quotes, duplicates, Cyrillic in 1251.
QByteArray fixture()
{
    return QByteArray("orphan=before any section\r\n"
                      "; a comment\r\n"
                      "  [ Main ]  \r\n"
                      "  Name  =  Value with blanks  \r\n"
                      "Quoted=\"  kept blanks  \"\n"
                      "Single='x'\r"
                      "Mismatch=\"x'\r\n"
                      "OneQuote=\"\r\n"
                      "Empty=\r\n"
                      "Dup=first\r\n"
                      "dup=second\r\n"
                      "NoEquals line\r\n"
                      ";Commented=yes\r\n"
                      "=no key\r\n"
                      "Eq=a=b\r\n"
                      "\r\n"
                      "[main]\r\n"
                      "Dup=from second section\r\n"
                      "Other=only in second\r\n"
                      "[Open\r\n"
                      "[") +
           kestrin::toCp1251(QStringLiteral("Раздел")) + "]\r\n" +
           kestrin::toCp1251(QStringLiteral("Ключ=Значение")) + "\r\n[Numbers]\r\nQuoted=\"$10\"\r\n";
}

enum class Flavour { WriteThrough, Memory };

// Hands out the base class, so the parameterised tests reach both flavours through the same
// virtual calls.
std::unique_ptr<CustomIniFile> open(Flavour f, const QString& path)
{
    if (f == Flavour::WriteThrough)
        return std::make_unique<IniFile>(path);
    return std::make_unique<MemIniFile>(path);
}

// Each test gets a fresh folder and fixture. The file is written before ini is opened, because the
// memory flavour reads it only at construction. The folder is declared first and therefore removed
// last, after ini is gone.
class IniBoth : public ::testing::TestWithParam<Flavour> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("test.ini");
        writeBytes(path, fixture());
        ini = open(GetParam(), path);
    }
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<CustomIniFile> ini;
};

TEST_P(IniBoth, ReadsAsTheWindowsReader)
{
    const bool quoted = GetParam() == Flavour::WriteThrough; // only the profile reader strips quotes
    struct Row {
        const char* section;
        const char* key;
        QString expected; // "<def>" when the default comes back
    };
    // Names match without regard to case or outer blanks, in Cyrillic too. The first of several
    // equal keys or sections wins, and a line without an equals sign, a comment or a section line
    // without its closing bracket gives no value.
    const Row rows[] = {
        {"Main", "Name", "Value with blanks"},
        {"MAIN", "name", "Value with blanks"},
        {" Main ", " Name ", "Value with blanks"},
        {"Main", "Quoted", quoted ? "  kept blanks  " : "\"  kept blanks  \""},
        {"Main", "Single", quoted ? "x" : "'x'"},
        {"Main", "Mismatch", "\"x'"},
        {"Main", "OneQuote", "\""},
        {"Main", "Empty", ""},
        {"Main", "Dup", "first"},
        {"Main", "Eq", "a=b"},
        {"Main", "Other", "<def>"},          // the second [main] is not read
        {"Main", "NoEquals line", "<def>"},
        {"Main", ";Commented", "<def>"},
        {"Main", "", "<def>"},
        {"", "orphan", "<def>"},
        {"Open", "x", "<def>"},
        {"Main", "Missing", "<def>"},
        {"раздел", "КЛЮЧ", QStringLiteral("Значение")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.section) + "/" + r.key);
        EXPECT_EQ(ini->ReadString(QString::fromUtf8(r.section), QString::fromUtf8(r.key), "<def>"), r.expected);
    }
    // A key with nothing after the equals sign exists, unlike a missing one, although both could
    // read as an empty string.
    EXPECT_TRUE(ini->ValueExists("main", "EMPTY"));
    EXPECT_FALSE(ini->ValueExists("Main", "Other"));
    EXPECT_TRUE(ini->SectionExists(QStringLiteral("РАЗДЕЛ")));
    EXPECT_FALSE(ini->SectionExists("Open"));
}

TEST_P(IniBoth, ListsSectionsAndKeysOnceInFileOrder)
{
    // The second [main] folds into the first, and "[Open" is not listed since it lacks its
    // bracket.
    EXPECT_EQ(ini->ReadSections(), QStringList({"Main", QStringLiteral("Раздел"), "Numbers"}));
    EXPECT_EQ(ini->ReadSection("main"),
              QStringList({"Name", "Quoted", "Single", "Mismatch", "OneQuote", "Empty", "Dup", "Eq"}));
    // Skips the six entries from Name to Empty, some of which differ between the flavours by their
    // quotes. What is left shows that dup=second is not listed beside Dup=first.
    EXPECT_EQ(ini->ReadSectionValues("Main").mid(6), QStringList({"Dup=first", "Eq=a=b"}));
    EXPECT_TRUE(ini->ReadSection("Missing").isEmpty());
}

TEST_P(IniBoth, ReadsIntegersAndBools)
{
    struct Row {
        const char* text;
        int expected;
    };
    // Hexadecimal may fill all 32 bits and wraps into the sign, so $FFFFFFFF is -1, while
    // $123456789 needs 33 bits and falls back to the default 7. Decimal must fit a signed int, so
    // 2147483648 falls back as well. A sign may stand before the prefix but not after it. The
    // lowest int is spelled as a subtraction because 2147483648 itself does not fit an int.
    const Row rows[] = {
        {"42", 42},          {"-17", -17},        {"+5", 5},
        {"$1F", 31},         {"0x1f", 31},        {"0X10", 16},
        {"-$10", -16},       {"$FFFFFFFF", -1},   {"$123456789", 7},
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
        {"2147483648", 7},   {"12abc", 7},        {"", 7},
        {"0x", 7},           {"$", 7},            {"-", 7},
        {"1.5", 7},          {"\xd9", 7},
        // Only hexadecimal digits after the prefix.
        {"$0x10", 7},        {"$ 1F", 7},         {"0x+1F", 7},
        {"0x-1", 7},         {"$+1", 7},          {"0x 1", 7},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        ASSERT_TRUE(ini->WriteString("Numbers", "N", QString::fromLatin1(r.text)));
        EXPECT_EQ(ini->ReadInteger("Numbers", "N", 7), r.expected);
    }
    EXPECT_EQ(ini->ReadInteger("Numbers", "Missing", -3), -3);
    // The file holds "$10" in quotes. Stripped of them it is hexadecimal 16; with the quotes left
    // on it is no number, and the default 0 comes back.
    EXPECT_EQ(ini->ReadInteger("Numbers", "Quoted", 0), GetParam() == Flavour::WriteThrough ? 16 : 0);

    ASSERT_TRUE(ini->WriteBool("Numbers", "B", true));
    EXPECT_EQ(ini->ReadString("Numbers", "B", ""), "1");
    EXPECT_TRUE(ini->ReadBool("Numbers", "B", false));
    // Bools go through the integer rules, so a hexadecimal zero is false.
    ASSERT_TRUE(ini->WriteString("Numbers", "B", "$0"));
    EXPECT_FALSE(ini->ReadBool("Numbers", "B", true));
    ASSERT_TRUE(ini->WriteString("Numbers", "B", "yes"));
    EXPECT_TRUE(ini->ReadBool("Numbers", "B", true)); // not a number: the default
    EXPECT_FALSE(ini->ReadBool("Numbers", "B", false));
    ASSERT_TRUE(ini->WriteInteger("Numbers", "I", -123));
    EXPECT_EQ(ini->ReadInteger("Numbers", "I", 0), -123);
}

TEST_P(IniBoth, AwkwardValuesReadBack)
{
    // Of these only the first three have blanks at their ends, a tab included, so all the others
    // must come back unchanged from both flavours, even values that are themselves quotes.
    const QString values[] = {"  lead", "trail\t", " both ", "\"quoted\"", "'single'", "\"",
                              "a \"b\" c", "", QStringLiteral("Юникод ±"), "x=y"};
    for (const QString& v : values) {
        SCOPED_TRACE(v.toStdString());
        ASSERT_TRUE(ini->WriteString("Awkward", "V", v));
        // The profile flavour quotes what needs it; the memory one writes the
        // value as it stands, so blanks at its ends are lost as in its format.
        EXPECT_EQ(ini->ReadString("Awkward", "V", "<def>"), GetParam() == Flavour::WriteThrough ? v : v.trimmed());
    }
}

TEST_P(IniBoth, RefusesNamesAndValuesItCouldNotReadBack)
{
    struct Row {
        const char* section;
        const char* key;
        const char* value;
    };
    // Each row would read back as something else. A key with an equals sign would be cut at it,
    // one starting with a semicolon would be a comment, and "[k" with "v]" would form the line
    // [k=v], a section. A line break would start a new line, which could open a section of its
    // own.
    const Row rows[] = {
        {"", "k", "v"},        {"  ", "k", "v"},      {"a\nb", "k", "v"}, {"S", "", "v"},
        {"S", "k=x", "v"},     {"S", ";k", "v"},      {"S", "[k", "v]"},   {"S", "k\rx", "v"},
        {"S", "k", "two\nlines"}, {"S", "k", "a\r[Inject]"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.section) + "/" + r.key + "/" + r.value);
        EXPECT_FALSE(ini->WriteString(r.section, r.key, r.value));
        EXPECT_FALSE(ini->ErrorString().isEmpty());
    }
    EXPECT_FALSE(ini->SectionExists("Inject"));
    // A refused write must not touch the file at all; even the mixed line ends of the fixture,
    // which a save would turn into CR LF, are still there.
    EXPECT_EQ(readBytes(path), fixture());

    ASSERT_TRUE(ini->WriteString("S", "[k", "v")); // not a section line: reads back
    EXPECT_EQ(ini->ReadString("S", "[k", ""), "v");
}

TEST_P(IniBoth, EraseSectionAndDeleteKeyRemoveEveryCopy)
{
    // Both Dup=first and dup=second have to go: with only the first removed, the second would come
    // to light as the value.
    EXPECT_TRUE(ini->DeleteKey("MAIN", "dup"));
    EXPECT_FALSE(ini->ValueExists("Main", "Dup"));
    EXPECT_TRUE(ini->ValueExists("Main", "Name"));
    // Deleting what is not there counts as success, and so does erasing a missing section below.
    EXPECT_TRUE(ini->DeleteKey("Main", "NotThere"));
    EXPECT_TRUE(ini->EraseSection("main"));
    // Had only the first copy been erased, the second [main] would now be found in its place, with
    // its own Dup and Other.
    EXPECT_FALSE(ini->SectionExists("Main"));
    EXPECT_FALSE(ini->ValueExists("Main", "Other")); // the second copy went too
    EXPECT_EQ(ini->ReadSections(), QStringList({QStringLiteral("Раздел"), "Numbers"}));
    EXPECT_TRUE(ini->EraseSection("NotThere"));
}

INSTANTIATE_TEST_SUITE_P(Flavours, IniBoth, ::testing::Values(Flavour::WriteThrough, Flavour::Memory),
                         [](const auto& info) {
                             // Puts the flavour's name into the test name, where a bare index
                             // would stand otherwise.
                             return info.param == Flavour::WriteThrough ? "WriteThrough" : "Memory";
                         });

// Prepares only an empty folder, since these tests need files of their own, or none.
class IniFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString file(const char* name) { return dir.filePath(name); }
    QTemporaryDir dir;
};

TEST_F(IniFiles, WriteThroughKeepsOtherLinesAndWritesCrLf)
{
    const QString path = file("settings.ini");
    writeBytes(path, "; settings\n[A]\nx = 1 ; not a comment\n\n; about B\n[B]\ny=2\n");
    IniFile ini(path);
    ASSERT_TRUE(ini.WriteString("a", "New", "n"));   // after the last key of [A]
    ASSERT_TRUE(ini.WriteString("B", "Y", "3"));     // replaced, key keeps its spelling
    ASSERT_TRUE(ini.WriteString("C", "z", QStringLiteral("Я"))); // new section at the end
    // The new key goes right after x, ahead of the blank line and the comment, so "; about B"
    // stays with [B]. A new section is set off by a blank line. Saving turns all line ends into CR
    // LF, and \xdf is the letter Я in code page 1251.
    EXPECT_EQ(readBytes(path), QByteArray("; settings\r\n[A]\r\nx = 1 ; not a comment\r\nNew=n\r\n\r\n"
                                          "; about B\r\n[B]\r\ny=3\r\n\r\n[C]\r\nz=\xdf\r\n"));
    EXPECT_EQ(ini.ReadString("A", "x", ""), "1 ; not a comment");

    // Erasing takes the blank line at the end of [A] along but leaves the comment that leads to
    // [B].
    ASSERT_TRUE(ini.EraseSection("A"));
    EXPECT_EQ(readBytes(path), QByteArray("; settings\r\n; about B\r\n[B]\r\ny=3\r\n\r\n[C]\r\nz=\xdf\r\n"));
}

TEST_F(IniFiles, WriteThroughSeesOtherWritersAtOnce)
{
    const QString path = file("settings.ini");
    IniFile reader(path);
    EXPECT_EQ(reader.ReadString("S", "k", "def"), "def"); // missing file reads as empty
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(reader.DeleteKey("S", "k"));             // nothing to do: no file made
    EXPECT_FALSE(QFile::exists(path));

    IniFile writer(path);
    ASSERT_TRUE(writer.WriteInteger("S", "k", 5));
    EXPECT_EQ(reader.ReadInteger("S", "k", 0), 5);
    EXPECT_EQ(readBytes(path), QByteArray("[S]\r\nk=5\r\n"));
    // The file changes behind both objects. The writer must see 6 and not the 5 it wrote itself,
    // so it may not answer from a remembered copy.
    writeBytes(path, "[S]\nk=6\n");
    EXPECT_EQ(writer.ReadInteger("S", "k", 0), 6);
    // Every write has already reached the disk, so there is nothing left to do and the call
    // succeeds.
    EXPECT_TRUE(writer.UpdateFile());
}

TEST_F(IniFiles, WriteThroughRefusesToOverwriteAnUnreadableFile)
{
    // A folder stands for a file that exists but cannot be read.
    const QString path = file("folder.ini");
    ASSERT_TRUE(QDir().mkpath(path));
    IniFile ini(path);
    EXPECT_EQ(ini.ReadString("S", "k", "def"), "def");
    EXPECT_FALSE(ini.WriteString("S", "k", "v"));
    EXPECT_FALSE(ini.ErrorString().isEmpty());
    EXPECT_TRUE(QFileInfo(path).isDir());

    // Saving does not create missing parent folders; the write fails instead.
    IniFile noFolder(file("missing/dir/x.ini"));
    EXPECT_FALSE(noFolder.WriteString("S", "k", "v"));
}

TEST_F(IniFiles, FilesWithAByteOrderMarkKeepTheirEncoding)
{
    struct Row {
        const char* name;
        QByteArray before, after;
    };
    const QString cyr = QStringLiteral("Ключ");
    // Little-endian units after the mark, low byte first: К is U+041A and becomes 1A 04.
    QByteArray utf16("\xFF\xFE");
    for (QChar c : QString("[S]\r\n" + cyr + "=1\r\n"))
        utf16.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    QByteArray utf16After = utf16;
    for (QChar c : QString("k=2\r\n"))
        utf16After.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    // The mark and the encoding survive the write. The first file also has its bare LF ends turned
    // into CR LF, while the second has CR LF already and only grows by the new line.
    const Row rows[] = {
        {"utf-8", "\xEF\xBB\xBF[S]\n" + cyr.toUtf8() + "=1\n", "\xEF\xBB\xBF[S]\r\n" + cyr.toUtf8() + "=1\r\nk=2\r\n"},
        {"utf-16", utf16, utf16After},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString path = file("bom.ini");
        writeBytes(path, r.before);
        IniFile ini(path);
        EXPECT_EQ(ini.ReadInteger("s", QStringLiteral("ключ"), 0), 1);
        ASSERT_TRUE(ini.WriteInteger("S", "k", 2));
        EXPECT_EQ(readBytes(path), r.after);
    }
}

TEST_F(IniFiles, MemoryFlavourWritesOnlyOnUpdate)
{
    const QString path = file("TextStrings.txt");
    writeBytes(path, "[English]\nHello=Hi\n");
    MemIniFile ini(path);
    writeBytes(path, "[English]\nHello=Changed outside\n");
    EXPECT_EQ(ini.ReadString("english", "hello", ""), "Hi"); // read once, at construction

    ASSERT_TRUE(ini.WriteString("English", "Bye", "Bye"));
    ASSERT_TRUE(ini.WriteString(QStringLiteral("Русский"), "Hello", QStringLiteral("Привет")));
    EXPECT_EQ(readBytes(path), QByteArray("[English]\nHello=Changed outside\n"));
    ASSERT_TRUE(ini.UpdateFile());
    // The update writes the copy read at construction plus the later writes, so the change made
    // outside is replaced by the old Hi.
    EXPECT_EQ(readBytes(path), QByteArray("[English]\r\nHello=Hi\r\nBye=Bye\r\n\r\n[\xd0\xf3\xf1\xf1\xea\xe8\xe9]\r\n"
                                          "Hello=\xcf\xf0\xe8\xe2\xe5\xf2\r\n"));
    // Two sections, three keys and the blank line between the sections.
    EXPECT_EQ(ini.GetStrings().size(), 6);

    // An entry may itself contain a line break and is split at it, so the second one ends [X] and
    // opens [Y].
    ini.SetStrings({"[X]", "a=1\r\n[Y]", "b=2"});
    EXPECT_EQ(ini.ReadSections(), QStringList({"X", "Y"}));
    EXPECT_EQ(ini.ReadString("Y", "b", ""), "2");
    ini.Clear();
    EXPECT_TRUE(ini.ReadSections().isEmpty());
    // Leaves a file of zero bytes, not a missing one, which readBytes would report by its marker.
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(readBytes(path), QByteArray());
}

TEST_F(IniFiles, MemoryFlavourOfAMissingFileIsEmptyAndCreatesItOnUpdate)
{
    const QString path = file("new.val");
    MemIniFile ini(path);
    EXPECT_TRUE(ini.ReadSections().isEmpty());
    // A missing file is a normal start and no error, in contrast to a file that exists but cannot
    // be read.
    EXPECT_TRUE(ini.ErrorString().isEmpty());
    ASSERT_TRUE(ini.WriteString("S", "k", "v"));
    EXPECT_FALSE(QFile::exists(path));
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(readBytes(path), QByteArray("[S]\r\nk=v\r\n"));

    // The write goes to memory and succeeds; the missing folder shows only when the update tries
    // to save.
    MemIniFile bad(file("missing/dir/x.val"));
    ASSERT_TRUE(bad.WriteString("S", "k", "v"));
    EXPECT_FALSE(bad.UpdateFile());
    EXPECT_FALSE(bad.ErrorString().isEmpty());
}

TEST_F(IniFiles, MemoryFlavourNeverWritesOverAFileItCouldNotRead)
{
    const QString path = file("values.val");
    writeBytes(path, "[S]\r\nk=precious\r\n");
    // With the folder open to everyone, a replacement file could be created there, so the refusal
    // has to come from the class and not from the folder's rights.
    ASSERT_TRUE(kestrin::testing::SetMode(dir.path(), 0777));
    ASSERT_TRUE(kestrin::testing::SetMode(path, 0222)); // others may write, not read
    {
        kestrin::testing::Unprivileged nobody;
        MemIniFile ini(path);
        EXPECT_FALSE(ini.ErrorString().isEmpty());
        EXPECT_FALSE(ini.UpdateFile());
        EXPECT_FALSE(ini.ErrorString().isEmpty());
        // Neither a new key nor a full set of new lines lifts the refusal: the old content was
        // never read, so saving would lose it.
        ASSERT_TRUE(ini.WriteString("S", "other", "v"));
        EXPECT_FALSE(ini.UpdateFile());
        ini.SetStrings({"[T]", "x=1"});
        EXPECT_FALSE(ini.UpdateFile());
    }
    EXPECT_EQ(readBytes(path), QByteArray("[S]\r\nk=precious\r\n"));
}

TEST_F(IniFiles, SavesInPlaceWhereTheFolderCannotBeWritten)
{
    // A program folder the user cannot write, holding a settings file the user may.
    const QString folder = file("program");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + "/settings.ini";
    writeBytes(path, "[S]\r\nk=1\r\n");
    // A temporary folder starts out closed to other users, and "nobody" has to pass through it to
    // reach the program folder.
    ASSERT_TRUE(kestrin::testing::SetMode(dir.path(), 0755));
    // Without write permission on the folder no temporary file can be made beside the target, so
    // saving must fall back to writing into the existing file.
    ASSERT_TRUE(kestrin::testing::SetMode(folder, 0555));
    ASSERT_TRUE(kestrin::testing::SetMode(path, 0666));
    {
        kestrin::testing::Unprivileged nobody;
        IniFile ini(path);
        EXPECT_TRUE(ini.WriteInteger("S", "k", 2)) << qPrintable(ini.ErrorString());
        // Opened after the write above, so its copy already holds k=2 and its update keeps that
        // beside m=3.
        MemIniFile mem(path);
        ASSERT_TRUE(mem.WriteInteger("S", "m", 3));
        EXPECT_TRUE(mem.UpdateFile()) << qPrintable(mem.ErrorString());
    }
    // A file nobody may write stays a failure, reported as one.
    ASSERT_TRUE(kestrin::testing::SetMode(path, 0644));
    {
        kestrin::testing::Unprivileged nobody;
        IniFile locked(path);
        EXPECT_FALSE(locked.WriteInteger("S", "k", 4));
        EXPECT_FALSE(locked.ErrorString().isEmpty());
        MemIniFile lockedMem(path);
        ASSERT_TRUE(lockedMem.WriteInteger("S", "k", 4));
        EXPECT_FALSE(lockedMem.UpdateFile());
    }
    // Files can be removed from the folder only once it is writable again, which the cleanup of
    // the temporary folder needs.
    ASSERT_TRUE(kestrin::testing::SetMode(folder, 0755));
    EXPECT_EQ(readBytes(path), QByteArray("[S]\r\nk=2\r\nm=3\r\n"));
    // Hidden files are listed too, to catch a temporary left behind by a save.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList({"settings.ini"}));
}

// Works on single UTF-16 units and so passes a lone surrogate through unchanged. It adds no byte
// order mark; the callers put one in front.
QByteArray utf16le(const QString& text)
{
    QByteArray out;
    for (QChar c : text)
        out.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return out;
}

TEST_F(IniFiles, LinesNobodyWroteKeepTheirBytesWhateverTheEncoding)
{
    struct Row {
        const char* name;
        QByteArray before;
        QByteArray added; // the bytes the write appends
    };
    const QByteArray bom8("\xEF\xBB\xBF"), bom16("\xFF\xFE");
    // Every file ends its lines with CR LF already and has n=1 as its last line, so a correct
    // write changes nothing and only appends. The expected bytes are simply before plus added. The
    // odd characters stay off the [S] line, so the section is still found.
    const Row rows[] = {
        {"utf-8 with bytes that are not utf-8", bom8 + "; \xFF\xC3(\r\n[S]\r\nbad=\xC0\xAF\xFE\r\nn=1\r\n", "k=2\r\n"},
        {"utf-8 with a doubled mark", bom8 + bom8 + "\r\n[S]\r\nn=1\r\n", "k=2\r\n"},
        {"utf-16 beginning with U+FFFE", bom16 + utf16le(QString(QChar(0xFFFE)) + "\r\n[S]\r\nn=1\r\n"),
         utf16le("k=2\r\n")},
        {"utf-16 with a doubled mark", bom16 + utf16le(QString(QChar(0xFEFF)) + "\r\n[S]\r\nn=1\r\n"),
         utf16le("k=2\r\n")},
        {"utf-16 with a lone surrogate", bom16 + utf16le(QString(QChar(0xD800)) + "x\r\n[S]\r\nn=1\r\n"),
         utf16le("k=2\r\n")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString path = file("bom.ini");
        writeBytes(path, r.before);
        IniFile ini(path);
        EXPECT_EQ(ini.ReadInteger("S", "n", 0), 1);
        ASSERT_TRUE(ini.WriteInteger("S", "k", 2));
        EXPECT_EQ(readBytes(path), r.before + r.added);
        EXPECT_EQ(ini.ReadInteger("S", "k", 0), 2);

        // Puts the first state back, so the memory flavour does not start from a file that already
        // has k.
        writeBytes(path, r.before);
        MemIniFile mem(path);
        EXPECT_EQ(mem.ReadInteger("S", "n", 0), 1);
        ASSERT_TRUE(mem.WriteInteger("S", "k", 2));
        ASSERT_TRUE(mem.UpdateFile());
        EXPECT_EQ(readBytes(path), r.before + r.added);
    }
}

} // namespace
