#pragma once
// Shared by the monitoring tests: the data module fixture with every send
// recorded (type, data, flags, result) instead of going to a line.

#include "link/Vorelmessagec.h"
#include "tests/link/DataTestSupport.h"

#include <vector>

struct SentMessage {
    uint8_t type;
    QByteArray data;
    uint32_t flags;
    int result;
    uint16_t number;
};

class MonitoringFixture : public DataFixture {
public:
    void SetUp() override
    {
        DataFixture::SetUp();
        data->SendInterceptor = [this](const CVorelMessageOutcome& m, uint32_t, uint32_t flags) {
            sent.push_back({m.Type(), m.Data(), flags, sendResult, m.Number()});
            return sendResult;
        };
    }
    void Inject(uint8_t type, const QByteArray& bytes, bool bench = false)
    {
        CVorelMessage m(type, bytes.constData(), size_t(bytes.size()));
        m.SetBenchFlag(bench);
        data->DispatchMessage(&m);
    }
    void InjectEvent(uint8_t code, uint32_t value, bool bench = false)
    {
        CVorelMessage m(code, value);
        m.SetBenchFlag(bench);
        data->DispatchMessage(&m);
    }
    std::vector<SentMessage> sent;
    int sendResult = SEND_SENT;
};
