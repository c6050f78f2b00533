#pragma once
// Text helpers and the conversions between texts and numbers that the
// settings, description files, value editors and logs rely on.

#include <QString>
#include <cstdint>

namespace kestrin {

// Tokens and substrings.
// The part before the first separator (the whole line when none); the line
// keeps what follows it. With trim the part loses surrounding blanks and
// control characters.
QString CutToken(QString& line, const QString& separator, bool trim);
// Field n (from 0) of a delimited text; empty past the last field. An empty
// delimiter makes the whole text field 0.
QString GetField(const QString& text, int n, const QString& delimiter);
// -1 for an empty part; 0 for an empty text.
int CountSubstrings(const QString& text, const QString& part, bool nonOverlapping);
int CountSubstrings(const char* text, const char* part, bool nonOverlapping);
int FindSubstring(const QString& text, const QString& part);
int FindSubstring(const char* text, const char* part);
int ReplaceChar(char* text, char from, char to);
int ReplaceChar(QString& text, QChar from, QChar to);
bool IsSpaceChar(char c);
bool IsSpaceChar(QChar c);
bool IsNumberChar(char c);
bool IsNumberChar(QChar c);
// Resolves \_ \t \n \r \b \a \f \v \{ \} and a doubled backslash.
QString UnescapeText(const QString& text);
QString UnescapeText(const char* text);
// Keeps a C string in an owned heap copy (delete[]); null for an empty text.
void SetHeapString(char** slot, const char* text);
void FreeHeapString(char** slot);

// Floating-point numbers.
enum : unsigned {
    PARSE_NO_COMMA = 0x1,     // ',' is not a decimal separator
    PARSE_NO_POINT = 0x2,     // '.' is not a decimal separator
    PARSE_NO_EXPONENT = 0x4,
};
// Reads either decimal separator; the value of the part read is stored also
// when the text is not valid.
bool ParseFloat(const char* text, double* value, unsigned flags = 0, int* length = nullptr);
bool ParseFloat(const QString& text, double* value, unsigned flags = 0, int* length = nullptr);
double TextToDouble(const QString& text);
// Null separators come from the locale ("." and none when it gives none).
QString DoubleToText(double value, const char* decimalSeparator = nullptr, const char* groupSeparator = nullptr);

// 64-bit integers. A prefix (compared without regard to case) makes the
// number hexadecimal; hex does so always. A null value only checks.
bool ParseInt64(int64_t* value, const char* text, bool hex = false, const char* prefix = nullptr);
bool ParseInt64(int64_t* value, const QString& text, bool hex = false, const char* prefix = nullptr);
int64_t TextToInt64(const char* text, int64_t defaultValue, bool hex = false, const char* prefix = nullptr);
int64_t TextToInt64(const QString& text, int64_t defaultValue, bool hex = false, const char* prefix = nullptr);
QString Int64ToText(int64_t value, bool hex = false, const char* prefix = nullptr);
QString UInt64ToText(uint64_t value, bool hex = false, const char* prefix = nullptr);
int64_t FloatToInt64(long double value);
uint64_t FloatToUInt64(long double value);

// Hexadecimal.
char HexDigit(int value);
bool HexPairToByte(unsigned char* out, char high, char low);
// Characters written (without the terminating 0); a null out counts all.
int BytesToHex(char* out, int outSize, const unsigned char* bytes, int count, const char* separator);
// Bytes read; a null out only counts.
int HexToBytes(unsigned char* out, int maxBytes, const char* text, int textLength, const char* separator);
// The text's Windows-1251 bytes in hexadecimal, pairs joined by the separator.
QString TextToHex(const QString& text, const char* separator);

// SQL literal: "NULL" for an empty text, else quoted with ' and \ doubled.
QString QuoteSqlText(const QString& text);

} // namespace kestrin
