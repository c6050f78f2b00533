#pragma once
// Packet filters of the traffic monitor: numeric tests of header fields and
// of values inside the data, sets of accepted header byte values, and the
// whole filter of one variant; their XML elements; and their binding to the
// shared editors, found by their tags under the control they are given.

#include "library/BitBuffer.h"
#include "monitoring/ArrayTabAndBtns.h"
#include "monitoring/ComMonitorXml.h"
#include "monitoring/ComPacket.h"

#include <QDomElement>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QTabWidget;
class QWidget;

namespace kestrin {

enum LogVarCheck : uint8_t { VarCheck_InRange = 0, VarCheck_OutRange = 1, VarCheck_BitMask = 2 };
enum LogValueType : uint8_t { ValueType_Signed = 0, ValueType_Unsigned = 1, ValueType_Hex = 2 };

// Handler connections that an editor binding removes again.
class CEditorConnections {
public:
    void Add(QMetaObject::Connection c) { m_list.push_back(std::move(c)); }
    void DisconnectAll();

private:
    std::vector<QMetaObject::Connection> m_list;
};

class CLogFilterInt {
public:
    int64_t MinValue = 0;
    int64_t MaxValue = 0;
    uint8_t VarCheck = VarCheck_InRange;
    uint8_t ValueType = ValueType_Unsigned;
    uint8_t ValueSize = 1;
    bool m_bUpdating = false;
    QPointer<QWidget> m_pParent;

    explicit CLogFilterInt(int size = 1);
    CLogFilterInt(const CLogFilterInt&) = delete;
    CLogFilterInt& operator=(const CLogFilterInt&) = delete;
    // Not virtual: owners destroy filters through their own type.
    ~CLogFilterInt();

    bool Check(int64_t v) const;
    void SetSizeAndClamp(int size);
    void GetTypeLimits(int64_t* lowest, int64_t* highest) const;
    // Signed or unsigned by ValueType.
    bool Less(int64_t a, int64_t b) const;

    void Attach(QWidget* control);
    void Detach();
    void ShowValues();
    void UpdateMaxLength();

    virtual bool LoadFromXml(const QDomElement& element);
    bool SaveToXml(XmlOutElement* element) const;
    bool ReloadFromXml(const QDomElement& element);

    QString ValueText(int64_t v) const;
    // Parses in the type's radix; false (value untouched) when invalid.
    bool ParseValue(const QString& text, int64_t& v) const;
    static int MaxTextLength(uint8_t type, int size);

    // Editor handlers.
    void OnValueEditChange(QLineEdit* edit);
    void OnTypeCheckClick(QCheckBox* box);
    void OnModeRadioClick(int tag);
    void OnLimitButtonClick(int tag);

protected:
    bool m_bound = false; // handlers installed

private:
    void writeEdit(QLineEdit* edit, int64_t v);
    CEditorConnections m_connections;
};

class CLogFilterDataInt final : public CLogFilterInt {
public:
    uint16_t StartByte = 0;
    bool AllowIfNotExists = false;

    CLogFilterDataInt() : CLogFilterInt(1) {}
    ~CLogFilterDataInt();

    bool Check(const uint8_t* data, size_t length) const;
    bool LoadFromXml(const QDomElement& element) override;
    bool SaveToXml(XmlOutElement* element) const;
    void Attach(QWidget* control);
    void Detach();
    QString Caption() const;
    static QString EmptyCaption();

    void OnStartByteChange(const QString& text, int value);
    void OnValueSizeChange(const QString& text, int value);
    void OnAllowClick(bool checked);

private:
    CEditorConnections m_dataConnections;
    bool m_dataBound = false;
};

class CLogFilterData : public CArrayTabAndBtns<CLogFilterDataInt, 20> {
public:
    bool Check(const uint8_t* data, size_t length) const;
    bool SaveToXml(XmlOutElement* element) const;
};

class CLogFilterByMask : public CDynamicBitBuffer {
public:
    QPointer<QWidget> m_pParent;

    CLogFilterByMask() : CDynamicBitBuffer(1, 0, false) {}
    ~CLogFilterByMask() override;

    bool Check(uint8_t b) const { return GetBit(b); }
    bool LoadFromXml(const QDomElement& element);
    bool SaveToXml(XmlOutElement* element) const;
    void Attach(QWidget* control);
    void Detach();

    // The text form when it is one FromHex takes; checked here so that a
    // damaged file fails its load without an internal-error box.
    static bool IsMaskText(const QString& text);

private:
    CEditorConnections m_connections;
};

// The named controls of the monitor window that a packet filter binds to.
struct ComMonitorFilterControls {
    QCheckBox* UseChecks[8] = {};
    QTabWidget* FilterTunes = nullptr;
    QWidget* Pages[8] = {}; // From, To, ID, Num, Flags, Pipe, Length, Data
    QCheckBox* FlagsTypeCheck = nullptr;
    QCheckBox* FlagsAckCheck = nullptr;
    QWidget* FlagsTypeGroup = nullptr;
    QWidget* FlagsAckGroup = nullptr;
};
// Installed by the window; null unbinds nothing and binds nothing.
void SetComMonitorFilterControls(const ComMonitorFilterControls* controls);
const ComMonitorFilterControls* ComMonitorFilterControlsInstalled();

class CLogPacketFilter {
public:
    bool UseFrom = false, UseTo = false, UseID = false, UseNum = false, UseFlags = false, UsePipe = false,
         UseLength = false, UseData = false;
    bool UseFlagsType = false, UseFlagsAck = false;
    bool m_bBound = false;
    CLogFilterByMask FilterFrom, FilterTo, FilterFlagsType, FilterFlagsAck, FilterPipe;
    CLogFilterInt FilterID{2};
    CLogFilterInt FilterNum{1};
    CLogFilterInt FilterLength{2};
    CLogFilterData FilterData;

    CLogPacketFilter() = default;
    CLogPacketFilter(const CLogPacketFilter&) = delete;
    CLogPacketFilter& operator=(const CLogPacketFilter&) = delete;
    ~CLogPacketFilter();

    bool Check(const COM_PACKET& packet) const;
    bool LoadFromXml(const QDomElement& element);
    bool ReloadFromXml(const QDomElement& element);
    bool SaveToXml(XmlOutElement* element) const;
    void Attach();
    void Detach();

    bool* Switch(int index);
    void OnUseCheckClick(int tag, bool checked);
    void OnFlagsTypeCheckClick(bool checked);
    void OnFlagsAckCheckClick(bool checked);

private:
    CEditorConnections m_connections;
};

} // namespace kestrin
