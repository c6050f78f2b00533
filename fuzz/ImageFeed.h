#pragma once
// Outside bytes through the image readers and the rich-text converter; the
// corpus test and the libFuzzer targets share this code.

#include "library/MessagesSystem.h"
#include "link/ProgrammingServices.h"
#include "loading/RichText.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstring>

// Boxes (internal errors) answered at once, nothing shown.
class QuietResponder : public kestrin::CMessageBoxResponder {
public:
    int Answer(const QString&, const QString&, unsigned) override { return kestrin::IDOK; }
};

struct ImageFeedResult {
    bool loaded = false;
    int blocks = 0;
};

// The first byte chooses the reader (even: Intel HEX, odd: binary); the
// rest is the file. The chain is checked against its invariants.
inline ImageFeedResult FeedImageFile(SCENARIO_CONTEXT& run, const uint8_t* data, size_t size)
{
    ImageFeedResult result;
    if (size == 0 || size > 4 * 1024 * 1024)
        return result;
    const bool binary = data[0] & 1;
    QByteArray file(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    file.append('\0'); // the free byte behind the file
    run.ResetBuffers();
    result.loaded = run.AddFileToEPROM(file.data(), uint32_t(file.size()), binary);
    for (EPROM_BUFFER* block = run.mainImage.next; block; block = block->next) {
        ++result.blocks;
        if (block->end > block->Size() || (block->HoldsData() && block->start > block->end))
            __builtin_trap();
    }
    if (run.mainImage.HoldsData() && run.mainImage.end > run.mainImage.Size())
        __builtin_trap();
    return result;
}

// Bytes as Windows-style rich text (a leading "{\rtf" is added when missing).
inline QString FeedRichText(const uint8_t* data, size_t size)
{
    QString text = QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(size));
    if (!text.startsWith(QLatin1String("{\\rtf")))
        text.prepend(QLatin1String("{\\rtf1 "));
    return RichTextToPlainText(text);
}
