/*
 * Serves texts by index from a constant table of keys and two languages, plus a changeable copy of
 * the present texts. Keys and English defaults are read from the table without a lock; the present
 * texts sit in one object, built on first use, whose mutex guards later reads and writes. The copy
 * starts in Russian, and single texts or the whole set can be replaced afterwards.
 */
#include "library/LibraryTexts.h"

#include <array>
#include <mutex>

namespace kestrin {

namespace {

struct TextRow {
    const char* key;
    const char* english;
    const char* russian; // UTF-8
};

// Row order matters: LibText values are cast to row numbers, so LibText::Yes, which is 6, must be
// the row System.Yes. Rows 1 to 7 also follow the order of the button codes that
// CMessagesSystem::MessageBox turns into words. Both languages of a row have the same %s and %c in
// the same order, so either fits the same arguments.
constexpr std::array<TextRow, LIBRARY_TEXT_COUNT> kTexts = {{
    {"System.FindInUnsortedArray", "Find in unsorted array", "Поиск в несортированном массиве"},
    {"System.Ok", "Ok", "Ок"},
    {"System.Cancel", "Cancel", "Отмена"},
    {"System.Abort", "Abort", "Прервать"},
    {"System.Retry", "Retry", "Повторить"},
    {"System.Ignore", "Ignore", "Пропустить"},
    {"System.Yes", "Yes", "Да"},
    {"System.No", "No", "Нет"},
    {"System.InternalError.Debug", "Internal error. Start debug?", "Внутренняя ошибка. Начать отладку?"},
    {"System.InternalError.Releaze", "Internal error! Inform programmers!",
     "Внутренняя ошибка! Сообщите разработчикам!"},
    {"System.Error", "Error", "Ошибка"},
    {"System.SystemError", "System error!", "Системная ошибка!"},
    {"System.ProtocolEnd", "End of protocol", "Конец протокола"},
    {"System.ProtocolBegin", "Begin of protocol", "Начало протокола"},
    {"System.ProtocolNoWrite", "Impossible to write protocol. Start debug?",
     "Невозможно записать протокол. Начать отладку?"},
    {"System.Attention", "Attention!", "Внимание!"},
    {"System.FindFilesIn", "Operation: find files in folder ", "Операция: поиск файлов в папке "},
    {"System.BadMonthNo", "Incorrect number of month", "Неверный номер месяца"},
    {"System.IncorrectSystemTime", "Incorrect system time", "Неверное системное время"},
    {"System.IncorrectLocalTime", "Incorrect local time", "Неверное местное время"},
    {"System.IncorrectState", "Incorrect state", "Неверное состояние"},
    {"System.IncorrectTimeSpanFormat", "%s: Incorrect time span format (value '%c' skipped)",
     "%s: Неверный формат интервала времени (значение '%c' пропущено)"},
    {"System.IncorrectTimeSpanOutMask", "Incorrect time span output mask",
     "Неверная маска вывода интервала времени"},
    {"System.InvalidParameterInOutTSMask", "%s: Invalid parameter '%c' in time span output mask",
     "%s: Неверный параметр '%c' в маске вывода интервала времени"},
    {"System.IncorrectTimeSpanInpMask", "Incorrect time span input mask",
     "Неверная маска ввода интервала времени"},
    {"System.InvalidParameterInInpTSMask", "%s: Invalid parameter '%c' in time span input mask",
     "%s: Неверный параметр '%c' в маске ввода интервала времени"},
    {"System.UnknownError", "Unknown error", "Неизвестная ошибка"},
    {"System.InvalidContext", "Invalid context", "Неверный контекст"},
    {"System.IncorrectValueInBuffer", "Incorrect value in buffer", "Неверное значение в буфере"},
    {"System.IncorrectIncreaseOfIndex", "Increase of index is incorrect", "Неверное увеличение индекса"},
    {"System.IncorrectItemsCount", "Incorrect items count", "Неверное количество элементов"},
    {"System.NonemptyIndexator", "Nonempty indexator deleting", "Удаление непустого индексатора"},
    {"System.NonemptyDataBlock", "Nonempty data block deleting", "Удаление непустого блока данных"},
    {"System.UnknownTypeOfItem", "Unknown type of deleting item #", "Неизвестный тип удаляемого элемента #"},
    {"System.ImpossibleToCreateEvent", "Impossible to create event: error #",
     "Невозможно создать событие: ошибка #"},
    {"System.ImpossibleToCreateThread", "Impossible to create thread: error #",
     "Невозможно создать поток: ошибка #"},
    {"System.DeletingOfReferenced", "deleting of object having incoming references",
     "удаление объекта, на который есть ссылки"},
    {"System.CoordinateSuffix.North", "N", "С"},
    {"System.CoordinateSuffix.South", "S", "Ю"},
    {"System.CoordinateSuffix.East", "E", "В"},
    {"System.CoordinateSuffix.West", "W", "З"},
    {"System.WeekDayShortName.Sunday", "SU", "ВС"},
    {"System.WeekDayShortName.Monday", "MO", "ПН"},
    {"System.WeekDayShortName.Tuesday", "TU", "ВТ"},
    {"System.WeekDayShortName.Wednesday", "WE", "СР"},
    {"System.WeekDayShortName.Thursday", "TH", "ЧТ"},
    {"System.WeekDayShortName.Friday", "FR", "ПТ"},
    {"System.WeekDayShortName.Saturday", "SA", "СБ"},
}};

// Read from any thread (trace stamps), written at start-up by the texts table.
struct Slots {
    std::mutex lock;
    std::array<QString, LIBRARY_TEXT_COUNT> texts;
    Slots() { fillRussian(); }
    // Takes no lock itself: ResetLibraryTexts calls it with the mutex held, and a std::mutex must
    // not be locked twice by one thread.
    void fillRussian()
    {
        for (int i = 0; i < LIBRARY_TEXT_COUNT; ++i)
            texts[size_t(i)] = QString::fromUtf8(kTexts[size_t(i)].russian);
    }
};

// Built on first use, so a text requested while another global is being constructed finds the
// slots filled. C++ lets one thread build the object while others wait.
Slots& textSlots()
{
    static Slots s;
    return s;
}

} // namespace

// The pointers refer to string literals and stay valid for the life of the program.
LIBRARY_TEXT_INFO LibraryTextInfo(int index)
{
    if (index < 0 || index >= LIBRARY_TEXT_COUNT)
        return {nullptr, nullptr};
    return {kTexts[size_t(index)].key, kTexts[size_t(index)].english};
}

QString LibraryText(int index)
{
    if (index < 0 || index >= LIBRARY_TEXT_COUNT)
        return {};
    Slots& s = textSlots();
    std::lock_guard<std::mutex> guard(s.lock);
    // Returned by value: the copy is made before the guard releases the lock, so a later
    // SetLibraryText does not change it.
    return s.texts[size_t(index)];
}

QString LibraryText(LibText id)
{
    return LibraryText(int(id));
}

bool SetLibraryText(int index, const QString& text)
{
    if (index < 0 || index >= LIBRARY_TEXT_COUNT)
        return false;
    Slots& s = textSlots();
    std::lock_guard<std::mutex> guard(s.lock);
    QString& slot = s.texts[size_t(index)];
    // An empty text is stored as a null QString. Qt compares null and empty as equal, so setting
    // an empty slot to "" changes nothing and still returns true.
    if (slot != text)
        slot = text.isEmpty() ? QString() : text;
    return true;
}

// A linear search of the constant table, so no lock is needed; "system.ok" gives 1.
int LibraryTextIndex(const QString& key)
{
    for (int i = 0; i < LIBRARY_TEXT_COUNT; ++i)
        if (key.compare(QLatin1String(kTexts[size_t(i)].key), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void ResetLibraryTexts()
{
    Slots& s = textSlots();
    std::lock_guard<std::mutex> guard(s.lock);
    s.fillRussian();
}

// Each SetLibraryText call locks for itself, so this loop must not hold the mutex. Until it ends,
// a reader in another thread can meet a mix of languages.
void SetLibraryTextsEnglish()
{
    for (int i = 0; i < LIBRARY_TEXT_COUNT; ++i)
        SetLibraryText(i, QString::fromLatin1(kTexts[size_t(i)].english));
}

} // namespace kestrin
