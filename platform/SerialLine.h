#pragma once
// The serial line to the navigator behind one seam: the data module talks to
// this interface, the product uses QSerialPort under it, and unit tests use an
// in-process line (platform/fakes/InProcessLine.h).

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>

class QSerialPort;

namespace kestrin {

// One change of a modem control line, stamped with the clock's tick, so that
// reset and boot-loader pulse sequences can be checked afterwards.
struct ModemLineChange {
    enum Line : uint8_t { Dtr, Rts };
    Line line;
    bool level;
    uint32_t tick;
    bool operator==(const ModemLineChange&) const = default;
};

class SerialLine : public QObject {
    Q_OBJECT
public:
    explicit SerialLine(QObject* parent = nullptr) : QObject(parent) {}
    ~SerialLine() override = default;

    // 8 data bits, no parity, one stop bit, no flow control; DTR and RTS low.
    virtual bool open(const QString& portName, qint32 baudRate) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual QString portName() const = 0;

    virtual bool setBaudRate(qint32 baudRate) = 0;
    virtual qint32 baudRate() const = 0;

    // Recorded in modemLineChanges() whatever the device does with them.
    virtual bool setDataTerminalReady(bool on) = 0;
    virtual bool setRequestToSend(bool on) = 0;

    // Drops whatever waits in both directions.
    virtual void clearBuffers() = 0;
    virtual qint64 bytesAvailable() const = 0;
    virtual QByteArray read(qint64 maxBytes) = 0;
    // True when all bytes were handed to the device.
    virtual bool write(const QByteArray& bytes) = 0;

    // Text of the last failure (open, write, read, settings).
    virtual QString errorString() const = 0;

    const QList<ModemLineChange>& modemLineChanges() const { return m_modemChanges; }
    void clearModemLineChanges() { m_modemChanges.clear(); }

signals:
    // Bytes arrived; always delivered on the thread that owns the line.
    void readyRead();
    // The device went away or failed outside a call (a read error, a
    // hang-up); the line has closed itself. A failed write says so instead.
    void failed();

protected:
    void recordModemLine(ModemLineChange::Line line, bool level);

private:
    QList<ModemLineChange> m_modemChanges;
};

// The real line. A pseudo-terminal opens like a port; it has no modem lines,
// so DTR and RTS are only recorded there and reported as set.
class QtSerialLine final : public SerialLine {
    Q_OBJECT
public:
    explicit QtSerialLine(QObject* parent = nullptr);
    ~QtSerialLine() override;

    bool open(const QString& portName, qint32 baudRate) override;
    void close() override;
    bool isOpen() const override;
    QString portName() const override;
    bool setBaudRate(qint32 baudRate) override;
    qint32 baudRate() const override;
    bool setDataTerminalReady(bool on) override;
    bool setRequestToSend(bool on) override;
    void clearBuffers() override;
    qint64 bytesAvailable() const override;
    QByteArray read(qint64 maxBytes) override;
    bool write(const QByteArray& bytes) override;
    QString errorString() const override;

    // True while the open device is a pseudo-terminal.
    bool isPseudoTerminal() const { return m_pty; }

private:
    bool setModemLine(ModemLineChange::Line line, bool on);
    void onPortError(int error);

    // A child of the line; deleted later, since close() may come from
    // inside one of the port's own signals.
    QSerialPort* m_port = nullptr;
    QString m_error;
    bool m_pty = false;
    bool m_writing = false;
};

} // namespace kestrin
