#pragma once
// Tamrix's cable list without its window: the scan of the attached CP210x
// cables with their serial ports, the writing of the product string by which
// the workbench recognises a cable, and the warnings under the "Show errors"
// choice. The window shows m_Cables in its grid and forwards its clicks here.

#include "library/Buffers.h"
#include "platform/CableChip.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace kestrin {

// The string the workbench's port search requires, exactly.
inline constexpr char kCableProductString[] = "Cable Q80";

struct CABLE_INFO {
    int32_t DeviceIndex = -1; // number in the chip enumeration of the last scan
    bool Programmed = false;  // the string read at the last scan is exactly the cable's
    bool Error = false;       // the last open or programming attempt failed
    bool Changed = true;      // reset, refilled, or the port changed or was lost
    QString Port;             // empty until found; a record left without one is dropped
    QByteArray Path;          // the chip's path, at most 255 bytes

    void Reset();
};

enum TWarningKind : int {
    WARN_NO_CABLES = 0,
    WARN_COUNT_FAILED = 1,
    WARN_UNREADABLE = 2,
    WARN_NOT_REGISTERED = 3,
    WARN_PROGRAMMING = 4,
};

enum class TShowErrors { Always, OneTime, Never };

// What the "State" column shows for a record (nullptr: no record).
enum class TCableIcon { NotProgrammed = 0, Programmed = 1, Error = 2 };
enum class TCableColour { WindowText, Red, Blue };
struct CABLE_LOOK {
    QString text;
    TCableIcon icon;
    TCableColour colour;
};
CABLE_LOOK CableLook(const CABLE_INFO* record);

enum class TProgramResult {
    Programmed, // the cable holds the string now (or held it already)
    Failed,     // open, read, write or close failed; Error is set
    Moved,      // the device at that number is no longer this record's cable
};

class CCableList {
public:
    CCableList(CableChip& chip, CablePortLookup& ports);

    CDynamicBuffer<CABLE_INFO> m_Cables;
    uint32_t m_ShownErrors = 0;

    void SetShowErrors(TShowErrors mode) { m_showErrors = mode; }
    TShowErrors ShowErrors() const { return m_showErrors; }

    void ShowError(const QString& text, int kind);
    // One scan of the chips and their ports into m_Cables; false when the
    // list is to be emptied.
    bool LoadCableList();
    // Scan, drop the records without a port. True when the grid is to be
    // rewritten. A call while another scan or a programming run is still in
    // progress (its warning box open) does nothing.
    bool UpdateCableList();
    TProgramResult ProgramCable(int index);

    // The user's actions; each ends with a scan and gives whether the grid
    // is to be rewritten.
    bool ProgramClicked(int index);
    bool ProgramAll();
    bool RenewAll();

    bool IsBusy() const { return m_busy; }
    // Why the last scan left the list empty, whether or not its warning
    // showed; empty when it listed cables.
    const QString& EmptyReason() const { return m_emptyReason; }

private:
    class BusyScope;
    void EmptyList();

    CableChip& m_chip;
    CablePortLookup& m_ports;
    TShowErrors m_showErrors = TShowErrors::Never;
    QString m_emptyReason;
    bool m_busy = false;
};

} // namespace kestrin
