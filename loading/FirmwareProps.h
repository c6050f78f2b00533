#pragma once
// What the folder scan learns of one firmware file, from the platform
// record every image carries.

#include "link/ProgrammingServices.h"

#include <QString>
#include <cstdint>
#include <functional>

namespace kestrin {
struct FIND_DATA;
}

struct FIRMWARE_INFO {
    uint32_t nNavIdx = 0;
    uint8_t aInfo[10] = {};
    uint32_t nDate = 0; // yyyymmdd; 0 when the month is not known
    QString sDescription;
    QString sRemarks;
};

// Platform record: signature, device type, card versions, build date text,
// signature again.
constexpr int PLATFORM_RECORD_SIZE = 56;
constexpr int PLATFORM_SIGNATURE_SIZE = 15;
constexpr int PLATFORM_SECOND_SIGNATURE = 41;

// Loads the found file into the run's chain and reads its platform record;
// false when it is no firmware. The device type's name comes from the data
// module unless a lookup is given.
bool BuildFirmwareProps(SCENARIO_CONTEXT& run, const QString& directory, const kestrin::FIND_DATA& entry,
                        FIRMWARE_INFO& info, const std::function<QString(int)>& deviceTypeName = {});

// Offset of the first platform record in the bytes, or -1.
int64_t FindPlatformRecord(const char* data, uint32_t size);
