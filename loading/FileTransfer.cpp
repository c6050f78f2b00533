#include "loading/FileTransfer.h"

#include "link/DataM.h"

bool CFileTransfer::SendFileToNavigator(TData& /*data*/, const QString& /*deviceNames*/, const QString& /*pcNames*/,
                                        uint32_t /*flags*/, PROGRESS_CALLBACK /*progress*/, uint32_t /*pipe*/,
                                        const QByteArray& /*resourceHeader*/)
{
    return false;
}

bool CFileTransfer::BeginEndFileSend(TData& /*data*/) { return false; }

bool CFileTransfer::SendNextFileBlock(TData& /*data*/) { return false; }

void CFileTransfer::OnFileSendMessage(TData& /*data*/, CVorelMessage* /*message*/) {}

void CFileTransfer::Stop(TData& data, const QString& /*reason*/, int /*code*/)
{
    data.m_contextFS.stage = FILE_STAGE_IDLE;
}
