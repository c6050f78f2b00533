/*
 * Checks the text table and what CTextStrings makes of it. LoadLanguage lays the fitting
 * translations of one section of a language file over the built-in English, updates the library's
 * own texts too and tells the host; SelectLanguage also saves the choice in the host's settings.
 * Two numberings are in play: Languages() counts the built-in texts as 0, while the menu functions
 * start at the first section and give -1 for them. Message boxes go to a scripted responder, and
 * since that and the library texts are process-wide, the fixture puts both back after each test.
 */
#include "library/LibraryTexts.h"
#include "library/MessagesSystem.h"
#include "library/SystemErrors.h"
#include "library/TraceLog.h"
#include "library/Textsu.h"
#include "library/ui/LanguageMenu.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "tests/platform/Unprivileged.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

// Depends on the environment variable. CTextStrings treats a missing file as one without
// languages, so a wrong path shows up as failed comparisons and not as a load error.
QString fixturePath()
{
    return qEnvironmentVariable("KESTRIN_SOURCE_DIR") + QStringLiteral("/tests/library/data/TextStrings.txt");
}

QString fromUtf8(const char* s) { return QString::fromUtf8(s); }

// Plays the data module: a settings file, the debug switch, event 69.
class FakeHost : public CTextStringsHost {
public:
    explicit FakeHost(const QString& settingsPath)
        : settings(settingsPath)
    {
    }
    CustomIniFile* TextsSettings() override { return &settings; }
    bool TextsDebugMode() const override { return debug; }
    void TextsReloaded() override { ++reloads; }

    IniFile settings;
    bool debug = false;
    // Counts the calls, so a test can tell one reload from two or none.
    int reloads = 0;
};

class TextsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running without a folder.
        ASSERT_TRUE(dir.isValid());
        MessagesSystem.SetResponder(&responder);
    }
    void TearDown() override
    {
        // The responder is a member of the fixture and would dangle in the global message system.
        // LoadLanguage changes the library texts for the whole process, so later tests need the
        // English ones back.
        MessagesSystem.SetResponder(nullptr);
        SetLibraryTextsEnglish();
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // Writes code page 1251. A failing ASSERT leaves this helper but not the calling test, which
    // goes on without the file.
    void writeFile(const char* name, const QString& text)
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(toCp1251(text));
    }

    QTemporaryDir dir;
    CScriptedResponder responder;
};

} // namespace

// ---- the built-in table ----

TEST(TextTable, KeysDefaultsAndFamilies)
{
    struct Family {
        const char* name;
        int first;
        int count;
    };
    // The ranges follow one another: 0 + 3 = 3, 3 + 51 = 54, and the last ends at 866 + 9 = 875.
    // "Main" stands twice because its keys lie in two ranges. A text inserted in the middle shifts
    // the ranges behind it.
    const Family families[] = {
        {"TextStrings", 0, 3}, {"Common", 3, 51},      {"MainMenu", 54, 3},      {"Main", 57, 10},
        {"MMenu", 67, 42},     {"Main", 109, 175},     {"Params", 284, 103},     {"ManualOp", 387, 14},
        {"DB", 401, 6},        {"COM", 407, 27},       {"Prog", 434, 174},       {"Vorel", 608, 16},
        {"Scripts", 624, 50},  {"ScriptsEditor", 674, 99}, {"ScriptText", 773, 3}, {"ShowText", 776, 8},
        {"UserMessages", 784, 8}, {"QZip", 792, 26},   {"COMLog", 818, 8},       {"FileName", 826, 3},
        {"LogParams", 829, 13}, {"ExPage", 842, 15},   {"PCM", 857, 5},          {"CNFP", 862, 4},
        {"PERR", 866, 9},
    };
    int covered = 0;
    for (const Family& f : families) {
        for (int n = f.first; n < f.first + f.count; ++n) {
            SCOPED_TRACE(n);
            // The part before the first dot, "Common" for "Common.MBCaption.Attention".
            EXPECT_EQ(QString::fromLatin1(ProgramTexts[n].key).section(QLatin1Char('.'), 0, 0),
                      QLatin1String(f.name));
            ++covered;
        }
    }
    EXPECT_EQ(covered, TEXT_STRINGS_COUNT);

    QSet<QString> keys;
    for (int n = 0; n < TEXT_STRINGS_COUNT; ++n) {
        SCOPED_TRACE(n);
        // Keys are looked up without regard to case, so two that differ in case alone would be
        // duplicates.
        const QString key = QString::fromLatin1(ProgramTexts[n].key).toLower();
        EXPECT_FALSE(keys.contains(key)) << "duplicate key";
        keys.insert(key);
        const QString english = fromUtf8(ProgramTexts[n].english);
        EXPECT_FALSE(english.contains(QLatin1Char('\\')));
        // Two texts are empty on purpose: Scripts.Error.Ok and QZip.Error.None, which stand for no
        // error.
        EXPECT_EQ(english.isEmpty(), n == 630 || n == 792);
        // A default that is no usable format would turn every translation away.
        EXPECT_TRUE(PrintfConversions(english, nullptr)) << qPrintable(english);
    }
}

TEST(TextTable, QuotedTexts)
{
    struct Row {
        int number;
        const char* key;     // null: not checked
        const char* english;
    };
    // These rows tie numbers to wording. Two texts that swap places within a family would pass the
    // family check but can show up here.
    const Row rows[] = {
        {0, "TextStrings.SomeTextsNotFound", "Some of text strings was not found:"},
        {1, "TextStrings.LanguageNotFound", "Language part '%s' not found"},
        {2, "TextStrings.IncorrectID", "Incorrect text string ID"},
        {3, "Common.MBCaption.Attention", "Attention!"},
        {8, "Common.MBCaption.IncorrectSettings", "Incorrect settings!"},
        {33, "Common.FilterCaption.ALL", "All files"},
        {48, nullptr, "Error during message '%s' processing: %s"},
        {229, nullptr, "Unknown error #%d"},
        {251, nullptr, "Error AInput1"},
        {254, nullptr, "Error AInput4"},
        {260, nullptr, "Unknown test command"},
        {370, nullptr, "Try to load parameters\nNo parameters for load - tree is empty"},
        {387, "ManualOp.ProgramStart", "Program started"},
        {400, "ManualOp.Unknown", "Unnamed operation"},
        {420, "COM.Err.Write", "Impossible to write data to port:"},
        {546, nullptr, "Command is executed successfully"},
        {411, "COM.Err.NotSetBR", "Impossible to select baud rate. May be, Navigator is off or no connection"},
        {592, "Prog.Log.Tag.TreeLoad", "%s tree loading procedure:"},
        {605, nullptr, ", block #%d (%d%%)"},
        {616, "Vorel.Result.Unknown", "unnamed packet check result"},
        {620, "Vorel.Err.PipeDeleted", "This pipe was deleted!"},
        {630, "Scripts.Error.Ok", ""},
        {792, "QZip.Error.None", ""},
        {826, "FileName.Caption", "Input name"},
        {874, nullptr,
         "Parameter's values conform to another version of parameter's set description in the firmware.\n"
         "Firmware parameter's set version: %d, values version: %d"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.number);
        if (r.key) {
            EXPECT_STREQ(ProgramTexts[r.number].key, r.key);
        }
        EXPECT_EQ(fromUtf8(ProgramTexts[r.number].english), fromUtf8(r.english));
        if (r.key) {
            // Upper case on purpose: the lookup has to ignore it.
            EXPECT_EQ(CTextStrings::NumberOfKey(QString::fromLatin1(r.key).toUpper()), r.number);
        }
    }
    EXPECT_EQ(CTextStrings::NumberOfKey(QStringLiteral("No.Such.Key")), -1);
}

// ---- conversions and escapes ----

TEST(TextFormats, SameConversions)
{
    struct Row {
        const char* english;
        const char* translation;
        bool same;
    };
    // The arguments passed fit the English text, so a translation has to take the same kinds in
    // the same order. Width and precision do not count: "%5.2f" and "%g" both take one double.
    const Row rows[] = {
        {"plain", "other plain", true},
        {"%s and %d", "%s und %d", true},
        {"%d%%", "%i %%", true},                // %i reads what %d reads; "%%" is no argument
        {"%u bytes", "%X bytes", true},         // both unsigned
        {"%5.2f", "%g", true},
        {"%s and %d", "%d and %s", false},      // order
        {"%s", "%s %s", false},                 // count
        {"%d", "%s", false},                    // kind
        {"%d", "%u", false},                    // signed against unsigned
        {"%d", "%ld", false},                   // length modifier
        {"%*d", "%d", false},                   // '*' takes an argument
        {"%s", "%n", false},                    // never writes through an argument
        {"%s", "%1$s", false},                  // numbered arguments
        {"100", "100%", false},                 // lone '%' at the end
        {"%s", "%y", false},                    // unknown conversion
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.english) + " / " + r.translation);
        EXPECT_EQ(SameConversions(fromUtf8(r.english), fromUtf8(r.translation)), r.same);
    }
}

TEST(TextFormats, Unescape)
{
    struct Row {
        const char* in;
        const char* out;
    };
    // "\_" stands for a space, "\{" and "\}" for angle brackets. An unknown pair such as "\x"
    // keeps its backslash, and so does a single backslash at the end.
    const Row rows[] = {
        {"\\_a\\_", " a "},   {"a\\nb", "a\nb"},   {"\\t\\r\\b\\a\\f\\v", "\t\r\b\a\f\v"},
        {"\\{x\\}", "<x>"},   {"a\\\\b", "a\\b"},  {"\\x", "\\x"},
        {"end\\", "end\\"},   {"", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(UnescapeLanguageText(fromUtf8(r.in)), fromUtf8(r.out));
    }
}

// ---- languages ----

TEST_F(TextsTest, ConstructionLoadsEnglishDefaultsAndListsSections)
{
    CTextStrings texts(fixturePath());
    // The built-in texts lead this list under an empty name. The menu numbering leaves them out,
    // so index 0 here is -1 for GetCurrentLanguage.
    EXPECT_EQ(texts.Languages(), (QStringList{QString(), fromUtf8("Русский"), QStringLiteral("Test")}));
    EXPECT_EQ(texts.CurrentLanguageIndex(), 0);
    // Sections present, built-in texts current: no item is marked.
    EXPECT_EQ(texts.GetCurrentLanguage(), -1);
    EXPECT_EQ(texts.GetLanguagesCount(), 2);
    // Captions count from 1 while indexes count from 0; an index outside the menu gives an empty
    // name.
    EXPECT_EQ(texts.GetLanguageName(0), fromUtf8("1. Русский"));
    EXPECT_EQ(texts.GetLanguageName(1), QStringLiteral("2. Test"));
    EXPECT_EQ(texts.GetLanguageName(2), QString());
    EXPECT_EQ(texts.GetLanguageName(-2), QString());
    EXPECT_EQ(texts.Text(3), QStringLiteral("Attention!"));
    EXPECT_EQ(LibraryText(LibText::Ok), QStringLiteral("Ok"));
    EXPECT_TRUE(responder.boxes.isEmpty());
}

TEST_F(TextsTest, NoSectionsOrNoFileOffersDefaultOnly)
{
    // The key stands outside any section, so this file offers no language and has to behave like a
    // missing one.
    writeFile("empty.txt", QStringLiteral("; nothing here\r\nkey=value\r\n"));
    for (const char* name : {"empty.txt", "missing.txt"}) {
        SCOPED_TRACE(name);
        CTextStrings texts(path(name));
        EXPECT_EQ(texts.GetLanguagesCount(), 1);
        EXPECT_EQ(texts.GetLanguageName(0), QStringLiteral("Default"));
        // Without sections the built-in texts have a menu item of their own, so they are 0 here
        // and not -1.
        EXPECT_EQ(texts.GetCurrentLanguage(), 0);
        EXPECT_EQ(texts.Text(8), QStringLiteral("Incorrect settings!"));
        EXPECT_TRUE(texts.SelectLanguage(0)); // already current
        EXPECT_FALSE(texts.SelectLanguage(1));
    }
}

TEST_F(TextsTest, TranslationsEscapesEmptyValuesAndLibraryTexts)
{
    CTextStrings texts(fixturePath());
    texts.LoadLanguage(fromUtf8("русский")); // sections compare without regard to case
    EXPECT_EQ(texts.Text(3), fromUtf8("Внимание!"));
    EXPECT_EQ(texts.Text(387), fromUtf8(" Программа запущена "));
    EXPECT_EQ(texts.Text(411), fromUtf8("Скорость не выбрана\nНавигатор выключен?"));
    // Present with an empty value: empty, not the English default.
    EXPECT_TRUE(texts.Text(608).isNull());
    EXPECT_EQ(texts.Format(608), QString());
    // Missing key: the English default.
    EXPECT_EQ(texts.Text(388), QStringLiteral("Folder scanning"));
    EXPECT_EQ(texts.Format(415, 2, 5), fromUtf8("Не прочитано 2 из 5 кабелей"));
    EXPECT_EQ(texts.Format(1, fromUtf8("Тест")), fromUtf8("Раздел языка 'Тест' не найден"));
    EXPECT_EQ(LibraryText(LibText::Ok), fromUtf8("Да"));
    // Loading the built-in texts puts everything back, the library's too.
    texts.LoadLanguage(QString());
    EXPECT_EQ(texts.Text(3), QStringLiteral("Attention!"));
    // This text was empty in the translation. Its return to "Ok" shows that loading the built-in
    // texts overwrites present values, not just missing ones.
    EXPECT_EQ(texts.Text(608), QStringLiteral("Ok"));
    EXPECT_EQ(LibraryText(LibText::Ok), QStringLiteral("Ok"));
}

TEST_F(TextsTest, TranslationWithOtherConversionsIsNotUsedAndLogged)
{
    CTextStrings texts(fixturePath());
    CTraceLog trace;
    trace.Open(true, path("trace.log"));
    // Set before the first load, because refusals are logged while LoadLanguage runs.
    texts.SetTraceLog(&trace);

    texts.LoadLanguage(fromUtf8("Русский"));
    // "%s" where "%d" is expected, in a program text and in a library text.
    EXPECT_EQ(texts.Text(414), fromUtf8(ProgramTexts[414].english));
    // Formatting with a number shows what the refusal prevents: the translation's "%s" would have
    // treated 3 as a string.
    EXPECT_EQ(texts.Format(414, 3), QStringLiteral("Impossible to read information about any of 3 cable(s). May be, they all broken"));
    EXPECT_EQ(LibraryText(LibText::IncorrectTimeSpanFormat),
              QStringLiteral("%s: Incorrect time span format (value '%c' skipped)"));
    // Its neighbours with fitting conversions are used.
    EXPECT_EQ(texts.Text(1), fromUtf8("Раздел языка '%s' не найден"));

    texts.LoadLanguage(QStringLiteral("Test"));
    EXPECT_EQ(texts.Text(415), fromUtf8(ProgramTexts[415].english)); // "%n" refused
    EXPECT_EQ(texts.Text(3), QStringLiteral("Look!"));

    QFile f(path("trace.log"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString log = fromCp1251(f.readAll());
    EXPECT_TRUE(log.contains(QStringLiteral("\"COM.Err.ReadCabInfo.All\""))) << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("\"System.IncorrectTimeSpanFormat\"")));
    EXPECT_TRUE(log.contains(QStringLiteral("\"COM.Err.ReadCabInfo.Some\" of language 'Test'")));
    EXPECT_FALSE(log.contains(QStringLiteral("TextStrings.LanguageNotFound")));
    // Three lines for three refusals: a program text and a library text in Russian, one program
    // text in Test. trace is still open here, so the lines must already have reached the file.
    EXPECT_EQ(log.count(QStringLiteral("\r\n")), 3);
}

TEST_F(TextsTest, SelectLanguageSavesFlushesAndRaisesOnce)
{
    CTextStrings texts(fixturePath());
    FakeHost host(path("kestrin.ini"));
    texts.SetHost(&host);

    EXPECT_TRUE(texts.SelectLanguage(1));
    EXPECT_EQ(host.reloads, 1);
    EXPECT_EQ(texts.GetCurrentLanguage(), 1);
    EXPECT_EQ(texts.Text(3), QStringLiteral("Look!"));
    // A second IniFile reads from the disk, so a choice that was merely held in host.settings
    // would not pass.
    EXPECT_EQ(IniFile(path("kestrin.ini")).ReadString(QStringLiteral("MAIN_PARAMS"), QStringLiteral("Language"), QString()),
              QStringLiteral("Test"));

    EXPECT_TRUE(texts.SelectLanguage(1)); // already current: nothing happens
    EXPECT_EQ(host.reloads, 1);
    // The menu has the indexes 0 and 1. A refused index causes no reload and no message.
    EXPECT_FALSE(texts.SelectLanguage(2));
    EXPECT_FALSE(texts.SelectLanguage(-2));
    EXPECT_EQ(host.reloads, 1);
    EXPECT_TRUE(responder.boxes.isEmpty());
}

TEST_F(TextsTest, SelectLanguageSavesInAReadOnlyFolderAndReportsAFailedSave)
{
    CTextStrings texts(fixturePath());
    const QString folder = path("program");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString settingsPath = folder + QStringLiteral("/kestrin.ini");
    // The file has to exist beforehand, as none can be created once the folder is 0555.
    writeFile("program/kestrin.ini", QStringLiteral("[MAIN_PARAMS]\r\nLanguage=English\r\n"));
    // QTemporaryDir gives access to its owner alone; 0755 lets another user through to the
    // settings file.
    ASSERT_TRUE(kestrin::testing::SetMode(dir.path(), 0755));
    // With no new files allowed in the folder, saving through a temporary file and a rename cannot
    // work; the settings file itself still accepts writes.
    ASSERT_TRUE(kestrin::testing::SetMode(folder, 0555));
    ASSERT_TRUE(kestrin::testing::SetMode(settingsPath, 0666));
    FakeHost host(settingsPath);
    texts.SetHost(&host);
    {
        // Mode bits do not hold root back, so the selection runs within the life of this object.
        kestrin::testing::Unprivileged nobody;
        EXPECT_TRUE(texts.SelectLanguage(1));
        EXPECT_TRUE(responder.boxes.isEmpty());
        EXPECT_EQ(host.settings.ReadString(QStringLiteral("MAIN_PARAMS"), QStringLiteral("Language"), QString()),
                  QStringLiteral("Test"));
    }
    ASSERT_TRUE(kestrin::testing::SetMode(settingsPath, 0644)); // now nobody may write it
    {
        kestrin::testing::Unprivileged nobody;
        EXPECT_FALSE(texts.SelectLanguage(0));
    }
    EXPECT_EQ(texts.GetCurrentLanguage(), 0); // chosen for this run all the same
    // One reload per selection, the second despite the failed save, since the texts have changed
    // either way.
    EXPECT_EQ(host.reloads, 2);
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(responder.boxes[0].text, QStringLiteral("Impossible to write file '%1'").arg(settingsPath));
    // The failed save has to leave the earlier choice in the file, neither emptied nor half
    // written.
    EXPECT_EQ(IniFile(settingsPath).ReadString(QStringLiteral("MAIN_PARAMS"), QStringLiteral("Language"), QString()),
              QStringLiteral("Test"));
    // Writable again, so that the temporary folder can be removed.
    kestrin::testing::SetMode(folder, 0755);
}

TEST_F(TextsTest, LoadSavedLanguage)
{
    struct Row {
        const char* name;
        const char* saved; // null: no setting at all
        bool debug;
        int current;       // menu numbering
        const char* caption3;
        int boxes;
    };
    // In the menu numbering, -1 is built-in English. An unknown name falls back to it and is
    // reported by a box in debug mode alone; an empty name means the built-in texts and raises
    // none.
    const Row rows[] = {
        {"no setting: English, not in the file", nullptr, false, -1, "Attention!", 0},
        {"case differs", "test", false, 1, "Look!", 0},
        {"empty name, debug", "", true, -1, "Attention!", 0},
        {"unknown name", "Klingon", false, -1, "Attention!", 0},
        {"unknown name, debug", "Klingon", true, -1, "Attention!", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The responder and the folder outlive a row, so a row could otherwise see the boxes or
        // the setting of the one before.
        responder.boxes.clear();
        QFile::remove(path("kestrin.ini"));
        CTextStrings texts(fixturePath());
        EXPECT_FALSE(texts.LoadSavedLanguage()); // no data module yet
        FakeHost host(path("kestrin.ini"));
        host.debug = r.debug;
        if (r.saved)
            host.settings.WriteString(QStringLiteral("MAIN_PARAMS"), QStringLiteral("Language"), fromUtf8(r.saved));
        texts.SetHost(&host);
        EXPECT_TRUE(texts.LoadSavedLanguage());
        EXPECT_EQ(texts.GetCurrentLanguage(), r.current);
        EXPECT_EQ(texts.Text(3), fromUtf8(r.caption3));
        // The reload is raised even where the built-in texts were already current.
        EXPECT_EQ(host.reloads, 1);
        // In debug mode the built-in load also lists no missing keys.
        ASSERT_EQ(responder.boxes.size(), r.boxes);
        if (r.boxes) {
            EXPECT_EQ(responder.boxes[0].text, QStringLiteral("Language part 'Klingon' not found"));
            EXPECT_EQ(responder.boxes[0].caption, QStringLiteral("Incorrect settings!"));
            EXPECT_EQ(responder.boxes[0].flags, unsigned(MB_ICONEXCLAMATION));
        }
    }
}

// A box whose whole message is "Params.Text337" tells the user nothing: every
// text has wording of its own in every language, built-in or loaded.
TEST_F(TextsTest, NoTextResolvesToItsKeyInAnyLanguage)
{
    CTextStrings texts(fixturePath());
    // -1 is the state after construction, with nothing selected yet. No host is set, so
    // SelectLanguage has nowhere to save and still has to succeed.
    for (int language = -1; language < texts.GetLanguagesCount(); ++language) {
        SCOPED_TRACE(language);
        if (language >= 0) {
            ASSERT_TRUE(texts.SelectLanguage(language));
        }
        for (int n = 0; n < TEXT_STRINGS_COUNT; ++n) {
            const QString text = texts.Text(n);
            EXPECT_NE(text.compare(QString::fromLatin1(ProgramTexts[n].key), Qt::CaseInsensitive), 0)
                << n << " " << ProgramTexts[n].key;
        }
    }
}

TEST_F(TextsTest, DebugModeListsMissingKeys)
{
    CTextStrings texts(fixturePath());
    FakeHost host(path("kestrin.ini"));
    texts.SetHost(&host);
    texts.LoadLanguage(QStringLiteral("Test"));
    EXPECT_TRUE(responder.boxes.isEmpty()); // only in debug mode

    host.debug = true;
    texts.LoadLanguage(QStringLiteral("Test"));
    ASSERT_EQ(responder.boxes.size(), 1);
    const QStringList lines = responder.boxes[0].text.split(QLatin1Char('\n'));
    EXPECT_EQ(lines[0], QStringLiteral("Some of text strings was not found:"));
    // The caption is text 3 of the language being loaded, so the box comes after the new texts are
    // in place. The first line is English because it is missing from Test as well.
    EXPECT_EQ(responder.boxes[0].caption, QStringLiteral("Look!"));
    EXPECT_EQ(responder.boxes[0].flags, unsigned(MB_ICONEXCLAMATION));
    // Every key but the three of the section, program and library texts.
    EXPECT_EQ(lines.size(), 1 + TEXT_STRINGS_COUNT + LIBRARY_TEXT_COUNT - 3);
    EXPECT_TRUE(lines.contains(QStringLiteral("ManualOp.Unknown")));
    EXPECT_TRUE(lines.contains(QStringLiteral("System.Ok")));
    EXPECT_FALSE(lines.contains(QStringLiteral("Common.MBCaption.Attention")));
    // A refused translation is present, so it is not listed as missing.
    EXPECT_FALSE(lines.contains(QStringLiteral("COM.Err.ReadCabInfo.Some")));
    // Both calls to LoadLanguage raise the reload, with or without a box.
    EXPECT_EQ(host.reloads, 2);
}

// ---- lookups ----

TEST_F(TextsTest, OutOfRangeNumbers)
{
    CTextStrings texts(fixturePath());
    // Valid numbers are 0 to 874: 875 is the first past them, 32767 the largest a short can hold.
    // The answer is text 2, so a caller gets something readable instead of a read outside the
    // table.
    for (short n : {short(875), short(-1), short(32767)}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(texts.Text(n), QStringLiteral("Incorrect text string ID"));
    }
    EXPECT_TRUE(responder.boxes.isEmpty());

    FakeHost host(path("kestrin.ini"));
    host.debug = true;
    texts.SetHost(&host);
    EXPECT_EQ(texts.Text(875), QStringLiteral("Incorrect text string ID"));
    ASSERT_EQ(responder.boxes.size(), 1);
    // Debug mode adds a box with the number, while the returned text stays the same.
    EXPECT_EQ(responder.boxes[0].text, QStringLiteral("Incorrect text string ID (#875)"));
}

TEST_F(TextsTest, FileFilters)
{
    CTextStrings texts(path("missing.txt"));
    struct Row {
        short number;
        const char* mask;
        bool all;
        const char* filter;
    };
    // A filter is made of label and mask pairs divided by '|'. With all set, the "All files" pair
    // is appended, except for text 33, which is that pair itself: its mask "*.txt" gives way to
    // "*.*" and the pair comes once. An empty text gets a label made from the mask.
    const Row rows[] = {
        {37, "*.log", true, "Log files|*.log|All files|*.*"},
        {37, "*.log", false, "Log files|*.log"},
        {33, "*.txt", true, "All files|*.*"},
        {630, "*.evt", false, "*.evt - files|*.evt"}, // empty text
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.filter);
        EXPECT_EQ(texts.FileFilter(r.number, QString::fromLatin1(r.mask), r.all), QString::fromLatin1(r.filter));
    }
}

TEST_F(TextsTest, MessageBoxesAndErrorTexts)
{
    CTextStrings texts(path("missing.txt"));
    // Answers the next box. The two boxes after it have no scripted answer and return IDOK.
    responder.Push(IDNO);
    // The text number comes first, then the caption number, the flags and the arguments for the
    // text: 19 is the question, 3 is "Attention!".
    EXPECT_EQ(texts.MessageBox(19, 3, MB_YESNO, QStringLiteral("C:/logs")), IDNO);
    EXPECT_EQ(texts.MessageBoxText(QStringLiteral("plain"), 6, MB_ICONERROR), IDOK);
    EXPECT_EQ(texts.MessageBoxCaption(229, QStringLiteral("Own caption"), 0, -5), IDOK);
    ASSERT_EQ(responder.boxes.size(), 3);
    EXPECT_EQ(responder.boxes[0].text, QStringLiteral("Folder 'C:/logs' not exists. Create?"));
    EXPECT_EQ(responder.boxes[0].caption, QStringLiteral("Attention!"));
    EXPECT_EQ(responder.boxes[0].flags, unsigned(MB_YESNO));
    EXPECT_EQ(responder.boxes[1].caption, QStringLiteral("Error!"));
    EXPECT_EQ(responder.boxes[2].text, QStringLiteral("Unknown error #-5"));
    EXPECT_EQ(responder.boxes[2].caption, QStringLiteral("Own caption"));

    // With error 0 there is nothing to append, so the result has neither a line break nor a system
    // text. FormatLastError uses the current code, while FormatError takes the code as its first
    // argument.
    SetLastError(0);
    EXPECT_EQ(texts.FormatLastError(16, "a.txt"), QStringLiteral("Impossible to read file 'a.txt'"));
    QString system;
    GetSystemErrorText(&system, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(texts.FormatError(ERROR_FILE_NOT_FOUND, 16, "a.txt"), QStringLiteral("Impossible to read file 'a.txt'\n") + system);
    SetLastError(ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(texts.FormatLastError(16, "a.txt"), QStringLiteral("Impossible to read file 'a.txt'\n") + system);
    // The last error outlives the test, so it is cleared for the next one.
    SetLastError(0);
}

// ---- the language menu ----

TEST_F(TextsTest, LanguageMenuFollowsTheTable)
{
    // QApplication refers to argc and argv for as long as it lives, so they are declared before
    // it. The menu is a widget and needs the application object first.
    int argc = 1;
    char arg0[] = "texts_test";
    char* argv[] = {arg0, nullptr};
    QApplication app(argc, argv);

    CTextStrings texts(fixturePath());
    FakeHost host(path("kestrin.ini"));
    texts.SetHost(&host);
    TLanguageMenu menu(texts);
    // Marks a checked item with " *", so one comparison covers texts, order and check state.
    auto captions = [&] {
        QStringList out;
        for (QAction* a : menu.actions())
            out << a->text() + (a->isChecked() ? QStringLiteral(" *") : QString());
        return out;
    };
    // Nothing is marked: the built-in texts are current and have no item while the file has
    // sections.
    EXPECT_EQ(captions(), (QStringList{fromUtf8("1. Русский"), QStringLiteral("2. Test")}));

    int selected = -1;
    QObject::connect(&menu, &TLanguageMenu::languageSelected, [&](int index, bool ok) {
        EXPECT_TRUE(ok);
        selected = index;
    });
    // One click has to go the whole way: the signal, the reload, the moved mark and the saved
    // setting, without a separate update of the menu.
    menu.actions()[1]->trigger();
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(host.reloads, 1);
    EXPECT_EQ(captions(), (QStringList{fromUtf8("1. Русский"), QStringLiteral("2. Test *")}));
    EXPECT_EQ(host.settings.ReadString(QStringLiteral("MAIN_PARAMS"), QStringLiteral("Language"), QString()),
              QStringLiteral("Test"));

    // With no language file, the single item stands for the built-in texts, which are current, so
    // it is checked from the start.
    CTextStrings bare(path("missing.txt"));
    TLanguageMenu defaultOnly(bare);
    ASSERT_EQ(defaultOnly.actions().size(), 1);
    EXPECT_EQ(defaultOnly.actions()[0]->text(), QStringLiteral("Default"));
    EXPECT_TRUE(defaultOnly.actions()[0]->isChecked());
}
