/*
 * Loads a firmware file into the run's block chain, looks there for a platform record framed by
 * two copies of one signature, and turns its fixed-offset fields into the number, date and texts
 * of a FIRMWARE_INFO. The search works on a plain byte range, so the builder hands it one block at
 * a time and a record must lie within a single block. The run's chain is changed by the call, even
 * when no record is found.
 */
#include "loading/FirmwareProps.h"

#include "library/Files.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "loading/FirmwareImage.h"
#include "loading/RichText.h"

#include <QByteArrayView>

#include <cstring>

namespace {
constexpr char Signature[PLATFORM_SIGNATURE_SIZE] = {'P', 'l', 'a', 't', 'f', 'o', 'r', 'm', ' ',
                                                     'V', 'o', 'r', 'e', 'l', '\0'};
} // namespace

int64_t FindPlatformRecord(const char* data, uint32_t size)
{
    if (!data || size < uint32_t(PLATFORM_RECORD_SIZE))
        return -1;
    const QByteArrayView bytes(data, size);
    const QByteArrayView signature(Signature, PLATFORM_SIGNATURE_SIZE);
    // The whole record must fit behind the hit, which keeps later reads at fixed offsets inside
    // the data. Stepping by one byte lets a lone signature be passed over without missing a real
    // record just after it.
    for (qsizetype at = bytes.indexOf(signature); at >= 0 && at + PLATFORM_RECORD_SIZE <= bytes.size();
         at = bytes.indexOf(signature, at + 1)) {
        if (std::memcmp(data + at + PLATFORM_SECOND_SIGNATURE, Signature, PLATFORM_SIGNATURE_SIZE) == 0)
            return at;
    }
    return -1;
}

bool BuildFirmwareProps(SCENARIO_CONTEXT& run, const QString& directory, const kestrin::FIND_DATA& entry,
                        FIRMWARE_INFO& info, const std::function<QString(int)>& deviceTypeName)
{
    // Directories are refused, and so are files of 4 GiB or more, whose size needs the upper 32
    // bits.
    if ((entry.dwFileAttributes & kestrin::FILE_ATTRIBUTE_DIRECTORY) || (uint64_t(entry.nFileSize) >> 32) != 0)
        return false;
    QString path = directory;
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/')) && !path.endsWith(QLatin1Char('\\')))
        path += QLatin1Char('/');
    path += entry.cFileName;

    QString contents;
    info.sRemarks.clear();
    if (!run.PrepareBuffer(path, &contents, &info.sRemarks))
        return false;

    const char* record = nullptr;
    for (int n = 0; EPROM_BUFFER* block = run.GetBuffer(n); ++n) {
        if (!block->HoldsData() || block->end > block->Size())
            continue;
        // The result counts from the block's start, so start is added again below.
        const int64_t at = FindPlatformRecord(block->data.data + block->start, block->end - block->start);
        if (at >= 0) {
            record = block->data.data + block->start + at;
            break;
        }
    }
    if (!record)
        return false;

    info.nNavIdx = ImageWord(record + 15);
    std::memcpy(info.aInfo, record + 19, sizeof info.aInfo);
    info.nDate = 0;
    info.sDescription.clear();
    static const char* const months[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                           "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    const QByteArray monthText = QByteArray(record + 29, 3).toUpper();
    int month = 0;
    for (int m = 0; m < 12 && month == 0; ++m)
        if (monthText == months[m])
            month = m + 1;
    // An unknown month still succeeds, with date 0 and an empty description.
    if (month == 0)
        return true;

    // Day and year: blank-separated numbers inside the date text.
    uint32_t numbers[2] = {0, 0};
    int at = 32;
    for (uint32_t& number : numbers) {
        while (at < PLATFORM_SECOND_SIGNATURE && record[at] == ' ')
            ++at;
        while (at < PLATFORM_SECOND_SIGNATURE && record[at] >= '0' && record[at] <= '9' && number < 100000)
            number = number * 10 + uint32_t(record[at++] - '0');
    }
    const uint32_t day = numbers[0];
    const uint32_t year = numbers[1];
    // Decimal yyyymmdd, so dates compare as numbers: "Mar  7 2021" gives 20210000 + 300 + 7 =
    // 20210307.
    info.nDate = year * 10000 + uint32_t(month) * 100 + day;

    QString name;
    if (deviceTypeName)
        name = deviceTypeName(int(info.nNavIdx));
    else if (TData* data = TData::Instance())
        name = data->GetDeviceTypeName(int(info.nNavIdx));
    info.sDescription = kestrin::Texts.Format(817, name, int(day), month, int(year));
    if (!contents.isEmpty())
        info.sDescription += QLatin1Char('\n') + contents;

    // Converted before the empty check, so rich text without visible words also gets the default
    // text.
    if (info.sRemarks.startsWith(QLatin1String("{\\rtf")))
        info.sRemarks = RichTextToPlainText(info.sRemarks);
    if (info.sRemarks.isEmpty())
        info.sRemarks = kestrin::Texts.Text(120);
    return true;
}
