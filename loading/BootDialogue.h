#pragma once
// The text dialogue of a programming run with the microcontroller's ISP boot
// loader and with the navigator's own boot loader: the command line of each
// step, the data lines and binary blocks, and how every reply line moves the
// run on, repeats the step or stops the run.

#include <QByteArray>
#include <QString>
#include <cstdint>

class CProgrammingRun;
class TData;
struct SCENARIO_CONTEXT;

// Sum of the bytes (the ISP's decimal checksum line).
uint32_t CalcByteSum(const void* data, uint32_t length);
// One uuencoded line of at most 63 bytes: the length character, then four
// characters per three bytes (zero padded), a zero group as '`'.
QByteArray UuencodeLine(const uint8_t* data, uint32_t length);
// Decodes the groups of a line into out; false when the line is shorter than
// its length character says.
bool UudecodeLine(const QByteArray& line, uint8_t* out, uint32_t outSize, uint32_t* length);

// Return code of a boot loader as text (546.. for 0..23, "Error: ..." else).
QString BootErrorText(const QByteArray& reply);

// The two RAM programs that map the user flash (1) or the boot block (0) at 0.
extern const uint8_t RamProgramUserFlash[24];
extern const uint8_t RamProgramBootBlock[24];

class CBootDialogue {
public:
    static constexpr size_t LineSize = 64;
    static constexpr int PageLines = 12;
    static constexpr uint32_t IspPage = 512;
    static constexpr uint32_t ExternalPage = 4096;
    static constexpr uint32_t DefaultMapRam = 0x40008000u;
    static constexpr uint32_t BootSignature = 0x3AD0C4F2u;
    static constexpr const char* PartId = "369164085";

    explicit CBootDialogue(CProgrammingRun& run) : m_run(run) {}

    // A run starts: nothing awaited, nothing in doubt.
    void Begin();
    // Called before the run moves on from a finished step: when that step
    // proved a page and another answer came (or waits) since, the page is
    // read again instead and true is returned.
    bool RereadDoubtedPage(TData& data);
    // A block's pages are all done in a stage that checks its answers: an
    // answer beyond the requests means that answers were taken for the
    // wrong ones, so before the run moves on the boot loader must answer a
    // request no other answer can pass for (the ISP's part number, the
    // navigator's boot loader's address map). True when that check began.
    bool CheckInStepBeforeBlockEnd(TData& data);
    // The check found the line in step: the block ends now (once).
    bool TakeBlockEndChecked();
    // Out of step: every line is dropped until the line is quiet, and the
    // run takes no step meanwhile.
    bool Resynchronising() const { return m_quieting; }

    void PrepareATCommand(TData& data);
    bool ReceiveATCommand(TData& data, const QByteArray& reply);
    // The run's reply time-out ran out; true when the dialogue took it (the
    // answers still owed to a repeated read are given up as lost).
    bool ReplyOverdue(TData& data);
    void RetryOrStop(TData& data, const QString& text, int code);
    void RetryOnErrorReply(TData& data, const QByteArray& reply);
    void StopOnBootError(TData& data, const QByteArray& reply);

    // Line i of the command buffer (64-byte slots, zero-terminated).
    static const char* Line(const SCENARIO_CONTEXT& run, int i);
    // Length of the page of the external boot loader's block being worked on.
    static uint32_t ExternalPageLength(const SCENARIO_CONTEXT& run);

private:
    void Echo(TData& data, const QByteArray& reply);
    void ReturnCode(TData& data, const QByteArray& reply);
    void DataReply(TData& data, const QByteArray& reply);
    void WriteLines(TData& data, int count);
    void UuencodedRead(TData& data, const QByteArray& reply, uint8_t code);
    void AddressMap(TData& data, const QByteArray& reply);
    void StartFormat(TData& data);
    bool WriteLine(TData& data, const QByteArray& line);
    void StopWriteFailed(TData& data);
    void InternalError(int number);
    // The step is finished: the run moves on from the posted step.
    void StepDone(TData& data);
    // Drops what the device sent and nobody read yet.
    void Drain(TData& data);
    // One more RESEND of the current page; false when too many ended the run.
    bool CountResend(TData& data);
    // A line of an answer owed to an earlier send of the read just proven:
    // dropped; once none is owed the run moves on.
    void DropOwedLine(TData& data, const QByteArray& reply);
    void EndSettling(TData& data);
    // The answers are out of step with the requests of a checking stage
    // (an answer beyond them, a compare that failed, a wrong answer to the
    // in-step request): everything is dropped until the line is quiet, then
    // the pages done since the line was last known in step are done again,
    // the page before included. A navigator's boot loader that may wait
    // for a block it was never sent is restarted instead.
    void OutOfStep(TData& data, short text);
    // Drops every line until the line has been quiet for a respond time-out.
    void AwaitQuiet(TData& data, short text);
    // A damaged echo: the step is repeated.
    void RefuseEcho(TData& data);
    void RedoFromInStep(TData& data);
    // A time-out while the navigator's boot loader may be reading a block
    // restarts its part of the run; true when it did.
    bool RestartIfBlockAwaited(TData& data);
    // A line of the answer to the in-step request at a block's end.
    void InStepAnswer(TData& data, const QByteArray& reply);

    struct ResendKey {
        uint32_t stage = 0;
        uint32_t step = 0;
        uint32_t block = 0;
        const void* buffer = nullptr;
        bool operator==(const ResendKey&) const = default;
    };

    CProgrammingRun& m_run;
    bool m_awaiting = false;    // a command went out and its step is not done
    bool m_pageProven = false;  // the step just done compared a page
    bool m_pageInDoubt = false; // and a line came after it
    bool m_stepFinished = false; // posted, the next step has not run yet
    bool m_heard = false;        // a line came for the command's last send
    bool m_endChecked = false;
    // The checking stages: the first page done since the line was last
    // known in step, the page of the last out-of-step sign and its text.
    bool m_unsure = false;
    uint32_t m_unsureFrom = 0;
    uint32_t m_signPage = 0;
    short m_signText = 0;
    bool m_inStepAsked = false; // the in-step request went out, its answer's lines
    int m_inStepLines = 0;
    QByteArray m_inStepRequest;
    QByteArray m_addressMap;    // the navigator's boot loader's answer to "F"
    bool m_quieting = false;    // waiting for quiet since
    bool m_redo = false;        // and then the pages since in step are done again
    uint32_t m_quietStart = 0;
    uint32_t m_resyncs = 0;
    // A "W" of the navigator's boot loader went out and nothing came back
    // for its block yet: the loader may be reading one.
    bool m_blockOwed = false;
    bool m_refused = false;      // the step's answer refused it; its repeat is not out yet
    // Answers owed to sends of the awaited read that came to nothing yet (a
    // repeat after the time-out owes one more); after the read is proven
    // they are dropped before anything later is asked.
    uint32_t m_owed = 0;
    bool m_settling = false;
    uint32_t m_firstSend = 0;    // when the awaited command first went out
    int m_owedLines = -1;        // lines left of the owed answer; -1 at its start
    ResendKey m_resendKey;
    uint32_t m_resends = 0;
};
