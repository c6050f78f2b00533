#pragma once
// Feeds bytes to the package commands' version check twice: as a whole
// package, and as the resources member of a package around them. Shared by
// the corpus test and the fuzz target, so both reach the same code.

#include "library/Quickzippacket.h"
#include "loading/FirmwareValuesPackage.h"

#include <cstddef>
#include <cstdint>

inline void FeedPackageValues(const uint8_t* data, size_t size)
{
    if (size > 4000000)
        return;
    kestrin::CQuickZipPacket whole;
    if (whole.LoadFromMemory(data, uint32_t(size)))
        ReadPackageTreeVersion(whole, QStringLiteral("resQ82.qlz"));
    kestrin::CQuickZipPacket outer;
    if (outer.AddFile(size ? data : reinterpret_cast<const uint8_t*>(""), uint32_t(size), "resQ82.qlz"))
        ReadPackageTreeVersion(outer, QStringLiteral("resQ82.qlz"));
}
