#pragma once
// Cell texts of the monitor tables' rows, one function per record type.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

struct VOREL_DATA6;
struct VOREL_DATA9;
struct VOREL_DATA10;
struct VOREL_DATA14;

// The name of an enumerator's value (the data module's GetEnumeratorText).
using EnumeratorNamer = std::function<QString(int enumerator, int32_t value)>;

QStringList PnPRowTexts(const VOREL_DATA14& d, const EnumeratorNamer& name);
QStringList StreamRowTexts(const VOREL_DATA9& d, const EnumeratorNamer& name);
QStringList TimerRowTexts(const VOREL_DATA10& d, const EnumeratorNamer& name);
// reportedHeap: the peer's last heap-used value; 0 shows no heap share.
QStringList TaskRowTexts(const VOREL_DATA6& d, uint32_t reportedHeap);

// "used (p%)" of a stack, "used(100%)" / "used(0%)" without a size.
QString StackUsedText(uint32_t used, uint32_t size);
