/*
 * Plays the serial line in memory: inject() queues bytes that read() hands out, and write() passes
 * bytes to a hook or collects them for takeWritten(). Input is consumed by advancing m_readPos
 * over m_input, so the two must be reset together. Opening, reading and writing can each be made
 * to fail.
 */
#include "platform/fakes/InProcessLine.h"

namespace kestrin {

bool InProcessLine::open(const QString& portName, qint32 baudRate)
{
    if (m_openFails) {
        m_error = QStringLiteral("No such file or directory");
        return false;
    }
    m_name = portName;
    m_baud = baudRate;
    m_open = true;
    m_error.clear();
    return true;
}

void InProcessLine::close()
{
    // Unread input is lost on closing, but written bytes stay for takeWritten().
    m_open = false;
    m_input.clear();
    m_readPos = 0;
}

void InProcessLine::hangUp()
{
    // Closes and sets the error before the signal, so a slot already finds the line closed and the
    // reason readable.
    close();
    m_error = QStringLiteral("Input/output error");
    emit failed();
}

bool InProcessLine::failIfClosed()
{
    if (m_open)
        return false;
    m_error = QStringLiteral("Port is not open");
    return true;
}

bool InProcessLine::setBaudRate(qint32 baudRate)
{
    if (failIfClosed())
        return false;
    m_baud = baudRate;
    return true;
}

bool InProcessLine::setDataTerminalReady(bool on)
{
    if (failIfClosed())
        return false;
    recordModemLine(ModemLineChange::Dtr, on);
    return true;
}

bool InProcessLine::setRequestToSend(bool on)
{
    if (failIfClosed())
        return false;
    recordModemLine(ModemLineChange::Rts, on);
    return true;
}

void InProcessLine::clearBuffers()
{
    m_input.clear();
    m_readPos = 0;
}

QByteArray InProcessLine::read(qint64 maxBytes)
{
    if (failIfClosed())
        return {};
    // A forced failure leaves the queued input untouched.
    if (m_readFails) {
        m_error = QStringLiteral("Input/output error");
        return {};
    }
    const qsizetype n = qMin<qsizetype>(maxBytes, m_input.size() - m_readPos);
    QByteArray out = m_input.mid(m_readPos, n);
    m_readPos += n;
    // Compact once the consumed front dominates, so long runs stay linear.
    if (m_readPos == m_input.size()) {
        m_input.clear();
        m_readPos = 0;
    } else if (m_readPos > 65536 && m_readPos * 2 > m_input.size()) {
        // After 70000 of 100000 bytes the front is cut; after 70000 of 200000 it stays, since
        // moving the larger rest would cost more than it frees.
        m_input.remove(0, m_readPos);
        m_readPos = 0;
    }
    return out;
}

bool InProcessLine::write(const QByteArray& bytes)
{
    if (failIfClosed())
        return false;
    if (m_writeFails) {
        m_error = QStringLiteral("Input/output error");
        return false;
    }
    // Counted before the hook runs. With a hook set, nothing reaches m_written, and a hook that
    // calls inject() can raise readyRead() before write() returns.
    ++m_writes;
    if (m_hook)
        m_hook(bytes);
    else
        m_written += bytes;
    return true;
}

void InProcessLine::inject(const QByteArray& bytes, bool notify)
{
    // Bytes sent to a closed line are dropped without a signal.
    if (!m_open)
        return;
    m_input += bytes;
    if (notify)
        emit readyRead();
}

QByteArray InProcessLine::takeWritten()
{
    QByteArray out;
    out.swap(m_written);
    return out;
}

} // namespace kestrin
