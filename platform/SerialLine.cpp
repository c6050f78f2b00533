/*
 * Drives a serial port through QSerialPort and records the DTR and RTS changes asked for, each
 * with a tick count. Opening builds a new port object, sets it to 8 data bits, no parity and one
 * stop bit, and only then connects its signals; closing drops the object, so a null port means
 * closed. Errors from the event loop close the line and emit failed(), while errors during a write
 * are reported by its return value. Pseudo-terminals are noticed at opening and spared the
 * modem-line requests.
 */
#include "platform/SerialLine.h"

#include "platform/Clock.h"

#include <QSerialPort>

#include <cerrno>
#include <sys/ioctl.h>
#include <termios.h>

namespace kestrin {

void SerialLine::recordModemLine(ModemLineChange::Line line, bool level)
{
    m_modemChanges.append({line, level, Clock::current().tickCount()});
}

QtSerialLine::QtSerialLine(QObject* parent) : SerialLine(parent) {}

QtSerialLine::~QtSerialLine()
{
    close();
}

bool QtSerialLine::open(const QString& portName, qint32 baudRate)
{
    close();
    m_port = new QSerialPort(this);
    m_port->setPortName(portName);
    // 0 means no limit, so incoming bytes are not held back by a full read buffer.
    m_port->setReadBufferSize(0);
    if (!m_port->open(QIODevice::ReadWrite)) {
        m_error = m_port->errorString();
        close();
        return false;
    }
    // A pseudo-terminal answers the modem-line requests with ENOTTY.
    int bits = 0;
    m_pty = ::ioctl(int(m_port->handle()), TIOCMGET, &bits) == -1 && errno == ENOTTY;
    if (!m_port->setDataBits(QSerialPort::Data8) || !m_port->setParity(QSerialPort::NoParity)
        || !m_port->setStopBits(QSerialPort::OneStop)
        || !m_port->setFlowControl(QSerialPort::NoFlowControl) || !m_port->setBaudRate(baudRate)) {
        m_error = m_port->errorString();
        close();
        return false;
    }
    // These calls go straight to the port, so the starting levels do not appear among the recorded
    // modem changes.
    if (!m_pty) {
        m_port->setDataTerminalReady(false);
        m_port->setRequestToSend(false);
    }
    // Connected only after the setup has succeeded, so a failure above is told by the return value
    // alone and never emits failed().
    connect(m_port, &QSerialPort::readyRead, this, &SerialLine::readyRead);
    connect(m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) { onPortError(e); });
    m_error.clear();
    return true;
}

void QtSerialLine::onPortError(int error)
{
    // The port also signals NoError when its error state is reset, which is not a failure.
    if (error == QSerialPort::NoError || !m_port)
        return;
    m_error = m_port->errorString();
    // A device that went away reports the same error at every turn of the
    // event loop: close at the first one. A failed write tells its caller.
    const bool fatal = error == QSerialPort::ResourceError || error == QSerialPort::ReadError
        || error == QSerialPort::WriteError;
    // During a write only the error text is kept here. Closing would null m_port while write still
    // uses it.
    if (fatal && !m_writing) {
        close();
        emit failed();
    }
}

void QtSerialLine::close()
{
    if (m_port) {
        // Disconnecting first keeps signals raised by the closing port from coming back into this
        // object.
        m_port->disconnect(this);
        if (m_port->isOpen())
            m_port->close();
        // close can run inside one of the port's own signals, through onPortError, so the object
        // must outlive the current call.
        m_port->deleteLater();
        m_port = nullptr;
    }
    m_pty = false;
}

bool QtSerialLine::isOpen() const
{
    return m_port && m_port->isOpen();
}

QString QtSerialLine::portName() const
{
    return m_port ? m_port->portName() : QString();
}

bool QtSerialLine::setBaudRate(qint32 baudRate)
{
    if (!isOpen()) {
        m_error = QStringLiteral("Port is not open");
        return false;
    }
    if (!m_port->setBaudRate(baudRate)) {
        m_error = m_port->errorString();
        return false;
    }
    return true;
}

qint32 QtSerialLine::baudRate() const
{
    return m_port ? m_port->baudRate() : 0;
}

bool QtSerialLine::setModemLine(ModemLineChange::Line line, bool on)
{
    if (!isOpen()) {
        m_error = QStringLiteral("Port is not open");
        return false;
    }
    // A pseudo-terminal has no such lines: the request is skipped, but the change is still
    // recorded and reported as done.
    if (!m_pty) {
        const bool ok = line == ModemLineChange::Dtr ? m_port->setDataTerminalReady(on)
                                                     : m_port->setRequestToSend(on);
        if (!ok) {
            m_error = m_port->errorString();
            m_port->clearError();
            return false;
        }
    }
    recordModemLine(line, on);
    return true;
}

bool QtSerialLine::setDataTerminalReady(bool on)
{
    return setModemLine(ModemLineChange::Dtr, on);
}

bool QtSerialLine::setRequestToSend(bool on)
{
    return setModemLine(ModemLineChange::Rts, on);
}

void QtSerialLine::clearBuffers()
{
    if (isOpen())
        m_port->clear(QSerialPort::AllDirections);
}

qint64 QtSerialLine::bytesAvailable() const
{
    return isOpen() ? m_port->bytesAvailable() : 0;
}

QByteArray QtSerialLine::read(qint64 maxBytes)
{
    if (!isOpen()) {
        m_error = QStringLiteral("Port is not open");
        return {};
    }
    return m_port->read(maxBytes);
}

bool QtSerialLine::write(const QByteArray& bytes)
{
    if (!isOpen()) {
        m_error = QStringLiteral("Port is not open");
        return false;
    }
    m_writing = true;
    // Accepting the bytes only queues them. The flush below also returns false when it had nothing
    // to send, so the port's error state decides whether that counts as a failure.
    bool ok = m_port->write(bytes) == bytes.size();
    // Push to the device now rather than at the next turn of the event loop.
    // What the device cannot take yet stays queued; an error means it is gone.
    if (ok && !bytes.isEmpty() && !m_port->flush() && m_port->error() != QSerialPort::NoError)
        ok = false;
    m_writing = false;
    if (!ok) {
        // The text is taken before close, which gives up the port. failed() is not emitted; the
        // caller learns of the loss from the false result.
        m_error = m_port->errorString();
        close();
    }
    return ok;
}

QString QtSerialLine::errorString() const
{
    return m_error;
}

} // namespace kestrin
