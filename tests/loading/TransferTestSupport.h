/*
 * Lets a test drive one transfer and then ask what was reported. Calls made on the engine reach
 * its single transfer object, so state carries over from the call that starts a send to the later
 * block, message and stop calls. The callback handed to that first call appends to a record, which
 * is searched afterwards by code.
 */
#pragma once
// Shared by the transfer tests: an engine that forwards the data module's
// transfer calls to a CFileTransfer, and what its progress callback heard.

#include "link/DataM.h"
#include "loading/FileTransfer.h"

#include <QString>
#include <vector>

namespace transfertest {

class TransferEngine : public IProgrammingEngine {
public:
    bool ReceiveATCommand(TData&, const QByteArray&) override { return false; }
    void PrepareATCommand(TData&) override {}
    void StopProgramming(TData& data, const QString& reason, int code) override { transfer.Stop(data, reason, code); }
    bool BeginEndFileSend(TData& data) override { return transfer.BeginEndFileSend(data); }
    bool SendNextFileBlock(TData& data) override { return transfer.SendNextFileBlock(data); }
    void OnFileSendMessage(TData& data, CVorelMessage* message) override { transfer.OnFileSendMessage(data, message); }
    void OnProgrammingMessage(TData&, CVorelMessage*) override {}
    bool SendFileToNavigator(TData& data, const QString& deviceNames, const QString& pcNames, uint32_t flags,
                             PROGRESS_CALLBACK progress, uint32_t pipe, const QByteArray& header) override
    {
        // The callback arrives by value, so it is moved on rather than copied again.
        return transfer.SendFileToNavigator(data, deviceNames, pcNames, flags, std::move(progress), pipe, header);
    }

    CFileTransfer transfer;
};

// One 22-byte entry of a directory reply.
inline QByteArray DirEntry(uint32_t size, uint8_t attr, const QByteArray& name, uint16_t date = 0x5A21,
                           uint16_t time = 0x6C4F)
{
    QByteArray e;
    // Low byte first: a size of 0x1234 becomes 34 12 00 00.
    for (int i = 0; i < 4; ++i)
        e.append(char(size >> (8 * i)));
    e.append(char(date)).append(char(date >> 8)).append(char(time)).append(char(time >> 8)).append(char(attr));
    // Cut or zero-padded to 13 bytes, so 4 + 2 + 2 + 1 + 13 gives 22; a name of 13 or more bytes
    // leaves no terminating zero.
    e.append(name.left(13).leftJustified(13, '\0'));
    return e;
}

struct Report {
    int code;
    QString text;
};

// The progress callback's record.
struct Progress {
    std::vector<Report> reports;
    PROGRESS_CALLBACK Callback()
    {
        // Captures this, so the record must outlive the callback and stay at the same address.
        return [this](int code, const QString& text) { reports.push_back({code, text}); };
    }
    std::vector<QString> Texts(int code) const
    {
        std::vector<QString> out;
        for (const Report& r : reports)
            if (r.code == code)
                out.push_back(r.text);
        return out;
    }
    int Count(int code) const { return int(Texts(code).size()); }
    // The end code (-2, -3, -7) or 0 while none came.
    int End() const
    {
        // The first end code wins; a second one shows only in Ends(), which then gives 2.
        for (const Report& r : reports)
            if (r.code == PROGRESS_DONE || r.code == PROGRESS_ERROR || r.code == PROGRESS_CANCELLED)
                return r.code;
        return 0;
    }
    QString EndText() const
    {
        for (const Report& r : reports)
            if (r.code == PROGRESS_DONE || r.code == PROGRESS_ERROR || r.code == PROGRESS_CANCELLED)
                return r.text;
        return {};
    }
    int Ends() const { return Count(PROGRESS_DONE) + Count(PROGRESS_ERROR) + Count(PROGRESS_CANCELLED); }
};

} // namespace transfertest
