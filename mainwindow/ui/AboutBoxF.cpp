/*
 * Builds the About window in code and fills it with the program's version, the build time and a
 * link read from the settings. The link is a plain label: the constructor installs the dialog as
 * its event filter, and eventFilter turns enter, leave and a left button release into the three
 * Http methods. A click reaches UrlOpener only after IsWebAddress has accepted the label's text.
 * The version, date and address helpers have no state and can be called without a window.
 */
#include "mainwindow/ui/AboutBoxF.h"

#include "link/DataM.h"
#include "platform/IniFile.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#ifndef KESTRIN_VERSION
#define KESTRIN_VERSION "0.0.0.0"
#endif

using namespace kestrin;

QStringList ProgramVersionParts()
{
    const QStringList v = QStringLiteral(KESTRIN_VERSION).split(QLatin1Char('.'));
    return v.size() == 4 ? v : QStringList();
}

QString BuildDateText()
{
    return QStringLiteral(__DATE__);
}

QString BuildTimeText()
{
    return QStringLiteral(__TIME__);
}

bool IsWebAddress(const QString& address)
{
    // Strict parsing marks a malformed address invalid instead of repairing it. A bare host name
    // has an empty scheme and is refused, and so is a web scheme without a host.
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// One opener shared by the whole program, not one for each window. It may be replaced by an empty
// function, which HttpClick checks for.
std::function<bool(const QUrl&)> TAboutBox::UrlOpener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };

namespace {
const QString kSection = QStringLiteral("AboutBox");

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

void SetLinkColour(QLabel* label, const char* colour)
{
    // A new style sheet replaces the label's former one, so the underline is given again with each
    // colour.
    label->setStyleSheet(QStringLiteral("color: %1; text-decoration: underline;").arg(QLatin1String(colour)));
}
} // namespace

TAboutBox::TAboutBox(TData& data, QWidget* parent) : QDialog(parent), m_data(data)
{
    setObjectName(kSection);
    setWindowTitle(QStringLiteral("About"));
    // The 20 is the outer layout's margin of 10 on both sides, which leaves 392 by 278 for the
    // panels.
    resize(392 + 20, 278 + 20);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto* grid = new QGridLayout(Panel1);
    ProgramIcon = MakeLabel(Panel1, "ProgramIcon", QString());
    ProgramIcon->setFixedSize(70, 70);
    ProgramIcon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(70, 70));
    ProductName = MakeLabel(Panel1, "ProductName", QStringLiteral("Kestrin"));
    Version = MakeLabel(Panel1, "Version", QStringLiteral("Version"));
    Comments = MakeLabel(Panel1, "Comments",
                         QStringLiteral("Programs, sets up and tests navigators of the Q80 series over a serial line."));
    Comments->setWordWrap(true);
    Http = MakeLabel(Panel1, "Http", QString());
    SetLinkColour(Http, "blue");
    // A QLabel has no signal for a plain click or for the mouse entering, so its events are
    // watched here.
    Http->installEventFilter(this);
    CreationTime = MakeLabel(Panel1, "CreationTime", QString());
    Author = MakeLabel(Panel1, "Author", QStringLiteral("The Kestrin developers"));
    Notice = MakeLabel(Panel1, "Notice", QStringLiteral("Kestrin is a workbench for the Q80 navigators."));
    Notice->setWordWrap(true);
    grid->addWidget(ProgramIcon, 0, 0, 3, 1, Qt::AlignTop);
    grid->addWidget(ProductName, 0, 1);
    grid->addWidget(Version, 1, 1);
    grid->addWidget(CreationTime, 2, 1);
    grid->addWidget(Comments, 3, 0, 1, 2);
    grid->addWidget(Http, 4, 0, 1, 2);
    grid->addWidget(Author, 5, 0, 1, 2);
    grid->addWidget(Notice, 6, 0, 1, 2);
    grid->setRowStretch(7, 1);
    outer->addWidget(Panel1, 1);
    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    auto* bottom = new QHBoxLayout(Panel2);
    bottom->setContentsMargins(0, 10, 0, 2);
    OKButton = new QPushButton(QStringLiteral("OK"), Panel2);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setDefault(true);
    bottom->addStretch();
    bottom->addWidget(OKButton);
    // 12 is the sum of the bottom layout's margins, 10 above the button and 2 below.
    Panel2->setFixedHeight(OKButton->sizeHint().height() + 12);
    outer->addWidget(Panel2);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    const QStringList v = ProgramVersionParts();
    // Without a full version the label keeps the bare word it was made with.
    if (!v.isEmpty())
        Version->setText(QStringLiteral("Version of program %1.%2.%3.%4").arg(v[0], v[1], v[2], v[3]));
    CreationTime->setText(QStringLiteral("Created at ") + BuildDateText() + QStringLiteral(" in ") + BuildTimeText());
    Http->setText(Address());
}

TAboutBox::~TAboutBox() = default;

QString TAboutBox::Address() const
{
    const IniFile* ini = m_data.Settings();
    // With no settings or no key the address is empty: the label shows nothing and a click on it
    // does nothing.
    return ini ? ini->ReadString(kSection, QStringLiteral("Http"), QString()) : QString();
}

void TAboutBox::HttpClick()
{
    // Another scheme (a file, a program) is not run from here.
    const QString address = Http->text().trimmed();
    // The text on show is what is opened; the setting is not read again.
    if (IsWebAddress(address) && UrlOpener)
        UrlOpener(QUrl(address, QUrl::StrictMode));
}

void TAboutBox::HttpMouseEnter()
{
    SetLinkColour(Http, "red");
    Http->setCursor(Qt::PointingHandCursor);
}

void TAboutBox::HttpMouseLeave()
{
    SetLinkColour(Http, "blue");
    Http->unsetCursor();
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Http) {
        switch (event->type()) {
        case QEvent::Enter:
            HttpMouseEnter();
            break;
        case QEvent::Leave:
            HttpMouseLeave();
            break;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                HttpClick();
            break;
        default:
            break;
        }
    }
    // The label's events are only watched, not consumed, so the label still gets them.
    return QDialog::eventFilter(watched, event);
}
