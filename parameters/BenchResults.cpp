/*
 * Turns the raw answers of bench commands and the SD-RAM test states into a code text and a
 * description text per slot, which the getters later hand out. OnCommandResult looks up the slot
 * by command code; failures of the analogue and discrete inputs are gathered in the public masks
 * and the texts rebuilt from them, while other results simply replace both texts. OnSdRamState
 * writes to a fixed slot. Both report through BENCH_SHOW which slot and item changed, and
 * ResetMasks starts a new gathering of failures.
 */
#include "parameters/BenchResults.h"

#include "link/MainWindowServices.h"

#include <QStringList>
#include <algorithm>
#include <cstring>

namespace {

// Ties a command code to its text slot and the item that shows it. Codes are compared for equality
// and are not bits: 80, 81 and 82 are separate commands.
struct COMMAND_SLOT {
    uint8_t code;
    int slot;
    uint32_t item;
};
// Discrete outputs and inputs name no item of their own: they look for 0.
constexpr COMMAND_SLOT COMMAND_SLOTS[] = {
    {1, 1, 7},     {2, 2, 143},  {4, 3, 144},  {8, 4, 180},     {16, 5, 0},
    {32, 6, 0},    {64, 7, 146}, {80, 8, 13},  {81, 9, 131072}, {82, 10, 148},
};
constexpr uint8_t ANALOGUE_INPUTS = 8;
constexpr uint8_t DISCRETE_INPUTS = 32;
// The same slot as code 81 in the table, so a command answer and a test state overwrite each
// other's texts.
constexpr int SD_RAM_SLOT = 9;

// Joins the numbers of the set bits 1 to 4: mask 0x0A with a comma gives "1,3". Bit 0 is left out
// because it marks a failure without a number of its own.
QString SetBits(uint32_t mask, const QString& separator)
{
    QStringList bits;
    for (int bit = 1; bit <= 4; ++bit)
        if (mask & (1u << bit))
            bits << QString::number(bit);
    return bits.join(separator);
}

// The getters return references, so the empty text has to outlive the call.
const QString& EmptyText()
{
    static const QString empty;
    return empty;
}

} // namespace

bool CBenchResultTexts::OnCommandResult(const QByteArray& data, BENCH_SHOW* show)
{
    const BENCH_RESULT r = InitBenchResult(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()));
    // Leaves before anything is written, so the texts of the previous answer stay while the
    // command runs.
    if (r.result == 2)
        return false;
    const COMMAND_SLOT* slot = nullptr;
    for (const COMMAND_SLOT& s : COMMAND_SLOTS)
        if (s.code == r.code)
            slot = &s;
    if (!slot)
        return false;
    // Only failures go to the masks. A result of 0 takes the last branch, which replaces both
    // texts but leaves the masks as they are.
    if (r.code == ANALOGUE_INPUTS && r.result != 0) {
        AnalogueTexts(slot->slot, r.result);
    } else if (r.code == DISCRETE_INPUTS && r.result != 0) {
        DiscreteTexts(slot->slot, r.result, r.extra);
    } else {
        // The byte is shown as a signed number: 255 becomes "-1".
        m_code[slot->slot] = QString::number(int8_t(r.result));
        m_description[slot->slot] = BenchResultText(int8_t(r.result));
    }
    if (show)
        *show = {slot->slot, slot->item, r.result != 0};
    return true;
}

void CBenchResultTexts::AnalogueTexts(int slot, uint8_t result)
{
    // Results 8 to 11 set bits 1 to 4, and other failures set bit 0. The bits add up over several
    // answers.
    analogueMask |= result >= 8 && result <= 11 ? 1u << (result - 7) : 1u;
    QStringList codes;
    if (analogueMask & 1u)
        codes << QStringLiteral("14");
    // Adding 7 turns the bit back into its result code. After results 9 and 14 the mask is 0x05
    // and the code text "14, 9".
    for (int bit = 1; bit <= 4; ++bit)
        if (analogueMask & (1u << bit))
            codes << QString::number(bit + 7);
    m_code[slot] = codes.join(QStringLiteral(", "));
    m_description[slot] = FormatMaskList(analogueMask, QStringLiteral("AInput"), QStringLiteral("Test was not success"),
                                         QStringLiteral("Error "), QStringLiteral("Errors: "));
}

void CBenchResultTexts::DiscreteTexts(int slot, uint8_t result, uint8_t pin)
{
    // A pin past the masks' 32 bits cannot be marked.
    const uint32_t pinBit = pin < 32 ? 1u << pin : 0u;
    // The result picks the mask and the pin picks the bit. A failure of another kind has no pin to
    // show and sets bit 0 of testFailedMask.
    if (result == 3)
        noAnswerMask |= pinBit;
    else if (result == 1)
        dataErrorMask |= pinBit;
    else if (result == 14)
        testFailedMask |= pinBit;
    else
        testFailedMask |= 1u;

    QString code = (testFailedMask & 1u) ? QStringLiteral("14") : QString();
    const struct {
        uint32_t mask;
        int number;
        const char* one;
        const char* several;
    } kinds[] = {
        {noAnswerMask, 3, "Device not respond, pin ", "Device not respond, pins: "},
        {dataErrorMask, 1, "Data exchange error, pin ", "Data exchange error, pins: "},
        {testFailedMask, 14, "Test failed for pin ", "Test failed, pins: "},
    };
    QStringList parts;
    for (const auto& k : kinds) {
        // 0x1E covers bits 1 to 4, the range SetBits lists. Result 3 on pins 1 and 3 and then 14
        // on pin 2 give "3: 1,3; 14: 2".
        if (k.mask & 0x1Eu) {
            if (!code.isEmpty())
                code += QStringLiteral("; ");
            code += QString::number(k.number) + QStringLiteral(": ") + SetBits(k.mask, QStringLiteral(","));
        }
        const QString part =
            FormatMaskList(k.mask, QString(), QString(), QString::fromLatin1(k.one), QString::fromLatin1(k.several));
        if (!part.isEmpty())
            parts << part;
    }
    m_code[slot] = code;
    // With no part to show, the general sentence stands in, so a failure is not left without a
    // description.
    m_description[slot] = parts.isEmpty() ? QStringLiteral("Test was not success") : parts.join(QStringLiteral(";  "));
}

bool CBenchResultTexts::OnSdRamState(const QByteArray& data, BENCH_SHOW* show)
{
    if (data.isEmpty())
        return false;
    const uint8_t state = uint8_t(data[0]);
    bool error = false;
    switch (state) {
    case 1:
    case 6:
        m_description[SD_RAM_SLOT] = QStringLiteral("Navigator SD RAM Ok");
        break;
    case 2:
        m_description[SD_RAM_SLOT] = QStringLiteral("Short SD-RAM test started");
        break;
    case 3:
        m_description[SD_RAM_SLOT] = QStringLiteral("Full SD-RAM test started");
        break;
    case 4:
        m_description[SD_RAM_SLOT] = QStringLiteral("GPIO test started");
        break;
    case 5:
        m_description[SD_RAM_SLOT] = QStringLiteral("SD RAM test failed");
        error = true;
        break;
    case 11:
        m_description[SD_RAM_SLOT] = QStringLiteral("Extra modules not loaded or external flash is invalid");
        error = true;
        break;
    // Other states keep the last description; only the code text below changes.
    default:
        break;
    }
    m_code[SD_RAM_SLOT] = QStringLiteral("F0:%1").arg(state);
    if (show)
        *show = {SD_RAM_SLOT, SdRamItem, error};
    return true;
}

// The next failure rebuilds its texts from the cleared masks and so lists itself alone.
void CBenchResultTexts::ResetMasks()
{
    analogueMask = noAnswerMask = dataErrorMask = testFailedMask = 0;
}

const QString& CBenchResultTexts::CodeText(int slot) const
{
    // The arrays have SlotCount + 1 elements so that slots count from 1; element 0 is not handed
    // out.
    return slot >= 1 && slot <= SlotCount ? m_code[slot] : EmptyText();
}

const QString& CBenchResultTexts::Description(int slot) const
{
    return slot >= 1 && slot <= SlotCount ? m_description[slot] : EmptyText();
}
