/*
 * Follows the mode, state and status value the device reports and turns real changes into events.
 * OnMessage takes in device messages, skipping the bench's, and Reset forgets all of it when the
 * port closes or the session ends. SetFlag edits monitorMask, which Reset leaves alone, and sends
 * the new word.
 */
#include "link/DeviceMonitor.h"

#include "link/Vorelmessagec.h"


namespace {
constexpr uint8_t EventPortClosed = 54;
// The next navigator, even on the same open port, is not this one.
constexpr uint8_t EventSessionEnded = 67;
constexpr uint8_t EventStatusValueChanged = 70;
constexpr uint8_t EventNavigatorStateChanged = 71;
}

void CDeviceMonitor::Reset()
{
    state = 255;
    mode = 0;
    fullStatusValid = false;
    statusValue = 0;
}

void CDeviceMonitor::OnMessage(CVorelMessage* message)
{
    if (!message || message->BenchFlag())
        return;
    const QByteArray& data = message->Data();
    const auto raise = [this](uint8_t event) {
        if (raiseEvent)
            raiseEvent(event);
    };
    switch (message->Type()) {
    case EventPortClosed:
    case EventSessionEnded:
        Reset();
        break;
    case 149:
    case 150:
        // After Reset the state is 255, so the first report of another state counts as a change.
        if (!data.isEmpty() && uint8_t(data[0]) != state) {
            state = uint8_t(data[0]);
            raise(EventNavigatorStateChanged);
        }
        break;
    case 240: {
        if (data.size() < 6)
            break;
        // Little-endian: bytes 1, 2, 0, 0 give 513.
        const uint32_t value = uint32_t(uint8_t(data[2])) | uint32_t(uint8_t(data[3])) << 8
            | uint32_t(uint8_t(data[4])) << 16 | uint32_t(uint8_t(data[5])) << 24;
        fullStatusValid = true;
        // Both comparisons come before the fields are stored, and the events after, so a handler
        // already reads the new values.
        const bool valueChanged = value != statusValue;
        const bool stateChanged = uint8_t(data[0]) != mode || uint8_t(data[1]) != state;
        mode = uint8_t(data[0]);
        state = uint8_t(data[1]);
        statusValue = value;
        if (valueChanged)
            raise(EventStatusValueChanged);
        if (stateChanged)
            raise(EventNavigatorStateChanged);
        break;
    }
    default:
        break;
    }
}

void CDeviceMonitor::SetFlag(int bit, bool on)
{
    if (bit < 0 || bit > 31 || TestFlag(bit) == on)
        return;
    if (on)
        monitorMask |= 1u << bit;
    else
        monitorMask &= ~(1u << bit);
    if (sendStateWord)
        sendStateWord();
}
