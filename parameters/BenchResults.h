#pragma once
// The bench-test results and SD-RAM test states as the system information
// view shows them: two texts per bench command (the result code and its
// description), with the analogue- and discrete-input failures gathered in
// masks until a reset.

#include <QByteArray>
#include <QString>
#include <cstdint>

// Which item shows a result, and how.
struct BENCH_SHOW {
    int slot = 0;         // 1..10
    uint32_t itemId = 0;  // the item whose extra rows hold the texts
    bool error = false;   // the item is marked in error
};

class CBenchResultTexts {
public:
    static constexpr int SlotCount = 10;
    static constexpr uint32_t SdRamItem = 131072;

    // A bench command's answer (data of message type 40). False when it
    // shows nothing: the command still runs (result 2) or has no slot.
    bool OnCommandResult(const QByteArray& data, BENCH_SHOW* show);
    // An SD-RAM test state (data of message type 240 while that test runs);
    // false without data.
    bool OnSdRamState(const QByteArray& data, BENCH_SHOW* show);
    // The masks start again; the texts stay.
    void ResetMasks();

    // Slot 1..10; empty until a result arrives.
    const QString& CodeText(int slot) const;
    const QString& Description(int slot) const;

    uint32_t analogueMask = 0;
    uint32_t noAnswerMask = 0;
    uint32_t dataErrorMask = 0;
    uint32_t testFailedMask = 0;

private:
    void AnalogueTexts(int slot, uint8_t result);
    void DiscreteTexts(int slot, uint8_t result, uint8_t pin);

    QString m_code[SlotCount + 1];
    QString m_description[SlotCount + 1];
};
