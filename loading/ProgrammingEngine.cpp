#include "loading/ProgrammingEngine.h"

#include "link/DataM.h"
#include "link/HandlerGuard.h"
#include "link/Vorelmessagec.h"
#include "loading/BootDialogue.h"

CProgrammingEngine::CProgrammingEngine() : m_run(m_transfer)
{
    // The run's resource file ends its stage 11, not the run.
    m_transfer.SetResourcesFinished([this](TData& data) { m_run.FinishResourcesStep(data, true); });
}

CProgrammingEngine::~CProgrammingEngine() = default;

bool CProgrammingEngine::ReceiveATCommand(TData& data, const QByteArray& line)
{
    kestrin::GuardWork([&] { return QString::fromLatin1(line.left(255)); },
                       [&] { m_run.Dialogue().ReceiveATCommand(data, line); });
    return true;
}

void CProgrammingEngine::PrepareATCommand(TData& data)
{
    // The link's callers keep the run's clock: its time-out repeat stamps the
    // send itself, and a probe of the baud search is no request of the run,
    // so probes more frequent than the respond time-out never hold it off.
    const uint32_t stamped = data.m_contextEPROM.lastCommandTime;
    m_run.Dialogue().PrepareATCommand(data);
    data.m_contextEPROM.lastCommandTime = stamped;
}

void CProgrammingEngine::StopProgramming(TData& data, const QString& reason, int code)
{
    // The run's resource transfer reports through the run's own callback:
    // when the run part has told it the end, the transfer ends silently, so
    // that the end code comes once.
    const bool runsTransfer = data.m_contextEPROM.stopIf == 2;
    const bool runReported = m_run.StopRun(data, reason, code) && runsTransfer;
    if (data.IsFileSendActive())
        m_transfer.Stop(data, reason, code, !runReported);
}

bool CProgrammingEngine::BeginEndFileSend(TData& data) { return m_transfer.BeginEndFileSend(data); }

bool CProgrammingEngine::SendNextFileBlock(TData& data) { return m_transfer.SendNextFileBlock(data); }

void CProgrammingEngine::OnFileSendMessage(TData& data, CVorelMessage* message)
{
    m_transfer.OnFileSendMessage(data, message);
}

void CProgrammingEngine::OnProgrammingMessage(TData& data, CVorelMessage* message)
{
    kestrin::GuardHandler(message, [&] { m_run.OnProgrammingMessage(data, message); });
}

bool CProgrammingEngine::SendFileToNavigator(TData& data, const QString& deviceNames, const QString& pcNames,
                                             uint32_t flags, PROGRESS_CALLBACK progress, uint32_t pipe,
                                             const QByteArray& resourceHeader)
{
    return m_transfer.SendFileToNavigator(data, deviceNames, pcNames, flags, std::move(progress), pipe,
                                          resourceHeader);
}

bool CProgrammingEngine::StartProgramming(TData& data, const QString& path, PROGRESS_CALLBACK progress, uint32_t pipe)
{
    return m_run.StartProgramming(data, path, std::move(progress), pipe);
}

void CProgrammingEngine::NextProgrammingStep(TData& data) { m_run.NextProgrammingStep(data); }

bool CProgrammingEngine::FinishResourcesStep(TData& data, bool sent) { return m_run.FinishResourcesStep(data, sent); }

bool CProgrammingEngine::ReplyOverdue(TData& data) { return m_run.ReplyOverdue(data); }
