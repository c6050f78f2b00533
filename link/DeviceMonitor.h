#pragma once
// The navigator's mode and state as last reported (types 149, 150, 240), and
// the mask of monitoring information the open pages want, which the PC sends
// in the state service packet.

#include <cstdint>
#include <functional>

class CVorelMessage;

class CDeviceMonitor {
public:
    CDeviceMonitor() { Reset(); }

    void Reset();
    void OnMessage(CVorelMessage* message);

    uint32_t GetStatusValue() const { return fullStatusValid ? statusValue : 0; }
    // The mask, with bit 0 set until a full status has arrived.
    uint32_t GetStateWord() const { return monitorMask | (fullStatusValid ? 0u : 1u); }
    bool TestFlag(int bit) const { return bit >= 0 && bit < 32 && (monitorMask >> bit) & 1u; }
    // Sends the new word at once when the bit changes.
    void SetFlag(int bit, bool on);

    uint8_t state = 255;
    uint8_t mode = 0;
    bool fullStatusValid = false;
    uint32_t statusValue = 0;
    uint32_t monitorMask = 1;

    // Installed by the data module: raise an internal event (value 0, not
    // bench), and send the state service packet.
    std::function<void(uint8_t event)> raiseEvent;
    std::function<void()> sendStateWord;
};
