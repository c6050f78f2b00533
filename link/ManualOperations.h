#pragma once
// Small services of the data module that need no state of it.

#include <QString>
#include <cstdint>

// "999 bytes"; from 1000 on "121KB (123`456 bytes)".
QString FormatSizeText(uint64_t size);
// Four little-endian bytes at the destination; returns the destination.
uint8_t* PutUInt32(uint8_t* destination, uint32_t value);
