/*
 * Shows device information as a panel of labelled values, built from one table of groups and
 * fields. Each value label is stored in a map under its field name, and incoming records find
 * their labels by the same names. OnDataMessage drops messages from the wrong side of the bench
 * flag and records that are too short, then TakeRecord turns the rest into text by record type.
 * The end of a session puts every label back to the not-available text. A protocol mismatch raises
 * a warning that is put off until the message dispatch is over.
 */
#include "monitoring/ui/SysVarsF.h"

#include "library/Buffers.h"
#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "link/HandlerGuard.h"
#include "link/VorelPacket.h"
#include "link/Vorelmessagec.h"
#include "monitoring/DeviceRecords.h"
#include "monitoring/ui/ExtraPagesF.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

using namespace kestrin;

namespace {

const QString NotAvailable = QStringLiteral("н/д");
constexpr uint32_t OwnProtocol = 43399;

// The name is the label's object name and its key in the value map, so it must match the name used
// in TakeRecord exactly. The title is the text the user sees.
struct Field {
    const char* name;
    const char* title;
};
struct Group {
    const char* caption;
    std::vector<Field> fields;
};

const std::vector<Group>& Groups()
{
    static const std::vector<Group> groups = {
        {"Аппаратура микроконтроллера", {{"MCUName", "Название / ID:"}, {"ResetName", "Источник сброса:"}}},
        {"Протокол обмена", {{"ProtocolID", "ID:"}, {"ProtocolVersion", "Версия:"}, {"VorelAddress", "Адрес:"}}},
        {"Версии прошивки", {{"VorelVersion", "Vorel:"}, {"RTOSVersion", "FreeRTOS:"}, {"GSMVersion", "GSM:"}}},
        {"Загрузка процессора", {{"SyncroName", "Источник синхросигнала"}, {"Frequency", "Частота внутренней шины"}}},
        {"Системные переменные",
         {{"HeapSize", "Размер кучи (в байтах)"},
          {"HeapUsed", "Размер задействованной кучи (в байтах)"},
          {"DescriptorsCount", "Общее число созданных дескрипторов"},
          {"StreamAllocated", "Размер таблицы под Stream драйверы"},
          {"TimersAllocated", "Размер таблицы пользовательских таймеров"},
          {"StreamUsed", "Используемых Stream драйверов"},
          {"TimersUsed", "Используемых пользовательских таймеров"}}},
    };
    return groups;
}

} // namespace

// Marks go in from the right, so an insertion does not shift the positions still to come. For
// 4008636128 they land at 7, 4 and 1. Stopping at zero keeps a three-digit number from starting
// with a mark.
QString GroupedAddressText(uint32_t address)
{
    QString digits = QString::number(address);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char('`'));
    return digits;
}

TSysVarsForm::TSysVarsForm(TData& data, QWidget* parent) : QWidget(parent), m_data(data)
{
    setObjectName(QStringLiteral("SysVarsForm"));
    setWindowTitle(QStringLiteral("Системные переменные"));
    AllPanel = AddContentPanel(this, QStringLiteral("AllPanel"));
    m_panel = AllPanel;
    auto* layout = new QVBoxLayout(AllPanel);
    for (const Group& g : Groups()) {
        auto* box = new QGroupBox(QString::fromUtf8(g.caption), AllPanel);
        auto* grid = new QGridLayout(box);
        int row = 0;
        for (const Field& f : g.fields) {
            grid->addWidget(new QLabel(QString::fromUtf8(f.title), box), row, 0);
            auto* value = new QLabel(NotAvailable, box);
            value->setObjectName(QString::fromLatin1(f.name));
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            grid->addWidget(value, row, 1);
            m_values.insert(value->objectName(), value);
            ++row;
        }
        layout->addWidget(box);
    }
    layout->addStretch(1);
    m_data.AddMessageHandler(TVorelMessageEvent(this, &TSysVarsForm::OnDataMessage));
}

// The handler goes first, so no message can reach the labels while the panel is being deleted.
TSysVarsForm::~TSysVarsForm()
{
    m_data.RemoveMessageHandler(TVorelMessageEvent(this, &TSysVarsForm::OnDataMessage));
    DeleteDockedPanel(this, m_panel);
}

// The device monitor is told just when the value changes; any nonzero value sets the flag.
void TSysVarsForm::SetShowed(int showed)
{
    if (showed == m_showed)
        return;
    m_showed = showed;
    m_data.DeviceMonitor.SetFlag(6, showed != 0);
}

// A name that is not in the map is ignored without notice, so a misspelt field shows up as a label
// that does not change.
void TSysVarsForm::Set(const char* name, const QString& text)
{
    if (QLabel* l = m_values.value(QString::fromLatin1(name)))
        l->setText(text);
}

// The address is a constant picked by the message's bench flag, not a value read from the record.
void TSysVarsForm::ShowPeerAddress(const CVorelMessage* message)
{
    if (!message) {
        Set("VorelAddress", QString());
        return;
    }
    Set("VorelAddress", GroupedAddressText(message->BenchFlag() ? CVorelMessageOld::BenchAddress
                                                                 : CVorelMessageOld::NavigatorAddress));
}

void TSysVarsForm::OnDataMessage(CVorelMessage* message)
{
    GuardHandler(message, [&] {
        // Both sides are reduced to true or false first, because two different nonzero flags would
        // otherwise compare as unequal. IsBench gives 0 here, so messages with the bench flag set
        // are dropped.
        if ((message->BenchFlag() != 0) != (IsBench() != 0))
            return;
        // The next navigator may send no start record: nothing of the last one is shown as its.
        if (message->Type() == EV_NAVIGATOR_SESSION_ENDED) {
            for (QLabel* value : std::as_const(m_values))
                value->setText(NotAvailable);
            return;
        }
        // The length is checked before TakeRecord reads the data as a structure; a shorter record
        // leaves the labels as they were.
        if (size_t(message->Data().size()) < CVorelMessage::MinDataLength(message->Type()))
            return;
        TakeRecord(*message);
    });
}

void TSysVarsForm::WarnProtocol()
{
    // A modal box inside the bus dispatch would run the event loop under
    // every handler still to come, once per record: one box, after it.
    if (m_warningPending)
        return;
    // Cleared after the box is closed, so mismatching records that arrive while it is open add no
    // second box. A later mismatch warns again.
    m_warningPending = true;
    // Passing the form as context cancels the call if the form is destroyed before the timer
    // fires.
    QTimer::singleShot(0, this, [this] {
        // The warning is not one for the message history: its control is
        // held aside while the box is open.
        StackAssist<CHistoryControl*> noHistory(&MessagesSystem.historyControl, nullptr);
        MessagesSystem.MessageBox(QStringLiteral("Тип протокола не соответствует требуемому"), QStringLiteral("Внимание!"),
                                  MB_OK | MB_ICONWARNING);
        m_warningPending = false;
    });
}

void TSysVarsForm::TakeRecord(const CVorelMessage& message)
{
    const auto name = [this](int e, uint32_t v) { return m_data.GetEnumeratorText(e, int32_t(v)); };
    const auto dec = [](uint32_t v) { return QString::number(v); };
    switch (message.Type()) {
    case 1: {
        const auto d = TypedRecord<VOREL_DATA1>(message);
        Set("ProtocolID", ProtocolIdText(d.protocolId));
        Set("ProtocolVersion", ProtocolVersionText(d.version));
        // The foreign ID and version are still shown; the warning comes in addition.
        if (d.protocolId != OwnProtocol)
            WarnProtocol();
        break;
    }
    // A start record fills in the processor, the reset source and the address, and clears the
    // values that later records supply. The protocol ID and version are not in the list, so they
    // keep what the last type 1 record gave.
    case 2: {
        const auto d = TypedRecord<VOREL_DATA2>(message);
        Set("MCUName", name(0, d.processorId));
        Set("ResetName", name(1, d.resetSource));
        for (const char* n : {"SyncroName", "Frequency", "HeapSize", "HeapUsed", "DescriptorsCount", "StreamAllocated",
                              "TimersAllocated", "StreamUsed", "TimersUsed", "VorelVersion", "RTOSVersion", "GSMVersion"})
            Set(n, NotAvailable);
        ShowPeerAddress(&message);
        break;
    }
    case 5: {
        const auto d = TypedRecord<VOREL_DATA5>(message);
        Set("SyncroName", name(2, d.clockSource));
        Set("Frequency", dec(d.busClockMHz) + QStringLiteral(" МГц"));
        ShowPeerAddress(&message);
        break;
    }
    // The heap share is worked out in 64 bits, since used bytes times 100 would overflow 32 bits
    // above 42949672. The division rounds down: 30000 of 40000 gives 75%, and 2 of 3 gives 66%.
    case 7: {
        const auto d = TypedRecord<VOREL_DATA7>(message);
        Set("HeapSize", dec(d.heapSize));
        // Without a heap size there is no share to show.
        Set("HeapUsed", d.heapSize ? dec(d.heapUsed) + QStringLiteral(" (%1%)").arg(uint64_t(d.heapUsed) * 100 / d.heapSize)
                                   : dec(d.heapUsed));
        Set("DescriptorsCount", dec(d.descriptors));
        Set("StreamAllocated", dec(d.streamTable));
        Set("TimersAllocated", dec(d.timerTable));
        Set("StreamUsed", dec(d.streamsUsed));
        Set("TimersUsed", dec(d.timersUsed));
        break;
    }
    case 8: {
        const auto d = TypedRecord<VOREL_DATA8>(message);
        Set("VorelVersion", RecordTextField(d.platform, 20));
        Set("RTOSVersion", RecordTextField(d.rtos, 20));
        Set("GSMVersion", RecordTextField(d.gsm, 20));
        break;
    }
    // Other message types pass through the same handler and change nothing here.
    default:
        break;
    }
}
