#pragma once
// Windows of neighbouring subsystems that the main window creates, docks or
// opens, with only the members it touches. Each is replaced by its own
// subsystem's window when that is built; until then these keep the frame whole.

#include <QDialog>
#include <QWidget>

namespace kestrin::placeholder {

// A plain modal window with a name and nothing else.
class TEmptyWindow : public QDialog {
    Q_OBJECT
public:
    explicit TEmptyWindow(const QString& name, QWidget* parent = nullptr);
};

} // namespace kestrin::placeholder
