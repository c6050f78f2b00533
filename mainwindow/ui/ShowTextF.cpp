/*
 * Shows a text report in a read-only dialog and saves it as a Windows-1251 file. ShowCheckReport
 * stores the text and its counts, announces the result in a message box and opens the window only
 * if the user agrees. The text control is filled later, by the show event, and m_loaded keeps that
 * from being repeated for the same report. Captions depend on the stored mode and counts, so they
 * are rebuilt for each report and whenever the data object announces changed texts.
 */
#include "mainwindow/ui/ShowTextF.h"

#include "library/Files.h"
#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "library/ui/CursorStackAssist.h"
#include "library/ui/TextControls.h"
#include "library/ui/ViewerButtons.h"
#include "link/DataM.h"
#include "link/HandlerGuard.h"
#include "link/Vorelmessagec.h"
#include "link/ui/DataDialogs.h"
#include "mainwindow/ui/MainF.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

using namespace kestrin;

namespace {
// Serves as object name, placement key and settings section at once, so changing it loses the
// remembered file name and placement.
const QString kSection = QStringLiteral("ShowTextForm");
const QString NotCp1251Text = QStringLiteral(
    "The text holds characters a Windows-1251 text file cannot store; they would be saved as '?'. Save anyway?");
}

TShowTextForm::TShowTextForm(TData& data, QWidget* parent) : QDialog(parent), m_data(data)
{
    setObjectName(kSection);
    setGeometry(332, 114, 687, 586);
    setMinimumSize(335, 180);
    auto* layout = new QVBoxLayout(this);
    Text = new QTextEdit(this);
    Text->setObjectName(QStringLiteral("Text"));
    Text->setReadOnly(true);
    Text->setAcceptRichText(false);
    Text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(Text, 1);
    ButtonsPanel = new QWidget(this);
    ButtonsPanel->setObjectName(QStringLiteral("ButtonsPanel"));
    ButtonsPanel->setFixedHeight(41);
    auto* buttons = new QHBoxLayout(ButtonsPanel);
    SaveBtn = new QPushButton(ButtonsPanel);
    PrintBtn = new QPushButton(ButtonsPanel);
    PrintExBtn = new QToolButton(ButtonsPanel);
    CloseBtn = new QPushButton(ButtonsPanel);
    LayOutViewerButtons(this, buttons, SaveBtn, PrintBtn, PrintExBtn, CloseBtn,
                        {PrintMenu, PrintByDefaultsItem, ShowPrintDialogItem, TunePrinterItem});
    connect(PrintByDefaultsItem, &QAction::triggered, this, &TShowTextForm::PrintByDefaultsItemClick);
    connect(ShowPrintDialogItem, &QAction::triggered, this, &TShowTextForm::ShowPrintDialogItemClick);
    connect(TunePrinterItem, &QAction::triggered, this, &TShowTextForm::TunePrinterItemClick);
    PrintBtn->setMenu(PrintMenu);
    // The report is read, not answered: Enter in it must not click "Save".
    for (QPushButton* button : {SaveBtn, PrintBtn, CloseBtn}) {
        // Push buttons inside a QDialog start out auto-default, so both flags are cleared.
        // PrintExBtn is a QToolButton and has no such flags.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    layout->addWidget(ButtonsPanel);
    connect(SaveBtn, &QPushButton::clicked, this, &TShowTextForm::SaveBtnClick);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::close);
    m_data.LoadFormPlacement(this, false, kSection);
    // The destructor removes the handler by building the same object and method pair again, so the
    // two lines must stay alike.
    m_data.AddMessageHandler(TVorelMessageEvent(this, &TShowTextForm::OnDataEvent));
    ApplyTexts();
}

TShowTextForm::~TShowTextForm()
{
    // Unregistering comes first, so that no data event is delivered to a form being destroyed.
    m_data.RemoveMessageHandler(TVorelMessageEvent(this, &TShowTextForm::OnDataEvent));
    m_data.SaveFormPlacement(this, false, kSection);
}

// Null when there is no main window, so callers test the result before using it.
QAction* TShowTextForm::ShowedTextItem() const
{
    return MainForm ? MainForm->Item("ShowedTextItem") : nullptr;
}

// A files value of -1 means that no file count applies. With 3 errors in 2 files the question uses
// text 770, with -1 it uses text 769, and text 771 follows either. With 0 errors the box only
// informs, and the window stays hidden although the report is stored.
void TShowTextForm::ShowCheckReport(const QString& text, const QString& name, int errors, int files)
{
    // Hiding matters for a window already open: show() on a visible window sends no show event,
    // and the control cleared here would stay empty.
    hide();
    Text->clear();
    m_mode = 1;
    m_name = name;
    m_errors = errors;
    m_files = files;
    m_text = text;
    m_loaded = false;
    // Must follow the assignments above, because the title is formatted from the mode, name and
    // counts.
    ApplyTexts();
    QString message;
    if (errors != 0) {
        if (QAction* item = ShowedTextItem())
            item->setVisible(true);
        message = (files != -1 ? Texts.Format(770, name, errors, files) : Texts.Format(769, name, errors)) + Texts.Text(771);
    } else {
        if (QAction* item = ShowedTextItem())
            item->setVisible(false);
        message = Texts.Text(767);
    }
    const int answer = MessagesSystem.MessageBox(message, Texts.Text(766),
                                                 errors != 0 ? MB_YESNO | MB_ICONQUESTION : MB_ICONINFORMATION);
    if (errors != 0 && answer == IDYES)
        show();
}

void TShowTextForm::ApplyTexts()
{
    QAction* item = ShowedTextItem();
    if (m_mode == 0) {
        setWindowTitle(Texts.Text(776));
        if (item)
            item->setText(Texts.Text(101));
    } else {
        setWindowTitle(m_files != -1 ? Texts.Format(765, m_errors, m_files, m_name) : Texts.Format(764, m_errors, m_name));
        if (item)
            item->setText(Texts.Text(772));
    }
    SetButtonCaption(CloseBtn, 0, 777);
    SetButtonCaption(SaveBtn, 0, 778);
    SetButtonCaption(PrintBtn, 0, 779);
    // Measured after the captions are set and replaces the constructor's minimum width. Buttons of
    // 75, 75, 100 and 20 pixels give 270 + 80 = 350.
    setMinimumWidth(SaveBtn->width() + CloseBtn->width() + PrintBtn->width() + PrintExBtn->width() + 80);
    PrintByDefaultsItem->setText(Texts.Text(780));
    ShowPrintDialogItem->setText(Texts.Text(781));
    TunePrinterItem->setText(Texts.Text(782));
}

void TShowTextForm::OnDataEvent(CVorelMessage* message)
{
    GuardHandler(message, [&] {
        if (message->Type() == EV_TEXTS_CHANGED)
            ApplyTexts();
    });
}

void TShowTextForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

// Show events also arrive when a minimized window is restored; the flag then keeps the text and
// the reader's scroll position untouched.
void TShowTextForm::FormShow()
{
    if (m_loaded)
        return;
    CursorStackAssist wait(Qt::WaitCursor);
    // Set as plain text, so anything in the report that looks like markup appears literally.
    Text->setPlainText(m_text);
    m_loaded = true;
}

void TShowTextForm::SaveBtnClick()
{
    // What is saved is what was shown when the user asked: another text
    // shown under the dialog is not written in its place.
    const QString title = windowTitle();
    const QString text = m_text;
    const int files = m_files;
    IniFile* ini = m_data.Settings();
    SAVE_DIALOG_SETUP setup;
    setup.defaultExt = QStringLiteral("txt");
    setup.filter = Texts.FileFilter(35, QStringLiteral("*.txt"), true);
    setup.filterIndex = 1;
    setup.fileName = ini ? ini->ReadString(kSection, QStringLiteral("LastSavedFile"), QString()) : QString();
    if (!DataDialogs().RunSaveDialog(setup))
        return;
    // The setup carries the suggested name into the dialog and the chosen path out of it. The path
    // is remembered before the encoding question, so it stays remembered even if the user then
    // declines to save.
    const QString path = setup.fileName;
    if (ini) {
        ini->WriteString(kSection, QStringLiteral("LastSavedFile"), path);
        ini->UpdateFile();
    }
    // The file is Windows-1251: what it lacks would become '?' unasked.
    if ((!CanEncodeCp1251(title) || !CanEncodeCp1251(text))
        && MessagesSystem.MessageBox(NotCp1251Text, title, MB_YESNO | MB_ICONWARNING) != IDYES)
        return;
    // The title heads the file, followed by one blank line, or by two when a file count is known.
    // Title T and text A give T, CRLF, CRLF, A for files -1, and a third CRLF before A for files
    // 2.
    QByteArray bytes = toCp1251(title) + "\r\n\r\n";
    if (files != -1)
        bytes += "\r\n";
    bytes += toCp1251(text);
    SaveUserFile(path, bytes);
}

int TShowTextForm::PrintText(int, int, bool)
{
    return 0;
}

void TShowTextForm::PrintCommand()
{
    if (PrintText(0, 0x7FFFFFFF, false) == 0)
        Texts.MessageBox(783, 5, MB_ICONINFORMATION);
}

void TShowTextForm::PrintByDefaultsItemClick()
{
    PrintCommand();
}

void TShowTextForm::ShowPrintDialogItemClick()
{
    PrintCommand();
}

void TShowTextForm::TunePrinterItemClick()
{
    DataDialogs().RunPrintSetup();
}
