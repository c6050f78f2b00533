// The file transfer on virtual time against an in-process navigator that
// keeps files and answers the file messages, with lost, late and repeated
// replies on demand.

#include "TransferTestSupport.h"
#include "tests/link/DataTestSupport.h"
#include "tests/link/VorelTestHost.h"
#include "tests/Patience.h"

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/ManualOperations.h"
#include "loading/FirmwareImage.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTimer>

#include <deque>
#include <sys/stat.h>
#include <map>
#include <stdexcept>

using transfertest::Progress;
using transfertest::TransferEngine;

namespace {

// The generator is seeded, so the same size and seed give the same bytes again. Tests use this to
// name the expected content a second time, as with Bytes(10, 1), and give other files another seed
// so that a mix-up shows as a difference.
QByteArray Bytes(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray out(size, '\0');
    for (char& c : out)
        c = char(random.bounded(256));
    return out;
}

// Reads four bytes from index at, lowest byte first, so b must hold at least at + 4 bytes. Each
// char goes through uint8_t because a signed char of 0xFF would otherwise widen to 0xFFFFFFFF and
// spoil the higher bytes. The bytes E7 03 00 00 give 999.
uint32_t Word(const QByteArray& b, int at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16
        | uint32_t(uint8_t(b[at + 3])) << 24;
}

// The inverse of Word: 2500 is 0x9C4 and becomes C4 09 00 00. The cast to char keeps the low eight
// bits of each shifted value.
QByteArray Le32(uint32_t v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (8 * i));
    return b;
}

// One request as the workbench handed it over, copied so that it outlives the message it came
// from.
struct Sent {
    uint8_t type;
    QByteArray data;
    uint32_t flags;
};

// What happens to one request.
enum Fault { ANSWER, LOSE_REPLY, LOSE_REQUEST, HOLD_REPLY, REPEAT_REPLY };

// Plays the navigator without a line. Take receives each request through the fixture's
// interceptor, applies the chosen fault and lets Answer change the files; the reply only goes into
// a queue. The transfer sees it when Pump dispatches it, so a reply cannot arrive while the
// request that caused it is still being sent.
class FakeNavigator {
public:
    // Returns the send result the link would give. The order of the checks matters: a refused,
    // queued or lost request must not reach Answer, because Answer changes the open files, while a
    // request whose reply is lost must have had its effect.
    int Take(const CVorelMessageOutcome& m, uint32_t flags)
    {
        // Recorded before any check, so the list also holds refused, queued and lost requests. A
        // test that counts requests counts attempts to send, not requests the navigator handled.
        sent.push_back({m.Type(), m.Data(), flags});
        if (refuseSends)
            return SEND_REFUSED;
        // Only a request sent with a wait flag can go to the waiting list. Just its number is
        // kept, so it is not answered later either: the test has to raise the sent or dropped
        // event itself, and after a sent event the transfer runs into its time-out.
        if ((queueRequests || (queueIf && queueIf(m.Type(), m.Data()))) && (flags & SEND_WAIT_MASK)) {
            queued.push_back(m.Number());
            return SEND_QUEUED;
        }
        // The index is the place in the list of requests of every type, starting at 0, and not a
        // count per type. A test that wants the second read has to count the reads in its own
        // lambda.
        const Fault f = fault ? fault(m.Type(), int(sent.size()) - 1) : ANSWER;
        // Lost on the way there: Answer is not called, so a write leaves no bytes and does not
        // move the position. The sender still hears that it was sent.
        if (f == LOSE_REQUEST)
            return SEND_SENT;
        QByteArray reply;
        const uint8_t type = m.Type();
        if (!Answer(type, m.Data(), &reply))
            return SEND_SENT;
        // Lost on the way back: Answer has already run, so the navigator's position has moved
        // although the workbench hears nothing. This is the case in which a plain repeat would
        // write or read the wrong place and a seek is needed.
        if (f == LOSE_REPLY)
            return SEND_SENT;
        // A late navigator answers in order: what follows a late reply waits behind it.
        if (f == HOLD_REPLY || !held.empty()) {
            // A request marked for a repeated reply that lands here is held once, since the
            // doubling further down is not reached.
            held.push_back({type, reply});
            return SEND_SENT;
        }
        replies.push_back({type, reply});
        if (f == REPEAT_REPLY)
            replies.push_back({type, reply});
        return SEND_SENT;
    }

    // Fills the reply and returns true, or returns false for a type it does not answer. It knows
    // nothing of faults or queues, so a test can also call it directly to get the reply another
    // navigator would give.
    bool Answer(uint8_t type, const QByteArray& d, QByteArray* reply)
    {
        // Replies about an open handle begin with the handle and then the status, 0 for success.
        // The open's reply has the two the other way round, which is why the open builds its own.
        const auto status = [&](uint8_t h, uint8_t s) { *reply = QByteArray(1, char(h)) + char(s); };
        // This is a handle only for the types that name one. For an open the first byte tells read
        // from write, and for 0x96 it is the low byte of the mode.
        const uint8_t h = d.isEmpty() ? 0 : uint8_t(d[0]);
        // A forced error answers before the switch, so nothing is opened, read or moved. Both
        // fields must be set: an errorStatus of 0 leaves the type working normally.
        if (statusFor == type && errorStatus) {
            if (type == 0x2A)
                *reply = QByteArray(1, char(errorStatus)) + char(0);
            else
                status(h, errorStatus);
            return true;
        }
        switch (type) {
        case 0x2A: {
            // The name runs from byte 1 up to the zero byte. With the zero at index 9, mid(1, 8)
            // gives the eight characters of "sd:a.bin". It is lowered here, so the keys a test
            // puts into files must be in lower case to be found.
            const QString name = QString::fromLatin1(d.mid(1, d.indexOf('\0', 1) - 1)).toLower();
            // The first byte is 6 for a write; any other value is treated as a read, which needs
            // the file to exist.
            const bool write = uint8_t(d[0]) == 6;
            if (!write && !files.count(name)) {
                *reply = QByteArray(1, char(4)) + char(0);
                return true;
            }
            // Handles count up from 1 and a new FakeNavigator begins at 1 again. Two navigators
            // therefore give out the same numbers, which the tests about ended sessions rely on.
            const uint8_t handle = nextHandle++;
            // A write starts with empty content beside the stored file, which stays as it is until
            // the close. Closing a handle that was opened for writing and got no bytes would thus
            // replace the file with an empty one.
            open[handle] = {name, write ? QByteArray() : files[name], 0};
            *reply = QByteArray(1, char(0)) + char(handle);
            return true;
        }
        case 0x30:
            // The size request checks its handle and reports status 5 for one that is not open,
            // for instance after a restart cleared the table.
            if (!open.count(h)) {
                status(h, 5);
                return true;
            }
            // The reply is 24 bytes: handle, status, four bytes of size and 18 zero bytes. For a
            // file being written the size is what has arrived so far, so an upload can notice that
            // a block is missing, unless sizeOverride puts another number in its place.
            status(h, 0);
            *reply += Le32(sizeOverride ? sizeOverride : uint32_t(open[h].bytes.size())) + QByteArray(18, '\0');
            return true;
        case 0x2E: {
            OpenFile& f = open[h];
            // The count asked for follows the handle byte, as the position does in a seek.
            const uint32_t count = Word(d, 1);
            status(h, 0);
            // "OK" with no bytes: from emptyReadsAfter on, or emptyBeforeEach
            // times before every read that brings bytes.
            if (f.pos >= emptyReadsAfter || (emptyBeforeEach && ++emptyReads % (emptyBeforeEach + 1) != 0))
                return true;
            *reply += f.bytes.mid(f.pos, qMin(count, emptyReadsAfter - f.pos));
            // The position moves by the count asked within the file, even when emptyReadsAfter cut
            // the reply. With 3000 bytes and a cut at 1500, a read of 1000 at 999 brings 501 bytes
            // and leaves the position at 1999.
            f.pos += uint32_t(qMin<qsizetype>(count, f.bytes.size() - f.pos));
            return true;
        }
        case 0x2D: {
            OpenFile& f = open[h];
            // Everything after the handle is file data. A write carries no position of its own, so
            // where it lands depends on the writes and seeks that arrived before it.
            const QByteArray block = d.mid(1);
            blockSizes.push_back(int(block.size()));
            // A seek may have gone beyond what was written, when an earlier block never arrived.
            // The file is stretched so that the block lands at its position; the gap then counts
            // in the size but does not hold the bytes sent.
            if (f.bytes.size() < qsizetype(f.pos))
                f.bytes.resize(f.pos);
            // At the end of the file there is nothing to replace and the block is appended; after
            // a seek back it overwrites the bytes that were there. A block written twice at the
            // same position therefore leaves the file right.
            f.bytes.replace(f.pos, block.size(), block);
            f.pos += uint32_t(block.size());
            status(h, 0);
            return true;
        }
        case 0x2C:
            // The position is taken as it comes and not compared with the size. A read from beyond
            // the end brings no bytes, and a write there leaves a gap.
            open[h].pos = Word(d, 1);
            status(h, 0);
            return true;
        case 0x2B:
            // The close is the one request that changes files. An upload that ends without it
            // leaves the older file in place. For a file opened for reading it stores the same
            // bytes again.
            files[open[h].name] = open[h].bytes;
            open.erase(h);
            status(h, 0);
            return true;
        case 0x96:
            // The request holds the wanted mode in four bytes, and the reply tells the mode now in
            // force. With modeChanges off the reply keeps naming the old one, so the sender can
            // tell that its request had no effect.
            if (modeChanges)
                mode = uint8_t(Word(d, 0));
            *reply = QByteArray(1, char(mode));
            return true;
        // No reply at all, as from a navigator that does not know the type.
        default:
            return false;
        }
    }

    // The pointers lead into sent and become invalid when another request is recorded, the list is
    // cleared or nav is replaced. Use them at once and call this again after the next Pump or
    // Tick.
    std::vector<const Sent*> Of(uint8_t type) const
    {
        std::vector<const Sent*> out;
        for (const Sent& s : sent)
            if (s.type == type)
                out.push_back(&s);
        return out;
    }

    // The navigator's own copy of the file while a handle is open. Reads, writes and seeks work on
    // it, and it is dropped unsaved when the navigator restarts.
    struct OpenFile {
        QString name;
        QByteArray bytes;
        uint32_t pos;
    };
    struct Reply {
        uint8_t type;
        QByteArray data;
    };
    // The stored files by lower-case name. An upload appears here after its close.
    std::map<QString, QByteArray> files;
    std::map<uint8_t, OpenFile> open;
    uint8_t nextHandle = 1;
    uint8_t mode = 0;
    // Off, the navigator answers mode requests but stays in the mode it has.
    bool modeChanges = true;
    bool refuseSends = false;
    bool queueRequests = false;
    // Picks single requests for the waiting list where queueRequests would take them all. It is
    // asked only for requests that were not refused, and it may count its calls.
    std::function<bool(uint8_t type, const QByteArray& data)> queueIf;
    // Works together with errorStatus: requests of this type get that status in place of their
    // effect.
    uint8_t statusFor = 0;
    uint8_t errorStatus = 0;
    // A size to report in place of the true one; 0 means the true size.
    uint32_t sizeOverride = 0;
    // From this position on, reads succeed without bytes, and a read across it is cut there. The
    // default is the largest 32-bit value, beyond the files used here, so it cuts nothing.
    uint32_t emptyReadsAfter = 0xFFFFFFFFu;
    // With 2, the first and second read bring nothing, the third brings bytes, the fourth and
    // fifth nothing again. emptyReads counts the reads for this and must start at 0 for the
    // pattern to begin with empty ones.
    int emptyBeforeEach = 0;
    int emptyReads = 0;
    // Asked once for each request that was neither refused nor queued. The lambdas set here often
    // keep counters, so an extra call would shift which request is hit.
    std::function<Fault(uint8_t type, int index)> fault;
    std::vector<Sent> sent;
    std::vector<uint16_t> queued;
    // Replies ready to be delivered, the oldest first. Pump empties this queue.
    std::deque<Reply> replies;
    // Replies that are late. While one is here, later replies join behind it, until ReleaseHeld
    // moves them over.
    std::deque<Reply> held;
    std::vector<int> blockSizes;
};

// Joins the workbench's data object to the fake navigator. Requests leave through SendInterceptor
// into nav.Take, replies come back when Pump dispatches them, and time passes only by Tick. Tests
// replace nav by a new FakeNavigator to begin again with an empty navigator; the workbench's own
// state stays, so they clear the reports and the armed reset themselves.
class FileTransferTest : public DataFixture {
public:
    void SetUp() override
    {
        // The base comes first because the lines below use the data object it prepares.
        DataFixture::SetUp();
        OpenLine();
        responder = std::make_unique<kestrin::ScopedResponder>(boxes);
        data->SetProgrammingEngine(&engine);
        // The lambda reaches nav through this, so assigning a new FakeNavigator to nav needs no
        // new interceptor.
        data->SendInterceptor = [this](const CVorelMessageOutcome& m, uint32_t, uint32_t flags) {
            return nav.Take(m, flags);
        };
        navChannel = CVorelChannelPool::Global().GetChannel(0x41, true);
        Status(0);
        // The number of file bytes expected in one write request. Every block but a file's last
        // should have exactly this size.
        partRoom = int(navChannel->CurrentPartDataSize()) - 2;
    }
    void TearDown() override
    {
        // The engine is a member of this class and is destroyed before the base's members, so the
        // data object must let go of it here.
        data->SetProgrammingEngine(nullptr);
        responder.reset();
        DataFixture::TearDown();
    }
    // The navigator's status message: ready, in the given transfer mode.
    void Status(uint8_t mode, uint8_t ready = 1)
    {
        // Byte 0 says ready and byte 1 carries the transfer mode; the rest stay zero. It tells the
        // workbench the mode without a request, so nav.mode has to be set as well where the two
        // should agree.
        const char bytes[6] = {char(ready), char(mode), 0, 0, 0, 0};
        CVorelMessage status(240, bytes, 6);
        data->DispatchMessage(&status);
    }
    // Delivers the navigator's replies until none is left.
    void Pump(int limit = 100000)
    {
        // Dispatching a reply usually makes the transfer send its next request, whose reply joins
        // the same queue, so one call can run a whole transfer. The limit stops an exchange that
        // would go on for ever, and Pump(1) delivers a single reply.
        while (!nav.replies.empty() && limit-- > 0) {
            // Copied and taken off the queue before it is dispatched, because the handler may add
            // new replies to the queue or, through a box or a callback, come back into Pump.
            const FakeNavigator::Reply r = nav.replies.front();
            nav.replies.pop_front();
            CVorelMessage m(r.type, r.data.constData(), size_t(r.data.size()));
            data->DispatchMessage(&m);
        }
    }
    void ReleaseHeld()
    {
        // Keeps the order and delivers nothing by itself; a Pump has to follow. With the held
        // queue empty, new replies are no longer kept back.
        while (!nav.held.empty()) {
            nav.replies.push_back(nav.held.front());
            nav.held.pop_front();
        }
    }
    // The reset the workbench armed goes out (the link restarted, the DTR
    // pulse): the navigator starts anew, its open files and the replies it
    // still owed gone, and greets unless told not to.
    void ServeReset(bool greets = true)
    {
        // Without an armed reset this does nothing, so loops can call it in every round and it
        // acts only when the transfer asked for a restart.
        if (!data->ResetNavigatorTimer.isActive())
            return;
        // The timer's handler is called directly instead of waiting for the real timer.
        data->ResetNavigatorTimerTimer();
        // The link's search found it again.
        data->AutoBaudTimer.stop();
        // Unfinished uploads vanish with their handles while the stored files stay. The greeting
        // comes last, since it may release a held open at once, and the reply to that open must
        // not be cleared away.
        nav.open.clear();
        nav.replies.clear();
        nav.held.clear();
        if (greets)
            Greet();
    }
    // The first message of a navigator that started.
    void Greet()
    {
        // The message has type 2 and eight zero bytes, so it carries nothing by which two
        // navigators could be told apart.
        const char start[8] = {};
        CVorelMessage greeting(2, start, sizeof start);
        data->DispatchMessage(&greeting);
    }
    // One tick of the link's supervision after the time passed.
    void Tick(uint32_t ms)
    {
        // The time moves first and then the supervision looks once. Tick(60000) is one look after
        // a minute, not many looks during it, so a test that needs several time-outs has to call
        // this several times.
        Advance(ms);
        data->CheckErrorsTimerTimer();
    }
    bool Start(const QString& device, const QString& pc, uint32_t flags, const QByteArray& header = {})
    {
        // Flags 2 sends to the navigator and 0 fetches from it. Both names may be lists with one
        // entry a line, paired by position. An empty PC name for a download keeps the bytes in
        // m_contextFS.data.
        return data->SendFileToNavigator(device, pc, flags, progress.Callback(), 0, header);
    }
    QString PcFile(const QString& name, const QByteArray& bytes)
    {
        // An existing file of that name is replaced. The file is closed when f goes out of scope,
        // so the bytes are on disk before the caller uses the path.
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        // A missing file reads as a marker and not as empty, so a test can tell a file that was
        // not created from one without content.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // The modes asked for, in order. {2, 0} means the fast mode was switched on and the normal
    // mode asked back.
    std::vector<uint32_t> ModeRequests() const
    {
        std::vector<uint32_t> out;
        for (const Sent* s : nav.Of(0x96))
            out.push_back(Word(s->data, 0));
        return out;
    }

    TransferEngine engine;
    FakeNavigator nav;
    Progress progress;
    kestrin::CScriptedResponder boxes;
    std::unique_ptr<kestrin::ScopedResponder> responder;
    // Belongs to the channel pool. Tests that clear the pool have to fetch it again before using
    // it.
    CVorelChannel* navChannel = nullptr;
    int partRoom = 0;
};

// These starts are refused before the transfer begins: false, one line in the protocol, but no end
// code and no request. The next test covers the other kind, where the first file fails and an end
// is reported too.
TEST_F(FileTransferTest, StartRefusalsOnlyReturnFalse)
{
    const QString one = PcFile("one.bin", Bytes(100, 1));
    const QString resources = PcFile("res.bin", Bytes(300, 2));
    QByteArray fileHeader;
    {
        // Loads the file as the transfer would send it and keeps its first six bytes. Passing
        // these as the header means the navigator already has these resources, which the last case
        // expects to be refused with text 496.
        QByteArray loaded;
        ASSERT_TRUE(FILE_SEND_CONTEXT::LoadSendFile(loaded, resources, true));
        fileHeader = loaded.left(6);
    }
    struct Case {
        const char* what;
        QString devices;
        QString pcs;
        QByteArray header;
        short text;
    } cases[] = {
        {"lists of different length", "sd:a\nsd:b", one, {}, 493},
        {"a header with two files", "at:res.dat\nsd:b", one + "\n" + one, QByteArray(6, '\1'), 494},
        {"a header and no such file", "at:res.dat", dir.filePath("none.bin"), QByteArray(6, '\1'), 495},
        {"the navigator holds these resources", "at:res.dat", resources, fileHeader, 496},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        progress.reports.clear();
        nav.sent.clear();
        EXPECT_FALSE(Start(c.devices, c.pcs, 2, c.header));
        EXPECT_TRUE(nav.sent.empty()) << "nothing is sent";
        EXPECT_FALSE(data->IsFileSendActive());
        EXPECT_EQ(progress.End(), 0) << "no end code";
        ASSERT_FALSE(progress.Texts(PROGRESS_PROTOCOL).empty());
        EXPECT_EQ(progress.Texts(PROGRESS_PROTOCOL).back(), kestrin::Texts.Text(c.text));
        // A callback left behind could be called later, when what it refers to is gone.
        EXPECT_FALSE(data->m_contextFS.progress) << "the callback is cleared";
    }

    // Text 493 also as a box while operation 12 runs.
    data->SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_START);
    boxes.boxes.clear();
    EXPECT_FALSE(Start("sd:a\nsd:b", one, 2));
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, kestrin::Texts.Text(493));
    EXPECT_EQ(boxes.boxes[0].flags, unsigned(kestrin::MB_ICONERROR));
}

// The lists are in order here, so the transfer begins and fails on its first file. Start returns
// false as for a refusal, but an end code with the reason is reported as well.
TEST_F(FileTransferTest, FirstFileThatCannotBeginEndsWithError)
{
    struct Case {
        const char* what;
        QString device;
        QString pc;
        QString text; // the end's text begins so
    } cases[] = {
        // The file's own reason, not a word about preparing data.
        {"the PC file is missing", "sd:a.bin", dir.filePath("none.bin"),
         kestrin::Texts.Format(440, kestrin::Texts.Text(441), dir.filePath("none.bin"))},
        {"no device name", "", PcFile("x.bin", "abc"), kestrin::Texts.Text(497)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        progress.reports.clear();
        EXPECT_FALSE(Start(c.device, c.pc, 2));
        EXPECT_EQ(progress.End(), PROGRESS_ERROR);
        EXPECT_TRUE(progress.EndText().startsWith(c.text)) << progress.EndText().toStdString();
        EXPECT_FALSE(data->IsFileSendActive());
    }
}

// The limit is tested on both sides: 10000 bytes send no mode request, 10001 send 2 and then 0.
// The two large files share one such pair, because the mode stays on between files of one
// transfer.
TEST_F(FileTransferTest, UploadsSwitchToFastModeOnlyAboveTenThousandBytes)
{
    struct Case {
        const char* what;
        std::vector<int> sizes;
        std::vector<uint32_t> modes;
    } cases[] = {
        {"10000 bytes in the normal mode", {10000}, {}},
        {"10001 bytes: fast mode on and back", {10001}, {2, 0}},
        {"two large files switch once", {20000, 15000}, {2, 0}},
        {"an empty file", {0}, {}},
        {"exactly one block", {partRoom}, {}},
    };
    // Runs on through the cases, so each file gets its own name and seed and content from an
    // earlier case cannot pass for the new one.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The navigator's real mode and the one reported by Status are both set to 0. The
        // workbench would otherwise begin with the mode it last heard in the case before.
        nav = FakeNavigator();
        nav.mode = 0;
        Status(0);
        progress.reports.clear();
        QStringList devices, pcs;
        std::vector<QByteArray> contents;
        for (int size : c.sizes) {
            contents.push_back(Bytes(size, uint32_t(++n)));
            devices << QStringLiteral("sd:f%1.bin").arg(n);
            pcs << PcFile(QStringLiteral("f%1.bin").arg(n), contents.back());
        }
        data->SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_START);
        ASSERT_TRUE(Start(devices.join('\n'), pcs.join('\n'), 2));
        Pump();
        EXPECT_EQ(progress.End(), PROGRESS_DONE) << progress.EndText().toStdString();
        EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_DONE);
        EXPECT_EQ(ModeRequests(), c.modes);
        for (size_t i = 0; i < contents.size(); ++i)
            EXPECT_EQ(nav.files[devices[qsizetype(i)]], contents[i]) << devices[qsizetype(i)].toStdString();
        EXPECT_EQ(progress.Count(PROGRESS_SENDING_FILE), int(c.sizes.size()));
        // Blocks fill one packet part, the last one what is left.
        for (size_t i = 0; i + 1 < nav.blockSizes.size(); ++i)
            if (nav.blockSizes[i] != partRoom) {
                // A short block is the last of its file, so the one after it opens the next file
                // and must be full. Two short blocks in a row would mean a file was cut into
                // smaller pieces than needed.
                EXPECT_EQ(nav.blockSizes[i + 1], partRoom) << "only a file's last block is short";
            }
        if (!c.modes.empty()) {
            const auto lines = progress.Texts(PROGRESS_PROTOCOL);
            EXPECT_NE(std::find(lines.begin(), lines.end(), kestrin::Texts.Text(500) + "1"), lines.end());
            EXPECT_NE(std::find(lines.begin(), lines.end(), kestrin::Texts.Text(501) + "1"), lines.end());
        }
        EXPECT_FALSE(data->IsFileSendActive());
    }
    EXPECT_EQ(partRoom, int(navChannel->CurrentPartDataSize()) - 2);
}

TEST_F(FileTransferTest, AnExceptionOutOfTheHandlerIsReportedAndTheNextTransferRuns)
{
    const QString pc = PcFile("a.bin", Bytes(300, 1));
    int thrown = 0;
    PROGRESS_CALLBACK callback = progress.Callback();
    // The end's report throws out of the reply's handling.
    ASSERT_TRUE(data->SendFileToNavigator("sd:a.bin", pc, 2, [&](int code, const QString& text) {
        // The report is recorded before the throw, so progress still shows the end.
        callback(code, text);
        // Only the first end throws; the counter also shows that the end was not reported twice.
        if (code == PROGRESS_DONE && thrown++ == 0)
            throw std::runtime_error("boom");
    }, 0, {}));
    boxes.boxes.clear();
    // The exception must not come out of here: the handling of the message catches it and shows it
    // in a box.
    Pump();
    EXPECT_EQ(thrown, 1);
    ASSERT_EQ(boxes.boxes.size(), 1);
    // Text 48 formatted with empty values and cut at its first quote leaves the fixed beginning,
    // which can be compared without knowing what is put in.
    EXPECT_TRUE(boxes.boxes[0].text.startsWith(kestrin::Texts.Format(48, QString(), QString()).section('\'', 0, 0)))
        << boxes.boxes[0].text.toStdString();
    EXPECT_TRUE(boxes.boxes[0].text.endsWith(": boom")) << boxes.boxes[0].text.toStdString();
    EXPECT_FALSE(data->IsFileSendActive());

    progress.reports.clear();
    const QByteArray second = Bytes(500, 2);
    ASSERT_TRUE(Start("sd:b.bin", PcFile("b.bin", second), 2));
    Pump();
    EXPECT_EQ(progress.End(), PROGRESS_DONE) << progress.EndText().toStdString();
    EXPECT_EQ(nav.files["sd:b.bin"], second);
}

// The same file is fetched to disk and into the buffer. The buffer part also runs an empty file
// and one of 1000 bytes, where the size is close to the length of one read.
TEST_F(FileTransferTest, DownloadsToAFileAndIntoTheBuffer)
{
    const QByteArray big = Bytes(2500, 9);
    nav.files["sd:big.bin"] = big;
    nav.files["sd:empty.bin"] = QByteArray();
    nav.files["sd:one.bin"] = Bytes(1000, 10);

    const QString target = dir.filePath("big.bin");
    ASSERT_TRUE(Start("sd:big.bin", target, 0));
    Pump();
    EXPECT_EQ(progress.End(), PROGRESS_DONE);
    EXPECT_EQ(Read(target), big);
    // 999 + 1000 + 501 is 2500. The first read is one byte shorter than the second, so the reply
    // to one cannot have the length expected for the other.
    std::vector<uint32_t> counts;
    for (const Sent* s : nav.Of(0x2E))
        counts.push_back(Word(s->data, 1));
    // One length never twice in a row: a repeated reply cannot pass for the next block.
    EXPECT_EQ(counts, (std::vector<uint32_t>{999, 1000, 501}));
    const auto lines = progress.Texts(PROGRESS_PROTOCOL);
    EXPECT_NE(std::find(lines.begin(), lines.end(), kestrin::Texts.Text(504) + " " + FormatSizeText(2500)), lines.end());

    for (const char* name : {"sd:empty.bin", "sd:one.bin", "sd:big.bin"}) {
        SCOPED_TRACE(name);
        progress.reports.clear();
        // What an earlier operation left in the buffer is no size of this
        // file: the protocol's line names a size the transfer knows.
        data->m_contextFS.data = Bytes(1711, 11);
        ASSERT_TRUE(Start(name, QString(), 0));
        // Start must empty the buffer before any reply arrives; the leftover 1711 bytes would
        // otherwise stand in front of the new content or be taken for its size.
        EXPECT_TRUE(data->m_contextFS.data.isEmpty());
        Pump();
        EXPECT_EQ(progress.End(), PROGRESS_DONE);
        EXPECT_EQ(data->m_contextFS.data, nav.files[name]) << "kept in the buffer";
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("one.bin")));
}

// Status 1 expects text 535, status 10 expects 544, and 11 stands for a status without a text of
// its own and expects 545. The open and the read are both tried because their replies hold the
// status in different places.
TEST_F(FileTransferTest, StatusBytesEndTheTransferWithTheirTexts)
{
    nav.files["sd:a.bin"] = Bytes(3000, 3);
    for (uint8_t type : {uint8_t(0x2A), uint8_t(0x2E)}) {
        for (int status = 1; status <= 11; ++status) {
            SCOPED_TRACE(testing::Message() << "type " << int(type) << " status " << status);
            progress.reports.clear();
            nav.statusFor = type;
            nav.errorStatus = uint8_t(status);
            data->SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_START);
            boxes.boxes.clear();
            // The start succeeds, since the error is known only when the reply comes. Pump then
            // delivers it and ends the transfer.
            ASSERT_TRUE(Start("sd:a.bin", QString(), 0));
            Pump();
            EXPECT_EQ(progress.End(), PROGRESS_ERROR);
            EXPECT_EQ(progress.EndText(), kestrin::Texts.Text(short(status <= 10 ? 534 + status : 545)));
            EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_FAILED);
        }
    }
}

TEST_F(FileTransferTest, DataStageTimeOutSeeksToTheConfirmedPositionAndDropsTheLateReply)
{
    const QByteArray content = Bytes(3000, 4);
    nav.files["sd:a.bin"] = content;
    // The second read's reply comes late: after the seek went out.
    nav.fault = [](uint8_t type, int) {
        // The type is compared first, so the counter grows on reads only and the second read is
        // the one held.
        static int reads = 0;
        return type == 0x2E && ++reads == 2 ? HOLD_REPLY : ANSWER;
    };
    const QString target = dir.filePath("a.bin");
    ASSERT_TRUE(Start("sd:a.bin", target, 0));
    Pump();
    EXPECT_EQ(nav.Of(0x2E).size(), 2u);
    // One millisecond past the 4000 the transfer waits for a data reply.
    Tick(4001);
    ASSERT_EQ(nav.Of(0x2C).size(), 1u);
    // The first read brought 999 bytes and was confirmed. The second was carried out by the
    // navigator, whose position is now further on, so the transfer must set it back before it
    // reads again.
    EXPECT_EQ(Word(nav.Of(0x2C)[0]->data, 1), 999u) << "the last confirmed position";
    EXPECT_EQ(nav.Of(0x2C)[0]->data.size(), 6);
    const auto lines = progress.Texts(PROGRESS_PROTOCOL);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().startsWith(kestrin::Texts.Text(505) + " ")) << lines.back().toStdString();
    // 999 of 3000 bytes is 33 percent.
    EXPECT_TRUE(lines.back().endsWith(kestrin::Texts.Text(506) + " 999 (33%)")) << lines.back().toStdString();

    // The late reply lands between the seek and its reply: dropped.
    ASSERT_EQ(nav.held.size(), 2u);
    // The read's reply was held first and the seek's reply had to wait behind it. Released in that
    // order, the old block arrives while the transfer waits for the seek, just where it could be
    // taken for fresh data.
    ReleaseHeld();
    Pump();
    EXPECT_EQ(progress.End(), PROGRESS_DONE);
    EXPECT_EQ(Read(target), content);
    std::vector<uint32_t> counts;
    for (const Sent* s : nav.Of(0x2E))
        counts.push_back(Word(s->data, 1));
    // The first read, the second whose reply came too late, and three more for the remaining 2001
    // bytes, which do not fit into two reads of at most 1000.
    EXPECT_EQ(counts.size(), 5u) << "the block after the seek is asked again";
    EXPECT_NE(counts[2], counts[1]) << "asked again with another length than the late reply's";
}

TEST_F(FileTransferTest, StaleRepliesNeverMoveTheFile)
{
    // A close reply repeated after the end, and replies of other kinds or
    // handles, are not ours.
    nav.fault = [](uint8_t type, int) { return type == 0x2B ? REPEAT_REPLY : ANSWER; };
    nav.files["sd:r.bin"] = Bytes(1500, 6);
    // The open is sent but not yet answered, so the read reply dispatched next comes before any
    // handle is known.
    ASSERT_TRUE(Start("sd:r.bin", QString(), 0));
    CVorelMessage beforeOpen(0x2E, "\x01\x00junk", 6);
    data->DispatchMessage(&beforeOpen);
    // Delivers the open's reply alone. The transfer now waits for the size, and the size reply for
    // handle 9 arrives in its place.
    Pump(1);
    QByteArray size("\x09\x00", 2);
    // Says the file has 3 bytes. Had it been accepted, the download would end after 3 bytes and
    // not 1500.
    size += Le32(3) + QByteArray(18, '\0');
    CVorelMessage otherHandle(0x30, size.constData(), size_t(size.size()));
    data->DispatchMessage(&otherHandle);
    Pump();
    EXPECT_EQ(progress.End(), PROGRESS_DONE);
    // The close reply comes twice, and the second must not report another end.
    EXPECT_EQ(progress.Ends(), 1);
    EXPECT_EQ(data->m_contextFS.data, nav.files["sd:r.bin"]);
}

TEST_F(FileTransferTest, ADoubledReplyIsNeverTakenForTheNextBlock)
{
    // The navigator answers one request twice (and, for the upload, the
    // next request never reaches it): the second answer looks like the
    // next block's. Done only with the source's bytes where they went.
    const QByteArray content = Bytes(3000, 51);
    struct Case {
        const char* what;
        bool up;
        bool loseSecond;
    } cases[] = {
        {"download, first read answered twice", false, false},
        {"upload, first write answered twice", true, false},
        {"upload, first write answered twice, the second never arrives", true, true},
    };
    // Each case may time out and reset on its way, so the rounds deliver replies, let a wait run
    // out and serve a reset if one was asked for. Twenty rounds bound a transfer that would not
    // come to an end.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nav = FakeNavigator();
        const QByteArray before = Bytes(500, 52);
        nav.files["sd:d.bin"] = c.up ? before : content;
        // The type whose replies are disturbed: writes for an upload, reads for a download. Other
        // requests are answered normally.
        const uint8_t block = c.up ? 0x2D : 0x2E;
        int blocks = 0;
        nav.fault = [&](uint8_t type, int) {
            if (type != block)
                return ANSWER;
            ++blocks;
            return blocks == 1 ? REPEAT_REPLY : blocks == 2 && c.loseSecond ? LOSE_REQUEST : ANSWER;
        };
        // The upload is a whole number of full blocks, so its writes have the same length and a
        // doubled reply cannot be told from the next one by size.
        const QString pc = c.up ? PcFile("d.bin", content.left(3 * partRoom)) : QString();
        progress.reports.clear();
        ASSERT_TRUE(Start("sd:d.bin", pc, c.up ? 2 : 0));
        for (int i = 0; i < 20 && data->IsFileSendActive(); ++i) {
            Pump();
            Tick(4001);
            ServeReset();
        }
        ASSERT_NE(progress.End(), 0);
        const QByteArray source = c.up ? content.left(3 * partRoom) : content;
        const QByteArray& left = c.up ? nav.files["sd:d.bin"] : data->m_contextFS.data;
        // Three outcomes are told apart: done needs the source's bytes, a failed upload must leave
        // the older file, and a case without a lost request has to succeed.
        if (progress.End() == PROGRESS_DONE) {
            EXPECT_EQ(left, source) << "done with other bytes";
        } else if (c.up) {
            EXPECT_EQ(left, before) << "a failed upload changed the navigator's file";
        }
        if (!c.loseSecond) {
            EXPECT_EQ(progress.End(), PROGRESS_DONE) << progress.EndText().toStdString();
        }
    }
}

// Write replies carry no position: a doubled one confirms a write that
// never arrived, and a seek after a time-out then skips bytes never sent.
// Done only with the file's bytes on the navigator; after any other end it
// holds the older file or the one sent, or the end says it is damaged.
TEST_F(FileTransferTest, AnUploadThatCannotProveItsWritesIsNotClosedOverTheOlderFile)
{
    const QByteArray before = Bytes(1500, 71), content = Bytes(1500, 72);
    const QString pc = PcFile("f.bin", content);
    // Runs one upload over the older file with the given faults until it ends. With a generator,
    // about a third of the rounds release late replies in place of letting time pass, so replies
    // arrive both before and after a time-out.
    const auto run = [&](const std::function<Fault(uint8_t, int)>& fault, QRandomGenerator* random,
                         uint32_t sizeOverride = 0) {
        nav = FakeNavigator();
        nav.files["sd:f.bin"] = before;
        nav.fault = fault;
        nav.sizeOverride = sizeOverride;
        progress.reports.clear();
        // A reset left armed by the run before would restart the navigator in the middle of this
        // one.
        data->ResetNavigatorTimer.stop();
        if (!Start("sd:f.bin", pc, 2))
            return;
        for (int i = 0; i < 400 && data->IsFileSendActive(); ++i) {
            Pump();
            if (random && random->bounded(3) == 0)
                ReleaseHeld();
            else
                Tick(4001);
            ServeReset();
        }
        // Delivers what is still on its way after the end, because a late reply must not change
        // the result either.
        Pump();
    };
    // The rule every run has to keep, whatever the faults were. Old content or new content is
    // acceptable after a failure; a mixture is acceptable only if the end tells the user.
    const auto owed = [&] {
        ASSERT_FALSE(data->IsFileSendActive());
        ASSERT_NE(progress.End(), 0);
        if (progress.End() == PROGRESS_DONE) {
            EXPECT_EQ(nav.files["sd:f.bin"], content) << "done with other bytes";
        } else if (nav.files["sd:f.bin"] != before && nav.files["sd:f.bin"] != content) {
            // Closed over the older file, and not with the bytes sent.
            EXPECT_TRUE(progress.EndText().contains("damaged")) << progress.EndText().toStdString();
        }
    };
    {
        SCOPED_TRACE("write 1 answered twice, write 2 lost, write 3's reply lost");
        int writes = 0;
        run([&](uint8_t type, int) {
                if (type != 0x2D)
                    return ANSWER;
                ++writes;
                // The second reply to write 1 stands in for the reply of write 2, which never
                // arrived, so the transfer believes in a block the navigator lacks. The count goes
                // on over the whole run, so writes of a new attempt are answered normally.
                return writes == 1 ? REPEAT_REPLY : writes == 2 ? LOSE_REQUEST : writes == 3 ? LOSE_REPLY : ANSWER;
            },
            nullptr);
        owed();
        // The navigator's size reply can reveal the missing block here, so the upload is expected
        // to start over and finish.
        EXPECT_EQ(progress.End(), PROGRESS_DONE) << "written again from the start: " << progress.EndText().toStdString();
    }
    {
        // A navigator whose size reply says the whole file whatever it holds.
        SCOPED_TRACE("every write answered twice but one never arrived, a size that proves nothing");
        int writes = 0;
        run([&](uint8_t type, int) {
                if (type != 0x2D)
                    return ANSWER;
                return ++writes == 2 ? LOSE_REQUEST : REPEAT_REPLY;
            },
            nullptr, 1500);
        // The override of 1500 is just the size of the content, so the size check passes although
        // write 2 is missing. The upload must then fail and say that the file may be wrong, rather
        // than report success.
        owed();
        EXPECT_EQ(progress.End(), PROGRESS_ERROR);
        EXPECT_TRUE(progress.EndText().contains("damaged")) << progress.EndText().toStdString();
    }
    int done = 0;
    for (quint32 seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        // One generator drives both the faults and the rounds, so a seed that fails can be run
        // again with the same course.
        QRandomGenerator random(seed);
        run([&random](uint8_t, int) {
                const int r = int(random.bounded(100));
                // Of a hundred requests about 4 lose the reply, 4 are lost themselves, 4 are
                // answered twice, 3 are answered late and 85 go well.
                return r < 4 ? LOSE_REPLY : r < 8 ? LOSE_REQUEST : r < 12 ? REPEAT_REPLY : r < 15 ? HOLD_REPLY : ANSWER;
            },
            &random);
        owed();
        done += progress.End() == PROGRESS_DONE;
        // Stops at the first bad seed, whose number the trace shows, instead of repeating similar
        // failures.
        if (HasFailure())
            break;
    }
    // Without this a transfer that failed every time would pass, since a failure keeps the rule
    // above too.
    EXPECT_GT(done, 100);
}

TEST_F(FileTransferTest, AReadReplyOfAnotherLengthThanAskedIsReadAgain)
{
    // An unasked reply of the size of a block lands while the first
    // read's reply is on its way.
    const QByteArray content = Bytes(2500, 53);
    nav.files["sd:u.bin"] = content;
    bool injected = false;
    nav.fault = [&](uint8_t type, int) {
        if (type != 0x2E || injected)
            return ANSWER;
        injected = true;
        // Handle 1 and status 0 are what the transfer expects, so only the length of 1000 against
        // the 999 asked for gives this reply away.
        QByteArray unasked("\x01\x00", 2);
        unasked += QByteArray(1000, 'x');
        // Put straight into the ready queue while the true reply is held, so the wrong one is
        // delivered first.
        nav.replies.push_back({0x2E, unasked});
        return HOLD_REPLY;
    };
    ASSERT_TRUE(Start("sd:u.bin", QString(), 0));
    Pump();
    ReleaseHeld();
    for (int i = 0; i < 10 && data->IsFileSendActive(); ++i) {
        Pump();
        Tick(4001);
    }
    ASSERT_EQ(progress.End(), PROGRESS_DONE) << progress.EndText().toStdString();
    EXPECT_EQ(data->m_contextFS.data, content);
}

TEST_F(FileTransferTest, TimeOutsOfTheOpenEndWith432)
{
    nav.files["sd:a.bin"] = Bytes(10, 1);
    // The navigator has opened the file and given out a handle, but the workbench does not learn
    // of it.
    nav.fault = [](uint8_t type, int) { return type == 0x2A ? LOSE_REPLY : ANSWER; };
    data->SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_START);
    ASSERT_TRUE(Start("sd:a.bin", QString(), 0));
    // 3999 and then 2 more milliseconds stand on both sides of the 4000 allowed.
    Tick(3999);
    EXPECT_EQ(progress.End(), 0);
    Tick(2);
    EXPECT_EQ(progress.End(), PROGRESS_ERROR);
    EXPECT_EQ(progress.EndText(), kestrin::Texts.Text(432));
    // A second open might leave two handles on the navigator, because the first may well have been
    // carried out.
    EXPECT_EQ(nav.Of(0x2A).size(), 1u) << "an open is not repeated";
    EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_FAILED);
}

TEST_F(FileTransferTest, ABlockThatNeverGetsAnAnswerEndsAfterItsTries)
{
    nav.files["sd:a.bin"] = Bytes(3000, 1);
    // The fake still moves its position on each of these reads, so each new try needs a seek
    // before it.
    nav.fault = [](uint8_t type, int) { return type == 0x2E ? LOSE_REPLY : ANSWER; };
    ASSERT_TRUE(Start("sd:a.bin", QString(), 0));
    Pump();
    for (int i = 0; i < 10 && data->IsFileSendActive(); ++i) {
        Tick(4001);
        Pump();
    }
    EXPECT_EQ(progress.End(), PROGRESS_ERROR);
    EXPECT_EQ(progress.EndText(), kestrin::Texts.Text(432));
    EXPECT_EQ(nav.Of(0x2C).size(), 3u) << "a seek for each of the three tries";
}

TEST_F(FileTransferTest, WaitingListEvents)
{
    nav.files["sd:a.bin"] = Bytes(10, 1);
    nav.queueRequests = true;
    ASSERT_TRUE(Start("sd:a.bin", QString(), 0));
    ASSERT_EQ(nav.queued.size(), 1u);
    const uint16_t number = nav.queued[0];
    // Another number leaves the transfer waiting; time-outs do not run meanwhile.
    data->RaiseEvent(EV_WAITING_SENT, uint32_t(number + 1) | 0x10000u, false);
    // Fifteen times the normal wait, and still no time-out: a request that has not gone out cannot
    // be overdue.
    Tick(60000);
    EXPECT_TRUE(data->IsFileSendActive());
    EXPECT_EQ(data->m_contextFS.queuedRequest, int32_t(number));
    // Its own number: sent, the wait for the reply starts now.
    data->RaiseEvent(EV_WAITING_SENT, number, false);
    // From here on the transfer waits for a reply and no longer for the link.
    EXPECT_EQ(data->m_contextFS.queuedRequest, -1);
    Tick(3000);
    EXPECT_TRUE(data->IsFileSendActive());
    // 3000 and 1001 make 4001 since the sent event, so the time in the waiting list was not
    // counted.
    Tick(1001);
    EXPECT_EQ(progress.EndText(), kestrin::Texts.Text(432));

    progress.reports.clear();
    nav.queued.clear();
    // Past the wait for the reply the given-up open still owed: the
    // navigator is reset, and once it greets no reply of the old open can come.
    Tick(8000);
    data->SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_START);
    ASSERT_TRUE(Start("sd:a.bin", QString(), 0));
    // The start is accepted but its open is kept back, because the first open may still be
    // answered and its reply would look like the new one's.
    EXPECT_TRUE(nav.queued.empty());
    Tick(2);
    EXPECT_TRUE(data->ResetNavigatorTimer.isActive());
    // The greeting after the reset releases the open, which goes to the waiting list again since
    // queueRequests is still set.
    ServeReset();
    ASSERT_EQ(nav.queued.size(), 1u);
    data->RaiseEvent(EV_WAITING_DROPPED, nav.queued[0], false);
    EXPECT_EQ(progress.End(), PROGRESS_ERROR);
    EXPECT_EQ(progress.EndText(), kestrin::Texts.Text(431));
    EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_FAILED);
}

// The first open is never answered; the second transfer's open is held
// until the navigator restarted.
class GivenUpOpenTest : public FileTransferTest {
public:
    // Brings each test to the same point: one open given up after its time-out, a second transfer
    // accepted with its open held, and the reset armed. A failed assertion here keeps the test
    // body from running.
    void SetUp() override
    {
        FileTransferTest::SetUp();
        nav.files["sd:a.bin"] = Bytes(10, 1);
        // Index 0 is the very first request, so the second transfer's open is answered normally
        // once it goes out.
        nav.fault = [](uint8_t type, int index) { return type == 0x2A && index == 0 ? HOLD_REPLY : ANSWER; };
        ASSERT_TRUE(Start("sd:a.bin", QString(), 0));
        Tick(4001);
        ASSERT_EQ(progress.EndText(), kestrin::Texts.Text(432));
        ASSERT_TRUE(StartNext());
        // Past the wait owed to the given-up open: the reset is armed.
        Tick(8000);
        Tick(1);
        ASSERT_TRUE(data->ResetNavigatorTimer.isActive());
        // The count is still the first transfer's open; the second has been started but has sent
        // nothing.
        ASSERT_EQ(nav.Of(0x2A).size(), 1u) << "the next open is held";
    }
    bool StartNext()
    {
        progress.reports.clear();
        return Start("sd:a.bin", QString(), 0);
    }
};

TEST_F(GivenUpOpenTest, OnlyAStartAfterTheResetWentOutReleasesTheHeldOpen)
{
    // The link's own restart may bring a greeting before any reset.
    Greet();
    // Time passes after the greeting, so an open released late by it would show as well.
    Tick(100);
    EXPECT_EQ(nav.Of(0x2A).size(), 1u) << "a greeting before the reset proves no restart";
    ServeReset();
    ASSERT_EQ(nav.Of(0x2A).size(), 2u);
    Pump();
    EXPECT_EQ(progress.End(), PROGRESS_DONE) << progress.EndText().toStdString();
    EXPECT_EQ(data->m_contextFS.data, Bytes(10, 1));
}

TEST_F(GivenUpOpenTest, ARestartAwaitedInVainSaysSoAndADeadLinkIsNotAwaitedAgain)
{
    // The reset goes out but no greeting follows, so the held open waits for a start that does not
    // come.
    ServeReset(false);
    // The wait for a restart is much longer than the 4000 for a reply, and it ends with text 248
    // instead of 432.
    Tick(40001);
    EXPECT_EQ(progress.End(), PROGRESS_ERROR);
    EXPECT_EQ(progress.EndText(), kestrin::Texts.Text(248));

    // Nothing answers on the link: the next transfer fails at once.
    CVorelChannelPool::Global().Clear();
    // With the pool empty there is no navigator to restart, so the start returns false at once and
    // does not wait through the same time again.
    EXPECT_FALSE(StartNext());
    EXPECT_EQ(progress.EndText(), kestrin::Texts.Text(248));
    EXPECT_EQ(nav.Of(0x2A).size(), 1u);

    // The navigator is heard again: reset once more, its restart awaited.
    navChannel = CVorelChannelPool::Global().GetChannel(0x41, true);
    ASSERT_TRUE(StartNext());
    // The transfer is accepted and still holds its open, because the reply owed from the first
    // open has not been ruled out yet.
    Tick(1);
    EXPECT_EQ(progress.End(), 0);
    EXPECT_EQ(nav.Of(0x2A).size(), 1u);
    ServeReset();
    ASSERT_EQ(nav.Of(0x2A).size(), 2u);
    Pump();
    EXPECT_EQ(progress.End(), PROGRESS_DONE) << progress.EndText().toStdString();
}

TEST_F(FileTransferTest, AnUnfinishedUploadLeavesTheNavigatorsFileAsItWas)
{
    // Over an older file: the open and the first write answered, then every
    // reply lost, or the user's cancel. The navigator stores what it got
    // only when its handle is closed.
    struct Case {
        const char* what;
        bool cancel;
    } cases[] = {
        {"replies lost", false},
        {"cancelled", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nav = FakeNavigator();
        const QByteArray before = Bytes(2000, 54);
        nav.files["sd:lost.bin"] = before;
        int writes = 0;
        // One write confirmed and the rest unanswered leaves a handle open with part of the new
        // file in it, the state in which a close would do harm.
        nav.fault = [&](uint8_t type, int) { return type == 0x2D && ++writes > 1 ? LOSE_REPLY : ANSWER; };
        progress.reports.clear();
        data->ResetNavigatorTimer.stop();
        ASSERT_TRUE(Start("sd:lost.bin", PcFile("lost.bin", Bytes(2000, 55)), 2));
        Pump();
        if (c.cancel)
            data->CancelOperation();
        for (int i = 0; i < 10 && data->IsFileSendActive(); ++i)
            Tick(4001);
        Pump();
        ASSERT_EQ(progress.End(), c.cancel ? PROGRESS_CANCELLED : PROGRESS_ERROR);
        // Gives the workbench more time after the end, so a close sent late as a clean-up would be
        // seen.
        for (int i = 0; i < 5; ++i) {
            Tick(4001);
            Pump();
        }
        EXPECT_EQ(nav.files["sd:lost.bin"], before);
        EXPECT_TRUE(nav.Of(0x2B).empty()) << "the part sent was stored by a close";
        // Closing the handle would store the partial file, so a restart is the way to free it
        // without touching the old content.
        EXPECT_TRUE(data->ResetNavigatorTimer.isActive()) << "the handle is left to the navigator's restart";
        // The navigator restarts before the next case.
        ServeReset();
    }
}

// A name an unfinished upload left open is the navigator's it was left on:
// the same navigator back on the line is restarted to free it, another one
// (its start carries no serial number, but its address tells its type) is
// never restarted for it.
TEST_F(FileTransferTest, ANameLeftOpenOnOneNavigatorRestartsNoOther)
{
    struct Row {
        const char* name;
        uint8_t next; // the navigator heard after the session ended
        bool restarted;
    };
    const Row rows[] = {{"another navigator", 0x45, false}, {"the same address again", 0x41, true}};
    // Counts on over both rows, so no packet repeats the number of an earlier one.
    uint16_t number = 0x300;
    // Feeds a packet with the given sender address through the line, which is how the session
    // learns whom it is talking to. Status and Greet hand messages over directly and carry no
    // address.
    const auto heard = [&](uint8_t navigator) {
        line->inject(DevicePacket(navigator, 0xC1, number++, 0x80, 1, 0, QByteArray("\x03\x01log\r\n", 7)));
        Deliver();
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        nav = FakeNavigator();
        nav.files["sd:lost.bin"] = Bytes(2000, 54);
        heard(0x41);
        ASSERT_EQ(data->Session().NavigatorAddress(), 0x41);
        // The open and the first write answered; the navigator goes from the line meanwhile.
        int writes = 0;
        nav.fault = [&](uint8_t type, int) { return type == 0x2D && ++writes > 1 ? LOSE_REPLY : ANSWER; };
        progress.reports.clear();
        ASSERT_TRUE(Start("sd:lost.bin", PcFile("lost.bin", Bytes(2000, 55)), 2));
        Pump();
        // The session ends before the cancel, so when the transfer is given up its navigator is
        // already gone and there is nobody to reset.
        data->EndNavigatorSession();
        Deliver();
        data->CancelOperation();
        EXPECT_FALSE(data->ResetNavigatorTimer.isActive());
        heard(row.next);
        ASSERT_EQ(data->Session().NavigatorAddress(), row.next);

        // The navigator on the line refuses the name as open.
        nav = FakeNavigator();
        // The refusal is forced for both rows, so the address of the navigator is the only thing
        // that can explain a different outcome.
        nav.statusFor = 0x2A;
        nav.errorStatus = 2;
        progress.reports.clear();
        ASSERT_TRUE(Start("sd:lost.bin", PcFile("lost.bin", Bytes(2000, 55)), 2));
        Pump();
        // The same address makes the refusal look like the handle left behind, and a restart frees
        // it. With another address the refusal is passed on as an ordinary error.
        EXPECT_EQ(data->ResetNavigatorTimer.isActive(), row.restarted);
        if (!row.restarted) {
            EXPECT_EQ(progress.End(), PROGRESS_ERROR);
            EXPECT_EQ(progress.EndText(), FileTransferErrorText(2));
        }
        data->CancelOperation();
        ServeReset();
        data->ResetNavigatorTimer.stop();
        // The row changed the session and the address, so the line is closed and set up as in
        // SetUp. The channel is fetched again because the pool was cleared.
        data->ClosePortForTest();
        CVorelChannelPool::Global().Clear();
        OpenLine();
        navChannel = CVorelChannelPool::Global().GetChannel(0x41, true);
        Status(0);
    }
}

TEST_F(FileTransferTest, AWriteOpenAnsweredLateIsNeverClosed)
{
    const QByteArray before = Bytes(700, 56);
    nav.files["sd:late.bin"] = before;
    nav.fault = [](uint8_t type, int index) { return type == 0x2A && index == 0 ? HOLD_REPLY : ANSWER; };
    ASSERT_TRUE(Start("sd:late.bin", PcFile("late.bin", Bytes(300, 57)), 2));
    // The open is given up before its reply arrives, so the transfer has ended when the handle
    // becomes known.
    Tick(4001);
    ASSERT_EQ(progress.End(), PROGRESS_ERROR);
    ReleaseHeld();
    Pump();
    for (int i = 0; i < 5; ++i) {
        Tick(4001);
        Pump();
    }
    // An open for writing starts empty, so closing the late handle would store an empty file over
    // the older one. A late handle from a read can be closed without that loss.
    EXPECT_TRUE(nav.Of(0x2B).empty()) << "the late handle was closed and the file left empty";
    EXPECT_EQ(nav.files["sd:late.bin"], before);
    EXPECT_TRUE(data->ResetNavigatorTimer.isActive());
}

TEST_F(GivenUpOpenTest, OnceTheLateOpenIsAnsweredAndClosedTheHeldOpenGoesOut)
{
    // The reset went out but did not restart the navigator: its late reply
    // still comes, and then nothing is owed any more.
    data->ResetNavigatorTimerTimer();
    data->AutoBaudTimer.stop();
    // The reset's handler ran without ServeReset, so the navigator keeps its handles and its late
    // reply. Time alone must not release the held open.
    Tick(100);
    ASSERT_EQ(nav.Of(0x2A).size(), 1u);
    ReleaseHeld();
    Pump();
    ASSERT_FALSE(nav.Of(0x2B).empty());
    // Handle 1 came from the given-up open. It was opened for reading, so closing it changes no
    // file and leaves the navigator free.
    EXPECT_EQ(uint8_t(nav.Of(0x2B)[0]->data[0]), 1) << "the late handle is closed first";
    EXPECT_EQ(nav.Of(0x2A).size(), 2u) << "the held open goes out once nothing is owed";
    EXPECT_EQ(progress.End(), PROGRESS_DONE) << progress.EndText().toStdString();
    EXPECT_EQ(data->m_contextFS.data, Bytes(10, 1));
    // And the next transfer runs at once.
    ASSERT_TRUE(StartNext());
    Pump();
    EXPECT_EQ(progress.End(), PROGRESS_DONE) << progress.EndText().toStdString();
}

TEST_F(GivenUpOpenTest, AReplyOfAnEndedSessionClosesNothingAndIsNeverTheNextOpens)
{
    // The old session's late open reply arrives after it ended.
    const uint32_t old = data->NavigatorSession();
    data->EndNavigatorSession();
    ASSERT_FALSE(nav.held.empty());
    const FakeNavigator::Reply late = nav.held.front();
    nav.held.pop_front();
    CVorelMessage stale(late.type, late.data.constData(), size_t(late.data.size()));
    stale.SetSession(old);
    data->DispatchMessage(&stale);
    // The handle belonged to the ended session. In the new one the same number may stand for
    // another file.
    EXPECT_TRUE(nav.Of(0x2B).empty()) << "a handle of the ended session closed in the next";
    EXPECT_EQ(nav.Of(0x2A).size(), 2u) << "the held open goes out once nothing is owed";
    // Its copy in the new session is not the next open's.
    data->DispatchMessage(&stale);
    ReleaseHeld();
    Pump();
    EXPECT_EQ(progress.End(), PROGRESS_DONE) << progress.EndText().toStdString();
    EXPECT_EQ(data->m_contextFS.data, Bytes(10, 1));
}

TEST_F(FileTransferTest, AnOpenTheLinkDroppedUnsentOwesNoReply)
{
    nav.files["sd:a.bin"] = Bytes(10, 1);
    nav.queueRequests = true;
    ASSERT_TRUE(Start("sd:a.bin", QString(), 0));
    ASSERT_EQ(nav.queued.size(), 1u);
    data->RaiseEvent(EV_WAITING_DROPPED, nav.queued[0], false);
    ASSERT_EQ(progress.End(), PROGRESS_ERROR);
    // The navigator never got it: the next open has nothing to wait for.
    nav.queueRequests = false;
    progress.reports.clear();
    data->SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_START);
    ASSERT_TRUE(Start("sd:a.bin", QString(), 0));
    // This differs from an open that timed out: a dropped request cannot be answered later, so
    // neither a wait nor a reset is needed.
    EXPECT_EQ(nav.Of(0x2A).size(), 2u) << "the open goes out at once";
    Pump();
    EXPECT_EQ(progress.End(), PROGRESS_DONE) << progress.EndText().toStdString();
    EXPECT_EQ(data->m_contextFS.data, Bytes(10, 1));
}

TEST_F(FileTransferTest, AQueuedModeRestoreFollowsTheWaitingListEvents)
{
    struct Case {
        const char* what;
        uint8_t event;
        int end;
    } cases[] = {
        {"sent: the wait for its reply runs", EV_WAITING_SENT, PROGRESS_DONE},
        {"dropped", EV_WAITING_DROPPED, PROGRESS_ERROR},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nav = FakeNavigator();
        // Counts only requests for mode 0, as the comparison stops before it for the others. The
        // first of them is queued, and later ones pass and are answered.
        int restores = 0;
        // The first request to set the normal mode back waits in the waiting list.
        nav.queueIf = [&](uint8_t type, const QByteArray& d) { return type == 0x96 && Word(d, 0) == 0 && restores++ == 0; };
        Status(0);
        progress.reports.clear();
        // One byte above the limit, the smallest upload that uses the fast mode and therefore has
        // a mode to set back.
        const QByteArray bytes = Bytes(10001, uint32_t(++n));
        data->SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_START);
        ASSERT_TRUE(Start("sd:big.bin", PcFile("big.bin", bytes), 2));
        Pump();
        EXPECT_EQ(nav.files["sd:big.bin"], bytes);
        ASSERT_EQ(nav.queued.size(), 1u);
        // The file is already stored, but the transfer is not over until the mode is settled.
        ASSERT_TRUE(data->IsFileSendActive());
        data->RaiseEvent(c.event, nav.queued[0], false);
        // Unanswered, the restore is asked again and answered.
        for (int i = 0; i < 5 && data->IsFileSendActive(); ++i) {
            // Mode requests are given a longer wait than data, so 4001 would not be enough to
            // bring the next try.
            Tick(40001);
            Pump();
        }
        EXPECT_FALSE(data->IsFileSendActive());
        EXPECT_EQ(progress.End(), c.end) << progress.EndText().toStdString();
        if (c.end == PROGRESS_ERROR) {
            EXPECT_EQ(progress.EndText(), kestrin::Texts.Text(431));
            EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_FAILED);
        }
        // The fast mode had set it to 2. Even when the queued restore was dropped and the transfer
        // failed, another request must have brought the mode back.
        EXPECT_EQ(nav.mode, 0) << "the normal mode is back";
    }
}

TEST_F(FileTransferTest, ResourceFileOutsideARunResetsTheNavigator)
{
    const QString resources = PcFile("res.bin", Bytes(500, 8));
    ASSERT_TRUE(Start("at:res.dat", resources, 2));
    Pump();
    EXPECT_EQ(progress.End(), PROGRESS_DONE);
    EXPECT_TRUE(data->ResetNavigatorTimer.isActive());
    Deliver();
    // The event is queued, so it is counted after Deliver has handed it on.
    EXPECT_EQ(recorder.Count(EV_NAVIGATOR_STATUS), 1u);
    QByteArray expected;
    ASSERT_TRUE(FILE_SEND_CONTEXT::LoadSendFile(expected, resources, true));
    EXPECT_EQ(nav.files["at:res.dat"], expected) << "6-byte header and the resources";
    data->ResetNavigatorTimer.stop();
}

TEST_F(FileTransferTest, TheResetAfterTheResourceFileWaitsForTheTransfersLastFile)
{
    const QString resources = PcFile("res.bin", Bytes(500, 8));
    const QString after = PcFile("b.bin", Bytes(300, 9));
    // The second file's first block gets no answer: the transfer is still at it.
    int opens = 0, lost = 0;
    nav.fault = [&](uint8_t type, int) {
        // Adds 1 for each open. The lost reply is the one to the first write after the second
        // open, which belongs to the second file.
        opens += type == 0x2A;
        return type == 0x2D && opens == 2 && lost++ == 0 ? LOSE_REPLY : ANSWER;
    };
    ASSERT_TRUE(Start("at:res.dat\nsd:b.bin", resources + "\n" + after, 2));
    Pump();
    ASSERT_EQ(nav.Of(0x2A).size(), 2u);
    ASSERT_TRUE(data->IsFileSendActive());
    EXPECT_FALSE(data->ResetNavigatorTimer.isActive()) << "a reset now would cut off sd:b.bin";
    Tick(4001);
    Pump();
    // The repeat completes the second file, and only then does the reset become due.
    EXPECT_EQ(progress.End(), PROGRESS_DONE) << progress.EndText().toStdString();
    EXPECT_EQ(nav.files["sd:b.bin"], Read(after));
    EXPECT_TRUE(data->ResetNavigatorTimer.isActive());
    data->ResetNavigatorTimer.stop();
}

TEST_F(FileTransferTest, ACancelTakesTheQueuedRequestOutOfTheWaitingList)
{
    struct Case {
        const char* what;
        qsizetype size;
        uint8_t queued;
    } cases[] = {
        {"the open", 100, 0x2A},
        {"the fast mode of a large upload", 20000, 0x96},
    };
    // No navigator greeted yet: the request waits in the link's own list.
    data->SendInterceptor = nullptr;
    // Without a channel the link has no navigator to send to. The interceptor is taken away too,
    // so the link's real waiting list is used and not the fake's.
    CVorelChannelPool::Global().Clear();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        progress.reports.clear();
        ASSERT_TRUE(Start("sd:a.bin", PcFile("a.bin", Bytes(c.size, 3)), 2));
        // The transfer has sent one request and waits for it: the open for the small file, the
        // mode for the large one.
        ASSERT_EQ(data->WaitingCount(), 1u);
        EXPECT_EQ(data->WaitingAt(0).message->Type(), c.queued);
        EXPECT_TRUE(engine.transfer.Cancel(*data));
        EXPECT_EQ(progress.End(), PROGRESS_CANCELLED);
        EXPECT_EQ(data->WaitingCount(), 0u) << "nothing goes out when the navigator greets";
    }
    // Clears what was written so far, before a packet from a navigator arrives and would let
    // waiting requests go out.
    line->takeWritten();
    line->inject(DevicePacket(0x41, 0xC1, 1, 0x80, 0, 0, QByteArray("\x05\x01\x02\x03\x04", 5)));
    EXPECT_EQ(recorder.Count(EV_WAITING_SENT), 0u);
}

TEST_F(FileTransferTest, TheRunsResourceFile)
{
    const QString resources = PcFile("res.bin", Bytes(500, 8));
    int finished = 0;
    // Stands for the run that started the transfer: it is told by this call and not by an end
    // code.
    engine.transfer.SetResourcesFinished([&](TData&) { ++finished; });
    // A navigator in another mode is set back to 0 after the file.
    nav.mode = 3;
    Status(3);
    // A header passed in marks the transfer as part of a run. These bytes are not the file's own
    // header, so the file counts as changed and is sent.
    ASSERT_TRUE(Start("at:res.dat", resources, 2, QByteArray(6, '\x55')));
    Pump();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(progress.End(), 0) << "the run goes on without a report";
    EXPECT_EQ(progress.Count(PROGRESS_RESOURCES), 1);
    // The file is small and needs no fast mode; the single request puts mode 3 back to 0.
    EXPECT_EQ(ModeRequests(), std::vector<uint32_t>{0});
    EXPECT_FALSE(data->IsFileSendActive());
    EXPECT_FALSE(data->ResetNavigatorTimer.isActive()) << "the run resets the navigator itself";
}

TEST_F(FileTransferTest, ModeThatDoesNotChangeIsWrittenAsItIs)
{
    nav.modeChanges = false;
    const QByteArray content = Bytes(12000, 11);
    ASSERT_TRUE(Start("sd:big.bin", PcFile("big.bin", content), 2));
    Pump();
    EXPECT_EQ(progress.End(), PROGRESS_DONE) << progress.EndText().toStdString();
    EXPECT_EQ(nav.files["sd:big.bin"], content);
    // Three requests for mode 2 and none for 0: as the mode did not change, there is nothing to
    // set back.
    EXPECT_EQ(ModeRequests(), (std::vector<uint32_t>{2, 2, 2})) << "the tries, then the present mode";

    // Nothing answers the mode requests at all: the same after the time-outs.
    nav = FakeNavigator();
    nav.fault = [](uint8_t type, int) { return type == 0x96 ? LOSE_REPLY : ANSWER; };
    progress.reports.clear();
    ASSERT_TRUE(Start("sd:big.bin", PcFile("big.bin", content), 2));
    // Runs the waits for the mode out one by one, until the transfer gives up on the mode and
    // opens the file.
    for (int i = 0; i < 5 && nav.Of(0x2A).empty(); ++i)
        Tick(40001);
    Pump();
    EXPECT_EQ(progress.End(), PROGRESS_DONE) << progress.EndText().toStdString();
    EXPECT_EQ(nav.files["sd:big.bin"], content);
}

TEST_F(FileTransferTest, CancelEndsWith509AndRestoresWhatItChanged)
{
    nav.files["sd:a.bin"] = Bytes(3000, 1);
    nav.fault = [](uint8_t type, int) { return type == 0x2E ? LOSE_REPLY : ANSWER; };
    ASSERT_TRUE(Start("sd:a.bin", QString(), 0));
    Pump();
    EXPECT_TRUE(engine.transfer.Cancel(*data));
    EXPECT_EQ(progress.End(), PROGRESS_CANCELLED);
    EXPECT_EQ(progress.EndText(), kestrin::Texts.Text(509));
    EXPECT_EQ(progress.Ends(), 1);
    EXPECT_TRUE(data->ResetNavigatorTimer.isActive()) << "a file was left open";
    data->ResetNavigatorTimer.stop();
    // Nothing is left to cancel, and the return value says so.
    EXPECT_FALSE(engine.transfer.Cancel(*data));

    // In the fast mode the mode goes back.
    nav = FakeNavigator();
    // The first write stays unanswered, so the cancel finds both the fast mode on and a file open.
    nav.fault = [](uint8_t type, int) { return type == 0x2D ? LOSE_REPLY : ANSWER; };
    progress.reports.clear();
    ASSERT_TRUE(Start("sd:big.bin", PcFile("big.bin", Bytes(20000, 2)), 2));
    Pump();
    EXPECT_TRUE(engine.transfer.Cancel(*data));
    EXPECT_EQ(ModeRequests(), (std::vector<uint32_t>{2, 0}));
    data->ResetNavigatorTimer.stop();
}

TEST_F(FileTransferTest, WhatATransferOwesANavigatorGoesToNoOtherOnTheLine)
{
    // The two ways to stop a transfer from outside. Both normally put the mode back and arm a
    // reset, and here neither may do so.
    struct Row {
        const char* name;
        std::function<void(TData&)> stop;
        int end;
    };
    const Row rows[] = {
        {"cancelled", [](TData& d) { d.CancelOperation(); }, PROGRESS_CANCELLED},
        {"stopped by a run", [](TData& d) { d.StopProgramming("run", PROGRESS_ERROR); }, PROGRESS_ERROR},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        nav = FakeNavigator();
        progress.reports.clear();
        Status(0);
        // The fast mode is on and the file open when the navigator on the line changes.
        nav.fault = [](uint8_t type, int) { return type == 0x2D ? LOSE_REPLY : ANSWER; };
        ASSERT_TRUE(Start("sd:big.bin", PcFile("big.bin", Bytes(20000, 2)), 2));
        Pump();
        ASSERT_EQ(ModeRequests(), std::vector<uint32_t>{2});
        // The session ends while the mode and the handle are still owed. They belong to the
        // navigator that left, so the stop that follows has nothing to send.
        data->EndNavigatorSession();
        Deliver();
        row.stop(*data);
        EXPECT_EQ(progress.End(), row.end);
        EXPECT_EQ(ModeRequests(), std::vector<uint32_t>{2}) << "the mode was put back on the next navigator";
        EXPECT_FALSE(data->ResetNavigatorTimer.isActive()) << "the next navigator is reset";
        data->ResetNavigatorTimer.stop();
    }
}

// An open that went out to the navigator of a session that then ended is
// answered by the one now on the line, which was never asked: nothing of
// the transfer is written to it or read from it.
TEST_F(FileTransferTest, AnOpenAskedOfAnEndedSessionIsNotTakenFromTheNextNavigator)
{
    struct Row {
        const char* name;
        uint32_t flags; // 2 to the navigator, 0 from it
    };
    const Row rows[] = {{"an upload", 2}, {"a download", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        nav = FakeNavigator();
        nav.files["sd:x.bin"] = Bytes(300, 61);
        nav.fault = [](uint8_t type, int) { return type == 0x2A ? HOLD_REPLY : ANSWER; };
        progress.reports.clear();
        const QString pc = row.flags ? PcFile("x.bin", Bytes(300, 62)) : dir.filePath("x-got.bin");
        // For a download this is the marker for a missing file, so the later comparison also
        // proves that no file was created.
        const QByteArray pcBefore = Read(pc);
        ASSERT_TRUE(Start("sd:x.bin", pc, row.flags));
        ASSERT_EQ(nav.Of(0x2A).size(), 1u);
        // Copied now, since replacing nav below destroys the list it comes from.
        const QByteArray open = nav.Of(0x2A)[0]->data;
        // Another navigator greets before the open is answered, and answers it.
        data->EndNavigatorSession();
        Deliver();
        nav = FakeNavigator();
        const QByteArray theirs = Bytes(400, 63);
        nav.files["sd:x.bin"] = theirs;
        QByteArray reply;
        // Answer is called directly, so the new navigator opens its file without a request in its
        // list. Anything found in nav.sent afterwards came from the transfer.
        ASSERT_TRUE(nav.Answer(0x2A, open, &reply));
        CVorelMessage answer(0x2A, reply.constData(), size_t(reply.size()));
        // Stamped with the present session, so the reply itself looks valid. Only the session in
        // which the open was sent tells that it is not the transfer's.
        answer.SetSession(data->NavigatorSession());
        data->DispatchMessage(&answer);
        Pump();
        for (int i = 0; i < 5 && data->IsFileSendActive(); ++i) {
            Tick(4001);
            Pump();
        }
        EXPECT_NE(progress.End(), PROGRESS_DONE) << "done with the next navigator's file";
        EXPECT_FALSE(data->IsFileSendActive());
        EXPECT_EQ(nav.files["sd:x.bin"], theirs) << "the next navigator's file was changed";
        EXPECT_TRUE(nav.Of(0x2D).empty()) << "bytes written to the next navigator";
        EXPECT_EQ(Read(pc), pcBefore) << "the PC file holds what it did not ask for";
        data->CancelOperation();
        data->ResetNavigatorTimer.stop();
    }
}

// The first file stored and closed on one navigator, another greets before
// the second file is opened: the rest of the files are not for it.
TEST_F(FileTransferTest, TheFilesLeftOfATransferGoToNoNavigatorThatCameAfterItsStart)
{
    nav.fault = [](uint8_t type, int) { return type == 0x2B ? HOLD_REPLY : ANSWER; };
    const QByteArray a = Bytes(300, 71), b = Bytes(300, 72), theirs = Bytes(200, 73);
    ASSERT_TRUE(Start("sd:a.bin\nsd:b.bin", PcFile("a.bin", a) + "\n" + PcFile("b.bin", b), 2));
    Pump();
    ASSERT_EQ(nav.held.size(), 1u);
    const FakeNavigator::Reply closed = nav.held.front();
    // The close has taken effect and just its reply is held, so the first file is complete when
    // the navigators change.
    EXPECT_EQ(nav.files["sd:a.bin"], a);
    // The close was answered before the next navigator's start was read.
    const uint32_t first = data->NavigatorSession();
    data->EndNavigatorSession();
    nav = FakeNavigator();
    nav.files["sd:b.bin"] = theirs;
    CVorelMessage reply(closed.type, closed.data.constData(), size_t(closed.data.size()));
    // The reply keeps the session it was given in and is valid for the first file. Handling it
    // leads on to the second file, which must not be opened on the new navigator.
    reply.SetSession(first);
    data->DispatchMessage(&reply);
    Deliver();
    Pump();
    for (int i = 0; i < 5 && data->IsFileSendActive(); ++i) {
        Tick(4001);
        Pump();
    }
    EXPECT_EQ(progress.End(), PROGRESS_ERROR);
    // The end names the file that did not go out, as the first one was stored.
    EXPECT_TRUE(progress.EndText().contains("sd:b.bin")) << progress.EndText().toStdString();
    EXPECT_EQ(nav.files["sd:b.bin"], theirs) << "the next navigator's file was replaced";
    EXPECT_TRUE(nav.Of(0x2A).empty()) << "a file opened on the next navigator";
}

// A handle number is the navigator's of the session that gave it; the next
// navigator may hold the same number open for a file of its own. The
// transfer is cut by the session's end, a reply lost (the try after the
// time-out) or read late, stamped with the ended session: no request naming
// the handle reaches the next navigator, none of its bytes are taken.
TEST_F(FileTransferTest, NoRequestNamesTheHandleOfAnEndedSession)
{
    // Each row cuts the transfer at a chosen request: with a lost reply the next step comes from
    // the time-out, with a late one from the reply itself. Both ways have to notice the new
    // session.
    struct Row {
        const char* name;
        uint32_t flags; // 2 to the navigator, 0 from it
        uint8_t type;   // the request cut, its nth
        int nth;
        Fault cut;
    };
    const Row rows[] = {
        {"a download, the read's reply lost", 0, 0x2E, 2, LOSE_REPLY},
        {"a download, the read's reply read late", 0, 0x2E, 2, HOLD_REPLY},
        {"a download, the open's reply read late", 0, 0x2A, 1, HOLD_REPLY},
        {"an upload, the write's reply lost", 2, 0x2D, 2, LOSE_REPLY},
        {"an upload, the write's reply read late", 2, 0x2D, 2, HOLD_REPLY},
        {"an upload, the open's reply read late", 2, 0x2A, 1, HOLD_REPLY},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        nav = FakeNavigator();
        progress.reports.clear();
        data->ResetNavigatorTimer.stop();
        const QByteArray ours = Bytes(3000, 91), theirs = Bytes(3000, 92);
        const bool up = row.flags != 0;
        nav.files["sd:f.bin"] = up ? Bytes(100, 93) : ours;
        int asked = 0;
        // Only requests of the row's type are counted, so the second read is hit however many
        // other requests lie between.
        nav.fault = [&](uint8_t type, int) { return type == row.type && ++asked == row.nth ? row.cut : ANSWER; };
        // Each download gets a new target name, so a file found at the end can only come from this
        // row.
        const QString pc = up ? PcFile("f.bin", ours) : dir.filePath(QStringLiteral("got-%1.bin").arg(++n));
        ASSERT_TRUE(Start("sd:f.bin", pc, row.flags));
        Pump();
        ASSERT_TRUE(data->IsFileSendActive());
        ASSERT_EQ(asked, row.nth);
        const uint32_t first = data->NavigatorSession();
        // The late replies are copied before nav is replaced, because they have to be delivered
        // after the new navigator has greeted.
        const std::deque<FakeNavigator::Reply> late = nav.held;

        // The next navigator greets, its own file open under the same handle.
        data->EndNavigatorSession();
        Deliver();
        nav = FakeNavigator();
        nav.files["sd:theirs.bin"] = theirs;
        // Handle 1 is also what the first navigator gave out, so a request that slipped through
        // would find a real file there and show in its position or content.
        nav.open[1] = {QStringLiteral("sd:theirs.bin"), theirs, 0};
        nav.nextHandle = 2;
        for (const FakeNavigator::Reply& r : late) {
            CVorelMessage reply(r.type, r.data.constData(), size_t(r.data.size()));
            reply.SetSession(first);
            data->DispatchMessage(&reply);
        }
        Pump();
        for (int i = 0; i < 5 && data->IsFileSendActive(); ++i) {
            Tick(4001);
            Pump();
        }
        EXPECT_EQ(progress.End(), PROGRESS_ERROR) << progress.EndText().toStdString();
        EXPECT_FALSE(data->IsFileSendActive());
        for (uint8_t type : {0x2B, 0x2C, 0x2D, 0x2E, 0x30})
            EXPECT_TRUE(nav.Of(type).empty()) << "a request of type " << int(type) << " went to the next navigator";
        EXPECT_EQ(nav.open.count(1), 1u) << "the next navigator's file was closed";
        // Looking up a missing handle with brackets would create an empty entry, so the checks run
        // only when it is there.
        if (nav.open.count(1)) {
            EXPECT_EQ(nav.open[1].bytes, theirs);
            EXPECT_EQ(nav.open[1].pos, 0u);
        }
        if (!up) {
            EXPECT_FALSE(QFile::exists(pc)) << "a PC file written of two navigators' bytes";
        }
    }
}

TEST_F(FileTransferTest, APcFileThatCannotBeWrittenFailsTheTransferButTheOthersArrive)
{
    nav.files["sd:a.bin"] = Bytes(100, 1);
    nav.files["sd:b.bin"] = Bytes(200, 2);
    // A folder stands where the first file should go.
    const QString blocked = dir.filePath("blocked");
    ASSERT_TRUE(QDir(dir.path()).mkdir("blocked"));
    const QString second = dir.filePath("b.bin");
    data->SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_START);
    // A rename or write onto a folder fails after the download itself went well. The error is kept
    // until the end, and the second file is still fetched.
    ASSERT_TRUE(Start("sd:a.bin\nsd:b.bin", blocked + "\n" + second, 0));
    Pump();
    EXPECT_EQ(progress.End(), PROGRESS_ERROR);
    EXPECT_TRUE(progress.EndText().contains(blocked)) << progress.EndText().toStdString();
    EXPECT_EQ(Read(second), nav.files["sd:b.bin"]) << "the remaining files still come";
    EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_FAILED);

    // A later pair that cannot begin ends there, failed with its text.
    progress.reports.clear();
    // The start returns true because the first pair begins well; the second is looked at only when
    // its turn comes.
    ASSERT_TRUE(Start("sd:w.bin\nsd:x.bin", PcFile("w.bin", "abc") + "\n" + dir.filePath("none.bin"), 2));
    Pump();
    EXPECT_EQ(progress.End(), PROGRESS_ERROR);
    EXPECT_EQ(progress.EndText(), kestrin::Texts.Text(495));
    EXPECT_EQ(nav.files["sd:w.bin"], "abc");
}

TEST_F(FileTransferTest, TheBoxAboutAPcFileNotWrittenChangesNothingWhileOpen)
{
    nav.files["sd:a.bin"] = Bytes(100, 1);
    nav.files["sd:b.bin"] = Bytes(200, 2);
    // The folder "none" does not exist, so the download can be read but not saved.
    const QString missing = dir.filePath("none/a.bin");
    const QString second = dir.filePath("b.bin");
    // The user reads the box for a while.
    boxes.onBox = [this](const kestrin::CScriptedResponder::Box&) {
        // Three steps of 2500 make 7500, well over the 4000 of a data wait. The box is shown from
        // within the handling of a reply, so the supervision runs while the transfer is in the
        // middle of a step.
        for (int i = 0; i < 3; ++i)
            Tick(2500);
    };
    data->SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_START);
    ASSERT_TRUE(Start("sd:a.bin\nsd:b.bin", missing + "\n" + second, 0));
    Pump();
    // The same time again after the box is closed: no wait from before the box may fire late.
    for (int i = 0; i < 3; ++i) {
        Tick(2500);
        Pump();
    }
    EXPECT_TRUE(nav.Of(0x2C).empty()) << "a seek went out while the box was open";
    EXPECT_EQ(progress.Ends(), 1);
    EXPECT_EQ(progress.End(), PROGRESS_ERROR);
    EXPECT_TRUE(progress.EndText().contains(missing)) << progress.EndText().toStdString();
    EXPECT_EQ(Read(second), nav.files["sd:b.bin"]);
    EXPECT_EQ(boxes.boxes.size(), 1);
}

TEST_F(FileTransferTest, APcFileThatIsNotARegularFileIsRefusedAtOnce)
{
    // Opening a named pipe waits for a writer that may never come.
    const QString fifo = dir.filePath("pipe.bin");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The file type has to be checked before the file is opened; otherwise this call would block,
    // and the test with it.
    EXPECT_FALSE(Start("sd:pipe.bin", fifo, 2));
    EXPECT_EQ(progress.End(), PROGRESS_ERROR);
    EXPECT_TRUE(progress.EndText().contains(fifo)) << progress.EndText().toStdString();
    EXPECT_TRUE(nav.Of(0x2A).empty());
}

TEST_F(FileTransferTest, AFailedWriteKeepsTheOldPcFile)
{
    nav.files["sd:a.bin"] = Bytes(100, 1);
    const QString target = PcFile("old.bin", "old content");
    // The open and the size are answered but no data comes, so the download fails after it has
    // begun.
    nav.fault = [](uint8_t type, int) { return type == 0x2E ? LOSE_REPLY : ANSWER; };
    ASSERT_TRUE(Start("sd:a.bin", target, 0));
    Pump();
    for (int i = 0; i < 4 && data->IsFileSendActive(); ++i)
        Tick(4001);
    EXPECT_EQ(progress.End(), PROGRESS_ERROR);
    // The target must not be emptied or replaced before all the bytes are there.
    EXPECT_EQ(Read(target), "old content");
}

TEST_F(FileTransferTest, ASizeNoPcCouldHoldEndsWithAClearText)
{
    nav.files["sd:a.bin"] = Bytes(100, 1);
    // Close to 4 GB, while the file really has 100 bytes. The size is refused before memory is
    // reserved and before the first read is sent.
    nav.sizeOverride = 0xFFFFFFF0u;
    ASSERT_TRUE(Start("sd:a.bin", QString(), 0));
    Pump();
    EXPECT_EQ(progress.End(), PROGRESS_ERROR);
    EXPECT_TRUE(progress.EndText().contains("too large")) << progress.EndText().toStdString();
    EXPECT_TRUE(nav.Of(0x2E).empty());
}

TEST_F(FileTransferTest, ReadsThatBringNoBytesEndAfterTheTries)
{
    // Every request is answered, so no time-out ever fires: only the
    // replies themselves can tell that the file does not move.
    // From the stall on a read brings fewer bytes than asked, or none.
    const struct {
        // From 0 on no read brings a byte. From 1500 on one whole read of 999 succeeds, and the
        // next meets the cut at 1500.
        uint32_t stall;
        size_t wholeReads;
    } stalls[] = {{0, 0}, {1500, 1}};
    for (const auto& [stall, goodReads] : stalls) {
        SCOPED_TRACE(testing::Message() << "no bytes from " << stall);
        nav = FakeNavigator();
        nav.files["sd:a.bin"] = Bytes(3000, 2);
        nav.emptyReadsAfter = stall;
        progress.reports.clear();
        data->SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_START);
        boxes.boxes.clear();
        ASSERT_TRUE(Start("sd:a.bin", QString(), 0));
        // The limit matters here: a transfer that asked again without end would otherwise keep
        // Pump busy through its large default limit.
        Pump(1000);
        EXPECT_FALSE(data->IsFileSendActive());
        EXPECT_EQ(progress.End(), PROGRESS_ERROR);
        EXPECT_TRUE(progress.EndText().contains("sd:a.bin")) << progress.EndText().toStdString();
        EXPECT_EQ(data->GetOperationState(OP_SEND_DATA_FILE), OP_ACTION_FAILED);
        // 0 + 3 for the first row and 1 + 3 for the second, where the read that is cut short
        // already counts as a try.
        EXPECT_EQ(nav.Of(0x2E).size(), goodReads + 3) << "one request for each of the three tries";
    }
    // A read that brings bytes renews the tries.
    nav = FakeNavigator();
    const QByteArray content = Bytes(3000, 3);
    nav.files["sd:b.bin"] = content;
    // Two empty replies before each good one stay below the three tries. The file needs several
    // reads, so it can arrive only if each good read starts the count again.
    nav.emptyBeforeEach = 2;
    progress.reports.clear();
    ASSERT_TRUE(Start("sd:b.bin", QString(), 0));
    Pump(1000);
    EXPECT_EQ(progress.End(), PROGRESS_DONE) << progress.EndText().toStdString();
    EXPECT_EQ(data->m_contextFS.data, content);
}

TEST_F(FileTransferTest, SeededLossyTransfersEndIdenticalOrFailed)
{
    int done = 0;
    for (quint32 seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        nav = FakeNavigator();
        QRandomGenerator random(seed);
        // Five in a hundred each for a lost reply, a lost request and a late reply; the other 85
        // are answered. Doubled replies have tests of their own.
        nav.fault = [&random](uint8_t, int) {
            const int r = int(random.bounded(100));
            return r < 5 ? LOSE_REPLY : r < 10 ? LOSE_REQUEST : r < 15 ? HOLD_REPLY : ANSWER;
        };
        // Odd seeds upload and even ones download, twenty of each.
        const bool up = seed % 2;
        // Between 0 and 3999 bytes, drawn from the same generator as the faults, so the seed fixes
        // the whole course.
        const QByteArray content = Bytes(int(random.bounded(4000)), seed);
        const QString pc = up ? PcFile("up.bin", content) : dir.filePath("down.bin");
        // A download left by an earlier seed could otherwise be compared in place of a new one.
        QFile::remove(dir.filePath("down.bin"));
        if (!up)
            nav.files["sd:f.bin"] = content;
        progress.reports.clear();
        ASSERT_TRUE(Start("sd:f.bin", pc, up ? 2 : 0));
        for (int i = 0; i < 400 && data->IsFileSendActive(); ++i) {
            Pump();
            if (random.bounded(3) == 0)
                ReleaseHeld();
            else
                Tick(4001);
            ServeReset();
        }
        ASSERT_FALSE(data->IsFileSendActive());
        ASSERT_NE(progress.End(), 0);
        if (progress.End() == PROGRESS_DONE) {
            ++done;
            EXPECT_EQ(up ? nav.files["sd:f.bin"] : Read(pc), content);
        } else {
            EXPECT_EQ(progress.End(), PROGRESS_ERROR);
        }
    }
    // Guards against a transfer that always fails, which the loop alone would accept.
    EXPECT_GT(done, 5);
}

} // namespace

TEST_F(FileTransferTest, TheWaitForATransferEndsWithThatTransferOnly)
{
    // The navigator answers only when the test lets it, from the wait's own loop.
    nav.files["sd:a.bin"] = Bytes(300, 21);
    nav.fault = [](uint8_t, int) { return HOLD_REPLY; };
    struct Row {
        const char* name;
        // Before the wait, and under it once it runs.
        std::function<void(FileTransferTest&)> before;
        std::function<void(FileTransferTest&)> under;
        int result;
        bool laterTransferRuns;
    };
    // Called once, as the transfer tells its end.
    std::function<void(FileTransferTest&)> atEnd;
    // A transfer the navigator does not answer while the wait runs.
    const auto startAnother = [](FileTransferTest& t) {
        t.nav.fault = [](uint8_t, int) { return HOLD_REPLY; };
        // No callback is passed, so the end of this second transfer cannot overwrite the first
        // one's result.
        ASSERT_TRUE(t.data->SendFileToNavigator("sd:a.bin", QString(), 0, nullptr, 0));
    };
    const auto answer = [](FileTransferTest& t) {
        // The late replies are made ready and the fault is removed before Pump, so the requests
        // that follow during Pump are answered at once and the transfer runs to its end.
        t.ReleaseHeld();
        t.nav.fault = nullptr;
        t.Pump();
    };
    const Row rows[] = {
        {"it ends under the wait", nullptr, answer, 1, false},
        {"it ends and another begins at once", nullptr,
         [&](FileTransferTest& t) {
             // Set here and used in the callback, so the next transfer starts inside the first
             // one's report of its end, before the wait has had a chance to look.
             atEnd = startAnother;
             answer(t);
         },
         1, true},
        {"it ended before the wait and another runs",
         [&](FileTransferTest& t) {
             answer(t);
             startAnother(t);
         },
         nullptr, 1, true},
        // The open was asked of the navigator whose session ended: the one
        // that answers it now was never asked, and the transfer ends failed.
        {"its session ends under it and it goes on to its end",
         nullptr,
         [&](FileTransferTest& t) {
             // The held open was sent in the session that ends here. The transfer remains active
             // until the reply arrives and is found to belong to another session.
             t.data->EndNavigatorSession();
             t.Deliver();
             EXPECT_TRUE(t.data->IsFileSendActive());
             answer(t);
         },
         2, false},
        {"it is cancelled under the wait", nullptr, [](FileTransferTest& t) { t.data->CancelOperation(); }, 2, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        progress.reports.clear();
        atEnd = nullptr;
        nav.fault = [](uint8_t, int) { return HOLD_REPLY; };
        int lastProgress = 0;
        ASSERT_TRUE(data->SendFileToNavigator("sd:a.bin", QString(), 0,
                                              [&](int code, const QString&) {
                                                  if (code == PROGRESS_DONE || code == PROGRESS_ERROR
                                                      || code == PROGRESS_CANCELLED) {
                                                      lastProgress = code;
                                                      // The function is taken out before it is called, so
                                                      // an end reported during the call cannot start yet
                                                      // another transfer.
                                                      if (auto then = std::exchange(atEnd, nullptr))
                                                          then(*this);
                                                  }
                                              },
                                              0));
        // Stands for this one transfer and is taken before anything can end it. The wait can then
        // tell its own transfer from a later one, which IsFileSendActive alone cannot.
        const kestrin::CBoxBond transfer = data->FileSendBond();
        ASSERT_FALSE(transfer.IsBroken());
        if (row.before)
            row.before(*this);
        if (row.under)
            QTimer::singleShot(0, data.get(), [&] { row.under(*this); });
        // Only a wait that outlives its transfer meets this: the later one is ended.
        QTimer outer;
        // The way out for a wait that does not return: it cancels the running transfer after a
        // generous time, and the check that the timer is still active then fails.
        outer.setSingleShot(true);
        QObject::connect(&outer, &QTimer::timeout, data.get(), [&] { data->CancelOperation(); });
        outer.start(kestrin::test::Patience);
        // lastProgress supplies the result when the transfer has already ended: 1 stands for done,
        // 2 for an error or a cancel.
        const int result = WaitForFileSendEnd(transfer, lastProgress);
        EXPECT_TRUE(outer.isActive()) << "the wait ended at its own transfer's end";
        outer.stop();
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(data->IsFileSendActive(), row.laterTransferRuns);
        // What a cancelled transfer still owes is answered before the next row.
        data->CancelOperation();
        // Releases what is held and answers the open still owed, so the next row does not find its
        // own open kept back.
        answer(*this);
        Pump();
        Deliver();
        ASSERT_FALSE(data->IsFileSendActive());
    }
}
