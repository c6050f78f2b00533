// The editor controls of a bound node's attributes: one per tunes node of its
// template, placed on the attribute panel or on the tree, with the buttons of
// the file edits, and the checks and saves over a template node's editors.

#include "library/Conversions.h"
#include "library/MessagesSystem.h"
#include "library/Paths.h"
#include "library/Textsu.h"
#include "parameters/ui/ValueEditors.h"
#include "platform/TextCodec.h"
#include "scripts/Script.h"
#include "scripts/ScriptParameter.h"
#include "scripts/ScriptProjectFiles.h"
#include "scripts/ScriptTmplItem.h"
#include "scripts/ui/ScriptAttributePanel.h"
#include "scripts/ui/ScriptEditorSeams.h"
#include "scripts/ui/ScriptsEditorF.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QTreeWidget>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace kestrin {

namespace {

// The editors stand for the node edited: their boxes are about it.
int NodeBox(const QString& text, const QString& caption, unsigned flags)
{
    return MessagesSystem.MessageBox(text, caption, flags, EditedNodeBond());
}

// Controls without a placement of their own flow down their parent.
constexpr int FlowGap = 4;
constexpr int FlowLeft = 8;

QString FolderPrefix(const QString& folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

// Null when there is no control or it is another kind of widget, so callers test the result.
QLineEdit* LineEdit(const SCRIPT_PARAMETER& p)
{
    return qobject_cast<QLineEdit*>(p.Control());
}

QString DeviceFolder(const SCRIPT_PARAMETER& p)
{
    CScriptProjectPaths* paths = ScriptProjectPaths();
    if (!paths)
        return QString();
    QString folder = p.ExtraCode == SO_WAVE_FILE ? paths->WavePath(true) : paths->TxtPath(true);
    if (!folder.startsWith(u'/'))
        folder.prepend(u'/');
    // The leading slash is added even to an empty folder, which becomes "/". Only a project
    // without paths gives an empty result.
    return folder;
}

QString PcFolder(const SCRIPT_PARAMETER& p)
{
    CScriptProjectPaths* paths = ScriptProjectPaths();
    if (!paths)
        return QString();
    return p.ExtraCode == SO_WAVE_FILE ? paths->WavePath(false) : paths->TxtPath(false);
}

// The device path as the edit shows it: relative to the kind's folder when
// it lies inside it.
QString ShownPath(const QString& value, QString folder)
{
    if (value.isEmpty() || folder.isEmpty())
        return value;
    // Device paths come with and without the leading "/" (the files tree
    // gives them without).
    if (value.startsWith(u'/') && !folder.startsWith(u'/'))
        folder.prepend(u'/');
    else if (!value.startsWith(u'/') && folder.startsWith(u'/'))
        folder.remove(0, 1);
    // The closing slash keeps a folder "snd" from matching "sndold/a.wav". For the value
    // "snd/a.wav" and the folder "/snd", the folder first loses its slash, the base is "snd/" and
    // "a.wav" is shown.
    const QString base = FolderPrefix(folder);
    if (value.startsWith(base, Qt::CaseInsensitive))
        return value.mid(base.size());
    return value;
}

// The edit's text as a device path inside the project, or nothing.
std::optional<QString> ResolvedDevicePath(const SCRIPT_PARAMETER& p, const QString& text)
{
    // Callers must tell two results apart: an empty string means that no file is named, which is
    // valid, while nullopt means that the text does not lead to a project file.
    if (text.isEmpty())
        return QString();
    // Undoes ShownPath(): a relative text is taken from the same device folder that was cut off
    // for display.
    const std::optional<QString> absolute = MakeAbsolutePath(text, DeviceFolder(p), PathFlagsSlash);
    if (!absolute || ResolveProjectFile(toCp1251(*absolute)).isEmpty())
        return std::nullopt;
    return absolute;
}

QAction* AddButton(QLineEdit* edit, const char* name, QStyle::StandardPixmap icon, short hint)
{
    auto* action = new QAction(edit->style()->standardIcon(icon), Texts.Text(hint), edit);
    action->setObjectName(QLatin1String(name));
    edit->addAction(action, QLineEdit::TrailingPosition);
    return action;
}

// Double clicks and drops from the files tree on a file or eventlist edit.
class CFileEditFilter : public QObject {
public:
    CFileEditFilter(SCRIPT_PARAMETER* p, QObject* parent) : QObject(parent), m_p(p) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonDblClick:
            m_p->ExtraCode == SO_EVENTLIST ? m_p->ChooseEventlist() : m_p->SelectFile();
            // Consumed, so the edit does not also select a word on the double click.
            return true;
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (!m_p->OnDragOver(drop->source())) {
                // A refused drag is consumed as well; otherwise the edit's own handling could
                // insert dragged text.
                drop->ignore();
                return true;
            }
            if (event->type() == QEvent::Drop) {
                m_p->OnDragDrop(drop->source());
                drop->setDropAction(Qt::CopyAction);
            }
            drop->acceptProposedAction();
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    // Not owned. The filter is a child of the edit, so the parameter must live as long as the edit
    // does.
    SCRIPT_PARAMETER* m_p;
};

void ApplyFont(QWidget* w, CScriptTmplItem* owner)
{
    QFont f = w->font();
    // fontSize is a difference in points, not a size: 9 with -2 gives 7, and 9 with -12 is held at
    // 1, since Qt needs a size above zero.
    if (owner->fontSize != 0)
        f.setPointSize(std::max(1, f.pointSize() + owner->fontSize));
    f.setBold(owner->bold);
    f.setItalic(owner->italic);
    f.setUnderline(owner->underline);
    w->setFont(f);
    // A color with anything in its top byte is no plain RGB value and keeps the palette. Otherwise
    // red is the lowest byte: 0x0000FF is red and 0xFF0000 is blue.
    if (owner->textColor != ScriptColorWindowText && !(owner->textColor & 0xFF000000u)) {
        QPalette pal = w->palette();
        const uint32_t c = owner->textColor;
        pal.setColor(QPalette::WindowText, QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)));
        pal.setColor(QPalette::Text, pal.color(QPalette::WindowText));
        w->setPalette(pal);
    }
}

// Puts a control where the template says; a negative coordinate or size means not given. A parent
// with a layout decides by itself, so placement values are ignored there and nextTop does not
// move.
void Place(QWidget* w, const SCRIPT_PARAMETER& p, QWidget* parent, int& nextTop)
{
    if (QLayout* layout = parent->layout()) {
        layout->addWidget(w);
        return;
    }
    const int left = p.controlLeft >= 0 ? p.controlLeft : FlowLeft;
    const int top = p.controlTop >= 0 ? p.controlTop : nextTop;
    // A caption cut short says nothing: a button is at least as wide as it.
    int width = p.controlWidth >= 0 ? p.controlWidth : w->width();
    if (p.controlWidth < 0 && qobject_cast<QAbstractButton*>(w))
        width = std::max(width, w->sizeHint().width());
    const int height = p.controlHeight >= 0 ? p.controlHeight : w->height();
    w->setGeometry(left, top, width, height);
    // Placed controls push the flow down too, and it never moves back up: a top of 4 and a height
    // of 22 make the next top 30.
    nextTop = std::max(nextTop, top + height + FlowGap);
}

// Walks the template depth first, loading, building and placing one editor per tunes node. nextTop
// is the running bottom of the flow in this parent and is shared with the nested calls that use
// the same parent.
void ShowEditors(CScriptTmplItem* t, CScriptBaseItem* node, QWidget* parent, int placement, int& nextTop)
{
    for (CScriptBaseItem* c = t->GetFirstChild(); c; c = c->GetNext()) {
        if (!CScriptTmplItem::IsTunesNode(c))
            continue;
        auto* tunes = static_cast<CScriptTmplItem*>(c);
        SCRIPT_PARAMETER* p = tunes->Parameter();
        // Placement 2 takes the parameters meant for the tree and 3 takes all of them; other
        // values take those for the panel. Children are always walked with 3, so they follow their
        // parent wherever it went.
        if (placement != 3 && p->showOnTree != (placement == 2))
            continue;
        // A value that does not read leaves the control empty.
        p->LoadValueFromScript(node);
        // Must follow the load: a control kept from an earlier call is refilled from the
        // parameter's value.
        QWidget* w = p->CreateEditor(parent);
        if (!w)
            continue;
        Place(w, *p, parent, nextTop);
        if (p->Style == psLabel)
            continue;
        if (p->Style == psGroup || p->Style == psRadioGroup || p->Style == psCheckGroup) {
            // The first child starts lower in a group box, to clear its title.
            int inner = qobject_cast<QGroupBox*>(w) ? 20 : FlowGap;
            ShowEditors(tunes, node, w, 3, inner);
            if (w->layout()) {
                // A box that lays out its items is as large as they need.
                const QSize hint = w->sizeHint();
                w->resize(p->controlWidth >= 0 ? w->width() : std::max(w->width(), hint.width()),
                          p->controlHeight >= 0 ? w->height() : std::max(w->height(), hint.height()));
            } else if (p->controlHeight < 0) {
                // Without a layout the group is sized after its children are placed. It only
                // grows, so it never falls below the size Place() gave it.
                const QRect used = w->childrenRect();
                w->resize(std::max(w->width(), used.right() + FlowLeft), std::max(w->height(), used.bottom() + FlowLeft));
            }
            // Place() counted the group before it grew. QRect's bottom is top + height - 1, hence
            // the 1: a top of 4 and a height of 60 give 63, and the next top is 68.
            if (!parent->layout())
                nextTop = std::max(nextTop, w->geometry().bottom() + 1 + FlowGap);
        } else {
            // Children of anything but a group become its neighbors on the same parent and
            // continue the same flow.
            ShowEditors(tunes, node, parent, 3, nextTop);
        }
    }
}

template <class F>
void ForEachTunes(CScriptTmplItem* t, const F& f)
{
    for (CScriptBaseItem* c = t->GetFirstChild(); c; c = c->GetNext())
        if (CScriptTmplItem::IsTunesNode(c)) {
            // The node comes before its descendants.
            f(static_cast<CScriptTmplItem*>(c));
            ForEachTunes(static_cast<CScriptTmplItem*>(c), f);
        }
}

// A box captioned with the parameter's name.
void ParameterBox(const SCRIPT_PARAMETER& p, const QString& text)
{
    NodeBox(text, p.GetName(), MB_ICONERROR);
}

bool TakesNoValue(const SCRIPT_PARAMETER& p)
{
    return p.Style == psGroup || p.Style == psLabel;
}

// The text the user typed that is written into the route as it stands: an
// edit's, or a combo box's own text that is none of its entries.
std::optional<QString> TypedValue(const SCRIPT_PARAMETER& p)
{
    QWidget* w = p.Control();
    // isHidden() asks whether the control itself was hidden, so an editor on a panel not yet shown
    // still counts.
    if (p.Type != ptStr || !w || !w->isEnabled() || w->isHidden())
        return std::nullopt;
    if (auto* edit = qobject_cast<QLineEdit*>(w); edit && p.Style == psEdit)
        return edit->text();
    auto* combo = qobject_cast<QComboBox*>(w);
    if (!combo || p.Style != psCombo || !p.FreeEditingText || !combo->isEditable())
        return std::nullopt;
    const int index = combo->currentIndex();
    // Text equal to the current entry is a choice from the list, not something typed.
    if (index >= 0 && combo->currentText() == combo->itemText(index))
        return std::nullopt;
    return combo->currentText();
}

} // namespace

bool SCRIPT_PARAMETER::IsFileEdit() const
{
    return Style == psEdit && (ExtraCode == SO_WAVE_FILE || ExtraCode == SO_TEXT_FILE);
}

// Builds the control on the first call; later calls refill the one that exists. The buttons,
// filter and connections are therefore added once per widget.
QWidget* SCRIPT_PARAMETER::CreateEditor(QWidget* parent)
{
    if (!parent)
        return nullptr;
    QWidget* w = Control();
    if (!w) {
        w = EDITING_PARAMETER::CreateEditor(parent);
        if (!w)
            return nullptr;
        // Stored before the steps below, because LineEdit() and ReloadEditingValue() reach the
        // widget through Control().
        control = w;
        w->setObjectName(QString::fromLatin1(m_owner->GetName()));
        if (QLineEdit* edit = LineEdit(*this); edit && Style == psEdit
            && (IsFileEdit() || ExtraCode == SO_EVENTLIST)) {
            QAction* select = AddButton(edit, "SelectButton", QStyle::SP_DirOpenIcon, 662);
            // The edit is the connection's context, so the connection ends with the edit.
            QObject::connect(select, &QAction::triggered, edit, [this] {
                ExtraCode == SO_EVENTLIST ? ChooseEventlist() : SelectFile();
            });
            edit->installEventFilter(new CFileEditFilter(this, edit));
            if (ExtraCode == SO_WAVE_FILE) {
                // Typing is barred, so a sound is set by button, double click or drop. The filter
                // sees a drop before the read-only edit could refuse it.
                edit->setReadOnly(true);
                edit->setAcceptDrops(true);
                QObject::connect(AddButton(edit, "PlayButton", QStyle::SP_MediaPlay, 663), &QAction::triggered, edit,
                                 [this] { PlayFile(); });
                QObject::connect(AddButton(edit, "StopButton", QStyle::SP_MediaStop, 664), &QAction::triggered, edit,
                                 [] { StopPlaying(); });
            } else if (ExtraCode == SO_TEXT_FILE) {
                edit->setAcceptDrops(true);
                QObject::connect(AddButton(edit, "EditButton", QStyle::SP_FileDialogDetailedView, 665),
                                 &QAction::triggered, edit, [this] { EditFile(); });
            }
            // textEdited comes from the user's typing and not from setText(), so refilling the
            // edit marks nothing changed. Code that sets a new path must call OnEditChange()
            // itself.
            QObject::connect(edit, &QLineEdit::textEdited, edit, [this] { OnEditChange(); });
        }
        // clicked, too, is not sent when code sets the check mark.
        if (Style == psCheck || Style == psRadio)
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                QObject::connect(b, &QAbstractButton::clicked, b, [this] { OnCheckRadioWasClick(true); });
        ApplyFont(w, m_owner);
        // Showing the value marks nothing changed.
        const uint8_t state = State;
        if (IsFileEdit())
            ReloadEditingValue();
        State = state;
    } else {
        const uint8_t state = State;
        ReloadEditingValue();
        State = state;
    }
    w->setVisible(visible);
    // Without the subtree: ShowEditors() reaches the children after this, and each updates itself
    // when its own editor is made.
    UpdateEditorState(false);
    return w;
}

bool SCRIPT_PARAMETER::ReloadEditingValue()
{
    QWidget* w = Control();
    if (!w)
        return false;
    if (IsFileEdit()) {
        if (QLineEdit* edit = LineEdit(*this)) {
            // The parameter holds the whole device path, the edit only the part below its folder.
            edit->setText(ShownPath(GetTextValue(), DeviceFolder(*this)));
            RefreshButtons();
            return true;
        }
    }
    return EDITING_PARAMETER::ReloadEditingValue(w);
}

// Tests what the control holds now and changes neither the parameter nor the node; quiet only
// leaves out the boxes. A missing control, a group or a label passes.
bool SCRIPT_PARAMETER::CheckEditorValue(bool quiet)
{
    QWidget* w = Control();
    if (!w || TakesNoValue(*this))
        return true;
    // A route holds Windows-1251 only, and a value ends at whitespace or ">"
    // and is read without the control bytes it starts with.
    if (const std::optional<QString> text = TypedValue(*this)) {
        if (!CanEncodeCp1251(*text)) {
            if (!quiet)
                ParameterBox(*this, NotCp1251Message());
            return false;
        }
        // So "a b" and "a>b" are refused, while an empty text passes this test.
        if (text->contains(u'>') || std::any_of(text->begin(), text->end(), [](QChar c) { return IsSpaceChar(c); })
            || (!text->isEmpty() && text->front().unicode() <= 32)) {
            if (!quiet)
                ParameterBox(*this, Texts.Format(647, fromCp1251(NamePath())));
            return false;
        }
    }
    if (!IsFileEdit())
        return EDITING_PARAMETER::CheckEditorValue(w, quiet);
    QLineEdit* edit = LineEdit(*this);
    // An empty edit gives an empty path and passes, since naming no file is allowed.
    const std::optional<QString> path = ResolvedDevicePath(*this, edit ? edit->text() : QString());
    if (!path) {
        if (!quiet)
            ParameterBox(*this, Texts.Text(651));
        return false;
    }
    // Counts the bytes of the whole device path, not of the shorter text shown: "a.wav" kept as
    // "/snd/a.wav" needs 10.
    if (uint32_t(toCp1251(*path).size()) > Size) {
        if (!quiet)
            ParameterBox(*this, Texts.Text(284));
        return false;
    }
    return true;
}

// Moves the control's content into the parameter; SaveValueToScript() then takes it on to the
// node.
bool SCRIPT_PARAMETER::SaveValue()
{
    QWidget* w = Control();
    if (!w || TakesNoValue(*this))
        return true;
    if (!IsFileEdit()) {
        if (!EDITING_PARAMETER::SaveValue(w))
            return false;
        // No longer PS_CHANGED, so SaveParameterEditors() passes this editor by until the user
        // edits it again.
        State = PS_FROM_FILE;
        return true;
    }
    QLineEdit* edit = LineEdit(*this);
    const std::optional<QString> path = ResolvedDevicePath(*this, edit ? edit->text() : QString());
    // Tests the path again without a box, so a save that was not preceded by CheckEditorValue()
    // cannot store a path that does not resolve or fit.
    if (!path || uint32_t(toCp1251(*path).size()) > Size || !SetTextValue(*path))
        return false;
    State = PS_FROM_FILE;
    return true;
}

// IsEnabled() decides whether the control is shown at all, IsActive() whether a shown one can be
// used or is greyed out.
void SCRIPT_PARAMETER::UpdateEditorState(bool subtree)
{
    if (QWidget* w = Control()) {
        const bool shown = IsEnabled();
        w->setVisible(shown && visible);
        if (shown)
            w->setEnabled(IsActive());
    }
    if (!subtree || !Owner)
        return;
    // Collected first, because the owner keeps the position of its FirstInGroup() and
    // NextInGroup() walk, and the nested calls start walks of their own.
    QList<SCRIPT_PARAMETER*> children;
    for (EDITING_PARAMETER* c = Owner->FirstInGroup(ID); c; c = Owner->NextInGroup())
        children << static_cast<SCRIPT_PARAMETER*>(c);
    for (SCRIPT_PARAMETER* c : children)
        c->UpdateEditorState(true);
}

void SCRIPT_PARAMETER::OnCheckRadioWasClick(bool propagate)
{
    auto* b = qobject_cast<QAbstractButton*>(Control());
    if (Style != psCheck && Style != psRadio) {
        ReportInternalError("%s: Style=%d", "SCRIPT_PARAMETER::OnCheckRadioWasClick", int(Style));
        return;
    }
    if (b) {
        const uint32_t checked = b->isChecked() ? 1 : 0;
        // Marks a change only when the check mark really differs, so a click on a radio already
        // chosen does not make the parameter count as edited.
        if (checked != GetChecked()) {
            SetChecked(checked);
            MarkChanged();
        }
    }
    // Radios straight under the node (no group ID) are one group as well.
    if (Style == psRadio && propagate && Owner) {
        // Qt clears the other radio without a clicked signal, so the group is told here. With A
        // checked, a click on B sets B to 1, then A finds its button off and goes from 1 to 0, and
        // both are marked changed.
        QList<SCRIPT_PARAMETER*> group;
        for (EDITING_PARAMETER* c = Owner->FirstInGroup(uint32_t(GroupID)); c; c = Owner->NextInGroup())
            group << static_cast<SCRIPT_PARAMETER*>(c);
        // Passes false, or the radios of a group would call one another without end.
        for (SCRIPT_PARAMETER* other : group)
            if (other != this && other->Style == psRadio)
                other->OnCheckRadioWasClick(false);
    }
    // What the children may do depends on this check mark, so they are updated after it is stored.
    // This also runs for the radio that was just switched off.
    if (DisableChildren != 0 && Owner) {
        QList<SCRIPT_PARAMETER*> children;
        for (EDITING_PARAMETER* c = Owner->FirstInGroup(ID); c; c = Owner->NextInGroup())
            children << static_cast<SCRIPT_PARAMETER*>(c);
        for (SCRIPT_PARAMETER* c : children)
            c->UpdateEditorState(true);
    }
}

// The file on this computer that the edit names, or an empty string when the edit is empty, does
// not resolve or is no file edit.
QString SCRIPT_PARAMETER::GetFilePath() const
{
    QLineEdit* edit = LineEdit(*this);
    if (!IsFileEdit() || !edit)
        return QString();
    const std::optional<QString> device = ResolvedDevicePath(*this, edit->text());
    return device && !device->isEmpty() ? ResolveProjectFile(toCp1251(*device)) : QString();
}

void SCRIPT_PARAMETER::RefreshButtons()
{
    // The buttons follow the edit alone, whatever its text.
    if (QLineEdit* edit = LineEdit(*this))
        for (QAction* a : edit->actions())
            a->setEnabled(edit->isEnabled());
}

void SCRIPT_PARAMETER::OnEditChange()
{
    RefreshButtons();
    MarkChanged();
}

// Takes only a resource file dragged from the form's own files tree, and only one that
// AcceptsFile() allows. The file is the tree's current one, not something read from the drag data.
bool SCRIPT_PARAMETER::OnDragOver(const QObject* source) const
{
    TScriptsEditorForm* form = ScriptsEditorForm();
    if (!form || !source || source != form->FilesTree || !LineEdit(*this)
        || !TScriptsEditorForm::IsResourceFile(form->CurrentResource()))
        return false;
    const QString file = form->GetCurrentResourceDevicePath();
    return !file.isEmpty() && AcceptsFile(file);
}

bool SCRIPT_PARAMETER::OnDragDrop(const QObject* source)
{
    QLineEdit* edit = LineEdit(*this);
    // OnDragOver() has already refused a missing line edit, so edit is not null after it.
    if (!OnDragOver(source) || !edit->isEnabled())
        return false;
    edit->setText(ShownPath(ScriptsEditorForm()->GetCurrentResourceDevicePath(), DeviceFolder(*this)));
    // setText() sends no textEdited, so the change is reported by hand.
    OnEditChange();
    return true;
}

void SCRIPT_PARAMETER::SelectFile()
{
    TScriptsEditorForm* form = ScriptsEditorForm();
    QLineEdit* edit = LineEdit(*this);
    if (!form || !edit)
        return;
    // These editors go with the node or the template read again.
    const CBoxBond bond = form->BoxBond(ABOUT_NODE);
    const QString chosen = form->SelectFile(ExtraCode == SO_WAVE_FILE ? SFK_WAVE : SFK_TEXT, GetFilePath());
    // Tested before anything else is touched: with a broken bond, this parameter and the edit may
    // be gone.
    if (bond.IsBroken())
        return;
    RefreshButtons();
    if (chosen.isEmpty())
        return;
    // Only a file below the kind's folder can be named by the edit. With the folder "/p/wav",
    // "/p/wav/a/b.wav" becomes "a/b.wav"; a file elsewhere is ignored and the old text stays.
    const QString base = FolderPrefix(PcFolder(*this));
    if (!chosen.startsWith(base))
        return;
    edit->setText(chosen.mid(base.size()));
    OnEditChange();
}

void SCRIPT_PARAMETER::PlayFile()
{
    const QString path = GetFilePath();
    // Opened only to find out whether it can be read, so that the box can give the system's
    // reason; the player opens the path by itself.
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly)) {
        NodeBox(Texts.FormatLastError(643, path.isEmpty() ? LineEdit(*this)->text() : path), Texts.Text(3), MB_ICONWARNING);
        return;
    }
    f.close();
    // Interrupts a sound that is already playing rather than being refused because of it.
    if (!ScriptSound().Play(path, true))
        NodeBox(Texts.FormatLastError(643, path), Texts.Text(3), MB_ICONWARNING);
}

void SCRIPT_PARAMETER::StopPlaying()
{
    // Stops whatever plays, whichever parameter started it, as there is one sound for all.
    ScriptSound().Stop();
}

void SCRIPT_PARAMETER::EditFile()
{
    // Taken before the boxes, which may see the editors go; nothing of this parameter is read
    // after the question.
    const QString path = GetFilePath();
    if (path.isEmpty()) {
        ParameterBox(*this, Texts.Text(651));
        return;
    }
    if (!QFileInfo::exists(path)) {
        if (NodeBox(Texts.Format(644), Texts.Text(3), MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
        // The result is not needed: if the folder could not be made, the open below fails and
        // reports it.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        // NewOnly fails on an existing file, so one that appeared while the question was open is
        // not emptied.
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            NodeBox(Texts.FormatLastError(645, path), Texts.Text(5), MB_ICONERROR);
            return;
        }
    }
    // Cleared so that an old error is not reported as this one; ENOENT stands in when the opener
    // leaves errno at zero.
    errno = 0;
    if (!ScriptFileOpener().Edit(path))
        ReportSystemError(uint32_t(errno ? errno : ENOENT));
}

void SCRIPT_PARAMETER::ChooseEventlist()
{
    QLineEdit* edit = LineEdit(*this);
    CScriptBaseItem* document = node ? node->GetDocument() : nullptr;
    if (!edit || !document)
        return;
    const QList<QByteArray> names = CollectEventlistNames(document);
    // Without eventlists there is nothing to choose from, so no empty menu opens.
    if (names.isEmpty())
        return;
    QMenu popup;
    QString chosen;
    for (const QByteArray& name : names) {
        const QString text = fromCp1251(name);
        // Each entry writes its own copy of the text into chosen, which stays empty when the menu
        // is dismissed.
        QObject::connect(popup.addAction(text), &QAction::triggered, &popup, [&chosen, text] { chosen = text; });
    }
    auto* panels = dynamic_cast<CScriptAttributePanels*>(ScriptEditorUi());
    // The menu's loop may see these editors go with their node.
    const CBoxBond bond = EditedNodeBond();
    // An installed runner answers the menu in place of exec(), which would wait for the user.
    if (panels && panels->popupRunner)
        panels->popupRunner(popup);
    else
        popup.exec(QCursor::pos());
    // The bond is tested before edit is used again, since the edit may have gone while the menu
    // was open.
    if (chosen.isEmpty() || bond.IsBroken())
        return;
    edit->setText(chosen);
    OnEditChange();
}

// ---- a template node's editors ----

void CScriptTmplItem::ShowParameterEditors(CScriptBaseItem* scriptNode, QWidget* parent, int placement)
{
    if (!scriptNode || !parent)
        return;
    // Starts below the lowest control already shown on the parent, so that the editors do not
    // cover it; hidden ones take no room.
    int top = FlowGap;
    for (QWidget* w : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (!w->isHidden())
            top = std::max(top, w->geometry().bottom() + 1 + FlowGap);
    ShowEditors(this, scriptNode, parent, placement, top);
}

// Checks this node's direct children and then, through itself, each child's own. The radio counts
// are local, so every level is a group of its own. It stops at the first failure, so the user sees
// one box at a time.
bool CScriptTmplItem::CheckParameterEditors(bool quiet)
{
    bool radios = false;
    int selected = 0;
    for (CScriptBaseItem* c = GetFirstChild(); c; c = c->GetNext()) {
        if (!IsTunesNode(c))
            continue;
        auto* t = static_cast<CScriptTmplItem*>(c);
        SCRIPT_PARAMETER* p = t->Parameter();
        // Only what the user edited is his to answer for: an untouched value
        // or a greyed-out control never keeps him on the node.
        const bool asked = p->State == PS_CHANGED && p->Control() && p->Control()->isEnabled();
        if (p->Style == psRadio && p->Control()) {
            // A group the user can answer must be answered; a greyed-out one
            // cannot be.
            if (p->IsActive() && p->Control()->isEnabled())
                radios = true;
            // Checked radios count even when greyed out or untouched, so a second one fails the
            // group.
            if (p->GetChecked() != 0 && ++selected > 1) {
                if (!quiet)
                    NodeBox(Texts.Format(649), Texts.Text(3), MB_ICONERROR);
                return false;
            }
        }
        // The children are checked even when this editor was not asked, since the user may have
        // edited only them.
        if ((asked && !p->CheckEditorValue(quiet)) || !t->CheckParameterEditors(quiet))
            return false;
    }
    // Three usable radios with none checked fail here; the same three greyed out leave radios
    // false and pass.
    if (radios && selected == 0) {
        if (!quiet)
            NodeBox(Texts.Format(650), Texts.Text(3), MB_ICONERROR);
        return false;
    }
    return true;
}

// Writes the edited values to the node in template order and stops at the first failure, with the
// earlier ones already written. CheckParameterEditors() is the place to find bad input beforehand.
bool CScriptTmplItem::SaveParameterEditors()
{
    for (CScriptBaseItem* c = GetFirstChild(); c; c = c->GetNext()) {
        if (!IsTunesNode(c))
            continue;
        auto* t = static_cast<CScriptTmplItem*>(c);
        SCRIPT_PARAMETER* p = t->Parameter();
        // Skips the children as well, so nothing below an inactive parameter is written.
        if (!p->IsActive())
            continue;
        // An untouched editor writes nothing: its value is the node's already,
        // and a later editor of the same attribute would be undone by it.
        if (p->State == PS_CHANGED && (!p->SaveValue() || !p->SaveValueToScript()))
            return false;
        // A label's children are never shown, so never loaded for this node.
        if (p->Style != psLabel && !t->SaveParameterEditors())
            return false;
    }
    return true;
}

void CScriptTmplItem::ForgetParameterEditors()
{
    // Drops the pointers and deletes no widget. With them cleared, the next ShowParameterEditors()
    // builds new controls instead of refilling old ones.
    ForEachTunes(this, [](CScriptTmplItem* t) { t->Parameter()->control = nullptr; });
}

} // namespace kestrin
