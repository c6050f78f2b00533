#pragma once
// Files between the PC and the navigator's disks: the dialogue of open, size,
// read or write blocks, seek and close kept in TData::m_contextFS. The
// programming engine forwards the data module's transfer calls here.

#include "link/ProgrammingServices.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

class CVorelMessage;
class TData;

class CFileTransfer {
public:
    // Starts a transfer: checks, the first file, the first request sent or
    // queued. False (reported through the callback) when it cannot start.
    bool SendFileToNavigator(TData& data, const QString& deviceNames, const QString& pcNames, uint32_t flags,
                             PROGRESS_CALLBACK progress, uint32_t pipe, const QByteArray& resourceHeader);
    // Repeats of the link's supervision (no stop on error).
    bool BeginEndFileSend(TData& data);
    bool SendNextFileBlock(TData& data);
    void OnFileSendMessage(TData& data, CVorelMessage* message);
    // The transfer part of TData::StopProgramming: ends an active transfer
    // with the given code (-2, -3 or -7) and text.
    void Stop(TData& data, const QString& reason, int code);
};
