#pragma once
// How the monitor tables and pages show the fields of the device's
// information records (CVorelMessage::TypedData1 .. TypedData14).

#include "link/Vorelmessagec.h"

#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstring>

// The record a message carries; the fields a short message lacks stay zero.
template <class T>
T TypedRecord(const CVorelMessage& m)
{
    T d{};
    std::memcpy(&d, m.DataPtr(), std::min(sizeof d, size_t(m.Data().size())));
    return d;
}

// "0x" and four upper-case hex digits.
QString ProtocolIdText(uint32_t id);
// v as "%d.%02d.%02d" of v / 10000, v % 10000 / 100, v % 100.
QString ProtocolVersionText(uint32_t version);
// A fixed-width text field: up to the first zero byte, at most width bytes.
QString RecordTextField(const char* field, int width);
// A task's name; an empty one as "<Без имени>".
QString TaskNameText(const char (&name)[16]);
// Upper-case hex without leading zeros.
QString DeviceIdText(uint64_t id);
// The group id's high half (BID) and low half (TID), four hex digits each.
QString GroupBidText(uint32_t groupId);
QString GroupTidText(uint32_t groupId);
