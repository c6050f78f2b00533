/*
 * Checks how firmware images in Intel HEX, plain binary, single-module, module-table and package
 * form are turned into a main block for the inner flash and a chain of further blocks behind it.
 * Tests on the first fixture mostly hand bytes straight to AddFileToEPROM and look at the blocks
 * it leaves. Tests on the derived fixture go through PrepareBuffer, which also does the finishing
 * work: padding to pages, merging, copying a header and setting the vector checksum. Builders in
 * between make module files whose single fields are then damaged. The last tests cover checksums,
 * sector numbers, progress texts and the step from one chained block to the next.
 */
#include "LoadingTestSupport.h"

#include "library/Textsu.h"
#include "link/VorelPacket.h"
#include "loading/FileTransfer.h"
#include "tests/PipeWatchdog.h"

#include <sys/stat.h>

using namespace loadingtest;

namespace {

using kestrin::Texts;

// Gives the tests two ways into the parser and views of the result. Each load resets the buffers
// first, so rows of one table cannot see blocks left by the row before.
class ImageTest : public LoadingFixture {
protected:
    // Parses HEX text without the finishing steps of PrepareBuffer, so blocks keep their unpadded
    // size. The text is taken by value because a zero byte is appended, and the size passed on
    // counts that byte.
    bool Hex(QByteArray text)
    {
        run.ResetBuffers();
        text.append('\0');
        return run.AddFileToEPROM(text.data(), uint32_t(text.size()), false);
    }
    // Same path for binary data. The appended zero is counted in the size here too, so an image of
    // exactly MAIN_BLOCK_SIZE reaches the loader as one byte more and must still be accepted.
    bool Binary(QByteArray bytes)
    {
        run.ResetBuffers();
        bytes.append('\0');
        return run.AddFileToEPROM(bytes.data(), uint32_t(bytes.size()), true);
    }
    // Counts chained blocks only: index 1 is the first block behind the main one, and the walk
    // stops at the first index that gives null.
    int ChainLength()
    {
        int n = 0;
        while (run.GetBuffer(n + 1))
            ++n;
        return n;
    }
    // Offsets into the main block equal flash addresses, so 0x2000 here is address 0x2000. The
    // range must lie within the block, as nothing is checked.
    QByteArray MainBytes(uint32_t from, uint32_t size) const
    {
        return QByteArray(run.mainImage.data.data + from, size);
    }
    // Copies what lies between start and end, with the header included where the block has one.
    static QByteArray BlockBytes(const EPROM_BUFFER* b) { return QByteArray(b->data.data + b->start, b->end - b->start); }
};

// Each row changes one thing in a valid file, so a wrong result points to one rule. The rows also
// fix the address limits: the main block ends below 0x7E000, and outer data is accepted from
// 0xA0000000 on.
TEST_F(ImageTest, IntelHexRules)
{
    const QByteArray data16 = RandomBytes(16);
    const QByteArray good = HexRecord(0, 0x100, data16);
    const QByteArray end = EndRecord();
    QByteArray badSum = good;
    // The record ends in CR LF, so the third character from the end is the last checksum digit.
    // Swapping it between 0 and 1 makes sure it differs while staying a hexadecimal digit.
    badSum[badSum.size() - 3] = badSum[badSum.size() - 3] == '0' ? '1' : '0';
    QByteArray badCount = good;
    badCount[2] = '1'; // 0x11 bytes announced, 0x10 given
    QByteArray badDigit = good;
    // Nine characters precede the data (colon, count, address, type), so index 12 is the second
    // digit of the second data byte.
    badDigit[12] = 'G';
    QByteArray lowerCase = good.toLower();
    lowerCase[0] = ':';
    // For the length row, a record of 255 bytes has 1 + 8 + 510 + 2 = 521 characters, 523 with CR
    // LF, and the four inserted digits make 527. For the limit rows, segment 7 with offset 0xDFFF
    // is 0x7DFFF, the last address allowed, and a second byte there would land on 0x7E000.
    struct Row {
        const char* name;
        QByteArray text;
        bool ok;
    } rows[] = {
        {"data and end", good + end, true},
        {"lower-case digits", lowerCase + end, true},
        {"no colon first", good.mid(1) + end, false},
        {"text before the colon", " " + good + end, false},
        {"bare line feeds", QByteArray(good).replace("\r\n", "\n") + QByteArray(end).replace("\r\n", "\n"), false},
        {"end record without CR LF", good + end.left(end.size() - 2), false},
        {"empty line after the end", good + end + "\r\n", false},
        {"a byte after the end", good + end + "x", false},
        {"no end record", good, false},
        {"odd length", ":0" + good.mid(1) + end, false},
        {"longer than 524", HexRecord(0, 0, RandomBytes(255)).insert(1, "0000") + end, false},
        {"empty record", ":\r\n" + end, false},
        {"digit not hexadecimal", badDigit + end, false},
        {"byte count", badCount + end, false},
        {"checksum", badSum + end, false},
        {"type 4 of length 2", UpperRecord(0) + good + end, true},
        {"type 4 of length 4", HexRecord(4, 0, QByteArray(4, '\0')) + good + end, false},
        {"types 3 and 5 ignored", HexRecord(3, 0, Word(0x1234)) + HexRecord(5, 0, Word(0x100)) + good + end, true},
        {"type 2 refused", HexRecord(2, 0, Half(0)) + good + end, false},
        {"unknown type", HexRecord(6, 0, {}) + good + end, false},
        {"empty data record", HexRecord(0, 0, {}) + end, false},
        {"last byte of the main block", UpperRecord(7) + HexRecord(0, 0xDFFF, "x") + end, true},
        {"at 0x7E000", UpperRecord(7) + HexRecord(0, 0xE000, "x") + end, false},
        {"crossing 0x7E000", UpperRecord(7) + HexRecord(0, 0xDFFF, "xy") + end, false},
        {"just below 0xA0000000", UpperRecord(0x9FFF) + HexRecord(0, 0xFFFF, "x") + end, false},
        {"at 0xA0000000", UpperRecord(0xA000) + good + end, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Hex(row.text), row.ok);
    }
    EXPECT_TRUE(BoxTexts().isEmpty()) << "HEX failures carry no message of their own";

    // Loaded once more because the table's last row left other data behind. The end bound is
    // exclusive: 0x100 + 16 = 0x110, and the bytes on both sides must still hold the erased value
    // 0xFF.
    ASSERT_TRUE(Hex(good + end));
    EXPECT_EQ(run.mainImage.start, 0x100u);
    EXPECT_EQ(run.mainImage.end, 0x110u);
    EXPECT_EQ(MainBytes(0x100, 16), data16);
    EXPECT_EQ(uint8_t(run.mainImage.data.data[0xFF]), 0xFF);
    EXPECT_EQ(uint8_t(run.mainImage.data.data[0x110]), 0xFF);
}

TEST_F(ImageTest, ExtendedAddressAboveInnerFlashWithoutChainedBlock)
{
    // The type 4 record moves the base to 0x80000, above the inner flash, but no data follows it,
    // so no chained block exists when the file ends. That raises a message box without failing the
    // load.
    const QByteArray text = HexRecord(0, 0, "ab") + UpperRecord(8) + EndRecord();
    EXPECT_TRUE(Hex(text)) << "the file still loads";
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_TRUE(responder.boxes[0].text.contains("SCENARIO_CONTEXT::AddFileToEPROM"));
    EXPECT_TRUE(responder.boxes[0].text.contains(Texts.Text(439)));

    responder.boxes.clear();
    EXPECT_TRUE(Hex(UpperRecord(0xA000) + HexRecord(0, 0, "ab") + EndRecord()));
    EXPECT_TRUE(responder.boxes.isEmpty()) << "a chained block was made";
}

TEST_F(ImageTest, OuterRecordsBecomeBlocksWithModuleHeaders)
{
    // The two pieces lie in different segments: the first at 0xA0000000, the second at 0xA0100000
    // + 0x20, so they cannot join into one module.
    const QByteArray a = RandomBytes(16, 2);
    const QByteArray b = RandomBytes(8, 3);
    ASSERT_TRUE(Hex(UpperRecord(0xA000) + HexRecord(0, 0, a) + UpperRecord(0xA010) + HexRecord(0, 0x20, b) + EndRecord()));
    ASSERT_EQ(ChainLength(), 2);
    const EPROM_BUFFER* first = run.GetBuffer(1);
    // Only the block's placement moves to 0xF0000000. Code that needs the module's own address has
    // to read it from offset 14 of the header, not from the block.
    EXPECT_EQ(first->address, 0xF0000000u) << "placed clear of the outer flash's first word";
    EXPECT_EQ(ImageWord(first->data.data + 14), 0xA0000000u) << "the header keeps the real address";
    EXPECT_EQ(run.GetBuffer(2)->address, 0xA0100020u);
    EXPECT_EQ(QByteArray(run.GetBuffer(2)->data.data + 20, 8), b);
}

// Consecutive 16-byte records above the inner flash, as objcopy writes them,
// are one module: one header in front of all their bytes. A gap or a jump
// back starts the next module.
TEST_F(ImageTest, ContiguousOuterRecordsMakeOneModule)
{
    // Four records of 16 bytes fill offsets 0 to 0x3F. The next one starts at 0x100, so the gap
    // closes the first module, and the record at 0x110 continues the second.
    const QByteArray first = RandomBytes(64, 12);
    const QByteArray second = RandomBytes(32, 13);
    QByteArray text = UpperRecord(0xA001);
    for (int at = 0; at < first.size(); at += 16)
        text += HexRecord(0, uint16_t(at), first.mid(at, 16));
    text += HexRecord(0, 0x100, second.left(16)) + HexRecord(0, 0x110, second.mid(16)) + EndRecord();
    ASSERT_TRUE(Hex(text));
    ASSERT_EQ(ChainLength(), 2);
    const struct {
        uint32_t address;
        QByteArray data;
    } expected[] = {{0xA0010000u, first}, {0xA0010100u, second}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const EPROM_BUFFER* block = run.GetBuffer(i + 1);
        EXPECT_EQ(block->address, expected[i].address);
        const QByteArray bytes = BlockBytes(block);
        // The 20-byte header holds the data size at offset 10, the address at 14 and the CRC at
        // 18. Size and CRC cover the joined data of all records in the run, so they can only be
        // final once the run has ended.
        ASSERT_EQ(bytes.size(), 20 + expected[i].data.size());
        EXPECT_EQ(ImageWord(bytes.constData() + 10), uint32_t(expected[i].data.size()));
        EXPECT_EQ(ImageWord(bytes.constData() + 14), expected[i].address);
        EXPECT_EQ(ImageHalf(bytes.constData() + 18),
                  CalcCrc16(expected[i].data.constData(), uint32_t(expected[i].data.size())));
        EXPECT_EQ(bytes.mid(20), expected[i].data);
    }
}

// PlaceData takes a piece into the main block or makes a chained one, depending on address and
// flags. A null result must leave the chain as it was, which the chain length checks for refused
// rows too.
TEST_F(ImageTest, PlaceData)
{
    const QByteArray bytes = RandomBytes(100);
    // Two edges to note: 100 bytes at MAIN_BLOCK_SIZE - 99 would reach one byte past the block,
    // and the piece is refused rather than moved to a chained block although those are allowed. A
    // forced inner block gets no header even when one is asked for, so its end is 100 and not 120.
    struct Row {
        const char* name;
        uint32_t size;
        uint32_t address;
        uint32_t flags;
        bool header;
        bool placed;
        int chain;            // blocks behind the main one afterwards
        uint32_t blockAddress; // of the new block
        uint32_t end;
    } rows[] = {
        {"nothing", 0, 0, PLACE_EXTRA_ALLOWED, true, false, 0, 0, 0},
        {"above 0x400000", 0x400001, 0xA0000000u, PLACE_EXTRA_ALLOWED, true, false, 0, 0, 0},
        {"main block", 100, 0x1000, 0, false, true, 0, 0, 0x1064},
        {"main block's last bytes", 100, MAIN_BLOCK_SIZE - 100, 0, false, true, 0, 0, MAIN_BLOCK_SIZE},
        {"past the main block", 100, MAIN_BLOCK_SIZE - 99, PLACE_EXTRA_ALLOWED, false, false, 0, 0, 0},
        {"outer without extra blocks", 100, 0xA0001000u, 0, true, false, 0, 0, 0},
        {"outer with header", 100, 0xA0001000u, PLACE_EXTRA_ALLOWED, true, true, 1, 0xA0001000u, 120},
        {"outer without header", 100, 0xA0001000u, PLACE_EXTRA_ALLOWED, false, true, 1, 0xA0001000u, 100},
        {"outer flash start", 100, 0xA0000000u, PLACE_EXTRA_ALLOWED, true, true, 1, 0xF0000000u, 120},
        {"forced inner block", 100, 0x1000, PLACE_EXTRA_ALLOWED | PLACE_EXTRA_FORCED, true, true, 1, 0x1000, 100},
        {"forced but not allowed", 100, 0x1000, PLACE_EXTRA_FORCED, false, false, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        run.ResetBuffers();
        // The 100 random bytes serve all rows but the oversized one, which needs a real buffer of
        // 0x400001 bytes in case the size is not refused before reading.
        QByteArray source = row.size > uint32_t(bytes.size()) ? QByteArray(qsizetype(row.size), 'x') : bytes.left(row.size);
        EPROM_BUFFER* got = run.PlaceData(source.constData(), row.size, row.address, row.flags, row.header);
        EXPECT_EQ(got != nullptr, row.placed);
        EXPECT_EQ(ChainLength(), row.chain);
        if (!got)
            continue;
        // No new block means the piece went into the main image, whose bounds are flash addresses.
        // A chained block counts from its own start, 0.
        if (row.chain == 0) {
            EXPECT_EQ(got, &run.mainImage);
            EXPECT_EQ(run.mainImage.start, row.address);
            EXPECT_EQ(run.mainImage.end, row.end);
            continue;
        }
        EXPECT_EQ(got->address, row.blockAddress);
        EXPECT_EQ(got->start, 0u);
        EXPECT_EQ(got->end, row.end);
        const char* d = got->data.data;
        // An end 20 bytes above the data size shows that a header was written. The data is then
        // compared behind it, otherwise from the block's first byte.
        if (row.end == row.size + 20) {
            EXPECT_EQ(ImageWord(d), 0xEB3AD1C9u);
            EXPECT_EQ(ImageHalf(d + 4), 0xBD01);
            EXPECT_EQ(ImageWord(d + 6), 20u);
            EXPECT_EQ(ImageWord(d + 10), row.size);
            EXPECT_EQ(ImageWord(d + 14), row.address);
            EXPECT_EQ(ImageHalf(d + 18), CalcCrc16(source.constData(), row.size));
            d += 20;
        }
        EXPECT_EQ(QByteArray(d, qsizetype(row.size)), source);
    }
    // Pieces widen the main block's bounds.
    run.ResetBuffers();
    run.PlaceData(bytes.constData(), 10, 0x2000, 0, false);
    run.PlaceData(bytes.constData(), 10, 0x1000, 0, false);
    // The second piece lies lower, so it moves only the start. The end stays at 0x2000 + 10 =
    // 0x200A, and the hole between the pieces is inside the bounds.
    EXPECT_EQ(run.mainImage.start, 0x1000u);
    EXPECT_EQ(run.mainImage.end, 0x200Au);
}

// Builds a file with one module: magic at 0, header length at 6, data size at 8, address at 12 and
// CRC at 16, which makes 18 bytes. A longer header is filled up with zeros before the data. The
// tests damage fields by these offsets.
QByteArray SingleModule(const QByteArray& data, uint32_t address, uint16_t headerLength = 18)
{
    QByteArray file = Word(SINGLE_MODULE_MAGIC) + Half(0) + Half(headerLength) + Word(uint32_t(data.size())) + Word(address)
        + Half(Crc16Swapped(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size())));
    file.append(QByteArray(headerLength - file.size(), '\0'));
    return file + data;
}

// One entry for ModuleTable; word goes to offset 4 of its header.
struct Module {
    uint32_t address;
    QByteArray data;
    uint16_t word = 0x1234;
};

// Builds all 20-byte headers first, then the data in the same order. Offsets count from the start
// of the file: modules of 1000 and 600 bytes give a table of 40 bytes, with data at 40 and at
// 1040.
QByteArray ModuleTable(const std::vector<Module>& modules)
{
    QByteArray table;
    QByteArray body;
    const uint32_t tableSize = uint32_t(20 * modules.size());
    for (const Module& m : modules) {
        table += Word(MODULE_TABLE_MAGIC) + Half(m.word) + Word(tableSize + uint32_t(body.size()))
            + Word(uint32_t(m.data.size())) + Word(m.address) + Half(CalcCrc16(m.data.constData(), uint32_t(m.data.size())));
        body += m.data;
    }
    return table + body;
}

TEST_F(ImageTest, Binaries)
{
    // A binary with no module header is placed from address 0, and a full main block is the
    // largest that fits. One byte more and an empty file are both refused.
    EXPECT_TRUE(Binary(RandomBytes(MAIN_BLOCK_SIZE)));
    EXPECT_EQ(run.mainImage.end, MAIN_BLOCK_SIZE);
    EXPECT_FALSE(Binary(RandomBytes(MAIN_BLOCK_SIZE + 1)));
    EXPECT_FALSE(Binary({}));

    const QByteArray data = RandomBytes(300, 5);
    ASSERT_TRUE(Binary(SingleModule(data, 0x2000)));
    EXPECT_EQ(MainBytes(0x2000, 300), data);
    EXPECT_EQ(run.mainImage.start, 0x2000u);

    QByteArray wrongCrc = SingleModule(data, 0x2000);
    // Index 40 is behind the 18-byte header, so only module data changes and the stored CRC no
    // longer matches.
    wrongCrc[40] = char(wrongCrc[40] ^ 1);
    QByteArray sizeBeyond = SingleModule(data, 0x2000);
    // The file has 18 + 300 = 318 bytes, and its size field now says 319. In the next case the
    // header length of 100 plus 300 bytes of data gives 400, also beyond the file.
    SetImageWord(sizeBeyond.data() + 8, uint32_t(sizeBeyond.size() + 1));
    QByteArray offsetBeyond = SingleModule(data, 0x2000);
    SetImageHalf(offsetBeyond.data() + 6, 100);
    QByteArray wrapping = SingleModule(data, 0x2000);
    SetImageHalf(wrapping.data() + 6, 0xFFFF);
    // 0xFFFF + 0xFFFF0001 is exactly 2^32, so a 32-bit sum would be 0 and pass a comparison with
    // the file size. The bounds check must not rely on such a sum.
    SetImageWord(wrapping.data() + 8, 0xFFFFFFFFu - 0xFFFE);
    struct Row {
        const char* name;
        QByteArray file;
        int text; // on the status line, 0 none
    } rows[] = {
        {"size beyond the file", sizeBeyond, 437},
        {"offset and size beyond the file", offsetBeyond, 437},
        {"sum wrapping 32 bits", wrapping, 437},
        {"truncated header", SingleModule(data, 0x2000).left(12), 437},
        {"crc", wrongCrc, 438},
        {"address outside the main block", SingleModule(data, MAIN_BLOCK_SIZE - 10), 0},
        {"outer address", SingleModule(data, 0xA0000000u), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Drops status lines left by earlier steps, so that the comparison below sees only those
        // of this load. Rows with text 0 must be refused without any status line.
        TakeStatus();
        EXPECT_FALSE(Binary(row.file));
        EXPECT_EQ(TakeStatus(), row.text ? QStringList{Texts.Text(short(row.text))} : QStringList{});
    }
}

// A named pipe is no image: each reader turns it down at once, never waiting
// in its open for a writer.
TEST_F(ImageTest, ANamedPipeIsRefusedAtOnceByEveryReader)
{
    for (const char* name : {"pipe.hex", "pipe.bin", "pipe.vzq", "pipe.zip"}) {
        SCOPED_TRACE(name);
        const QString fifo = dir.filePath(QString::fromLatin1(name));
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Starts as true, so the check below fails unless the reader ran and returned false.
        // Opening a pipe for reading normally blocks until a writer appears, which is what the
        // watchdog reports.
        bool loaded = true;
        const bool held = kestrin::test::HeldByPipe(fifo, [&] {
            QString description;
            QString remark;
            loaded = run.PrepareBuffer(fifo, &description, &remark);
        });
        EXPECT_FALSE(loaded);
        EXPECT_FALSE(held) << "the reader waited in the pipe's open";
    }
}

TEST_F(ImageTest, ModuleTables)
{
    // Inner and outer addresses are mixed on purpose. Inner modules become plain blocks without
    // headers, in table order, while the outer ones are gathered into one block at the end of the
    // chain.
    const std::vector<Module> modules = {
        {0xA0020000u, RandomBytes(40, 6), 0x1111},
        {0x3000, RandomBytes(30, 7)},
        {0xA0010000u, RandomBytes(50, 8), 0x2222},
        {0x00090000u, RandomBytes(20, 9)},
    };
    ASSERT_TRUE(Binary(ModuleTable(modules)));
    ASSERT_EQ(ChainLength(), 3);
    // Even the module at 0x3000, which would fit the main block, is chained when it comes from a
    // table, so the main image stays empty.
    EXPECT_FALSE(run.mainImage.HoldsData());
    EXPECT_EQ(run.GetBuffer(1)->address, 0x3000u);
    EXPECT_EQ(BlockBytes(run.GetBuffer(1)), modules[1].data);
    EXPECT_EQ(run.GetBuffer(2)->address, 0x90000u);
    EXPECT_EQ(BlockBytes(run.GetBuffer(2)), modules[3].data);

    const EPROM_BUFFER* outer = run.GetBuffer(3);
    EXPECT_EQ(outer->address, 0xA0010000u) << "the lowest outer address";
    const QByteArray image = BlockBytes(outer);
    // Two modules of 40 and 50 bytes, each with a 20-byte header, make 130 bytes.
    ASSERT_EQ(image.size(), 40 + 20 + 50 + 20);
    // The gathered block gets a table of its own, so offsets are worked out anew. The 40 data
    // bytes follow two headers at 40 and the next module starts at 80; in the source file they
    // stood at 80 and 150.
    const struct {
        const Module& m;
        uint32_t offset;
    } expected[] = {{modules[0], 40}, {modules[2], 80}};
    for (int i = 0; i < 2; ++i) {
        const char* h = image.constData() + 20 * i;
        EXPECT_EQ(ImageWord(h), MODULE_TABLE_MAGIC);
        EXPECT_EQ(ImageHalf(h + 4), expected[i].m.word) << "copied from the source table";
        EXPECT_EQ(ImageWord(h + 6), expected[i].offset);
        EXPECT_EQ(ImageWord(h + 10), uint32_t(expected[i].m.data.size()));
        EXPECT_EQ(ImageWord(h + 14), expected[i].m.address);
        EXPECT_EQ(image.mid(expected[i].offset, expected[i].m.data.size()), expected[i].m.data);
    }

    QByteArray badCrc = ModuleTable(modules);
    // The last byte of the file belongs to the last module, so the wrong CRC is met only after
    // three good modules, and the whole file must still be refused.
    badCrc[badCrc.size() - 1] = char(badCrc[badCrc.size() - 1] ^ 0x40);
    QByteArray badSize = ModuleTable(modules);
    // Offset 20 is the second table entry and 10 its size field.
    SetImageWord(badSize.data() + 20 + 10, 0x7FFFFFFF);
    TakeStatus();
    EXPECT_FALSE(Binary(badCrc));
    EXPECT_EQ(TakeStatus(), QStringList{Texts.Text(438)});
    EXPECT_FALSE(Binary(badSize));
    EXPECT_EQ(TakeStatus(), QStringList{Texts.Text(437)});
}

// Data that does not fit below 2^32, page by page as the run copies it, is
// refused: its later pages would wrap to address 0.
TEST_F(ImageTest, DataPastTheTopOfTheAddressSpaceIsRefused)
{
    // These records fill 0xFFFFF000 to 0xFFFFFFFF without a gap and become one module. The 4096
    // bytes alone would fit, but the 20-byte header in front of them pushes the block past 2^32.
    QByteArray topOfSegment = UpperRecord(0xFFFF);
    for (uint32_t at = 0xF000; at < 0x10000; at += 16)
        topOfSegment += HexRecord(0, uint16_t(at), RandomBytes(16, at));
    struct Row {
        const char* name;
        QByteArray file;
        bool binary;
        bool ok;
    };
    // The header counts in the accepted case as well: 20 + 8172 bytes from 0xFFFFE000 end at
    // exactly 2^32, which is still allowed.
    const Row rows[] = {
        {"record across 2^32", UpperRecord(0xFFFF) + HexRecord(0, 0xFFF8, RandomBytes(16)) + EndRecord(), false, false},
        {"the top of segment 0xFFFF with its header", topOfSegment + EndRecord(), false, false},
        {"a record in the last pages", UpperRecord(0xFFFF) + HexRecord(0, 0xE000, RandomBytes(16)) + EndRecord(), false, true},
        {"module of 8 KB at 0xFFFFF000", ModuleTable({{0xFFFFF000u, RandomBytes(8192, 3)}}), true, false},
        {"module that ends at 2^32", ModuleTable({{0xFFFFE000u, RandomBytes(8192 - 20, 4)}}), true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.binary ? Binary(row.file) : Hex(row.file), row.ok);
        TakeStatus();
    }
}

// The bytes a table places and the CRCs it costs stay within the file: data
// may overlap neither the table nor other modules, and every size is checked
// before the first CRC.
TEST_F(ImageTest, ModuleTablesStayWithinTheirFile)
{
    const std::vector<Module> two = {{0xA0000000u, RandomBytes(1000, 14)}, {0xA0010000u, RandomBytes(600, 15)}};
    const QByteArray good = ModuleTable(two);
    ASSERT_TRUE(Binary(good));

    // Many headers naming the same data (the second table entry copied).
    QByteArray sameData = good.left(20);
    // Makes 501 equal headers in all. The table is then 10020 bytes long, and every offset is set
    // to that value, so 1000 bytes of data would be placed and summed 501 times.
    for (int i = 0; i < 500; ++i)
        sameData += good.mid(0, 20);
    const uint32_t dataAt = uint32_t(sameData.size());
    for (int i = 0; i * 20 < sameData.size(); ++i)
        SetImageWord(sameData.data() + 20 * i + 6, dataAt);
    sameData += two[0].data;
    QByteArray overlapping = good;
    // The second module now covers 540 to 1140 while the first covers 40 to 1040. Both lie within
    // the file of 1640 bytes, so a check against the file size alone would accept them.
    SetImageWord(overlapping.data() + 20 + 6, 40 + 500); // inside the first module's data
    SetImageWord(overlapping.data() + 20 + 10, 600);
    QByteArray intoTheTable = good;
    // The range 20 to 60 takes in the second header and the first 20 bytes of module data.
    SetImageWord(intoTheTable.data() + 20 + 6, 20); // the second header is its data
    SetImageWord(intoTheTable.data() + 20 + 10, 40);
    QByteArray crcThenSize = good;
    // Byte 40 is the first module's first data byte. Its CRC is wrong, yet the answer must be text
    // 437 for the second module's size, which proves the order of the checks.
    crcThenSize[40] = char(crcThenSize[40] ^ 1);
    SetImageWord(crcThenSize.data() + 20 + 10, 0x7FFFFFFF);
    struct Row {
        const char* name;
        QByteArray file;
        int text;
    } rows[] = {
        {"headers naming the same data", sameData, 437},
        {"modules overlapping", overlapping, 437},
        {"module data inside the table", intoTheTable, 437},
        {"a wrong size after a wrong CRC", crcThenSize, 437},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TakeStatus();
        EXPECT_FALSE(Binary(row.file));
        EXPECT_EQ(TakeStatus(), QStringList{Texts.Text(short(row.text))});
        // A refused table must not leave some of its modules behind in the chain.
        EXPECT_EQ(ChainLength(), 0);
    }
}

// Loads whole files through PrepareBuffer, so the finishing steps run on the parsed blocks. Tests
// here therefore see padded and merged outer blocks.
class ChainTest : public ImageTest {
protected:
    // Two HEX files as one: the first one's end record dropped.
    static QByteArray Join(const QByteArray& a, const QByteArray& b) { return a.left(a.size() - EndRecord().size()) + b; }
    // An inner image starting at 0 that names its start at 0x28.
    QByteArray Inner(uint32_t size, uint32_t imageStart, bool signature = true)
    {
        // The fixed seed gives the same bytes on each call, so a test can build the image again to
        // get the expected content. The size must reach past 0x2C, as words are written at 0x20
        // and 0x28.
        QByteArray bytes = RandomBytes(size, 11);
        if (signature)
            SetImageWord(bytes.data() + 0x20, 0x3AD0C4F2u);
        SetImageWord(bytes.data() + 0x28, imageStart);
        return bytes;
    }
    bool Load(const QByteArray& hex)
    {
        return run.PrepareBuffer(Write("image.hex", hex), nullptr, nullptr);
    }
};

TEST_F(ChainTest, FirstChainedHeaderIsCopiedBehindTheImageStart)
{
    const QByteArray inner = Inner(0x400, 0x100);
    const QByteArray outer = RandomBytes(32, 12);
    ASSERT_TRUE(Load(Join(HexImage(inner), HexImage(outer, 0xA0000000u))));
    const EPROM_BUFFER* first = run.GetBuffer(1);
    ASSERT_NE(first, nullptr);
    // The copy goes to the image start plus 0x40, here 0x100 + 0x40 = 0x140, and is 20 bytes long,
    // so the image is unchanged again from 0x154.
    EXPECT_EQ(MainBytes(0x140, 20), QByteArray(first->data.data, 20));
    EXPECT_EQ(MainBytes(0x154, 0x400 - 0x154), inner.mid(0x154)) << "nothing else changed";
}

TEST_F(ChainTest, Finishing)
{
    const QByteArray outer = HexImage(RandomBytes(16, 13), 0xA0000000u);
    // Image at 0 with outer blocks needs the boot loader's signature.
    const QByteArray unsigned0 = Join(HexImage(Inner(0x100, 0x80, false)), outer);
    EXPECT_FALSE(Load(unsigned0));
    EXPECT_TRUE(responder.boxes.isEmpty()) << "rejected without a message";
    // Without outer blocks no signature is needed.
    EXPECT_TRUE(Load(HexImage(Inner(0x100, 0x80, false))));

    // An empty chain is an internal error with the offsets.
    EXPECT_FALSE(Load(HexRecord(3, 0, Word(0)) + EndRecord()));
    // The type 3 record is valid but carries no image data, so the file parses and leaves nothing
    // to send. The offsets shown are the bounds of an empty main block: start at the largest
    // 32-bit value, end at 0.
    ASSERT_EQ(responder.boxes.size(), 1);
    EXPECT_TRUE(responder.boxes[0].text.contains("SCENARIO_CONTEXT::PrepareBuffer"));
    EXPECT_TRUE(responder.boxes[0].text.contains(QStringLiteral("(Start=4294967295, End=0)")));

    // A start word near 4 GB must not wrap into the block.
    responder.boxes.clear();
    const QByteArray wrapping = Join(HexImage(Inner(0x100, 0xFFFFFFF0u)), outer);
    ASSERT_TRUE(Load(wrapping));
    // 0xFFFFFFF0 + 0x40 wraps to 0x30 in 32 bits, so a wrapped copy would show up here. The load
    // itself succeeds and the header is just not copied.
    EXPECT_EQ(MainBytes(0x30, 0x20), Inner(0x100, 0xFFFFFFF0u).mid(0x30, 0x20));
}

// The outer flash is written in whole 4 KB pages from page boundaries: a
// block inside a page is padded with the erased value, blocks sharing a
// page become one.
TEST_F(ChainTest, OuterBlocksAreWholePagesAndShareNone)
{
    const QByteArray inner = HexImage(Inner(0x100, 0x80));
    const QByteArray a = RandomBytes(64, 21);
    const QByteArray b = RandomBytes(64, 22);
    // The expected form of one outer run: a header with data offset 20, then the data. The address
    // in it is that of the run, not of the page it is padded to.
    const auto module = [](const QByteArray& bytes, uint32_t address) {
        return Word(MODULE_TABLE_MAGIC) + Half(0xBD01) + Word(20) + Word(uint32_t(bytes.size())) + Word(address)
            + Half(CalcCrc16(bytes.constData(), uint32_t(bytes.size()))) + bytes;
    };
    // Starts from erased bytes and lays each part over them at its offset in the block, so all
    // padding is 0xFF.
    const auto page = [](std::initializer_list<std::pair<int, QByteArray>> parts, int size = 4096) {
        QByteArray bytes(size, '\xff');
        for (const auto& part : parts)
            bytes.replace(part.first, int(part.second.size()), part.second);
        return bytes;
    };
    // The higher run comes first in the file, yet the merged block starts at the page's start with
    // each module at its own offset.
    ASSERT_TRUE(Load(Join(Join(inner, HexImage(a, 0xA0000800u)), HexImage(b, 0xA0000000u))));
    ASSERT_EQ(ChainLength(), 1);
    EXPECT_EQ(run.GetBuffer(1)->address, 0xF0000000u);
    EXPECT_EQ(BlockBytes(run.GetBuffer(1)).toHex(),
              page({{0, module(b, 0xA0000000u)}, {0x800, module(a, 0xA0000800u)}}).toHex());

    // Pages apart: each block on its own, from its page's start.
    ASSERT_TRUE(Load(Join(Join(inner, HexImage(a, 0xA0001010u)), HexImage(b, 0xA0003000u))));
    ASSERT_EQ(ChainLength(), 2);
    EXPECT_EQ(run.GetBuffer(1)->address, 0xA0001000u);
    EXPECT_EQ(BlockBytes(run.GetBuffer(1)), page({{0x10, module(a, 0xA0001010u)}}));
    EXPECT_EQ(run.GetBuffer(2)->address, 0xA0003000u);
    EXPECT_EQ(BlockBytes(run.GetBuffer(2)), page({{0, module(b, 0xA0003000u)}}));

    // A module reaching into the page of the next one takes it in.
    const QByteArray c = RandomBytes(5000, 23);
    // The module takes 20 + 5000 = 5020 bytes and so ends in the second page, where the other run
    // starts at 0x1C00. Sharing that page joins them into one block of two pages, 8192 bytes.
    ASSERT_TRUE(Load(Join(Join(inner, HexImage(c, 0xA0000000u)), HexImage(b, 0xA0001C00u))));
    ASSERT_EQ(ChainLength(), 1);
    EXPECT_EQ(BlockBytes(run.GetBuffer(1)), page({{0, module(c, 0xA0000000u)}, {0x1C00, module(b, 0xA0001C00u)}}, 8192));

    // One byte in each of 3,000 pages would take 12 MB: refused as too large.
    QByteArray sparse = inner.chopped(EndRecord().size());
    for (uint32_t k = 0; k < 3000; ++k) {
        if (k % 16 == 0)
            sparse += UpperRecord(uint16_t(0xA000 + k / 16));
        // The low four bits of k choose the page in a 64 KB segment and the rest the segment: k =
        // 17 gives segment 0xA001, offset 0x1000.
        sparse += HexRecord(0, uint16_t(k % 16 * 4096), "x");
    }
    TakeStatus();
    EXPECT_FALSE(Load(sparse + EndRecord()));
    const QStringList status = TakeStatus();
    ASSERT_EQ(status.size(), 1);
    // The text is compared only up to its first parenthesis, because the size given to Format here
    // is just a placeholder.
    EXPECT_TRUE(status[0].startsWith(kestrin::WithoutLineBreaks(Texts.Format(15, Path("image.hex"), 0u)).section('(', 0, 0)))
        << status[0].toStdString();
}

// Shapes that meet in one page: the two windows of the outer flash, a run
// over a page edge, records written twice. Each page holds what writing the
// runs one after the other leaves; the block keeps the first run's window.
TEST_F(ChainTest, OuterRunsMeetingInAPage)
{
    const QByteArray inner = HexImage(Inner(0x100, 0x80));
    const QByteArray a = RandomBytes(64, 31);
    const QByteArray b = RandomBytes(64, 32);
    // Lays the runs over erased bytes in the order given, so a later run overwrites an earlier one
    // where they meet. Each header keeps the address its run had in the file, in whichever window
    // that was.
    const auto modulePage = [](std::initializer_list<std::pair<uint32_t, QByteArray>> runs, int size) {
        QByteArray bytes(size, '\xff');
        for (const auto& run : runs) {
            const QByteArray module = Word(MODULE_TABLE_MAGIC) + Half(0xBD01) + Word(20)
                + Word(uint32_t(run.second.size())) + Word(run.first)
                + Half(CalcCrc16(run.second.constData(), uint32_t(run.second.size()))) + run.second;
            bytes.replace(int(run.first % 4096), int(module.size()), module);
        }
        return bytes;
    };
    // Page 0 is the exception to keeping the first run's window: it is placed at 0xF0000000 even
    // when the first run names 0xA0000100. In the page edge row, 0xFF0 + 20 + 64 = 4164 bytes, so
    // the block needs a second page.
    struct Row {
        const char* name;
        QByteArray hex;
        uint32_t address;
        QByteArray bytes;
    } rows[] = {
        {"the outer flash, then its alias", Join(Join(inner, HexImage(a, 0xA0001100u)), HexImage(b, 0xF0001800u)),
         0xA0001000u, modulePage({{0xA0001100u, a}, {0xF0001800u, b}}, 4096)},
        {"the alias, then the outer flash", Join(Join(inner, HexImage(a, 0xF0001100u)), HexImage(b, 0xA0001800u)),
         0xF0001000u, modulePage({{0xF0001100u, a}, {0xA0001800u, b}}, 4096)},
        {"both windows in page 0", Join(Join(inner, HexImage(a, 0xA0000100u)), HexImage(b, 0xF0000800u)),
         0xF0000000u, modulePage({{0xA0000100u, a}, {0xF0000800u, b}}, 4096)},
        {"a run over a page edge", Join(inner, HexImage(a, 0xA0002FF0u)), 0xA0002000u,
         modulePage({{0xA0002FF0u, a}}, 8192)},
        {"a record written twice: the later one stays",
         Join(inner, UpperRecord(0xA000) + HexRecord(0, 0x1000, QByteArray(16, 'A')) + HexRecord(0, 0x1000, QByteArray(16, 'B'))
                         + EndRecord()),
         0xA0001000u, modulePage({{0xA0001000u, QByteArray(16, 'B')}}, 4096)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Load(row.hex));
        ASSERT_EQ(ChainLength(), 1);
        EXPECT_EQ(run.GetBuffer(1)->address, row.address);
        EXPECT_EQ(BlockBytes(run.GetBuffer(1)).toHex(), row.bytes.toHex());
    }

    // A run at the alias's last page taking in one of the outer flash that
    // reaches on: the merged block must not run past 2^32 into the inner flash.
    ASSERT_TRUE(Load(Join(Join(inner, HexImage(a, 0xFFFFF000u)), HexImage(RandomBytes(8192, 33), 0xAFFFF800u))));
    ASSERT_EQ(ChainLength(), 1);
    // The sum is taken in 64 bits, as it could wrap in 32 and hide the overrun.
    EXPECT_LE(uint64_t(run.GetBuffer(1)->address) + run.GetBuffer(1)->Size(), 0x100000000ull);
    // The second run needs 0x800 + 20 + 8192 = 10260 bytes from its page's start, which is three
    // pages. From 0xFFFFF000 only one page is left below 2^32, so the block has to take the other
    // window's address.
    EXPECT_EQ(run.GetBuffer(1)->address, 0xAFFFF000u);

    // One byte in each of 2,441 pages still fits the limit; one page more does not.
    for (const uint32_t pages : {2441u, 2442u}) {
        SCOPED_TRACE(pages);
        QByteArray sparse = inner.chopped(EndRecord().size());
        for (uint32_t k = 0; k < pages; ++k) {
            if (k % 16 == 0)
                sparse += UpperRecord(uint16_t(0xA000 + k / 16));
            sparse += HexRecord(0, uint16_t(k % 16 * 4096 + 7), "x");
        }
        TakeStatus();
        const bool loaded = Load(sparse + EndRecord());
        // 2441 pages are 9,998,336 bytes and 2442 are 10,002,432, so the limit lies between them.
        // It applies to the padded size, not to the few bytes in the file.
        EXPECT_EQ(loaded, pages * 4096 <= MAX_IMAGE_FILE);
        if (loaded) {
            // The pages touch but none is shared, so each stays a block of its own.
            EXPECT_EQ(ChainLength(), int(pages));
        }
        EXPECT_EQ(TakeStatus().size(), loaded ? 0 : 1);
    }
}

TEST_F(ChainTest, ShortFirstChainedBlockIsCopiedAsFarAsItReaches)
{
    // A module table whose first module lies below the outer flash gives a
    // chained block of 4 bytes: only those 4 may be copied.
    QByteArray inner = Inner(0x200, 0x100);
    // The address lies above the main block and below the outer flash, so the block gets no header
    // and holds just the four data bytes.
    const std::vector<Module> modules = {{0x90000, "WXYZ"}};
    run.ResetBuffers();
    QByteArray table = ModuleTable(modules);
    table.append('\0');
    ASSERT_TRUE(run.AddFileToEPROM(table.data(), uint32_t(table.size()), true));
    WriteFile(Path("inner.bin"), inner);
    // Load the inner image on top through the run's own loader of packages.
    kestrin::ZipPacket.Clear();
    // The zero byte appended for the direct load above is left out of the package entry.
    ASSERT_TRUE(kestrin::ZipPacket.AddFile(table.constData(), uint32_t(table.size() - 1), "modules.bfi"));
    ASSERT_TRUE(kestrin::ZipPacket.AddFile(inner.constData(), uint32_t(inner.size()), "inner.bin"));
    ASSERT_TRUE(kestrin::ZipPacket.SaveToFile(Path("p.vzq")));
    ASSERT_TRUE(run.PrepareBuffer(Path("p.vzq"), nullptr, nullptr));
    // The image starts at 0x100, so the copy goes to 0x140. It must stop after four bytes although
    // a header would take 20.
    EXPECT_EQ(MainBytes(0x140, 4), QByteArray("WXYZ"));
    EXPECT_EQ(MainBytes(0x144, 16), inner.mid(0x144, 16)) << "nothing read past the short block";
}

TEST_F(ChainTest, VectorWordsSumToZeroForAnImageInSectorZero)
{
    // The start address decides: anything in the first 4 KB counts as sector 0, even when the
    // image does not cover the vector words itself.
    struct Row {
        const char* name;
        uint32_t at;
        bool patched;
    } rows[] = {{"at 0", 0, true}, {"inside sector 0", 0x800, true}, {"sector 1", 0x1000, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray bytes = RandomBytes(0x40, 14);
        ASSERT_TRUE(Load(HexImage(bytes, row.at)));
        // The sum of the eight words wraps at 32 bits by design. For the image at 0x800 the words
        // start out erased and would add up to 0xFFFFFFF8, so a sum of zero proves that one was
        // written.
        uint32_t sum = 0;
        for (int i = 0; i < 8; ++i)
            sum += ImageWord(run.mainImage.data.data + 4 * i);
        if (row.patched)
            EXPECT_EQ(sum, 0u);
        else
            EXPECT_EQ(MainBytes(0, 0x20), QByteArray(0x20, char(0xFF)));
    }
}

// 0x4B37 is the well-known check value of the Modbus CRC-16 for these nine digits. With no data
// the start value 0xFFFF comes back, and the null pointer is not read.
TEST(LoadingHelpers, Crc16)
{
    EXPECT_EQ(CalcCrc16("123456789", 9), 0x4B37);
    EXPECT_EQ(CalcCrc16(nullptr, 0), 0xFFFF);
    const uint16_t swapped = Crc16Swapped(reinterpret_cast<const uint8_t*>("123456789"), 9);
    // Half writes the low byte first, so the swapped value puts the high byte of the CRC first in
    // the file, as single-module headers store it.
    QByteArray header = Word(9) + Half(swapped);
    EXPECT_EQ(header.toHex(), QByteArray("090000004b37")) << "length, then 4B 37";
}

TEST(LoadingHelpers, FlashSectors)
{
    // The rows sit on the sector edges: eight sectors of 4 KB, then 32 KB ones from 0x8000 to
    // 0x77FFF, then 4 KB ones again up to 0x7DFFF. From 0x7E000 on every address gives 28, one
    // past the last sector.
    const struct {
        uint32_t address;
        int sector;
    } rows[] = {{0, 0}, {0xFFF, 0}, {0x1000, 1}, {0x7FFF, 7}, {0x8000, 8}, {0xFFFF, 8}, {0x10000, 9},
                {0x77FFF, 21}, {0x78000, 22}, {0x7DFFF, 27}, {0x7E000, 28}, {0xFFFFFFFFu, 28}};
    for (const auto& row : rows)
        EXPECT_EQ(GetFlashSector(row.address), row.sector) << std::hex << row.address;
}

// Codes outside each table, negative ones included, must give a fixed text, so a caller can show
// any code without checking it first.
TEST(LoadingHelpers, CodeTexts)
{
    EXPECT_EQ(FileSendSectionText(0), "Setting of TFT mode...");
    EXPECT_EQ(FileSendSectionText(4), "Procedure complete successfully");
    EXPECT_EQ(FileSendSectionText(5), "Unnamed section...");
    EXPECT_EQ(FileSendSectionText(-1), "Unnamed section...");
    EXPECT_EQ(FileTransferErrorText(0), "Ok");
    EXPECT_EQ(FileTransferErrorText(10), "No SD CARD in Navigator");
    EXPECT_EQ(FileTransferErrorText(11), "Unnamed error");
    SCENARIO_CONTEXT run;
    const struct {
        uint32_t stage;
        const char* text;
    } stages[] = {{0, "Connection to Navigator..."}, {2, "Erasing of Navigator flash memory..."},
                  {7, "Erasing of Navigator flash memory..."}, {8, "Writing of extra modules to Navigator..."},
                  {13, "Programming complete successfully"}, {14, "Unnamed section..."}};
    for (const auto& row : stages) {
        run.stage = row.stage;
        EXPECT_EQ(ProgrammingSectionText(run), row.text) << row.stage;
    }
}

TEST_F(ImageTest, NextBufferWalksTheChainedBlocksInStagesEightAndNine)
{
    // The gap between the two pieces gives two blocks. Loading without PrepareBuffer leaves them
    // unpadded, so the second is 20 + 2 = 22 bytes, the size the progress text names.
    ASSERT_TRUE(Hex(UpperRecord(0xA000) + HexRecord(0, 0, "abcd") + HexRecord(0, 0x2000, "ef") + EndRecord()));
    std::vector<std::pair<int, QString>> calls;
    run.progress = [&](int code, const QString& text) { calls.emplace_back(code, text); };
    // In a stage that does not send chained blocks the call must change nothing and report
    // nothing.
    run.stage = 3;
    EXPECT_FALSE(run.NextBuffer());
    EXPECT_TRUE(calls.empty());
    run.stage = SCENARIO_STAGE_EXTRA_WRITE;
    run.current = run.GetBuffer(1);
    ASSERT_TRUE(run.NextBuffer());
    EXPECT_EQ(run.current, run.GetBuffer(2));
    // Moving on closes the section of the finished block, opens one for the next and then sets
    // progress back to 0, in that order.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].first, PROGRESS_SECTION_DONE);
    EXPECT_EQ(calls[1].first, PROGRESS_SECTION_START);
    EXPECT_EQ(calls[1].second, "Writing of extra modules to Navigator... (size: 22, offset: 0xA0002000)");
    EXPECT_EQ(calls[2].first, 0);
    // At the end of the chain the call returns false and rewinds, so the next stage can walk the
    // same blocks from the first one again.
    EXPECT_FALSE(run.NextBuffer());
    EXPECT_EQ(run.bufferIndex, 1);
    EXPECT_EQ(run.current, run.GetBuffer(1)) << "back to the first chained block";
}

} // namespace
