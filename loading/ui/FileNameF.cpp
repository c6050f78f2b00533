/*
 * Builds and runs a small fixed-height dialog whose caller sets the upper line and the edit field
 * before showing it and reads the field afterwards. Captions are fetched at each show, and one
 * placement routine lays out the children whenever the width or the captions may have changed. The
 * upper line shortens its own text as it paints, so its stored text stays whole.
 */
#include "loading/ui/FileNameF.h"

#include "library/Textsu.h"
#include "library/ui/TextControls.h"

#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>

namespace {
// The button row is placed from this constant, so the fixed height and the layout must change
// together.
constexpr int FormHeight = 139;
constexpr int ButtonGap = 24;
} // namespace

QString TElidedLabel::ShownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void TElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), ShownText(),
                          foregroundRole());
}

bool TElidedLabel::event(QEvent* event)
{
    // Worked out just before the tip shows, as the width may have changed; a text that fits gets
    // no tip.
    if (event->type() == QEvent::ToolTip)
        setToolTip(ShownText() == text() ? QString() : text());
    return QLabel::event(event);
}

TFileNameForm::TFileNameForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FileNameForm"));
    setModal(true);
    setFixedHeight(FormHeight);
    setMinimumWidth(211);
    resize(360, FormHeight);
    OldNameValue = new TElidedLabel(this);
    OldNameValue->setObjectName(QStringLiteral("OldNameValue"));
    OldNameValue->setGeometry(12, 10, width() - 24, 20);
    NameEdit = new QLineEdit(this);
    NameEdit->setObjectName(QStringLiteral("NameEdit"));
    OkBtn = new QPushButton(QStringLiteral("Ok"), this);
    OkBtn->setObjectName(QStringLiteral("OkBtn"));
    OkBtn->setDefault(true);
    OkBtn->setAutoDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->setAutoDefault(false);
    connect(OkBtn, &QPushButton::clicked, this, [this] { done(1); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { done(2); });
    placeButtons();
}

void TFileNameForm::showEvent(QShowEvent* event)
{
    // The captions come first: the button width follows from Cancel's size hint.
    setWindowTitle(kestrin::Texts.Text(826));
    kestrin::SetButtonCaption(OkBtn, 0, 827);
    kestrin::SetButtonCaption(CancelBtn, 0, 828);
    placeButtons();
    QDialog::showEvent(event);
    NameEdit->setFocus();
}

void TFileNameForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    placeButtons();
}

void TFileNameForm::placeButtons()
{
    const int w = width();
    OldNameValue->setGeometry(12, 10, w - 24, 20);
    NameEdit->setGeometry(12, 36, w - 24, 24);
    // Both buttons take Cancel's width, at least 75. At w = 360 and width 75, Cancel starts at 261
    // and Ok at 162.
    const int buttonWidth = qMax(CancelBtn->sizeHint().width(), 75);
    const int top = FormHeight - 12 - 28;
    CancelBtn->setGeometry(w - buttonWidth - ButtonGap, top, buttonWidth, 28);
    OkBtn->setGeometry(CancelBtn->x() - ButtonGap - buttonWidth, top, buttonWidth, 28);
}
