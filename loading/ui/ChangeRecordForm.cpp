/*
 * A dialog that edits the status and three texts of the firmware record current in the shared
 * dataset. FormShow copies the record into m_opened and the widgets, and IsModified compares the
 * two to drive the Apply button. SaveRecord reads the record again by its key and writes only if
 * it still equals that copy, after which the saved values become the copy. Closing goes through
 * done, which lets CanClose ask about unsaved edits unless the dialog was accepted or Cancel has
 * already given them up.
 */
#include "loading/ui/ChangeRecordForm.h"

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "link/DataM.h"
#include "loading/FirmwareDatabase.h"
#include "loading/FirmwareStatuses.h"
#include "platform/IniFile.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>

using namespace kestrin;

namespace {

// This order is shared: m_opened and the list of edited values in SaveRecord hold their values at
// the same positions, and the loops over them count to 4. A new field has to be added in each of
// these places.
const int kEdited[] = {FW_STATUS, FW_DESCRIPTION, FW_REMARKS, FW_PROPOSALS};

// Makes a null field and an empty one equal, so that a null does not count as changed against an
// empty editor.
QString AsText(const QVariant& v)
{
    return v.isNull() ? QString() : v.toString();
}

} // namespace

TChangeRecordForm::TChangeRecordForm(TData& data, QWidget* parent) : QDialog(parent), m_data(data)
{
    setObjectName(QStringLiteral("ChangeRecordForm"));
    auto* layout = new QVBoxLayout(this);
    StatusInputPanel = new QWidget(this);
    StatusInputPanel->setObjectName(QStringLiteral("StatusInputPanel"));
    auto* status = new QHBoxLayout(StatusInputPanel);
    StatusLabel = new QLabel(QStringLiteral("Status:"), StatusInputPanel);
    StatusCombo = new QComboBox(StatusInputPanel);
    StatusCombo->setObjectName(QStringLiteral("StatusCombo"));
    status->addWidget(StatusLabel);
    status->addWidget(StatusCombo, 1);
    layout->addWidget(StatusInputPanel);
    PropertiesPages = new QTabWidget(this);
    PropertiesPages->setObjectName(QStringLiteral("PropertiesPages"));
    // Addresses of the members, so that the loop can create each editor and store it in its field.
    // The captions run parallel to this list, and the proposals' tab is titled differently from
    // its object name.
    const std::pair<QTextEdit**, const char*> pages[] = {
        {&Description, "Description"}, {&Remarks, "Remarks"}, {&Proposals, "Proposals"}};
    const char* captions[] = {"Description", "Remarks", "Offers"};
    int i = 0;
    // The handlers connected here use ApplyBtn, which is made further down, so no editor may
    // change its text before then.
    for (const auto& [edit, name] : pages) {
        *edit = new QTextEdit;
        (*edit)->setObjectName(QLatin1String(name));
        (*edit)->setAcceptRichText(false);
        (*edit)->setMinimumSize((*edit)->fontMetrics().averageCharWidth() * 56, (*edit)->fontMetrics().lineSpacing() * 8);
        PropertiesPages->addTab(*edit, QLatin1String(captions[i++]));
        connect(*edit, &QTextEdit::textChanged, this, [this] { ApplyBtn->setEnabled(IsModified()); });
    }
    layout->addWidget(PropertiesPages, 1);
    ButtonsPanel = new QWidget(this);
    auto* buttons = new QHBoxLayout(ButtonsPanel);
    OkBtn = new QPushButton(QStringLiteral("Ok"), ButtonsPanel);
    OkBtn->setObjectName(QStringLiteral("OkBtn"));
    OkBtn->setDefault(true);
    ApplyBtn = new QPushButton(QStringLiteral("Apply"), ButtonsPanel);
    ApplyBtn->setObjectName(QStringLiteral("ApplyBtn"));
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), ButtonsPanel);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    buttons->addStretch(1);
    buttons->addWidget(OkBtn);
    buttons->addWidget(ApplyBtn);
    buttons->addWidget(CancelBtn);
    layout->addWidget(ButtonsPanel);
    connect(StatusCombo, &QComboBox::currentIndexChanged, this, [this] { ApplyBtn->setEnabled(IsModified()); });
    connect(ApplyBtn, &QPushButton::clicked, this, [this] {
        // After a successful save nothing differs and the button goes grey; after a refused one it
        // stays enabled.
        SaveRecord();
        ApplyBtn->setEnabled(IsModified());
    });
    connect(OkBtn, &QPushButton::clicked, this, [this] {
        // A refused save keeps the dialog open with the edits in it.
        if (SaveRecord()) {
            m_closing = true;
            accept();
        }
    });
    connect(CancelBtn, &QPushButton::clicked, this, [this] {
        // Has to be set before reject, which leads to done, where CanClose would otherwise ask
        // about the very edits this button gives up.
        m_bCancelled = true;
        reject();
    });
    // Placed before the first show too, so that it opens over the main window.
    m_data.LoadFormPlacement(this, false);
}

// The field's value as it was opened or last saved, found by its position in kEdited. A field
// outside that list gives an empty string.
QString TChangeRecordForm::Stored(int field) const
{
    for (int i = 0; i < 4; ++i)
        if (kEdited[i] == field)
            return AsText(m_opened.value(i));
    return QString();
}

void TChangeRecordForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A restore from minimised shows it again: the record and the edits stay.
    if (!event->spontaneous())
        FormShow();
}

void TChangeRecordForm::FormShow()
{
    // The same dialog can be shown again, and a flag left from the last closing would let CanClose
    // pass without asking.
    m_bCancelled = false;
    m_closing = false;
    m_data.LoadFormPlacement(this, false);
    IFirmwareDatabase* db = m_data.FirmwareDatabase();
    // Row -1 stands for no record: IsModified is then false, so nothing is saved and closing asks
    // no question.
    const bool valid = db && db->IsConnected() && db->DS().open && !db->DS().Eof();
    m_nEditedRecNo = valid ? db->DS().current : -1;
    // Filling the widgets would otherwise run IsModified while half the fields are loaded. The
    // blockers last until the method returns, which is why its last line sets the Apply button
    // itself.
    const QSignalBlocker b0(StatusCombo), b1(Description), b2(Remarks), b3(Proposals);
    if (m_nEditedRecNo < 0) {
        for (QWidget* w : std::initializer_list<QWidget*>{ApplyBtn, OkBtn, StatusCombo, Description, Remarks, Proposals})
            w->setEnabled(false);
        setWindowTitle(QStringLiteral("Incorrect DB record"));
        return;
    }
    // An earlier show may have switched these off, for want of a record or of a readable status
    // list.
    for (QWidget* w : std::initializer_list<QWidget*>{OkBtn, StatusCombo, Description, Remarks, Proposals})
        w->setEnabled(true);
    const CFirmwareDataset& ds = db->DS();
    // The navigator's number and the flash name are the key by which SaveRecord finds the record
    // again, whatever row is current by then.
    m_navId = ds.Field(FW_NAV_ID).toInt();
    m_name = AsText(ds.Field(FW_FLASH_NAME));
    m_opened.clear();
    for (int field : kEdited)
        m_opened << ds.Field(field);
    const QString status = Stored(FW_STATUS);
    const QString file = m_data.Settings()->ReadString(QStringLiteral("MAIN_PARAMS"), QStringLiteral("StatusFile"),
                                                       QStringLiteral("statfirmware.txt"));
    QStringList statuses;
    QString error;
    StatusCombo->clear();
    if (!QFileInfo::exists(file)) {
        // First use, no list saved yet: the record's status and the one the
        // program gives new records are there to choose.
        const QString byDefault = m_data.Settings()->ReadString(QStringLiteral("MAIN_PARAMS"),
                                                                QStringLiteral("DefaultStatus"), Texts.Text(119));
        for (const QString& s : {status, byDefault})
            if (!s.isEmpty() && !statuses.contains(s))
                statuses << s;
        StatusCombo->addItems(statuses);
        // An empty status is not in the list, so the index is -1 and the current text is empty,
        // which equals the stored value and counts as no change.
        StatusCombo->setCurrentIndex(int(statuses.indexOf(status)));
    } else if (ReadStatusesFile(file, &statuses, &error)) {
        // A status the list lacks (the scan's default, one since removed)
        // is shown beside it, so that a look keeps it.
        if (!status.isEmpty() && !statuses.contains(status))
            statuses << status;
        StatusCombo->addItems(statuses);
        StatusCombo->setCurrentIndex(int(statuses.indexOf(status)));
    } else {
        MessagesSystem.MessageBox(QStringLiteral("Error during load statuses list from file '") + file
                                      + QStringLiteral("': ") + error,
                                  QStringLiteral("Status don't edit!"), MB_ICONWARNING);
        // The record's own status is the sole choice and the box is locked, while the three texts
        // can still be edited.
        StatusCombo->addItem(status);
        StatusCombo->setCurrentIndex(0);
        StatusCombo->setEnabled(false);
    }
    // An editor may give back other text than it was given, with line ends converted for example.
    // What it gives right after loading is kept here, so that Edited can tell such a difference
    // from the user's typing.
    m_shown.clear();
    for (int field : {FW_DESCRIPTION, FW_REMARKS, FW_PROPOSALS}) {
        EditorOf(field)->setPlainText(Stored(field));
        m_shown.insert(field, EditorOf(field)->toPlainText());
    }
    setWindowTitle(QStringLiteral("Firmware: \"") + m_name + QStringLiteral("\" for Navigator ") + QString::number(m_navId));
    ApplyBtn->setEnabled(IsModified());
}

bool TChangeRecordForm::IsModified() const
{
    if (m_nEditedRecNo < 0)
        return false;
    // Contents are compared, not an edit flag, so typing a change and taking it back leaves the
    // record unmodified.
    return Stored(FW_DESCRIPTION) != Edited(FW_DESCRIPTION) || Stored(FW_REMARKS) != Edited(FW_REMARKS)
        || Stored(FW_PROPOSALS) != Edited(FW_PROPOSALS) || Stored(FW_STATUS) != StatusCombo->currentText();
}

// Fields other than the description and the remarks all lead to Proposals, so callers may pass
// only the three text fields.
QTextEdit* TChangeRecordForm::EditorOf(int field) const
{
    return field == FW_DESCRIPTION ? Description : field == FW_REMARKS ? Remarks : Proposals;
}

QString TChangeRecordForm::Edited(int field) const
{
    // A stored "a\r\nb" is shown as "a\nb"; as long as the editor still holds that, the stored
    // form is returned and the line ends are not rewritten.
    const QString text = EditorOf(field)->toPlainText();
    return text == m_shown.value(field) ? Stored(field) : text;
}

// True means that nothing is left to save, be it for lack of changes or after a write. False means
// that the edits are still in the widgets and the dialog should stay open.
bool TChangeRecordForm::SaveRecord()
{
    if (!IsModified())
        return true;
    IFirmwareDatabase* db = m_data.FirmwareDatabase();
    // The shared dataset may have been reselected meanwhile: the record is
    // found again by its key and must still hold what was shown.
    QVariantList now;
    bool found = false;
    // A read that failed has shown its own box (a lock, say): the record
    // was not seen changed.
    if (db && !db->ReadFirmwareRecord(m_navId, m_name, &now, &found))
        return false;
    // Without a database, or with the record gone, this counts as changed, so db is not null once
    // the test below has passed.
    bool unchanged = db && found;
    // The fresh record is indexed by field number, the opened copy by position in kEdited.
    for (int i = 0; unchanged && i < 4; ++i)
        unchanged = AsText(now.value(kEdited[i])) == AsText(m_opened.value(i));
    if (!unchanged) {
        MessagesSystem.MessageBox(QStringLiteral("Editing record was changed by other user"),
                                  QStringLiteral("Forbidden to save!"), MB_ICONERROR);
        return false;
    }
    const QVariantList edited{StatusCombo->currentText(), Edited(FW_DESCRIPTION), Edited(FW_REMARKS),
                              Edited(FW_PROPOSALS)};
    // All four fields are written, changed or not; an untouched text goes back in its stored form.
    QVariantMap values;
    for (int i = 0; i < 4; ++i)
        values.insert(QLatin1String(CFirmwareDatabase::FieldNames[kEdited[i]]), edited[i]);
    QString error;
    if (!db->UpdateFirmwareRecord(m_navId, m_name, values, &error)) {
        MessagesSystem.MessageBox(error, QStringLiteral("Error during save!"), MB_ICONERROR);
        return false;
    }
    m_opened = edited;
    // Needed along with the new copy: after "a" was saved as "b", typing "a" again would match the
    // old shown text, and Edited would take it for the stored "b" and miss the change.
    for (auto it = m_shown.begin(); it != m_shown.end(); ++it)
        it.value() = EditorOf(it.key())->toPlainText();
    return true;
}

bool TChangeRecordForm::CanClose()
{
    if (m_closing || m_bCancelled || !IsModified())
        return true;
    const int answer = MessagesSystem.MessageBox(QStringLiteral("Data was changed. Save to database?"),
                                                 QStringLiteral("Attention!"), MB_YESNOCANCEL | MB_ICONQUESTION);
    // Yes closes only if the save succeeds, so a conflict or a database error leaves the dialog
    // open.
    if (answer == IDYES)
        return SaveRecord();
    // No drops the edits; Cancel keeps the dialog open.
    return answer == IDNO;
}

void TChangeRecordForm::done(int result)
{
    // Escape and the window's close button come here as a rejection.
    if (result != QDialog::Accepted && !CanClose())
        return;
    // Reached only when the dialog really closes, whether accepted or rejected, so a refused
    // closing stores no placement.
    m_data.SaveFormPlacement(this, false);
    QDialog::done(result);
}
