#pragma once
// Files between the PC and the navigator's disks: the dialogue of open, size,
// read or write blocks, seek and close kept in TData::m_contextFS. The
// programming engine forwards the data module's transfer calls here.

#include "library/BoxBond.h"
#include "link/ProgrammingServices.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

class CVorelMessage;
class TData;

// Message types of the file dialogue.
enum FileMessageType : uint8_t {
    FILE_MSG_OPEN = 0x2A,
    FILE_MSG_CLOSE = 0x2B,
    FILE_MSG_SEEK = 0x2C,
    FILE_MSG_WRITE = 0x2D,
    FILE_MSG_READ = 0x2E,
    FILE_MSG_SIZE = 0x30,
    FILE_MSG_GET_MODE = 0x95,
    FILE_MSG_SET_MODE = 0x96,
};

// The navigator's fast transfer file mode.
constexpr uint8_t FAST_TRANSFER_MODE = 2;
// Uploads above this size switch the navigator to the fast mode first.
constexpr uint32_t FAST_TRANSFER_THRESHOLD = 10000;
// Largest block asked for in one read request.
constexpr uint32_t READ_BLOCK_SIZE = 1000;
// Largest file a download keeps in memory; a size reply above it is refused.
constexpr uint32_t MAX_RECEIVED_FILE = 0x40000000u;

// The text of a transfer's status byte (0 "Ok" to 10; any other "Unnamed error").
QString FileTransferErrorText(int status);

// Without a progress window: runs the message loop until the transfer the
// bond is of ends (TData::FileSendBond taken as it began); 1 when lastProgress
// then says done, 2 when it says failed or cancelled, -1 when the transfer
// went without telling its end. A transfer gone already is not waited for.
int WaitForFileSendEnd(const kestrin::CBoxBond& transfer, const int& lastProgress);

class CFileTransfer {
public:
    // Starts a transfer: checks, the first file, the first request sent or
    // queued. False when it cannot start (reported through the callback).
    bool SendFileToNavigator(TData& data, const QString& deviceNames, const QString& pcNames, uint32_t flags,
                             PROGRESS_CALLBACK progress, uint32_t pipe, const QByteArray& resourceHeader);
    // Repeats of the link's supervision (no stop on error; the block request
    // one try further).
    bool BeginEndFileSend(TData& data);
    bool SendNextFileBlock(TData& data);
    // The data module's handler for the transfer.
    void OnFileSendMessage(TData& data, CVorelMessage* message);
    // The transfer part of TData::StopProgramming: ends an active transfer
    // with the given code (-2, -3 or -7) and text; without report the
    // callback is cleared unheard.
    void Stop(TData& data, const QString& reason, int code, bool report = true);
    // The user's cancel of an active transfer: -7 with text 509.
    bool Cancel(TData& data);

    bool BeginNextFile(TData& data, bool stopOnError);
    bool BeginEndFileSend(TData& data, bool repeat, bool stopOnError);
    bool SendNextFileBlock(TData& data, int repeat);
    // Ends the transfer failed for a status other than 0; false for status 0.
    bool CheckFileSendStatus(TData& data, uint8_t status);
    // The end of one file: the PC file written, or the navigator's reset
    // armed after its resource file. False when the PC file could not be
    // written (the transfer goes on).
    bool SaveReceivedFile(TData& data);

    // Called when a programming run's resource file is done (the run goes on).
    void SetResourcesFinished(std::function<void(TData&)> finished) { m_resourcesFinished = std::move(finished); }

private:
    void handleMessage(TData& data, CVorelMessage* message);
    void onPortClosed(TData& data);
    // The navigator's session ended: what it owed, and a handle it gave, are gone.
    void onSessionEnded(TData& data);
    // Reads again from the confirmed position, or ends after the tries.
    void readAgain(TData& data);
    void onModeReport(TData& data, uint8_t mode);
    // The data request from the confirmed position, tries kept.
    bool sendBlock(TData& data);
    // The handle was given in a session that has ended: the transfer ends,
    // and nothing naming it goes to the navigator now on the line, which
    // may hold the same number open for a file of its own.
    bool handleWentWithSession(TData& data);
    // After a file (and a mode restore): the run goes on, the next pair, or the end.
    void afterFile(TData& data);
    void fail(TData& data, const QString& text);
    void protocol(TData& data, int code, const QString& text);
    int send(TData& data, uint8_t type, const QByteArray& body, bool request);
    // A reply owed to a request given up (an open, or the close of a
    // handle a failed transfer left): taken here, false when none waits.
    // A reply of an ended session ends its wait but closes nothing.
    bool takeOwedReply(TData& data, CVorelMessage* message, bool stale);
    // The held open's wait ran out: late opens make the navigator reset,
    // unanswered closes go again; a restart awaited in vain ends the transfer.
    bool serviceOwedReplies(TData& data);
    // Closes a handle of a transfer that ended; its reply is owed.
    void closeOwned(TData& data, bool bench, uint32_t pipe, uint8_t handle);
    void holdOpen(TData& data);
    // An unfinished upload's handle: closed, the navigator would store the
    // part sent; its restart drops it, and the next open waits for that.
    void leaveToRestart(TData& data, uint32_t pipe, uint8_t handle, const QString& name);
    // A name this workbench left open for writing: the navigator refuses it
    // "File already open" until it restarts.
    void rememberLeftOpen(const QString& name, uint8_t navigator);
    void forgetLeftOpen(const QString& name);
    // Left open on a navigator that may be the one on the line: one of
    // another address (another type) is never restarted for it.
    bool leftOpen(const TData& data, const QString& name) const;
    // An open refused for a name left open: the navigator is restarted and
    // the open tried once more. False when it was tried once already.
    bool restartForLeftOpen(TData& data);
    // A time-out while writing: the navigator's size tells what it holds.
    bool askWrittenSize(TData& data);
    void onWrittenSize(TData& data, uint32_t held);
    // The writes since the pass began are not proven: all written again from 0.
    void writeAgainFromStart(TData& data, uint32_t held);
    // An open unanswered or a file left open for writing waits for the restart.
    bool awaitsRestart() const;
    // Resets the navigator for the opens owed to it; its next start ends their wait.
    void armRestart(TData& data, uint32_t now);
    bool owes(bool bench) const;
    // The open held back while an earlier reply was owed goes out.
    bool releaseHeldOpen(TData& data);
    // The upload's close was repeated and met "not open": the file is
    // opened for reading, its size and bytes compared before the upload is done.
    void beginStoredCheck(TData& data);
    void onStoredCheckReply(TData& data, uint8_t type, const QByteArray& d);
    // A request of the check went unanswered: false when the upload just fails.
    bool checkUnanswered(TData& data, bool repeat);
    // The file's end: the PC file written, the mode restored or the next pair.
    void finishFile(TData& data);

    std::function<void(TData&)> m_resourcesFinished;
    // Why the last BeginNextFile without stop could not begin its pair.
    QString m_beginFailure;

    // Open replies carry no name, and a handle number comes back to the
    // next open: a reply of a request given up would be taken by the next
    // transfer. Such replies are awaited (the navigator answers in order)
    // and the next open held back meanwhile; an open never answered makes
    // the navigator restart, and its greeting after the reset ends the wait
    // for open replies.
    struct OwedReply {
        bool bench;
        uint32_t pipe;
        uint8_t type;   // FILE_MSG_OPEN, FILE_MSG_CLOSE, or FILE_MSG_WRITE for a file left open for writing
        uint8_t handle; // of a close
        uint32_t until;
        uint32_t tries;
        bool write;     // an open for writing: closing it would store an empty file
        QString name;   // the device file of an open or a file left open
    };
    std::vector<OwedReply> m_owed;
    bool m_openHeld = false;
    // A reset was armed for an open never answered: its greeting is awaited until then.
    bool m_awaitGreeting = false;
    uint32_t m_greetingUntil = 0;
    // The data module's count of resets when the wait began: a greeting
    // before a reset went out may come from the link's own restart.
    uint32_t m_resetsBefore = 0;
    // The last wait for the restart ran out.
    bool m_restartMissed = false;
    enum class StoredCheck { None, Open, Size, Read, Close };
    StoredCheck m_check = StoredCheck::None;
    bool m_checkFailed = false;
    uint32_t m_checkPosition = 0; // bytes read back and found equal
    // The close was sent again after its reply was lost: "not open" means closed.
    bool m_closeRepeated = false;
    // The resource file went to the navigator: it is reset after the transfer's last file.
    bool m_resetAtEnd = false;
    // Read replies carry no position: consecutive reads ask for different
    // lengths, so a repeated or unasked reply cannot pass for the next block.
    uint32_t m_lastReadLength = 0;
    // Write replies cannot tell their request: a doubled one confirms a
    // write that never arrived. Writes go out once each in a pass from 0
    // and the navigator takes them in order, so its size proves the pass
    // whole when it equals the bytes the pass sent and exceeds what the
    // file held when the pass began. Nothing unproven is closed; after a
    // pass written again or a reply out of turn the stored file is also read back.
    bool m_sizeConfirmed = false;
    bool m_outOfStep = false;
    uint32_t m_passStart = 0;
    uint32_t m_passes = 0;
    // The check after a close the navigator confirmed: a failure means the file is damaged.
    bool m_closeConfirmed = false;
    // Names left open for writing by an upload that did not end (the port
    // closed, a cancel, a restart that did not come), kept across sessions:
    // the handle went with its session, the navigator's lock did not.
    // The navigator's address with each: its start message carries no
    // serial number, so one of the same address cannot be told apart.
    struct LeftOpen {
        QString name;
        uint8_t navigator;
    };
    std::vector<LeftOpen> m_leftOpen;
    bool m_openRetried = false;
    // The navigator session the outstanding request went out in.
    uint32_t m_requestSession = 0;
    // The navigator session the upload's handle was given in.
    uint32_t m_handleSession = 0;
    uint8_t m_handleNavigator = 0;
    // The navigator session whose mode the transfer changed and owes back.
    uint32_t m_modeSession = 0;
};
