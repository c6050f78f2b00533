#include "loading/ProgrammingEngine.h"

#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/Vorelmessagec.h"
#include "loading/BootDialogue.h"

#include <exception>

using kestrin::Texts;

namespace {

// A handler's exception is reported and the message goes on to the next one.
template <class F>
void Guarded(const QString& messageText, F&& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        Texts.InternalError(48, messageText, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        Texts.InternalError(49, messageText);
    }
}

} // namespace

CProgrammingEngine::CProgrammingEngine() : m_run(m_transfer)
{
    // The run's resource file ends its stage 11, not the run.
    m_transfer.SetResourcesFinished([this](TData& data) { m_run.FinishResourcesStep(data, true); });
}

CProgrammingEngine::~CProgrammingEngine() = default;

bool CProgrammingEngine::ReceiveATCommand(TData& data, const QByteArray& line)
{
    Guarded(QString::fromLatin1(line.left(255)), [&] { m_run.Dialogue().ReceiveATCommand(data, line); });
    return true;
}

void CProgrammingEngine::PrepareATCommand(TData& data) { m_run.Dialogue().PrepareATCommand(data); }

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
    Guarded(message->ToText(), [&] { m_run.OnProgrammingMessage(data, message); });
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
