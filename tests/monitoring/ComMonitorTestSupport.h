#pragma once
// Shared by the traffic-monitor tests: a fresh monitor over a folder of the
// test's, packets built from fields, and XML elements parsed from text.

#include "monitoring/ComMonitorXml.h"
#include "monitoring/ComPacket.h"
#include "monitoring/ComPacketLogs.h"

#include <QApplication>
#include <QDomDocument>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

inline QApplication& MonitorTestApplication()
{
    static int argc = 1;
    static char name[] = "commonitor_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app =
        qobject_cast<QApplication*>(QCoreApplication::instance()) ? qobject_cast<QApplication*>(QCoreApplication::instance())
                                                                  : new QApplication(argc, argv);
    return *app;
}

// The monitor's process state starts fresh with the program folder in a
// temporary one, and is left fresh.
class ComMonitorFolderTest : public ::testing::Test {
public:
    void SetUp() override
    {
        MonitorTestApplication();
        ASSERT_TRUE(dir.isValid());
        kestrin::ComMonitorState() = kestrin::ComMonitorProcessState{};
        kestrin::ComMonitorState().ProgramFolderOverride = dir.path();
    }
    void TearDown() override { kestrin::ComMonitorState() = kestrin::ComMonitorProcessState{}; }

    QTemporaryDir dir;
};

struct PacketBytes {
    std::vector<uint8_t> bytes;
    const kestrin::COM_PACKET& packet() const { return *reinterpret_cast<const kestrin::COM_PACKET*>(bytes.data()); }
};

inline PacketBytes MakePacket(uint8_t from, uint8_t to, uint16_t id, uint8_t num, uint16_t flags, uint8_t pipe,
                              std::vector<uint8_t> data = {})
{
    PacketBytes p;
    p.bytes = {from, to, uint8_t(id), uint8_t(id >> 8), num, uint8_t(flags), uint8_t(flags >> 8), pipe,
               uint8_t(data.size()), uint8_t(data.size() >> 8)};
    p.bytes.reserve(10 + data.size());
    for (uint8_t b : data)
        p.bytes.push_back(b);
    return p;
}

// The document element of a text; keeps the document alive.
struct XmlText {
    QDomDocument doc;
    explicit XmlText(const QString& text) { doc.setContent(text); }
    QDomElement root() const { return doc.documentElement(); }
};
