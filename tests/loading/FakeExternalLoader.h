/*
 * Plays the device's side of a serial boot-loader dialogue in memory. Bytes given to Feed collect
 * into lines ended by CR LF, and each full line runs as a command; after W the next bytes are
 * taken as a raw block instead. Replies gather in one buffer that TakeOutput empties, so the
 * caller decides when they are delivered. Data is programmed by way of ram: W fills it, C copies
 * from it into a flash area, and R reads that area back.
 */
#pragma once
// The navigator's own boot loader inside the test process: it greets with
// "Hello" after a reset, starts with its echo off, and answers A, F, P, E,
// binary W with a CRC, C of 4096 bytes and R with a CRC. The outer flash at
// 0xA0000000 is seen at 0xF0000000 too; resources live at 0xE0000000.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <cstdint>

namespace loadingtest {

// CRC-16/MODBUS, lowest bit first from 0xFFFF: the text 123456789 gives 0x4B37. No bytes give
// 0xFFFF, so even an empty block needs the CRC bytes FF FF.
inline uint16_t ModbusCrc(const QByteArray& bytes)
{
    uint16_t crc = 0xFFFF;
    for (char c : bytes) {
        crc ^= uint8_t(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

class FakeExternalLoader {
public:
    static constexpr uint32_t OuterBase = 0xA0000000u;
    static constexpr uint32_t OuterAlias = 0xF0000000u;
    static constexpr uint32_t OuterSize = 0x800000;
    static constexpr uint32_t ResourcesBase = 0xE0000000u;
    static constexpr uint32_t RamBase = 0x40000000u;

    // The inner flash it shares with the microcontroller's ISP.
    explicit FakeExternalLoader(QByteArray& innerFlash) : inner(innerFlash), ram(0x10000, '\0') {}

    // After a reset: whatever it was reading is gone.
    void Greet()
    {
        // Only the dialogue state starts anew; the flash areas, ram, the command log and the fault
        // settings outlive a reset.
        output += "Hello\r\n";
        echo = false;
        blockLeft = 0;
        block.clear();
        line.clear();
    }
    void Feed(const QByteArray& bytes)
    {
        for (char c : bytes) {
            // The block is counted, not delimited, so CR LF inside binary data does not end it.
            if (blockLeft > 0) {
                block += c;
                if (--blockLeft == 0)
                    BlockDone();
                continue;
            }
            line += c;
            if (line.endsWith("\r\n")) {
                const QByteArray text = line.left(line.size() - 2);
                line.clear();
                // Echoed before the command runs, so the line that turns the echo off is itself
                // still echoed.
                if (echo)
                    output += text + "\r\n";
                Command(text);
            }
        }
    }
    QByteArray TakeOutput()
    {
        QByteArray out;
        out.swap(output);
        return out;
    }
    // Bytes of the outer flash from its start (0xFF where never written).
    QByteArray Outer(uint32_t offset, uint32_t length) const { return Read(OuterBase + offset, length); }
    QByteArray Resources(uint32_t length) const { return Read(ResourcesBase, length); }

    QList<QByteArray> commands;
    // A reference, not a copy: E and C change the caller's array, which must outlive this object.
    QByteArray& inner;
    bool echo = false;
    // Inclusive decimal ranges: 0x40000000 to 0x4000FFFF, the size of ram, and 0xA0000000 to
    // 0xA07FFFFF, which is OuterSize bytes.
    QByteArray addressMap = "RAM:1073741824-1073807359 EXT:2684354560-2692743167";
    // Faults: a wrong CRC for the next read, a code for a command prefix.
    int badReadCrcs = 0;
    QByteArray errorPrefix;
    int errorCode = 0;
    int errorTimes = 0;

private:
    void Say(const QByteArray& text) { output += text + "\r\n"; }

    QByteArray* Area(uint32_t address, uint32_t* offset) const
    {
        // The alias is folded onto the base first, so 0xF0000010 and 0xA0000010 both give offset
        // 0x10 in outer.
        if (address >= OuterAlias && address < OuterAlias + OuterSize)
            address = address - OuterAlias + OuterBase;
        if (address >= OuterBase && address < OuterBase + OuterSize) {
            *offset = address - OuterBase;
            return &outer;
        }
        if (address >= ResourcesBase && address < ResourcesBase + 0x1000000) {
            *offset = address - ResourcesBase;
            return &resources;
        }
        if (address < uint32_t(inner.size())) {
            *offset = address;
            return &inner;
        }
        return nullptr;
    }
    QByteArray Read(uint32_t address, uint32_t length) const
    {
        uint32_t offset = 0;
        QByteArray* area = Area(address, &offset);
        if (!area)
            return {};
        // The array may be shorter than the range asked for: 10 stored bytes read as 16 gain 6
        // bytes of 0xFF.
        QByteArray out = area->mid(qsizetype(offset), qsizetype(length));
        return out + QByteArray(qsizetype(length) - out.size(), char(0xFF));
    }

    void Command(const QByteArray& text)
    {
        commands.append(text);
        const QList<QByteArray> args = text.split(' ');
        auto number = [&](int i) { return args.value(i).toUInt(); };
        // An injected error answers before the command acts; a refused W opens no block, so the
        // bytes after it are parsed as lines.
        if (!errorPrefix.isEmpty() && text.startsWith(errorPrefix) && errorTimes > 0) {
            --errorTimes;
            Say(QByteArray::number(errorCode));
            return;
        }
        const QByteArray& name = args.value(0);
        if (name == "A") {
            Say("0");
            echo = number(1) != 0;
        } else if (name == "F") {
            Say("0");
            Say(addressMap);
        } else if (name == "P") {
            Say("0");
        } else if (name == "E") {
            auto sectorStart = [](uint32_t s) {
                // Sectors 0 to 7 and 22 to 27 hold 4 KB, 8 to 21 hold 32 KB: sector 8 starts at
                // 0x8000, 22 at 0x78000.
                return s < 8 ? s * 0x1000 : s < 22 ? 0x8000 + (s - 8) * 0x8000 : 0x78000 + (s - 22) * 0x1000;
            };
            for (uint32_t s = number(1); s <= number(2) && s < 28; ++s) {
                const uint32_t start = sectorStart(s);
                const uint32_t end = s == 27 ? 0x7E000 : sectorStart(s + 1);
                inner.replace(qsizetype(start), qsizetype(end - start), QByteArray(qsizetype(end - start), char(0xFF)));
            }
            Say("0");
        } else if (name == "W") {
            writeAt = number(1) - RamBase;
            blockLeft = number(2) + 2;
            block.clear();
            Say("0");
        } else if (name == "C") {
            uint32_t offset = 0;
            QByteArray* area = Area(number(1), &offset);
            const uint32_t from = number(2) - RamBase;
            const uint32_t count = number(3);
            if (!area || from + count > uint32_t(ram.size())) {
                Say("14");
                return;
            }
            // Grown with 0xFF, the erased state, because the copy below ANDs into what is there.
            if (uint32_t(area->size()) < offset + count)
                area->append(QByteArray(qsizetype(offset + count) - area->size(), char(0xFF)));
            // Programming only clears bits: 0xF0 over 0x3C leaves 0x30, so old data must be erased
            // first.
            for (uint32_t i = 0; i < count; ++i)
                (*area)[qsizetype(offset + i)] = char(uint8_t((*area)[qsizetype(offset + i)]) & uint8_t(ram[qsizetype(from + i)]));
            Say("0");
        } else if (name == "R") {
            const QByteArray bytes = Read(number(1), number(2));
            uint16_t crc = ModbusCrc(bytes);
            if (badReadCrcs > 0) {
                --badReadCrcs;
                // One flipped bit spoils the CRC while the data stays right; a repeated read
                // succeeds once the count is used up.
                crc ^= 1;
            }
            Say("0");
            output += bytes;
            output += char(crc & 0xFF);
            output += char(crc >> 8);
        } else if (name == "G") {
            Say("23");
        } else {
            Say("1");
        }
    }

    void BlockDone()
    {
        // The echo of a block is raw, its CRC included and no CR LF added, and comes before the
        // status.
        if (echo)
            output += block;
        const QByteArray bytes = block.left(block.size() - 2);
        // Low byte first, as R sends it: the bytes 37 4B mean 0x4B37.
        const uint16_t crc = uint16_t(uint8_t(block[block.size() - 2]) | uint8_t(block[block.size() - 1]) << 8);
        if (crc != ModbusCrc(bytes) || writeAt + uint32_t(bytes.size()) > uint32_t(ram.size())) {
            Say("20");
            return;
        }
        ram.replace(qsizetype(writeAt), bytes.size(), bytes);
        Say("0");
    }

    mutable QByteArray outer;
    mutable QByteArray resources;
    QByteArray ram;
    QByteArray line;
    QByteArray block;
    QByteArray output;
    uint32_t writeAt = 0;
    uint32_t blockLeft = 0;
};

} // namespace loadingtest
