/*
 * Checks the conversion between QString and cp1251 bytes. Known pairs and the full set of 256
 * bytes must survive both directions, while characters with no byte of their own are tested only
 * towards bytes, where each turns into a question mark.
 */
#include "platform/TextCodec.h"

#include <gtest/gtest.h>

using kestrin::fromCp1251;
using kestrin::toCp1251;

namespace {

TEST(TextCodec, KnownCharactersBothWays)
{
    struct Row {
        const char* name;
        QString text;
        QByteArray bytes;
    };
    // The NUL row gives its length, 2, because a byte array built from the bare literal would end
    // at the NUL.
    const Row rows[] = {
        {"ascii", "Cable Q80\r\n", "Cable Q80\r\n"},
        {"upper and lower Cyrillic", QStringLiteral("АЯая"), "\xc0\xdf\xe0\xff"},
        {"yo", QStringLiteral("Ёё"), "\xa8\xb8"},
        {"Ukrainian and Serbian", QStringLiteral("ЄєІіЇїҐґЂђЉљЊњЋћЏџЎўЈјЅѕ"),
         "\xaa\xba\xb2\xb3\xaf\xbf\xa5\xb4\x80\x90\x8a\x9a\x8c\x9c\x8e\x9e\x8f\x9f\xa1\xa2\xa3\xbc\xbd\xbe"},
        {"punctuation", QStringLiteral("€‚„…†‡‰‹›‘’“”•–—™№\u00A0«»°±§©®¬µ¶·¤¦"),
         "\x88\x82\x84\x85\x86\x87\x89\x8b\x9b\x91\x92\x93\x94\x95\x96\x97\x99\xb9\xa0\xab\xbb\xb0\xb1\xa7\xa9\xae\xac\xb5\xb6\xb7\xa4\xa6"},
        {"nul kept", QString(QChar(0)) + "a", QByteArray("\0a", 2)},
        {"empty", QString(), QByteArray()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(toCp1251(r.text), r.bytes);
        EXPECT_EQ(fromCp1251(r.bytes), r.text);
    }
}

TEST(TextCodec, EveryByteRoundTrips)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = fromCp1251(all);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(toCp1251(text), all);
    // A replacement character here would come back as '?' and break the round trip.
    EXPECT_EQ(text[0x98], QChar(0x98)); // the unassigned byte
}

TEST(TextCodec, UnmappableCharactersBecomeOneQuestionMarkEach)
{
    struct Row {
        const char* name;
        QString text;
        QByteArray bytes;
    };
    // The emoji is two QChars, a surrogate pair, yet gives one '?'. A lone surrogate also gives
    // one and must not swallow the "x" after it.
    const Row rows[] = {
        {"latin accents", QStringLiteral("éü"), "??"},
        {"greek", QStringLiteral("αβ"), "??"},
        {"emoji is one character", QStringLiteral("a😀b"), "a?b"},
        {"lone surrogate", QString(QChar(0xD800)) + "x", "?x"},
        {"replacement char", QString(QChar(0xFFFD)), "?"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(toCp1251(r.text), r.bytes);
    }
    char out = 0;
    EXPECT_FALSE(kestrin::toCp1251Char(QChar(0xE9), &out));
    EXPECT_TRUE(kestrin::toCp1251Char(QChar(0x0416), &out));
    // 0x0416 is six past 0x0410, which maps to 0xC0, hence 0xC6. The cast matters where char is
    // signed and the byte would compare as -58.
    EXPECT_EQ(static_cast<unsigned char>(out), 0xC6);
}

} // namespace
