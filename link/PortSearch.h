#pragma once
// Which serial port the data module opens: the "ComPort" setting, or with
// "AutoPort" on the attached Q80 cables (CP210x "Cable Q80") and programming
// adapters (FTDI "Programmer K5"), one of them picked by the user when several
// are attached and none was open before.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace kestrin {
class CustomIniFile;
class UsbSerialFinder;
} // namespace kestrin

// What the search needs of the data module.
class IPortSearchHost {
public:
    virtual ~IPortSearchHost() = default;
    // The settings file; null when there is none.
    virtual kestrin::CustomIniFile* SearchSettings() = 0;
    // Closes the port and resets the link (event 54 when one was up); with keepPortName
    // an open port's name goes to LastPortName, else LastPortName is emptied.
    virtual void DisconnectPort(bool keepPortName) = 0;
    // Opens the port; on failure error holds the port's text of the failure.
    virtual bool OpenNamedPort(const QString& portName, QString& error) = 0;
    virtual QString LastPortName() const = 0;
    virtual uint32_t CurrentPipe() const = 0;
    virtual void SetCurrentPipe(uint32_t pipe) = 0;
    virtual void ShowStatus(const QString& text) = 0;
    virtual void RaiseEvent(uint8_t code, uint32_t parameter, bool bench) = 0;
    // The user asked for the port now (not a retry of the program's own).
    virtual bool UserAsksForPort() const { return false; }
};

// Asks the user which of several ports to open.
class IPortChooser {
public:
    virtual ~IPortChooser() = default;
    // True while a choice is being asked (the window is shown).
    virtual bool IsChoosing() const = 0;
    // The index of the chosen port, or -1 when the user cancelled.
    virtual int ChoosePort(const QStringList& ports) = 0;
};

class CPortSearch {
public:
    static constexpr const char* Section = "MAIN_PARAMS";

    CPortSearch(IPortSearchHost& host, kestrin::UsbSerialFinder& finder);

    // Without a chooser several candidates end the search as cancelled.
    void SetChooser(IPortChooser* chooser) { m_chooser = chooser; }
    IPortChooser* Chooser() const { return m_chooser; }
    void SetFinder(kestrin::UsbSerialFinder& finder) { m_finder = &finder; }

    // Cables and programming adapters; true when a port was opened.
    bool SelectPort(uint32_t pipe);
    // The stricter search over the cables only, with finer messages.
    bool DetectCablePort(uint32_t pipe);

    // The name last given to the port by a search (kept after it is closed).
    const QString& PortComponentName() const { return m_componentName; }

    static bool IsQ80Cable(const QByteArray& product);
    // All 13 characters are required: an empty description or a leading part
    // of the name would take any adapter for the programmer.
    static bool IsProgrammerK5(const QByteArray& description);

private:
    bool AutoPort() const;
    QString SavedPort() const;
    // Reads the cables' product strings and paths.
    struct CableScan {
        int count = 0;
        int readFailures = 0;
        QList<int> matched;
    };
    CableScan ScanCables(int count);
    // The cables' port names appended; the number of those not found.
    int CablePortNames(const QList<int>& matched, QStringList& ports);
    // No search while the user is choosing; pipe 0 is the current pipe.
    bool MayStart(uint32_t& pipe) const;
    // The saved port without "AutoPort"; else the port closed and one of those
    // find lists; false when find lists none or the user cancelled.
    bool PickPort(QString& port, bool (CPortSearch::*find)(QStringList&));
    // The attached candidates, with the status of what failed; false when
    // none is left.
    bool FindAllPorts(QStringList& ports);
    bool FindCablePorts(QStringList& ports);
    // The user's choice; empty when cancelled.
    QString Choose(const QStringList& ports);
    // The cable the link stood on, when it is there; else the user's choice
    // when a cable took its name or the user asks, or nothing (it is away a
    // moment, and the retries wait for it).
    QString OwnCable(const QString& last, const QStringList& ports);
    bool Open(const QString& port, uint32_t pipe, bool disconnect);

    // The name open before names the same cable only while it sits where it
    // sat: a tty name freed by a pulled cable goes to the next one plugged in.
    bool SameCable(const QString& port) const;

    IPortSearchHost& m_host;
    kestrin::UsbSerialFinder* m_finder;
    IPortChooser* m_chooser = nullptr;
    QString m_componentName;
    // The USB device behind each port the running search found.
    QHash<QString, QString> m_deviceOfPort;
    // The port the search opened last and its USB device (empty: not known).
    QString m_openedPort;
    QString m_openedDevice;
    // The port to open was the user's choice: the cable before is forgotten.
    bool m_chosen = false;
};
