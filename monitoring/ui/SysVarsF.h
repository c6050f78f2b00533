#pragma once
// The navigator's identity and state as labelled values, each from the last
// device information record of its type; a start record (type 2) resets the
// values of the previous run. A screen of the debug-information workspace.

#include <QFrame>
#include <QMap>
#include <QPointer>
#include <QWidget>

class CVorelMessage;
class QLabel;
class TData;

class TSysVarsForm : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int Showed READ Showed WRITE SetShowed)
    Q_PROPERTY(int IsBench READ IsBench)
public:
    explicit TSysVarsForm(TData& data, QWidget* parent = nullptr);
    ~TSysVarsForm() override;

    int Showed() const { return m_showed; }
    void SetShowed(int showed);
    int IsBench() const { return 0; }
    void OnDataMessage(CVorelMessage* message);
    // The peer's address on the line; none empties the label.
    void ShowPeerAddress(const CVorelMessage* message);
    void FormShow() {}
    void FormHide() {}

    // A value label by its name ("MCUName", "HeapUsed", ...).
    QLabel* Value(const QString& name) const { return m_values.value(name); }

    QFrame* AllPanel = nullptr;

private:
    void TakeRecord(const CVorelMessage& message);
    void Set(const char* name, const QString& text);
    void WarnProtocol();

    TData& m_data;
    QMap<QString, QLabel*> m_values;
    int m_showed = 0;
    QPointer<QFrame> m_panel; // the workspace may have destroyed it with a screen
    // The protocol warning waits for the end of the dispatch; one at a time.
    bool m_warningPending = false;
};

// "4`008`636`128": decimal with a grave accent between groups of three digits.
QString GroupedAddressText(uint32_t address);
