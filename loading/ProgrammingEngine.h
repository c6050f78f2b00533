/*
 * Puts a programming run and a file transfer behind the one interface the data module calls. Calls
 * are passed on to one part or the other, with the working state handed in as TData each time.
 * Stopping can concern both: the run is stopped first, then a transfer that is still active.
 */
#pragma once
// The engine of programming runs and file transfers that the data module
// calls into: the run and its boot-loader dialogue, and the file transfer.

#include "link/ProgrammingServices.h"
#include "loading/FileTransfer.h"
#include "loading/ProgrammingRun.h"

class CProgrammingEngine final : public IProgrammingEngine {
public:
    CProgrammingEngine();
    ~CProgrammingEngine() override;

    bool ReceiveATCommand(TData& data, const QByteArray& line) override;
    void PrepareATCommand(TData& data) override;
    void StopProgramming(TData& data, const QString& reason, int code) override;
    bool BeginEndFileSend(TData& data) override;
    bool SendNextFileBlock(TData& data) override;
    void OnFileSendMessage(TData& data, CVorelMessage* message) override;
    void OnProgrammingMessage(TData& data, CVorelMessage* message) override;
    bool SendFileToNavigator(TData& data, const QString& deviceNames, const QString& pcNames, uint32_t flags,
                             PROGRESS_CALLBACK progress, uint32_t pipe, const QByteArray& resourceHeader) override;
    bool StartProgramming(TData& data, const QString& path, PROGRESS_CALLBACK progress, uint32_t pipe) override;
    void NextProgrammingStep(TData& data) override;
    bool FinishResourcesStep(TData& data, bool sent) override;
    bool ReplyOverdue(TData& data) override;

    CProgrammingRun& Run() { return m_run; }
    CFileTransfer& Transfer() { return m_transfer; }

private:
    // Must stay declared before m_run, which is constructed with a reference to it; members are
    // destroyed in reverse order, so the run goes first.
    CFileTransfer m_transfer;
    CProgrammingRun m_run;
};
