/*
 * Builds test input and the surroundings a loading test runs in. The free functions turn bytes
 * into Intel HEX text, make repeatable data, handle files and run outside programs. LoadingFixture
 * points process-wide objects (the message channel, the protected store and Zip) at its own
 * members in SetUp and detaches them in TearDown, so only one such fixture can be active at a
 * time.
 */
#pragma once
// Shared by the loading tests: image writers, captured status texts and
// boxes, files in a temporary folder and the outside tools.

#include "library/MessagesSystem.h"
#include "library/Quickzippacket.h"
#include "link/ProgrammingServices.h"
#include "loading/FirmwareImage.h"
#include "loading/ZipArchive.h"
#include "platform/IniFile.h"
#include "platform/fakes/FakeProtectedStore.h"
#include "tests/Patience.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// GoogleTest finds PrintTo through the argument's namespace, so it has to sit in the one QString
// belongs to, which a Qt build may set through these macros.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace loadingtest {

// Ends with a checksum that brings the sum of all bytes to 0 modulo 256: the end record sums to 1,
// hence :00000001FF. The count is a single byte, so data must not exceed 255 bytes.
inline QByteArray HexRecord(uint8_t type, uint16_t address, const QByteArray& data)
{
    QByteArray bytes;
    bytes.append(char(data.size()));
    bytes.append(char(address >> 8));
    bytes.append(char(address));
    bytes.append(char(type));
    bytes.append(data);
    uint8_t sum = 0;
    for (char c : bytes)
        sum = uint8_t(sum + uint8_t(c));
    bytes.append(char(uint8_t(0x100 - sum)));
    return ':' + bytes.toHex().toUpper() + "\r\n";
}

inline QByteArray EndRecord()
{
    return HexRecord(1, 0, {});
}

inline QByteArray UpperRecord(uint16_t upper)
{
    // Padding to four digits keeps both bytes: 0x000F must become 00 0F. For 0xA000 the record is
    // :02000004A0005A.
    return HexRecord(4, 0, QByteArray::fromHex(QByteArray::number(upper, 16).rightJustified(4, '0')));
}

// Intel HEX as common tools write it: a type 04 record per 64 KB, 16 data
// bytes a record, CR LF, the end record last.
inline QByteArray HexImage(const QByteArray& bytes, uint32_t base = 0)
{
    QByteArray text;
    // No upper half equals -1, so even an image at 0 starts with a type 04 record. With base a
    // multiple of 16, no data record crosses a 64 KB boundary.
    int64_t upper = -1;
    for (qsizetype at = 0; at < bytes.size(); at += 16) {
        const uint32_t address = base + uint32_t(at);
        if (int64_t(address >> 16) != upper) {
            upper = address >> 16;
            text += UpperRecord(uint16_t(upper));
        }
        text += HexRecord(0, uint16_t(address), bytes.mid(at, 16));
    }
    return text + EndRecord();
}

inline QByteArray RandomBytes(qsizetype size, quint32 seed = 1)
{
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator random(seed);
    QByteArray bytes(size, '\0');
    for (char& c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

inline QByteArray Word(uint32_t value)
{
    QByteArray b(4, '\0');
    SetImageWord(b.data(), value);
    return b;
}
inline QByteArray Half(uint16_t value)
{
    QByteArray b(2, '\0');
    SetImageHalf(b.data(), value);
    return b;
}

inline QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened and an empty one look the same to the caller.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A fatal assertion returns only from this function; the caller goes on, and the fixture's
    // Write still returns the path.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// A tool's exit code (-1 when it cannot start) and its output.
struct ToolRun {
    int code = -1;
    QByteArray out;
    QByteArray err;
};
inline ToolRun RunTool(const QString& program, const QStringList& arguments, const QString& folder = QString(),
                       const QByteArray& input = QByteArray())
{
    QProcess p;
    if (!folder.isEmpty())
        p.setWorkingDirectory(folder);
    p.start(program, arguments);
    ToolRun r;
    if (!p.waitForStarted(kestrin::test::Patience))
        return r;
    p.write(input);
    // Signals end of input, without which a tool that reads standard input to its end would wait
    // until the timeout.
    p.closeWriteChannel();
    // On a timeout the code stays -1 and both outputs stay empty; a crash gives -1 too but keeps
    // its output.
    if (!p.waitForFinished(kestrin::test::Patience))
        return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}
inline bool HaveTool(const char* name)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty();
}

class StatusRecorder : public kestrin::CStatusControl {
public:
    void SetStatusText(const QString& text) override
    {
        if (!text.isEmpty())
            texts << text;
    }
    QStringList texts;
};

// Status texts and boxes of the message channel; a temporary folder; the
// package password in a settings file of its own through a fake store.
class LoadingFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QCoreApplication::instance()) {
            // Static because QCoreApplication refers to argc and argv for as long as it lives, and
            // this instance serves later tests of the process too.
            static int argc = 1;
            static char name[] = "kestrin_loading_test";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
        ASSERT_TRUE(dir.isValid());
        kestrin::MessagesSystem.Init(&status, nullptr);
        kestrin::MessagesSystem.SetResponder(&responder);
        kestrin::ProtectedStore::install(&store);
        ini = std::make_unique<kestrin::IniFile>(dir.filePath("settings.ini"));
        Zip.SetSettings(ini.get());
        SetPassword("pa$$word");
    }
    void TearDown() override
    {
        // Members are destroyed only after TearDown, so the globals let go of them here while they
        // still exist.
        Zip.Close();
        Zip.SetSettings(nullptr);
        kestrin::ProtectedStore::install(nullptr);
        kestrin::MessagesSystem.SetResponder(nullptr);
        kestrin::MessagesSystem.Init(nullptr, nullptr);
    }
    void SetPassword(const QString& password)
    {
        kestrin::ProtectedSetting setting(*ini, CZipArchive::PasswordSection, CZipArchive::PasswordKey, store);
        if (password.isEmpty())
            ASSERT_TRUE(setting.Clear());
        else
            ASSERT_TRUE(setting.Write(password));
    }
    QString Path(const QString& name) const { return dir.filePath(name); }
    QString Write(const QString& name, const QByteArray& bytes)
    {
        WriteFile(Path(name), bytes);
        return Path(name);
    }
    // Every status text since the last call.
    QStringList TakeStatus()
    {
        QStringList out = status.texts;
        status.texts.clear();
        return out;
    }
    QStringList BoxTexts() const
    {
        QStringList out;
        // Unlike TakeStatus, this leaves the list in place, so the texts of earlier boxes come
        // again.
        for (const auto& b : responder.boxes)
            out << b.text;
        return out;
    }

    // Declared first and so destroyed last: the folder goes after ini, whose file lies inside it.
    QTemporaryDir dir;
    StatusRecorder status;
    kestrin::CScriptedResponder responder;
    kestrin::FakeProtectedStore store;
    std::unique_ptr<kestrin::IniFile> ini;
    SCENARIO_CONTEXT run;
};

} // namespace loadingtest
