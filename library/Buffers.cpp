#include "library/Buffers.h"

#include "library/LibraryTexts.h"
#include "library/MessagesSystem.h"

namespace kestrin {

void ReportUnsortedFind()
{
    ReportInternalError("%s", qUtf8Printable(LibraryText(LibText::FindInUnsortedArray)));
}

int BinarySearch(const void* key, const void* base, int elementSize, int count, RawComparator comparator)
{
    if (count < 1)
        return -1;
    const char* bytes = static_cast<const char*>(base);
    return detail::BisectEqual(count, [&](int i) { return comparator(key, bytes + qsizetype(i) * elementSize); });
}

int BinarySearchInsertPos(const void* key, const void* base, int elementSize, int count, RawComparator comparator)
{
    if (count <= 0)
        return -1;
    if (!key)
        return count - 1;
    const char* bytes = static_cast<const char*>(base);
    return detail::BisectInsert(count, [&](int i) { return comparator(key, bytes + qsizetype(i) * elementSize); });
}

} // namespace kestrin
