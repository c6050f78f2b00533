#include "loading/FileTransfer.h"

#include "library/Conversions.h"
#include "library/MessagesSystem.h"
#include "library/SystemErrors.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/HandlerGuard.h"
#include "link/ManualOperations.h"
#include "link/VorelChannel.h"
#include "link/VorelPacket.h"
#include "link/Vorelmessagec.h"
#include "loading/FirmwareImage.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "platform/WholeFile.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <new>

using kestrin::Texts;

namespace {

const QString ResourceFileName = QStringLiteral("at:res.dat");
// The status of a close on a handle the navigator has no longer.
constexpr uint8_t FILE_STATUS_NOT_OPEN = 6;
constexpr uint8_t FILE_STATUS_BAD_HANDLE = 5;
constexpr uint8_t FILE_STATUS_ALREADY_OPEN = 2;

uint32_t Tick() { return kestrin::Clock::current().tickCount(); }

QByteArray Word(uint32_t value)
{
    QByteArray bytes(4, '\0');
    PutUInt32(reinterpret_cast<uint8_t*>(bytes.data()), value);
    return bytes;
}

uint32_t ReadWord(const QByteArray& bytes, int at)
{
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData()) + at;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// An upload the navigator does not hold as it was sent.
QString NotStoredText(const QString& deviceName)
{
    return QStringLiteral("Impossible to send file '%1' to Navigator.\nThe Navigator does not hold it after the transfer")
        .arg(deviceName);
}

// The navigator confirmed a close, and what it stored is not what was sent.
QString DamagedText(const QString& deviceName)
{
    return QStringLiteral("Impossible to send file '%1' to Navigator.\nThe file on the Navigator is damaged: it does not "
                          "hold what was sent. Send it again")
        .arg(deviceName);
}

// An upload left unclosed: the navigator keeps its older file.
QString UnprovenText(const QString& deviceName)
{
    return QStringLiteral("Impossible to send file '%1' to Navigator.\nThe Navigator did not confirm the bytes it got; "
                          "it keeps its older file")
        .arg(deviceName);
}

QString StillOpenText(const QString& deviceName)
{
    return QStringLiteral("The Navigator keeps '%1' open since a transfer that did not end, and did not restart.\n"
                          "Switch the Navigator off and on, then try again; it keeps its older file meanwhile")
        .arg(deviceName);
}

QString NoDataText(const FILE_SEND_CONTEXT& fs)
{
    return QStringLiteral("Impossible to receive file '%1' from Navigator.\nNo data at position %2 of %3")
        .arg(fs.deviceName)
        .arg(fs.position)
        .arg(fs.data.size());
}

// The navigator asked went from the line before it answered.
QString NavigatorChangedText(const FILE_SEND_CONTEXT& fs)
{
    return (fs.toDevice ? QStringLiteral("Impossible to send file '%1' to Navigator.\n")
                        : QStringLiteral("Impossible to receive file '%1' from Navigator.\n"))
               .arg(fs.deviceName)
        + QStringLiteral("The Navigator on the line changed during the transfer: nothing more is sent to or taken "
                         "from the one now on the line");
}

bool IsResourceFile(const QString& deviceName)
{
    return deviceName.compare(ResourceFileName, Qt::CaseInsensitive) == 0;
}

// Bytes that begin with the resource-file header of the rest: a copy of the
// navigator's own file.
bool CarriesResourceHeader(const QByteArray& bytes)
{
    const qsizetype header = FILE_SEND_CONTEXT::HeaderSize;
    if (bytes.size() < header || ReadWord(bytes, 0) != uint32_t(bytes.size() - header))
        return false;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    const uint16_t crc = uint16_t(p[4] | p[5] << 8);
    return crc == Crc16Swapped(p + header, size_t(bytes.size() - header));
}

QByteArray OpenBody(const FILE_SEND_CONTEXT& fs, bool write)
{
    QByteArray body;
    body.append(char(write ? 6 : 1));
    body.append(kestrin::toCp1251(fs.deviceName));
    body.append('\0');
    return body;
}

uint32_t OpenTimeout(TData& data)
{
    return uint32_t(data.ReadIntSetting(QStringLiteral("MAIN_PARAMS"), QStringLiteral("TFT_RespondTimeout"), 4000, 1000, 20000));
}

uint32_t ResetTimeout(TData& data)
{
    return uint32_t(data.ReadIntSetting(QStringLiteral("MAIN_PARAMS"), QStringLiteral("ResetTimeout"), 40000, 8000, 2400000));
}

// The first message of a navigator that has started anew.
constexpr uint8_t NAVIGATOR_START_MESSAGE = 2;

bool SendFileRunning(const TData& data) { return data.GetOperationState(OP_SEND_DATA_FILE) == OP_ACTION_START; }

// The close of a handle nobody reads from any more: no supervision, no box.
void SendQuietClose(TData& data, bool bench, uint32_t pipe, uint8_t handle)
{
    CVorelMessageOutcome close(FILE_MSG_CLOSE, &handle, 1);
    data.SendVorelMessage(close, pipe, (bench ? SEND_BENCH : 0u) | SEND_QUIET);
}

// Writes the file beside the old one and renames it, so a failed write
// leaves the old file; in place only where the folder refuses new files.
bool WriteWholeFile(const QString& path, const QByteArray& bytes, QString* verb)
{
    bool opened = false;
    if (kestrin::SaveWholeFile(path, bytes, kestrin::WHOLE_FILE_IN_PLACE_FALLBACK, nullptr, &opened))
        return true;
    kestrin::SetLastError(kestrin::ErrorFromErrno(errno));
    *verb = Texts.Text(opened ? 443 : 441);
    return false;
}

} // namespace

// ---- the context ----

uint32_t FILE_SEND_CONTEXT::SendFlags(bool request, bool operationRunning) const
{
    uint32_t flags = bench ? SEND_BENCH : 0u;
    if (!operationRunning)
        flags |= SEND_QUIET;
    if (request)
        flags |= SEND_OPEN | (1u << SEND_WAIT_SHIFT);
    return flags;
}

int FILE_SEND_CONTEXT::GetPercent() const
{
    if (data.isEmpty())
        return 0;
    return int(uint64_t(position) * 100 / uint64_t(data.size()));
}

bool FILE_SEND_CONTEXT::PrepareSendBuffer(QString* reason)
{
    // A download's bytes come from the navigator, never from the operation
    // before; an upload without a PC file brings its bytes with it.
    if (!toDevice) {
        data.clear();
        return true;
    }
    if (pcName.isEmpty())
        return true;
    data.clear();
    const bool resources = IsResourceFile(deviceName);
    if (!LoadSendFile(data, pcName, resources, reason))
        return false;
    // A resource file copied from the navigator carries its header already:
    // it goes back as it was, not behind a second one.
    if (resources && CarriesResourceHeader(data.mid(HeaderSize)))
        data.remove(0, HeaderSize);
    return true;
}


// ---- starting ----

bool CFileTransfer::SendFileToNavigator(TData& data, const QString& deviceNames, const QString& pcNames,
                                        uint32_t flags, PROGRESS_CALLBACK progress, uint32_t pipe,
                                        const QByteArray& resourceHeader)
{
    FILE_SEND_CONTEXT& fs = data.m_contextFS;
    if (fs.IsActive())
        return false;
    fs.pipe = pipe == 0 ? data.CurrentPipe : pipe;
    fs.replyTimeout = 0;
    fs.progress = std::move(progress);
    fs.queuedRequest = -1;
    fs.awaitedReply = 0;
    fs.saveFailure.clear();
    m_resetAtEnd = false;
    const auto refuse = [&](short text) {
        NotifyProgress(fs, PROGRESS_PROTOCOL, Texts.Text(text));
        fs.progress = nullptr;
        return false;
    };
    if (deviceNames.count(QLatin1Char('\n')) != pcNames.count(QLatin1Char('\n'))) {
        refuse(493);
        ShowSendError(Texts.Text(493));
        return false;
    }
    fs.maxTries = uint32_t(data.ReadIntSetting(QStringLiteral("MAIN_PARAMS"), QStringLiteral("TFT_MaxTryCount"), 3, 2, 5));
    fs.bench = (flags & 1u) != 0;
    fs.toDevice = (flags & 2u) != 0;
    fs.deviceNames = deviceNames;
    fs.pcNames = pcNames;
    fs.hasHeader = !resourceHeader.isNull();
    fs.restoreMode = false;
    if (!fs.hasHeader) {
        NotifyProgress(fs, PROGRESS_TRANSFER_START, QString());
    } else {
        if (pcNames.contains(QLatin1Char('\n'))) {
            kestrin::ReportInternalError("%s: %s", "TData::SendFileToNavigator", qUtf8Printable(Texts.Text(50)));
            return refuse(494);
        }
        fs.pcName = pcNames;
        fs.deviceName = deviceNames;
        if (!fs.PrepareSendBuffer())
            return refuse(495);
        if (resourceHeader.size() >= qsizetype(FILE_SEND_CONTEXT::HeaderSize)
            && fs.data.size() >= qsizetype(FILE_SEND_CONTEXT::HeaderSize)
            && fs.data.left(FILE_SEND_CONTEXT::HeaderSize) == resourceHeader.left(FILE_SEND_CONTEXT::HeaderSize))
            return refuse(496);
        NotifyProgress(fs, PROGRESS_RESOURCES, QString());
    }
    fs.BeginSubject();
    return BeginNextFile(data, true);
}

bool CFileTransfer::BeginNextFile(TData& data, bool stopOnError)
{
    FILE_SEND_CONTEXT& fs = data.m_contextFS;
    m_beginFailure.clear();
    fs.replyTimeout = 0;
    fs.deviceName = kestrin::CutToken(fs.deviceNames, QStringLiteral("\n"), false);
    fs.pcName = kestrin::CutToken(fs.pcNames, QStringLiteral("\n"), false);
    fs.stage = FILE_STAGE_OPEN;
    fs.tries = fs.maxTries - 1;
    const uint8_t currentMode = data.DeviceMonitor.state;
    if (!fs.restoreMode)
        fs.savedMode = currentMode;
    fs.handle = FILE_SEND_CONTEXT::NoHandle;
    fs.position = fs.pendingEnd = 0;
    fs.awaitedReply = 0;
    fs.queuedRequest = -1;
    m_closeRepeated = false;
    m_check = StoredCheck::None;
    m_checkFailed = false;
    m_lastReadLength = READ_BLOCK_SIZE;
    m_sizeConfirmed = false;
    m_outOfStep = false;
    m_passStart = 0;
    m_passes = 0;
    m_closeConfirmed = false;
    m_openRetried = false;
    const auto cannotBegin = [&](short text) {
        m_beginFailure = Texts.Text(text);
        if (stopOnError) {
            data.StopProgramming(m_beginFailure, PROGRESS_ERROR);
        } else {
            protocol(data, PROGRESS_PROTOCOL, m_beginFailure);
            if (text == 497)
                ShowSendError(m_beginFailure);
        }
        return false;
    };
    // A transfer that ends at once ends with the plain reason, in one
    // message: not the file's own box and then a second one saying less.
    QString why;
    if (!fs.PrepareSendBuffer(stopOnError ? &why : nullptr)) {
        if (why.isEmpty())
            return cannotBegin(495);
        m_beginFailure = why;
        data.StopProgramming(why, PROGRESS_ERROR);
        return false;
    }
    if (fs.toDevice && uint64_t(fs.data.size()) > FAST_TRANSFER_THRESHOLD && fs.savedMode != FAST_TRANSFER_MODE) {
        if (fs.savedMode == FILE_SEND_CONTEXT::UnknownMode)
            fs.savedMode = 0;
        if (!fs.restoreMode) {
            fs.stage = FILE_STAGE_FAST_MODE;
            fs.tries = 0;
        }
    }
    if (fs.hasHeader) {
        fs.savedMode = 0;
        fs.restoreMode = currentMode != 0;
        m_modeSession = data.NavigatorSession();
    }
    if (fs.deviceName.isEmpty())
        return cannotBegin(497);
    return BeginEndFileSend(data, false, stopOnError);
}

// ---- requests ----

int CFileTransfer::send(TData& data, uint8_t type, const QByteArray& body, bool request)
{
    FILE_SEND_CONTEXT& fs = data.m_contextFS;
    CVorelMessageOutcome message(type, body.constData(), size_t(body.size()));
    const int result = data.SendVorelMessage(message, fs.pipe, fs.SendFlags(request, SendFileRunning(data)));
    if (result == SEND_QUEUED)
        fs.queuedRequest = int32_t(message.Number());
    else if (result == SEND_SENT)
        fs.queuedRequest = -1;
    m_requestSession = data.NavigatorSession();
    return result;
}

void CFileTransfer::protocol(TData& data, int code, const QString& text)
{
    NotifyProgress(data.m_contextFS, code, text);
}

void CFileTransfer::fail(TData& data, const QString& text)
{
    data.SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_FAILED);
    data.StopProgramming(text, PROGRESS_ERROR);
}

bool CFileTransfer::BeginEndFileSend(TData& data) { return BeginEndFileSend(data, true, false); }

bool CFileTransfer::BeginEndFileSend(TData& data, bool repeat, bool stopOnError)
{
    FILE_SEND_CONTEXT& fs = data.m_contextFS;
    if (repeat)
        ++fs.tries;
    if (fs.tries >= fs.maxTries) {
        // A navigator that never reports the mode is served as it is.
        if (repeat && fs.stage == FILE_STAGE_FAST_MODE) {
            fs.tries = fs.maxTries;
            onModeReport(data, data.DeviceMonitor.state);
            return fs.IsActive();
        }
        if (repeat && fs.stage == FILE_STAGE_RESTORE_MODE) {
            onModeReport(data, fs.savedMode);
            return true;
        }
        if (stopOnError)
            data.StopProgramming(Texts.Text(498), PROGRESS_ERROR);
        return false;
    }
    const bool firstRequest = fs.replyTimeout == 0;
    QByteArray body;
    uint8_t type = 0;
    switch (fs.stage) {
    case FILE_STAGE_OPEN:
        fs.replyTimeout = OpenTimeout(data);
        type = FILE_MSG_OPEN;
        body = OpenBody(fs, fs.toDevice);
        break;
    case FILE_STAGE_FAST_MODE:
    case FILE_STAGE_RESTORE_MODE:
        fs.replyTimeout = ResetTimeout(data);
        type = FILE_MSG_SET_MODE;
        body = Word(fs.stage == FILE_STAGE_FAST_MODE ? FAST_TRANSFER_MODE : fs.savedMode);
        break;
    default:
        kestrin::ReportInternalError("%s[1]: m_contextFS.stage=%d", "TData::BeginEndFileSend", int(fs.stage));
        return false;
    }
    if (type == FILE_MSG_OPEN && owes(fs.bench)) {
        if (!fs.bench && m_restartMissed) {
            // The navigator did not come back from the last reset: with
            // nothing answering on the link there is no use waiting again.
            if (!data.IsNavigatorConnected()) {
                data.ResetNavigatorTimer.start();
                fail(data, Texts.Text(248));
                return false;
            }
            armRestart(data, Tick());
        }
        // Sent once no reply of an earlier request can come any more.
        holdOpen(data);
    } else {
        const int result = send(data, type, body, true);
        if (result == SEND_REFUSED) {
            if (stopOnError)
                data.StopProgramming(Texts.Text(431), PROGRESS_ERROR);
            return false;
        }
        fs.awaitedReply = type;
        fs.lastRequestTime = Tick();
    }
    if (!repeat) {
        const QString line = fs.toDevice ? fs.pcName + QStringLiteral(" -> ") + fs.deviceName
                                         : fs.deviceName + QStringLiteral(" -> ") + fs.pcName;
        if (fs.stage == FILE_STAGE_FAST_MODE || (fs.stage == FILE_STAGE_OPEN && firstRequest))
            protocol(data, PROGRESS_SENDING_FILE, line);
        protocol(data, PROGRESS_SECTION_START, FileSendSectionText(fs.stage));
    }
    switch (fs.stage) {
    case FILE_STAGE_FAST_MODE:
        protocol(data, PROGRESS_PROTOCOL, Texts.Text(500) + QString::number(fs.tries + 1));
        break;
    case FILE_STAGE_OPEN:
        protocol(data, PROGRESS_PROTOCOL, Texts.Text(499));
        break;
    default:
        protocol(data, PROGRESS_PROTOCOL, Texts.Text(501) + QString::number(fs.tries + 1));
        break;
    }
    return true;
}

bool CFileTransfer::SendNextFileBlock(TData& data) { return SendNextFileBlock(data, int(data.m_contextFS.tries + 1)); }

bool CFileTransfer::SendNextFileBlock(TData& data, int repeat)
{
    FILE_SEND_CONTEXT& fs = data.m_contextFS;
    if (m_openHeld && repeat)
        return serviceOwedReplies(data);
    if ((m_check != StoredCheck::None || fs.stage == FILE_STAGE_DATA) && handleWentWithSession(data))
        return true;
    // A check that gets no answer proves nothing: the upload fails.
    if (m_check != StoredCheck::None)
        return checkUnanswered(data, repeat != 0);
    if (fs.stage == FILE_STAGE_OPEN) {
        if (repeat)
            return false;
        protocol(data, PROGRESS_SECTION_DONE, QString());
        fs.stage = FILE_STAGE_DATA;
        protocol(data, PROGRESS_SECTION_START, FileSendSectionText(FILE_STAGE_DATA));
    }
    if (fs.stage != FILE_STAGE_DATA)
        return false;
    fs.tries = uint32_t(repeat);
    if (repeat && fs.awaitedReply == FILE_MSG_CLOSE) {
        // The navigator may have closed the file and only the reply got
        // lost: a seek would name a handle it no longer has.
        if (send(data, FILE_MSG_CLOSE, QByteArray(1, char(fs.handle)), false) != SEND_SENT) {
            data.StopProgramming(Texts.Text(431), PROGRESS_ERROR);
            return false;
        }
        m_closeRepeated = true;
        fs.lastRequestTime = Tick();
        protocol(data, PROGRESS_PROTOCOL, Texts.Text(507));
        return true;
    }
    if (repeat && fs.toDevice)
        return askWrittenSize(data);
    if (repeat) {
        QByteArray body;
        body.append(char(fs.handle));
        body.append(Word(fs.position));
        body.append('\0');
        if (send(data, FILE_MSG_SEEK, body, false) != SEND_SENT) {
            data.StopProgramming(Texts.Text(431), PROGRESS_ERROR);
            return false;
        }
        fs.awaitedReply = FILE_MSG_SEEK;
        fs.lastRequestTime = Tick();
        fs.pendingEnd = fs.position;
        protocol(data, PROGRESS_PROTOCOL,
                 Texts.Text(505) + QLatin1Char(' ')
                     + kestrin::Clock::current().now().toString(QStringLiteral("H:m:s"))
                     + QStringLiteral("%1 %2 (%3%)").arg(Texts.Text(506)).arg(fs.position).arg(fs.GetPercent()));
        return true;
    }
    return sendBlock(data);
}

bool CFileTransfer::handleWentWithSession(TData& data)
{
    FILE_SEND_CONTEXT& fs = data.m_contextFS;
    if (fs.bench || data.IsCurrentSession(m_handleSession))
        return false;
    fs.awaitedReply = 0;
    fail(data, NavigatorChangedText(fs));
    return true;
}

bool CFileTransfer::sendBlock(TData& data)
{
    FILE_SEND_CONTEXT& fs = data.m_contextFS;
    if (handleWentWithSession(data))
        return true;
    const uint32_t size = uint32_t(fs.data.size());
    QByteArray body;
    body.append(char(fs.handle));
    uint8_t type = 0;
    uint32_t end = fs.position;
    if (fs.position >= size && fs.toDevice && !m_sizeConfirmed) {
        // Closed, the navigator would keep what it got in place of its file.
        type = FILE_MSG_SIZE;
    } else if (fs.position >= size) {
        protocol(data, PROGRESS_PROTOCOL, Texts.Text(507));
        type = FILE_MSG_CLOSE;
        m_closeRepeated = false;
    } else if (!fs.toDevice) {
        type = FILE_MSG_READ;
        uint32_t length = qMin(size - fs.position, m_lastReadLength == READ_BLOCK_SIZE ? READ_BLOCK_SIZE - 1 : READ_BLOCK_SIZE);
        if (length == m_lastReadLength && length > 1)
            --length;
        m_lastReadLength = length;
        body.append(Word(length));
        end = fs.position + length;
    } else {
        CVorelChannel* channel = fs.bench ? CVorelChannelPool::Global().FindByKind(2, true) : data.NavigatorChannel();
        if (!channel) {
            data.StopProgramming(Texts.Text(508), PROGRESS_ERROR);
            return false;
        }
        const uint32_t partRoom = channel->CurrentPartDataSize() > 2 ? channel->CurrentPartDataSize() - 2 : 1;
        const uint32_t length = qMin(qMin(size - fs.position, partRoom), 65535u);
        type = FILE_MSG_WRITE;
        body.append(fs.data.constData() + fs.position, qsizetype(length));
        end = fs.position + length;
    }
    if (send(data, type, body, false) != SEND_SENT) {
        data.StopProgramming(Texts.Text(431), PROGRESS_ERROR);
        return false;
    }
    fs.awaitedReply = type;
    fs.lastRequestTime = Tick();
    fs.pendingEnd = end;
    return true;
}

// ---- replies ----

void CFileTransfer::onPortClosed(TData& data)
{
    // The navigator and the bench went with the port. What they owed can only
    // come from them, and a request repeated, a close, a mode restore or a
    // reset sent for them would reach whichever device comes next and hold
    // up its own transfers. A programming run restarts its link itself.
    if (data.IsProgrammingActive())
        return;
    m_owed.clear();
    m_awaitGreeting = false;
    m_resetAtEnd = false;
    FILE_SEND_CONTEXT& fs = data.m_contextFS;
    if (!fs.IsActive())
        return;
    // The navigator still holds an unfinished upload open: the handle went
    // with the port, the name stays refused until the navigator restarts.
    if (fs.toDevice && !fs.bench && fs.handle != FILE_SEND_CONTEXT::NoHandle && m_check == StoredCheck::None)
        rememberLeftOpen(fs.deviceName, m_handleNavigator);
    m_openHeld = false;
    fs.awaitedReply = 0;
    fs.handle = FILE_SEND_CONTEXT::NoHandle;
    fs.restoreMode = false;
    fail(data, Texts.Text(432));
}

void CFileTransfer::onSessionEnded(TData& data)
{
    // Nothing of the ended session is closed in the next. An open it did not
    // answer stays owed: a navigator the reset did not restart may still
    // answer it, and its handle number would pass for the next open's.
    // A file left open waits for the restart its own reset asks for: the
    // pulse ends the session, but only a start message proves the restart.
    const bool ownReset = m_awaitGreeting && data.NavigatorResets != m_resetsBefore;
    m_owed.erase(std::remove_if(m_owed.begin(), m_owed.end(),
                                [ownReset](const OwedReply& o) {
                                    return !o.bench
                                        && (o.type == FILE_MSG_CLOSE || (o.type == FILE_MSG_WRITE && !ownReset));
                                }),
                 m_owed.end());
    FILE_SEND_CONTEXT& fs = data.m_contextFS;
    if (!fs.IsActive() || fs.bench)
        return;
    if (m_openHeld && !owes(false))
        releaseHeldOpen(data);
    // The transfer on the line goes on: a late reply of the ended session
    // may still end it well, and its next request naming that session's
    // handle ends it instead of going out.
}

void CFileTransfer::readAgain(TData& data)
{
    FILE_SEND_CONTEXT& fs = data.m_contextFS;
    if (fs.tries + 1 >= fs.maxTries) {
        fail(data, NoDataText(fs));
        return;
    }
    if (!SendNextFileBlock(data, int(fs.tries + 1)) && fs.IsActive())
        fail(data, Texts.Text(431));
}

bool CFileTransfer::CheckFileSendStatus(TData& data, uint8_t status)
{
    if (status == 0)
        return false;
    fail(data, FileTransferErrorText(status));
    return true;
}

void CFileTransfer::OnFileSendMessage(TData& data, CVorelMessage* message)
{
    kestrin::GuardHandler(message, [&] { handleMessage(data, message); });
}

void CFileTransfer::handleMessage(TData& data, CVorelMessage* message)
{
    FILE_SEND_CONTEXT& fs = data.m_contextFS;
    if (message->Type() == EV_PORT_CLOSED) {
        onPortClosed(data);
        return;
    }
    if (message->Type() == EV_NAVIGATOR_SESSION_ENDED) {
        onSessionEnded(data);
        return;
    }
    // A navigator's reply counts only in the session its request went out
    // in: what an ended session owed is gone with it.
    const bool event = message->Type() >= EV_CHANNEL_STATE && message->Type() <= EV_SYSTEM_MESSAGE_LOGGED;
    const bool stale = !event && !message->BenchFlag() && message->Session() != 0
        && !data.IsCurrentSession(message->Session());
    if (stale && (!fs.IsActive() || fs.bench || message->Session() != m_requestSession))
        return;
    if (takeOwedReply(data, message, stale))
        return;
    if (!fs.IsActive())
        return;
    const QByteArray& d = message->Data();
    const uint8_t type = message->Type();
    switch (type) {
    case EV_WAITING_SENT:
    case EV_WAITING_DROPPED:
        // The mode restore after the last file may wait in the list too:
        // without its events the transfer would wait for ever.
        if (fs.stage == FILE_STAGE_DATA || fs.stage == FILE_STAGE_IDLE || d.size() < 4 || fs.queuedRequest < 0
            || (message->FirstDword() & 0xFFFFu) != uint32_t(fs.queuedRequest))
            return;
        fs.queuedRequest = -1;
        if (type == EV_WAITING_SENT) {
            fs.lastRequestTime = Tick();
            m_requestSession = data.NavigatorSession();
        } else {
            // Never sent: no reply is owed for it.
            fs.awaitedReply = 0;
            fail(data, Texts.Text(431));
        }
        return;
    case EV_NAVIGATOR_MODE:
        onModeReport(data, data.DeviceMonitor.state);
        return;
    default:
        break;
    }
    if ((message->BenchFlag() != 0) != fs.bench)
        return;
    if (type == FILE_MSG_SET_MODE) {
        // The navigator's answer to our mode request, changed or not.
        if (fs.awaitedReply == FILE_MSG_SET_MODE && !d.isEmpty()
            && (fs.stage == FILE_STAGE_FAST_MODE || fs.stage == FILE_STAGE_RESTORE_MODE))
            onModeReport(data, uint8_t(d[0]));
        return;
    }
    const bool fileReply = type == FILE_MSG_OPEN || type == FILE_MSG_CLOSE || type == FILE_MSG_SEEK
        || type == FILE_MSG_WRITE || type == FILE_MSG_READ || type == FILE_MSG_SIZE;
    // One request is outstanding: a reply of another kind or handle is late
    // or repeated, and taking it would put bytes at wrong offsets.
    if (!fileReply || d.size() < 2 || type != fs.awaitedReply) {
        if (fileReply && fs.stage == FILE_STAGE_DATA)
            m_outOfStep = true;
        return;
    }
    // Asked of the navigator of a session that has ended, answered by the one
    // on the line now, which was never asked: its handle and its bytes are
    // not this transfer's.
    if (!fs.bench && !stale && !data.IsCurrentSession(m_requestSession)) {
        if (type == FILE_MSG_OPEN && fs.toDevice && uint8_t(d[0]) == 0)
            rememberLeftOpen(fs.deviceName, data.Session().NavigatorAddress());
        fs.awaitedReply = 0;
        fail(data, NavigatorChangedText(fs));
        return;
    }
    if (m_check != StoredCheck::None) {
        onStoredCheckReply(data, type, d);
        return;
    }
    if (type == FILE_MSG_OPEN) {
        if (fs.stage != FILE_STAGE_OPEN)
            return;
        fs.awaitedReply = 0;
        if (uint8_t(d[0]) == FILE_STATUS_ALREADY_OPEN && !fs.bench && leftOpen(data, fs.deviceName)) {
            if (!restartForLeftOpen(data))
                fail(data, StillOpenText(fs.deviceName));
            return;
        }
        if (CheckFileSendStatus(data, uint8_t(d[0])))
            return;
        forgetLeftOpen(fs.deviceName);
        fs.handle = uint8_t(d[1]);
        // A late reply's handle is its own session's; which navigator that
        // was is not known any more.
        m_handleSession = stale ? message->Session() : data.NavigatorSession();
        m_handleNavigator = stale ? 0 : data.Session().NavigatorAddress();
        if (handleWentWithSession(data))
            return;
        if (!fs.toDevice) {
            const QByteArray body(1, char(fs.handle));
            if (send(data, FILE_MSG_SIZE, body, false) != SEND_SENT) {
                data.StopProgramming(Texts.Text(431), PROGRESS_ERROR);
                return;
            }
            fs.awaitedReply = FILE_MSG_SIZE;
            fs.lastRequestTime = Tick();
            protocol(data, PROGRESS_PROTOCOL, Texts.Text(502));
        } else {
            protocol(data, 0, QString());
            SendNextFileBlock(data, 0);
        }
        return;
    }
    if (uint8_t(d[0]) != fs.handle)
        return;
    if (type == FILE_MSG_SIZE && fs.stage == FILE_STAGE_DATA && fs.toDevice) {
        fs.awaitedReply = 0;
        // A handle the navigator no longer has: it dropped the file unstored.
        if (uint8_t(d[1]) != 0 || d.size() < 6) {
            fail(data, NotStoredText(fs.deviceName));
            return;
        }
        onWrittenSize(data, ReadWord(d, 2));
        return;
    }
    if (type == FILE_MSG_SIZE) {
        if (fs.stage != FILE_STAGE_OPEN || fs.toDevice)
            return;
        if (uint8_t(d[1]) != 0) {
            fs.awaitedReply = 0;
            CheckFileSendStatus(data, uint8_t(d[1]));
            return;
        }
        if (d.size() < 24)
            return;
        fs.awaitedReply = 0;
        const uint32_t size = ReadWord(d, 2);
        const QString sizeText = FormatSizeText(size);
        bool held = size <= MAX_RECEIVED_FILE;
        if (held) {
            try {
                // Exactly the size: a resize would round a large file up to
                // twice its memory.
                fs.data = QByteArray(qsizetype(size), Qt::Uninitialized);
            } catch (const std::bad_alloc&) {
                held = false;
            }
        }
        if (!held) {
            fs.data.clear();
            fail(data, QStringLiteral("Impossible to receive file '%1' from Navigator.\nFile too large (%2)")
                           .arg(fs.deviceName, sizeText));
            return;
        }
        protocol(data, PROGRESS_PROTOCOL, QStringLiteral("%1 %2").arg(Texts.Text(504), sizeText));
        protocol(data, 0, QString());
        SendNextFileBlock(data, 0);
        return;
    }
    if (fs.stage != FILE_STAGE_DATA)
        return;
    fs.awaitedReply = 0;
    const bool closedAlready = type == FILE_MSG_CLOSE && m_closeRepeated && uint8_t(d[1]) == FILE_STATUS_NOT_OPEN;
    // An upload's handle the navigator no longer has: it restarted and
    // dropped the file unstored.
    if (!closedAlready && fs.toDevice && (uint8_t(d[1]) == FILE_STATUS_BAD_HANDLE || uint8_t(d[1]) == FILE_STATUS_NOT_OPEN)) {
        fail(data, NotStoredText(fs.deviceName));
        return;
    }
    if (!closedAlready && CheckFileSendStatus(data, uint8_t(d[1])))
        return;
    switch (type) {
    case FILE_MSG_READ: {
        if (fs.toDevice)
            return;
        const uint32_t count = uint32_t(d.size() - 2);
        if (count == 0) {
            // Such a reply renews no time-out: without a try spent the file
            // would be asked for the same bytes for ever.
            if (++fs.tries >= fs.maxTries) {
                fail(data, NoDataText(fs));
                return;
            }
            sendBlock(data);
            return;
        }
        // Another length than asked: a reply of another request.
        if (count != fs.pendingEnd - fs.position) {
            readAgain(data);
            return;
        }
        if (uint64_t(fs.position) + count > uint64_t(fs.data.size())) {
            data.StopProgramming(Texts.Text(503), PROGRESS_ERROR);
            return;
        }
        std::memcpy(fs.data.data() + fs.position, d.constData() + 2, count);
        fs.position += count;
        protocol(data, fs.GetPercent(), QString());
        SendNextFileBlock(data, 0);
        return;
    }
    case FILE_MSG_WRITE:
        if (!fs.toDevice)
            return;
        fs.position = fs.pendingEnd;
        protocol(data, fs.GetPercent(), QString());
        SendNextFileBlock(data, 0);
        return;
    case FILE_MSG_SEEK:
        // The block after the seek keeps its tries: a block that never gets
        // an answer ends the transfer instead of seeking for ever.
        sendBlock(data);
        return;
    case FILE_MSG_CLOSE:
        fs.handle = FILE_SEND_CONTEXT::NoHandle;
        // "Not open" tells only that no such handle is open: the navigator
        // may have dropped the unclosed file in a restart.
        if ((closedAlready || m_outOfStep) && fs.toDevice) {
            m_closeConfirmed = !closedAlready;
            beginStoredCheck(data);
            return;
        }
        finishFile(data);
        return;
    default:
        return;
    }
}

void CFileTransfer::finishFile(TData& data)
{
    FILE_SEND_CONTEXT& fs = data.m_contextFS;
    SaveReceivedFile(data);
    protocol(data, PROGRESS_SECTION_DONE, QString());
    if (fs.restoreMode && !data.IsCurrentSession(m_modeSession))
        fs.restoreMode = false;
    if (fs.restoreMode && fs.pcNames.isEmpty() && fs.deviceNames.isEmpty()) {
        fs.stage = FILE_STAGE_RESTORE_MODE;
        fs.tries = 0;
        if (!BeginEndFileSend(data, false, false))
            fail(data, Texts.Text(431));
        return;
    }
    afterFile(data);
}

void CFileTransfer::beginStoredCheck(TData& data)
{
    FILE_SEND_CONTEXT& fs = data.m_contextFS;
    // The file to check is on the navigator that took the upload.
    if (handleWentWithSession(data))
        return;
    if (send(data, FILE_MSG_OPEN, OpenBody(fs, false), false) != SEND_SENT) {
        data.StopProgramming(Texts.Text(431), PROGRESS_ERROR);
        return;
    }
    m_check = StoredCheck::Open;
    m_checkFailed = false;
    fs.awaitedReply = FILE_MSG_OPEN;
    fs.lastRequestTime = Tick();
}

bool CFileTransfer::checkUnanswered(TData& data, bool repeat)
{
    FILE_SEND_CONTEXT& fs = data.m_contextFS;
    if (!repeat)
        return false;
    if (m_check == StoredCheck::Close && !m_checkFailed) {
        // Every byte read back was right: only the close of the check went unanswered.
        closeOwned(data, fs.bench, fs.pipe, fs.handle);
        fs.handle = FILE_SEND_CONTEXT::NoHandle;
        m_check = StoredCheck::None;
        finishFile(data);
        return true;
    }
    if (!m_closeConfirmed)
        return false;
    fail(data, QStringLiteral("Impossible to send file '%1' to Navigator.\nThe Navigator did not answer the check of "
                              "the file it stored: the file on the Navigator may be damaged. Send it again")
                   .arg(fs.deviceName));
    return true;
}

void CFileTransfer::onStoredCheckReply(TData& data, uint8_t type, const QByteArray& d)
{
    FILE_SEND_CONTEXT& fs = data.m_contextFS;
    const auto notStored = [&] {
        fail(data, m_closeConfirmed ? DamagedText(fs.deviceName) : NotStoredText(fs.deviceName));
    };
    const auto request = [&](uint8_t next, StoredCheck stage, const QByteArray& more = {}) {
        if (handleWentWithSession(data))
            return;
        if (send(data, next, QByteArray(1, char(fs.handle)) + more, false) != SEND_SENT) {
            data.StopProgramming(Texts.Text(431), PROGRESS_ERROR);
            return;
        }
        m_check = stage;
        fs.awaitedReply = next;
        fs.lastRequestTime = Tick();
    };
    fs.awaitedReply = 0;
    if (m_check == StoredCheck::Open) {
        if (uint8_t(d[0]) != 0) {
            notStored();
            return;
        }
        fs.handle = uint8_t(d[1]);
        request(FILE_MSG_SIZE, StoredCheck::Size);
        return;
    }
    if (uint8_t(d[0]) != fs.handle) {
        fs.awaitedReply = type;
        return;
    }
    // A file of the same size may be an older one the restart kept: its
    // bytes are read back and compared.
    const auto readOrClose = [&] {
        const uint32_t size = uint32_t(fs.data.size());
        if (m_checkFailed || m_checkPosition >= size)
            request(FILE_MSG_CLOSE, StoredCheck::Close);
        else
            request(FILE_MSG_READ, StoredCheck::Read, Word(qMin(size - m_checkPosition, READ_BLOCK_SIZE)));
    };
    if (m_check == StoredCheck::Size) {
        m_checkFailed = uint8_t(d[1]) != 0 || d.size() < 6 || ReadWord(d, 2) != uint32_t(fs.data.size());
        m_checkPosition = 0;
        readOrClose();
        return;
    }
    if (m_check == StoredCheck::Read) {
        const qsizetype count = d.size() - 2;
        m_checkFailed = uint8_t(d[1]) != 0 || count == 0 || m_checkPosition + uint64_t(count) > uint64_t(fs.data.size())
            || std::memcmp(d.constData() + 2, fs.data.constData() + m_checkPosition, size_t(count)) != 0;
        if (!m_checkFailed)
            m_checkPosition += uint32_t(count);
        readOrClose();
        return;
    }
    fs.handle = FILE_SEND_CONTEXT::NoHandle;
    m_check = StoredCheck::None;
    if (m_checkFailed)
        notStored();
    else
        finishFile(data);
}

void CFileTransfer::onModeReport(TData& data, uint8_t mode)
{
    FILE_SEND_CONTEXT& fs = data.m_contextFS;
    // Only a ready navigator reports a mode that counts.
    if (data.DeviceMonitor.mode != 1 && fs.tries < fs.maxTries)
        return;
    if (fs.stage == FILE_STAGE_FAST_MODE) {
        if (mode == FAST_TRANSFER_MODE || fs.tries + 1 >= fs.maxTries) {
            if (mode == FAST_TRANSFER_MODE) {
                fs.restoreMode = true;
                m_modeSession = data.NavigatorSession();
            }
            protocol(data, PROGRESS_SECTION_DONE, QString());
            fs.stage = FILE_STAGE_OPEN;
            fs.tries = fs.maxTries - 1;
            fs.awaitedReply = 0;
            if (!BeginEndFileSend(data, false, false))
                fail(data, Texts.Text(431));
        } else if (!BeginEndFileSend(data, true, false)) {
            fail(data, Texts.Text(431));
        }
        return;
    }
    if (fs.stage == FILE_STAGE_RESTORE_MODE) {
        if (mode == fs.savedMode || fs.tries + 1 >= fs.maxTries) {
            fs.restoreMode = false;
            fs.awaitedReply = 0;
            protocol(data, PROGRESS_SECTION_DONE, QString());
            afterFile(data);
        } else if (!BeginEndFileSend(data, true, false)) {
            fail(data, Texts.Text(431));
        }
    }
}

void CFileTransfer::afterFile(TData& data)
{
    FILE_SEND_CONTEXT& fs = data.m_contextFS;
    if (fs.hasHeader) {
        fs.stage = FILE_STAGE_IDLE;
        fs.replyTimeout = 0;
        fs.awaitedReply = 0;
        fs.progress = nullptr;
        fs.EndSubject();
        if (m_resourcesFinished)
            m_resourcesFinished(data);
        return;
    }
    if (!fs.deviceNames.isEmpty() || !fs.pcNames.isEmpty()) {
        // The files left are for the navigator the last one went to or came
        // from: one that greeted since may be another.
        if (!fs.bench && !data.IsCurrentSession(m_handleSession)) {
            fail(data, QStringLiteral("The Navigator on the line changed during the transfer: these files were not %1: %2")
                           .arg(fs.toDevice ? QStringLiteral("sent") : QStringLiteral("received"),
                                fs.deviceNames.split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QStringLiteral(", "))));
            return;
        }
        if (BeginNextFile(data, false))
            return;
        if (!fs.IsActive())
            return;
        fail(data, m_beginFailure.isEmpty() ? Texts.Text(431) : m_beginFailure);
        return;
    }
    if (!fs.saveFailure.isEmpty()) {
        // Nothing is outstanding while the box is open: no time-out runs.
        const QString text = fs.saveFailure;
        fs.replyTimeout = 0;
        fs.awaitedReply = 0;
        ShowSendError(text);
        fail(data, text);
        return;
    }
    data.SetOperationState(OP_SEND_DATA_FILE, OP_ACTION_DONE);
    data.StopProgramming(QString(), PROGRESS_DONE);
}

// ---- the end of a file ----

bool CFileTransfer::SaveReceivedFile(TData& data)
{
    FILE_SEND_CONTEXT& fs = data.m_contextFS;
    if (fs.toDevice) {
        if (IsResourceFile(fs.deviceName)) {
            // Not now: the files after it would be cut off by the restart.
            if (!fs.hasHeader)
                m_resetAtEnd = true;
            data.PostMessageToMainThread(CVorelMessage(EV_NAVIGATOR_STATUS, nullptr, 0));
        }
        return true;
    }
    if (fs.pcName.isEmpty())
        return true;
    QString verb;
    if (WriteWholeFile(fs.pcName, fs.data, &verb))
        return true;
    // Told once the transfer has ended: a box open meanwhile would let the
    // supervision time out requests that are not outstanding.
    if (fs.saveFailure.isEmpty())
        fs.saveFailure = Texts.FormatLastError(440, verb, fs.pcName);
    return false;
}

// ---- the stop ----

bool CFileTransfer::Cancel(TData& data)
{
    if (!data.m_contextFS.IsActive())
        return false;
    data.StopProgramming(Texts.Text(509), PROGRESS_CANCELLED);
    return true;
}

void CFileTransfer::Stop(TData& data, const QString& reason, int code, bool report)
{
    FILE_SEND_CONTEXT& fs = data.m_contextFS;
    if (!fs.IsActive())
        return;
    // Nothing more goes out for this transfer: a request still in the
    // link's list leaves it, and the reply of an unanswered open is owed.
    if (fs.queuedRequest >= 0) {
        data.DropWaitingMessage(uint16_t(fs.queuedRequest));
    } else if (m_openHeld) {
        m_openHeld = false;
    } else if (fs.awaitedReply == FILE_MSG_OPEN) {
        // The check's open reads: its late handle is closed like a download's.
        m_owed.push_back({fs.bench, fs.pipe, FILE_MSG_OPEN, FILE_SEND_CONTEXT::NoHandle,
                          fs.lastRequestTime + fs.replyTimeout * fs.maxTries, 0,
                          fs.toDevice && m_check == StoredCheck::None, fs.deviceName});
    } else if (fs.awaitedReply == FILE_MSG_SET_MODE && fs.stage == FILE_STAGE_FAST_MODE) {
        // The navigator may switch after we stop listening.
        fs.restoreMode = true;
        m_modeSession = m_requestSession;
    }
    // The mode is put back only on the navigator it was changed on: another
    // one on the line now is in a mode of its own, and no reset is owed to it.
    if (fs.restoreMode && !data.IsCurrentSession(m_modeSession))
        fs.restoreMode = false;
    if (fs.restoreMode) {
        fs.restoreMode = false;
        CVorelMessageOutcome restore(FILE_MSG_SET_MODE, Word(fs.savedMode == FILE_SEND_CONTEXT::UnknownMode ? 0 : fs.savedMode)
                                                            .constData(), 4);
        if (data.SendVorelMessage(restore, fs.pipe, fs.SendFlags(false, SendFileRunning(data))) != SEND_SENT)
            data.ResetNavigatorTimer.start();
    }
    // Only the navigator that holds the handle or took the resources is reset.
    const bool handleHere = fs.handle != FILE_SEND_CONTEXT::NoHandle && data.IsCurrentSession(m_handleSession);
    if ((code == PROGRESS_CANCELLED && handleHere) || (m_resetAtEnd && data.IsCurrentSession(m_requestSession)))
        data.ResetNavigatorTimer.start();
    // A file the transfer opened is closed whatever ended it, and the next
    // transfer waits for that close: a late reply of this one would carry
    // the handle number the next open may get. An unfinished upload is not
    // closed, which would store the part sent: the navigator's restart drops it.
    if (fs.handle != FILE_SEND_CONTEXT::NoHandle) {
        if (fs.toDevice && !fs.bench && m_check == StoredCheck::None) {
            // A handle of an ended session went with it, not the navigator's lock.
            if (data.IsCurrentSession(m_handleSession))
                leaveToRestart(data, fs.pipe, fs.handle, fs.deviceName);
            else
                rememberLeftOpen(fs.deviceName, m_handleNavigator);
        } else if (fs.bench || data.IsCurrentSession(m_handleSession)) {
            closeOwned(data, fs.bench, fs.pipe, fs.handle);
        }
    }
    m_resetAtEnd = false;
    m_check = StoredCheck::None;
    fs.handle = FILE_SEND_CONTEXT::NoHandle;
    fs.replyTimeout = 0;
    fs.stage = FILE_STAGE_IDLE;
    fs.awaitedReply = 0;
    fs.queuedRequest = -1;
    PROGRESS_CALLBACK progress = std::move(fs.progress);
    fs.progress = nullptr;
    fs.EndSubject();
    if (progress && report)
        progress(code, reason);
    fs.lastProgressTime = Tick();
}

bool CFileTransfer::owes(bool bench) const
{
    return (!bench && m_awaitGreeting)
        || std::any_of(m_owed.cbegin(), m_owed.cend(), [bench](const OwedReply& o) { return o.bench == bench; });
}

void CFileTransfer::closeOwned(TData& data, bool bench, uint32_t pipe, uint8_t handle)
{
    SendQuietClose(data, bench, pipe, handle);
    m_owed.push_back({bench, pipe, FILE_MSG_CLOSE, handle, Tick() + OpenTimeout(data), 0, false, QString()});
}

void CFileTransfer::leaveToRestart(TData& data, uint32_t pipe, uint8_t handle, const QString& name)
{
    rememberLeftOpen(name, data.Session().NavigatorAddress());
    armRestart(data, Tick());
    m_owed.push_back({false, pipe, FILE_MSG_WRITE, handle, m_greetingUntil, 0, true, name});
}

void CFileTransfer::rememberLeftOpen(const QString& name, uint8_t navigator)
{
    forgetLeftOpen(name);
    m_leftOpen.push_back({name.toLower(), navigator});
}

void CFileTransfer::forgetLeftOpen(const QString& name)
{
    const QString key = name.toLower();
    m_leftOpen.erase(std::remove_if(m_leftOpen.begin(), m_leftOpen.end(), [&](const LeftOpen& l) { return l.name == key; }),
                     m_leftOpen.end());
}

bool CFileTransfer::leftOpen(const TData& data, const QString& name) const
{
    // Unknown addresses prove nothing either way.
    const uint8_t here = data.Session().NavigatorAddress();
    const QString key = name.toLower();
    return std::any_of(m_leftOpen.cbegin(), m_leftOpen.cend(), [&](const LeftOpen& l) {
        return l.name == key && (l.navigator == 0 || here == 0 || l.navigator == here);
    });
}

bool CFileTransfer::restartForLeftOpen(TData& data)
{
    FILE_SEND_CONTEXT& fs = data.m_contextFS;
    // A run's resource file waits for no restart in the middle of the run.
    if (m_openRetried || fs.hasHeader)
        return false;
    m_openRetried = true;
    protocol(data, PROGRESS_PROTOCOL,
             QStringLiteral("'%1' was left open by a transfer that did not end: the Navigator is restarted to free it")
                 .arg(fs.deviceName));
    armRestart(data, Tick());
    holdOpen(data);
    return true;
}

bool CFileTransfer::askWrittenSize(TData& data)
{
    FILE_SEND_CONTEXT& fs = data.m_contextFS;
    if (send(data, FILE_MSG_SIZE, QByteArray(1, char(fs.handle)), false) != SEND_SENT) {
        data.StopProgramming(Texts.Text(431), PROGRESS_ERROR);
        return false;
    }
    fs.awaitedReply = FILE_MSG_SIZE;
    fs.lastRequestTime = Tick();
    protocol(data, PROGRESS_PROTOCOL,
             QStringLiteral("Size of the file asked at %1%2 %3 (%4%)")
                 .arg(kestrin::Clock::current().now().toString(QStringLiteral("H:m:s")), Texts.Text(506))
                 .arg(fs.pendingEnd)
                 .arg(fs.GetPercent()));
    return true;
}

void CFileTransfer::onWrittenSize(TData& data, uint32_t held)
{
    FILE_SEND_CONTEXT& fs = data.m_contextFS;
    if (held == fs.pendingEnd && (m_passStart == 0 || held > m_passStart)) {
        fs.position = fs.pendingEnd;
        m_sizeConfirmed = fs.position >= uint32_t(fs.data.size());
        protocol(data, fs.GetPercent(), QString());
        sendBlock(data);
        return;
    }
    writeAgainFromStart(data, held);
}

void CFileTransfer::writeAgainFromStart(TData& data, uint32_t held)
{
    FILE_SEND_CONTEXT& fs = data.m_contextFS;
    // A file already as long as the whole one can prove no later pass.
    if (held >= uint32_t(fs.data.size()) || m_passes + 1 >= fs.maxTries) {
        fail(data, UnprovenText(fs.deviceName));
        return;
    }
    const uint32_t sent = fs.pendingEnd;
    ++m_passes;
    m_passStart = held;
    m_outOfStep = true;
    m_sizeConfirmed = false;
    QByteArray body;
    body.append(char(fs.handle));
    body.append(Word(0));
    body.append('\0');
    if (send(data, FILE_MSG_SEEK, body, false) != SEND_SENT) {
        data.StopProgramming(Texts.Text(431), PROGRESS_ERROR);
        return;
    }
    fs.awaitedReply = FILE_MSG_SEEK;
    fs.lastRequestTime = Tick();
    fs.position = fs.pendingEnd = 0;
    protocol(data, PROGRESS_PROTOCOL,
             QStringLiteral("The Navigator holds %1 bytes, not the %2 sent: the file is written again from the start")
                 .arg(held)
                 .arg(sent));
    protocol(data, PROGRESS_PROTOCOL,
             Texts.Text(505) + QLatin1Char(' ') + kestrin::Clock::current().now().toString(QStringLiteral("H:m:s"))
                 + QStringLiteral("%1 %2 (%3%)").arg(Texts.Text(506)).arg(0).arg(0));
}

bool CFileTransfer::awaitsRestart() const
{
    return std::any_of(m_owed.cbegin(), m_owed.cend(), [](const OwedReply& o) {
        return !o.bench && (o.type == FILE_MSG_OPEN || o.type == FILE_MSG_WRITE);
    });
}

bool CFileTransfer::takeOwedReply(TData& data, CVorelMessage* message, bool stale)
{
    const bool bench = message->BenchFlag() != 0;
    const QByteArray& d = message->Data();
    const uint8_t type = message->Type();
    bool taken = false;
    if (type == NAVIGATOR_START_MESSAGE && !bench && m_awaitGreeting) {
        // Only a start after the reset went out: the reset restarts the
        // link first, and a greeting that brings proves no restart.
        if (data.NavigatorResets == m_resetsBefore)
            return false;
        // The navigator we reset owes no open reply. A close is still
        // awaited: it is answered either way.
        m_owed.erase(std::remove_if(m_owed.begin(), m_owed.end(),
                                    [](const OwedReply& o) {
                                        return !o.bench && (o.type == FILE_MSG_OPEN || o.type == FILE_MSG_WRITE);
                                    }),
                     m_owed.end());
        for (OwedReply& o : m_owed)
            if (!o.bench) {
                o.tries = 0;
                o.until = Tick();
            }
        m_awaitGreeting = false;
        m_restartMissed = false;
        // The restart dropped every file left open.
        m_leftOpen.clear();
    } else if ((type == FILE_MSG_OPEN || type == FILE_MSG_CLOSE) && d.size() >= 2) {
        const auto owed = std::find_if(m_owed.begin(), m_owed.end(), [&](const OwedReply& o) {
            return o.bench == bench && o.type == type && (type == FILE_MSG_OPEN || o.handle == uint8_t(d[0]));
        });
        if (owed == m_owed.end())
            return false;
        const uint32_t pipe = owed->pipe;
        const bool write = owed->write;
        const QString name = owed->name;
        m_owed.erase(owed);
        if (type == FILE_MSG_OPEN && uint8_t(d[0]) == 0 && !stale) {
            if (write && !bench)
                leaveToRestart(data, pipe, uint8_t(d[1]), name);
            else
                closeOwned(data, bench, pipe, uint8_t(d[1]));
        }
        // A restart was awaited only for the opens still unanswered and
        // the files left open for writing.
        if (!bench && !awaitsRestart()) {
            m_awaitGreeting = false;
            m_restartMissed = false;
        }
        taken = true;
    } else {
        return false;
    }
    if (m_openHeld && data.m_contextFS.bench == bench) {
        if (!owes(bench))
            releaseHeldOpen(data);
        else
            holdOpen(data);
    }
    return taken;
}

bool CFileTransfer::serviceOwedReplies(TData& data)
{
    FILE_SEND_CONTEXT& fs = data.m_contextFS;
    const uint32_t now = Tick();
    if (!fs.bench && m_awaitGreeting && !m_restartMissed && int32_t(m_greetingUntil - now) <= 0) {
        // A navigator the reset does not restart keeps a file left open for
        // writing, and refuses that name until it is switched off and on. A
        // close would free it, but store the part sent in place of its file.
        for (OwedReply& o : m_owed) {
            if (o.bench || o.type != FILE_MSG_WRITE)
                continue;
            protocol(data, PROGRESS_PROTOCOL,
                     QStringLiteral("The Navigator did not restart: it keeps '%1' open, and its older file").arg(o.name));
            o.type = 0;
        }
        m_owed.erase(std::remove_if(m_owed.begin(), m_owed.end(), [](const OwedReply& o) { return o.type == 0; }),
                     m_owed.end());
        if (!awaitsRestart()) {
            m_awaitGreeting = false;
        } else {
            // The navigator did not come back: this open fails, the next resets it again.
            m_restartMissed = true;
            fail(data, Texts.Text(248));
            return true;
        }
    }
    for (OwedReply& o : m_owed) {
        if (o.bench != fs.bench || int32_t(o.until - now) > 0)
            continue;
        if (o.type == FILE_MSG_CLOSE && ++o.tries < fs.maxTries) {
            SendQuietClose(data, o.bench, o.pipe, o.handle);
            o.until = now + OpenTimeout(data);
        } else if (o.bench) {
            // The bench is not restarted: its reply is given up as lost.
            o.until = 0;
            o.type = 0;
        } else {
            // Its reply may yet come at any time: only a restart ends that.
            if (!m_awaitGreeting)
                armRestart(data, now);
            o.until = m_greetingUntil;
        }
    }
    m_owed.erase(std::remove_if(m_owed.begin(), m_owed.end(), [](const OwedReply& o) { return o.type == 0; }),
                 m_owed.end());
    if (!owes(fs.bench))
        return releaseHeldOpen(data);
    holdOpen(data);
    return true;
}

void CFileTransfer::armRestart(TData& data, uint32_t now)
{
    if (!m_awaitGreeting) {
        m_awaitGreeting = true;
        m_resetsBefore = data.NavigatorResets;
    }
    m_restartMissed = false;
    m_greetingUntil = now + ResetTimeout(data);
    data.ResetKeepsRate = true;
    data.ResetNavigatorTimer.start();
}

void CFileTransfer::holdOpen(TData& data)
{
    FILE_SEND_CONTEXT& fs = data.m_contextFS;
    const uint32_t now = Tick();
    int32_t wait = std::numeric_limits<int32_t>::max();
    for (const OwedReply& o : m_owed)
        if (o.bench == fs.bench)
            wait = std::min(wait, int32_t(o.until - now));
    if (!fs.bench && m_awaitGreeting)
        wait = std::min(wait, int32_t(m_greetingUntil - now));
    fs.replyTimeout = uint32_t(std::max(wait, 1));
    fs.lastRequestTime = now;
    fs.awaitedReply = 0;
    m_openHeld = true;
}

bool CFileTransfer::releaseHeldOpen(TData& data)
{
    FILE_SEND_CONTEXT& fs = data.m_contextFS;
    if (!m_openHeld || fs.stage != FILE_STAGE_OPEN)
        return false;
    m_openHeld = false;
    fs.replyTimeout = OpenTimeout(data);
    fs.lastRequestTime = Tick();
    if (send(data, FILE_MSG_OPEN, OpenBody(fs, fs.toDevice), true) == SEND_REFUSED) {
        fail(data, Texts.Text(431));
        return true;
    }
    fs.awaitedReply = FILE_MSG_OPEN;
    return true;
}

QString FileTransferErrorText(int status)
{
    return Texts.Text(short(status >= 0 && status <= 10 ? 534 + status : 545));
}

int WaitForFileSendEnd(const kestrin::CBoxBond& transfer, const int& lastProgress)
{
    // Bound to the transfer, not to the session: the transfer's own restart
    // of the navigator ends the session under it and the transfer goes on;
    // a transfer begun after it is another's.
    kestrin::WaitUntilBroken(transfer);
    if (lastProgress == PROGRESS_DONE)
        return 1;
    return lastProgress == PROGRESS_ERROR || lastProgress == PROGRESS_CANCELLED ? 2 : -1;
}
