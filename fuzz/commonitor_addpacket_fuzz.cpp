// Arbitrary records through the traffic monitor's filters and ring: the first
// byte picks which filter parts are in effect, the rest is the record as the
// link would hand it (checked for its length first, as the window does).
#include "monitoring/ComPacketLogs.h"

#include <QDir>

#include <cstdint>

// Runs one record through a single log that holds two filter variants, then formats the ring entry
// at lastIndex. The pool, its log and the filter limits are built on the first call and kept, so
// later inputs change only the Use switches and whatever the pool has gathered.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrin;
    static CPacketLogPool* pool = [] {
        ComMonitorState().ProgramFolderOverride = QDir::tempPath() + QStringLiteral("/commonitor_fuzz");
        auto* p = new CPacketLogPool;
        CPacketLog* log = p->Append();
        for (int v = 0; v < 2; ++v) {
            CLogPacketVariant* variant = log->Append();
            variant->FilterFrom.SetBit(0x47, true);
            variant->FilterPipe.SetBit(0xFF, true);
            variant->FilterFlagsType.SetBit(1, true);
            variant->FilterNum.MaxValue = 5;
            variant->FilterLength.MaxValue = 100;
            for (int t = 0; t < 3; ++t) {
                CLogFilterDataInt* test = variant->FilterData.Append();
                // The three data tests start at bytes 0, 3 and 6 with requested sizes 2, 5 and 8,
                // so short records may end before or inside a tested range.
                test->StartByte = uint16_t(t * 3);
                test->ValueType = uint8_t(t);
                test->SetSizeAndClamp(2 + 3 * t);
                test->MaxValue = -1;
                test->AllowIfNotExists = t == 1;
            }
        }
        return p;
    }();
    if (size < 1)
        return 0;
    CPacketLog* log = pool->Item(0);
    for (int v = 0; v < log->Count(); ++v) {
        CLogPacketVariant* variant = log->Item(v);
        // The second variant gets the complement: 0x01 gives the first only UseFrom and the second
        // everything except UseFrom.
        const uint8_t bits = uint8_t(data[0] ^ (v ? 0xFF : 0));
        variant->UseFrom = bits & 1;
        variant->UseTo = bits & 2;
        variant->UseID = bits & 4;
        variant->UseNum = bits & 8;
        variant->UseFlags = variant->UseFlagsType = variant->UseFlagsAck = bits & 16;
        variant->UsePipe = bits & 32;
        variant->UseLength = bits & 64;
        variant->UseData = bits & 128;
    }
    // A one-byte input passes length 0 here, and a null result skips the pool.
    if (const COM_PACKET* packet = COM_PACKET::FromBytes(data + 1, size - 1)) {
        pool->AddPacket(*packet);
        const CPacketRing& ring = *log->m_Ring;
        // A negative lastIndex must not reach the array.
        if (ring.lastIndex >= 0)
            (void)ring.data[ring.lastIndex].Format(false);
    }
    return 0;
}
