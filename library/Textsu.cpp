/*
 * Holds the program's numbered texts: built-in English overlaid with one section of a language
 * file, plus the printf and escape helpers this needs. Construction opens the file, lists its
 * sections behind an empty entry 0 that stands for the built-in texts, and loads the default
 * language. A later choice, saved or from the menu, moves currentLanguage and refills both the
 * program's and the library's texts through LoadLanguage. A value found in the file is unescaped,
 * then checked against the English format before use.
 */
#include "library/Textsu.h"

#include "library/LibraryTexts.h"
#include "library/SystemErrors.h"
#include "library/TraceLog.h"
#include "platform/IniFile.h"

#include <QFileInfo>

namespace kestrin {

CTextStrings Texts;

QString ProgramFolder()
{
    // Built before the application object exists, so ask the system.
    QFileInfo exe(QStringLiteral("/proc/self/exe"));
    const QString target = exe.symLinkTarget();
    // Without a link target the folder is empty, and the language file's name then resolves
    // against the current folder.
    if (target.isEmpty())
        return QString();
    QString folder = QFileInfo(target).absolutePath();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

// ---- printf conversions ----

bool PrintfConversions(const QString& text, QList<QByteArray>* kinds)
{
    QList<QByteArray> out;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (text[i] != QLatin1Char('%'))
            continue;
        if (++i >= n)
            return false;
        if (text[i] == QLatin1Char('%'))
            continue;
        // Reading past the end gives 0, which is no flag, digit or letter, so a text that stops
        // inside a conversion reaches the default case and fails.
        auto at = [&](qsizetype j) { return j < n ? text[j].unicode() : char16_t(0); };
        // flags
        while (at(i) && QByteArrayView("-+ #0'").contains(char(at(i))))
            ++i;
        // a width or a precision: digits, or '*' taking an int argument
        auto skipNumber = [&] {
            if (at(i) == u'*') {
                // A star takes an int argument ahead of the value, so it gets its own entry:
                // "%-*.2f" gives "*", "f".
                out.append("*");
                ++i;
            }
            while (at(i) >= u'0' && at(i) <= u'9')
                ++i;
        };
        skipNumber();
        // Numbered arguments such as "%1$s" are refused, since the list describes arguments in
        // reading order only.
        if (at(i) == u'$')
            return false;
        if (at(i) == u'.') {
            ++i;
            skipNumber();
        }
        // length modifier
        QByteArray kind;
        // The length stays in the kind because it changes the argument's type: "%ld" gives "li"
        // and "%d" gives "i".
        while (at(i) && QByteArrayView("hlLqjzt").contains(char(at(i)))) {
            kind += char(at(i));
            ++i;
        }
        switch (at(i)) {
        case u'd':
        case u'i':
            kind += 'i';
            break;
        case u'u':
        case u'o':
        case u'x':
        case u'X':
            kind += 'u';
            break;
        case u'f':
        case u'F':
        case u'e':
        case u'E':
        case u'g':
        case u'G':
        case u'a':
        case u'A':
            kind += 'f';
            break;
        case u'c':
            kind += 'c';
            break;
        case u's':
            kind += 's';
            break;
        case u'p':
            kind += 'p';
            break;
        default: // %n, unknown letters, end of text
            return false;
        }
        out.append(kind);
    }
    if (kinds)
        *kinds = out;
    return true;
}

// Kinds must agree in order as well as type: "%5d" may stand for "%i", but "%d %s" may not stand
// for "%s %d". An English text that does not parse is taken as plain text, and its translation may
// then take no arguments.
bool SameConversions(const QString& english, const QString& translation)
{
    QList<QByteArray> a, b;
    if (!PrintfConversions(translation, &b))
        return false;
    if (!PrintfConversions(english, &a))
        return b.isEmpty();
    return a == b;
}

// Consumes both characters of a pair, so a doubled backslash followed by n gives a backslash and
// the letter n, not a line break. Unknown pairs and a backslash at the very end stay as written.
QString UnescapeLanguageText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\\') || i + 1 >= n) {
            out += c;
            continue;
        }
        const QChar e = text[i + 1];
        QChar r;
        switch (e.unicode()) {
        case u'_': r = QLatin1Char(' '); break;
        case u't': r = QLatin1Char('\t'); break;
        case u'n': r = QLatin1Char('\n'); break;
        case u'r': r = QLatin1Char('\r'); break;
        case u'b': r = QLatin1Char('\b'); break;
        case u'a': r = QLatin1Char('\a'); break;
        case u'f': r = QLatin1Char('\f'); break;
        case u'v': r = QLatin1Char('\v'); break;
        case u'{': r = QLatin1Char('<'); break;
        case u'}': r = QLatin1Char('>'); break;
        case u'\\': r = QLatin1Char('\\'); break;
        default:
            out += c;
            out += e;
            ++i;
            continue;
        }
        out += r;
        ++i;
    }
    return out;
}

QString FormatTextV(const QString& format, va_list args)
{
    // The arguments are left unread here, so a text blanked by its translation can still be
    // formatted.
    if (format.isEmpty())
        return QString();
    const QByteArray f = format.toUtf8();
    return QString::vasprintf(f.constData(), args);
}

// The format comes by pointer because va_start may not name a parameter of reference type.
QString FormatTextRaw(const QString* format, ...)
{
    va_list ap;
    va_start(ap, format);
    QString s = FormatTextV(*format, ap);
    va_end(ap);
    return s;
}

// ---- the table ----

CTextStrings::CTextStrings()
    : m_languageFilePath(ProgramFolder() + QLatin1String(LanguageFileName))
{
    init();
}

CTextStrings::CTextStrings(const QString& languageFile)
    : m_languageFilePath(languageFile)
{
    init();
}

CTextStrings::~CTextStrings() = default;

void CTextStrings::init()
{
    // Must precede LoadLanguage, which logs refused translations through this pointer.
    m_log = &Log;
    languageFile = std::make_unique<MemIniFile>(m_languageFilePath);
    ReadLanguages();
    LoadLanguage(QLatin1String(DefaultLanguage));
}

void CTextStrings::SetTraceLog(CTraceLog* log)
{
    m_log = log ? log : &Log;
}

bool CTextStrings::ReadLanguages()
{
    // The name is kept rather than the index, since sections may have moved. On the first call it
    // is empty and matches entry 0.
    QString remembered;
    if (currentLanguage >= 0 && currentLanguage < languages.size())
        remembered = languages[currentLanguage];
    languages = languageFile->ReadSections();
    languages.insert(0, QString());
    currentLanguage = 0;
    for (int i = 0; i < languages.size(); ++i)
        if (languages[i].compare(remembered, Qt::CaseInsensitive) == 0) {
            currentLanguage = i;
            break;
        }
    return currentLanguage >= 0;
}

QString CTextStrings::translated(const QString& section, const QString& key, const QString& english,
                                 bool* missing) const
{
    if (!languageFile->ValueExists(section, key)) {
        *missing = true;
        return english;
    }
    *missing = false;
    const QString value = UnescapeLanguageText(languageFile->ReadString(section, key, english));
    // Callers format texts with fixed arguments: a translation that asks for
    // other ones would read the wrong arguments, so it is not used. An empty
    // value blanks the text on purpose and reads no argument.
    if (!value.isEmpty() && !SameConversions(english, value)) {
        m_log->Write(QStringLiteral("CTextStrings::LoadLanguage: text \"%1\" of language '%2' not used, "
                                    "its printf conversions differ from \"%3\": \"%4\"")
                         .arg(key, section, WithoutLineBreaks(english), WithoutLineBreaks(value)));
        return english;
    }
    return value;
}

// An empty section means built-in English and never counts a key as missing. Every text is set
// again, translated or not, so nothing of the previous language stays behind.
bool CTextStrings::LoadLanguage(const QString& section)
{
    const bool listMissing = debugMode();
    QString missingKeys;
    for (int i = 0; i < TEXT_STRINGS_COUNT; ++i) {
        const QString english = QString::fromUtf8(ProgramTexts[i].english);
        QString text = english;
        if (!section.isEmpty()) {
            bool missing = false;
            text = translated(section, QLatin1String(ProgramTexts[i].key), english, &missing);
            if (missing && listMissing)
                missingKeys += QLatin1Char('\n') + QLatin1String(ProgramTexts[i].key);
        }
        if (text.isEmpty())
            texts[i] = QString();
        else if (texts[i] != text)
            texts[i] = text;
    }
    for (int i = 0; i < LIBRARY_TEXT_COUNT; ++i) {
        const LIBRARY_TEXT_INFO info = LibraryTextInfo(i);
        const QString english = QString::fromUtf8(info.english);
        QString text = english;
        if (!section.isEmpty()) {
            bool missing = false;
            text = translated(section, QLatin1String(info.key), english, &missing);
            if (missing && listMissing)
                missingKeys += QLatin1Char('\n') + QLatin1String(info.key);
        }
        SetLibraryText(i, text);
    }
    // Both tables are complete by now, so the host can fetch new texts, and the message below
    // appears in the new language.
    if (m_host)
        m_host->TextsReloaded();
    if (listMissing && !missingKeys.isEmpty())
        MessagesSystem.MessageBox(Text(0) + missingKeys, Text(3), MB_ICONEXCLAMATION);
    return true;
}

bool CTextStrings::LoadSavedLanguage()
{
    if (!m_host)
        return false;
    CustomIniFile* settings = m_host->TextsSettings();
    const QString name = settings
        ? settings->ReadString(QLatin1String(SettingsSection), QLatin1String(SettingsKey), QLatin1String(DefaultLanguage))
        : QString::fromLatin1(DefaultLanguage);
    int found = -1;
    for (int i = 0; i < languages.size(); ++i)
        if (languages[i].compare(name, Qt::CaseInsensitive) == 0) {
            found = i;
            break;
        }
    // The saved language is not in the file, so the built-in texts take over. An empty saved name
    // does not come here, as it matches entry 0.
    if (found < 0) {
        currentLanguage = 0;
        if (debugMode() && !name.isEmpty())
            MessageBox(1, 8, MB_ICONEXCLAMATION, name);
        return LoadLanguage(QString());
    }
    currentLanguage = found;
    return LoadLanguage(languages[found]);
}

// Entry 0 is left out of the menu once the file offers languages: with three entries, menu 0 and 1
// mean entries 1 and 2. When entry 0 is alone, both numbers agree.
int CTextStrings::listIndexOfMenu(int menuIndex) const
{
    return languages.size() > 1 ? menuIndex + 1 : menuIndex;
}

bool CTextStrings::SelectLanguage(int menuIndex)
{
    const int index = listIndexOfMenu(menuIndex);
    if (index < 0 || index >= languages.size())
        return false;
    if (index == currentLanguage)
        return true;
    currentLanguage = index;
    CustomIniFile* settings = m_host ? m_host->TextsSettings() : nullptr;
    // Having no settings object counts as saved, which also guarantees that settings is not null
    // where the failure message asks for its file name.
    const bool saved = !settings
        || (settings->WriteString(QLatin1String(SettingsSection), QLatin1String(SettingsKey), languages[index])
            && settings->UpdateFile());
    const bool loaded = LoadLanguage(languages[index]);
    // The language holds for this run; the user learns it will not be kept.
    if (!saved)
        MessageBox(18, 3, MB_ICONEXCLAMATION, settings->FileName());
    return loaded && saved;
}

int CTextStrings::GetLanguagesCount() const
{
    return languages.size() > 1 ? int(languages.size()) - 1 : int(languages.size());
}

QString CTextStrings::GetLanguageName(int menuIndex) const
{
    const int index = listIndexOfMenu(menuIndex);
    if (index < 0 || index >= languages.size())
        return QString();
    if (index == 0)
        return QStringLiteral("Default");
    return QStringLiteral("%1. ").arg(index) + languages[index];
}

// Gives -1 while the built-in entry is active and other languages exist, because that entry has no
// menu line.
int CTextStrings::GetCurrentLanguage() const
{
    return languages.size() > 1 ? currentLanguage - 1 : currentLanguage;
}

QString CTextStrings::Text(short number) const
{
    // Text 2 answers for a bad number. It is read straight from the array, so the fallback does
    // not call Text again.
    if (number < 0 || number >= TEXT_STRINGS_COUNT) {
        if (debugMode())
            ReportInternalError("%s (#%d)", qUtf8Printable(texts[2]), int(number));
        return texts[2];
    }
    return texts[number];
}

short CTextStrings::NumberOfKey(const QString& key)
{
    for (int i = 0; i < TEXT_STRINGS_COUNT; ++i)
        if (key.compare(QLatin1String(ProgramTexts[i].key), Qt::CaseInsensitive) == 0)
            return short(i);
    return -1;
}

// Builds "description|mask" pairs. With mask "*.vzq" and an empty text the first pair is "*.vzq -
// files|*.vzq". Number 33 is the all-files text itself, so its mask is forced and the extra pair
// is dropped to avoid listing it twice.
QString CTextStrings::FileFilter(short number, const QString& mask, bool addAllFiles) const
{
    QString m = mask;
    if (number == 33) {
        m = QStringLiteral("*.*");
        addAllFiles = false;
    }
    QString filter = Text(number);
    if (filter.isEmpty())
        filter = m + QLatin1String(" - files");
    filter += QLatin1Char('|') + m;
    if (addAllFiles)
        filter += QLatin1Char('|') + Text(33) + QLatin1String("|*.*");
    return filter;
}

int CTextStrings::MessageBoxText(const QString& text, short captionNumber, unsigned flags) const
{
    return MessagesSystem.MessageBox(text, Text(captionNumber), flags);
}

uint32_t CTextStrings::GetLastErrorCode()
{
    return GetLastError();
}

QString CTextStrings::AppendSystemError(QString text, uint32_t code)
{
    // Code 0 means no error, and the text is returned without an added line.
    if (code != 0) {
        QString system;
        GetSystemErrorText(&system, code);
        text += QLatin1Char('\n') + system;
    }
    return text;
}

} // namespace kestrin
