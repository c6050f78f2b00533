// Directory replies and transfer replies from a corpus of prefixes and
// bit-flipped messages: parsed within their bounds (run under ASan/UBSan).

#include "TransferTestSupport.h"
#include "tests/link/DataTestSupport.h"

#include "fuzz/FileSendFeed.h"
#include "loading/NavigatorListing.h"

#include <QRandomGenerator>

namespace {

using transfertest::DirEntry;

// A reply is a status byte, an optional folder name ending in NUL, then the entries. That NUL is
// added as a separate char because a string literal appended here would end at its first NUL.
std::vector<QByteArray> Seeds()
{
    const QByteArray a = DirEntry(5, 0x20, "A.BIN"), b = DirEntry(0, 0x10, "DIR"), label = DirEntry(0, 0x08, "VOLUME");
    std::vector<QByteArray> seeds = {
        QByteArray(1, '\0'),
        QByteArray(1, '\0') + a + b + label,
        QByteArray(1, '\0') + "sd:" + '\0' + a,
        QByteArray(1, '\0') + "at:x/y" + '\0' + a + b,
        QByteArray(1, '\0') + "sd:" + QByteArray(40, 'x'),
        QByteArray(1, '\0') + "sd:\x7F" + '\0' + a,
        QByteArray(1, '\0') + QByteArray(22, '\xFF'),
        QByteArray(1, '\3'),
    };
    QRandomGenerator random(13);
    // The count is taken before the list grows, so only the eight seeds are mutated, never a
    // mutant. With 200 each, the result is 8 + 1600 = 1608 replies, the same on each run because
    // the generator has a fixed seed.
    const size_t base = seeds.size();
    for (size_t s = 0; s < base; ++s)
        for (int k = 0; k < 200; ++k) {
            QByteArray m = seeds[s];
            // About one in three is shortened. The + 1 keeps at least the status byte.
            if (m.size() > 1 && random.bounded(3) == 0)
                m.truncate(random.bounded(int(m.size())) + 1);
            // Counting down to zero inclusive gives one to four flips.
            for (int flips = random.bounded(4); flips >= 0 && !m.isEmpty(); --flips)
                m[random.bounded(int(m.size()))] ^= char(1 << random.bounded(8));
            seeds.push_back(m);
        }
    return seeds;
}

TEST(NavigatorListingCorpus, RepliesParseWithinTheirBounds)
{
    for (const QByteArray& reply : Seeds()) {
        const DirectoryListing l = ParseDirectoryReply(reply, "sd:");
        // Entries may only come from bytes that are there: a reply of 45 bytes has room for two
        // entries of 22 bytes after its status.
        EXPECT_LE(qsizetype(l.entries.size()) * DEVICE_DIR_ENTRY::Size, reply.size());
        for (const DEVICE_DIR_ENTRY& e : l.entries) {
            EXPECT_LE(e.name.size(), DEVICE_DIR_ENTRY::NameSize);
            // Damaged fields give dates that do not exist, such as month 15 from 0xFFFF. The texts
            // are not compared; the calls must only stay within bounds.
            DeviceDateTimeText(e.date, e.time);
            DeviceAttributesText(e.attributes);
        }
    }
}

// A transfer engine on an open line; every request is taken.
class FileSendCorpus : public DataFixture {
protected:
    void SetUp() override
    {
        DataFixture::SetUp();
        OpenLine();
        data->SetProgrammingEngine(&engine);
        // Reports each request as sent without passing it on, so the transfer moves only on the
        // replies that the test dispatches.
        data->SendInterceptor = [](const CVorelMessageOutcome&, uint32_t, uint32_t) { return int(SEND_SENT); };
        CVorelChannelPool::Global().GetChannel(0x41, true);
    }
    void TearDown() override
    {
        // The transfer is stopped while its engine is still attached. The engine is a member of
        // this fixture, so data must let go of it before the fixture is destroyed.
        data->StopProgramming(QString(), PROGRESS_CANCELLED);
        data->SetProgrammingEngine(nullptr);
        DataFixture::TearDown();
    }
    transfertest::TransferEngine engine;
};

TEST_F(FileSendCorpus, DamagedRepliesNeverBreakTheTransfer)
{
    // The size is four little-endian bytes behind 01 00: 10 27 00 00 is 0x2710, or 10000. With the
    // 18 zero bytes the reply is 24 bytes long.
    const QByteArray size = QByteArray("\x01\x00", 2) + QByteArray("\x10\x27\x00\x00", 4) + QByteArray(18, '\0');
    const std::vector<std::pair<uint8_t, QByteArray>> replies = {
        {0x2A, QByteArray("\x00\x01", 2)}, {0x30, size},
        {0x2E, QByteArray("\x01\x00", 2) + QByteArray(1000, 'r')}, {0x2D, QByteArray("\x01\x00", 2)},
        {0x2C, QByteArray("\x01\x00", 2)}, {0x2B, QByteArray("\x01\x00", 2)}, {0x96, QByteArray(1, '\2')},
    };
    QRandomGenerator random(29);
    transfertest::Progress progress;
    for (int round = 0; round < 300; ++round) {
        // A new transfer starts only when the last one has ended; otherwise the next reply hits
        // the running one in whatever state the damage left it. Starts that fall on a round
        // divisible by three pass 2 instead of 0.
        if (!data->IsFileSendActive()) {
            const bool up = round % 3 == 0;
            data->m_contextFS.data = QByteArray(int(random.bounded(30000)), 'w');
            ASSERT_TRUE(data->SendFileToNavigator("sd:f.bin", QString(), up ? 2 : 0, progress.Callback(), 0));
        }
        auto [type, body] = replies[random.bounded(int(replies.size()))];
        if (!body.isEmpty() && random.bounded(2))
            body.truncate(random.bounded(int(body.size())) + 1);
        // Zero to two flips, so some replies arrive intact and carry the transfer into its later
        // states.
        for (int flips = random.bounded(3); flips > 0 && !body.isEmpty(); --flips)
            body[random.bounded(int(body.size()))] ^= char(1 << random.bounded(8));
        CVorelMessage m(type, body.constData(), size_t(body.size()));
        data->DispatchMessage(&m);
        // Checked after each message: the position must never pass the end of the buffer, whatever
        // size or data the reply claimed.
        EXPECT_LE(data->m_contextFS.position, uint32_t(data->m_contextFS.data.size()));
    }
    data->StopProgramming(QString(), PROGRESS_CANCELLED); // before the callback's owner goes
}

// Inputs the fuzzer found, in its layout.
TEST_F(FileSendCorpus, FoundInputsReplay)
{
    // Open, then a size reply of the largest file taken (1 GB), then a close
    // that is not awaited: the buffer holds the size, not twice it.
    const uint8_t largest[] = {0x00, 0x2a, 0x02, 0x00, 0x01, 0x30, 0x18, 0x01, 0x00, 0x00, 0x00, 0x00, 0x40,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x01, 0x2b, 0x02, 0x01, 0x00, 0x01, 0x00, 0x00};
    // In the 0x30 reply, the bytes 00 00 00 40 behind 01 00 are the size 0x40000000, which is 1
    // GB.
    EXPECT_TRUE(FeedFileSendReplies(*data, clock, largest, sizeof largest));
    EXPECT_EQ(data->m_contextFS.data.size(), qsizetype(MAX_RECEIVED_FILE));
    EXPECT_LT(data->m_contextFS.data.capacity(), qsizetype(MAX_RECEIVED_FILE) + 4096);
    // The transfer is stopped before its buffer is emptied; clearing gives the gigabyte back
    // before other tests run.
    data->StopProgramming(QString(), PROGRESS_CANCELLED);
    data->m_contextFS.data.clear();
}

} // namespace
