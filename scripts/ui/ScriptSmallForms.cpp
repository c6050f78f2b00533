/*
 * Builds and runs three dialogs: a plain-text window that ends with a numeric result, a settings
 * dialog that edits one integer of the ini file, and a window that lets the user cancel a long
 * operation. The settings dialog keeps no dirty flag: each decision compares the spin box with the
 * stored value, and closing goes through FormCloseQuery unless m_closing is set. The cancel window
 * stops nothing itself: it only raises Cancelled, so its caller has to poll that field and keep
 * events running.
 */
#include "scripts/ui/ScriptSmallForms.h"

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace kestrin {

TScriptTextForm::TScriptTextForm(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ScriptTextForm"));
    resize(817, 667);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Text = new QTextEdit(this);
    Text->setObjectName(QStringLiteral("Text"));
    Text->setLineWrapMode(QTextEdit::NoWrap);
    // Text pasted with formatting arrives as plain characters, so what the editor holds is just
    // the route's text.
    Text->setAcceptRichText(false);
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(13);
    Text->setFont(font);
    layout->addWidget(Text);
    ToolsPanel = new QWidget(this);
    ToolsPanel->setFixedHeight(41);
    auto* tools = new QHBoxLayout(ToolsPanel);
    RetryBtn = new QPushButton(ToolsPanel);
    CancelBtn = new QPushButton(ToolsPanel);
    tools->addWidget(RetryBtn);
    tools->addStretch();
    tools->addWidget(CancelBtn);
    layout->addWidget(ToolsPanel);
    connect(RetryBtn, &QPushButton::clicked, this, &TScriptTextForm::RetryBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TScriptTextForm::CancelBtnClick);
    FormShow();
}

// Runs from the constructor and again before each show, so texts changed while the window was
// hidden appear the next time it opens.
void TScriptTextForm::FormShow()
{
    setWindowTitle(Texts.Text(773));
    CancelBtn->setText(Texts.Text(774));
    RetryBtn->setText(Texts.Text(775));
}

void TScriptTextForm::showEvent(QShowEvent* event)
{
    FormShow();
    QDialog::showEvent(event);
}

namespace {
const QString TunesSection = QStringLiteral("Autoinformer");
const QString TunesKey = QStringLiteral("MaxEventlistsCount");

// Null when there is no TData; StoredValue then falls back to 10 and SaveSettings writes nothing.
IniFile* Settings()
{
    TData* data = TData::Instance();
    return data ? data->Settings() : nullptr;
}
} // namespace

TScriptEditorTunesForm::TScriptEditorTunesForm(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ScriptEditorTunesForm"));
    setWindowTitle(QStringLiteral("Настройки редактора автоинформатора"));
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    MaxEventlistsCountCaption = new QLabel(QStringLiteral("Максимальное число рейсов в одном маршруте"), this);
    MaxEventlistsCountEdit = new QSpinBox(this);
    // setValue clamps to this range. A stored 0 is shown as 1, so IsChanged is true as soon as the
    // dialog opens and Apply is enabled.
    MaxEventlistsCountEdit->setRange(1, 1000000);
    MaxEventlistsCountEdit->setValue(10);
    MaxEventlistsCountCaption->setBuddy(MaxEventlistsCountEdit);
    form->addRow(MaxEventlistsCountCaption, MaxEventlistsCountEdit);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    OkBtn = new QPushButton(QStringLiteral("Ok"), this);
    OkBtn->setDefault(true);
    ApplyBtn = new QPushButton(QStringLiteral("Применить"), this);
    CancelBtn = new QPushButton(QStringLiteral("Отмена"), this);
    buttons->addStretch(1);
    buttons->addWidget(OkBtn);
    buttons->addWidget(ApplyBtn);
    buttons->addWidget(CancelBtn);
    layout->addLayout(buttons);
    // Connected after the buttons exist, because EditChange touches ApplyBtn.
    connect(MaxEventlistsCountEdit, &QSpinBox::valueChanged, this, &TScriptEditorTunesForm::EditChange);
    connect(OkBtn, &QPushButton::clicked, this, &TScriptEditorTunesForm::OkBtnClick);
    connect(ApplyBtn, &QPushButton::clicked, this, &TScriptEditorTunesForm::ApplyBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TScriptEditorTunesForm::CancelBtnClick);
    if (TData* data = TData::Instance())
        data->LoadFormPlacement(this, false);
}

TScriptEditorTunesForm::~TScriptEditorTunesForm()
{
    if (TData* data = TData::Instance())
        data->SaveFormPlacement(this, false);
}

// The fallback of 10 is the same number the constructor puts into the spin box.
int TScriptEditorTunesForm::StoredValue() const
{
    IniFile* ini = Settings();
    return ini ? ini->ReadInteger(TunesSection, TunesKey, 10) : 10;
}

// Starts a new round: a Cancel from the last showing is forgotten. Apply is set explicitly because
// setValue emits nothing when the number stays the same, and EditChange would then not run.
void TScriptEditorTunesForm::FormShow()
{
    m_cancelled = false;
    MaxEventlistsCountEdit->setValue(StoredValue());
    ApplyBtn->setEnabled(IsChanged());
}

void TScriptEditorTunesForm::showEvent(QShowEvent* event)
{
    FormShow();
    QDialog::showEvent(event);
}

// Compares on demand, so typing the old number back counts as unchanged: with 10 stored, 12 gives
// true and 10 gives false again. After Cancel it stays false until the next FormShow, so the edit
// is no longer asked about.
bool TScriptEditorTunesForm::IsChanged() const
{
    if (m_cancelled)
        return false;
    return StoredValue() != MaxEventlistsCountEdit->value();
}

bool TScriptEditorTunesForm::SaveSettings()
{
    // An unchanged value counts as success without a write, which lets Ok close the dialog.
    if (!IsChanged())
        return true;
    IniFile* ini = Settings();
    if (!ini)
        return true;
    ini->WriteInteger(TunesSection, TunesKey, MaxEventlistsCountEdit->value());
    ini->UpdateFile();
    return true;
}

void TScriptEditorTunesForm::EditChange()
{
    ApplyBtn->setEnabled(IsChanged());
}

void TScriptEditorTunesForm::ApplyBtnClick()
{
    SaveSettings();
    // Computed from the stored value again, so the button goes grey only if the new number really
    // reached the settings.
    ApplyBtn->setEnabled(IsChanged());
}

void TScriptEditorTunesForm::OkBtnClick()
{
    if (SaveSettings()) {
        // While m_closing is set, a close event raised inside done passes without the question.
        m_closing = true;
        done(QDialog::Accepted);
        m_closing = false;
    }
}

void TScriptEditorTunesForm::CancelBtnClick()
{
    // Set before done, so that any IsChanged call on the way out already sees the edit as dropped.
    m_cancelled = true;
    m_closing = true;
    done(QDialog::Rejected);
    m_closing = false;
}

// True lets the dialog close. Yes saves first, No drops the edit, and Cancel or any other answer
// keeps the dialog open.
bool TScriptEditorTunesForm::FormCloseQuery()
{
    if (!IsChanged())
        return true;
    const int answer = MessagesSystem.MessageBox(QStringLiteral("Данные в диалоге были изменены. Сохранить изменения?"),
                                                 QStringLiteral("Внимание!"), MB_YESNOCANCEL | MB_ICONQUESTION,
                                                 CBoxBond(this));
    if (answer == IDYES)
        return SaveSettings();
    return answer == IDNO;
}

void TScriptEditorTunesForm::closeEvent(QCloseEvent* event)
{
    if (!m_closing && !FormCloseQuery()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TScriptEditorTunesForm::reject()
{
    // Escape and the close box ask like the close box does.
    if (!m_closing && !FormCloseQuery())
        return;
    // The question is settled at this point; the flag keeps a close event raised by the base class
    // from asking it again.
    m_closing = true;
    QDialog::reject();
    m_closing = false;
}

TCancelOperationForm::TCancelOperationForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("CancelOperationForm"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    TextPanel = new QWidget(this);
    auto* textLayout = new QVBoxLayout(TextPanel);
    Text = new QLabel(TextPanel);
    textLayout->addWidget(Text);
    layout->addWidget(TextPanel);
    ButtonsPanel = new QWidget(this);
    ButtonsPanel->setFixedHeight(49);
    CancelBtn = new QPushButton(ButtonsPanel);
    layout->addWidget(ButtonsPanel);
    Timer = new QTimer(this);
    Timer->setInterval(200);
    connect(Timer, &QTimer::timeout, this, &TCancelOperationForm::TimerTimer);
    connect(CancelBtn, &QPushButton::clicked, this, &TCancelOperationForm::CancelBtnClick);
}

void TCancelOperationForm::ShowOperation(uint32_t start, short caption, short message, short button)
{
    // May be called over and over during one operation: while the window shows, later calls change
    // nothing, so a click already stored in Cancelled is not lost.
    if (isVisible())
        return;
    Cancelled = 0;
    m_start = start;
    m_caption = caption;
    m_message = message;
    m_button = button;
    setWindowTitle(Texts.Text(caption));
    CancelBtn->setText(Texts.Text(button));
    CancelBtn->adjustSize();
    // 8 pixels above and 8 below the button: a button 25 high gives a panel of 41.
    ButtonsPanel->setFixedHeight(CancelBtn->height() + 16);
    CancelBtn->move((ButtonsPanel->width() - CancelBtn->width()) / 2, 8);
    // Fills and sizes the window before it is shown, instead of waiting 200 ms for the first tick.
    TimerTimer();
    // The operation runs inside the handlers its dispatching lets run: while
    // the window shows, no other window takes the user's input.
    setWindowModality(Qt::ApplicationModal);
    show();
    Timer->start();
}

void TCancelOperationForm::TimerTimer()
{
    // The unsigned difference stays right when the tick counter wraps: start 0xFFFFFF00 and now
    // 0x700 give 0x800, 2048 ms, shown as 2 seconds.
    const uint32_t seconds = uint32_t(Clock::current().tickCount() - m_start) / 1000;
    Text->setText(Texts.Format(m_message, seconds));
    Text->adjustSize();
    resize(Text->width() + 32, Text->height() + ButtonsPanel->height() + 16);
    CancelBtn->move((ButtonsPanel->width() - CancelBtn->width()) / 2, 8);
}

void TCancelOperationForm::HideOperation()
{
    // Clears the user's click as well, so a caller has to read Cancelled before hiding the window.
    Cancelled = 0;
    Timer->stop();
    hide();
}

} // namespace kestrin
