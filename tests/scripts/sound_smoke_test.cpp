// The real player with a short wave of our own: it ends or fails within a
// bounded wait, with or without an audio device.

#include "scripts/ui/ScriptEditorSeams.h"
#include "tests/Patience.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrin;

namespace {
// Builds an 8-bit mono PCM file at 8000 samples a second. One sample is one byte, so the data size
// equals the sample count, and the 36 covers the header bytes after the size field: 4 + 24 + 8.
QByteArray Wave(int samples)
{
    auto u32 = [](QByteArray& b, uint32_t v) {
        // Low byte first, as RIFF requires, whatever the host's byte order.
        for (int i = 0; i < 4; ++i)
            b += char(v >> (8 * i));
    };
    auto u16 = [](QByteArray& b, uint16_t v) {
        b += char(v);
        b += char(v >> 8);
    };
    QByteArray out = "RIFF";
    u32(out, 36 + uint32_t(samples));
    out += "WAVEfmt ";
    u32(out, 16);
    u16(out, 1);
    u16(out, 1);
    u32(out, 8000);
    u32(out, 8000);
    u16(out, 1);
    u16(out, 8);
    out += "data";
    u32(out, uint32_t(samples));
    // A square wave around the 8-bit midpoint of 128: eight samples at 88, then eight at 168.
    for (int i = 0; i < samples; ++i)
        out += char(128 + ((i / 8) % 2 ? 40 : -40));
    return out;
}
} // namespace

TEST(SoundSmoke, PlaysOrFailsWithinABoundedWait)
{
    // QApplication keeps references to these, so they must outlive the test.
    static int argc = 1;
    static char arg0[] = "sound";
    static char* argv[] = {arg0, nullptr};
    if (!qApp)
        new QApplication(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath("beep.wav");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 1600 samples last 0.2 seconds.
    f.write(Wave(1600));
    f.close();
    IScriptSound& sound = ScriptSound();
    const bool started = sound.Play(path, true);
    QDeadlineTimer deadline(kestrin::test::Patience);
    // Events are processed so the player can report its end.
    while (started && sound.IsPlaying() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(sound.IsPlaying()) << "still playing a short sound";
    sound.Stop();
    EXPECT_FALSE(sound.IsPlaying());
    // A missing file never starts.
    EXPECT_FALSE(sound.Play(dir.filePath("none.wav"), true));
}
