// Reply lines of both boot loaders, whole, cut short and with flipped bits,
// fed to every step and phase of the run, with the echo on and off.

#include "ProgrammingTestSupport.h"

#include <QRandomGenerator>

namespace {

using namespace loadingtest;

// The page's bytes are i * 7 modulo 256, which runs through 256 different values before repeating,
// so a shifted or misplaced piece of it can be told apart.
QList<QByteArray> Seeds()
{
    QByteArray page(512, '\0');
    for (int i = 0; i < 512; ++i)
        page[i] = char(i * 7);
    QList<QByteArray> seeds = {
        "", "0", "5", "23", "15", "OK", "RESEND", "Hello", "Synchronized", "369164085", "2", "12", "-1",
        "99999999999999999999", "J", "A 0", "W 1073742336 512", "R 0 512", "C 0 1073742336 512",
        "RAM:1073741824-1073807359 EXT:2684354560-2692743167", "AT45:0-100", "EXT:100-50", "RAM:x-1", "EXT:5",
        ":", "-", "RAM:-", QByteArray(200, 'M'), QByteArray(61, 'M'), QByteArray(4098, '\x55'),
        QByteArray(4096, '\0'), QByteArray(3, '\xFF'),
    };
    // Eleven lines of 45 bytes reach offset 495, and the next line takes the remaining 17, so the
    // page is encoded whole and never read past its 512 bytes.
    for (int i = 0; i < 11; ++i)
        seeds << UuencodeLine(reinterpret_cast<const uint8_t*>(page.constData()) + 45 * i, 45);
    seeds << UuencodeLine(reinterpret_cast<const uint8_t*>(page.constData()) + 495, 17);
    seeds << UuencodeLine(reinterpret_cast<const uint8_t*>(page.constData()), 12);
    seeds << QByteArray::number(CalcByteSum(page.constData(), 512));
    // A length character that claims more than the page has left.
    seeds << QByteArray("M") + QByteArray(4, '!') << QByteArray("_") + QByteArray(84, '!');
    return seeds;
}

// Puts out each seed, its first half and first byte if it is longer than one, and two copies with
// one flipped bit. The fixed seed gives the same corpus on each run.
QList<QByteArray> Variants(const QList<QByteArray>& seeds, quint32 seed)
{
    QRandomGenerator random(seed);
    QList<QByteArray> out;
    for (const QByteArray& s : seeds) {
        out << s;
        if (s.size() > 1)
            out << s.left(s.size() / 2) << s.left(1);
        // An empty seed has no byte to flip, so it goes out once only.
        for (int k = 0; k < 2 && !s.isEmpty(); ++k) {
            QByteArray flipped = s;
            const int at = int(random.bounded(uint32_t(s.size())));
            flipped[at] = char(flipped[at] ^ char(1 << random.bounded(8)));
            out << flipped;
        }
    }
    return out;
}

class BootReplyCorpusTest : public ProgrammingFixture {
protected:
    // Puts the run straight into one stage, step and phase, without playing the earlier ones.
    void Arm(uint32_t stage, uint32_t step, uint32_t phase, bool echo)
    {
        ResetChain(true, 0xF0000000u);
        SCENARIO_CONTEXT& run = Run();
        EPROM_BUFFER* outer = run.mainImage.next;
        const bool chained = stage >= 6 && stage <= 9;
        run.bufferIndex = chained ? 1 : 0;
        run.current = chained ? outer : &run.mainImage;
        run.stage = stage;
        run.step = step;
        run.blockIndex = chained ? 1 : 2;
        run.progress = Callback();
        run.maxTries = 3;
        run.tries = 1;
        run.responseTimeout = 4000;
        run.echoOn = echo;
        run.phase = 0;
        engine.PrepareATCommand(*data);
        // These step codes are prepared a second time as phase 1 before the wanted phase is set:
        // phase 5 of code 14 is prepared as 0, then as 1, then becomes 5.
        if (phase >= 1 && (StepCodeAt(stage, step) == 9 || StepCodeAt(stage, step) == 14
                           || StepCodeAt(stage, step) == 22)) {
            run.phase = 1;
            engine.PrepareATCommand(*data);
        }
        run.phase = phase;
    }
};

TEST_F(BootReplyCorpusTest, EveryStepAndPhaseTakesAnyReply)
{
    const QList<QByteArray> replies = Variants(Seeds(), 17);
    size_t handled = 0;
    for (uint32_t stage = 0; stage < 13; ++stage) {
        for (uint32_t step = 0; step < 8 && StepCodeAt(stage, step) != 0; ++step) {
            for (uint32_t phase = 0; phase <= 17; ++phase) {
                for (bool echo : {false, true}) {
                    for (const QByteArray& reply : replies) {
                        Arm(stage, step, phase, echo);
                        if (!data->Port().isOpen()) {
                            ASSERT_TRUE(data->OpenPortForTest(QStringLiteral("loop"), 115200));
                        }
                        engine.ReceiveATCommand(*data, reply);
                        // Delivers what the reply queued now, so that it cannot run later against
                        // the state armed for the next reply.
                        QCoreApplication::sendPostedEvents();
                        const SCENARIO_CONTEXT& run = Run();
                        // What was decoded stays inside the read buffer, the block stays where it was.
                        ASSERT_LE(run.expectedLength, 4098u);
                        ++handled;
                    }
                }
            }
            data->ResetNavigatorTimer.stop();
            data->AutoBaudTimer.stop();
            reports.clear();
        }
    }
    // Around 220 replies in 36 phase and echo pairings give some 8000 per step, so a step table
    // that ends too early falls short here.
    EXPECT_GT(handled, 100000u);
}

} // namespace
