/*
 * Adapts one TData to the two interfaces through which the port search and the baud-rate search
 * reach it. The pipe, the link mode and the baud step stay in the data module, so both searches
 * work on the same values and the adapter holds nothing but a reference.
 */
#pragma once
// The data module as the port search and the baud-rate search see it.

#include "link/BaudSearch.h"
#include "link/PortSearch.h"
#include "platform/UsbSerialFinder.h"

class TData;

class TDataLinkHost final : public IPortSearchHost, public IBaudSearchHost {
public:
    explicit TDataLinkHost(TData& data) : m_data(data) {}

    // Both searches.
    uint32_t CurrentPipe() const override;
    void ShowStatus(const QString& text) override;
    void RaiseEvent(uint8_t code, uint32_t parameter, bool bench) override;

    // The port search.
    kestrin::CustomIniFile* SearchSettings() override;
    void DisconnectPort(bool keepPortName) override;
    // Returns true at once when this port is already open. Otherwise it opens at the rate last
    // used, or 9600 when there is none, and sets error only on failure.
    bool OpenNamedPort(const QString& portName, QString& error) override;
    QString LastPortName() const override;
    void SetCurrentPipe(uint32_t pipe) override;
    bool UserAsksForPort() const override;

    // The baud-rate search.
    kestrin::CustomIniFile* BaudSettings() override { return SearchSettings(); }
    kestrin::SerialLine& Line() override;
    CVorelChannelPool& Pool() override;
    int32_t BaudStep() const override;
    void SetBaudStep(int32_t step) override;
    uint8_t LinkMode() const override;
    void SetLinkMode(uint8_t mode) override;
    void ResetReceiveState() override;
    void StartAutoBaudTimer() override;
    void StopAutoBaudTimer() override;
    void StopResetNavigatorTimer() override;
    void StopReconnectTimer() override;
    void CheckWaitingMessages(int reason) override;
    bool WriteRaw(const QByteArray& bytes, uint32_t pipe) override;
    void Disconnect(bool keepPortName) override;
    // Runs the data module's own Connect, which enters both searches again through SelectPort and
    // StartLink.
    bool Connect(uint32_t pipe, uint8_t linkMode) override;
    bool SendResetCommand(uint32_t pipe) override;
    SCENARIO_CONTEXT& ProgrammingContext() override;
    void PrepareATCommand() override;
    void StopProgramming(const QString& reason, int code) override;

private:
    // Not owned; it must outlive the adapter.
    TData& m_data;
};
