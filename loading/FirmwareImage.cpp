/*
 * Turns a firmware file, plain or packaged, into a chain of memory blocks laid out by flash
 * address, and loads files for the data file transfer. PrepareBuffer empties the chain and feeds
 * each file to AddFileToEPROM, which parses HEX records, module tables or raw bytes and hands the
 * pieces to PlaceData; finishChain then patches the main block and rounds the blocks behind it to
 * whole flash pages. The main block collects inner flash bytes at their own addresses, other
 * pieces hang behind it through next, and m_tail caches the chain's end. Package reading goes
 * through the shared objects kestrin::ZipPacket and Zip, so a nested load replaces what an outer
 * loop was searching.
 */
#include "loading/FirmwareImage.h"

#include "library/Conversions.h"
#include "library/MessagesSystem.h"
#include "library/Paths.h"
#include "library/Quickzippacket.h"
#include "library/SystemErrors.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/VorelPacket.h"
#include "loading/ZipArchive.h"
#include "platform/TextCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using kestrin::Texts;

namespace {

// Expected at offset 0x20 of a main block that starts at address 0; finishChain refuses a chained
// image without it, because it next reads the image's start address from offset 0x28.
constexpr uint32_t BOOT_SIGNATURE = 0x3AD0C4F2u;
// Four bytes of data length followed by two bytes of CRC, filled in at the end of LoadSendFile.
constexpr int RESOURCE_HEADER = 6;

// OpenFailed also covers a path that opens but is not a regular file. TooLarge comes with the file
// size stored but no last error, so its caller words the message from the size.
enum class FileRead { Ok, OpenFailed, TooLarge, ReadFailed };

// The whole file behind `header` zero bytes, plus one free byte when asked;
// the thread's last error tells why it failed.
FileRead ReadWholeFile(const QString& path, int header, bool spareByte, QByteArray& out, uint64_t* fileSize)
{
    // Both results are reset before the open, so a failed open leaves an empty buffer and a size
    // of zero.
    out.clear();
    *fileSize = 0;
    // Not blocking: a named pipe's open would wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        kestrin::SetLastError(kestrin::ErrorFromErrno(errno));
        return FileRead::OpenFailed;
    }
    struct stat st {};
    // The type is checked on the open descriptor, not on the path, so the file that was checked is
    // the one that gets read.
    const bool statted = ::fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        // When fstat succeeds on something that is not a regular file, errno says nothing about
        // it, so a fixed error code stands in.
        kestrin::SetLastError(statted ? kestrin::ERROR_ACCESS_DENIED : kestrin::ErrorFromErrno(errno));
        ::close(fd);
        return FileRead::OpenFailed;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *fileSize = uint64_t(st.st_size);
    if (*fileSize > MAX_IMAGE_FILE) {
        ::close(fd);
        return FileRead::TooLarge;
    }
    // Zero filling supplies both the header space and the spare byte: a 100-byte file gives 106
    // bytes with a header of 6 and no spare, or 101 bytes with no header and a spare.
    out = QByteArray(qsizetype(header + *fileSize + (spareByte ? 1 : 0)), '\0');
    uint64_t got = 0;
    while (got < *fileSize) {
        const ssize_t n = ::read(fd, out.data() + header + got, size_t(*fileSize - got));
        if (n < 0 && errno == EINTR)
            continue;
        // A read of 0 bytes before the expected size means the file shrank after fstat. It sets no
        // errno, hence the separate read fault code.
        if (n <= 0) {
            kestrin::SetLastError(n < 0 ? kestrin::ErrorFromErrno(errno) : kestrin::ERROR_READ_FAULT);
            break;
        }
        got += uint64_t(n);
    }
    ::close(fd);
    // A partial read is dropped whole, so callers get either the complete file or an empty buffer.
    if (got != *fileSize) {
        out.clear();
        return FileRead::ReadFailed;
    }
    kestrin::SetLastError(0);
    return FileRead::Ok;
}

// Goes by the extension alone, in either case of letters; whether the contents really are a
// package shows when LoadSendFile opens them.
bool IsPackageName(const QString& name)
{
    return name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)
        || name.endsWith(QLatin1String(".vzq"), Qt::CaseInsensitive);
}

bool SendFileRunning()
{
    TData* data = TData::Instance();
    return data && data->GetOperationState(OP_SEND_DATA_FILE) == OP_ACTION_START;
}

} // namespace

// While a data file send is running the text goes into an error box; otherwise, or when there is
// no data module yet, it goes to the message system.
void ShowSendError(const QString& text)
{
    TData* data = TData::Instance();
    if (data && data->GetOperationState(OP_SEND_DATA_FILE) == OP_ACTION_START)
        Texts.MessageBoxText(text, 6, kestrin::MB_ICONERROR);
    else
        kestrin::MessagesSystem.Show(text);
}

// Exchanges the two bytes of Crc16Swapped, so 0x1234 there becomes 0x3412 here. Module table
// headers store this order, while single modules and the resource header use the swapped value
// directly.
uint16_t CalcCrc16(const void* data, uint32_t length)
{
    const uint16_t swapped = Crc16Swapped(static_cast<const uint8_t*>(data), length);
    return uint16_t((swapped >> 8) | (swapped << 8));
}

// Finds the first sector whose last address is not below the given one: 0x7FFF gives 7, 0x8000
// gives 8. An address above 0x7DFFF gives 28, one past the last sector, so callers that index by
// the result must check it.
int GetFlashSector(uint32_t address)
{
    static constexpr uint32_t lastAddress[28] = {
        0xFFF,   0x1FFF,  0x2FFF,  0x3FFF,  0x4FFF,  0x5FFF,  0x6FFF,  0x7FFF,  0xFFFF,  0x17FFF,
        0x1FFFF, 0x27FFF, 0x2FFFF, 0x37FFF, 0x3FFFF, 0x47FFF, 0x4FFFF, 0x57FFF, 0x5FFFF, 0x67FFF,
        0x6FFFF, 0x77FFF, 0x78FFF, 0x79FFF, 0x7AFFF, 0x7BFFF, 0x7CFFF, 0x7DFFF,
    };
    return int(std::lower_bound(std::begin(lastAddress), std::end(lastAddress), address) - std::begin(lastAddress));
}

// Sectors 0 to 3 are kept out whatever the main block holds. With a main block ending at 0x10000
// its last byte, 0xFFFF, lies in sector 8, so the result is 9.
uint32_t FirstSectorBehindInnerImage(const SCENARIO_CONTEXT& run)
{
    uint32_t first = 4;
    if (run.mainImage.HoldsData())
        first = std::max<uint32_t>(first, uint32_t(GetFlashSector(run.mainImage.end - 1)) + 1);
    return first;
}

namespace {
// A package that builds more than one file may hold is refused in words.
bool RefuseTooLarge(const QString& name, uint64_t bytes)
{
    // The count is clamped to 32 bits because the format takes an unsigned; the fixed false lets
    // callers refuse and return in one statement.
    kestrin::MessagesSystem.Show(Texts.Format(15, name, unsigned(std::min<uint64_t>(bytes, 0xFFFFFFFFu))));
    return false;
}
} // namespace

namespace {
constexpr uint32_t OUTER_PAGE = 4096;
// A second address window onto the same outer flash. OuterOffset brings both windows to one
// zero-based offset, so blocks addressed through different windows can still be found to share a
// page.
constexpr uint32_t OUTER_ALIAS_ADDRESS = 0xF0000000u;

// Blocks from RESOURCES_ADDRESS up to the alias window count as neither inner nor outer, so
// WholeFlashPages leaves a resources block at its own size and address.
bool InOuterFlash(const EPROM_BUFFER& block)
{
    return block.HoldsData() && block.address >= OUTER_FLASH_ADDRESS
        && (block.address < RESOURCES_ADDRESS || block.address >= OUTER_ALIAS_ADDRESS);
}

// 0xF0001000 and OUTER_FLASH_ADDRESS + 0x1000 both give 0x1000.
uint32_t OuterOffset(uint32_t address)
{
    return address - (address >= OUTER_ALIAS_ADDRESS ? OUTER_ALIAS_ADDRESS : OUTER_FLASH_ADDRESS);
}

// Inner flash written by the navigator's boot loader (its modules).
bool InInnerFlash(const EPROM_BUFFER& block) { return block.HoldsData() && block.address < OUTER_FLASH_ADDRESS; }

// Where a chained block lies on the page grid of its flash.
uint64_t PageOffset(const EPROM_BUFFER& block)
{
    // The 64-bit result lets the caller add a block's end without wrapping.
    return InInnerFlash(block) ? block.address : OuterOffset(block.address);
}

// Every copy of the navigator's boot loader takes a whole page from RAM,
// and the outer flash erases a whole page as it programs it: a block that
// starts inside a page, ends inside one or shares one with another block
// would lose the bytes around it (or, in the inner flash, get what RAM
// holds there). Blocks become whole pages from a page boundary, those that
// share a page one block, the erased value wherever no block has a byte.
bool WholeFlashPages(EPROM_BUFFER& main, const QString& name)
{
    // One chained block as an inclusive range of pages. The index leads back to its place in the
    // chain once sorting has changed the order.
    struct Span {
        bool inner;
        uint64_t first; // pages of its flash
        uint64_t last;
        size_t index;   // in the chain
        size_t group = 0;
    };
    std::vector<EPROM_BUFFER*> chain;
    std::vector<Span> spans;
    uint64_t total = 0;
    for (EPROM_BUFFER* block = main.next; block; block = block->next) {
        const bool inner = InInnerFlash(*block);
        if (inner || InOuterFlash(*block)) {
            const uint64_t at = PageOffset(*block);
            // The last page is that of the last byte held, hence the minus one: a block at offset
            // 0x1800 with end 0x1000 reaches 0x27FF and covers pages 1 to 2.
            spans.push_back({inner, at / OUTER_PAGE, (at + block->end - 1) / OUTER_PAGE, chain.size()});
        } else {
            // Blocks of neither flash are not rounded, but their size still counts towards the
            // limit checked below.
            total += block->Size();
        }
        chain.push_back(block);
    }
    if (spans.empty())
        return true;
    // Inner blocks come first, then rising first pages, so a block that shares a page with earlier
    // ones always meets them in the last group. The grouping below compares with that group alone
    // and depends on this order.
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.inner != b.inner ? a.inner : a.first < b.first;
    });
    struct Group {
        bool inner;
        uint64_t first;
        uint64_t last;
        size_t lead; // chain index of the member met first in the chain
        bool whole;  // one block that already is whole pages
    };
    std::vector<Group> groups;
    for (Span& span : spans) {
        const EPROM_BUFFER& block = *chain[span.index];
        const bool whole = block.start == 0 && block.address % OUTER_PAGE == 0 && block.end % OUTER_PAGE == 0;
        // Only a shared page joins a group; touching pages do not. Pages 0-1 and 1-2 become one
        // group 0-2, while 0-1 and 2-3 stay two groups.
        if (!groups.empty() && groups.back().inner == span.inner && span.first <= groups.back().last) {
            Group& g = groups.back();
            g.last = std::max(g.last, span.last);
            g.lead = std::min(g.lead, span.index);
            g.whole = false;
        } else {
            groups.push_back({span.inner, span.first, span.last, span.index, whole});
        }
        span.group = groups.size() - 1;
    }
    // The limit is applied to the rounded sizes before anything is allocated, since many small
    // scattered blocks can grow a great deal when each becomes a whole page.
    for (const Group& g : groups)
        total += (g.last - g.first + 1) * OUTER_PAGE;
    if (total > MAX_IMAGE_FILE)
        return RefuseTooLarge(name, total);
    if (std::all_of(groups.begin(), groups.end(), [](const Group& g) { return g.whole; }))
        return true;

    // A null entry marks a group that is already whole pages; its block stays in the chain as it
    // is.
    std::vector<EPROM_BUFFER*> merged(groups.size(), nullptr);
    std::vector<size_t> groupOf(chain.size(), SIZE_MAX);
    for (const Span& span : spans)
        groupOf[span.index] = span.group;
    for (size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].whole)
            continue;
        const uint32_t base = uint32_t(groups[g].first * OUTER_PAGE);
        if (groups[g].inner) {
            auto* block = new EPROM_BUFFER(uint32_t((groups[g].last - groups[g].first + 1) * OUTER_PAGE), base);
            block->start = 0;
            block->end = block->Size();
            merged[g] = block;
            continue;
        }
        // The alias ends at 2^32: a group it cannot hold goes through the
        // outer flash's own window, or its last pages would wrap to address 0.
        const bool aliasHolds = uint64_t(OUTER_ALIAS_ADDRESS) + (groups[g].last + 1) * OUTER_PAGE <= 0x100000000ull;
        // The window of the member met first in the chain decides for the whole group. A lead at
        // 0xF0002000 with pages 2 to 3 keeps the merged block at 0xF0002000.
        const uint32_t window = chain[groups[g].lead]->address >= OUTER_ALIAS_ADDRESS && aliasHolds
            ? OUTER_ALIAS_ADDRESS
            : OUTER_FLASH_ADDRESS;
        // Page 0 keeps clear of the outer flash's first word, as placing does.
        auto* block = new EPROM_BUFFER(uint32_t((groups[g].last - groups[g].first + 1) * OUTER_PAGE),
                                       base == 0 ? OUTER_ALIAS_ADDRESS : window + base);
        block->start = 0;
        block->end = block->Size();
        merged[g] = block;
    }
    // Members in chain order: where two overlap, the later one wins, as
    // writing them one after the other would leave it.
    for (size_t i = 0; i < chain.size(); ++i) {
        const size_t g = groupOf[i];
        if (g == SIZE_MAX || !merged[g])
            continue;
        const EPROM_BUFFER& from = *chain[i];
        // Translates a member's first held byte into the merged block: a block at offset 0x1800
        // with start 0, in a group beginning at page 1, lands at 0x800. Nothing is filled here, so
        // gaps keep what the EPROM_BUFFER constructor put there.
        const uint64_t at = PageOffset(from) - groups[g].first * OUTER_PAGE + from.start;
        memcpy(merged[g]->data.data + at, from.data.data + from.start, from.end - from.start);
    }
    // Each group takes its first member's place in the chain.
    EPROM_BUFFER* tail = &main;
    // The chain is linked again from the saved pointers. Each next is cut first, so that no
    // surviving block points at one deleted in this loop.
    main.next = nullptr;
    for (size_t i = 0; i < chain.size(); ++i) {
        EPROM_BUFFER* block = chain[i];
        block->next = nullptr;
        const size_t g = groupOf[i];
        // Members are deleted only now because their bytes were copied in the loop above. The
        // merged block is linked once, at the lead member, and the remaining members just drop
        // out.
        if (g != SIZE_MAX && merged[g]) {
            delete block;
            if (groups[g].lead != i)
                continue;
            block = merged[g];
        }
        tail->next = block;
        tail = block;
    }
    return true;
}
} // namespace

// Marks the sectors touched by chained inner blocks and folds neighbours into runs: sectors 9, 10
// and 12 give {9, 10} and {12, 12}. The result depends on the whole chain, so it must be asked for
// after the chain is finished.
std::vector<SectorRun> InnerModuleSectors(const SCENARIO_CONTEXT& run)
{
    constexpr uint32_t SectorCount = 28;
    bool written[SectorCount] = {};
    for (const EPROM_BUFFER* block = run.mainImage.next; block; block = block->next) {
        if (block->address >= OUTER_FLASH_ADDRESS || !block->HoldsData())
            continue;
        const uint64_t from = uint64_t(block->address) + block->start;
        const uint64_t to = uint64_t(block->address) + block->end - 1;
        const uint32_t a = uint32_t(GetFlashSector(uint32_t(std::min<uint64_t>(from, 0xFFFFFFFFu))));
        const uint32_t b = uint32_t(GetFlashSector(uint32_t(std::min<uint64_t>(to, 0xFFFFFFFFu))));
        // GetFlashSector may return 28 for an address behind the last sector; the second condition
        // keeps that from writing past the array.
        for (uint32_t sector = a; sector <= b && sector < SectorCount; ++sector)
            written[sector] = true;
    }
    std::vector<SectorRun> runs;
    // Never the boot loader's sectors nor those the inner image just got.
    for (uint32_t sector = FirstSectorBehindInnerImage(run); sector < SectorCount; ++sector) {
        if (!written[sector])
            continue;
        if (!runs.empty() && runs.back().last + 1 == sector)
            runs.back().last = sector;
        else
            runs.push_back({sector, sector});
    }
    return runs;
}

// Tries the program's own package format first and an ordinary ZIP with a .qlz entry second. It
// reloads the shared ZipPacket, so it must not be called in the middle of a search on that object.
bool PackageHoldsResources(const QString& fileName)
{
    if (kestrin::ZipPacket.LoadFromFile(fileName)) {
        kestrin::PACKET_FILE_INFO info;
        kestrin::InitFileInfo(&info);
        return kestrin::ZipPacket.FindFirst(kestrin::PACKET_FILE_RESOURCES, &info) >= 0;
    }
    const bool found = Zip.OpenRead(fileName) && !Zip.Find(QStringLiteral("*.qlz")).isEmpty();
    Zip.Close();
    return found;
}

// Stages 0 to 4 map to texts 529 to 533; other values, negative ones included, get the general
// text 513.
QString FileSendSectionText(int stage)
{
    return Texts.Text(short(stage >= 0 && stage <= 4 ? 529 + stage : 513));
}

QString ProgrammingSectionText(const SCENARIO_CONTEXT& run)
{
    // Indexed by stage; stages 2 and 7 share text 516, and a stage from 14 on falls back to 513.
    static constexpr short text[14] = {514, 515, 516, 517, 518, 519, 520, 516, 521, 522, 523, 524, 525, 526};
    return Texts.Text(run.stage < 14 ? text[run.stage] : 513);
}

// One folder serves the whole process: it is made on the first call and QTemporaryDir removes it
// with its contents at exit. If it could not be made the result is empty, and the next call tries
// again.
QString ParametersFilesFolder()
{
    static std::unique_ptr<QTemporaryDir> folder;
    if (!folder || !folder->isValid())
        folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kestrin-values-XXXXXX"));
    return folder->isValid() ? folder->path() + QLatin1Char('/') : QString();
}

// ---- the chain ----

EPROM_BUFFER* SCENARIO_CONTEXT::lastBlock()
{
    // Starting at the cached tail keeps appending cheap, and the walk covers blocks linked since.
    // Code that deletes chained blocks must first set m_tail to a surviving block or to null, or
    // this would follow a freed pointer.
    EPROM_BUFFER* block = m_tail ? m_tail : &mainImage;
    while (block->next)
        block = block->next;
    m_tail = block;
    return block;
}

// Inner addresses go into the main block unless PLACE_EXTRA_FORCED asks for a block of their own;
// everything else needs PLACE_EXTRA_ALLOWED. Returns the block that took the data, which belongs
// to the chain, or null when the data is empty, too large or does not fit.
EPROM_BUFFER* SCENARIO_CONTEXT::PlaceData(const void* data, uint32_t size, uint32_t address, uint32_t flags,
                                          bool withHeader)
{
    if (size == 0 || size > MAX_PLACED_DATA)
        return nullptr;
    if (address < OUTER_FLASH_ADDRESS && !(flags & PLACE_EXTRA_FORCED)) {
        if (uint64_t(address) + size > mainImage.Size())
            return nullptr;
        memcpy(mainImage.data.data + address, data, size);
        // The held range only widens: pieces at 0x100-0x1FF and 0x400-0x4FF leave start 0x100 and
        // end 0x500, and the gap between them counts as held data.
        mainImage.start = std::min(mainImage.start, address);
        mainImage.end = std::max(mainImage.end, address + size);
        return &mainImage;
    }
    if (!(flags & PLACE_EXTRA_ALLOWED))
        return nullptr;
    // The block's own address keeps clear of the outer flash's first word;
    // the header tells the navigator's boot loader the real one.
    const uint32_t placedAt = address == OUTER_FLASH_ADDRESS ? 0xF0000000u : address;
    const bool header = withHeader && address >= OUTER_FLASH_ADDRESS;
    const uint32_t total = size + (header ? MODULE_HEADER_SIZE : 0);
    // The run copies whole 4 KB pages from the block's address: every one of
    // them must lie below 2^32, or its address would wrap to the boot loader.
    const uint64_t pages = (uint64_t(total) + 4095) / 4096 * 4096;
    // A total of 5000 bytes is checked as 8192. The real address is tested too, because it differs
    // from placedAt when the data goes to the start of the outer flash.
    if (uint64_t(placedAt) + pages > 0x100000000ull || uint64_t(address) + size > 0x100000000ull)
        return nullptr;
    auto* block = new EPROM_BUFFER(total, placedAt);
    char* at = block->data.data;
    if (header) {
        // The same layout that AddFileToEPROM reads from a module table: magic at 0, a word at 4,
        // data offset at 6, size at 10, address at 14, CRC at 18. The offset equals the header
        // size because the data follows at once, and the address is the real one, not placedAt.
        SetImageWord(at, MODULE_TABLE_MAGIC);
        SetImageHalf(at + 4, MODULE_WORD_BUILT);
        SetImageWord(at + 6, MODULE_HEADER_SIZE);
        SetImageWord(at + 10, size);
        SetImageWord(at + 14, address);
        SetImageHalf(at + 18, CalcCrc16(data, size));
        at += MODULE_HEADER_SIZE;
    }
    memcpy(at, data, size);
    block->start = 0;
    block->end = total;
    // The new block is linked only after it is filled and all checks have passed, so a refused
    // piece leaves the chain unchanged.
    lastBlock()->next = block;
    m_tail = block;
    return block;
}

// length counts one spare byte behind the file, which callers must provide and which the HEX
// branch overwrites. With binary set, the first word picks between a single module, a module table
// and a raw image. On failure, pieces already placed remain; PrepareBuffer undoes them for package
// entries.
bool SCENARIO_CONTEXT::AddFileToEPROM(char* data, uint32_t length, bool binary)
{
    if (!data || length == 0)
        return false;
    const uint32_t fileSize = length - 1;
    if (!binary) {
        data[fileSize] = 0;
        uint32_t pos = 0;
        uint32_t upper = 0;
        bool aboveInner = false;
        uint8_t record[262];
        // Records above the inner flash that follow each other make one
        // module: as blocks of their own, each block's whole-page copy would
        // overwrite the ones behind it.
        struct OuterRun {
            uint32_t address;
            QByteArray bytes;
        };
        std::vector<OuterRun> outer;
        // Each pass takes one record, which must begin with a colon right after the previous line
        // end. The sole successful way out is the end record, so a truncated file is refused.
        for (;;) {
            if (pos >= fileSize || data[pos] != ':')
                return false;
            const char* text = data + pos + 1;
            const char* stop = data + fileSize;
            const char* crlf = text;
            // Lines must end in CR LF; the search stops short of the last byte so that crlf[1]
            // stays inside the file.
            while (crlf + 1 < stop && !(crlf[0] == '\r' && crlf[1] == '\n'))
                ++crlf;
            if (crlf + 1 >= stop)
                return false;
            const uint32_t textLength = uint32_t(crlf - text);
            // Two digits make one byte, and 524 digits fill the 262 bytes of record exactly.
            if (textLength % 2 != 0 || textLength > 524 || textLength == 0)
                return false;
            const uint32_t count = textLength / 2;
            uint8_t sum = 0;
            for (uint32_t i = 0; i < count; ++i) {
                if (!kestrin::HexPairToByte(record + i, text[2 * i], text[2 * i + 1]))
                    return false;
                sum = uint8_t(sum + record[i]);
            }
            // A record has its data plus five bytes: count, two address bytes, type and checksum,
            // and all of them add up to 0 modulo 256. For :0400000001020304F2 the count is 9 = 4 +
            // 5, and 0x0E + 0xF2 = 0x100.
            if (count != uint32_t(record[0]) + 5 || sum != 0)
                return false;
            const uint32_t next = uint32_t(crlf + 2 - data);
            const uint8_t dataCount = record[0];
            switch (record[3]) {
            case 0: {
                const uint32_t address = uint32_t(record[1]) * 256 + upper + record[2];
                // A data record without data is sent to PlaceData as well, whose refusal of size
                // zero fails the file.
                if (address < OUTER_FLASH_ADDRESS || dataCount == 0) {
                    if (!PlaceData(record + 4, dataCount, address, PLACE_EXTRA_ALLOWED, true))
                        return false;
                    break;
                }
                const char* bytes = reinterpret_cast<const char*>(record + 4);
                // Only the latest run can grow, and only by a record that starts exactly at its
                // end; a gap, a step back or a full run opens a new one.
                if (!outer.empty()
                    && uint64_t(outer.back().address) + uint64_t(outer.back().bytes.size()) == address
                    && uint64_t(outer.back().bytes.size()) + dataCount <= MAX_PLACED_DATA)
                    outer.back().bytes.append(bytes, dataCount);
                else
                    outer.push_back({address, QByteArray(bytes, dataCount)});
                break;
            }
            case 1:
                // The end record must also be the last thing in the file. The outer runs are
                // placed only here, when their full length is known, so that each gets one header
                // and one CRC.
                if (next != fileSize)
                    return false;
                for (const OuterRun& module : outer)
                    if (!PlaceData(module.bytes.constData(), uint32_t(module.bytes.size()), module.address,
                                   PLACE_EXTRA_ALLOWED, true))
                        return false;
                // An upper address beyond the inner flash was announced but produced no block.
                // This is reported, yet the file is still accepted.
                if (aboveInner && !mainImage.next)
                    kestrin::ReportInternalError("%s: %s", "SCENARIO_CONTEXT::AddFileToEPROM",
                                                 qUtf8Printable(Texts.Text(439)));
                return true;
            // Start address records carry nothing to be written to flash.
            case 3:
            case 5:
                break;
            // Gives the upper 16 bits for the data records that follow: 0x0001 makes a record at
            // 0x2000 land at 0x12000. A value of 8 or more means 0x80000 and up, beyond the inner
            // flash sectors.
            case 4: {
                if (dataCount != 2)
                    return false;
                const uint32_t value = uint32_t(record[4]) << 8 | record[5];
                upper = value << 16;
                if (value > 7)
                    aboveInner = true;
                break;
            }
            default:
                return false;
            }
            pos = next;
        }
    }

    const char* file = data;
    // A file shorter than four bytes has no magic to read and is handled as a raw image.
    const uint32_t first = fileSize >= 4 ? ImageWord(file) : 0;
    if (first == SINGLE_MODULE_MAGIC) {
        if (fileSize < 18) {
            kestrin::MessagesSystem.Show(Texts.Text(437));
            return false;
        }
        const uint32_t offset = ImageHalf(file + 6);
        const uint32_t size = ImageWord(file + 8);
        const uint32_t address = ImageWord(file + 12);
        // Added in 64 bits, so a large size word cannot wrap round and pass as being inside the
        // file.
        if (size > fileSize || uint64_t(offset) + size > fileSize) {
            kestrin::MessagesSystem.Show(Texts.Text(437));
            return false;
        }
        if (Crc16Swapped(reinterpret_cast<const uint8_t*>(file + offset), size) != ImageHalf(file + 16)) {
            kestrin::MessagesSystem.Show(Texts.Text(438));
            return false;
        }
        // Without flags PlaceData accepts just the main block, so a single module addressed beyond
        // it is refused.
        return PlaceData(file + offset, size, address, 0, false) != nullptr;
    }
    if (first == MODULE_TABLE_MAGIC) {
        struct Module {
            uint16_t word;
            uint32_t offset;
            uint32_t size;
            uint32_t address;
            uint16_t crc;
        };
        // Every size is checked before any CRC, and the modules' data may
        // overlap neither the table nor each other: the bytes placed and
        // the CRC work stay within the file.
        std::vector<Module> modules;
        uint64_t tableEnd = fileSize;
        // The table has no entry count; it ends where the lowest data offset seen so far begins.
        // If the first offset is twice MODULE_HEADER_SIZE, entries 0 and 1 are read and the loop
        // stops at 2.
        for (uint32_t i = 0; uint64_t(MODULE_HEADER_SIZE) * (i + 1) <= tableEnd; ++i) {
            const char* h = file + MODULE_HEADER_SIZE * i;
            const Module m{ImageHalf(h + 4), ImageWord(h + 6), ImageWord(h + 10), ImageWord(h + 14), ImageHalf(h + 18)};
            if (m.size > fileSize || uint64_t(m.offset) + m.size > fileSize
                || uint64_t(m.address) + m.size > 0x100000000ull) {
                kestrin::MessagesSystem.Show(Texts.Text(437));
                return false;
            }
            tableEnd = std::min<uint64_t>(tableEnd, m.offset);
            modules.push_back(m);
        }
        // Sorts pointers rather than the modules, which must keep their table order for placing
        // and for the rebuilt table below.
        std::vector<const Module*> byOffset;
        byOffset.reserve(modules.size());
        for (const Module& m : modules)
            byOffset.push_back(&m);
        std::sort(byOffset.begin(), byOffset.end(),
                  [](const Module* a, const Module* b) { return a->offset < b->offset; });
        // Starts at the end of the table, so the first comparison catches data lying over the
        // headers and later ones catch data lying over a neighbour. Empty modules occupy nothing
        // and are skipped.
        uint64_t taken = uint64_t(MODULE_HEADER_SIZE) * modules.size();
        for (const Module* m : byOffset) {
            if (m->size == 0)
                continue;
            if (m->offset < taken) {
                kestrin::MessagesSystem.Show(Texts.Text(437));
                return false;
            }
            taken = uint64_t(m->offset) + m->size;
        }
        for (const Module& m : modules)
            if (CalcCrc16(file + m.offset, m.size) != m.crc) {
                kestrin::MessagesSystem.Show(Texts.Text(438));
                return false;
            }
        std::vector<Module> outer;
        uint64_t outerBytes = 0;
        uint32_t lowest = 0xFFFFFFFFu;
        for (const Module& m : modules) {
            // Inner modules are forced into blocks of their own behind the main one, where
            // InnerModuleSectors and finishChain look for them.
            if (m.address < OUTER_FLASH_ADDRESS) {
                if (!PlaceData(file + m.offset, m.size, m.address, PLACE_EXTRA_ALLOWED | PLACE_EXTRA_FORCED, false))
                    return false;
            } else {
                outer.push_back(m);
                outerBytes += MODULE_HEADER_SIZE + uint64_t(m.size);
                lowest = std::min(lowest, m.address);
            }
        }
        if (outer.empty())
            return true;
        if (outerBytes > MAX_PLACED_DATA)
            return false;
        std::vector<char> image(static_cast<size_t>(outerBytes));
        // Data offsets are counted from the start of the new image, behind its own table. With two
        // outer modules of 100 and 50 bytes, the second one's data begins 100 bytes after the
        // first one's. Word, address and CRC are carried over, since the data itself does not
        // change.
        uint32_t dataAt = uint32_t(MODULE_HEADER_SIZE * outer.size());
        for (size_t i = 0; i < outer.size(); ++i) {
            const Module& m = outer[i];
            char* h = image.data() + MODULE_HEADER_SIZE * i;
            SetImageWord(h, MODULE_TABLE_MAGIC);
            SetImageHalf(h + 4, m.word);
            SetImageWord(h + 6, dataAt);
            SetImageWord(h + 10, m.size);
            SetImageWord(h + 14, m.address);
            SetImageHalf(h + 18, m.crc);
            if (m.size)
                memcpy(image.data() + dataAt, file + m.offset, m.size);
            dataAt += m.size;
        }
        // All outer modules travel as one block at the lowest of their addresses. withHeader is
        // false because the image already begins with its table.
        return PlaceData(image.data(), uint32_t(image.size()), lowest, PLACE_EXTRA_ALLOWED | PLACE_EXTRA_FORCED,
                         false)
            != nullptr;
    }
    // A raw image starts at address 0 and must fit the main block, as no flag allows a block
    // behind it.
    return PlaceData(file, fileSize, 0, 0, false) != nullptr;
}

// Runs once, after all files are placed. The order matters: the header copy needs the first
// chained block as it was placed, and rounding to pages comes last because it may replace blocks.
bool SCENARIO_CONTEXT::finishChain()
{
    EPROM_BUFFER& main = mainImage;
    char* bytes = main.data.data;
    if (main.HoldsData() && main.next) {
        uint64_t imageStart = main.start;
        if (main.start == 0) {
            // Only an image starting at 0 has the boot area from which the start of the main
            // program can be read; otherwise main.start itself is used.
            if (ImageWord(bytes + 0x20) != BOOT_SIGNATURE)
                return false;
            imageStart = ImageWord(bytes + 0x28);
        }
        // 64-bit sums: a start word near 4 GB must not wrap into the block.
        if (main.start <= imageStart + 0x40 && imageStart + 0x54 < main.end) {
            const EPROM_BUFFER* first = main.next;
            // Copies the beginning of the first chained block, its module header if it has one, to
            // 0x40 behind the image start. After WholeFlashPages those bytes might sit further
            // inside a page, so it has to happen before. A shorter block gives fewer bytes.
            const uint32_t take = std::min<uint32_t>(20, first->Size());
            if (take)
                memcpy(bytes + imageStart + 0x40, first->data.data, take);
        }
    }
    if (!main.HoldsData() && !main.next) {
        kestrin::ReportInternalError("%s: %s (Start=%u, End=%u)", "SCENARIO_CONTEXT::PrepareBuffer",
                                     qUtf8Printable(Texts.Text(436)), main.start, main.end);
        return false;
    }
    // Inner modules are written where stage 7 erased: one in a sector it
    // leaves alone would land on flash already written.
    const uint32_t firstErased = FirstSectorBehindInnerImage(*this);
    for (const EPROM_BUFFER* block = main.next; block; block = block->next)
        if (block->address < OUTER_FLASH_ADDRESS && uint32_t(GetFlashSector(block->address)) < firstErased) {
            kestrin::MessagesSystem.Show(Texts.Text(437));
            return false;
        }
    if (GetFlashSector(main.start) == 0) {
        // The microcontroller's valid-code signature: the vectors sum to 0.
        uint32_t sum = 0;
        // Adds the seven words from 0x00 to 0x1C without the one at 0x14, which then receives the
        // negated sum: a sum of 0x10 stores 0xFFFFFFF0.
        for (int offset = 0; offset < 0x20; offset += 4)
            if (offset != 0x14)
                sum += ImageWord(bytes + offset);
        SetImageWord(bytes + 0x14, 0u - sum);
    }
    // WholeFlashPages may delete the block that m_tail points at; with null, lastBlock walks from
    // the main block again.
    m_tail = nullptr;
    return WholeFlashPages(main, fileName);
}

// Builds the chain from one file. description and comment may be null, and a null comment also
// keeps package descriptions from being searched for. When it returns false the chain may be
// partly filled and must not be programmed; the next call resets it.
bool SCENARIO_CONTEXT::PrepareBuffer(const QString& name, QString* description, QString* comment)
{
    fileName = name;
    const QString ext = kestrin::ExtOfFileName(name).toLower();
    ResetBuffers();
    QByteArray local;
    // What one package may build behind the main block, as one file may be.
    bool tooLarge = false;
    uint64_t built = 0;
    const auto chainBytes = [this] {
        uint64_t total = 0;
        for (const EPROM_BUFFER* block = mainImage.next; block; block = block->next)
            total += block->Size();
        return total;
    };
    // A package entry is merged only when it parses whole: one that fails
    // leaves neither bytes in the main block nor blocks behind it.
    const auto addEntry = [&](char* bytes, uint32_t length, bool binary) {
        // The main block is copied whole, because a failed entry may have overwritten bytes of an
        // earlier entry anywhere in it. The chain needs just its last block, since new ones are
        // appended behind that.
        const uint32_t start = mainImage.start;
        const uint32_t end = mainImage.end;
        const QByteArray before(mainImage.data.data, qsizetype(mainImage.Size()));
        EPROM_BUFFER* last = lastBlock();
        if (AddFileToEPROM(bytes, length, binary)) {
            built = chainBytes();
            if (built <= MAX_IMAGE_FILE)
                return true;
            // The entry parsed but pushed the chain over the limit. It is undone like a failed
            // one, and the flag makes the whole package be refused instead of continuing without
            // it.
            tooLarge = true;
        }
        memcpy(mainImage.data.data, before.constData(), size_t(before.size()));
        mainImage.start = start;
        mainImage.end = end;
        // The blocks behind last are gone after this, so m_tail must go back to it before the next
        // append.
        last->DeleteChain();
        m_tail = last;
        return false;
    };
    if (ext == QLatin1String("vzq") || ext == QLatin1String("zip")) {
        int count = 0;
        if (kestrin::ZipPacket.LoadFromFile(name)) {
            // The order of the passes sets the order of the chain: firmware bytes overwrite boot
            // loader bytes where they meet in the main block, and resources come behind the
            // modules, so finishChain finds a module first when there is one.
            const int passes[3] = {kestrin::PACKET_FILE_BOOTLOADER,
                                   kestrin::PACKET_FILE_FIRMWARE | (comment ? kestrin::PACKET_FILE_DESCRIPTION : 0),
                                   kestrin::PACKET_FILE_RESOURCES};
            for (const int mask : passes) {
                kestrin::PACKET_FILE_INFO info;
                kestrin::InitFileInfo(&info);
                for (int i = kestrin::ZipPacket.FindFirst(mask, &info); i >= 0 && !tooLarge;
                     i = kestrin::ZipPacket.FindNext(&info)) {
                    // As a ZIP entry or a single file: one too large is not read.
                    if (info.size > MAX_IMAGE_FILE)
                        continue;
                    // The extra zero byte is the spare one that AddFileToEPROM expects behind the
                    // file.
                    local = QByteArray(qsizetype(info.size) + 1, '\0');
                    if (!kestrin::ZipPacket.ExtractToBuffer(i, local.data(), info.size + 1)) {
                        // An entry that cannot be extracted is reported and left out; the package
                        // is still used if another one succeeds.
                        kestrin::ZipPacket.ShowError(false);
                        continue;
                    }
                    switch (info.type) {
                    case kestrin::PACKET_FILE_DESCRIPTION:
                        if (comment)
                            *comment = kestrin::fromCp1251(QByteArrayView(local.constData(), qsizetype(info.size)));
                        break;
                    case kestrin::PACKET_FILE_BOOTLOADER:
                    case kestrin::PACKET_FILE_FIRMWARE:
                        count += addEntry(local.data(), info.size + 1, info.flag != 0) ? 1 : 0;
                        break;
                    case kestrin::PACKET_FILE_RESOURCES: {
                        // Loading the resources reloads the package object
                        // with the same file: the search goes on unchanged.
                        const int at = info.index;
                        // AddResourcesBuffer works from fileName and runs its own search on the
                        // shared ZipPacket, which is why the position was saved before the call.
                        // It bypasses addEntry, so the size limit is checked again here.
                        count += AddResourcesBuffer(RESOURCES_ADDRESS) ? 1 : 0;
                        built = chainBytes();
                        tooLarge = built > MAX_IMAGE_FILE;
                        kestrin::ZipPacket.GetFileInfo(at, &info);
                        info.typeMask = uint32_t(mask);
                        break;
                    }
                    default:
                        break;
                    }
                }
            }
            // Comes before the count test: a package that grew too large is refused even when some
            // of its entries were merged.
            if (tooLarge)
                return RefuseTooLarge(name, built);
            if (count == 0)
                return false;
            if (description)
                kestrin::ZipPacket.Describe(description);
        } else {
            if (Zip.OpenRead(name)) {
                const QList<CZipArchive::Entry> entries = Zip.Find(QStringLiteral("*.hex,*.bin"));
                for (const CZipArchive::Entry& entry : entries) {
                    if (tooLarge)
                        break;
                    if (entry.size > MAX_IMAGE_FILE)
                        continue;
                    if (!Zip.Extract(entry, local)) {
                        // A wrong password fails every entry alike: the pass ends.
                        kestrin::MessagesSystem.Show(Zip.ErrorString());
                        break;
                    }
                    // Supplies the spare byte, so local.size() is already the length
                    // AddFileToEPROM wants.
                    local.append('\0');
                    const QString entryExt = kestrin::ExtOfFileName(entry.name).toLower();
                    const bool isBinary = entryExt == QLatin1String("bin") || entryExt == QLatin1String("bfi");
                    count += addEntry(local.data(), uint32_t(local.size()), isBinary) ? 1 : 0;
                }
                if (count != 0) {
                    if (description) {
                        *description = Texts.Text(814) + QLatin1Char(' ') + Texts.Text(807);
                        if (!Zip.Find(QStringLiteral("*.qlz")).isEmpty())
                            *description += QStringLiteral(", ") + Texts.Text(808);
                    }
                    if (comment)
                        *comment = Zip.Comment();
                }
            }
            // Reached after a failed open as well, so the shared archive is never left open, and
            // it precedes both refusals below.
            Zip.Close();
            if (tooLarge)
                return RefuseTooLarge(name, built);
            if (count == 0)
                return false;
        }
    } else {
        uint64_t size = 0;
        if (ReadWholeFile(name, 0, true, local, &size) != FileRead::Ok)
            return false;
        const bool isBinary = ext == QLatin1String("bin") || ext == QLatin1String("bfi");
        if (!AddFileToEPROM(local.data(), uint32_t(size + 1), isBinary))
            return false;
        if (description)
            *description = Texts.Text(815);
        if (comment)
            *comment = Texts.Format(816, ext);
    }
    return finishChain();
}

EPROM_BUFFER* SCENARIO_CONTEXT::AddResourcesBuffer(uint32_t flashAddress)
{
    // Takes the chain's end before loading, which does not touch the chain. The loaded buffer
    // already has the six-byte header in front, so a 1000-byte resource makes a block of 1006
    // bytes. If loading fails, the chain stays as it was.
    EPROM_BUFFER* before = lastBlock();
    QByteArray bytes;
    if (!FILE_SEND_CONTEXT::LoadSendFile(bytes, fileName, true))
        return nullptr;
    auto* block = new EPROM_BUFFER(uint32_t(bytes.size()), flashAddress);
    memcpy(block->data.data, bytes.constData(), size_t(bytes.size()));
    block->start = 0;
    block->end = uint32_t(bytes.size());
    before->next = block;
    m_tail = block;
    return block;
}

// Writes the package's parameter and configuration files to the process's temporary folder and
// lists their full paths, one per line, in paramsFiles and confFiles. Returns how many were
// written; an entry that fails is reported and skipped.
int SCENARIO_CONTEXT::ExtractParametersFiles()
{
    if (!kestrin::ZipPacket.LoadFromFile(fileName))
        return 0;
    paramsFiles.clear();
    confFiles.clear();
    const QString folder = ParametersFilesFolder();
    int count = 0;
    QSet<QString> taken;
    kestrin::PACKET_FILE_INFO info;
    kestrin::InitFileInfo(&info);
    const int mask = kestrin::PACKET_FILE_PARAMETERS | kestrin::PACKET_FILE_CONFIGURATION;
    for (int i = kestrin::ZipPacket.FindFirst(mask, &info); i >= 0; i = kestrin::ZipPacket.FindNext(&info)) {
        // Entry names come from the package: only their base name is used,
        // inside this process's own folder.
        const QString entryName = kestrin::fromCp1251(QByteArrayView(info.name, qsizetype(strnlen(info.name, sizeof info.name))));
        const QString base = kestrin::FileNameOfPath(entryName);
        // "." and ".." survive the cut to a base name but denote folders, so they are refused
        // along with an empty name.
        if (folder.isEmpty() || base.isEmpty() || base == QLatin1String(".") || base == QLatin1String("..")) {
            kestrin::SetLastError(kestrin::ERROR_INVALID_NAME);
            kestrin::MessagesSystem.Show(Texts.FormatLastError(440, Texts.Text(441), entryName));
            continue;
        }
        QString target = base;
        // A second a.cfg becomes "a (2).cfg", a third "a (3).cfg". Names are compared in lower
        // case, so A.CFG collides with a.cfg too. The check on disk is needed because the folder
        // keeps files from earlier calls.
        for (int n = 2; taken.contains(target.toLower()) || QFile::exists(folder + target); ++n) {
            const QString ext = kestrin::ExtOfFileName(base);
            const QString stem = ext.isEmpty() ? base : base.left(base.size() - ext.size() - 1);
            target = ext.isEmpty() ? QStringLiteral("%1 (%2)").arg(stem).arg(n)
                                   : QStringLiteral("%1 (%2).%3").arg(stem).arg(n).arg(ext);
        }
        if (!kestrin::ZipPacket.ExtractToFile(i, folder + target)) {
            kestrin::ZipPacket.ShowError(false);
            continue;
        }
        // Recorded only after a successful extraction, so a failed entry does not use up its name.
        taken.insert(target.toLower());
        QString& list = info.type == kestrin::PACKET_FILE_PARAMETERS ? paramsFiles : confFiles;
        if (!list.isEmpty())
            list += QLatin1Char('\n');
        list += folder + target;
        ++count;
    }
    return count;
}

// Steps to the next chained block within the two stages for extra blocks and returns true while
// there is one. At the end it rewinds to buffer 1 and returns false, so the following stage can go
// through the same blocks again.
bool SCENARIO_CONTEXT::NextBuffer()
{
    if (stage != SCENARIO_STAGE_EXTRA_WRITE && stage != SCENARIO_STAGE_EXTRA_CHECK)
        return false;
    current = current ? current->next : nullptr;
    if (current) {
        // Begins at the 4 KB page holding the block's first byte: a start of 0x2000 gives page 2.
        blockIndex = current->start / 4096;
        NotifyProgress(*this, PROGRESS_SECTION_DONE, QString());
        NotifyProgress(*this, PROGRESS_SECTION_START,
                       QString::asprintf("%s (size: %u, offset: 0x%X)", qUtf8Printable(ProgrammingSectionText(*this)),
                                         current->end - current->start, current->address));
        NotifyProgress(*this, 0, QString());
        return true;
    }
    bufferIndex = 1;
    current = GetBuffer(1);
    return false;
}

// ---- files to send ----

namespace {
// A reason goes to the caller that asked for it, else it is shown.
bool FailSend(const QString& text, QString* reason)
{
    // With a reason given nothing is shown, which leaves the wording and timing of the message to
    // the caller. The fixed false serves as the caller's own result.
    if (reason)
        *reason = text;
    else
        ShowSendError(text);
    return false;
}
} // namespace

// Formats the thread's last error, so it must run before any other call can change that error.
bool FILE_SEND_CONTEXT::ReportFileError(const QString& verb, const QString& fileName, QString* reason)
{
    return FailSend(Texts.FormatLastError(440, verb, fileName), reason);
}

// Fills buffer with the file as it will be sent. A resource file may come out of a package and
// gets a length and CRC header; any other file is taken byte for byte. On false the reason is
// stored or shown, except for an empty name, which fails silently.
bool FILE_SEND_CONTEXT::LoadSendFile(QByteArray& buffer, const QString& fileName, bool resourceFile, QString* reason)
{
    const auto packageFailed = [&] {
        buffer.clear();
        if (reason)
            return FailSend(kestrin::ZipPacket.ErrorMessage(), reason);
        kestrin::ZipPacket.ShowError(SendFileRunning());
        return false;
    };
    buffer.clear();
    if (fileName.isEmpty())
        return false;
    // A named pipe or a device would hold the program in its open until
    // something else writes to it.
    const QFileInfo info(fileName);
    // Folders and missing paths pass this test on purpose: ReadWholeFile refuses them with the
    // system's own error text.
    if (info.exists() && !info.isFile() && !info.isDir())
        return FailSend(QStringLiteral("Impossible to send '%1': it is not a regular file").arg(fileName), reason);
    const int header = resourceFile ? RESOURCE_HEADER : 0;
    if (resourceFile && IsPackageName(fileName)) {
        if (kestrin::ZipPacket.LoadFromFile(fileName)) {
            kestrin::PACKET_FILE_INFO info;
            kestrin::InitFileInfo(&info);
            const int index = kestrin::ZipPacket.FindFirst(kestrin::PACKET_FILE_RESOURCES, &info);
            // The stored size is tested before the buffer is allocated from it.
            if (index >= 0 && info.size > MAX_IMAGE_FILE)
                return FailSend(Texts.Format(445, fileName, unsigned(info.size)), reason);
            buffer = QByteArray(qsizetype(header + (index >= 0 ? info.size : 0)), '\0');
            if (index < 0) {
                // Not finding an entry sets no error by itself here, so one is set for
                // packageFailed to show.
                kestrin::ZipPacket.SetError(kestrin::QZP_NOT_FOUND);
                return packageFailed();
            }
            if (!kestrin::ZipPacket.ExtractToBuffer(index, buffer.data() + header, info.size))
                return packageFailed();
        } else {
            // Closes the shared archive before reporting, so every failure after the open attempt
            // leaves it free for the next user.
            const auto openFailed = [&](const QString& why) {
                Zip.Close();
                buffer.clear();
                return FailSend(Texts.Format(14, fileName) + QLatin1Char('\n') + why, reason);
            };
            if (!Zip.OpenRead(fileName))
                return openFailed(Zip.ErrorString());
            const QList<CZipArchive::Entry> found = Zip.Find(QStringLiteral("*.qlz"));
            if (found.isEmpty()) {
                Zip.Close();
                return FailSend(Texts.Format(444, fileName), reason);
            }
            if (found.first().size > MAX_IMAGE_FILE) {
                Zip.Close();
                return FailSend(Texts.Format(445, fileName, unsigned(std::min<uint64_t>(found.first().size, 0xFFFFFFFFu))),
                                reason);
            }
            QByteArray entry;
            if (!Zip.Extract(found.first(), entry))
                return openFailed(Zip.ErrorString());
            Zip.Close();
            buffer = QByteArray(header, '\0') + entry;
        }
    } else {
        uint64_t size = 0;
        switch (ReadWholeFile(fileName, header, false, buffer, &size)) {
        case FileRead::OpenFailed:
            // ReadWholeFile has just set the last error that this message reads.
            return ReportFileError(Texts.Text(441), fileName, reason);
        case FileRead::TooLarge:
            return FailSend(Texts.Format(446, fileName, unsigned(std::min<uint64_t>(size, 0xFFFFFFFFu))), reason);
        case FileRead::ReadFailed:
            return ReportFileError(Texts.Text(442), fileName, reason);
        case FileRead::Ok:
            break;
        }
        // An empty plain file is a valid thing to send and yields an empty buffer. An empty
        // resource file goes on instead and becomes a bare header with length 0.
        if (size == 0 && !resourceFile)
            return true;
    }
    if (resourceFile) {
        // Length and CRC cover only the data behind the header: a 10-byte file gives a 16-byte
        // buffer whose length word is 10.
        const uint32_t length = uint32_t(buffer.size() - header);
        SetImageWord(buffer.data(), length);
        SetImageHalf(buffer.data() + 4, Crc16Swapped(reinterpret_cast<const uint8_t*>(buffer.constData()) + header, length));
    }
    return true;
}
