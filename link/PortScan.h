#pragma once
// The serial ports the connection settings offer: every port of the machine
// that no other program holds, plus the one the workbench holds itself.

#include <QString>
#include <QStringList>

#include <functional>

namespace kestrin {

// progress gets 1..99 while the ports are looked at.
QStringList ScanSerialPorts(const QString& heldOpenPort, const std::function<void(int)>& progress = {});

// True when a live process other than this one holds the port's lock file
// (the UUCP-style "LCK..name" that serial programs, Qt's among them, take).
bool IsPortHeldByOtherProgram(const QString& portName, const QStringList& lockDirs = {});

} // namespace kestrin
