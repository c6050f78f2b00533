#pragma once
// The data module's shared dialogs (save, printer setup, colour) behind one
// seam, so that windows run them the same way and tests script the answers.

#include "library/BoxBond.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <functional>

class QPrinter;
class QWidget;

struct SAVE_DIALOG_SETUP {
    QString defaultExt;
    QString filter; // "text|mask|text|mask"
    int filterIndex = 1;
    QString initialDir;
    QString fileName; // in: proposed, out: chosen
    // What the dialog is about: when it goes while the dialog is open, the
    // dialog closes and counts as cancelled.
    kestrin::CBoxBond bond;
};

struct OPEN_DIALOG_SETUP {
    QString defaultExt;
    QString filter; // "text|mask|text|mask"
    int filterIndex = 1;
    QString initialDir;
    QString fileName; // in: proposed, out: the first chosen
    bool multiple = false;
    QStringList files; // out: every chosen file, in order
    // What the dialog is about: when it goes while the dialog is open, the
    // dialog closes and counts as cancelled.
    kestrin::CBoxBond bond;
};

struct FOLDER_DIALOG_SETUP {
    QString folder; // in: where it starts, out: chosen
    // The create and delete buttons (the option set AssignSet16 switches).
    bool createAndDelete = false;
    // What the dialog is about: when it goes while the dialog is open, the
    // dialog closes and counts as cancelled.
    kestrin::CBoxBond bond;
};

// What the print dialog shows and what the user chose.
struct PRINT_DIALOG_SETUP {
    int copies = 1;
    int fromPage = 1;
    int toPage = 1;
    int minPage = 1;
    int maxPage = 1;
    // out: 0 all pages, 1 selection, 2 page numbers, 3 current page
    int printRange = 0;
    // What the dialog is about: when it goes while the dialog is open, the
    // dialog closes and counts as cancelled.
    kestrin::CBoxBond bond;
};

class IDataDialogs {
public:
    virtual ~IDataDialogs() = default;
    // True when the user chose a file (setup.fileName).
    virtual bool RunSaveDialog(SAVE_DIALOG_SETUP& setup) = 0;
    virtual bool RunOpenDialog(OPEN_DIALOG_SETUP& setup) = 0;
    virtual bool RunSelectFolder(FOLDER_DIALOG_SETUP& setup) = 0;
    virtual bool RunPrintSetup() = 0;
    // True when the user chose to print (on DataPrinter()).
    virtual bool RunPrintDialog(PRINT_DIALOG_SETUP& setup) = 0;
    // The caller presets the colour (red in the low byte); true when chosen.
    virtual bool RunColorDialog(uint32_t& color) = 0;
};

// The dialogs every window uses: the Qt ones unless another is installed,
// each bound to its setup's bond whoever answers it.
IDataDialogs& DataDialogs();
// Not owned; null restores the Qt dialogs. Returns the previous one.
IDataDialogs* SetDataDialogs(IDataDialogs* dialogs);

// Tests: answers taken in order; an empty queue cancels.
class CScriptedDataDialogs : public IDataDialogs {
public:
    bool RunSaveDialog(SAVE_DIALOG_SETUP& setup) override;
    bool RunOpenDialog(OPEN_DIALOG_SETUP& setup) override;
    bool RunSelectFolder(FOLDER_DIALOG_SETUP& setup) override;
    bool RunPrintSetup() override;
    bool RunPrintDialog(PRINT_DIALOG_SETUP& setup) override;
    bool RunColorDialog(uint32_t& color) override;

    std::deque<QString> saveNames; // empty name: cancelled
    std::deque<QStringList> openFiles; // empty list: cancelled
    std::deque<QString> folders; // empty folder: cancelled
    QList<OPEN_DIALOG_SETUP> openSetups;
    QList<FOLDER_DIALOG_SETUP> folderSetups;
    std::deque<bool> printAnswers;
    std::deque<uint32_t> colors;
    QList<SAVE_DIALOG_SETUP> saveSetups;
    int printSetups = 0;
    // The range chosen in each print dialog; an empty queue cancels.
    std::deque<int> printRanges;
    QList<PRINT_DIALOG_SETUP> printSetupsShown;
    // Called in every dialog before it is answered (the session ended under
    // it, for example).
    std::function<void()> onDialog;
};

// The data module's printer, one for the run: 600 dots per inch whatever the
// device, so that drawing in printer units lands at the same places.
QPrinter& DataPrinter();
// False when no printer is installed (nothing is to be printed).
bool HasPrinter(const QPrinter& printer);

// A VCL-style "text|mask|..." filter as Qt's "text (mask);;..." form.
QString QtFileFilter(const QString& filter);
