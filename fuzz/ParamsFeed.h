#pragma once
// Feeds arbitrary bytes to a parameter set as its description file, and to a
// data buffer as the navigator's answers. Shared by the corpus tests and the
// libFuzzer targets.

#include "fuzz/ParameterSetFeed.h"
#include "link/Vorelmessagec.h"
#include "parameters/NavigatorDataBuffer.h"
#include "parameters/NavigatorParameters.h"
#include "parameters/ParamRecords.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTreeWidgetItem>
#include <cstdint>

struct DescriptionFeedResult {
    bool loaded = false;
    QString error;
    int parameters = 0;
};

// Loads the bytes as "Params_Tree.dscr" in folder; a load gives true, or
// false with a text.
inline DescriptionFeedResult FeedDescription(const QString& folder, const QByteArray& bytes)
{
    PARAMETER_SET_FEED feed(folder, bytes);
    CNavigatorParameters& set = feed.set;
    DescriptionFeedResult r;
    r.loaded = set.LoadTree(false, &r.error);
    r.parameters = set.Count();
    // Every parameter the load kept checks without harm (the ancestor walks
    // make this quadratic: small sets only).
    for (int i = 0; i < set.Count() && set.Count() < 2000; ++i) {
        NAVIGATOR_PARAMETER* p = set.At(i);
        p->CheckValue();
        p->GetFullName();
    }
    return r;
}

// The first byte picks the answer type and the buffer's mode; the rest is
// the payload, fed to a buffer reading values, one reading names and one
// writing.
inline void FeedDataBuffer(const uint8_t* data, size_t size)
{
    QUIET_BOXES quiet;
    if (size < 1)
        return;
    static const uint8_t types[] = {12, 16, 20, 22, 29, 31};
    const uint8_t type = types[data[0] % 6];
    const QByteArray payload(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    auto sender = [](CVorelMessageOutcome&, uint32_t) { return 2; };

    CNavigatorDataBuffer reader;
    reader.SendFunction = sender;
    kestrin::CDynamicBitBuffer blocks;
    blocks.SetSize(256, true);
    kestrin::CDynamicBuffer<unsigned int> items(nullptr, 16), records(nullptr, 16);
    for (unsigned i = 0; i < 8; ++i) {
        items.Append(i);
        records.Append(i);
        records.Append(0xC000 + i);
    }
    reader.BeginLoad(RQ_BLOCKS | RQ_SYSINFO | RQ_RECORDS_LOW | RQ_RECORDS_HIGH, &blocks, &items, &records,
                     [](uint8_t) {}, nullptr);
    CVorelMessage m(type, payload.constData(), size_t(payload.size()));
    reader.OnDeviceMessage(&m);

    CNavigatorDataBuffer names;
    names.SendFunction = sender;
    names.LoadNames([](uint8_t) {});
    names.OnDeviceMessage(&m);
    for (PARAM_NAME_ITEM* e = names.FirstName(); e; e = names.NextName())
        names.ParamDisplayName(e, 1);

    // A write with every stored block changed, then the answer again.
    for (int i = 0; i < reader.BlockCount(); ++i)
        reader.BlockAt(i).changed = 1;
    if (reader.Mode() == DBM_IDLE && reader.HasChanges()) {
        reader.BeginSave([](uint8_t) {}, nullptr);
        reader.OnDeviceMessage(&m);
    }
    reader.Cancel();
}
