#pragma once
// Firmware images and packages read into the programming run's chain of
// blocks, and the small helpers the run, the transfer and the progress
// window share.

#include "link/ProgrammingServices.h"

#include <QString>
#include <cstdint>
#include <vector>

// CRC-16/MODBUS (0xFFFF for nothing).
uint16_t CalcCrc16(const void* data, uint32_t length);
// The first flash sector (0..27) whose last address is not below the
// address; 28 beyond the user area.
int GetFlashSector(uint32_t address);
// First inner sector the navigator's own boot loader erases before it
// writes the chained blocks: the one behind the inner image, at least 4.
uint32_t FirstSectorBehindInnerImage(const SCENARIO_CONTEXT& run);
// The inner sectors the chained blocks write (blocks below the outer flash),
// as runs of adjacent sectors, lowest first; each run is one erase of
// stage 7, and a sector between two runs keeps what it holds. Empty when
// they write none.
struct SectorRun {
    uint32_t first;
    uint32_t last;
};
std::vector<SectorRun> InnerModuleSectors(const SCENARIO_CONTEXT& run);
// The package holds a resources entry (PACK type 4, "*.qlz" in a ZIP).
bool PackageHoldsResources(const QString& fileName);

QString FileSendSectionText(int stage);
// A box while the resource file sending runs (operation 12), else the status line.
void ShowSendError(const QString& text);
QString ProgrammingSectionText(const SCENARIO_CONTEXT& run);

// Where value files of packages are extracted: one folder of this process,
// kept until it ends.
QString ParametersFilesFolder();

// Little-endian fields of images and module headers.
inline uint32_t ImageWord(const void* at)
{
    const auto* p = static_cast<const uint8_t*>(at);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t ImageHalf(const void* at)
{
    const auto* p = static_cast<const uint8_t*>(at);
    return uint16_t(p[0] | p[1] << 8);
}
inline void SetImageWord(void* at, uint32_t value)
{
    auto* p = static_cast<uint8_t*>(at);
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(value >> (8 * i));
}
inline void SetImageHalf(void* at, uint16_t value)
{
    auto* p = static_cast<uint8_t*>(at);
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}
