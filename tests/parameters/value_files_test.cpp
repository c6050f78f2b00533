/*
 * Checks how the values of a parameter tree travel to a values file and back. The fixture loads a
 * small tree and offers helpers that fill it and write files by hand. The tests then save, read
 * the result through MemIniFile, and load it again or compare it with the tree. A successful save
 * or load to a named file makes that file the held one, which an empty name or a one-argument
 * comparison then refers to. Messages reach the caller's string, or a box in the responder when
 * that pointer is null.
 */
#include "ParamsTestSupport.h"

#include "library/Conversions.h"
#include "library/Textsu.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <csignal>
#include <limits>
#include <sys/resource.h>

using namespace kestrin;

namespace {

// Each test starts from a freshly loaded tree whose ids follow the section numbers: 0 is the root,
// 1 to 7 carry one value each, and 8 is a group without one. The tests use these ids and limits as
// literals, so a change to the description changes their expected texts and failure counts too.
class ValueFilesTest : public ParamsFixture {
public:
    void SetUp() override
    {
        ParamsFixture::SetUp();
        writeDescription({"[MAIN]", "DescriptionName=Desc", "FileVersion=3", "ParamCodes=a",
                          "[PARAMETER_0]", "GroupID=-1", "Name=Root",
                          "[PARAMETER_1]", "GroupID=0", "Name=Signed", "Type=1", "Style=1", "Size=2", "MinS=-100",
                          "MaxS=100",
                          "[PARAMETER_2]", "GroupID=0", "Name=Hex", "Type=3", "Style=1", "Size=1", "MaxU=255",
                          "[PARAMETER_3]", "GroupID=0", "Name=Bytes", "Type=6", "Style=1", "Size=2",
                          "[PARAMETER_4]", "GroupID=0", "Name=Text", "Type=5", "Style=1", "Size=4",
                          "[PARAMETER_5]", "GroupID=0", "Name=Check", "Type=2", "Style=9", "Size=1", "ValueS=3",
                          "[PARAMETER_6]", "GroupID=0", "Name=Big", "Type=2", "Style=1", "Size=8",
                          "MaxU=18446744073709551615",
                          "[PARAMETER_7]", "GroupID=0", "Name=Float", "Type=4", "Style=1", "Size=8", "MinD=-10",
                          "MaxD=10",
                          "[PARAMETER_8]", "GroupID=0", "Name=Group"});
        // The description must be on disk before this call. A fatal failure here makes the test
        // framework skip the test body, so no test runs on a tree that did not load.
        ASSERT_TRUE(set->LoadTree(false, nullptr));
    }
    // Looks the parameter up at each call, so a test that loads the tree a second time keeps no
    // pointer from the first.
    NAVIGATOR_PARAMETER* p(uint32_t id) { return set->GetParameter(id); }
    // Gives the seven parameters values within their limits, so that a save after it is not
    // refused. Tests call it again to get back to this known state. The assertions inside return
    // from this helper alone, not from the calling test.
    void setValues()
    {
        p(1)->SetInt(-5);
        p(2)->SetUInt(255);
        ASSERT_TRUE(p(3)->SetBytesValue(QByteArray("\x01\xAB", 2)));
        ASSERT_TRUE(p(4)->SetTextValue(QStringLiteral("ab")));
        p(5)->SetChecked(8);
        p(6)->SetUInt(~uint64_t(0));
        p(7)->SetDouble(-2.5);
        // Setting a value does not by itself make the parameter count as having one, so each is
        // marked as well. The loop stops at 7 because the group at 8 has no value.
        for (uint32_t id = 1; id <= 7; ++id)
            p(id)->MarkChanged();
    }
    QString file(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // Replaces the whole file, so one name can serve several rounds of a loop. The file object
    // closes at the end of the function, which flushes the text before the caller loads it. It
    // returns void because ASSERT_TRUE needs that.
    void writeValues(const char* name, const QStringList& lines)
    {
        QFile f(file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(lines.join(QStringLiteral("\r\n")).toLatin1() + "\r\n");
    }
    // Position decides the parameter: the first text goes to PARAMETER_1, the second to
    // PARAMETER_2. A null string leaves out the section altogether, while an empty but non-null
    // one writes "Values=" with nothing after it, and the loader treats those as separate inputs.
    QStringList valuesLines(const QStringList& values)
    {
        // Same name and version as the fixture's description, so the loader takes the file as its
        // own and neither refuses nor asks.
        QStringList out{"[Description]", "Name=Desc", "Version=3"};
        for (int i = 0; i < values.size(); ++i)
            if (!values[i].isNull())
                out << QStringLiteral("[PARAMETER_%1]").arg(i + 1) << QStringLiteral("Values=") + values[i];
        return out;
    }
    // Gives a null string when the file cannot be opened, so a contains() check on a missing file
    // is false.
    QString read(const char* name) const
    {
        QFile f(file(name));
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
    }
};

TEST_F(ValueFilesTest, SavedTextsByTypeAndStyle)
{
    setValues();
    QString error;
    ASSERT_TRUE(set->SaveValuesToFile(file("v.par"), &error)) << error.toStdString();
    MemIniFile ini(file("v.par"));
    // The "?" default tells a missing entry from one that is present but empty.
    auto value = [&](uint32_t id) { return ini.ReadString(QStringLiteral("PARAMETER_%1").arg(id), "Values", "?"); };
    EXPECT_EQ(ini.ReadString("Description", "Name", ""), QStringLiteral("Desc"));
    EXPECT_EQ(ini.ReadInteger("Description", "Version", 0), 3);
    // In order of id: the bytes 01 AB become upper-case hex without separators, the check set with
    // 8 is saved as 1, and the largest 64-bit number keeps all its digits. The group at id 8 gets
    // no entry, so the default comes back.
    const QStringList expected{"-5", "255", "01AB", "ab", "1", "18446744073709551615", "-2.5", "?"};
    for (uint32_t id = 1; id <= 8; ++id)
        EXPECT_EQ(value(id), expected[int(id - 1)]) << id;
    // With no file name given, the comparison is against the file just saved.
    EXPECT_FALSE(set->DifferFromValuesFile(nullptr));
}

// A value never loaded (nothing read, typed or loaded for it) is shown and
// saved as such: no 0 that a later write would give the navigator, and no
// empty value over one the user's file holds.
TEST_F(ValueFilesTest, AValueNeverLoadedIsShownWithoutOneAndSavesNothing)
{
    writeValues("old.par", valuesLines({"7", "1", "0000", "x", "0", "5", "1.5"}));
    ASSERT_TRUE(set->LoadValuesFromFile(file("old.par"), nullptr));
    // Loaded first and cleared afterwards, so the held file has 7 and 0 for these two while the
    // tree has nothing.
    p(1)->ClearValue();
    p(5)->ClearValue();
    p(1)->ShowValueInTree();
    // The node shows the bare name, with no value text after it.
    EXPECT_EQ(p(1)->Node->text(0), QStringLiteral("Signed"));
    EXPECT_FALSE(set->DifferFromValuesFile(nullptr)) << "nothing of the tree's to write";
    p(2)->SetUInt(9);
    p(2)->MarkChanged();
    // The empty name writes to the held old.par. The save lays the tree's values over what that
    // file has, so parameter 2 becomes 9 while the texts of the two cleared ones stay.
    ASSERT_TRUE(set->SaveValuesToFile(QString(), nullptr));
    MemIniFile ini(file("old.par"));
    EXPECT_EQ(ini.ReadString("PARAMETER_1", "Values", ""), QStringLiteral("7"));
    EXPECT_EQ(ini.ReadString("PARAMETER_5", "Values", ""), QStringLiteral("0"));
    EXPECT_EQ(ini.ReadString("PARAMETER_2", "Values", ""), QStringLiteral("9"));
    EXPECT_FALSE(set->DifferFromValuesFile(nullptr));

    // A new file gets no value for them.
    ASSERT_TRUE(set->SaveValuesToFile(file("new.par"), nullptr));
    MemIniFile fresh(file("new.par"));
    EXPECT_FALSE(fresh.ValueExists("PARAMETER_1", "Values"));
    EXPECT_FALSE(fresh.ValueExists("PARAMETER_5", "Values"));
}

// A floating value is written in a form that reads back equal: saved, the
// tree does not differ from the file, and loaded again it is the same double
// (not one cut to fifteen digits). Plain values keep their plain texts.
TEST_F(ValueFilesTest, FloatsReadBackEqual)
{
    struct Case {
        const char* name;
        double value;
        const char* text; // null: any text that reads back equal
    };
    // Chosen around the point where fifteen digits stop being enough. Cut to fifteen,
    // 1.0000000000000002 would read back as 1, and the largest double would round up to
    // 1.79769313486232E308, which is beyond the range of a double. The entries with a text also
    // pin the short form, such as 0.1 rather than a seventeen-digit expansion.
    const Case cases[] = {
        {"ten digits and six decimals", 1234567890.123456, nullptr},
        {"beyond fifteen digits", 123456789012345.67, nullptr},
        {"the step above one", 1.0000000000000002, nullptr},
        {"a third", 1.0 / 3.0, nullptr},
        {"small with many digits", -9.8765432109876543e-5, nullptr},
        {"largest", 1.7976931348623157e308, nullptr},
        {"subnormal", 4.9406564584124654e-324, nullptr},
        {"plain", -2.5, "-2.5"},
        {"a tenth", 0.1, "0.1"},
        {"whole", 1e9, "1000000000"},
        {"exponent form", 1.5e20, "1.5E20"},
        {"1e308", 1e308, nullptr},
        {"smallest normal", 2.2250738585072014e-308, nullptr},
        {"largest subnormal", 2.2250738585072009e-308, nullptr},
        {"negative subnormal", -1.23456789e-310, nullptr},
        {"negative zero", -0.0, nullptr},
        {"seventeen digits", 0.30000000000000004, nullptr},
        {"sixteen digits", 9007199254740991.0, nullptr},
        {"seventeen digits above 1E14", 123456789012345678.0, nullptr},
        {"seventeen digits below 1E-3", 1.2345678901234567e-4, nullptr},
        {"fifteen digits at 1E13", 12345678901234.5, nullptr},
    };
    setValues();
    // The description allows -10 to 10, and a value outside its limits makes the save fail. The
    // limits are widened to the full finite range so that every case gets as far as being written.
    p(7)->MinD = -std::numeric_limits<double>::max();
    p(7)->MaxD = std::numeric_limits<double>::max();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p(7)->SetDouble(c.value);
        p(7)->MarkChanged();
        QString error;
        ASSERT_TRUE(set->SaveValuesToFile(file("f.par"), &error)) << error.toStdString();
        const QString text = MemIniFile(file("f.par")).ReadString(QStringLiteral("PARAMETER_7"), "Values", "?");
        if (c.text) {
            EXPECT_EQ(text, QString::fromLatin1(c.text));
        }
        double read = 0;
        ASSERT_TRUE(ParseFloat(text, &read)) << text.toStdString();
        EXPECT_EQ(read, c.value) << text.toStdString();
        // Zero and negative zero compare equal, so the sign needs its own check.
        EXPECT_EQ(std::signbit(read), std::signbit(c.value)) << text.toStdString();
        EXPECT_FALSE(set->DifferFromValuesFile(nullptr)) << text.toStdString();
        // None of the cases is 1, so the value found after the load must have come from the file.
        p(7)->SetDouble(1);
        ASSERT_TRUE(set->LoadValuesFromFile(file("f.par"), &error));
        EXPECT_EQ(p(7)->GetDouble(), c.value) << text.toStdString();
        EXPECT_EQ(std::signbit(p(7)->GetDouble()), std::signbit(c.value)) << text.toStdString();
    }
}

// Puts one text at a time into a file that lacks the other six values, then checks both the
// failure count and the state of the parameter concerned.
TEST_F(ValueFilesTest, LoadReadsEveryFormAndCountsTheBadOnes)
{
    setValues();
    struct Case {
        uint32_t id;
        const char* text;
        bool loads;
    };
    // The refused byte texts fail for different reasons: "01A" has an odd number of digits,
    // "01AB02" is three bytes for a size of 2, and "0G" is not hex. "abcde" is five characters for
    // a size of 4. Lower-case hex and a decimal comma are accepted.
    const Case cases[] = {
        {1, "-7", true},  {1, "x7", false},  {2, "17", true},   {3, "01ab", true}, {3, "01A", false},
        {3, "01AB02", false}, {3, "0G", false}, {4, "abcd", true}, {4, "abcde", false}, {5, "0", true},
        {5, "12", true},  {6, "18446744073709551615", true},    {7, "1,25", true}, {7, "z", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        setValues();
        QStringList values(8, QString());
        values[int(c.id - 1)] = QString::fromLatin1(c.text);
        writeValues("in.par", valuesLines(values));
        responder.boxes.clear();
        // A copy, not a pointer, because the load may change the parameter in place and the old
        // state is compared below.
        NAVIGATOR_PARAMETER before = *p(c.id);
        ASSERT_TRUE(set->LoadValuesFromFile(file("in.par"), nullptr));
        // Every parameter but the one given is missing: counted too.
        const int failures = 6 + (c.loads ? 0 : 1);
        // Seven parameters have values and one is given, so six are always missing. For "-7" the
        // count is 6, and for "x7" it is 7. The load still succeeds, and the count arrives in a
        // single box because no error string was passed.
        ASSERT_EQ(responder.boxes.size(), 1);
        EXPECT_EQ(responder.boxes[0].text, Texts.Format(336, failures));
        NAVIGATOR_PARAMETER* now = p(c.id);
        if (c.loads) {
            EXPECT_EQ(now->State, PS_FROM_FILE);
            EXPECT_FALSE(now->DifferFromFile());
        } else {
            // Left as it was, storage included.
            EXPECT_EQ(now->State, before.State);
            EXPECT_EQ(now->ValueBits, before.ValueBits);
            EXPECT_EQ(now->GetBytesValue(), before.GetBytesValue());
            EXPECT_TRUE(now->DifferFromFile());
        }
    }
    EXPECT_EQ(p(7)->GetDouble(), -2.5); // the last case failed
    setValues();
    writeValues("in.par", valuesLines({"-5", "255", "01ab", "ab", "1", "18446744073709551615", "-2.5"}));
    ASSERT_TRUE(set->LoadValuesFromFile(file("in.par"), nullptr));
    // The file has "01ab" where a save would write "01AB". The bytes are the same, and the
    // comparison below finds no difference in letter case.
    EXPECT_EQ(p(3)->GetBytesValue(), QByteArray("\x01\xAB", 2));
    EXPECT_EQ(p(5)->GetChecked(), 1u);
    EXPECT_FALSE(set->DifferFromValuesFile(nullptr));
    // No such file was written in this test, and a file that is not there counts as different.
    EXPECT_TRUE(set->DifferFromValuesFile(file("other.par"), nullptr));
    EXPECT_FALSE(set->DifferFromValuesFile(file("in.par"), nullptr));
    EXPECT_TRUE(set->ValuesPresent());
}

TEST_F(ValueFilesTest, ForeignFilesAskOrFailAndAreNotHeld)
{
    setValues();
    ASSERT_TRUE(set->SaveValuesToFile(file("mine.par"), nullptr));
    writeValues("other.par", {"[Description]", "Name=Else", "Version=3", "[PARAMETER_1]", "Values=9"});
    // No Version line at all, which is reported with a different text from the one for a foreign
    // name.
    writeValues("old.par", {"[Description]", "Name=Desc", "[PARAMETER_1]", "Values=9"});

    QString error;
    // With an error string the loader does not ask: it refuses at once and puts the reason there.
    // With a null pointer, further down, the same file brings up a question instead.
    EXPECT_FALSE(set->LoadValuesFromFile(file("other.par"), &error));
    EXPECT_EQ(error, Texts.Text(334));
    EXPECT_FALSE(set->LoadValuesFromFile(file("old.par"), &error));
    EXPECT_EQ(error, Texts.Text(335)); // no Version: -1
    EXPECT_TRUE(responder.boxes.isEmpty() || responder.boxes.size() == 0);

    // The answer is queued before the call, because the box is answered while the load is running.
    responder.Push(IDNO);
    EXPECT_FALSE(set->LoadValuesFromFile(file("other.par"), nullptr));
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(responder.boxes[0].text, Texts.Format(337, QStringLiteral("Desc"), QStringLiteral("Else")));
    EXPECT_EQ(p(1)->GetInt(), -5);
    // The refused file is not held: a plain save still writes the old one.
    EXPECT_EQ(set->ValuesFile()->FileName(), file("mine.par"));
    // No MarkChanged is needed here, since setValues already marked this parameter. The save shows
    // which file is held: 6 must land in mine.par while other.par keeps its 9.
    p(1)->SetInt(6);
    ASSERT_TRUE(set->SaveValuesToFile(QString(), nullptr));
    EXPECT_TRUE(read("mine.par").contains(QStringLiteral("Values=6")));
    EXPECT_TRUE(read("other.par").contains(QStringLiteral("Values=9")));

    // Agreeing to the question loads the value 9 and makes old.par the held file, even though its
    // version does not match.
    responder.Push(IDYES);
    EXPECT_TRUE(set->LoadValuesFromFile(file("old.par"), nullptr));
    EXPECT_EQ(p(1)->GetInt(), 9);
    EXPECT_EQ(set->ValuesFile()->FileName(), file("old.par"));
    EXPECT_TRUE(set->DifferFromValuesFile(nullptr)); // version -1 differs from every description
}

TEST_F(ValueFilesTest, RefusalsWithoutATreeOrName)
{
    QString error;
    EXPECT_FALSE(set->LoadValuesFromFile(QString(), &error));
    EXPECT_EQ(error, Texts.Text(332));
    // x.par does not exist either, yet the error is the one for the missing description, so that
    // is checked before the file is.
    set->DescriptionName.clear();
    EXPECT_FALSE(set->LoadValuesFromFile(file("x.par"), &error));
    EXPECT_EQ(error, Texts.Text(333));
    // An empty name and no held file: nothing written, success.
    EXPECT_TRUE(set->SaveValuesToFile(QString(), nullptr));
    EXPECT_EQ(set->ValuesFile(), nullptr);
    // With no held file there is nothing to match, so the tree counts as different.
    EXPECT_TRUE(set->DifferFromValuesFile(nullptr));
}

TEST_F(ValueFilesTest, ChecksReportEveryProblem)
{
    setValues();
    EXPECT_EQ(set->CheckValues(nullptr), 0);
    // 200 is above the limit of 100, while the 7 below is within 0 to 255, so exactly one problem
    // is expected. Each reported line starts with a line break, followed by the full name and the
    // reason.
    p(1)->SetInt(200);
    p(2)->SetUInt(7);
    QString report;
    EXPECT_EQ(set->CheckValues(&report), 1);
    EXPECT_EQ(report, QStringLiteral("\n%1 - %2").arg(p(1)->GetFullName(), Texts.Text(339)));
    QString error;
    EXPECT_FALSE(set->SaveValuesToFile(file("bad.par"), &error));
    EXPECT_EQ(error, Texts.Text(364));
    // The values are checked before anything is written, so a refused save leaves no file behind.
    EXPECT_FALSE(QFile::exists(file("bad.par")));
}

TEST_F(ValueFilesTest, TextsReadBackExactlyBlanksAndQuotesIncluded)
{
    // Ini readers commonly trim blanks and drop a surrounding pair of quotes, and either would
    // alter these texts. All fit the parameter's size of 4. The empty one must load as an empty
    // text, not fail as an empty number does.
    const char* const texts[] = {" AB ", "AB  ", "  x", "\"x\"", "'y'", "a b", "\"", ""};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        setValues();
        const QString text = QString::fromLatin1(t);
        ASSERT_TRUE(p(4)->SetTextValue(text));
        ASSERT_TRUE(set->SaveValuesToFile(file("t.par"), nullptr));
        EXPECT_FALSE(set->DifferFromValuesFile(nullptr)); // the file just saved
        ASSERT_TRUE(p(4)->SetTextValue(QStringLiteral("zz")));
        ASSERT_TRUE(set->LoadValuesFromFile(file("t.par"), nullptr));
        EXPECT_EQ(p(4)->GetTextValue(), text);
    }
    // The quoted text is six characters in the file. The quotes are taken off on loading, which
    // leaves " AB ", four characters that just fit.
    writeValues("q.par", valuesLines({"-5", "255", "01AB", "\" AB \"", "1", "1", "1"}));
    ASSERT_TRUE(set->LoadValuesFromFile(file("q.par"), nullptr));
    EXPECT_EQ(p(4)->GetTextValue(), QStringLiteral(" AB "));
}

TEST_F(ValueFilesTest, ANonFiniteFloatFailsItsCheckAndAnEmptyValueIsNoNumber)
{
    setValues();
    // A range test alone would let this through: NaN < -10 and NaN > 10 are both false. The check
    // therefore has to reject it explicitly.
    p(7)->SetDouble(std::numeric_limits<double>::quiet_NaN()); // erased flash: FF FF FF FF
    QString report;
    EXPECT_EQ(set->CheckValues(&report), 1);
    EXPECT_EQ(report, QStringLiteral("\n%1 - %2").arg(p(7)->GetFullName(), Texts.Text(339)));
    QString error;
    EXPECT_FALSE(set->SaveValuesToFile(file("nan.par"), &error));
    EXPECT_EQ(error, Texts.Text(364));
    p(7)->SetDouble(std::numeric_limits<double>::infinity());
    EXPECT_EQ(set->CheckValues(nullptr), 1);

    setValues();
    for (const char* text : {"", " ", "nan", "inf"}) {
        SCOPED_TRACE(text);
        // The "?" is a placeholder found in the float's line alone, so the replacement below
        // cannot touch another parameter.
        QStringList lines = valuesLines({"-5", "255", "01AB", "ab", "1", "1", "?"});
        lines.replaceInStrings(QStringLiteral("Values=?"), QStringLiteral("Values=") + QLatin1String(text));
        writeValues("e.par", lines);
        ASSERT_TRUE(set->LoadValuesFromFile(file("e.par"), &error));
        // One failure is counted and the load as a whole succeeds. The float keeps -2.5 and its
        // changed state, so the tree still differs from the file.
        EXPECT_EQ(error, Texts.Format(336, 1));
        EXPECT_EQ(p(7)->GetDouble(), -2.5);
        EXPECT_EQ(p(7)->State, PS_CHANGED);
        EXPECT_TRUE(p(7)->DifferFromFile());
    }
}

TEST_F(ValueFilesTest, ValuesOutOfRangeAreNamedWhenTheFileLoads)
{
    setValues();
    // 200 is above 100 and 11 is above 10. Both texts are readable numbers, so they are loaded and
    // then named in the message, in order of id, rather than dropped.
    writeValues("r.par", valuesLines({"200", "255", "01AB", "ab", "1", "1", "11"}));
    QString error;
    ASSERT_TRUE(set->LoadValuesFromFile(file("r.par"), &error));
    EXPECT_EQ(p(1)->GetInt(), 200);
    EXPECT_EQ(p(1)->State, PS_FROM_FILE);
    EXPECT_EQ(error, Texts.Text(364) + QStringLiteral("\n%1 - %2").arg(p(1)->GetFullName(), Texts.Text(339)) +
                         QStringLiteral("\n%1 - %2").arg(p(7)->GetFullName(), Texts.Text(339)));
    // Without a receiver, in a box; with read failures, after their count.
    writeValues("r.par", valuesLines({"200", "x", "01AB", "ab", "1", "1", "1"}));
    ASSERT_TRUE(set->LoadValuesFromFile(file("r.par"), nullptr));
    ASSERT_EQ(responder.boxes.size(), 1);
    // "x" is no number and is counted as one read failure. The 200 was read but is out of range,
    // so it comes after the count in the same box.
    EXPECT_EQ(responder.boxes[0].text, Texts.Format(336, 1) + QLatin1Char('\n') + Texts.Text(364) +
                                           QStringLiteral("\n%1 - %2").arg(p(1)->GetFullName(), Texts.Text(339)));
}

using ActiveChecksTest = ParamsFixture;

// Uses the plain base fixture because it needs a description of its own, with nested parameters
// below a check.
TEST_F(ActiveChecksTest, ACheckNodeDisablesTheChecksOfEveryDescendant)
{
    // Root - Switch (off disables) - Group - Deep, and Other beside it; the
    // values out of range count only while their ancestors let them.
    writeDescription({"[MAIN]", "DescriptionName=D", "[PARAMETER_0]", "GroupID=-1",
                      "[PARAMETER_1]", "GroupID=0", "Name=Switch", "Type=2", "Style=9", "Size=1", "ValueS=0",
                      "DisableChildren=1",
                      "[PARAMETER_2]", "GroupID=1", "Name=Group", "Type=2", "Style=1", "Size=1", "MaxU=5",
                      "[PARAMETER_3]", "GroupID=2", "Name=Deep", "Type=2", "Style=1", "Size=1", "MaxU=5",
                      "[PARAMETER_4]", "GroupID=0", "Name=Other", "Type=2", "Style=1", "Size=1", "MaxU=5",
                      "[PARAMETER_5]", "GroupID=3", "Name=Unset", "Type=2", "Style=1", "Size=1", "MaxU=5",
                      "[PARAMETER_6]", "GroupID=3", "Name=Fixed", "Type=2", "Style=1", "Size=1", "MaxU=5",
                      "ReadOnly=1"});
    ASSERT_TRUE(set->LoadTree(false, nullptr));
    // 9 is above the limit of 5 everywhere. Id 5 is left unmarked and so has no value to judge,
    // and id 6 is read-only. Neither may add to the count.
    for (uint32_t id = 2; id <= 6; ++id) {
        set->GetParameter(id)->SetUInt(9);
        if (id != 5)
            set->GetParameter(id)->MarkChanged();
    }
    NAVIGATOR_PARAMETER* on = set->GetParameter(1);
    on->MarkChanged();
    for (bool checked : {false, true}) {
        SCOPED_TRACE(checked);
        on->SetChecked(checked ? 1 : 0);
        int single = 0;
        for (int i = 0; i < set->Count(); ++i)
            single += set->At(i)->CheckValue() != PC_VALID;
        // With the switch on, Group, Deep and Other fail, which makes 3. With it off, everything
        // below it is skipped at any depth and Other alone remains. The total must also agree with
        // asking each parameter singly.
        EXPECT_EQ(set->CheckValues(nullptr), checked ? 3 : 1);
        EXPECT_EQ(set->CheckValues(nullptr), single);
    }
}

TEST_F(ValueFilesTest, ATextWithALineBreakFailsAloneAndTheRestIsWritten)
{
    setValues();
    // Filled in directly, bypassing SetTextValue. A line break would split the entry over two
    // lines of the file, so this value cannot be written and is counted as the one failure.
    p(4)->ValueBuffer = {'a', '\n', 'b', 0, 0};
    QString error;
    ASSERT_TRUE(set->SaveValuesToFile(file("v.par"), &error));
    EXPECT_EQ(error, Texts.Format(344, 1));
    MemIniFile ini(file("v.par"));
    EXPECT_FALSE(ini.ValueExists("PARAMETER_4", "Values"));
    EXPECT_EQ(ini.ReadString("PARAMETER_1", "Values", ""), QStringLiteral("-5"));
    EXPECT_EQ(ini.ReadSections().size(), 7); // Description and six values
}

TEST_F(ValueFilesTest, BytesEqualAFreshFileAndLeaveTheHeldOne)
{
    setValues();
    ASSERT_TRUE(set->SaveValuesToFile(file("held.par"), nullptr));
    // Changed after the save, so the held file and the tree now disagree and any write to held.par
    // would show.
    p(1)->SetInt(-6);
    const QString cwdBefore = QDir::current().entryList(QDir::Files).join(QLatin1Char(','));
    QByteArray bytes;
    ASSERT_TRUE(set->SaveValuesToBytes(bytes, nullptr));
    // Producing the bytes must leave no extra file in the working directory.
    EXPECT_EQ(QDir::current().entryList(QDir::Files).join(QLatin1Char(',')), cwdBefore);
    ASSERT_EQ(set->ValuesFile()->FileName(), file("held.par"));
    EXPECT_FALSE(read("held.par").contains(QStringLiteral("-6")));

    // A new file of the same values holds the same bytes.
    std::unique_ptr<CNavigatorParameters> fresh;
    ASSERT_TRUE(set->SaveValuesToFile(file("fresh.par"), nullptr));
    QFile f(file("fresh.par"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(bytes, f.readAll());
}

TEST_F(ValueFilesTest, AFailedWriteKeepsTheOldFileAndItsPermissions)
{
    setValues();
    ASSERT_TRUE(set->SaveValuesToFile(file("v.par"), nullptr));
    QFile::setPermissions(file("v.par"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString before = read("v.par");
    p(4)->SetTextValue(QStringLiteral("abcd"));

    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
    // it lets the write fail with an error that the save can report.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // The soft limit alone is lowered, so it can be raised again without privileges. Sixteen bytes
    // do not hold even the Description heading and its name line.
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const bool saved = set->SaveValuesToFile(QString(), &error);
    // Limit and signal handler are put back before any expectation runs, because the limit covers
    // the whole process, including test output sent to a file.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(saved);
    // The message begins with the text naming the file, and what follows it is left open.
    EXPECT_TRUE(error.startsWith(Texts.Format(18, file("v.par")))) << error.toStdString();
    EXPECT_EQ(read("v.par"), before) << read("v.par").size() << " " << before.size();
    // Qt reports the current user's rights beside the owner's, so both sets are expected for a
    // file the test itself owns.
    EXPECT_EQ(QFileInfo(file("v.par")).permissions() & 0x7777,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    // Nothing was saved: the next save to the same file still has work to do.
    EXPECT_TRUE(set->DifferFromValuesFile(file("v.par"), nullptr));
}

// A Save as to a file that cannot be read saves nothing and leaves the
// file held before: a later plain save still rewrites that one.
TEST_F(ValueFilesTest, ASaveAsThatCannotReadItsFileKeepsTheHeldOne)
{
    setValues();
    ASSERT_TRUE(set->SaveValuesToFile(file("v.par"), nullptr));
    // A directory of that name exists but cannot be opened as a file, which makes the save fail.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.par")));
    QString error;
    EXPECT_FALSE(set->SaveValuesToFile(file("folder.par"), &error));
    EXPECT_TRUE(error.startsWith(Texts.Format(18, file("folder.par")))) << error.toStdString();
    ASSERT_TRUE(set->ValuesFile());
    EXPECT_EQ(set->ValuesFile()->FileName(), file("v.par"));
    // The earlier save still stands: the failed one did not mark the tree as differing from v.par.
    EXPECT_FALSE(set->DifferFromValuesFile(file("v.par"), nullptr));
}

// Saved over a file of another description (or another version of this
// one), the file holds this tree's values alone: none of the other's is
// kept under this description's name, to be loaded later as the user's.
TEST_F(ValueFilesTest, SavedOverAnotherDescriptionsFileKeepsNoneOfItsValues)
{
    struct Case {
        const char* name;
        const char* description;
        const char* version;
    };
    const Case cases[] = {{"another description", "Other", "3"}, {"another version", "Desc", "9"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Loading the tree anew drops the values of the previous round, so parameter 1 is
        // undefined again.
        ASSERT_TRUE(set->LoadTree(false, nullptr));
        writeValues("other.par", {"[Description]", QStringLiteral("Name=") + c.description,
                                  QStringLiteral("Version=") + c.version, "[PARAMETER_1]", "Values=42",
                                  "[PARAMETER_2]", "Values=7"});
        p(2)->SetUInt(9); // only this one is set; the signed value never was
        p(2)->MarkChanged();
        ASSERT_TRUE(set->SaveValuesToFile(file("other.par"), nullptr));
        MemIniFile ini(file("other.par"));
        EXPECT_EQ(ini.ReadString("Description", "Name", ""), QStringLiteral("Desc"));
        EXPECT_EQ(ini.ReadString("PARAMETER_2", "Values", ""), QStringLiteral("9"));
        EXPECT_FALSE(ini.ValueExists("PARAMETER_1", "Values")) << "the other file's value, now named this tree's";
        // Loaded again, the tree gets no value the user never had.
        ASSERT_TRUE(set->LoadTree(false, nullptr));
        QString error;
        // Missing values do not make the load fail, so it returns true although parameter 1 has no
        // entry.
        ASSERT_TRUE(set->LoadValuesFromFile(file("other.par"), &error)) << error.toStdString();
        EXPECT_EQ(p(1)->State, PS_UNDEFINED);
    }
}

// The user agreed to leave the incorrect values out: a file that held one
// keeps its old text and every other section, a new file goes without it,
// and a file that cannot be written is no file saved.
TEST_F(ValueFilesTest, LeavingIncorrectValuesOut)
{
    setValues();
    p(1)->SetInt(500); // above its 100
    // Name and version match this tree, so the save updates the file in place. Section 99 has no
    // parameter in the tree and OTHER is not a parameter section, and both must survive.
    writeValues("old.par", {"[Description]", "Name=Desc", "Version=3", "[PARAMETER_1]", "Values=7",
                            "[PARAMETER_99]", "Values=1", "[OTHER]", "Key=kept"});
    QString error;
    // The last argument allows the save to go on without the incorrect values. The message then
    // says that one was left out, although the call succeeds.
    ASSERT_TRUE(set->SaveValuesToFile(file("old.par"), &error, true));
    EXPECT_EQ(error, Texts.Format(344, 1));
    {
        MemIniFile ini(file("old.par"));
        EXPECT_EQ(ini.ReadString("PARAMETER_1", "Values", ""), QStringLiteral("7"));
        EXPECT_EQ(ini.ReadString("PARAMETER_99", "Values", ""), QStringLiteral("1"));
        EXPECT_EQ(ini.ReadString("OTHER", "Key", ""), QStringLiteral("kept"));
        EXPECT_EQ(ini.ReadString("PARAMETER_2", "Values", ""), QStringLiteral("255"));
    }
    // Without the flag the whole save is refused.
    EXPECT_FALSE(set->SaveValuesToFile(file("old.par"), nullptr));

    ASSERT_TRUE(set->SaveValuesToFile(file("new.par"), &error, true));
    {
        MemIniFile ini(file("new.par"));
        // The whole section is absent, not merely its value.
        EXPECT_FALSE(ini.SectionExists("PARAMETER_1"));
        EXPECT_EQ(ini.ReadString("PARAMETER_6", "Values", ""), QStringLiteral("18446744073709551615"));
    }

    const QString nowhere = dir.filePath(QStringLiteral("missing/v.par"));
    // Still holds the message of the previous save, so it is emptied to be sure the next text
    // comes from this call.
    error.clear();
    EXPECT_FALSE(set->SaveValuesToFile(nowhere, &error, true));
    EXPECT_TRUE(error.startsWith(Texts.Format(18, nowhere))) << error.toStdString();
    // The missing directory is not created on the way.
    EXPECT_FALSE(QFileInfo::exists(nowhere));
    // The set still holds the file it last saved, and the failed one differs.
    ASSERT_TRUE(set->ValuesFile());
    EXPECT_EQ(set->ValuesFile()->FileName(), file("new.par"));
    EXPECT_TRUE(set->DifferFromValuesFile(nowhere, nullptr));
    // Once the directory exists the same save succeeds, so its absence was the sole obstacle.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("missing")));
    ASSERT_TRUE(set->SaveValuesToFile(nowhere, nullptr, true));
    EXPECT_EQ(MemIniFile(nowhere).ReadString("PARAMETER_2", "Values", ""), QStringLiteral("255"));
}

} // namespace
