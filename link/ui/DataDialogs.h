#pragma once
// The data module's shared dialogs (save, printer setup, colour) behind one
// seam, so that windows run them the same way and tests script the answers.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>

class QWidget;

struct SAVE_DIALOG_SETUP {
    QString defaultExt;
    QString filter; // "text|mask|text|mask"
    int filterIndex = 1;
    QString initialDir;
    QString fileName; // in: proposed, out: chosen
};

struct OPEN_DIALOG_SETUP {
    QString defaultExt;
    QString filter; // "text|mask|text|mask"
    int filterIndex = 1;
    QString initialDir;
    QString fileName; // in: proposed, out: the first chosen
    bool multiple = false;
    QStringList files; // out: every chosen file, in order
};

struct FOLDER_DIALOG_SETUP {
    QString folder; // in: where it starts, out: chosen
    // The create and delete buttons (the option set AssignSet16 switches).
    bool createAndDelete = false;
};

class IDataDialogs {
public:
    virtual ~IDataDialogs() = default;
    // True when the user chose a file (setup.fileName).
    virtual bool RunSaveDialog(SAVE_DIALOG_SETUP& setup) = 0;
    virtual bool RunOpenDialog(OPEN_DIALOG_SETUP& setup) = 0;
    virtual bool RunSelectFolder(FOLDER_DIALOG_SETUP& setup) = 0;
    virtual bool RunPrintSetup() = 0;
    // The caller presets the colour (red in the low byte); true when chosen.
    virtual bool RunColorDialog(uint32_t& color) = 0;
};

// The dialogs every window uses: the Qt ones unless another is installed.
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
};

// A VCL-style "text|mask|..." filter as Qt's "text (mask);;..." form.
QString QtFileFilter(const QString& filter);
