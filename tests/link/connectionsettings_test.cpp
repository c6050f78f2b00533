/*
 * Runs the connection settings through INI files in a temporary directory, and the serial port
 * checks through lock files made for the purpose. The settings tests share one path: Load turns
 * the stored text and a list of present ports into a view, the test may edit that view, and
 * IsModified and Save compare it with the file. Values in the view are in the units shown to the
 * user, so a test checks the stored number separately.
 */
#include "link/ConnectionSettings.h"
#include "link/PortScan.h"

#include "platform/IniFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

// Positions in a view's values match those in ConnectionSettingFields(), so tests find a field by
// key and do not depend on the order. An unknown key records a failure but does not stop the test,
// which goes on with field 0.
size_t fieldIndex(const char* key)
{
    const auto& f = ConnectionSettingFields();
    for (size_t i = 0; i < f.size(); ++i)
        if (QString::fromLatin1(f[i].key) == QLatin1String(key))
            return i;
    ADD_FAILURE() << key;
    return 0;
}

class ConnectionSettingsTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath("Kestrin.ini"); }
    // Replaces the whole file, since WriteOnly truncates. The text is on disk on return because
    // the QFile closes as it leaves scope.
    void write(const QByteArray& text)
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QTemporaryDir dir;
    const QStringList ports{"/dev/ttyS0", "/dev/ttyUSB0"};
};

} // namespace

TEST_F(ConnectionSettingsTest, EmptyFileShowsAutoAndDefaultsAndWritesNothing)
{
    IniFile ini(path());
    const ConnectionSettingsView v = ConnectionSettings::Load(ini, ports);
    EXPECT_EQ(v.port, "AUTO");
    EXPECT_EQ(v.baud, "AUTO");
    EXPECT_EQ(v.values[fieldIndex("SecondaryRequestsInterval")], 4);
    EXPECT_EQ(v.values[fieldIndex("ResetTimeout")], 40);
    EXPECT_EQ(v.values[fieldIndex("QuartzFrequency")], 12000);
    EXPECT_EQ(v.values[fieldIndex("ProgrammingUsesEcho")], 0);
    // Missing keys compare as their defaults, so an empty file does not count as modified.
    EXPECT_FALSE(ConnectionSettings::IsModified(ini, v));

    bool changed = false;
    EXPECT_EQ(ConnectionSettings::Save(ini, v, changed), ConnectionSettings::SaveResult::Saved);
    EXPECT_FALSE(changed);
    EXPECT_FALSE(QFile::exists(path())) << "nothing to write";

    ConnectionSettingsView edited = v;
    edited.values[fieldIndex("RespondTimeout")] = 4500;
    ASSERT_TRUE(ConnectionSettings::IsModified(ini, edited));
    EXPECT_EQ(ConnectionSettings::Save(ini, edited, changed), ConnectionSettings::SaveResult::Saved);
    EXPECT_TRUE(changed) << "missing AutoPort/AutoBaud count as different";
    EXPECT_TRUE(ini.ReadBool("MAIN_PARAMS", "AutoPort", false));
    EXPECT_TRUE(ini.ReadBool("MAIN_PARAMS", "AutoBaud", false));
    EXPECT_FALSE(ini.ValueExists("MAIN_PARAMS", "ComPort"));
    EXPECT_EQ(ini.ReadInteger("MAIN_PARAMS", "RespondTimeout", 0), 4500);
    // One edit makes Save write the untouched fields too. ResetTimeout is shown as 40 and stored
    // as 40000, while RespondTimeout is stored as shown.
    EXPECT_EQ(ini.ReadInteger("MAIN_PARAMS", "ResetTimeout", 0), 40000);
    EXPECT_EQ(ini.ReadInteger("NAVIGATOR_PARAMS", "WriteCheckInterval", 0), 500);
    EXPECT_FALSE(ConnectionSettings::IsModified(ini, edited));
}

TEST_F(ConnectionSettingsTest, StoredValuesOutsideTheControlsShowModified)
{
    struct Row {
        const char* line;
        const char* key;
        int shown;
    };
    // Each stored value cannot be shown as it is: 125500 loses its last 500 when divided by 1000,
    // 200000 comes down to 120000, and 10 comes up to 1000. The view therefore differs from the
    // file before any edit.
    const Row rows[] = {
        {"MaxSelfTestTime=125500", "MaxSelfTestTime", 125},
        {"QuartzFrequency=200000", "QuartzFrequency", 120000},
        {"RespondTimeout=10", "RespondTimeout", 1000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        write(QByteArray("[MAIN_PARAMS]\r\n") + row.line + "\r\n");
        IniFile ini(path());
        const ConnectionSettingsView v = ConnectionSettings::Load(ini, ports);
        EXPECT_EQ(v.values[fieldIndex(row.key)], row.shown);
        EXPECT_TRUE(ConnectionSettings::IsModified(ini, v));
    }
    IniFile ini(path());
    bool changed = false;
    write("[MAIN_PARAMS]\r\nMaxSelfTestTime=125500\r\n");
    // Saving the unedited view stores what was shown: 125 goes back as 125000.
    ASSERT_EQ(ConnectionSettings::Save(ini, ConnectionSettings::Load(ini, ports), changed),
              ConnectionSettings::SaveResult::Saved);
    EXPECT_EQ(ini.ReadInteger("MAIN_PARAMS", "MaxSelfTestTime", 0), 125000);
}

TEST_F(ConnectionSettingsTest, PortChoices)
{
    write("[MAIN_PARAMS]\r\nAutoPort=0\r\nComPort=/dev/ttyACM7\r\nAutoBaud=0\r\nBaudRate=57600\r\n");
    IniFile ini(path());
    // The stored /dev/ttyACM7 is not in the fixture's list of ports, so the view falls back to
    // AUTO and differs from AutoPort=0.
    ConnectionSettingsView v = ConnectionSettings::Load(ini, ports);
    EXPECT_EQ(v.port, "AUTO") << "a port that is not present shows AUTO";
    EXPECT_EQ(v.baud, "57600");
    EXPECT_TRUE(ConnectionSettings::IsModified(ini, v));
    bool changed = false;
    ASSERT_EQ(ConnectionSettings::Save(ini, v, changed), ConnectionSettings::SaveResult::Saved);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(ini.ReadBool("MAIN_PARAMS", "AutoPort", false));
    EXPECT_EQ(ini.ReadString("MAIN_PARAMS", "ComPort", ""), "/dev/ttyACM7") << "automatic search leaves ComPort";

    // Choosing a present port (the name compares without regard to case on load).
    write("[MAIN_PARAMS]\r\nAutoPort=0\r\nComPort=/DEV/TTYUSB0\r\n");
    // The same IniFile object has to see the rewritten file here: the earlier save left AutoPort
    // on, which would show AUTO.
    v = ConnectionSettings::Load(ini, ports);
    // The view takes the spelling from the list of ports, not from the file.
    EXPECT_EQ(v.port, "/dev/ttyUSB0");
    v.port = "/dev/ttyS0";
    changed = false;
    ASSERT_EQ(ConnectionSettings::Save(ini, v, changed), ConnectionSettings::SaveResult::Saved);
    EXPECT_TRUE(changed);
    EXPECT_EQ(ini.ReadString("MAIN_PARAMS", "ComPort", ""), "/dev/ttyS0");

    // Only a time-out changed: no reconnect.
    v = ConnectionSettings::Load(ini, ports);
    v.values[fieldIndex("Bench1TestTimeout")] = 9;
    changed = false;
    ASSERT_EQ(ConnectionSettings::Save(ini, v, changed), ConnectionSettings::SaveResult::Saved);
    EXPECT_FALSE(changed);
    EXPECT_EQ(ini.ReadInteger("MAIN_PARAMS", "Bench1TestTimeout", 0), 9000);

    // Nothing selected in a list stops the save.
    v.values[fieldIndex("Bench1TestTimeout")] = 10;
    v.port.clear();
    EXPECT_EQ(ConnectionSettings::Save(ini, v, changed), ConnectionSettings::SaveResult::NoPort);
    // With a port chosen again, the empty baud rate is the only reason left to refuse.
    v.port = "AUTO";
    v.baud.clear();
    EXPECT_EQ(ConnectionSettings::Save(ini, v, changed), ConnectionSettings::SaveResult::NoBaud);
    // The pending 10 would have been stored as 10000, so 9000 shows that neither refused save
    // wrote it.
    EXPECT_EQ(ini.ReadInteger("MAIN_PARAMS", "Bench1TestTimeout", 0), 9000);
}

TEST(PortScan, PortsLockedByAnotherLiveProcessAreHeld)
{
    QTemporaryDir locks;
    auto lock = [&](const char* name, const QByteArray& pid) {
        QFile f(locks.filePath(QString("LCK..") + name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(pid);
    };
    // The number is padded with spaces to ten characters, as is usual in such lock files, so the
    // reader has to skip them.
    lock("ttyUSB0", "         1\n");                                                 // init: alive
    lock("ttyUSB1", QByteArray::number(QCoreApplication::applicationPid()) + "\n");  // ourselves
    lock("ttyUSB2", "999999999\n");                                                  // gone
    const QStringList dirs{locks.path()};
    EXPECT_TRUE(IsPortHeldByOtherProgram("/dev/ttyUSB0", dirs));
    EXPECT_FALSE(IsPortHeldByOtherProgram("/dev/ttyUSB1", dirs));
    EXPECT_FALSE(IsPortHeldByOtherProgram("/dev/ttyUSB2", dirs));
    // No lock file was made for this port, which counts as not held.
    EXPECT_FALSE(IsPortHeldByOtherProgram("/dev/ttyUSB3", dirs));
}

TEST(PortScan, TheHeldPortIsListedWithoutALook)
{
    // The device need not exist: the name passed in is enough to put it in the list.
    const QStringList ports = ScanSerialPorts("/dev/pts/77");
    EXPECT_TRUE(ports.contains("/dev/pts/77"));
}
