/*
 * Hands the scripts editor its outside services: each accessor returns the object installed by its
 * setter or, while that pointer is null, a default kept for the run. The name form and the
 * editor's other modal windows go through RunScriptModal(), which turns any answer into -1 once
 * the bond is broken. The setters store plain pointers and take no ownership, so an installed
 * object must outlive its use or be replaced by null first. The scripted methods at the end log
 * each request and answer from data prepared beforehand.
 */
#include "scripts/ui/ScriptEditorSeams.h"
#include "library/ui/BoundDialog.h"

#include "loading/ui/FileNameF.h"

#include <QApplication>
#include <QAudioOutput>
#include <QDesktopServices>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QPointer>
#include <QProcess>
#include <QUrl>

#include <cerrno>
#include <memory>

namespace kestrin {

namespace {

class CNoMainWindow final : public IScriptEditorHost {
public:
    void SetCaptionPart(QWidget*, const QString&) override {}
    void ShowCheckReport(const QString&, const QString&, int, int) override {}
};

// The device files' name dialog, one for the run: the program's when it
// made one, else one of our own.
class CFileNameFormDialog final : public IScriptNameDialog {
public:
    bool Ask(const QString& label, QString& name, int maxLength, const CBoxBond& bond) override
    {
        TFileNameForm& form = Form();
        form.OldNameValue->setText(label);
        // Set before the text, because QLineEdit cuts a text to the limit in force: with a limit
        // of 8, a proposal of 10 characters shows its first 8. Zero or less means no limit.
        form.NameEdit->setMaxLength(maxLength > 0 ? maxLength : NoLimit);
        form.NameEdit->setText(name);
        const int result = RunScriptModal(form, bond);
        // The form is shared and outlives this call, so this caller's limit must not stay on it.
        form.NameEdit->setMaxLength(NoLimit);
        // Only 1, QDialog's accepted code, takes the name; a cancel and the -1 of a broken bond
        // leave the caller's string untouched.
        if (result != 1)
            return false;
        name = form.NameEdit->text();
        return true;
    }

private:
    static constexpr int NoLimit = 32767;
    TFileNameForm& Form()
    {
        // A form found or made earlier is reused while it lives; the search runs again only once
        // the pointer reads null.
        if (!m_form)
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* form = qobject_cast<TFileNameForm*>(w))
                    m_form = form;
        if (!m_form) {
            m_form = new TFileNameForm;
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, m_form, &QObject::deleteLater);
        }
        return *m_form;
    }
    // Guarded, since the program may delete its own form; the pointer then turns null instead of
    // dangling.
    QPointer<TFileNameForm> m_form;
};

// Qt Multimedia's player: one sound at a time, busy until it ends or fails.
class CQtSound final : public IScriptSound {
public:
    bool Play(const QString& path, bool interrupt) override
    {
        Ensure();
        if (IsPlaying() && !interrupt)
            return false;
        if (!QFileInfo::exists(path))
            return false;
        m_player->stop();
        m_player->setSource(QUrl::fromLocalFile(path));
        m_player->play();
        // Reports only an error known at once. Loading can go on after play() returns, and a
        // failure then shows in IsPlaying().
        return m_player->error() == QMediaPlayer::NoError;
    }
    bool IsPlaying() const override
    {
        return m_player && m_player->playbackState() == QMediaPlayer::PlayingState
            && m_player->error() == QMediaPlayer::NoError;
    }
    void Stop() override
    {
        if (m_player)
            m_player->stop();
    }

private:
    // Delays the multimedia objects until the first Play(), which is why Stop() and IsPlaying()
    // must cope with a null player.
    void Ensure()
    {
        if (m_player)
            return;
        m_player = std::make_unique<QMediaPlayer>();
        m_output = std::make_unique<QAudioOutput>();
        m_player->setAudioOutput(m_output.get());
    }
    // Declared before the player so that it is destroyed after it: the player holds a plain
    // pointer to this output.
    std::unique_ptr<QAudioOutput> m_output;
    std::unique_ptr<QMediaPlayer> m_player;
};

// The desktop's opener; a terminal editor would need a terminal we do not have.
class CDesktopOpener final : public IScriptFileOpener {
public:
    bool Edit(const QString& path) override
    {
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
            return true;
        // openUrl() gives no reason for a failure, but the interface promises errno with false.
        errno = ENOENT;
        return false;
    }
};

IScriptEditorHost* g_host = nullptr;
IScriptNameDialog* g_nameDialog = nullptr;
IScriptSound* g_sound = nullptr;
IScriptFileOpener* g_opener = nullptr;
ScriptModalRunner g_modal;

// Picks the installed object or the default. The static default is built on the first call even
// when a replacement is installed, so the real classes put off costly work until they are used.
template <class T, class Real>
T& Choose(T* installed)
{
    static Real real;
    return installed ? *installed : static_cast<T&>(real);
}

} // namespace

void SetScriptEditorHost(IScriptEditorHost* host) { g_host = host; }
IScriptEditorHost& ScriptEditorHost() { return Choose<IScriptEditorHost, CNoMainWindow>(g_host); }
void SetScriptNameDialog(IScriptNameDialog* dialog) { g_nameDialog = dialog; }
IScriptNameDialog& ScriptNameDialog() { return Choose<IScriptNameDialog, CFileNameFormDialog>(g_nameDialog); }
void SetScriptSound(IScriptSound* sound) { g_sound = sound; }
IScriptSound& ScriptSound() { return Choose<IScriptSound, CQtSound>(g_sound); }
void SetScriptFileOpener(IScriptFileOpener* opener) { g_opener = opener; }
IScriptFileOpener& ScriptFileOpener() { return Choose<IScriptFileOpener, CDesktopOpener>(g_opener); }

void SetScriptModalRunner(ScriptModalRunner runner)
{
    g_modal = std::move(runner);
}

int RunScriptModal(QDialog& dialog, const CBoxBond& bond)
{
    if (!g_modal)
        return kestrin::ExecBound(dialog, bond);
    if (bond.IsBroken())
        return -1;
    const int result = g_modal(dialog);
    // The runner may itself break the bond, and then its answer no longer counts.
    return bond.IsBroken() ? -1 : result;
}

bool CScriptedNameDialog::Ask(const QString& label, QString& name, int maxLength, const CBoxBond& bond)
{
    if (bond.IsBroken())
        return false;
    // Logged before onAsk runs, so the callback can already look at this request.
    labels << label;
    proposals << name;
    lastMaxLength = maxLength;
    if (onAsk)
        onAsk();
    // onAsk may have broken the bond; the prepared answer then stays queued for the next dialog.
    if (bond.IsBroken())
        return false;
    if (answers.empty())
        return false;
    const QString answer = answers.front();
    answers.pop_front();
    // An empty answer is used up by its cancel, while an empty queue cancels every time.
    if (answer.isEmpty())
        return false;
    name = answer;
    return true;
}

bool CScriptedSound::Play(const QString& path, bool interrupt)
{
    // A refused play is not logged and leaves busy as it was.
    if (fail || (busy && !interrupt))
        return false;
    played << path;
    busy = busyAfterPlay;
    return true;
}

} // namespace kestrin
