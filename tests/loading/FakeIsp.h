/*
 * Holds a chip's flash and RAM as byte arrays and answers a line-based protocol on them. FeedByte
 * gathers characters into lines, and the current mode decides whether a full line is a command, a
 * piece of write data or the host's verdict on a read. Commands are executed only after the
 * synchronisation is complete. To program, U must have unlocked the chip, W loads RAM, and a P
 * must come before each C or E, which uses it up.
 */
#pragma once
// A microcontroller ISP boot loader of the LPC2000 family inside the test
// process, written from the published command set: synchronisation, echo,
// unlock, prepare, erase, write to RAM and copy to flash (bits only clear),
// read with uuencoded lines and checksums, go (the two mapping programs) and
// ESC. It answers into a buffer the test hands to the line later, so the
// code under test is never re-entered from inside its own write.

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <functional>

namespace loadingtest {

class FakeIsp {
public:
    static constexpr uint32_t FlashSize = 0x7E000;
    static constexpr uint32_t RamBase = 0x40000000u;
    static constexpr uint32_t RamSize = 0x10000;

    FakeIsp() : flash(FlashSize, char(0xFF)), ram(RamSize, '\0')
    {
        // Bytes 0xB0 to 0xBF four times over, easy to tell from erased flash when a read shows the
        // boot block.
        for (int i = 0; i < 64; ++i)
            bootVectors.append(char(0xB0 + i % 16));
    }

    // Everything the host writes.
    void Feed(const QByteArray& bytes)
    {
        received += bytes;
        for (char c : bytes)
            FeedByte(c);
    }
    // What the ISP said since the last call.
    QByteArray TakeOutput()
    {
        QByteArray out;
        out.swap(output);
        return out;
    }

    QByteArray flash;
    QByteArray ram;
    QByteArray bootVectors;
    QByteArray received;
    QList<QByteArray> commands; // command lines as the ISP took them
    bool echo = true;
    bool synchronized = false;
    bool unlocked = false;
    bool userFlashMapped = false;
    // Faults: the reply to the n-th command line (0-based) is lost; a
    // command beginning with the prefix answers this code instead.
    int loseReplyOf = -1;
    QByteArray errorPrefix;
    int errorCode = 0;
    int errorTimes = 0;
    // Read checksums reported wrong this many times (the host asks RESEND).
    int badReadSums = 0;

private:
    enum class Mode { Command, WriteData, ReadAnswer };

    void Say(const QByteArray& line) { output += line + "\r\n"; }

    void FeedByte(char c)
    {
        // Tested before anything else, so it works in every mode; uuencoded text uses only 0x20 to
        // 0x60 and cannot contain it.
        if (c == 0x1B) {
            // Drops a partial line and any data phase; not echoed.
            line.clear();
            mode = Mode::Command;
            return;
        }
        // The first question mark gets the greeting and stays out of the line. Once synchronised
        // it has to pass as data, since uuencoding uses it for the value 31.
        if (!synchronized && !sawQuestion && c == '?') {
            sawQuestion = true;
            Say("Synchronized");
            return;
        }
        line += c;
        if (!line.endsWith("\r\n"))
            return;
        QByteArray text = line.left(line.size() - 2);
        line.clear();
        if (echo)
            output += text + "\r\n";
        switch (mode) {
        case Mode::Command:
            Command(text);
            break;
        case Mode::WriteData:
            WriteData(text);
            break;
        case Mode::ReadAnswer:
            ReadAnswer(text);
            break;
        }
    }

    static uint32_t Sum(const QByteArray& bytes)
    {
        uint32_t sum = 0;
        for (char c : bytes)
            sum += uint8_t(c);
        return sum;
    }

    // Makes one uuencoded line: a length character, then four characters for every three bytes,
    // the last group padded with zeros. The bytes 43 61 74 become #0V%T, and a full line of 45
    // bytes starts with M.
    static QByteArray Encode(const QByteArray& bytes)
    {
        QByteArray out(1, char(0x20 + bytes.size()));
        for (qsizetype i = 0; i < bytes.size(); i += 3) {
            const uint32_t g = uint32_t(uint8_t(bytes[i])) << 16
                | uint32_t(i + 1 < bytes.size() ? uint8_t(bytes[i + 1]) : 0) << 8
                | uint32_t(i + 2 < bytes.size() ? uint8_t(bytes[i + 2]) : 0);
            for (int k = 3; k >= 0; --k) {
                const uint32_t v = (g >> (6 * k)) & 0x3F;
                out += char(v ? v + 0x20 : 0x60);
            }
        }
        return out;
    }

    static QByteArray Decode(const QByteArray& text)
    {
        if (text.isEmpty())
            return {};
        // The length character says how many bytes are real, so left(n) can drop the padding of
        // the last group. The mask here and below reads both 0x60 and a space as 0.
        const int n = (uint8_t(text[0]) - 0x20) & 0x3F;
        QByteArray out;
        for (qsizetype at = 1; at + 3 < text.size() && out.size() < n; at += 4) {
            uint32_t g = 0;
            for (int k = 0; k < 4; ++k)
                g = g << 6 | ((uint8_t(text[at + k]) - 0x20) & 0x3F);
            out += char(g >> 16);
            out += char(g >> 8);
            out += char(g);
        }
        return out.left(n);
    }

    static int SectorOf(uint32_t address)
    {
        if (address < 0x8000)
            return int(address / 0x1000);
        if (address < 0x78000)
            return 8 + int((address - 0x8000) / 0x8000);
        return 22 + int((address - 0x78000) / 0x1000);
    }
    // The sector size changes twice: 7 starts at 0x7000, 8 at 0x8000, 21 at 0x70000, 22 at 0x78000
    // and 27 at 0x7D000.
    static uint32_t SectorStart(int sector)
    {
        if (sector < 8)
            return uint32_t(sector) * 0x1000;
        if (sector < 22)
            return 0x8000 + uint32_t(sector - 8) * 0x8000;
        return 0x78000 + uint32_t(sector - 22) * 0x1000;
    }

    void Answer(int code) { Say(QByteArray::number(code)); }
    // Erase and copy need the unlock and a prepare.
    bool Refused()
    {
        // Sends the refusal itself, so the caller just returns: 15 while locked, which wins, or 9
        // when unlocked but not prepared.
        if (!unlocked || !prepared)
            Answer(unlocked ? 9 : 15);
        return !unlocked || !prepared;
    }

    void Command(const QByteArray& text)
    {
        // The synchronisation lines count too: in a plain start "Synchronized" is 0, the crystal
        // frequency 1 and the first real command 2.
        const int index = int(commands.size());
        commands.append(text);
        const QByteArray before = output;
        Execute(text);
        // The command has already taken effect, so a host that repeats it runs it twice. FeedByte
        // added the echo before the copy was made, which is why it is cut as well: 3 bytes for J
        // with the echo on.
        if (index == loseReplyOf) {
            // The whole answer is lost (the echo with it).
            output = before.left(before.size() - (echo ? text.size() + 2 : 0));
            // Otherwise a W with a lost reply would wait for data and swallow the host's next
            // command as such.
            mode = Mode::Command;
        }
    }

    void Execute(const QByteArray& text)
    {
        if (!synchronized) {
            if (text == "Synchronized") {
                Say("OK");
                return;
            }
            // The crystal frequency completes the synchronisation.
            Say("OK");
            synchronized = true;
            return;
        }
        const QList<QByteArray> args = text.split(' ');
        // Checked before the command acts, so flash, RAM, the prepare and the mode stay as they
        // were. With prefix C and errorTimes 2, two copies fail and the third runs normally.
        if (!errorPrefix.isEmpty() && text.startsWith(errorPrefix) && errorTimes > 0) {
            --errorTimes;
            Answer(errorCode);
            return;
        }
        const QByteArray& name = args.value(0);
        auto number = [&](int i) { return args.value(i).toUInt(); };
        if (name == "A") {
            Answer(0);
            echo = number(1) != 0;
        } else if (name == "U") {
            unlocked = number(1) == 23130;
            Answer(unlocked ? 0 : 16);
        } else if (name == "J") {
            Answer(0);
            Say("369164085");
        } else if (name == "K") {
            Answer(0);
            Say("2");
            Say("12");
        } else if (name == "P") {
            // One flag stands for the whole flash; the sector numbers are not looked at.
            prepared = true;
            Answer(0);
        } else if (name == "E") {
            if (Refused())
                return;
            for (int s = int(number(1)); s <= int(number(2)) && s < 28; ++s) {
                const uint32_t start = SectorStart(s);
                const uint32_t end = s == 27 ? FlashSize : SectorStart(s + 1);
                flash.replace(qsizetype(start), qsizetype(end - start), QByteArray(qsizetype(end - start), char(0xFF)));
            }
            prepared = false;
            Answer(0);
        } else if (name == "W") {
            writeAt = number(1) - RamBase;
            writeLeft = number(2);
            pending.clear();
            Answer(0);
            mode = Mode::WriteData;
        } else if (name == "C") {
            const uint32_t to = number(1);
            const uint32_t from = number(2) - RamBase;
            const uint32_t count = number(3);
            if (Refused())
                return;
            // This refusal keeps the prepare, unlike a copy that goes through.
            if (to + count > FlashSize || from + count > RamSize) {
                Answer(4);
                return;
            }
            for (uint32_t i = 0; i < count; ++i)
                flash[qsizetype(to + i)] = char(uint8_t(flash[qsizetype(to + i)]) & uint8_t(ram[qsizetype(from + i)]));
            prepared = false;
            Answer(0);
        } else if (name == "R") {
            const uint32_t from = number(1);
            const uint32_t count = number(2);
            if (from + count > FlashSize) {
                Answer(14);
                return;
            }
            Answer(0);
            readData = flash.mid(qsizetype(from), qsizetype(count));
            // Until the user flash is mapped, addresses 0 to 63 show the boot vectors: a read of
            // 64 bytes from 32 takes its first 32 bytes from them and the rest from flash.
            if (!userFlashMapped)
                for (uint32_t i = from; i < from + count && i < 64; ++i)
                    readData[qsizetype(i - from)] = bootVectors[qsizetype(i)];
            SendRead();
        } else if (name == "G") {
            // Nothing is executed: byte 4 of the 24 at the given address decides the mapping. If
            // RAM ends before 24 bytes, the mapping stays as it was.
            const QByteArray program = ram.mid(qsizetype(number(1) - RamBase), 24);
            // The mapping programs store 1 (user flash) or 0 (boot block).
            if (program.size() == 24)
                userFlashMapped = program[4] == char(0x01);
            Answer(0);
        } else {
            Answer(1);
        }
    }

    void SendRead()
    {
        // One checksum follows all the lines: 100 bytes go out as lines of 45, 45 and 10.
        for (qsizetype at = 0; at < readData.size(); at += 45)
            Say(Encode(readData.mid(at, 45)));
        const uint32_t sum = Sum(readData) + (badReadSums > 0 ? 1 : 0);
        // Each RESEND comes back through here, so badReadSums 2 spoils the first two tries and the
        // third is right.
        if (badReadSums > 0)
            --badReadSums;
        Say(QByteArray::number(sum));
        mode = Mode::ReadAnswer;
    }

    void ReadAnswer(const QByteArray& text)
    {
        if (text == "RESEND") {
            SendRead();
            return;
        }
        mode = Mode::Command;
    }

    void WriteData(const QByteArray& text)
    {
        // Lines are data until writeLeft bytes have arrived; the next one is the checksum. With 45
        // bytes a line, that is the fourth line for 100 bytes, and the first for 0 bytes.
        if (uint32_t(pending.size()) < writeLeft) {
            pending += Decode(text);
            return;
        }
        // The checksum line.
        if (text.toUInt() == Sum(pending) && writeAt + uint32_t(pending.size()) <= RamSize) {
            ram.replace(qsizetype(writeAt), pending.size(), pending);
            Say("OK");
            mode = Mode::Command;
        } else {
            // The mode stays WriteData, so the host must send all the data again, not just the
            // sum, or leave with ESC.
            pending.clear();
            Say("RESEND");
        }
    }

    Mode mode = Mode::Command;
    QByteArray line;
    QByteArray output;
    QByteArray pending;
    QByteArray readData;
    uint32_t writeAt = 0;
    uint32_t writeLeft = 0;
    bool prepared = false;
    bool sawQuestion = false;
};

} // namespace loadingtest
