#include "scripts/ui/ScriptEditorSeams.h"

#include "library/Textsu.h"

#include <QAudioOutput>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QProcess>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cerrno>
#include <memory>

namespace kestrin {

namespace {

class CNoMainWindow final : public IScriptEditorHost {
public:
    void SetCaptionPart(QWidget*, const QString&) override {}
    void ShowCheckReport(const QString&, const QString&, int, int) override {}
};

// Stands in for the device files' name dialog until that one is shared.
class CQtNameDialog final : public IScriptNameDialog {
public:
    bool Ask(const QString& label, QString& name, int maxLength) override
    {
        QDialog dialog;
        dialog.setWindowTitle(Texts.Text(826));
        auto* layout = new QVBoxLayout(&dialog);
        auto* old = new QLabel(label, &dialog);
        old->setObjectName(QStringLiteral("OldNameValue"));
        auto* edit = new QLineEdit(name, &dialog);
        edit->setObjectName(QStringLiteral("NameEdit"));
        if (maxLength > 0)
            edit->setMaxLength(maxLength);
        auto* buttons = new QDialogButtonBox(&dialog);
        buttons->addButton(Texts.Text(827), QDialogButtonBox::AcceptRole);
        buttons->addButton(Texts.Text(828), QDialogButtonBox::RejectRole);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        layout->addWidget(old);
        layout->addWidget(edit);
        layout->addWidget(buttons);
        edit->setFocus();
        if (RunScriptModal(dialog) != QDialog::Accepted)
            return false;
        name = edit->text();
        return true;
    }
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
    void Ensure()
    {
        if (m_player)
            return;
        m_player = std::make_unique<QMediaPlayer>();
        m_output = std::make_unique<QAudioOutput>();
        m_player->setAudioOutput(m_output.get());
    }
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
        errno = ENOENT;
        return false;
    }
};

IScriptEditorHost* g_host = nullptr;
IScriptNameDialog* g_nameDialog = nullptr;
IScriptSound* g_sound = nullptr;
IScriptFileOpener* g_opener = nullptr;
ScriptModalRunner g_modal;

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
IScriptNameDialog& ScriptNameDialog() { return Choose<IScriptNameDialog, CQtNameDialog>(g_nameDialog); }
void SetScriptSound(IScriptSound* sound) { g_sound = sound; }
IScriptSound& ScriptSound() { return Choose<IScriptSound, CQtSound>(g_sound); }
void SetScriptFileOpener(IScriptFileOpener* opener) { g_opener = opener; }
IScriptFileOpener& ScriptFileOpener() { return Choose<IScriptFileOpener, CDesktopOpener>(g_opener); }

void SetScriptModalRunner(ScriptModalRunner runner)
{
    g_modal = std::move(runner);
}

int RunScriptModal(QDialog& dialog)
{
    if (g_modal)
        return g_modal(dialog);
    return dialog.exec();
}

bool CScriptedNameDialog::Ask(const QString& label, QString& name, int maxLength)
{
    labels << label;
    proposals << name;
    lastMaxLength = maxLength;
    if (answers.empty())
        return false;
    const QString answer = answers.front();
    answers.pop_front();
    if (answer.isEmpty())
        return false;
    name = answer;
    return true;
}

bool CScriptedSound::Play(const QString& path, bool interrupt)
{
    if (fail || (busy && !interrupt))
        return false;
    played << path;
    busy = busyAfterPlay;
    return true;
}

} // namespace kestrin
