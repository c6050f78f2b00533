/*
 * Asks for the ODBC source, the login and the options of a database connection. Execute copies a
 * DB_CONNECTION_VALUES into the widgets, runs the dialog and copies them back on Ok. The source
 * list is filled on demand by SelectDsn, and choosing a source can replace login and password
 * through ReadDsnSettings. Which widgets are enabled follows from two check boxes, with
 * DontUseCheckClick ruling over DefaultUserClick. Both run on user clicks, and showEvent applies
 * them to the values Execute has set.
 */
#include "loading/ui/DBConnectionForm.h"
#include "library/ui/BoundDialog.h"

#include "library/MessagesSystem.h"
#include "link/DataM.h"
#include "platform/OdbcSources.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace kestrin;

namespace {
// Returns the widget with its own type, so that creating, naming and assigning fit in one
// expression.
template <class T>
T* Named(T* w, const char* name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}
} // namespace

TDBConnectionForm::TDBConnectionForm(TData& data, QWidget* parent) : QDialog(parent), m_data(data)
{
    setObjectName(QStringLiteral("DBConnectionForm"));
    setWindowTitle(QStringLiteral("Connection to database"));
    setMinimumWidth(289);
    setFixedHeight(291);
    auto* layout = new QVBoxLayout(this);
    DontUseCheck = Named(new QCheckBox(QStringLiteral("Don't use database"), this), "DontUseCheck");
    QFont bold = DontUseCheck->font();
    bold.setBold(true);
    DontUseCheck->setFont(bold);
    DontUseCheck->setStyleSheet(QStringLiteral("color: blue"));
    layout->addWidget(DontUseCheck);
    auto* form = new QFormLayout;
    NameCaption = Named(new QLabel(QStringLiteral("DSN:"), this), "NameCaption");
    Name = Named(new QComboBox(this), "Name");
    Name->setEditable(false);
    LoginCaption = Named(new QLabel(QStringLiteral("User ID (Login)"), this), "LoginCaption");
    Login = Named(new QLineEdit(this), "Login");
    PasswordCaption = Named(new QLabel(QStringLiteral("Password"), this), "PasswordCaption");
    Password = Named(new QLineEdit(this), "Password");
    Password->setEchoMode(QLineEdit::Password);
    form->addRow(NameCaption, Name);
    form->addRow(LoginCaption, Login);
    form->addRow(PasswordCaption, Password);
    layout->addLayout(form);
    DefaultUser = Named(new QCheckBox(QStringLiteral("Use DSN default user tunes"), this), "DefaultUser");
    SavePassword = Named(new QCheckBox(QStringLiteral("Save password"), this), "SavePassword");
    AutoConnect = Named(new QCheckBox(QStringLiteral("Autoconnection"), this), "AutoConnect");
    for (QCheckBox* c : {DefaultUser, SavePassword, AutoConnect})
        layout->addWidget(c);
    Panel1 = Named(new QWidget(this), "Panel1");
    auto* buttons = new QHBoxLayout(Panel1);
    OkBtn = Named(new QPushButton(QStringLiteral("Ok"), Panel1), "OkBtn");
    OkBtn->setDefault(true);
    CancelBtn = Named(new QPushButton(QStringLiteral("Cancel"), Panel1), "CancelBtn");
    UpdateListBtn = Named(new QToolButton(Panel1), "UpdateListBtn");
    UpdateListBtn->setText(QStringLiteral("Update"));
    UpdateListBtn->setToolTip(QStringLiteral("Reload DSN list"));
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelBtn);
    buttons->addWidget(UpdateListBtn);
    buttons->addStretch(1);
    layout->addWidget(Panel1);

    connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(UpdateListBtn, &QToolButton::clicked, this, &TDBConnectionForm::UpdateListBtnClick);
    // The check boxes use clicked, which setChecked doesn't emit, so Execute can fill them without
    // running the handlers. The combo box's currentIndexChanged also fires on changes made by
    // code.
    connect(DontUseCheck, &QCheckBox::clicked, this, &TDBConnectionForm::DontUseCheckClick);
    connect(DefaultUser, &QCheckBox::clicked, this, &TDBConnectionForm::DefaultUserClick);
    connect(Name, &QComboBox::currentIndexChanged, this, &TDBConnectionForm::ReadDsnSettings);
}

// With neither scope present the answer is false, so FillDsnList stays silent. One scope present
// and both lists empty gives true; a single name in either list gives false.
bool NoOdbcSourceFound(const ODBC_SOURCE_LIST& system, const ODBC_SOURCE_LIST& user)
{
    // A scope with no sources is normal while the other has some.
    return (system.exists || user.exists) && system.names.isEmpty() && user.names.isEmpty();
}

// Looks the name up, reloads the list once if it is missing, and looks again. At the first showing
// the list is empty: attempt 0 fails and fills it, attempt 1 finds the name. An empty name still
// loads the list but selects nothing. The result is the index, or -1 when nothing matches.
int TDBConnectionForm::SelectDsn(const QString& name)
{
    Name->setCurrentIndex(-1);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int found = Name->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (found >= 0 && !name.isEmpty()) {
            Name->setCurrentIndex(found);
            break;
        }
        if (attempt == 0)
            FillDsnList();
    }
    return Name->currentIndex();
}

void TDBConnectionForm::FillDsnList()
{
    // Adding the first item to an empty combo box selects it; unblocked, that would run
    // ReadDsnSettings and overwrite login and password. The final reset to -1 is silent for the
    // same reason.
    const QSignalBlocker block(Name);
    Name->clear();
    const ODBC_SOURCE_LIST system = SystemOdbcSources();
    const ODBC_SOURCE_LIST user = UserOdbcSources();
    // System names go first, so for a name present in both scopes findText returns the system
    // entry.
    Name->addItems(system.names);
    Name->addItems(user.names);
    if (NoOdbcSourceFound(system, user))
        MessagesSystem.MessageBox(QStringLiteral("Any system DSN not found on this computer.\n"
                                                 "May be, ant DSN wasn't created on this computer."),
                                  QStringLiteral("Attention!"), MB_ICONERROR);
    Name->setCurrentIndex(-1);
}

// Does nothing unless the default user is ticked, which keeps typed credentials when the source
// changes. When ticked, a source without a stored user empties both fields rather than leaving
// those of the previous source.
void TDBConnectionForm::ReadDsnSettings()
{
    if (!DefaultUser->isChecked())
        return;
    SavePassword->setChecked(true);
    const ODBC_DEFAULT_USER user = SystemSourceDefaultUser(Name->currentText());
    Login->setText(user.found ? user.uid : QString());
    Password->setText(user.found ? user.pwd : QString());
}

// Ticking loads the source's user and locks the three widgets. Unticking unlocks them with their
// contents kept as a starting point for editing.
void TDBConnectionForm::DefaultUserClick()
{
    ReadDsnSettings();
    const bool own = !DefaultUser->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{SavePassword, Login, Password})
        w->setEnabled(own);
}

void TDBConnectionForm::DontUseCheckClick()
{
    const bool use = !DontUseCheck->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{NameCaption, LoginCaption, PasswordCaption, AutoConnect, SavePassword,
                                                      Name, Login, Password, UpdateListBtn, DefaultUser})
        w->setEnabled(use);
    // This must follow the loop, which has just enabled everything: it locks login, password and
    // SavePassword again if the default user is ticked. With the database switched off it is
    // skipped, as it could re-enable them.
    if (use)
        DefaultUserClick();
}

// The name is taken before the refill clears the selection. If the source has gone, SelectDsn
// leaves the box without a choice, and login and password keep their texts.
void TDBConnectionForm::UpdateListBtnClick()
{
    const QString remembered = Name->currentText();
    FillDsnList();
    if (!remembered.isEmpty())
        SelectDsn(remembered);
}

void TDBConnectionForm::showEvent(QShowEvent* event)
{
    // Not on a restore from minimised: the dialog stays where it was moved.
    if (!event->spontaneous())
        m_data.LoadFormPlacement(this, false);
    // Execute sets the check boxes without triggering their handlers, so their effect on the other
    // widgets is applied here.
    DontUseCheckClick();
    QDialog::showEvent(event);
}

// The placement is saved on Ok and on Cancel alike.
void TDBConnectionForm::done(int result)
{
    m_data.SaveFormPlacement(this, false);
    QDialog::done(result);
}

// Returns true on Ok; on Cancel the caller's values stay untouched.
bool TDBConnectionForm::Execute(DB_CONNECTION_VALUES& values, QWidget* /*owner*/)
{
    // Selecting comes before the texts are set, because it may run ReadDsnSettings with the
    // DefaultUser state left from the last showing. The passed login and password then replace
    // whatever that loaded.
    SelectDsn(values.dsn);
    Login->setText(values.login);
    Password->setText(values.password);
    AutoConnect->setChecked(values.autoConnect);
    SavePassword->setChecked(values.savePassword);
    DefaultUser->setChecked(values.defaultUser);
    DontUseCheck->setChecked(values.dontUse);
    const bool ok = kestrin::ExecBound(*this) == QDialog::Accepted;
    if (ok) {
        // Without a selected source this is an empty string. With the default user ticked, the
        // login and password copied below are those read from the source.
        values.dsn = Name->currentText();
        values.login = Login->text();
        values.password = Password->text();
        values.autoConnect = AutoConnect->isChecked();
        values.savePassword = SavePassword->isChecked();
        values.defaultUser = DefaultUser->isChecked();
        values.dontUse = DontUseCheck->isChecked();
    }
    // The dialog keeps no password between showings.
    Password->clear();
    return ok;
}
