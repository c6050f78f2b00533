/*
 * Lets the user pick a firmware image and optional companion files, checks their names and writes
 * them into one package file. The path fields are made by addFileEdit, and both the icon and a
 * double click in a field lead through choose to the replaceable m_chooser. FormShow fills the
 * fields from the settings and the remark file, and FormClose stores them back, so the entries
 * survive between showings. CreatePacketBtnClick refuses or asks about doubtful input, builds the
 * ordered member list and hands it to writeContainer or writeArchive. Those two report their own
 * failures, so the click handler itself announces success alone.
 */
#include "loading/ui/CreatePacketF.h"
#include "library/ui/BoundDialog.h"

#include "library/MessagesSystem.h"
#include "library/Paths.h"
#include "library/Quickzippacket.h"
#include "library/Textsu.h"
#include "link/ui/FormPlacement.h"
#include "loading/ZipArchive.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "platform/WholeFile.h"

#include <QCheckBox>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

using kestrin::MessagesSystem;
using kestrin::Texts;

namespace {

const QString Attention = QStringLiteral("Attention!");

// Extension after the name's last dot, in lower case.
QString LowerExt(const QString& path)
{
    // Lowering the case lets "PACK.VZQ" pass the comparisons with "vzq" in CreatePacketBtnClick.
    return kestrin::ExtOfFileName(kestrin::FileNameOfPath(path)).toLower();
}

// The name part up to its first dot, in lower case.
QString BaseName(const QString& path)
{
    // The cut is at the first dot, unlike LowerExt, which takes the last: "VorelBase.v2.hex" gives
    // "vorelbase" here. A name without a dot is kept whole, and an empty path gives an empty name.
    const QString name = kestrin::FileNameOfPath(path);
    return name.left(name.indexOf(QLatin1Char('.')) < 0 ? name.size() : name.indexOf(QLatin1Char('.'))).toLower();
}

// "text|mask|text|mask" as a file dialog's filter.
QString DialogFilter(const QString& filter)
{
    // Text and mask alternate, so the loop steps by two: "A|*.a;*.b|B|*.c" becomes "A (*.a *.b);;B
    // (*.c)". A last text without its mask is dropped by the i + 1 bound.
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        out << QStringLiteral("%1 (%2)").arg(parts[i], QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')));
    return out.join(QStringLiteral(";;"));
}

// The default m_chooser. Opening demands a file that exists, while saving accepts a new name and
// adds the default suffix when the user types none. Cancelling and an empty selection both come
// back as nullopt, which choose takes as "leave the field alone".
std::optional<QString> ChooseWithDialog(QWidget* parent, const TCreatePacketForm::FileChoice& choice)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(choice.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(choice.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(choice.defaultExt);
    dialog.setNameFilter(DialogFilter(choice.filter));
    if (!choice.start.isEmpty())
        dialog.selectFile(choice.start);
    if (kestrin::ExecBound(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

} // namespace

// Installs ChooseWithDialog as the chooser, so the form works without SetFileChooser being called.
// The lambdas passed to addFileEdit read the edit pointers when they run, not when they are made;
// that is why they may name ParametersNameEdit before it has been assigned.
TCreatePacketForm::TCreatePacketForm(kestrin::CustomIniFile& settings, QWidget* parent)
    : QDialog(parent), m_settings(settings), m_chooser(ChooseWithDialog)
{
    setObjectName(QLatin1String(Section));
    resize(538, 406);
    setMinimumSize(289, 251);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(7, 7, 7, 7);
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    FirmwareNameEdit = addFileEdit(QStringLiteral("Firmware file:"), "FirmwareNameEdit",
                                   [this] { FirmwareNameEditButtonClick(); }, 0, grid);
    ResourceNameEdit = addFileEdit(QStringLiteral("Resource file:"), "ResourceNameEdit",
                                   [this] { ResourceNameEditButtonClick(); }, 1, grid);
    ParametersNameEdit = addFileEdit(QStringLiteral("Parameters:"), "ParametersNameEdit",
                                     [this] { ParametersNameEditButtonClick(ParametersNameEdit); }, 2, grid);
    ConfigurationNameEdit = addFileEdit(QStringLiteral("Configuration:"), "ConfigurationNameEdit",
                                        [this] { ParametersNameEditButtonClick(ConfigurationNameEdit); }, 3, grid);
    BootloaderNameEdit = addFileEdit(QStringLiteral("Bootloader:"), "BootloaderNameEdit",
                                     [this] { BootloaderNameEditButtonClick(); }, 4, grid);
    OutputFileNameEdit = addFileEdit(QStringLiteral("Package file:"), "OutputFileNameEdit",
                                     [this] { OutputFileNameEditButtonClick(); }, 5, grid);
    // ParametersNameEditButtonClick serves both fields and tells them apart by this tag: 0 picks
    // .par files, anything else .conf files.
    ParametersNameEdit->setProperty("tag", 0);
    ConfigurationNameEdit->setProperty("tag", 1);
    // Row 5, column 0 holds the caption of the package file, the one field that names the output.
    // The position must follow the row number passed to addFileEdit above.
    if (auto* label = qobject_cast<QLabel*>(grid->itemAtPosition(5, 0)->widget()))
        label->setStyleSheet(QStringLiteral("color: blue"));

    UseOldFormat = new QCheckBox(QStringLiteral("Use old package format"), this);
    UseOldFormat->setObjectName(QStringLiteral("UseOldFormat"));
    layout->addWidget(UseOldFormat);
    layout->addWidget(new QLabel(QStringLiteral("Remark:"), this));
    RemarkEdit = new QPlainTextEdit(this);
    RemarkEdit->setObjectName(QStringLiteral("RemarkEdit"));
    layout->addWidget(RemarkEdit, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    CreatePacketBtn = new QPushButton(QStringLiteral("Create package"), this);
    CreatePacketBtn->setObjectName(QStringLiteral("CreatePacketBtn"));
    CloseBtn = new QPushButton(QStringLiteral("Close"), this);
    CloseBtn->setObjectName(QStringLiteral("CloseBtn"));
    buttons->addWidget(CreatePacketBtn);
    buttons->addWidget(CloseBtn);
    layout->addLayout(buttons);
    connect(CreatePacketBtn, &QPushButton::clicked, this, &TCreatePacketForm::CreatePacketBtnClick);
    // Closing goes through the overridden done, so that FormClose stores the fields first.
    connect(CloseBtn, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    setWindowTitle(QStringLiteral("Creation of Programming Package"));
}

// Builds one row of the grid: caption, line edit and folder icon. The same callable is used twice,
// by the icon's action and by the double-click map that eventFilter searches. The icon's object
// name is the edit's name plus "Button", so "FirmwareNameEdit" gives "FirmwareNameEditButton".
QLineEdit* TCreatePacketForm::addFileEdit(const QString& caption, const char* name, std::function<void()> choose,
                                          int row, QGridLayout* grid)
{
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QLatin1String(name));
    QAction* button = edit->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
    button->setObjectName(QLatin1String(name) + QStringLiteral("Button"));
    // connect takes a copy here; it has to come before the std::move below, which leaves choose
    // without a usable target.
    connect(button, &QAction::triggered, this, choose);
    edit->installEventFilter(this);
    m_doubleClick[edit] = std::move(choose);
    grid->addWidget(new QLabel(caption, this), row, 0);
    grid->addWidget(edit, row, 1);
    return edit;
}

// Turns a double click in a registered path field into its file choice. Returning true stops the
// event there, so the line edit doesn't also select the word under the cursor. Everything else
// goes on to QDialog.
bool TCreatePacketForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (auto it = m_doubleClick.find(watched); it != m_doubleClick.end()) {
            it->second();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

namespace {
// Ties a path field, through a pointer to member, to its settings key and to the text shown while
// the settings hold no value.
struct EditSetting {
    QLineEdit* TCreatePacketForm::*edit;
    const char* key;
    const char* def;
};
// FormShow and FormClose both walk this table, so a field added here is loaded and stored under
// the same key without further code.
constexpr EditSetting EditSettings[] = {
    {&TCreatePacketForm::FirmwareNameEdit, "FirmwareName", "VorelBase.hex"},
    {&TCreatePacketForm::ResourceNameEdit, "ResourceName", "NavResources.qlz"},
    {&TCreatePacketForm::ParametersNameEdit, "ParametersName", ""},
    {&TCreatePacketForm::ConfigurationNameEdit, "ConfigurationName", ""},
    {&TCreatePacketForm::BootloaderNameEdit, "BootloaderName", ""},
    {&TCreatePacketForm::OutputFileNameEdit, "OutputFileName", "VorelPackage.vzq"},
};
} // namespace

void TCreatePacketForm::showEvent(QShowEvent* event)
{
    FormShow();
    QDialog::showEvent(event);
}

// QDialog brings Escape and the window's close button here as well as the Close button, so the
// settings are stored whichever way the form is left. FormClose runs before the base call, while
// the form still has its place on screen.
void TCreatePacketForm::done(int result)
{
    FormClose();
    QDialog::done(result);
}

// Restores the placement, the remark and the path fields. A remark file that can't be opened
// simply gives an empty remark.
void TCreatePacketForm::FormShow()
{
    kestrin::LoadFormPlacement(m_settings, this, false);
    QFile remark{QLatin1String(RemarkFile)};
    QString text;
    if (remark.open(QIODevice::ReadOnly)) {
        text = kestrin::fromCp1251(remark.readAll());
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        // One line end is taken off, the one FormClose adds. A remark "a\nb" is stored as
        // "a\r\nb\r\n", read back as "a\nb\n" and shown as "a\nb"; without the chop it would gain
        // an empty line at each showing.
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
    }
    RemarkEdit->setPlainText(text);
    for (const EditSetting& s : EditSettings)
        (this->*s.edit)->setText(m_settings.ReadString(QLatin1String(Section), QLatin1String(s.key), QLatin1String(s.def)));
    // The format choice isn't kept in the settings, so each filling of the form starts with the
    // container format.
    UseOldFormat->setChecked(false);
}

// The counterpart of FormShow: stores the path texts as they stand, without the checks of
// CreatePacketBtnClick, then the placement and the remark. A failure to save the remark is
// reported but doesn't keep the form open.
void TCreatePacketForm::FormClose()
{
    for (const EditSetting& s : EditSettings)
        m_settings.WriteString(QLatin1String(Section), QLatin1String(s.key), (this->*s.edit)->text());
    kestrin::SaveFormPlacement(m_settings, this, false);
    // Lines as a text file holds them: each ended by CR LF.
    QString text = RemarkText();
    // An empty remark stays an empty file rather than becoming one blank line.
    if (!text.isEmpty())
        text += QStringLiteral("\r\n");
    if (!kestrin::SaveWholeFile(QLatin1String(RemarkFile), kestrin::toCp1251(text)))
        MessagesSystem.Show(Texts.Format(18, RemarkFile));
}

// Relies on toPlainText separating lines with a lone LF, so that no CR gets doubled. No line end
// follows the last line; FormClose adds it for the file, while the package writers use the text as
// it is.
QString TCreatePacketForm::RemarkText() const
{
    return RemarkEdit->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

// The common end of the button handlers. A cancelled choice keeps the previous path, and an empty
// chooser set through SetFileChooser turns choosing off.
void TCreatePacketForm::choose(QLineEdit* edit, const FileChoice& choice)
{
    if (!m_chooser)
        return;
    if (const auto path = m_chooser(this, choice))
        edit->setText(*path);
}

void TCreatePacketForm::FirmwareNameEditButtonClick()
{
    choose(FirmwareNameEdit, {false, QStringLiteral("hex"), Texts.FileFilter(41, QStringLiteral("*.hex;*.bin;*.bfi"), true),
                              FirmwareNameEdit->text()});
}

void TCreatePacketForm::ResourceNameEditButtonClick()
{
    choose(ResourceNameEdit,
           {false, QStringLiteral("qlz"), Texts.FileFilter(39, QStringLiteral("*.qlz"), true), ResourceNameEdit->text()});
}

// The sender decides both the filter and the field that gets the answer. A null sender, or one
// that isn't a line edit, is ignored.
void TCreatePacketForm::ParametersNameEditButtonClick(QObject* sender)
{
    auto* edit = qobject_cast<QLineEdit*>(sender);
    if (!edit)
        return;
    if (edit->property("tag").toInt() == 0)
        choose(edit, {false, QStringLiteral("par"), Texts.FileFilter(43, QStringLiteral("*.par"), true), edit->text()});
    else
        choose(edit, {false, QStringLiteral("conf"), Texts.FileFilter(44, QStringLiteral("*.conf"), true), edit->text()});
}

void TCreatePacketForm::BootloaderNameEditButtonClick()
{
    // Offers the one file name that CreatePacketBtnClick accepts for a boot loader.
    const QString start = BootloaderNameEdit->text().isEmpty() ? QStringLiteral("bootloader.hex") : BootloaderNameEdit->text();
    choose(BootloaderNameEdit, {false, QStringLiteral("hex"), Texts.FileFilter(41, QStringLiteral("*.hex"), true), start});
}

void TCreatePacketForm::OutputFileNameEditButtonClick()
{
    choose(OutputFileNameEdit, {true, QStringLiteral("vzq"), Texts.FileFilter(42, QStringLiteral("*.vzq"), true),
                                OutputFileNameEdit->text()});
}

// Shows the error and returns false; CreatePacketBtnClick, which returns nothing, discards the
// result with a cast to void.
bool TCreatePacketForm::refuse(const QString& text)
{
    MessagesSystem.MessageBox(text, Attention, kestrin::MB_ICONERROR);
    return false;
}

// Any answer other than Yes counts as a refusal.
bool TCreatePacketForm::ask(const QString& text)
{
    return MessagesSystem.MessageBox(text, Attention, kestrin::MB_YESNO | kestrin::MB_ICONQUESTION) == kestrin::IDYES;
}

// Name checks that need no decision come first, then the questions, and writing starts last, so
// leaving early at any point leaves the package file as it was. Package and firmware are required;
// the other fields are checked when filled in.
void TCreatePacketForm::CreatePacketBtnClick()
{
    const QString package = OutputFileNameEdit->text();
    const QString firmware = FirmwareNameEdit->text();
    const QString resource = ResourceNameEdit->text();
    const QString parameters = ParametersNameEdit->text();
    const QString configuration = ConfigurationNameEdit->text();
    const QString bootloader = BootloaderNameEdit->text();
    if (package.isEmpty())
        return void(refuse(QStringLiteral("Package file name not inputted")));
    if (LowerExt(package) != QLatin1String("vzq") && LowerExt(package) != QLatin1String("zip"))
        return void(refuse(QStringLiteral("Package file name has incorrect extension. It must be .vzq or .zip")));
    if (firmware.isEmpty())
        return void(refuse(QStringLiteral("Firmware not selected")));
    if (!QStringList{QStringLiteral("hex"), QStringLiteral("bin"), QStringLiteral("bfi")}.contains(LowerExt(firmware)))
        return void(refuse(QStringLiteral("Firmware file name has incorrect extension. It must be .hex or .bin or .bfi")));
    if (!resource.isEmpty() && LowerExt(resource) != QLatin1String("qlz"))
        return void(refuse(QStringLiteral("Resource file name has incorrect extension. It must be .qlz")));
    if (!parameters.isEmpty() && LowerExt(parameters) != QLatin1String("par"))
        return void(refuse(QStringLiteral("Parameters file name has incorrect extension. It must be .par")));
    if (!configuration.isEmpty() && LowerExt(configuration) != QLatin1String("conf"))
        return void(refuse(QStringLiteral("Configuration parameters file name has incorrect extension. It must be .conf")));
    // The whole name is compared, not just the extension, but without regard to case or folder.
    if (!bootloader.isEmpty() && kestrin::FileNameOfPath(bootloader).toLower() != QLatin1String("bootloader.hex"))
        return void(refuse(QStringLiteral("Bootloader file name is incorrect. It must be bootloader.hex")));
    if (QFile::exists(package)
        && !ask(QStringLiteral("Package file '") + package + QStringLiteral("' already exists. Replace?")))
        return;
    const QString family = BaseName(firmware);
    const QString resources = BaseName(resource);
    const QString oddCombination = QStringLiteral("Non standard combination of firmware and resources. It's may be error. Continue?");
    // VorelBase.hex with Res_Q82.qlz passes in silence, while with NavResources.qlz the user is
    // asked. BaseName has dropped all after the first dot, so res.q82.qlz is asked about too. An
    // empty resource field skips the question.
    if (family.startsWith(QLatin1String("vorelbase")) && !resources.isEmpty()
        && !resources.contains(QLatin1String("Q82"), Qt::CaseInsensitive) && !ask(oddCombination))
        return;
    if (family.startsWith(QLatin1String("vorelfen")) && !resources.isEmpty()
        && !resources.contains(QLatin1String("Q84"), Qt::CaseInsensitive) && !ask(oddCombination))
        return;

    // Members in package order; a tree's description follows its values.
    QStringList members{firmware};
    if (!resource.isEmpty())
        members << resource;
    // Gives an empty name when no source is set or the tree has no description loaded; the member
    // is then left out.
    const auto description = [this](int tree) { return m_descriptions ? m_descriptions(tree) : QString(); };
    if (!parameters.isEmpty()) {
        members << parameters;
        if (const QString d = description(0); !d.isEmpty())
            members << d;
    }
    if (!configuration.isEmpty()) {
        members << configuration;
        if (const QString d = description(1); !d.isEmpty())
            members << d;
    }
    if (!bootloader.isEmpty())
        members << bootloader;

    // The check box alone picks the format; the extension, .vzq or .zip, has no say in it.
    const bool written = UseOldFormat->isChecked() ? writeArchive(members) : writeContainer(members);
    if (written)
        MessagesSystem.MessageBox(QStringLiteral("Programming package file successfuly created"),
                                  QStringLiteral("Congratulation!"), kestrin::MB_ICONINFORMATION);
}

// Fills the shared ZipPacket, which must be cleared first so that members of an earlier package
// don't carry over. The first failing step stops the rest through ok, and its error is shown once
// at the end.
bool TCreatePacketForm::writeContainer(const QStringList& members)
{
    kestrin::CQuickZipPacket& packet = kestrin::ZipPacket;
    packet.Clear();
    const QByteArray remark = kestrin::toCp1251(RemarkText());
    // The remark becomes the first member, ahead of the firmware; an empty one adds no member and
    // counts as success.
    bool ok = remark.isEmpty() || packet.AddFile(remark.constData(), uint32_t(remark.size()), "Description.txt");
    for (qsizetype i = 0; ok && i < members.size(); ++i)
        ok = packet.AddFileFromDisk(members[i]);
    // Only the final save touches the package file, and it replaces it whole.
    ok = ok && packet.SaveToFile(OutputFileNameEdit->text());
    if (!ok)
        packet.ShowError(true);
    return ok;
}

// Writes the members through the shared Zip object. Here the remark is the archive's comment
// instead of a Description.txt member. Commit is reached only when every member was added.
bool TCreatePacketForm::writeArchive(const QStringList& members)
{
    if (!Zip.Create(OutputFileNameEdit->text())) {
        MessagesSystem.MessageBox(Zip.ErrorString(), QStringLiteral("Error during package file open!"), kestrin::MB_ICONERROR);
        return false;
    }
    Zip.SetComment(RemarkText());
    bool ok = true;
    for (qsizetype i = 0; ok && i < members.size(); ++i)
        ok = Zip.AddFile(members[i]);
    ok = ok && Zip.Commit();
    if (!ok) {
        // The text is taken before Close, so the message describes the failed step whatever
        // closing does to the error state.
        const QString error = Zip.ErrorString();
        Zip.Close();
        MessagesSystem.MessageBox(error, QStringLiteral("Error during package writing!"), kestrin::MB_ICONERROR);
    }
    return ok;
}
