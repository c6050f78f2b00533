// Arbitrary bytes as the traffic monitor's settings file: parsed and loaded
// into a pool of logs, which must load or refuse them without a fault.
#include "monitoring/ComMonitorXml.h"
#include "monitoring/ComPacketLogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrin;
    static const bool ready = [] {
        ComMonitorState().ProgramFolderOverride = QDir::tempPath() + QStringLiteral("/commonitor_fuzz");
        return true;
    }();
    (void)ready;
    static CPacketLogPool pool;
    QDomDocument document;
    if (!ParseXmlDocument(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), document, nullptr))
        return 0;
    pool.ReloadFromXml(document.documentElement());
    for (int i = 0; i < pool.Count(); ++i)
        if (pool.Item(i)->MaxLines < CPacketLog::MinLines || pool.Item(i)->MaxLines > CPacketLog::MaxLinesLimit)
            std::abort();
    return 0;
}
