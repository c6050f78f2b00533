#pragma once
// Feeds arbitrary bytes to a parameter set as a values file, and to the
// system information decoder as one item. Shared by the corpus tests and
// the libFuzzer targets.

#include "fuzz/ParameterSetFeed.h"
#include "parameters/NavigatorDataBuffer.h"
#include "parameters/NavigatorParameters.h"
#include "parameters/ParamDescr.h"

#include <QByteArray>
#include <QFile>
#include <QTreeWidgetItem>
#include <cstdint>

// A description with a value of every type and style class the values
// file knows.
inline QByteArray ValuesFeedDescription()
{
    return QByteArray("[MAIN]\r\nDescriptionName=Feed\r\nFileVersion=2\r\nParamCodes=a\r\n"
                      "[PARAMETER_0]\r\nName=Root\r\nGroupID=-1\r\n"
                      "[PARAMETER_1]\r\nGroupID=0\r\nType=1\r\nStyle=1\r\nSize=8\r\nMinS=-9\r\nMaxS=9\r\n"
                      "[PARAMETER_2]\r\nGroupID=0\r\nType=2\r\nStyle=1\r\nSize=4\r\nMaxU=4294967295\r\n"
                      "[PARAMETER_3]\r\nGroupID=0\r\nType=3\r\nStyle=5\r\nSize=1\r\nMaxU=255\r\n"
                      "[PARAMETER_4]\r\nGroupID=0\r\nType=4\r\nStyle=1\r\nSize=8\r\nMinD=-1\r\nMaxD=1\r\n"
                      "[PARAMETER_5]\r\nGroupID=0\r\nType=5\r\nStyle=1\r\nSize=6\r\n"
                      "[PARAMETER_6]\r\nGroupID=0\r\nType=6\r\nStyle=1\r\nSize=3\r\n"
                      "[PARAMETER_7]\r\nGroupID=0\r\nType=2\r\nStyle=9\r\nSize=1\r\nValueS=3\r\n"
                      "[PARAMETER_8]\r\nGroupID=0\r\nType=6\r\nStyle=1\r\nSize=0\r\n"
                      "[PARAMETER_9]\r\nGroupID=0\r\nName=Group\r\n");
}

struct ValuesFeedResult {
    bool loaded = false;
    QString error;
    QByteArray saved;
};

// Loads the bytes as a values file in folder, compares and saves them again.
inline ValuesFeedResult FeedValuesFile(const QString& folder, const QByteArray& bytes)
{
    PARAMETER_SET_FEED feed(folder, ValuesFeedDescription());
    CNavigatorParameters& set = feed.set;
    ValuesFeedResult r;
    if (set.LoadTree(false, nullptr)) {
        const QString name = folder + QStringLiteral("/feed.par");
        QFile f(name);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(bytes);
        f.close();
        r.loaded = set.LoadValuesFromFile(name, &r.error);
        set.DifferFromValuesFile(nullptr);
        QString report;
        set.CheckValues(&report);
        set.SaveValuesToBytes(r.saved, nullptr);
    }
    return r;
}

// The item kinds the built-in description knows, and one it does not.
inline uint32_t FeedItemKind(uint8_t selector)
{
    static const uint32_t kinds[] = {0,      7,      13,     20,     123,    143,    145,
                                     65536,  131072, 196608, 262144, 327680, 458752, 524288};
    return kinds[selector % (sizeof(kinds) / sizeof(kinds[0]))];
}

// The first byte picks the item kind; the rest is the record, decoded whole,
// then cut in half, with two secondary rows added after each.
inline void FeedSysInfoItem(const uint8_t* data, size_t size)
{
    QUIET_BOXES quiet;
    if (size < 1)
        return;
    const uint32_t kind = FeedItemKind(data[0]);
    const SECTION_DESCR* descr = SectionDescrPool().Get(SYSINFO_SECTION_ID, kind);
    PARAM_SECTION item(kind, 0, descr, nullptr);
    static PARAM_DESCR first, second;
    const PARAM_VALUE rows[2] = {{&first, 1, QByteArray("a")}, {&second, 2, {}}};
    const uint32_t length = uint32_t(size - 1);
    item.LoadBlock(data + 1, length);
    item.AddSecondary(rows, 2);
    item.LoadBlock(data + 1, length / 2);
    item.AddSecondary(rows, 2);
    for (const PARAM_VALUE& v : item.values)
        if (v.pDescr)
            v.pDescr->TypeText();
    item.FindParam(2);
}
