#pragma once
// The texts table: every user-visible text by number, with built-in English
// defaults and translations from the language file "TextStrings.txt" (one
// section per language, keyed by each text's key). The same loads replace
// the library's own texts.

#include "library/MessagesSystem.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

namespace kestrin {

class CTraceLog;
class CustomIniFile;
class MemIniFile;

constexpr int TEXT_STRINGS_COUNT = 875;

// One built-in text; the table's index is the text number.
struct TEXT_STRING_ITEM {
    const char* key;     // dotted name, unique without regard to case
    const char* english; // UTF-8
};
extern const TEXT_STRING_ITEM ProgramTexts[TEXT_STRINGS_COUNT];

// What the texts table needs of the data module. The data module registers
// itself with SetHost when it is built and removes itself when destroyed;
// without a host the table neither reads nor saves the language, shows no
// debug boxes and raises no event.
class CTextStringsHost {
public:
    virtual ~CTextStringsHost() = default;
    // The settings file, which keeps the language in [MAIN_PARAMS] Language;
    // null when there is none.
    virtual CustomIniFile* TextsSettings() = 0;
    // The "/Debug" switch of the command line.
    virtual bool TextsDebugMode() const = 0;
    // Raises internal event 69 (texts reloaded) with the value 0.
    virtual void TextsReloaded() = 0;
};

// The printf conversions of a text, each as a kind code (length modifier and
// a letter: 'i' signed, 'u' unsigned, 'f' floating, 'c', 's', 'p', and '*' for
// a width or precision taken from an argument). False for a text that is no
// usable format: a lone '%' at the end, an unknown conversion, "%n", or a
// numbered argument ("%1$s").
bool PrintfConversions(const QString& text, QList<QByteArray>* kinds);
// True when a translation may stand in for its English text: both are usable
// formats with the same conversions in the same order.
bool SameConversions(const QString& english, const QString& translation);

// Backslash escapes of the language file: "\_" blank, "\t" "\n" "\r" "\b"
// "\a" "\f" "\v", "\{" '<', "\}" '>', "\\" one backslash; any other pair is
// kept, a backslash at the end stays.
QString UnescapeLanguageText(const QString& text);

// printf of a text with the given arguments. QString, QByteArray and
// std::string arguments are passed to %s as UTF-8.
QString FormatTextV(const QString& format, va_list args);
// The format comes by pointer: va_start needs a last named parameter that is
// not a reference.
QString FormatTextRaw(const QString* format, ...);

namespace detail {
struct Utf8Arg {
    QByteArray bytes;
};
inline Utf8Arg formatArg(const QString& s) { return {s.toUtf8()}; }
inline Utf8Arg formatArg(const QByteArray& s) { return {s}; }
inline Utf8Arg formatArg(const std::string& s) { return {QByteArray::fromStdString(s)}; }
template <class T>
    requires(std::is_arithmetic_v<T> || std::is_pointer_v<T> || std::is_enum_v<T>)
T formatArg(T v)
{
    return v;
}
inline const char* unwrap(const Utf8Arg& a) { return a.bytes.constData(); }
template <class T>
auto unwrap(T v)
{
    if constexpr (std::is_enum_v<T>)
        return static_cast<std::underlying_type_t<T>>(v);
    else if constexpr (std::is_same_v<T, float>)
        return double(v);
    else
        return v;
}
} // namespace detail

class CTextStrings {
public:
    // Reads "TextStrings.txt" beside the program.
    CTextStrings();
    // Reads the given language file (tests, other programs).
    explicit CTextStrings(const QString& languageFile);
    CTextStrings(const CTextStrings&) = delete;
    CTextStrings& operator=(const CTextStrings&) = delete;
    ~CTextStrings();

    static constexpr const char* LanguageFileName = "TextStrings.txt";
    static constexpr const char* SettingsSection = "MAIN_PARAMS";
    static constexpr const char* SettingsKey = "Language";
    static constexpr const char* DefaultLanguage = "English";

    void SetHost(CTextStringsHost* host) { m_host = host; }
    CTextStringsHost* Host() const { return m_host; }
    // Where dropped translations are reported; the program-wide Log unless set.
    void SetTraceLog(CTraceLog* log);

    // Languages
    bool ReadLanguages();
    bool LoadLanguage(const QString& section);
    bool LoadSavedLanguage();
    bool SelectLanguage(int menuIndex);
    int GetLanguagesCount() const;
    QString GetLanguageName(int menuIndex) const;
    int GetCurrentLanguage() const;
    // The list behind the menu: entry 0 is the empty name (built-in texts).
    const QStringList& Languages() const { return languages; }
    int CurrentLanguageIndex() const { return currentLanguage; }
    const QString& LanguageFilePath() const { return m_languageFilePath; }

    // Texts. A null QString for an empty text.
    QString Text(short number) const;
    // The number of a key (compared without regard to case), -1 when none.
    static short NumberOfKey(const QString& key);

    template <class... A>
    QString Format(short number, const A&... args) const
    {
        const QString format = Text(number);
        return FormatTextRaw(&format, detail::unwrap(detail::formatArg(args))...);
    }

    QString FileFilter(short number, const QString& mask, bool addAllFiles) const;

    // Message boxes through the library's channel; each returns the button.
    int MessageBoxText(const QString& text, short captionNumber, unsigned flags) const;
    template <class... A>
    int MessageBoxCaption(short number, const QString& caption, unsigned flags, const A&... args) const
    {
        return MessagesSystem.MessageBox(Format(number, args...), caption, flags);
    }
    template <class... A>
    int MessageBox(short number, short captionNumber, unsigned flags, const A&... args) const
    {
        return MessagesSystem.MessageBox(Format(number, args...), Text(captionNumber), flags);
    }
    template <class... A>
    int MessageBoxLastError(short number, short captionNumber, unsigned flags, const A&... args) const
    {
        uint32_t code = GetLastErrorCode();
        return MessagesSystem.MessageBox(AppendSystemError(Format(number, args...), code), Text(captionNumber), flags);
    }

    // Error texts: the formatted text, then "\n" and the system's text of
    // the error when it is not 0. FormatLastError takes the thread's last
    // error before anything can change it.
    template <class... A>
    QString FormatLastError(short number, const A&... args) const
    {
        uint32_t code = GetLastErrorCode();
        return AppendSystemError(Format(number, args...), code);
    }
    template <class... A>
    QString FormatError(unsigned errorCode, short number, const A&... args) const
    {
        return AppendSystemError(Format(number, args...), errorCode);
    }
    template <class... A>
    void InternalError(short number, const A&... args) const
    {
        ReportInternalError("%s", qUtf8Printable(Format(number, args...)));
    }

    static QString AppendSystemError(QString text, uint32_t code);

private:
    void init();
    static uint32_t GetLastErrorCode();
    bool debugMode() const { return m_host && m_host->TextsDebugMode(); }
    // The translation of one text, or its English default when the section
    // lacks the key or the translation does not fit the default's arguments.
    QString translated(const QString& section, const QString& key, const QString& english, bool* missing) const;
    int listIndexOfMenu(int menuIndex) const;

    QString texts[TEXT_STRINGS_COUNT];
    QStringList languages;
    std::unique_ptr<MemIniFile> languageFile;
    int currentLanguage = 0;

    QString m_languageFilePath;
    CTextStringsHost* m_host = nullptr;
    CTraceLog* m_log = nullptr;
};

// The program's texts table, built at start-up.
extern CTextStrings Texts;

// The folder of the program file, with a trailing '/' (empty when unknown).
QString ProgramFolder();

} // namespace kestrin
