// The built-in description of the system information items, the pool of its
// per-item copies, the display-choices file and the decoding of one item.

#include "parameters/ParamDescr.h"

#include "library/MessagesSystem.h"
#include "link/CommandLine.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <cstring>

using namespace kestrin;

namespace {

// As the upper bound of a field's version range, with 0 as the lower one, it lets the field pass
// the range test in the pool's Get for every version.
constexpr uint32_t ALL_VERSIONS = 0xFFFFFFFFu;
// Given to the row that LoadBlock makes itself; the ids in the built-in table are small numbers,
// so FindParam can't confuse the two.
constexpr uint32_t REMAINDER_ID = 0xFFFFFFFFu;
constexpr uint32_t SECTION_READ_ONLY = 1;
// Lets LoadBlock add one extra row for bytes beyond the last described field that fits the block.
constexpr uint32_t SECTION_REMAINDER_ROW = 4;

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The version range doubles as an item selector: both ends are set to the item number, so the
// field enters only the copy made for that item.
PARAM_DESCR Field(uint32_t item, uint32_t offset, int size, uint8_t type, uint32_t id, const char* name,
                  int32_t coloring = 1)
{
    PARAM_DESCR d;
    d.firstVersion = item;
    d.lastVersion = item;
    d.offset = offset;
    d.size = size;
    d.type = type;
    d.id = id;
    d.name = U(name);
    d.coloring = coloring;
    return d;
}

PARAM_DESCR Hex(PARAM_DESCR d)
{
    d.isHex = true;
    return d;
}

// The list holds one "number=text" pair per line. zeroText stays at its default unless a text is
// passed.
PARAM_DESCR Listed(PARAM_DESCR d, const QString& list, const char* zeroText = nullptr)
{
    d.valueList = list;
    if (zeroText)
        d.zeroText = U(zeroText);
    return d;
}

// Yields 32 lines, "0=PIN0" to "31=PIN31", one for each bit of a four-byte mask. A single arg()
// fills both places marked %1.
QString PinList()
{
    QStringList l;
    for (int i = 0; i < 32; ++i)
        l << QStringLiteral("%1=PIN%1").arg(i);
    return l.join(QLatin1Char('\n'));
}

// Offsets count from the start of the whole record: the common fields end at byte 64, where each
// item's own fields begin. Ids restart at 5 for each item, so an id is unique only within one
// item's copy, not in this list.
std::vector<PARAM_DESCR> BuildSysInfoFields()
{
    std::vector<PARAM_DESCR> f;
    // Field() is called with item 0 and the upper bound is then widened, so these rows appear in
    // the copy of every item, even one that has no fields of its own.
    auto common = [&](uint32_t offset, int size, uint8_t type, uint32_t id, const char* name, int32_t coloring) {
        PARAM_DESCR d = Field(0, offset, size, type, id, name, coloring);
        d.lastVersion = ALL_VERSIONS;
        f.push_back(d);
    };
    common(4, 20, pdtString, 1, "Строка описания драйвера", 0);
    common(60, 4, pdtInteger, 2, "Код ошибки драйвера", 1);
    common(24, 32, pdtString, 3, "Строка состояния драйвера", 1);

    const uint32_t clocks = 262144;
    f.push_back(Field(clocks, 64, 8, pdtString, 5, "Источник частоты"));
    f.push_back(Field(clocks, 72, 4, pdtInteger, 6, "Частота системной шины"));
    f.push_back(Field(clocks, 76, 4, pdtInteger, 7, "Частота шины APB"));
    f.push_back(Field(clocks, 80, 4, pdtInteger, 8, "Частота процессора"));
    f.push_back(Field(clocks, 84, 12, pdtString, 9, "Процессор"));
    f.push_back(Field(clocks, 96, 4, pdtInteger, 10, "Версия Навигатора"));
    f.push_back(Field(clocks, 100, 4, pdtInteger, 11, "Версия платы"));
    f.push_back(Field(clocks, 104, 4, pdtInteger, 12, "Версия FreeRTOS"));
    f.push_back(Field(clocks, 108, 12, pdtString, 13, "Дата"));

    const uint32_t reset = 196608;
    f.push_back(Listed(Field(reset, 64, 4, pdtBitMask, 5, "Источник сброса"),
                       U("0=PWR rst\n1=Ext rst\n2=WDT rst\n3=Brown-out rst\n4=Data abort\n5=Prefetch abort\n"
                         "6=Undef inst"),
                       "prog rst"));
    f.push_back(Field(reset, 68, 16, pdtString, 6, "Имя задачи, при которой произошел сброс"));
    f.push_back(Hex(Field(reset, 84, 4, pdtInteger, 7, "SP регистр")));
    f.push_back(Hex(Field(reset, 88, 4, pdtInteger, 8, "LR регистр")));
    f.push_back(Hex(Field(reset, 92, 4, pdtInteger, 9, "CPSR регистр")));
    f.push_back(Hex(Field(reset, 96, 4, pdtInteger, 10, "SPSR регистр")));

    f.push_back(Hex(Field(131072, 64, 4, pdtInteger, 5, "Записываемое значение")));
    f.push_back(Hex(Field(131072, 68, 4, pdtInteger, 6, "Считанное значение")));

    const uint32_t power = 327680;
    f.push_back(Listed(Field(power, 64, 4, pdtBitMask, 5, "Доступные источники питания"),
                       U("0=основное питание\n1=USB\n2=батарея"), "<UNKNOWN>"));
    f.push_back(Listed(Field(power, 68, 4, pdtEnum, 6, "Состояние батареи"),
                       U("1=идет зарядка батареи\n2=батарея разряжена\n0=батареи либо нет, либо все с ней в порядке")));
    f.push_back(Field(power, 72, 4, pdtInteger, 7, "Уровень напряжения на батарее, мВ"));

    f.push_back(Listed(Field(13, 64, 4, pdtEnum, 5, "Тип карты"), U("0=UNKNOWN\n1=MMC\n2=SDSC\n4=SDHC\n8=SDV2")));
    f.push_back(Field(13, 68, 4, pdtInteger, 6, "Ёмкость карты"));
    f.push_back(Field(20, 64, 60, pdtString, 5, "Производитель"));
    f.push_back(Field(20, 124, 60, pdtString, 6, "Марка"));
    f.push_back(Listed(Field(145, 64, 4, pdtEnum, 5, "Скорость обмена"), U("0=Норм.\n1=x10")));

    const uint32_t link = 524288;
    f.push_back(Field(link, 64, 4, pdtInteger, 5, "Количество Debug портов"));
    f.push_back(Field(link, 68, 4, pdtInteger, 6, "Количество сокетов"));
    f.push_back(Field(link, 72, 4, pdtInteger, 7, "Количество ошибок: CRC"));
    f.push_back(Field(link, 76, 4, pdtInteger, 8, "Количество ошибок: незаконченный пакет"));
    f.push_back(Field(link, 80, 4, pdtInteger, 9, "Количество ошибок: неизвестный пакет"));
    f.push_back(Field(458752, 64, 4, pdtInteger, 5, "InitMode"));
    f.push_back(Field(7, 64, 4, pdtInteger, 5, "UARTportMode"));

    const QString pins = PinList();
    // Each port takes 16 bytes and four ids. For port 2 and k = 3 the offset is 64 + 32 + 12 = 108
    // and the id is 5 + 8 + 3 = 16.
    for (uint32_t port = 0; port < 5; ++port) {
        const QString digit = QString::number(port);
        const char* names[] = {"Порт 0: Выводы, закороченные на GND", "Порт 0: Выводы, закороченные на VCC",
                               "Порт 0: Выводы, закороченные между собой", "Порт 0: Исключенные из теста выводы"};
        for (uint32_t k = 0; k < 4; ++k) {
            PARAM_DESCR d = Listed(Field(65536, 64 + 16 * port + 4 * k, 4, pdtBitMask, 5 + 4 * port + k, names[k],
                                         k == 3 ? 0 : 2),
                                   pins, k == 3 ? nullptr : "Нет закороченных");
            // The names are templates written for port 0; the digit is put in here, which for port
            // 0 changes nothing.
            d.name.replace(QStringLiteral("Порт 0"), QStringLiteral("Порт ") + digit);
            // The fourth mask of a port differs from the other three: it is inverted, has its own
            // text for all bits set, no zero text and coloring 0.
            if (k == 3) {
                d.allSetText = U("Нет исключений");
                d.inverted = true;
            }
            f.push_back(d);
        }
    }

    // Two runs of nine one-byte flags, each followed by a separator. The first run has offsets 64
    // to 72 and ids 5 to 13, the second offsets 74 to 82 and ids 15 to 23.
    for (uint32_t half = 0; half < 2; ++half) {
        for (uint32_t door = 0; door < 9; ++door) {
            PARAM_DESCR d = Field(123, 64 + 10 * half + door, 1, pdtFlag, 5 + 10 * half + door, "");
            d.name = QStringLiteral("Дверь %1").arg(door);
            d.boolTexts = half == 0 ? U("Нет\nЕсть") : U("Ok\nОшибка");
            f.push_back(d);
        }
        // The separator covers the byte between the runs (73, then 83) with size 1, so LoadBlock
        // counts that byte as described.
        f.push_back(Field(123, 73 + 10 * half, 1, pdtSeparator, 14 + 10 * half, "-"));
    }
    return f;
}

// The section points into the vector and each field points back at the section, so the object must
// stay at one address, and whoever replaces the vector must set these pointers again.
struct BuiltIn {
    std::vector<PARAM_DESCR> fields = BuildSysInfoFields();
    SECTION_DESCR section;
    BuiltIn()
    {
        section.id = SYSINFO_SECTION_ID;
        section.key = QStringLiteral("SysInfo");
        section.caption = QStringLiteral("System information");
        section.fields = fields.data();
        section.count = int32_t(fields.size());
        section.flags = SECTION_READ_ONLY | SECTION_REMAINDER_ROW;
        for (PARAM_DESCR& d : fields)
            d.pSection = &section;
    }
};

BuiltIn& SysInfo()
{
    static BuiltIn b;
    return b;
}

// The name outlives the file: ParamscDone closes the file but leaves the name for
// DisplayChoicesFileName.
struct DisplayFile {
    int users = 0;
    std::unique_ptr<IniFile> file;
    QString name;
};

DisplayFile& Display()
{
    static DisplayFile d;
    return d;
}

// Indexed by the field type, so the order must follow the type constants up to pdtData.
const char* const TYPE_NAMES[] = {"", "Integer", "String", "IP", "Date/Time", "Tel.No", "Flag (bool)", "Enum",
                                  "Bit mask", "Data"};

} // namespace

// ---- descriptions ----

QString PARAM_DESCR::DisplayKey() const
{
    // The id alone repeats between items, so the version range is part of the key: id 7 gives
    // "7_196608_196608_" in one item and "7_327680_327680_" in another. Changing the format would
    // orphan the choices already stored.
    return QStringLiteral("%1_%2_%3_").arg(id).arg(firstVersion).arg(lastVersion);
}

// Integers and strings show their size in bytes, bit masks in bits: a four-byte unsigned hex
// integer reads "HEX(4u)", a four-byte mask "Bit mask(32)".
QString PARAM_DESCR::TypeText() const
{
    switch (type) {
    case pdtInteger:
        return QStringLiteral("%1(%2%3)")
            .arg(isHex ? QStringLiteral("HEX") : QStringLiteral("DEC"))
            .arg(size)
            .arg(isSigned ? QLatin1Char('s') : QLatin1Char('u'));
    case pdtString:
    case pdtData:
        return QStringLiteral("%1(%2)").arg(QLatin1String(TYPE_NAMES[type])).arg(size);
    case pdtBitMask:
        return QStringLiteral("%1(%2)").arg(QLatin1String(TYPE_NAMES[type])).arg(int64_t(size) * 8);
    case pdtEnum:
        return enumIndex != -1 ? QStringLiteral("Name from list") : QStringLiteral("Enum");
    default:
        if (type <= pdtData)
            return QLatin1String(TYPE_NAMES[type]);
        // A type outside the table is shown as a signed byte, so 255 reads as -1.
        return QStringLiteral("TYPE#%1").arg(int(int8_t(type)));
    }
}

// Only integers have a choice to keep; for other types, or with no file open, there is nothing to
// write and the result is true. A pool copy carries the built-in section's key, so
// ReadDisplayChoices finds the entry again.
bool PARAM_DESCR::SaveDisplay() const
{
    if (type != pdtInteger || !pSection)
        return true;
    IniFile* file = Display().file.get();
    if (!file)
        return true;
    file->WriteBool(pSection->key, DisplayKey() + QStringLiteral("HEX"), isHex);
    file->WriteBool(pSection->key, DisplayKey() + QStringLiteral("SIGNED"), isSigned);
    return true;
}

const SECTION_DESCR* BuiltInSection(uint32_t id)
{
    return id == SYSINFO_SECTION_ID ? &SysInfo().section : nullptr;
}

QString DisplayChoicesFileName() { return Display().name; }

namespace {
void ReadDisplayChoices(const QString& programPath)
{
    DisplayFile& d = Display();
    QString path = programPath;
    if (path.isEmpty() && QCoreApplication::instance())
        path = QCoreApplication::applicationFilePath();
    d.name = ProgramFileWithExtension(path, QStringLiteral(".prms"));
    // Destroys the old file object before the new one is created; the assignment alone would
    // construct the new one first, with both alive on what may be the same name.
    d.file.reset();
    d.file = std::make_unique<IniFile>(d.name);
    // The file's choices over the built-in ones, never over an earlier run's.
    SysInfo().fields = BuildSysInfoFields();
    SECTION_DESCR& s = SysInfo().section;
    // The new list may lie at another address, so the section is pointed at it again. The count
    // needs no update, as the builder always yields the same number of fields.
    s.fields = SysInfo().fields.data();
    for (PARAM_DESCR& f : SysInfo().fields) {
        f.pSection = &s;
        if (f.type != pdtInteger)
            continue;
        // The built-in setting is passed as the default, so a field without an entry in the file
        // keeps it.
        f.isHex = d.file->ReadBool(s.key, f.DisplayKey() + QStringLiteral("HEX"), f.isHex);
        f.isSigned = d.file->ReadBool(s.key, f.DisplayKey() + QStringLiteral("SIGNED"), f.isSigned);
    }
}
} // namespace

// Calls are counted and must be paired with ParamscDone. Only the first one reads the choices; a
// path given by a later user is ignored until the count is back at zero.
void ParamscInit(const QString& programPath)
{
    if (Display().users++ == 0)
        ReadDisplayChoices(programPath);
}

void ParamscDone()
{
    // A surplus call returns before the decrement, so the count can't go below zero. Only the last
    // user goes on to clear the pool and close the file.
    DisplayFile& d = Display();
    if (d.users <= 0 || --d.users != 0)
        return;
    SectionDescrPool().Clear();
    d.file.reset();
}

// ---- the pool ----

CSectionDescrPool& SectionDescrPool()
{
    static CSectionDescrPool pool;
    return pool;
}

// The version is the item number. For 196608 the copy holds the three common fields and that
// item's six, nine in all; a number with no fields of its own gets just the common three. An
// unknown section id gives null.
const SECTION_DESCR* CSectionDescrPool::Get(uint32_t id, uint32_t version)
{
    // Used before any start: the running program's choices.
    if (Display().users == 0 && !Display().file && m_copies.empty())
        ReadDisplayChoices(QString());
    // Searches from the newest copy, so a repeat of the latest new request matches at once.
    for (auto it = m_copies.rbegin(); it != m_copies.rend(); ++it)
        if ((*it)->section.id == id && (*it)->section.version == version)
            return &(*it)->section;
    const SECTION_DESCR* builtIn = BuiltInSection(id);
    if (!builtIn)
        return nullptr;
    auto copy = std::make_unique<Copy>();
    // A shallow copy: until the end of the function its field pointer still refers to the built-in
    // list.
    copy->section = *builtIn;
    copy->section.version = version;
    for (int i = 0; i < builtIn->count; ++i) {
        const PARAM_DESCR& f = builtIn->fields[i];
        if (f.firstVersion <= version && version <= f.lastVersion)
            copy->fields.push_back(f);
    }
    for (PARAM_DESCR& f : copy->fields)
        f.pSection = &copy->section;
    // Taken only after the last push_back, since a growing vector may move its elements.
    copy->section.fields = copy->fields.data();
    copy->section.count = int32_t(copy->fields.size());
    // Only ownership moves; the copy stays where it is on the heap, so returned pointers survive
    // later growth of the pool.
    m_copies.push_back(std::move(copy));
    return &m_copies.back()->section;
}

// Compares addresses, not ids, so it finds only fields that live in pool copies. A built-in field
// or a remainder row's description gives null.
PARAM_DESCR* CSectionDescrPool::MutableField(const PARAM_DESCR* field)
{
    for (const auto& c : m_copies)
        for (PARAM_DESCR& f : c->fields)
            if (&f == field)
                return &f;
    return nullptr;
}

// ---- values ----

bool PARAM_VALUE::LoadFromBlock(const unsigned char* record, uint32_t length)
{
    // The sum is made in 64 bits so that a large offset can't wrap around. A field at 124 with
    // size 60 needs a record of at least 184 bytes; on failure the old value stays untouched.
    if (!pDescr || pDescr->size < 0 || uint64_t(pDescr->offset) + uint64_t(pDescr->size) > length)
        return false;
    const unsigned char* at = record + pDescr->offset;
    if (pDescr->IsAllocated()) {
        data = QByteArray(reinterpret_cast<const char*>(at), pDescr->size);
        return true;
    }
    // The lowest byte comes first: 34 12 gives 0x1234. Shorter fields are filled up with zeros,
    // not sign-extended, so a single byte FF gives 255.
    value = 0;
    for (int i = 0; i < pDescr->size; ++i)
        value |= uint32_t(at[i]) << (8 * i);
    return true;
}

// Leaves pDescr in place, so the row can be loaded again.
void PARAM_VALUE::FreeValue()
{
    data.clear();
    value = 0;
}

// ---- one item ----

PARAM_SECTION::PARAM_SECTION(uint32_t item, uint32_t sub, const SECTION_DESCR* descr, QTreeWidgetItem* node)
    : itemId(item), subId(sub), pSectionDescr(descr), pNode(node)
{
}

// Counts the section's fields and the remainder row if there is one; rows from AddSecondary begin
// at this index.
int PARAM_SECTION::OwnRows() const
{
    return pSectionDescr ? pSectionDescr->count + (pRemainderDescr ? 1 : 0) : 0;
}

bool PARAM_SECTION::LoadBlock(const unsigned char* record, uint32_t length)
{
    if (!pSectionDescr)
        return false;
    // Finds the end of the furthest field that fits. With nine fields ending at 100 and a block of
    // 120 bytes, the remainder is 20 bytes from offset 100; at 98 bytes the last field no longer
    // fits, so the remainder starts at 96 with 2 bytes.
    uint64_t end = 0;
    for (int i = 0; i < pSectionDescr->count; ++i) {
        const PARAM_DESCR& f = pSectionDescr->fields[i];
        const uint64_t fieldEnd = uint64_t(f.offset) + uint64_t(std::max(f.size, 0));
        if (fieldEnd <= length)
            end = std::max(end, fieldEnd);
    }
    loadTick = Clock::current().tickCount();
    // Takes its own copy of the bytes, so the caller's buffer isn't needed afterwards. A non-empty
    // block also tells AddSecondary that the item has been loaded.
    block = QByteArray(reinterpret_cast<const char*>(record), qsizetype(length));
    const bool remainder = end < length && (pSectionDescr->flags & SECTION_REMAINDER_ROW);
    const int rows = pSectionDescr->count + (remainder ? 1 : 0);
    // The rows are laid out once, by the first block; later blocks refill the same ones.
    if (values.empty() && rows > 0) {
        values.resize(size_t(rows));
        loaded.SetSize(rows, false);
        for (int i = 0; i < pSectionDescr->count; ++i)
            values[size_t(i)].pDescr = &pSectionDescr->fields[i];
        if (remainder) {
            auto d = std::make_unique<PARAM_DESCR>();
            d->id = REMAINDER_ID;
            d->name = QStringLiteral("Unclaimed remainder");
            d->type = pdtData;
            d->offset = uint32_t(end);
            // The whole rest: an item can be far longer than 255 bytes.
            d->size = int(length - end);
            // Makes the remainder count as the section's own row, which FindParam checks.
            d->pSection = pSectionDescr;
            pRemainderDescr = std::move(d);
            values[size_t(rows - 1)].pDescr = pRemainderDescr.get();
        }
    }
    // Stops short of the secondary rows, whose values come from their caller and not from this
    // record.
    const int own = std::min<int>(OwnRows(), int(values.size()));
    for (int i = own - 1; i >= 0; --i)
        if (values[size_t(i)].LoadFromBlock(record, length))
            loaded.SetBit(i, true);
    return true;
}

// Stores a group of rows from another source behind the own ones. The block must be loaded first:
// rows added earlier would take the own rows' places and keep LoadBlock from laying them out.
void PARAM_SECTION::AddSecondary(const PARAM_VALUE* rows, int n)
{
    if (!pSectionDescr || !rows || n < 1 || block.isEmpty())
        return;
    const size_t first = size_t(OwnRows());
    size_t at = values.size();
    // A group is recognised by the description of its first row. If it is already there it is
    // overwritten in place, otherwise it goes at the end.
    for (size_t i = first; i < values.size(); ++i)
        if (values[i].pDescr == rows[0].pDescr) {
            at = i;
            break;
        }
    // All overlapping rows are compared before any is written, so a mismatch leaves the stored
    // values as they were.
    for (int k = 0; k < n && at + size_t(k) < values.size(); ++k)
        if (values[at + size_t(k)].pDescr != rows[k].pDescr) {
            ReportInternalError("Secondary adding block structure vary by early");
            return;
        }
    // Growing may move the rows, so a pointer from FindParam must not be kept across this call.
    if (values.size() < at + size_t(n))
        values.resize(at + size_t(n));
    for (int k = 0; k < n; ++k)
        values[at + size_t(k)] = rows[k];
}

PARAM_VALUE* PARAM_SECTION::FindParam(uint32_t id)
{
    for (PARAM_VALUE& v : values) {
        // Own rows come first, so a row of another section ends the search; ids repeat between
        // items, and going on could return a foreign value.
        if (!v.pDescr || v.pDescr->pSection != pSectionDescr)
            return nullptr;
        if (v.pDescr->id == id)
            return &v;
    }
    return nullptr;
}
