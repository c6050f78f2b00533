/*
 * Tests how parameter values travel between the tree, the data buffer and a navigator played by a
 * small class in memory. The fake records each message the buffer sends and queues its answers;
 * they reach the buffer only when a test calls pump(), so a test can hold back, reorder or drop
 * them. A write puts changed values into the buffer's blocks, sends those blocks and ends once the
 * answers are in; where the blocks needed are missing, a read goes first and a short timer starts
 * the write after it. Time is a virtual clock moved by hand. The outcome is checked where a user
 * or caller would meet it: callback, error text, message box, history lines and operation state.
 */
#include "ParamsTestSupport.h"

#include "library/Textsu.h"
#include "link/Vorelmessagec.h"
#include "parameters/ParamRecords.h"
#include "platform/Clock.h"

#include <QElapsedTimer>

#include <map>
#include <set>

using namespace kestrin;

namespace {

// Builds bytes from plain numbers. Each number keeps its low 8 bits, and zeros inside stay because
// bytes are appended one at a time.
QByteArray B(std::initializer_list<int> b)
{
    QByteArray out;
    for (int v : b)
        out.append(char(v));
    return out;
}

// An elementSize of 0 stands for the length of bytes, so a plain block is one element. data gets
// one zero byte more than was received, which is why the tests compare only its left part.
NAVIGATOR_DATA Block(uint8_t place, uint32_t id, const QByteArray& bytes, uint16_t elementSize = 0, uint8_t count = 1)
{
    NAVIGATOR_DATA b;
    b.ID = id;
    b.place = place;
    b.elementSize = elementSize ? elementSize : uint16_t(bytes.size());
    b.count = count;
    b.data = bytes + QByteArray(1, '\0');
    b.received = bytes;
    return b;
}

// A navigator of settings blocks answering the buffer's requests: type 11
// gives the block asked for (all for 0xFFFFFFFF), a type-12 write is stored
// unless refused and its copy sent back.
class FakeBlocksNavigator {
public:
    std::map<int, QByteArray> blocks; // number -> bytes after the two head bytes
    std::set<int> refused;
    bool silent = false;
    std::vector<std::pair<uint8_t, QByteArray>> sent;
    std::vector<QByteArray> replies;

    // Messages are recorded before the silence is looked at, so a test can still count what was
    // sent to a navigator that does not answer.
    int onSend(CVorelMessageOutcome& m)
    {
        sent.push_back({m.Type(), m.Data()});
        if (silent)
            return SEND_SENT;
        const QByteArray d = m.Data();
        if (m.Type() == 11 && d.size() >= 4) {
            // The block number arrives with its low byte first. The top byte is widened to
            // unsigned before its shift, as moving a set high bit within an int would overflow.
            const uint32_t which = uint8_t(d[0]) | uint8_t(d[1]) << 8 | uint8_t(d[2]) << 16 | uint32_t(uint8_t(d[3])) << 24;
            for (const auto& [n, bytes] : blocks)
                if (which == 0xFFFFFFFFu || which == uint32_t(n))
                    replies.push_back(B({n, 0}) + bytes);
        } else if (m.Type() == 12 && d.size() >= 2) {
            const int n = uint8_t(d[0]);
            // A refusal has no message of its own: the old bytes stay and go back as the copy, so
            // the buffer can tell only by comparing them with what it sent.
            if (!refused.count(n))
                blocks[n] = d.mid(2);
            replies.push_back(B({n, 0}) + blocks[n]);
        }
        return SEND_SENT;
    }
    // Delivers the replies (and those they cause) to the buffer.
    void pump(CNavigatorDataBuffer& buffer)
    {
        // Delivering a reply can make the buffer send again, which adds to this same list. The
        // reply is therefore copied and removed before it is handed over, and the loop asks anew
        // whether any are left.
        while (!replies.empty()) {
            const QByteArray r = replies.front();
            replies.erase(replies.begin());
            CVorelMessage m(12, r.constData(), size_t(r.size()));
            buffer.OnDeviceMessage(&m);
        }
    }
    std::vector<uint8_t> types() const
    {
        std::vector<uint8_t> out;
        for (const auto& s : sent)
            out.push_back(s.first);
        return out;
    }
};

// In these tests result 0 says that the write after a read has begun, 1 that all went well, 2 that
// the write could not start, and 3 that it was given up or left values behind.
struct CallbackCall {
    int result;
    QString text;
};

class ValuesTest : public ParamsFixture {
public:
    bool wantData() const override { return true; }
    void SetUp() override
    {
        ParamsFixture::SetUp();
        // Set after the base SetUp, once the buffer is there. From here on what the buffer sends
        // goes to the fake navigator.
        buffer.SendFunction = [this](CVorelMessageOutcome& m, uint32_t) { return navigator.onSend(m); };
    }
    void loadText(const QStringList& lines)
    {
        writeDescription(lines);
        // Read again, not the copy in memory of the file of that name.
        ASSERT_TRUE(set->UseDescriptionFile(path()));
        ASSERT_TRUE(set->LoadTree(false, nullptr));
    }
    // A standalone parameter of the set (not in its list).
    NAVIGATOR_PARAMETER make(uint8_t type, uint8_t style, uint32_t size, uint8_t place, int32_t idx, int32_t start)
    {
        NAVIGATOR_PARAMETER p;
        p.Reset(set.get());
        p.ID = 77;
        p.SetType(type);
        p.SetStyle(style);
        p.Size = size;
        p.Place = place;
        p.ParamIdx = idx;
        p.StartPos = start;
        return p;
    }
    // The returned flag says whether the callback has told the user. With true the set shows no
    // box of its own; with false it still does so for a manual operation.
    CNavigatorParameters::ValuesCallback recorder(bool handled = true)
    {
        return [this, handled](CNavigatorParameters*, uint8_t result, const QString& text) {
            calls.push_back({result, text});
            return handled;
        };
    }
    void runTimeouts()
    {
        // At most 600 steps of 100 ms, one minute of virtual time, so an exchange that does not
        // end fails the test instead of hanging it.
        for (int i = 0; i < 600 && buffer.Mode() != DBM_IDLE; ++i) {
            clock.advance(100);
            buffer.OnTimer();
        }
    }
    // The deferred write's 30 ms timer, fired at once.
    void fireDeferredSave()
    {
        // The timer must really be waiting; otherwise calling its handler would start a write that
        // the set had not planned.
        ASSERT_TRUE(set->DeferredSaveTimer().isActive());
        set->OnSecondaryCallSaveTimer();
    }
    QStringList boxTexts() const
    {
        QStringList out;
        for (const auto& b : responder.boxes)
            out << b.text;
        return out;
    }

    // Block 0: a signed word at 0, flags at 2 (bit 3 a check node), a radio
    // pair over byte 3; block 1: an unsigned word the navigator may refuse.
    void loadBlocksTree(bool fromDevice = false)
    {
        // Parameters 1, 2, 4 and 5 share block 0, so writing one of them has to leave the others'
        // bytes as they are. Parameter 6 has block 1 to itself, which lets a test refuse or lose
        // it alone.
        const QStringList lines{"[MAIN]", "ParamCodes=a\tb", "[PARAMETER_0]", "GroupID=-1", "Name=Root",
                  "[PARAMETER_1]", "GroupID=0", "Name=Word", "Type=1", "Style=1", "Size=2", "Place=0",
                  "ParamIdx=0", "StartPos=0", "MinS=-32768", "MaxS=32767",
                  "[PARAMETER_2]", "GroupID=0", "Name=Bit3", "Type=2", "Style=9", "Size=1", "Place=0",
                  "ParamIdx=0", "StartPos=2", "ValueS=3",
                  "[PARAMETER_3]", "GroupID=0", "Name=Mode", "Type=0", "Style=11",
                  "[PARAMETER_4]", "GroupID=3", "Name=Five", "Type=2", "Style=10", "Size=1", "Place=0",
                  "ParamIdx=0", "StartPos=3", "ValueS=5",
                  "[PARAMETER_5]", "GroupID=3", "Name=Six", "Type=2", "Style=10", "Size=1", "Place=0",
                  "ParamIdx=0", "StartPos=3", "ValueS=6",
                  "[PARAMETER_6]", "GroupID=0", "Name=Other", "Type=2", "Style=1", "Size=2", "Place=0",
                  "ParamIdx=1", "StartPos=0", "MaxU=65535"};
        // Here the description is loaded as the navigator's own copy, which the set must first be
        // told has been written; the other way loads it as the user's file.
        if (fromDevice) {
            writeDescription(lines, true);
            set->SetDeviceCopyWritten(true);
            ASSERT_TRUE(set->LoadTree(true, nullptr));
        } else {
            loadText(lines);
        }
        // FE FF is -2 as a signed word. 0x0D is 1101 in binary, so bit 3 is set. The last byte, 5,
        // selects the radio named Five.
        navigator.blocks[0] = B({0xFE, 0xFF, 0x0D, 5});
        // Low byte first this is 0x1234. Both blocks are filled again on each call, so a test that
        // loads the tree anew also gets a fresh navigator.
        navigator.blocks[1] = B({0x34, 0x12});
    }

    // The blocks read, then 0x4321 written into Other and refused by the
    // navigator: one call, with the refusal.
    void writeRefusedOther(NAVIGATOR_PARAMETER*& other)
    {
        loadBlocksTree();
        ASSERT_TRUE(set->LoadValuesFromNavigator({}, nullptr));
        navigator.pump(buffer);
        // Refused only after the read, so the buffer knows 0x1234 and receives that value again as
        // the answer to 0x4321.
        navigator.refused.insert(1);
        other = set->GetParameter(6);
        other->SetUInt(0x4321);
        other->MarkChanged();
        ASSERT_TRUE(set->SaveValuesToNavigator(recorder(false), nullptr));
        navigator.pump(buffer);
        // These checks stop just this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
        // to stop as well.
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_EQ(calls[0].result, 3);
    }

    VirtualClock clock{10000};
    // Declared after clock because it is built from it: members are made in this order and
    // destroyed in the reverse one.
    ScopedClock scopedClock{clock};
    FakeBlocksNavigator navigator;
    std::vector<CallbackCall> calls;
};

// One row of the load table: the parameter's settings, the block it reads from and the result. An
// elementSize of 0 again means the whole block, and value is compared only where loads is true.
struct LoadCase {
    const char* what;
    uint8_t type, style;
    uint32_t size;
    uint8_t place;
    int32_t start;
    int32_t valueS;
    uint8_t radioFunc;
    QByteArray bytes;
    uint16_t elementSize;
    uint8_t count;
    bool loads;
    uint64_t value;
};

TEST_F(ValuesTest, LoadFromBufferByTypeStyleAndPlace)
{
    // Signed values are compared as 64 raw bits, so -2 is written as the unsigned number with the
    // same bits. Adding 1 to it gives the bits of -1, used for the row of eight FF bytes.
    const uint64_t minus2 = uint64_t(int64_t(-2));
    // For place 2 the start counts elements, not bytes: start 2 with elements of 4 bytes reads at
    // byte 8, where 9 and 8 give 0x0809. With only two elements, start 2 is past the end. A start
    // of 0x7FFFFFFF times an element size of 2 does not fit 32 bits and must be refused, not
    // wrapped round to a byte inside the block.
    const LoadCase cases[] = {
        {"signed FE FF", ptInt, psEdit, 2, 0, 0, 0, 0, B({0xFE, 0xFF}), 0, 1, true, minus2},
        {"unsigned FE FF", ptUInt, psEdit, 2, 0, 0, 0, 0, B({0xFE, 0xFF}), 0, 1, true, 65534},
        {"signed positive", ptInt, psEdit, 2, 0, 0, 0, 0, B({0xFE, 0x7F}), 0, 1, true, 0x7FFE},
        {"signed 8 bytes", ptInt, psEdit, 8, 0, 0, 0, 0, QByteArray(8, char(0xFF)), 0, 1, true, minus2 + 1},
        {"at an offset", ptHex, psEdit, 1, 0, 2, 0, 0, B({1, 2, 3}), 0, 1, true, 3},
        {"check bit 3 set", ptUInt, psCheck, 1, 0, 0, 3, 0, B({0x08}), 0, 1, true, 8},
        {"check bit 3 clear", ptUInt, psCheck, 1, 0, 0, 3, 0, B({0xF7}), 0, 1, true, 0},
        {"radio equal, selected", ptUInt, psRadio, 1, 0, 0, 5, cfEqual, B({5}), 0, 1, true, 1},
        {"radio equal, other", ptUInt, psRadio, 1, 0, 0, 5, cfEqual, B({4}), 0, 1, true, 0},
        {"radio not equal", ptUInt, psRadio, 1, 0, 0, 5, cfNotEqual, B({4}), 0, 1, true, 1},
        {"radio not equal, same", ptUInt, psRadio, 1, 0, 0, 5, cfNotEqual, B({5}), 0, 1, true, 0},
        {"check over 5 bytes", ptUInt, psCheck, 5, 0, 0, 3, 0, QByteArray(5, 8), 0, 1, false, 0},
        {"item counts its ID", ptUInt, psEdit, 4, 1, 0, 0, 0, B({0x44, 0x33, 0x22, 0x11}), 0, 1, true, 0x11223344},
        {"record element 2 of 3", ptUInt, psEdit, 2, 2, 2, 0, 0, B({0, 0, 0, 0, 0, 0, 0, 0, 9, 8, 0, 0}), 4, 3, true,
         0x0809},
        {"record element 2 of 2", ptUInt, psEdit, 2, 2, 2, 0, 0, B({0, 0, 0, 0, 0, 0, 0, 0}), 4, 2, false, 0},
        {"record element smaller", ptUInt, psEdit, 4, 2, 0, 0, 0, B({1, 2, 3, 4}), 2, 2, false, 0},
        {"past the block", ptUInt, psEdit, 2, 0, 1, 0, 0, B({1, 2}), 0, 1, false, 0},
        {"negative position", ptUInt, psEdit, 2, 0, -1, 0, 0, B({1, 2, 3}), 0, 1, false, 0},
        {"integer over 8 bytes", ptUInt, psEdit, 9, 0, 0, 0, 0, QByteArray(16, 1), 0, 1, false, 0},
        {"huge position", ptUInt, psEdit, 2, 2, 0x7FFFFFFF, 0, 0, B({1, 2, 3, 4}), 2, 2, false, 0},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        buffer.Clear();
        buffer.StoreBlock(Block(c.place, 3, c.bytes, c.elementSize, c.count));
        NAVIGATOR_PARAMETER p = make(c.type, c.style, c.size, c.place, 3, c.start);
        p.ValueS = c.valueS;
        p.RadioFunc = c.radioFunc;
        p.ValueBits = 0xABCD; // a value that does not load stays
        // Checks and radios are read through GetChecked, so they get the marker value through
        // SetChecked as well.
        if (c.style == psCheck || c.style == psRadio)
            p.SetChecked(0xABCD);
        const bool loads = p.LoadFromBuffer();
        EXPECT_EQ(loads, c.loads);
        EXPECT_EQ(p.State, c.loads ? PS_FROM_NAVIGATOR : PS_UNDEFINED);
        if (c.loads)
            EXPECT_EQ(c.style == psCheck || c.style == psRadio ? p.GetChecked() : p.ValueBits, c.value);
        else
            EXPECT_EQ(p.ValueBits, 0xABCDu);
    }
    // Loaded once, a parameter loads again only after it is cleared; one
    // without a place always succeeds, with nothing read.
    buffer.StoreBlock(Block(0, 3, B({1, 0})));
    NAVIGATOR_PARAMETER p = make(ptUInt, psEdit, 2, 0, 3, 0);
    ASSERT_TRUE(p.LoadFromBuffer());
    EXPECT_FALSE(p.LoadFromBuffer());
    // Index -1 means the value has no place in the buffer. That is no failure, but the state stays
    // undefined.
    NAVIGATOR_PARAMETER none = make(ptUInt, psEdit, 2, 0, -1, 0);
    EXPECT_TRUE(none.LoadFromBuffer());
    EXPECT_EQ(none.State, PS_UNDEFINED);
}

TEST_F(ValuesTest, CompareAndSaveKeepTheRestOfTheBlock)
{
    // All bits of the first byte are set, so a save that wrote the whole byte would show.
    buffer.StoreBlock(Block(0, 3, B({0xFF, 0x00, 0x00, 0x00})));
    NAVIGATOR_PARAMETER check = make(ptUInt, psCheck, 1, 0, 3, 0);
    check.ValueS = 3;
    ASSERT_TRUE(check.LoadFromBuffer());
    EXPECT_EQ(check.GetChecked(), 8u);
    EXPECT_FALSE(check.DifferFromBuffer());
    check.SetChecked(0);
    check.MarkChanged();
    EXPECT_TRUE(check.DifferFromBuffer());
    ASSERT_TRUE(check.SaveToBuffer());
    NAVIGATOR_DATA* block = buffer.FindData(0, 3);
    // Only bit 3 has gone: FF becomes F7. The other seven bits and the three bytes behind it are
    // as received, and the block is marked for sending.
    EXPECT_EQ(block->data.left(4), B({0xF7, 0, 0, 0}));
    EXPECT_EQ(block->changed, 1);

    // A float of 4 bytes against the same value as a double.
    NAVIGATOR_PARAMETER f = make(ptFloat, psEdit, 4, 0, 3, 0);
    f.MinD = -1e9;
    f.MaxD = 1e9;
    // 0.1 stored in 4 bytes differs from the double by about 1.5e-9. The comparison must let that
    // pass, or a value just saved would look changed, and still notice the step of 1e-6 below.
    f.SetDouble(0.1);
    f.MarkChanged();
    ASSERT_TRUE(f.SaveToBuffer());
    EXPECT_FALSE(f.DifferFromBuffer());
    f.SetDouble(0.1 + 1e-6);
    EXPECT_TRUE(f.DifferFromBuffer());

    // Texts and bytes are cut to their size and the rest cleared.
    buffer.StoreBlock(Block(0, 4, B({9, 9, 9, 9, 9})));
    // Four bytes from position 1: "ab" and two zeros replace the 9s there, while the 9 in front
    // belongs to something else and stays.
    NAVIGATOR_PARAMETER s = make(ptStr, psEdit, 4, 0, 4, 1);
    ASSERT_TRUE(s.SetTextValue(QStringLiteral("ab")));
    s.MarkChanged();
    EXPECT_TRUE(s.DifferFromBuffer());
    ASSERT_TRUE(s.SaveToBuffer());
    EXPECT_EQ(buffer.FindData(0, 4)->data.left(5), B({9, 'a', 'b', 0, 0}));
    EXPECT_FALSE(s.DifferFromBuffer());

    // A value that cannot lie in its block is neither compared nor written.
    NAVIGATOR_PARAMETER past = make(ptUInt, psEdit, 2, 0, 4, 4);
    past.MarkChanged();
    EXPECT_FALSE(past.DifferFromBuffer());
    EXPECT_FALSE(past.SaveToBuffer());
    // An integer of 12 bytes is wider than the 8 a value can hold, so it is refused even before
    // its place matters.
    NAVIGATOR_PARAMETER wide = make(ptUInt, psEdit, 12, 0, 4, 0);
    wide.MarkChanged();
    EXPECT_FALSE(wide.SaveToBuffer());
    EXPECT_EQ(buffer.FindData(0, 4)->data.left(5), B({9, 'a', 'b', 0, 0}));
}

TEST_F(ValuesTest, ReadFillsTheTreeAndTheHistory)
{
    loadBlocksTree();
    ASSERT_TRUE(set->LoadValuesFromNavigator(recorder(), nullptr));
    // One request brings both blocks; the tree does not ask for them parameter by parameter.
    EXPECT_EQ(navigator.types(), (std::vector<uint8_t>{11}));
    navigator.pump(buffer);
    ASSERT_EQ(buffer.Mode(), DBM_IDLE);
    // The values follow from the fake's blocks: FE FF is -2, bit 3 of 0x0D gives 8, byte 5 selects
    // Five and leaves Six, and 34 12 is 0x1234.
    EXPECT_EQ(set->GetParameter(1)->GetInt(), -2);
    EXPECT_EQ(set->GetParameter(2)->GetChecked(), 8u);
    EXPECT_EQ(set->GetParameter(4)->GetChecked(), 1u);
    EXPECT_EQ(set->GetParameter(5)->GetChecked(), 0u);
    EXPECT_EQ(set->GetParameter(6)->GetUInt(), 0x1234u);
    // Loading also refreshes what the tree shows, both the text and the check image.
    EXPECT_TRUE(set->GetParameter(1)->Node->text(0).contains(QStringLiteral("-2")));
    EXPECT_EQ(NodeImage(set->GetParameter(2)->Node), IMG_CHECK_ON);
    EXPECT_TRUE(set->ValuesPresent());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result, 1);
    EXPECT_EQ(calls[0].text, Texts.Text(350));
    EXPECT_EQ(historyCodes(), (std::vector<int>{1, 5, 7}));
    // The last history line lists the values left out, so after a complete read it is empty.
    EXPECT_TRUE(log.lines.back().text.isEmpty());
}

TEST_F(ValuesTest, WritingOneBitSendsOneBlockAndEndsAfterTheCopy)
{
    loadBlocksTree();
    ASSERT_TRUE(set->LoadValuesFromNavigator({}, nullptr));
    navigator.pump(buffer);
    // Drops the read request, so that what is counted below belongs to the write.
    navigator.sent.clear();
    NAVIGATOR_PARAMETER* bit = set->GetParameter(2);
    bit->OnCheckNodeClick(bit->Node);
    ASSERT_EQ(bit->GetChecked(), 0u);

    ASSERT_TRUE(set->SaveValuesToNavigator(recorder(), nullptr));
    ASSERT_EQ(navigator.sent.size(), 1u);
    EXPECT_EQ(navigator.sent[0].first, 12);
    // The two head bytes carry the block number; the whole block follows. Clearing bit 3 turns
    // 0x0D into 0x05, and the word and the radio byte go back as they were read.
    EXPECT_EQ(navigator.sent[0].second, B({0, 0, 0xFE, 0xFF, 0x05, 5}));
    EXPECT_TRUE(calls.empty()); // not before the navigator's copy
    navigator.pump(buffer);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result, 1);
    EXPECT_EQ(calls[0].text, Texts.Text(348));
    EXPECT_EQ(navigator.blocks[0], B({0xFE, 0xFF, 0x05, 5}));

    // Nothing changed since: refused with 347, as a status text when unattended.
    QString error;
    // The confirmed value is no longer a change, so a second save finds nothing to write and does
    // not start.
    EXPECT_FALSE(set->SaveValuesToNavigator({}, &error));
    EXPECT_EQ(error, Texts.Text(347));
    EXPECT_EQ(historyCodes().back(), 4);
}

// A write the navigator never took (it fell silent, or the session ended
// under it) is said to be not written, never "saved".
TEST_F(ValuesTest, AWriteCutShortIsNotReportedSaved)
{
    loadBlocksTree();
    ASSERT_TRUE(set->LoadValuesFromNavigator({}, nullptr));
    navigator.pump(buffer);
    NAVIGATOR_PARAMETER* bit = set->GetParameter(2);
    bit->OnCheckNodeClick(bit->Node);
    ASSERT_TRUE(set->SaveValuesToNavigator(recorder(), nullptr));
    // The fake has already stored the block and queued its copy, but pump() is not called. For the
    // buffer the navigator has fallen silent, and only the time-outs end the write.
    navigator.sent.clear();
    // No copy comes back.
    runTimeouts();
    ASSERT_EQ(calls.size(), 1u);
    // The value may well have arrived, but without a copy to prove it the outcome has to be 3.
    EXPECT_EQ(calls[0].result, 3);
    EXPECT_FALSE(calls[0].text.startsWith(Texts.Text(348))) << calls[0].text.toStdString();
}

TEST_F(ValuesTest, SelectingTheOtherRadioWritesItsValue)
{
    loadBlocksTree();
    ASSERT_TRUE(set->LoadValuesFromNavigator({}, nullptr));
    navigator.pump(buffer);
    navigator.sent.clear();
    NAVIGATOR_PARAMETER* five = set->GetParameter(4);
    NAVIGATOR_PARAMETER* six = set->GetParameter(5);
    // Each radio is told which node was clicked: Five sees another's node and lets go, Six sees
    // its own and takes the choice.
    five->OnRadioNodeClick(six->Node);
    six->OnRadioNodeClick(six->Node);
    ASSERT_EQ(five->GetChecked(), 0u);
    ASSERT_TRUE(set->SaveValuesToNavigator({}, nullptr));
    ASSERT_EQ(navigator.sent.size(), 1u);
    // Both radios describe the same byte, so choosing Six is one change, from 5 to 6. The flags
    // byte 0x0D next to it is untouched.
    EXPECT_EQ(navigator.sent[0].second, B({0, 0, 0xFE, 0xFF, 0x0D, 6}));
}

TEST_F(ValuesTest, AWriteBeforeAnyReadReadsFirst)
{
    loadBlocksTree();
    NAVIGATOR_PARAMETER* word = set->GetParameter(1);
    word->SetInt(300);
    word->MarkChanged();
    // The buffer holds no blocks yet. Writing at once would mean inventing the bytes around the
    // word, so the save returns true but sends a read request first.
    ASSERT_TRUE(set->SaveValuesToNavigator(recorder(false), nullptr));
    EXPECT_EQ(navigator.types(), (std::vector<uint8_t>{11}));
    navigator.pump(buffer);
    // The user's value survives the read; the others filled from it.
    EXPECT_EQ(word->GetInt(), 300);
    // The write does not follow from inside the read's end but from this timer, which the test
    // fires by hand.
    fireDeferredSave();
    ASSERT_EQ(navigator.types(), (std::vector<uint8_t>{11, 12}));
    // 300 is 0x012C, sent as 2C 01. The bytes 0D and 05 after it were not known before the read.
    EXPECT_EQ(navigator.sent[1].second, B({0, 0, 0x2C, 0x01, 0x0D, 5}));
    navigator.pump(buffer);
    // Unattended, the callback hears the start and then the outcome.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].result, 0);
    EXPECT_EQ(calls[1].result, 1);
    EXPECT_EQ(calls[1].text, Texts.Text(348));
}

TEST_F(ValuesTest, AnUnattendedWriteWithoutACallbackStillWritesAfterItsRead)
{
    loadBlocksTree();
    set->GetParameter(6)->SetUInt(0x4321);
    set->GetParameter(6)->MarkChanged();
    ASSERT_TRUE(set->SaveValuesToNavigator({}, nullptr));
    navigator.pump(buffer);
    fireDeferredSave();
    ASSERT_EQ(navigator.types(), (std::vector<uint8_t>{11, 12}));
    // Low byte first, 0x4321 goes out as 21 43. Block 0 was read as well but holds no change and
    // is not sent.
    EXPECT_EQ(navigator.sent[1].second, B({1, 0, 0x21, 0x43}));
    navigator.pump(buffer);
    EXPECT_EQ(navigator.blocks[1], B({0x21, 0x43}));
    EXPECT_TRUE(responder.boxes.isEmpty());
}

TEST_F(ValuesTest, SilenceBeforeAWriteSays294OnceAndWritesNothing)
{
    loadBlocksTree();
    navigator.silent = true;
    set->GetParameter(1)->SetInt(1);
    set->GetParameter(1)->MarkChanged();
    ASSERT_TRUE(set->SaveValuesToNavigator({}, nullptr));
    // The read before the write runs out of time, so the deferred write must not be started after
    // it.
    runTimeouts();
    EXPECT_FALSE(set->DeferredSaveTimer().isActive());
    EXPECT_EQ(boxTexts(), QStringList{Texts.Text(294)});
    // The messages sent, repeated requests included, are reads; no write went out on blocks that
    // were not there.
    for (const auto& s : navigator.sent)
        EXPECT_EQ(s.first, 11);

    // With a callback that reports it, the callback gets 3 with 294 instead.
    responder.boxes.clear();
    // The value is still marked as changed, so the same save can be asked for again.
    ASSERT_TRUE(set->SaveValuesToNavigator(recorder(), nullptr));
    runTimeouts();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result, 3);
    EXPECT_EQ(calls[0].text, Texts.Text(294));
    EXPECT_TRUE(responder.boxes.isEmpty());
}

TEST_F(ValuesTest, ARefusedBlockIsListedKeptAndWrittenAgain)
{
    NAVIGATOR_PARAMETER* other = nullptr;
    ASSERT_NO_FATAL_FAILURE(writeRefusedOther(other));
    EXPECT_EQ(calls[0].text, Texts.Text(349));
    EXPECT_EQ(set->NotOperatedList(), other->GetFullName());
    // The callback text stays general; the names are in NotOperatedList and, for later, in the
    // history line with code 7.
    EXPECT_EQ(log.lines.back().code, 7);
    EXPECT_EQ(log.lines.back().text, other->GetFullName());
    // The navigator's copy brought the old 0x1234, yet the value the user typed is not replaced by
    // it.
    EXPECT_EQ(other->GetUInt(), 0x4321u);

    // A second save writes it again, and Yes in the manual operation shows the history.
    navigator.sent.clear();
    navigator.refused.clear();
    // Starting the operation makes this a manual write, so its end is told in a box although there
    // is no callback.
    data->SetOperationState(OP_PARAMS_SAVE, OP_ACTION_START);
    ASSERT_TRUE(set->SaveValuesToNavigator({}, nullptr));
    ASSERT_EQ(navigator.sent.size(), 1u);
    EXPECT_EQ(navigator.sent[0].second, B({1, 0, 0x21, 0x43}));
    navigator.pump(buffer);
    EXPECT_EQ(boxTexts(), QStringList{Texts.Text(348)});
    // The bit of the operation is cleared once the write has ended, so the next one can start.
    EXPECT_EQ(data->OperationsRunning & (1u << OP_PARAMS_SAVE), 0u);
}

// A write whose bytes the navigator's last copy already held is confirmed by
// any copy: the navigator refused the user's value, the user put the old one
// back, and the navigator meanwhile holds a third. Its copy after the write
// does not hold the user's value, and the write is not said to be saved.
TEST_F(ValuesTest, AWriteIsSavedOnlyWhereTheNavigatorsCopyHoldsTheUsersValue)
{
    NAVIGATOR_PARAMETER* other = nullptr;
    ASSERT_NO_FATAL_FAILURE(writeRefusedOther(other)); // refused, and told

    other->SetUInt(0x1234); // the value the navigator had
    other->MarkChanged();
    // Block 1 is still refused, so the answer to the write will be 55 55. The buffer's last copy
    // was 34 12, equal to the user's value, and comparing with that alone would pass for success.
    navigator.blocks[1] = B({0x55, 0x55}); // what it holds now
    calls.clear();
    ASSERT_TRUE(set->SaveValuesToNavigator(recorder(false), nullptr));
    navigator.pump(buffer);
    ASSERT_EQ(buffer.Mode(), DBM_IDLE);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result, 3) << calls[0].text.toStdString();
    EXPECT_EQ(set->NotOperatedList(), other->GetFullName());
    EXPECT_EQ(other->GetUInt(), 0x1234u) << "the user's value is kept";
}

// A value the navigator took is its own from then on: it goes with that
// navigator's session and is never the next one's change to write. One it
// refused stays the user's.
TEST_F(ValuesTest, AValueTheNavigatorTookGoesWithItsSession)
{
    struct Row {
        const char* name;
        bool refused;
    };
    const Row rows[] = {{"taken", false}, {"refused", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The tree is loaded again for each row, so a changed value left by the first cannot reach
        // the second.
        loadBlocksTree();
        navigator.refused.clear();
        if (row.refused)
            navigator.refused.insert(1);
        ASSERT_TRUE(set->LoadValuesFromNavigator({}, nullptr));
        navigator.pump(buffer);
        set->GetParameter(6)->SetUInt(60);
        set->GetParameter(6)->MarkChanged();
        ASSERT_TRUE(set->SaveValuesToNavigator({}, nullptr));
        navigator.pump(buffer);
        // Makes sure the row is what its name says: the navigator holds 60 when it took the write
        // and its old bytes when it refused.
        ASSERT_EQ(navigator.blocks[1] == B({60, 0}), !row.refused);

        CVorelMessage ended(EV_NAVIGATOR_SESSION_ENDED, 1u);
        // The end of the session is told to the set and to the buffer, as either may hold
        // something of the old navigator.
        set->OnDeviceMessage(&ended);
        buffer.OnDeviceMessage(&ended);
        const NAVIGATOR_PARAMETER* speed = set->GetParameter(6);
        if (row.refused) {
            EXPECT_EQ(speed->State, PS_CHANGED);
            EXPECT_EQ(speed->GetUInt(), 60u);
        } else {
            EXPECT_EQ(speed->State, PS_UNDEFINED) << "the ended navigator's value";
        }
    }
}

// A write cut by the session's end after the navigator confirmed part of
// it: what it confirmed is its value and goes with it, whichever hears the
// end first; what it never confirmed stays the user's.
TEST_F(ValuesTest, WhatACutWriteHadConfirmedGoesWithItsSession)
{
    // The set and the buffer each hear the end for themselves. The result must not depend on which
    // comes first.
    for (const bool setFirst : {true, false}) {
        SCOPED_TRACE(setFirst ? "the set told first" : "the buffer told first");
        loadBlocksTree();
        ASSERT_TRUE(set->LoadValuesFromNavigator({}, nullptr));
        navigator.pump(buffer);
        // Two values in two blocks, so that one can be confirmed and the other still be on its way
        // when the session ends.
        set->GetParameter(1)->SetInt(-3);
        set->GetParameter(1)->MarkChanged();
        set->GetParameter(6)->SetUInt(60);
        set->GetParameter(6)->MarkChanged();
        navigator.replies.clear();
        ASSERT_TRUE(set->SaveValuesToNavigator({}, nullptr));
        // Only the first block's copy comes back.
        ASSERT_FALSE(navigator.replies.empty());
        const QByteArray copy = navigator.replies.front();
        navigator.replies.clear();
        // Delivered by hand and not with pump(), which would go on until the second block was
        // confirmed too.
        CVorelMessage confirmed(12, copy.constData(), size_t(copy.size()));
        buffer.OnDeviceMessage(&confirmed);
        navigator.replies.clear();
        // Block 1 has not been confirmed, so the write is still running; otherwise nothing would
        // be cut.
        ASSERT_EQ(buffer.Mode(), DBM_WRITE);

        CVorelMessage ended(EV_NAVIGATOR_SESSION_ENDED, 1u);
        if (setFirst)
            set->OnDeviceMessage(&ended);
        buffer.OnDeviceMessage(&ended);
        if (!setFirst)
            set->OnDeviceMessage(&ended);
        EXPECT_EQ(set->GetParameter(1)->State, PS_UNDEFINED) << "the ended navigator's value";
        EXPECT_EQ(set->GetParameter(6)->State, PS_CHANGED) << "the user's, never written";
        EXPECT_EQ(set->GetParameter(6)->GetUInt(), 60u);
    }
}

TEST_F(ValuesTest, YesToTheListShowsTheHistoryWindow)
{
    // Counts how often the history window is opened and ignores the lines, in place of the
    // fixture's log.
    struct ModalLog : IParamsLoadLog {
        void AddLine(int, int, const QString&) override {}
        int ShowModal() override { return ++shown; }
        int shown = 0;
    } modal;
    loadBlocksTree();
    // One byte cannot hold the two-byte word, so the block arrives but the value does not load and
    // ends up in the list.
    navigator.blocks[1] = B({0x34}); // too short for its word
    SetParamsLoadLog(&modal);
    data->SetOperationState(OP_PARAMS_LOAD, OP_ACTION_START);
    // The answer is queued beforehand, because the box opens inside pump().
    responder.Push(IDYES);
    ASSERT_TRUE(set->LoadValuesFromNavigator({}, nullptr));
    navigator.pump(buffer);
    // The log in this test is a local object, so the fixture's own is put back before it goes out
    // of scope.
    SetParamsLoadLog(&log);
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_EQ(responder.boxes[0].text, Texts.Text(351));
    EXPECT_EQ(responder.boxes[0].flags & MB_YESNO, unsigned(MB_YESNO));
    EXPECT_EQ(modal.shown, 1);
    EXPECT_EQ(set->GetParameter(6)->State, PS_UNDEFINED);
}

TEST_F(ValuesTest, GroupValueGoesDownBeforeItsMembers)
{
    // The group (ID 5) holds the whole byte; its member (ID 2) one bit of it.
    loadText({"[MAIN]", "ParamCodes=a", "[PARAMETER_0]", "GroupID=-1",
              "[PARAMETER_5]", "GroupID=0", "Name=Byte", "Type=2", "Style=1", "Size=1", "Place=0", "ParamIdx=0",
              "StartPos=0", "MaxU=255",
              "[PARAMETER_2]", "GroupID=5", "Name=Bit3", "Type=2", "Style=9", "Size=1", "Place=0", "ParamIdx=0",
              "StartPos=0", "ValueS=3"});
    navigator.blocks[0] = B({0x00});
    ASSERT_TRUE(set->LoadValuesFromNavigator({}, nullptr));
    navigator.pump(buffer);
    navigator.sent.clear();
    // The group writes 0x01 over the whole byte, then its member sets bit 3, giving 0x09. The
    // other way round the group's byte would wipe the bit and leave 0x01. The member has the lower
    // ID, so writing in order of IDs would fail here.
    set->GetParameter(5)->SetUInt(0x01);
    set->GetParameter(5)->MarkChanged();
    set->GetParameter(2)->SetChecked(1);
    set->GetParameter(2)->MarkChanged();
    ASSERT_TRUE(set->SaveValuesToNavigator({}, nullptr));
    ASSERT_EQ(navigator.sent.size(), 1u);
    EXPECT_EQ(navigator.sent[0].second, B({0, 0, 0x09}));
}

// A group's value goes down before its members' wherever the group stands
// above them: past ancestors in other blocks, on other bytes, or without a
// value of their own.
TEST_F(ValuesTest, AncestorsSharingBytesGoDownFirstAtAnyDepth)
{
    struct Case {
        const char* name;
        QStringList middle; // the keys of the member's parent, under the byte
        QByteArray block0;
    };
    // Parameter 6 stands between the byte and its bit. It lies in another block, on the byte next
    // to it, or has no value at all. If only the direct parent were put first, the byte two levels
    // up could be written after the bit.
    const Case cases[] = {
        {"a parent in another block", {"Type=2", "Style=1", "Size=1", "Place=0", "ParamIdx=1", "StartPos=0", "MaxU=255"},
         B({0x09, 0x00})},
        {"a parent on other bytes", {"Type=2", "Style=1", "Size=1", "Place=0", "ParamIdx=0", "StartPos=1", "MaxU=255"},
         B({0x09, 0x22})},
        {"a group between", {"Type=0"}, B({0x09, 0x00})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loadText(QStringList{"[MAIN]", "ParamCodes=a\tb", "[PARAMETER_0]", "GroupID=-1",
                             "[PARAMETER_5]", "GroupID=0", "Name=Byte", "Type=2", "Style=1", "Size=1", "Place=0",
                             "ParamIdx=0", "StartPos=0", "MaxU=255", "[PARAMETER_6]", "GroupID=5", "Name=Middle"}
                 + c.middle
                 + QStringList{"[PARAMETER_2]", "GroupID=6", "Name=Bit3", "Type=2", "Style=9", "Size=1", "Place=0",
                               "ParamIdx=0", "StartPos=0", "ValueS=3"});
        // The bytes start at zero, so what is found at the end comes from this write.
        navigator.blocks = {{0, B({0x00, 0x00})}, {1, B({0x00})}};
        ASSERT_TRUE(set->LoadValuesFromNavigator({}, nullptr));
        navigator.pump(buffer);
        set->GetParameter(5)->SetUInt(0x01);
        set->GetParameter(5)->MarkChanged();
        // The row whose middle is only a group has no value to set there.
        if (set->GetParameter(6)->Type != ptNoData) {
            set->GetParameter(6)->SetUInt(0x22);
            set->GetParameter(6)->MarkChanged();
        }
        set->GetParameter(2)->SetChecked(1);
        set->GetParameter(2)->MarkChanged();
        ASSERT_TRUE(set->SaveValuesToNavigator({}, nullptr));
        navigator.pump(buffer);
        // 0x01 from the byte with 0x08 from the bit makes 0x09. The second byte is 0x22 only in
        // the row where the middle parameter lies there.
        EXPECT_EQ(navigator.blocks[0], c.block0);
    }
}

// One value written under a chain of 16,000 groups looks up what it does
// under 16,000 groups side by side, a few parameters for each: no parameter
// walks all its ancestors, and whether each is active is worked out once
// for the write.
TEST_F(ValuesTest, WritingOneValueUnderADeepChainCostsWhatItDoesUnderAFlatOne)
{
    constexpr int depth = 16000;
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep" : "flat");
        QStringList lines{"[MAIN]", "ParamCodes=a", "[PARAMETER_0]", "GroupID=-1"};
        // Deep, each group hangs under the one before it; flat, they all hang under the root. The
        // value is under the last group both times, and the number of parameters is the same.
        for (int id = 1; id <= depth; ++id)
            lines << QStringLiteral("[PARAMETER_%1]").arg(id) << QStringLiteral("GroupID=%1").arg(deep ? id - 1 : 0);
        lines << QStringLiteral("[PARAMETER_%1]").arg(depth + 1) << QStringLiteral("GroupID=%1").arg(depth)
              << "Name=Value" << "Type=2" << "Style=1" << "Size=1" << "Place=0" << "ParamIdx=0" << "StartPos=0"
              << "MaxU=255";
        loadText(lines);
        navigator.blocks = {{0, B({0x00})}};
        ASSERT_TRUE(set->LoadValuesFromNavigator({}, nullptr));
        navigator.pump(buffer);
        NAVIGATOR_PARAMETER* value = set->GetParameter(depth + 1);
        value->SetUInt(0x5A);
        value->MarkChanged();
        // Reset after loading and reading, so the count covers the start of the write and nothing
        // else.
        CNavigatorParameters::TestWork().lookups = 0;
        ASSERT_TRUE(set->SaveValuesToNavigator({}, nullptr));
        // A walk up from each parameter of the chain would look up 128 million.
        EXPECT_LE(CNavigatorParameters::TestWork().lookups, uint64_t(depth) * 8);
        navigator.pump(buffer);
        EXPECT_EQ(navigator.blocks[0], B({0x5A}));
    }
}

// A read takes room for a text or byte value when its value arrives: the
// clear before it holds none, whatever Size the description names.
TEST_F(ValuesTest, AReadHoldsNoRoomForValuesNotYetArrived)
{
    QStringList lines{"[MAIN]", "ParamCodes=a\tb", "[PARAMETER_0]", "GroupID=-1"};
    // Odd IDs are texts and even ones bytes, each 65535 long and all on block 0. Given room
    // beforehand, they would take more than 1.3 million bytes before anything arrived.
    for (int id = 1; id <= 20; ++id)
        lines << QStringLiteral("[PARAMETER_%1]").arg(id) << "GroupID=0" << QStringLiteral("Type=%1").arg(id % 2 ? 5 : 6)
              << "Style=1" << "Size=65535" << "Place=0" << "ParamIdx=0" << "StartPos=0";
    lines << "[PARAMETER_21]" << "GroupID=0" << "Type=5" << "Style=1" << "Size=8" << "Place=0" << "ParamIdx=1"
          << "StartPos=0";
    loadText(lines);
    // Adds up the room that the values hold at this moment over the set's whole list.
    auto held = [this] {
        uint64_t bytes = 0;
        for (int i = 0; i < set->Count(); ++i)
            bytes += set->At(i)->ValueAllocated();
        return bytes;
    };
    // Values from a file before: their room goes with the clear.
    for (int id = 1; id <= 21; ++id) {
        NAVIGATOR_PARAMETER* p = set->GetParameter(uint32_t(id));
        ASSERT_TRUE(p->Type == ptStr ? p->SetTextValue(QStringLiteral("old")) : p->SetBytesValue(QByteArray("\x01", 1)));
        // A value from a file is not the user's change, so the clear at the start of the read may
        // drop it along with its room.
        p->State = PS_FROM_FILE;
    }
    ASSERT_GT(held(), 20u * 65535u);
    // With no answer on the way, the next check sees the state just after the clear.
    navigator.silent = true;
    ASSERT_TRUE(set->LoadValuesFromNavigator({}, nullptr));
    EXPECT_EQ(held(), 0u);
    for (int id = 1; id <= 21; ++id) {
        const NAVIGATOR_PARAMETER* p = set->GetParameter(uint32_t(id));
        EXPECT_EQ(p->State, PS_UNDEFINED);
        EXPECT_EQ(p->GetTextValue(), QString()) << id;
    }
    // Block 1 arrives: the short text takes its room; block 0 never does.
    const QByteArray answer = B({1, 0, 'a', 'b', 'c', 0, 0, 0, 0, 0});
    CVorelMessage m(12, answer.constData(), size_t(answer.size()));
    buffer.OnDeviceMessage(&m);
    EXPECT_EQ(set->GetParameter(21)->GetTextValue(), QStringLiteral("abc"));
    // The text takes its size of 8 and one byte more. The twenty values on block 0 are still
    // waiting and hold nothing.
    EXPECT_EQ(held(), 9u);
}

TEST_F(ValuesTest, RefusalsAsStatusTextOrBox)
{
    // A tree with no place on the navigator.
    loadText({"[MAIN]", "[PARAMETER_0]", "GroupID=-1", "[PARAMETER_1]", "GroupID=0", "Type=2", "Style=1", "Size=1"});
    QString error;
    // The tree names no block or record, so there is nothing to ask the navigator for. The reason
    // goes into the status text, and the history gets code 2; for a save it is text 346 with code
    // 3.
    EXPECT_FALSE(set->LoadValuesFromNavigator({}, &error));
    EXPECT_EQ(error, Texts.Text(345));
    EXPECT_EQ(historyCodes().back(), 2);
    EXPECT_FALSE(set->LoadValuesFromNavigator({}, nullptr)); // unattended: no box
    EXPECT_TRUE(responder.boxes.isEmpty());
    // Only now, with a manual operation running, is the same refusal shown in a box.
    data->SetOperationState(OP_PARAMS_LOAD, OP_ACTION_START);
    EXPECT_FALSE(set->LoadValuesFromNavigator({}, nullptr));
    EXPECT_EQ(boxTexts(), QStringList{Texts.Text(345)});
    EXPECT_FALSE(set->SaveValuesToNavigator({}, &error));
    EXPECT_EQ(error, Texts.Text(346));
    EXPECT_EQ(historyCodes().back(), 3);
}

// Records 5 (a word) and 6 (a text of 200 bytes), read with 5-byte headers.
class RecordValuesTest : public ValuesTest {
public:
    void SetUp() override
    {
        ValuesTest::SetUp();
        // Replaces the fixture's function to keep the message numbers as well, which the tests
        // need to report a delivery. The fake records a message even when refuse turns its answer
        // into SEND_REFUSED.
        buffer.SendFunction = [this](CVorelMessageOutcome& m, uint32_t) {
            numbers.push_back(m.Number());
            const int result = navigator.onSend(m);
            return refuse ? int(SEND_REFUSED) : result;
        };
        loadText({"[MAIN]", "ParamCodes=a", "[PARAMETER_0]", "GroupID=-1", "Name=Root",
                  "[PARAMETER_1]", "GroupID=0", "Name=Word", "Type=2", "Style=1", "Size=2", "Place=2",
                  "ParamIdx=5", "MaxU=65535",
                  "[PARAMETER_2]", "GroupID=0", "Name=Long", "Type=5", "Style=1", "Size=200", "Place=2",
                  "ParamIdx=6"});
        ASSERT_TRUE(set->LoadValuesFromNavigator({}, nullptr));
        // Two records in one message, each a header of five bytes and then its data. The first has
        // ID 5 and the word 34 12, which is 0x1234; the second has ID 6 and 200 bytes of text.
        QByteArray answer = B({5, 0, 2, 1, 1, 0x34, 0x12, 6, 0, 200, 1, 2}) + QByteArray(200, 'a');
        CVorelMessage m(20, answer.constData(), size_t(answer.size()));
        buffer.OnDeviceMessage(&m);
        ASSERT_EQ(buffer.Mode(), DBM_IDLE);
        // The buffer has learned the header form from this answer, so the writes in the tests go
        // out in the same form.
        ASSERT_EQ(buffer.VersionNewParams(), PRL_SHORT);
        // The traces of this first read are removed, so the tests count from an empty record.
        navigator.sent.clear();
        numbers.clear();
        log.lines.clear();
    }
    void change(uint32_t id)
    {
        NAVIGATOR_PARAMETER* p = set->GetParameter(id);
        if (p->Type == ptStr)
            ASSERT_TRUE(p->SetTextValue(QStringLiteral("b")));
        else
            p->SetUInt(0x4321);
        p->MarkChanged();
    }
    bool refuse = false;
    std::vector<uint16_t> numbers;
};

TEST_F(RecordValuesTest, ARefusedRecordWriteEndsAtItsStartAndNamesTheValue)
{
    refuse = true;
    change(1);
    data->SetOperationState(OP_PARAMS_SAVE, OP_ACTION_START);
    QString error;
    // The message is refused while it is being sent, so the failure is the return value itself.
    // The callback stays unused, since it tells the end of a write that had started.
    EXPECT_FALSE(set->SaveValuesToNavigator(recorder(), &error));
    ASSERT_EQ(navigator.types(), (std::vector<uint8_t>{20}));
    EXPECT_TRUE(error.startsWith(Texts.Text(360))) << error.toStdString();
    EXPECT_TRUE(error.contains(set->GetParameter(1)->GetFullName()));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(data->GetOperationState(OP_PARAMS_SAVE), OP_ACTION_FAILED);
    // One line only, with code 9: the write has neither a start nor an end in the history.
    EXPECT_EQ(historyCodes(), std::vector<int>{9});
}

TEST_F(RecordValuesTest, ARecordTooBigForAMessageIsNamedAtTheEnd)
{
    // The text record alone has 200 bytes and cannot fit into 64, while the word with its header
    // of five bytes can.
    buffer.LargestMessageForTest = 64;
    // Alone it cannot go out at all: the start fails and names it.
    change(2);
    QString error;
    EXPECT_FALSE(set->SaveValuesToNavigator(recorder(), &error));
    EXPECT_TRUE(navigator.sent.empty());
    EXPECT_TRUE(error.contains(set->GetParameter(2)->GetFullName())) << error.toStdString();
    EXPECT_TRUE(calls.empty());

    // Beside a record that goes, the write ends once, after its start, and
    // the end names the one left.
    log.lines.clear();
    // Parameter 2 is still marked as changed, so the second save meets both: one record that fits
    // and one that does not.
    change(1);
    data->SetOperationState(OP_PARAMS_SAVE, OP_ACTION_START);
    ASSERT_TRUE(set->SaveValuesToNavigator(recorder(), nullptr));
    ASSERT_EQ(navigator.types(), (std::vector<uint8_t>{20}));
    EXPECT_TRUE(calls.empty());
    // Records are not answered with a copy. The write ends when the message with the number just
    // sent is reported as delivered.
    CVorelMessage delivered(EV_MESSAGE_DELIVERED, uint32_t(numbers.back()));
    buffer.OnDeviceMessage(&delivered);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result, 3);
    EXPECT_EQ(calls[0].text, Texts.Text(349));
    EXPECT_EQ(set->NotOperatedList(), set->GetParameter(2)->GetFullName());
    EXPECT_EQ(historyCodes(), (std::vector<int>{6, 7}));
    // The word went out, but one value was left behind, so the operation as a whole counts as
    // failed.
    EXPECT_EQ(data->GetOperationState(OP_PARAMS_SAVE), OP_ACTION_FAILED);
}

TEST_F(ValuesTest, ANewSessionDuringTheReadBeforeAWriteEndsTheWriteAtItsCaller)
{
    loadBlocksTree();
    for (bool reported : {true, false}) {
        SCOPED_TRACE(reported);
        calls.clear();
        responder.boxes.clear();
        // Without blocks in the buffer the save has to read first, which is the state this test is
        // about.
        buffer.Clear();
        set->GetParameter(1)->SetInt(300);
        set->GetParameter(1)->MarkChanged();
        if (!reported)
            data->SetOperationState(OP_PARAMS_SAVE, OP_ACTION_START);
        navigator.sent.clear();
        ASSERT_TRUE(set->SaveValuesToNavigator(recorder(reported), nullptr));
        // A message of type 2 starts a new session. The read that was running belonged to the old
        // one, and so does the write waiting for it.
        const QByteArray session(5, '\0');
        CVorelMessage newSession(2, session.constData(), size_t(session.size()));
        buffer.OnDeviceMessage(&newSession);
        // The old read's answers are still queued and arrive after the new session's start. They
        // must not bring the write back to life.
        navigator.pump(buffer);
        ASSERT_EQ(buffer.Mode(), DBM_IDLE);
        EXPECT_FALSE(set->DeferredSaveTimer().isActive());
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].result, 3);
        EXPECT_EQ(calls[0].text, Texts.Text(294));
        EXPECT_EQ(navigator.types(), (std::vector<uint8_t>{11}));
        // The callback that reports the end itself suppresses the box. The other one leaves it to
        // the set, which shows 294 because a manual operation is running.
        if (reported) {
            EXPECT_TRUE(responder.boxes.isEmpty());
        } else {
            EXPECT_EQ(boxTexts(), QStringList{Texts.Text(294)});
            EXPECT_EQ(data->GetOperationState(OP_PARAMS_SAVE), OP_ACTION_FAILED);
        }
    }
    // The blocks gone within the deferred write's 30 ms: the caller hears 2.
    calls.clear();
    buffer.Clear();
    ASSERT_TRUE(set->SaveValuesToNavigator(recorder(), nullptr));
    navigator.pump(buffer);
    // The read has ended well and the timer waits. Emptying the buffer at this moment takes away
    // the blocks the write was to change, so the start fails with 2 and not with 3.
    buffer.Clear();
    fireDeferredSave();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result, 2);
    EXPECT_EQ(calls[0].text, Texts.Text(294));
}

// The write waiting for its read was asked for the values of the tree then
// shown. Replaced before the write goes (reloaded, or the next navigator's
// tree come), the tree's values are not what the user asked to write, even
// where the same value stands in it again (a kept value put back): nothing
// is written and the caller hears so.
TEST_F(ValuesTest, AWriteWaitingForItsReadGivesUpWhenTheTreeIsReplaced)
{
    struct Row {
        const char* name;
        bool nextNavigator;
        bool afterTheRead; // between the read's end and the write, with the new tree's own read
    };
    // The tree is replaced at two moments, while the read runs or while the timer waits, and in
    // two ways, by the same file or by the next navigator's own description.
    const Row rows[] = {
        {"reloaded during the read", false, false},
        {"the next navigator's during the read", true, false},
        {"reloaded after the read", false, true},
        {"the next navigator's after the read", true, true},
    };
    buffer.Attach();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        loadBlocksTree();
        buffer.Clear();
        calls.clear();
        responder.boxes.clear();
        navigator.sent.clear();
        navigator.replies.clear();
        set->GetParameter(1)->SetInt(300);
        set->GetParameter(1)->MarkChanged();
        ASSERT_TRUE(set->SaveValuesToNavigator(recorder(), nullptr));
        ASSERT_EQ(navigator.types(), (std::vector<uint8_t>{11}));
        // The new tree gets the very same value, again marked as changed. A check that only
        // compared values would take it for the one the user had asked to write.
        const auto replace = [&] {
            if (row.nextNavigator)
                data->EndNavigatorSession();
            loadBlocksTree(row.nextNavigator);
            set->GetParameter(1)->SetInt(300);
            set->GetParameter(1)->MarkChanged();
        };
        if (!row.afterTheRead)
            replace();
        navigator.pump(buffer);
        if (row.afterTheRead) {
            ASSERT_TRUE(set->DeferredSaveTimer().isActive());
            replace();
            // The new tree gets its own read, so at the end there are blocks to write into. Only
            // the fact that the tree was replaced may hold the waiting write back.
            set->LoadValuesFromNavigator({}, nullptr, true);
            navigator.pump(buffer);
        }
        // Whether the timer still waits is left open here. If it does, it is fired to show that
        // nothing is written then either.
        if (set->DeferredSaveTimer().isActive())
            set->OnSecondaryCallSaveTimer();
        navigator.pump(buffer);
        EXPECT_EQ(buffer.Mode(), DBM_IDLE);
        for (const auto& sent : navigator.sent)
            EXPECT_EQ(sent.first, 11) << "written after the tree was replaced";
        ASSERT_FALSE(calls.empty()) << "the caller never heard the end";
        // The last call has to be a real end: 1 would claim a success, and 0 is only the start.
        EXPECT_NE(calls.back().result, 1);
        EXPECT_NE(calls.back().result, 0);
        // Giving up the write must not touch the new tree, where 300 is still the user's value.
        EXPECT_EQ(set->GetParameter(1)->GetInt(), 300) << "the value in the tree now shown was lost";
    }
    buffer.Detach();
}

TEST_F(ValuesTest, AWriteNamesTheValuesItSkipsForTheirChecks)
{
    loadBlocksTree();
    ASSERT_TRUE(set->LoadValuesFromNavigator({}, nullptr));
    navigator.pump(buffer);
    navigator.sent.clear();
    NAVIGATOR_PARAMETER* word = set->GetParameter(1);
    word->SetInt(40000); // above MaxS 32767
    word->MarkChanged();
    // The line expected for the skipped value: a line break, its full name and the reason, text
    // 339.
    const QString named = QStringLiteral("\n%1 - %2").arg(word->GetFullName(), Texts.Text(339));
    QString error;
    EXPECT_FALSE(set->SaveValuesToNavigator(recorder(), &error));
    // With nothing else to write the save fails with 347, followed by the heading 364 and the
    // skipped value. The history keeps the list without its first line break.
    EXPECT_EQ(error, Texts.Text(347) + QLatin1Char('\n') + Texts.Text(364) + named);
    EXPECT_EQ(log.lines.back().code, 4);
    EXPECT_EQ(log.lines.back().text, named.trimmed());
    EXPECT_TRUE(navigator.sent.empty());

    // Beside a value that goes, the end names the one skipped.
    set->GetParameter(6)->SetUInt(0x4321);
    set->GetParameter(6)->MarkChanged();
    ASSERT_TRUE(set->SaveValuesToNavigator(recorder(), nullptr));
    navigator.pump(buffer);
    ASSERT_EQ(navigator.blocks[1], B({0x21, 0x43}));
    ASSERT_EQ(calls.size(), 1u);
    // Other was written, but the word of 40000 was not, so the end is 3 and the list names the
    // word.
    EXPECT_EQ(calls[0].result, 3);
    EXPECT_EQ(calls[0].text, Texts.Text(349));
    EXPECT_EQ(set->NotOperatedList(), word->GetFullName());
}

TEST_F(ValuesTest, ARefusedBlockFailsTheManualWrite)
{
    loadBlocksTree();
    ASSERT_TRUE(set->LoadValuesFromNavigator({}, nullptr));
    navigator.pump(buffer);
    navigator.refused.insert(1);
    set->GetParameter(6)->SetUInt(0x4321);
    set->GetParameter(6)->MarkChanged();
    // Marks the write as started by the user, so that its end can be read from the operation
    // state.
    data->SetOperationState(OP_PARAMS_SAVE, OP_ACTION_START);
    ASSERT_TRUE(set->SaveValuesToNavigator(recorder(), nullptr));
    navigator.pump(buffer);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result, 3);
    EXPECT_EQ(data->GetOperationState(OP_PARAMS_SAVE), OP_ACTION_FAILED);
}

TEST_F(ValuesTest, ARefusedStartChangesNothingOfTheRunningExchange)
{
    loadBlocksTree();
    ASSERT_TRUE(set->LoadValuesFromNavigator({}, nullptr));
    navigator.pump(buffer);

    // A write awaits the navigator's copy; a read asked meanwhile is refused.
    set->GetParameter(6)->SetUInt(0x4321);
    set->GetParameter(6)->MarkChanged();
    data->SetOperationState(OP_PARAMS_SAVE, OP_ACTION_START);
    ASSERT_TRUE(set->SaveValuesToNavigator(recorder(), nullptr));
    data->SetOperationState(OP_PARAMS_LOAD, OP_ACTION_START);
    QString error;
    // A read begins by clearing values, so it must be turned down before that step. The checks
    // below show that the values read and the one typed are still there.
    EXPECT_FALSE(set->LoadValuesFromNavigator(recorder(), &error));
    EXPECT_EQ(error, Texts.Text(352));
    // Nothing read before or typed was cleared.
    EXPECT_EQ(set->GetParameter(1)->GetInt(), -2);
    EXPECT_EQ(set->GetParameter(1)->State, PS_FROM_NAVIGATOR);
    EXPECT_EQ(set->GetParameter(6)->GetUInt(), 0x4321u);
    // The write goes on to its normal end. Its callback is called once, and the refused read's
    // callback not at all.
    navigator.pump(buffer);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result, 1);
    EXPECT_EQ(calls[0].text, Texts.Text(348));
    EXPECT_EQ(data->GetOperationState(OP_PARAMS_SAVE), OP_ACTION_DONE);

    // The mirror: a read runs (its first block in), a write asked meanwhile
    // is refused.
    calls.clear();
    data->SetOperationState(OP_PARAMS_LOAD, OP_ACTION_START);
    ASSERT_TRUE(set->LoadValuesFromNavigator(recorder(), nullptr));
    ASSERT_FALSE(navigator.replies.empty());
    const QByteArray first = navigator.replies.front();
    // One answer is delivered by hand, so the read is halfway: one block is in and the other still
    // queued.
    navigator.replies.erase(navigator.replies.begin());
    CVorelMessage block(12, first.constData(), size_t(first.size()));
    buffer.OnDeviceMessage(&block);
    set->GetParameter(1)->SetInt(7);
    set->GetParameter(1)->MarkChanged();
    error.clear();
    EXPECT_FALSE(set->SaveValuesToNavigator(recorder(), &error));
    // Only the beginning is compared, because more text can follow the reason.
    EXPECT_TRUE(error.startsWith(Texts.Text(354))) << error.toStdString();
    navigator.pump(buffer);
    // The change made during the read does not disturb it: it ends once, as a complete read.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result, 1);
    EXPECT_EQ(calls[0].text, Texts.Text(350));
    EXPECT_EQ(data->GetOperationState(OP_PARAMS_LOAD), OP_ACTION_DONE);
}

TEST_F(ValuesTest, APressRepeatedWhileItsExchangeRunsLeavesItToEnd)
{
    // The first press's exchange still runs when the second comes; the
    // second is refused and the first ends as if it had been alone.
    struct Row {
        const char* name;
        bool loaded; // else the write reads first
        bool firstWrites, againWrites;
        int operation;
        short told;
    };
    // The last two rows start from an empty buffer, so the first press is a write whose read is
    // running when the second press comes. The operation expected to end is then the save.
    const Row rows[] = {
        {"read during a read", true, false, false, OP_PARAMS_LOAD, 350},
        {"write during a write", true, true, true, OP_PARAMS_SAVE, 348},
        {"write during the read before a write", false, true, true, OP_PARAMS_SAVE, 348},
        {"read during the read before a write", false, true, false, OP_PARAMS_SAVE, 348},
    };
    loadBlocksTree();
    uint32_t value = 0x1000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        calls.clear();
        navigator.replies.clear();
        buffer.Clear();
        if (row.loaded) {
            ASSERT_TRUE(set->LoadValuesFromNavigator({}, nullptr));
            navigator.pump(buffer);
        }
        // A new number for each row, from 0x1001 up, so bytes left in the navigator by an earlier
        // row cannot pass for this row's write.
        set->GetParameter(6)->SetUInt(++value);
        set->GetParameter(6)->MarkChanged();
        data->SetOperationState(row.operation, OP_ACTION_START);
        ASSERT_TRUE(row.firstWrites ? set->SaveValuesToNavigator(recorder(), nullptr)
                                    : set->LoadValuesFromNavigator(recorder(), nullptr));
        QString error;
        // No callback is given to the second press, so the single call counted below can only come
        // from the first.
        EXPECT_FALSE(row.againWrites ? set->SaveValuesToNavigator({}, &error)
                                     : set->LoadValuesFromNavigator({}, &error));
        EXPECT_FALSE(error.isEmpty());
        navigator.pump(buffer);
        // In these rows the pump has finished the read alone, which counts as its own operation;
        // the write still needs its timer.
        if (!row.loaded) {
            EXPECT_EQ(data->GetOperationState(OP_PARAMS_LOAD), OP_ACTION_DONE);
            fireDeferredSave();
            navigator.pump(buffer);
        }
        ASSERT_EQ(buffer.Mode(), DBM_IDLE);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].result, 1);
        EXPECT_EQ(calls[0].text, Texts.Text(row.told));
        EXPECT_EQ(data->GetOperationState(row.operation), OP_ACTION_DONE);
        if (row.firstWrites) {
            // Low byte first, 0x1001 has to stand in the block as 01 10.
            EXPECT_EQ(navigator.blocks[1], B({int(value & 0xFF), int(value >> 8)}));
        }
    }
}

TEST_F(RecordValuesTest, AValueChangedAgainWhileItsWriteAwaitsDeliveryIsWrittenNext)
{
    change(1);
    ASSERT_TRUE(set->SaveValuesToNavigator(recorder(), nullptr));
    ASSERT_EQ(numbers.size(), 1u);
    NAVIGATOR_PARAMETER* word = set->GetParameter(1);
    // The message on its way carries 0x4321. The delivery reported below confirms that value and
    // says nothing about 0x5555.
    word->SetUInt(0x5555);
    word->MarkChanged();
    QString error;
    // Refused because the first write still runs, so the newer value has to wait for a save of its
    // own.
    EXPECT_FALSE(set->SaveValuesToNavigator(recorder(), &error));
    CVorelMessage delivered(EV_MESSAGE_DELIVERED, uint32_t(numbers[0]));
    buffer.OnDeviceMessage(&delivered);
    ASSERT_EQ(buffer.Mode(), DBM_IDLE);
    // The record holds bytes that never went out.
    EXPECT_TRUE(buffer.HasChanges());
    navigator.sent.clear();
    ASSERT_TRUE(set->SaveValuesToNavigator(recorder(), nullptr));
    ASSERT_EQ(navigator.types(), (std::vector<uint8_t>{20}));
    // The record is sent whole, its header of five bytes followed by 55 55.
    EXPECT_TRUE(navigator.sent[0].second.contains(B({5, 0, 2, 1, 1, 0x55, 0x55})));
}

TEST_F(ValuesTest, AValueWhoseBlockTheLastReadMissedIsWrittenOrTold)
{
    // The read ends short: block 1 never comes, block 0 does.
    struct Row {
        const char* name;
        bool wordToo;        // another value changed beside it
        bool comesOnRequest; // the navigator gives block 1 when asked again
    };
    const Row rows[] = {
        {"alone, block brought by the next read", false, true},
        {"with another, block brought by the next read", true, true},
        {"alone, block never comes", false, false},
        {"with another, block never comes", true, false},
    };
    loadBlocksTree();
    // Block 1 is taken away from the navigator below; this copy lets a row give it back.
    const QByteArray held = navigator.blocks[1];
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        calls.clear();
        buffer.Clear();
        navigator.blocks.erase(1);
        navigator.blocks[0] = B({0xFE, 0xFF, 0x0D, 5});
        ASSERT_TRUE(set->LoadValuesFromNavigator({}, nullptr));
        navigator.pump(buffer);
        // The fake answers with block 0 only, so the read waits for block 1 until its time runs
        // out.
        runTimeouts();
        // The read counts as done although one block is missing. The buffer being loaded therefore
        // does not prove that the block of a given value is there.
        ASSERT_TRUE(buffer.Loaded());
        ASSERT_EQ(buffer.FindData(0, 1), nullptr);
        if (row.comesOnRequest)
            navigator.blocks[1] = held;
        NAVIGATOR_PARAMETER* other = set->GetParameter(6);
        other->SetUInt(0x777);
        other->MarkChanged();
        if (row.wordToo) {
            set->GetParameter(1)->SetInt(300);
            set->GetParameter(1)->MarkChanged();
        }
        // The result is only checked where the block comes after all; in the other rows it may be
        // decided now or after another read.
        const bool started = set->SaveValuesToNavigator(recorder(false), nullptr);
        navigator.pump(buffer);
        runTimeouts();
        if (set->DeferredSaveTimer().isActive()) {
            fireDeferredSave();
            navigator.pump(buffer);
        }
        ASSERT_FALSE(calls.empty());
        if (row.comesOnRequest) {
            ASSERT_TRUE(started);
            // 0x777 goes out as 77 07. The block had to be fetched first, as the last read had not
            // brought it.
            EXPECT_EQ(navigator.blocks[1], B({0x77, 0x07}));
            EXPECT_EQ(calls.back().result, 1);
            EXPECT_EQ(calls.back().text, Texts.Text(348));
            if (row.wordToo) {
                EXPECT_EQ(navigator.blocks[0].left(2), B({0x2C, 0x01}));
            }
        } else {
            // Never "saved" while the value could not go.
            EXPECT_EQ(navigator.blocks.count(1), 0u);
            for (const CallbackCall& c : calls)
                EXPECT_NE(c.text, Texts.Text(348));
            // The navigator answered: the write goes with what it can, and
            // the value left is named, not said to be the navigator off.
            if (row.wordToo) {
                EXPECT_EQ(calls.back().result, 3);
                EXPECT_EQ(calls.back().text, Texts.Text(349));
            } else {
                EXPECT_EQ(calls.back().result, 2);
                EXPECT_TRUE(calls.back().text.startsWith(Texts.Text(347))) << calls.back().text.toStdString();
                EXPECT_TRUE(calls.back().text.contains(other->GetFullName()));
            }
        }
    }
}

TEST_F(ValuesTest, AfterTheNavigatorChangedAWriteSendsOnlyWhatTheUserChanged)
{
    // Navigator A is read; a new session brings B, whose values differ.
    struct Row {
        const char* name;
        uint8_t type; // 2: a new session
    };
    // Either message ends the old navigator's data, so the blocks of A may no longer serve as the
    // base for a write.
    const Row rows[] = {{"new session", 2}, {"port closed", uint8_t(EV_PORT_CLOSED)}};
    loadBlocksTree();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        calls.clear();
        navigator.blocks[0] = B({0xFE, 0xFF, 0x0D, 5});
        navigator.blocks[1] = B({0x78, 0x56});
        ASSERT_TRUE(set->LoadValuesFromNavigator({}, nullptr));
        navigator.pump(buffer);
        ASSERT_EQ(set->GetParameter(6)->GetUInt(), 0x5678u);
        const QByteArray session(5, '\0');
        CVorelMessage gone(row.type, session.constData(), size_t(session.size()));
        buffer.OnDeviceMessage(&gone);
        // B differs from A in every byte of both blocks except where the test says so, so anything
        // of A's written into B would show.
        navigator.blocks[0] = B({0x11, 0x11, 0x01, 6});
        navigator.blocks[1] = B({0x22, 0x22});
        navigator.sent.clear();

        set->GetParameter(1)->SetInt(300);
        set->GetParameter(1)->MarkChanged();
        ASSERT_TRUE(set->SaveValuesToNavigator(recorder(false), nullptr));
        navigator.pump(buffer);
        // The blocks of A are gone, so the save has read B first and writes from the timer.
        fireDeferredSave();
        navigator.pump(buffer);
        // Only the typed word goes into B; the rest stays B's own.
        EXPECT_EQ(navigator.blocks[0], B({0x2C, 0x01, 0x01, 6}));
        EXPECT_EQ(navigator.blocks[1], B({0x22, 0x22}));
        for (const auto& s : navigator.sent) {
            // The writes that went out are for block 0 only. Block 1 holds no value typed by the
            // user and is left alone.
            if (s.first == 12) {
                EXPECT_EQ(uint8_t(s.second[0]), 0);
            }
        }
        EXPECT_EQ(set->GetParameter(6)->GetUInt(), 0x2222u);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().result, 1);
    }
}

// A navigator of parameter records: a read (type 19) is answered with the
// records it holds, a write (type 20) is stored and delivered.
class FakeRecordsNavigator {
public:
    // Words are kept as numbers here; onSend turns them into records and back, low byte first.
    std::map<uint16_t, uint16_t> words; // record ID -> its one word
    std::vector<uint8_t> types;
    std::vector<QByteArray> replies;
    std::vector<uint16_t> delivered;

    int onSend(CVorelMessageOutcome& m)
    {
        types.push_back(m.Type());
        const QByteArray d = m.Data();
        if (m.Type() == 19) {
            // The records go out together in one message, each with a header of five bytes and its
            // word. A navigator without records stays silent, as an empty answer is not sent.
            QByteArray answer;
            for (const auto& [id, word] : words)
                answer += B({id & 0xFF, id >> 8, 2, 1, 1, word & 0xFF, word >> 8});
            if (!answer.isEmpty())
                replies.push_back(answer);
        } else if (m.Type() == 20) {
            // Takes the message as records of exactly 7 bytes, five of header and two of data, so
            // it suits trees whose values are words. A shorter rest is ignored.
            for (int at = 0; at + 7 <= d.size(); at += 7)
                words[uint16_t(uint8_t(d[at]) | uint8_t(d[at + 1]) << 8)]
                    = uint16_t(uint8_t(d[at + 5]) | uint8_t(d[at + 6]) << 8);
            // A write is answered by its message number, which pump() reports as delivered.
            delivered.push_back(m.Number());
        }
        return SEND_SENT;
    }
    void pump(CNavigatorDataBuffer& buffer)
    {
        // Answers go before deliveries, and each is removed before it is handed on, because the
        // buffer may send again from within the call.
        while (!replies.empty() || !delivered.empty()) {
            if (!replies.empty()) {
                const QByteArray r = replies.front();
                replies.erase(replies.begin());
                CVorelMessage m(20, r.constData(), size_t(r.size()));
                buffer.OnDeviceMessage(&m);
                continue;
            }
            const uint16_t number = delivered.front();
            delivered.erase(delivered.begin());
            CVorelMessage m(EV_MESSAGE_DELIVERED, uint32_t(number));
            buffer.OnDeviceMessage(&m);
        }
    }
};

TEST_F(ValuesTest, AnEndedNavigatorsValuesAreNeitherShownNorSavedAsTheNextOnes)
{
    struct Row {
        const char* name;
        uint8_t after; // what follows the session's end: a start message or the port closed
    };
    const Row rows[] = {{"new session", 2}, {"port closed", uint8_t(EV_PORT_CLOSED)}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        loadText({"[MAIN]", "DescriptionName=Desc", "FileVersion=1", "ParamCodes=a", "[PARAMETER_0]",
                  "GroupID=-1", "Name=Root",
                  "[PARAMETER_1]", "GroupID=0", "Name=Speed", "Type=2", "Style=1", "Size=2", "Place=2",
                  "ParamIdx=5", "MaxU=65535",
                  "[PARAMETER_2]", "GroupID=0", "Name=Volume", "Type=2", "Style=1", "Size=2", "Place=2",
                  "ParamIdx=6", "MaxU=65535"});
        FakeRecordsNavigator nav;
        // The navigator is made anew for each row, so the function is set again to refer to the
        // one now alive.
        buffer.SendFunction = [&nav](CVorelMessageOutcome& m, uint32_t) { return nav.onSend(m); };
        buffer.Clear();
        buffer.Attach();
        nav.words = {{5, 0x1234}, {6, 0x5678}};
        ASSERT_TRUE(set->LoadValuesFromNavigator({}, nullptr));
        nav.pump(buffer);
        NAVIGATOR_PARAMETER* speed = set->GetParameter(1);
        NAVIGATOR_PARAMETER* volume = set->GetParameter(2);
        ASSERT_EQ(volume->GetUInt(), 0x5678u);

        // A's session ends; B is on the line.
        data->EndNavigatorSession();
        const QByteArray start(5, '\0');
        CVorelMessage after(row.after, start.constData(), size_t(start.size()));
        buffer.OnDeviceMessage(&after);
        EXPECT_EQ(volume->State, PS_UNDEFINED);
        // 22136 is 0x5678, the first navigator's volume. The node's text has to lose it along with
        // the value.
        EXPECT_FALSE(volume->Node->text(0).contains(QStringLiteral("22136"))) << volume->Node->text(0).toStdString();
        // The second navigator has other words in the same records, so each value seen later shows
        // whose it is.
        nav.words = {{5, 0x1111}, {6, 0x2222}};

        // Only Speed is set by the user; Volume has to come from the read that precedes the write.
        speed->SetUInt(60);
        speed->MarkChanged();
        calls.clear();
        ASSERT_TRUE(set->SaveValuesToNavigator(recorder(false), nullptr));
        nav.pump(buffer);
        fireDeferredSave();
        nav.pump(buffer);
        ASSERT_EQ(buffer.Mode(), DBM_IDLE);
        EXPECT_EQ(nav.words[5], 60u);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().result, 1);

        // Volume is B's or shown and saved as not loaded, never A's or 0.
        const QString node = volume->Node->text(0);
        EXPECT_FALSE(node.contains(QStringLiteral("22136"))) << node.toStdString();
        // The values file is a second way for an old value to live on, so it is checked as well as
        // the tree.
        ASSERT_TRUE(set->SaveValuesToFile(dir.filePath(QStringLiteral("v.par")), nullptr));
        MemIniFile saved(dir.filePath(QStringLiteral("v.par")));
        EXPECT_EQ(saved.ReadString(QStringLiteral("PARAMETER_1"), QStringLiteral("Values"), QString()),
                  QStringLiteral("60"));
        EXPECT_EQ(volume->GetUInt(), 0x2222u);
        EXPECT_EQ(volume->State, PS_FROM_NAVIGATOR);
        // 8738 is 0x2222, the second navigator's word, now in the tree and, below, in the file.
        EXPECT_TRUE(node.contains(QStringLiteral("8738"))) << node.toStdString();
        EXPECT_EQ(saved.ReadString(QStringLiteral("PARAMETER_2"), QStringLiteral("Values"), QString()),
                  QStringLiteral("8738"));
        buffer.Detach();
        QFile::remove(dir.filePath(QStringLiteral("v.par")));
    }
}

// A values file holds a value for record 7, which the navigator lacks: the
// read before the write ends short, yet the navigator answered, so the
// values with a record are written and the one without is named.
TEST_F(ValuesTest, AValueForARecordTheNavigatorLacksBlocksNoOtherWrite)
{
    loadText({"[MAIN]", "DescriptionName=Desc", "FileVersion=1", "ParamCodes=a", "[PARAMETER_0]", "GroupID=-1",
              "Name=Root",
              "[PARAMETER_1]", "GroupID=0", "Name=Speed", "Type=2", "Style=1", "Size=2", "Place=2", "ParamIdx=5",
              "MaxU=65535",
              "[PARAMETER_2]", "GroupID=0", "Name=Volume", "Type=2", "Style=1", "Size=2", "Place=2", "ParamIdx=6",
              "MaxU=65535",
              "[PARAMETER_3]", "GroupID=0", "Name=Extra", "Type=2", "Style=1", "Size=2", "Place=2", "ParamIdx=7",
              "MaxU=65535"});
    const QString values = dir.filePath(QStringLiteral("v.par"));
    {
        QFile f(values);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Name and Version repeat the description's DescriptionName and FileVersion. The third
        // value, 80, belongs to record 7, which the fake does not hold.
        f.write("[Description]\r\nName=Desc\r\nVersion=1\r\n[PARAMETER_1]\r\nValues=60\r\n[PARAMETER_2]\r\n"
                "Values=70\r\n[PARAMETER_3]\r\nValues=80\r\n");
    }
    FakeRecordsNavigator nav;
    buffer.SendFunction = [&nav](CVorelMessageOutcome& m, uint32_t) { return nav.onSend(m); };
    nav.words = {{5, 0x1111}, {6, 0x2222}};
    ASSERT_TRUE(set->LoadValuesFromFile(values, nullptr));
    // The second round shows that the value left over from the first does not stop later writes.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        calls.clear();
        nav.words = {{5, 0x1111}, {6, 0x2222}};
        ASSERT_TRUE(set->SaveValuesToNavigator(recorder(false), nullptr));
        nav.pump(buffer);
        // The read waits for record 7 until its time is up. It ends short, but with two records
        // received.
        runTimeouts();
        nav.pump(buffer);
        ASSERT_TRUE(set->DeferredSaveTimer().isActive()) << "the write was given up";
        fireDeferredSave();
        nav.pump(buffer);
        EXPECT_EQ(nav.words[5], 60u);
        EXPECT_EQ(nav.words[6], 70u);
        EXPECT_EQ(nav.words.count(7), 0u);
        ASSERT_FALSE(calls.empty());
        // Text 294 would blame a navigator that did answer, so it may not appear in any of the
        // calls.
        for (const CallbackCall& c : calls)
            EXPECT_NE(c.text, Texts.Text(294));
        EXPECT_EQ(calls.back().result, 3);
        EXPECT_EQ(calls.back().text, Texts.Text(349));
        EXPECT_EQ(set->NotOperatedList(), set->GetParameter(3)->GetFullName());
        EXPECT_EQ(set->GetParameter(3)->GetUInt(), 80u) << "the user's value stays as set";
        EXPECT_TRUE(responder.boxes.isEmpty());
        // The next write goes the same way.
        set->GetParameter(1)->MarkChanged();
        // The two written values were confirmed and are no longer changes, so they are marked
        // again. Parameter 3 was not written and keeps its mark by itself.
        set->GetParameter(2)->MarkChanged();
    }
}

// The other tree's read brings the block being written, as it was, before
// the write's own copy: no refusal is taken from it.
TEST_F(ValuesTest, AnotherTreesCopyOfTheBlockIsNoRefusalOfTheWrite)
{
    struct Row {
        const char* name;
        bool refused; // the navigator does not take the write
    };
    const Row rows[] = {{"taken, a stale copy first", false}, {"refused, a stale copy first", true}};
    loadBlocksTree();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        calls.clear();
        // Puts the starting value back, since the row before has written 22 22 and may have left a
        // refusal.
        navigator.blocks[1] = B({0x34, 0x12});
        navigator.refused.clear();
        ASSERT_TRUE(set->LoadValuesFromNavigator({}, nullptr));
        navigator.pump(buffer);
        if (row.refused)
            navigator.refused.insert(1);
        NAVIGATOR_PARAMETER* other = set->GetParameter(6);
        other->SetUInt(0x2222);
        other->MarkChanged();
        ASSERT_TRUE(set->SaveValuesToNavigator(recorder(false), nullptr));
        // The stale copy the other tree's read asked for comes first.
        navigator.replies.insert(navigator.replies.begin(), B({1, 0, 0x34, 0x12}));
        navigator.pump(buffer);
        // In the refused row the write's own copy looks just like the stale one, so the outcome
        // may come only after a time-out; in the other row nothing should be left to wait for.
        runTimeouts();
        navigator.pump(buffer);
        ASSERT_EQ(buffer.Mode(), DBM_IDLE);
        ASSERT_EQ(calls.size(), 1u);
        if (row.refused) {
            EXPECT_EQ(calls[0].result, 3);
            EXPECT_EQ(calls[0].text, Texts.Text(349));
            EXPECT_EQ(set->NotOperatedList(), other->GetFullName());
        } else {
            EXPECT_EQ(navigator.blocks[1], B({0x22, 0x22}));
            EXPECT_EQ(calls[0].result, 1);
            EXPECT_EQ(calls[0].text, Texts.Text(348));
            // The write is complete in the buffer too: no block is left marked as changed by the
            // stale copy.
            EXPECT_FALSE(buffer.HasChanges());
        }
    }
}

TEST_F(ValuesTest, TheEndsOfAnExchangeAndTheCheckOnADeepChainHoldTheWindowNoLonger)
{
    // Nested values, each a byte of block 0: every list names them all.
    constexpr int depth = 4000;
    QStringList lines{"[MAIN]", "ParamCodes=a", "[PARAMETER_0]", "GroupID=-1", "Name=Root"};
    for (int id = 1; id <= depth; ++id)
        lines << QStringLiteral("[PARAMETER_%1]").arg(id) << QStringLiteral("GroupID=%1").arg(id - 1)
              << QStringLiteral("Name=Level %1").arg(id) << "Type=2" << "Style=1" << "Size=1" << "Place=0"
              << "ParamIdx=0" << "StartPos=0" << "MaxU=1";
    loadText(lines);
    // Ten times the window's budget: only a freeze reaches it; a list a
    // person can read.
    constexpr qint64 freezeMs = 2000;
    // A limit on the length of lists in characters. With 4000 values concerned, listing them all
    // with their places in the tree would go far beyond it.
    constexpr qsizetype readable = 100000;
    QElapsedTimer timer;

    // A silent navigator: the read ends in a time-out step.
    navigator.silent = true;
    ASSERT_TRUE(set->LoadValuesFromNavigator(recorder(), nullptr));
    for (int i = 0; i < 600 && buffer.Mode() != DBM_IDLE; ++i) {
        clock.advance(100);
        // Started again for each step, so the limit holds for each single call that would block
        // the window and not for their sum.
        timer.start();
        buffer.OnTimer();
        EXPECT_LT(timer.elapsed(), freezeMs) << "time-out step " << i;
    }
    ASSERT_EQ(buffer.Mode(), DBM_IDLE);
    EXPECT_LT(log.lines.back().text.size(), readable);
    // The list is cut at its end, not its beginning: it still opens with the first value.
    EXPECT_TRUE(log.lines.back().text.startsWith(set->GetParameter(1)->GetFullName()));

    // Every value out of range: the check before a write or a save.
    navigator.silent = false;
    navigator.blocks = {{0, B({0x00})}};
    ASSERT_TRUE(set->LoadValuesFromNavigator({}, nullptr));
    navigator.pump(buffer);
    for (int id = 1; id <= depth; ++id)
        set->GetParameter(uint32_t(id))->SetUInt(5);
    QString report;
    timer.start();
    // The 5 is above MaxU of 1 in all 4000 parameters. The count has to be complete even though
    // the report is kept short.
    EXPECT_EQ(set->CheckValues(&report), depth);
    EXPECT_LT(timer.elapsed(), freezeMs);
    EXPECT_LT(report.size(), readable);

    // A one-value write ends after the navigator's copy.
    for (int id = 1; id <= depth; ++id)
        set->GetParameter(uint32_t(id))->SetUInt(0);
    NAVIGATOR_PARAMETER* last = set->GetParameter(depth);
    last->SetUInt(1);
    // Only the deepest value is marked as changed. The 3999 above it lie on the same byte with 0,
    // so the 1 found at the end also shows that none of them was written over it.
    last->MarkChanged();
    calls.clear();
    ASSERT_TRUE(set->SaveValuesToNavigator(recorder(), nullptr));
    timer.start();
    navigator.pump(buffer);
    EXPECT_LT(timer.elapsed(), freezeMs);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, Texts.Text(348));
    EXPECT_EQ(navigator.blocks[0], B({0x01}));
}

class EditingValuesTest : public ValuesTest {
public:
    // Starts the program's data as if this switch had been given on the command line, which puts
    // it into tree editing.
    QStringList arguments() const override { return {QStringLiteral("/EditParamsTree")}; }
};

TEST_F(EditingValuesTest, TreeEditingRefusesBoth)
{
    loadBlocksTree();
    QString error;
    // While the tree is being edited both directions give 295 and send nothing, although the tree
    // has blocks and the navigator would answer.
    EXPECT_FALSE(set->LoadValuesFromNavigator({}, &error));
    EXPECT_EQ(error, Texts.Text(295));
    error.clear();
    EXPECT_FALSE(set->SaveValuesToNavigator({}, &error));
    EXPECT_EQ(error, Texts.Text(295));
    EXPECT_TRUE(navigator.sent.empty());
}

} // namespace
