// The Vorel message value, its typed access and text form, and the
// numbering and acknowledgement bookkeeping of outgoing messages.

#include "library/MessagesSystem.h"
#include "link/HandlerGuard.h"
#include "link/VorelReports.h"
#include "link/Vorelmessagec.h"
#include "tests/link/VorelTestHost.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Holds the report texts since SetUp cleared them, so a test can count reports from zero.
std::vector<QString> g_reports;
void Observe(const QString& text, bool) { g_reports.push_back(text); }

class VorelMessageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_reports.clear();
        SetVorelReportObserver(&Observe);
    }
    // The observer is a plain function outside the fixture, so it must be taken off here or it
    // would go on collecting in later tests.
    void TearDown() override { SetVorelReportObserver(nullptr); }
};

// The length is passed beside the pointer, so zero bytes inside the data count. The decoded array
// dies on return, so the message has to hold its own copy.
CVorelMessage Make(uint8_t type, const char* hex)
{
    const QByteArray b = Hex(hex);
    return CVorelMessage(type, b.constData(), size_t(b.size()));
}

TEST_F(VorelMessageTest, ConstructionAndLength)
{
    const CVorelMessage event(5, 0x102u);
    // The number is laid out low byte first: 0x102 becomes 02 01 00 00.
    EXPECT_EQ(event.Data(), Hex("02010000"));
    EXPECT_EQ(event.FirstDword(), 0x102u);

    struct Row { uint8_t type; const char* data; size_t length; };
    // The length includes the type byte except for types 4 and 40: three bytes of type 12 give 4,
    // but five bytes of type 4 give 5.
    const Row rows[] = {{12, "010203", 4}, {4, "6162636465", 5}, {40, "", 0}, {0, "", 1}, {41, "01", 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.type));
        EXPECT_EQ(Make(row.type, row.data).DataLength(), row.length);
    }

    CVorelMessage empty;
    EXPECT_EQ(empty.Type(), 0);
    // Even without data the pointer can be read and yields a zero byte.
    ASSERT_NE(empty.DataPtr(), nullptr);
    EXPECT_EQ(empty.DataPtr()[0], 0);

    CVorelMessage m = Make(7, "01");
    m.SetBenchFlag(true);
    EXPECT_EQ(m.BenchFlag(), 1);
    m.Clear();
    EXPECT_EQ(m.Type(), 0);
    EXPECT_EQ(m.BenchFlag(), 0);
    EXPECT_EQ(m.Data(), Hex("01")) << "the data stay";
}

TEST_F(VorelMessageTest, DisplayText)
{
    struct Row { uint8_t type; const char* data; QString text; };
    // Type 3 keeps its first byte out of the text: 05 61 62 0D 0A 63 64 drops the 05, shows ab and
    // ends at 0D 0A.
    const Row rows[] = {
        {3, "0561620D0A6364", "ab"},
        {2, "01000000", "<0x01000000>"},
        {9, "410042", "A<0x00>B"},
        {9, "", ""},
        {4, "68690102", "hi"},              // trailing control run of a line is not shown
        {5, "68690102", "hi<0x0102>"},
        {4, "0D0A", ""},
        {3, "05", ""},
        {6, "C0E1", QString::fromUtf8("Аб")}, // Windows-1251
        {3, "0501020D0A", ""},               // the line ends at CR LF, its trailing control run is not shown
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QString::asprintf("type %d %s", row.type, row.data).toStdString());
        EXPECT_EQ(Make(row.type, row.data).ToText(), row.text);
    }
}

TEST_F(VorelMessageTest, TypedAccessChecksTheType)
{
    const CVorelMessage tasks = Make(7, "00000000000000000000000000000000000000000000000000000000");
    // The accessor's number must match the type; a mismatch gives null and one report naming both.
    EXPECT_EQ(tasks.TypedData6(), nullptr);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0], "Data type in buffer is 7, needed 6");
    ASSERT_NE(tasks.TypedData7(), nullptr);

    const CVorelMessage id = Make(1, "78563412 40E20100");
    ASSERT_NE(id.TypedData1(), nullptr);
    EXPECT_EQ(id.TypedData1()->protocolId, 0x12345678u);
    // The bytes 40 E2 01 00 read low byte first as 0x0001E240, which is 123456.
    EXPECT_EQ(id.TypedData1()->version, 123456u);

    // A locally made message shorter than its layout gives no pointer.
    g_reports.clear();
    EXPECT_EQ(Make(1, "0102").TypedData1(), nullptr);
    EXPECT_EQ(g_reports.size(), 1u);
    // Type 24 gives a pointer with no data at all, so null means a refusal and not merely an empty
    // message.
    EXPECT_NE(Make(24, "").TypedData24(), nullptr);
}

TEST_F(VorelMessageTest, MinimumLengthsAndResultTexts)
{
    EXPECT_EQ(CVorelMessage::MinDataLength(23), 0u);
    EXPECT_EQ(CVorelMessage::MinDataLength(53), 0u);
    EXPECT_EQ(CVorelMessage::MinDataLength(255), 0u);
    // The minimum leaves out the type byte: type 16 needs 61 bytes after it.
    EXPECT_EQ(CVorelMessage::MinDataLength(16), 61u);
    EXPECT_EQ(CVorelMessage::MinDataLength(240), 6u);
    EXPECT_EQ(CVorelMessage::MinDataLength(6), 35u);

    EXPECT_EQ(CVorelMessage::ResultText(0), "Ok");
    EXPECT_EQ(CVorelMessage::ResultText(2), "invalid packet check sum");
    EXPECT_EQ(CVorelMessage::ResultText(7), "packet begin not found");
    // A code above or below the named ones gets the same fallback text, so any int may be passed.
    EXPECT_EQ(CVorelMessage::ResultText(8), "unnamed packet check result");
    EXPECT_EQ(CVorelMessage::ResultText(-1), "unnamed packet check result");
}

TEST_F(VorelMessageTest, OutgoingNumbersCountUpAndWrap)
{
    // Outgoing messages draw from one 16-bit counter. Declarators in one statement are initialised
    // left to right, so a, b and c take 0xFFFE, 0xFFFF and 0 in that order.
    CVorelMessageOutcome::SetNextNumber(0xFFFE);
    const CVorelMessageOutcome a(5, 0u), b(5, 0u), c(5, 0u);
    EXPECT_EQ(a.Number(), 0xFFFE);
    EXPECT_EQ(b.Number(), 0xFFFF);
    EXPECT_EQ(c.Number(), 0);
    const CVorelMessageOutcome copy(c);
    EXPECT_EQ(copy.Number(), 0) << "a copy keeps its number";
}

TEST_F(VorelMessageTest, OutgoingConstructors)
{
    const CVorelMessageOutcome block(3, 1, "xy", 2);
    EXPECT_EQ(block.Type(), 12);
    EXPECT_EQ(block.Data(), QByteArray("\x03\x01xy", 4));

    const CVorelMessageOutcome line(QString::fromUtf8("ls Я"), 0xFFFF);
    EXPECT_EQ(line.Type(), 4);
    // The text is stored as Windows-1251, where the last letter is DF, and the constructor adds
    // the CR LF.
    EXPECT_EQ(line.Data(), QByteArray("ls \xDF\r\n"));

    const CVorelMessageOutcome refused(QStringLiteral("ls"), 3);
    // A constructor has no result to return, so the refusal shows as type 0 with no data, besides
    // the report.
    EXPECT_EQ(refused.Type(), 0);
    EXPECT_TRUE(refused.Data().isEmpty());
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0], "This pipe was deleted!");
}

TEST_F(VorelMessageTest, FormatAndAcknowledgementNeeds)
{
    struct Row { uint8_t type; uint8_t format; bool needsAck; };
    // The format follows from the type: 4 gives 1, 40 gives 3, 42 and 50 give 4, and the other
    // rows give 0. Types 30 and 31 mark an edge: the first needs an acknowledgement, the second
    // does not.
    const Row rows[] = {
        {4, 1, true}, {40, 3, false}, {41, 0, false}, {42, 4, false}, {50, 4, false}, {51, 0, false},
        {12, 0, true}, {19, 0, true}, {20, 0, true}, {21, 0, true}, {28, 0, true}, {29, 0, true},
        {30, 0, true}, {31, 0, false}, {5, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.type));
        const CVorelMessageOutcome m(row.type, 0u);
        EXPECT_EQ(m.Format(), row.format);
        EXPECT_EQ(m.NeedsAck(), row.needsAck);
    }
}

TEST_F(VorelMessageTest, PartBookkeeping)
{
    CVorelMessageOutcome m(5, 0u);
    EXPECT_EQ(m.FirstUnackedPart(0), -1);
    m.ExpectAck(2);
    m.ExpectAck(0);
    // Expecting index 2 first already makes room for three parts, so indexes may come in any
    // order.
    EXPECT_EQ(m.PartCount(), 3);
    m.AckPart(0x81); // bit 7 is ignored
    EXPECT_EQ(m.FirstUnackedPart(0), 0);
    // The search starts at the given index: part 1 was acknowledged as 0x81, so from 1 the next
    // open part is 2.
    EXPECT_EQ(m.FirstUnackedPart(1), 2);
    m.AckPart(0);
    m.AckPart(2);
    EXPECT_EQ(m.FirstUnackedPart(0), -1);
    m.AckPart(9); // beyond the parts: nothing to mark
    EXPECT_EQ(m.PartCount(), 3);
}

TEST_F(VorelMessageTest, IncomingTextBeforeJoining)
{
    CVorelMessageIncome m;
    m.Begin(4, 0);
    EXPECT_EQ(m.Number(), 4);
    EXPECT_EQ(m.ToText(), "");
    EXPECT_EQ(m.PartCount(), 0);
}

} // namespace

// A handler that throws is reported once, naming the message, and the
// exception goes no further; without a message the work does not run.
TEST_F(VorelMessageTest, AGuardedHandlerReportsWhatItThrows)
{
    using namespace kestrin;
    CScriptedResponder boxes;
    ScopedResponder scoped(boxes);
    const CVorelMessage m = Make(16, "0A0B");
    bool after = false;
    GuardHandler(&m, [] { throw std::runtime_error("no room"); });
    GuardHandler(&m, [] { throw 5; });
    GuardHandler(&m, [&] { after = true; });
    EXPECT_TRUE(after);
    after = false;
    GuardHandler(nullptr, [&] { after = true; });
    EXPECT_FALSE(after) << "no message, no work";
    // Only the two throwing handlers leave a box. A standard exception adds its what() text
    // through text 48; anything else, here an int, goes through text 49 with the message alone.
    ASSERT_EQ(boxes.boxes.size(), 2);
    EXPECT_EQ(boxes.boxes[0].text, Texts.Format(48, m.ToText(), QStringLiteral("no room")));
    EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("no room"))) << boxes.boxes[0].text.toStdString();
    EXPECT_EQ(boxes.boxes[1].text, Texts.Format(49, m.ToText()));
    EXPECT_TRUE(boxes.boxes[1].text.contains(m.ToText())) << boxes.boxes[1].text.toStdString();
}
