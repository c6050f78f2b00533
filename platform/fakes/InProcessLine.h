#pragma once
// A serial line inside the test process: bytes the code under test writes are
// collected (or handed to a hook), bytes a test injects are read back by it.

#include "platform/SerialLine.h"

#include <functional>

namespace kestrin {

class InProcessLine final : public SerialLine {
    Q_OBJECT
public:
    explicit InProcessLine(QObject* parent = nullptr) : SerialLine(parent) {}

    bool open(const QString& portName, qint32 baudRate) override;
    void close() override;
    bool isOpen() const override { return m_open; }
    QString portName() const override { return m_open ? m_name : QString(); }
    bool setBaudRate(qint32 baudRate) override;
    qint32 baudRate() const override { return m_baud; }
    bool setDataTerminalReady(bool on) override;
    bool setRequestToSend(bool on) override;
    void clearBuffers() override;
    qint64 bytesAvailable() const override { return m_input.size() - m_readPos; }
    QByteArray read(qint64 maxBytes) override;
    bool write(const QByteArray& bytes) override;
    QString errorString() const override { return m_error; }

    // Appends bytes to the receive side; with notify, readyRead is emitted at once.
    void inject(const QByteArray& bytes, bool notify = true);
    // Everything written since the last call.
    QByteArray takeWritten();
    // Called for every successful write instead of collecting the bytes.
    void setWriteHook(std::function<void(const QByteArray&)> hook) { m_hook = std::move(hook); }

    // Failure modes.
    void setOpenFails(bool fails) { m_openFails = fails; }
    void setWriteFails(bool fails) { m_writeFails = fails; }
    void setReadFails(bool fails) { m_readFails = fails; }
    // The device goes away: the line closes itself and says so.
    void hangUp();

    int writeCount() const { return m_writes; }

private:
    bool failIfClosed();

    QString m_name;
    qint32 m_baud = 0;
    bool m_open = false;
    bool m_openFails = false;
    bool m_writeFails = false;
    bool m_readFails = false;
    int m_writes = 0;
    QByteArray m_input;
    qsizetype m_readPos = 0;
    QByteArray m_written;
    QString m_error;
    std::function<void(const QByteArray&)> m_hook;
};

} // namespace kestrin
