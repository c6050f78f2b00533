#pragma once
// What the scripts editor needs of the program around it, each behind a small
// interface with a real implementation and a scripted one for tests: the main
// window's caption part and check report, the name dialog, modal windows,
// sound and the desktop's editor.

#include "library/BoxBond.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <vector>
#include <functional>

class QDialog;
class QWidget;

namespace kestrin {

class IScriptEditorHost {
public:
    virtual ~IScriptEditorHost() = default;
    virtual void SetCaptionPart(QWidget* key, const QString& text) = 0;
    // files: files with errors, -1 for one file.
    virtual void ShowCheckReport(const QString& report, const QString& name, int errors, int files) = 0;
};

// The device files' name dialog: label, proposed name, most characters;
// false, the name untouched, when the bond broke before or while it was open.
class IScriptNameDialog {
public:
    virtual ~IScriptNameDialog() = default;
    virtual bool Ask(const QString& label, QString& name, int maxLength, const CBoxBond& bond) = 0;
};

class IScriptSound {
public:
    virtual ~IScriptSound() = default;
    // Starts the file; false when it cannot start or, without interrupt,
    // while another sound plays.
    virtual bool Play(const QString& path, bool interrupt) = 0;
    virtual bool IsPlaying() const = 0;
    virtual void Stop() = 0;
};

class IScriptFileOpener {
public:
    virtual ~IScriptFileOpener() = default;
    // Opens the file for editing; false (errno set) when nothing started.
    virtual bool Edit(const QString& path) = 0;
};

// Each null restores the real one.
void SetScriptEditorHost(IScriptEditorHost* host);
IScriptEditorHost& ScriptEditorHost();
void SetScriptNameDialog(IScriptNameDialog* dialog);
IScriptNameDialog& ScriptNameDialog();
void SetScriptSound(IScriptSound* sound);
IScriptSound& ScriptSound();
void SetScriptFileOpener(IScriptFileOpener* opener);
IScriptFileOpener& ScriptFileOpener();

// Modal windows of the editor run through here, so that tests answer them;
// -1 when the bond broke before or while the window was open, whoever
// answered it.
using ScriptModalRunner = std::function<int(QDialog&)>;
void SetScriptModalRunner(ScriptModalRunner runner);
int RunScriptModal(QDialog& dialog, const CBoxBond& bond);

// Scripted stand-ins.
class CScriptedEditorHost : public IScriptEditorHost {
public:
    struct Report {
        QString report;
        QString name;
        int errors;
        int files;
    };
    void SetCaptionPart(QWidget*, const QString& text) override { captions << text; }
    void ShowCheckReport(const QString& report, const QString& name, int errors, int files) override
    {
        reports.push_back({report, name, errors, files});
    }
    QString Caption() const { return captions.isEmpty() ? QString() : captions.last(); }
    QStringList captions;
    std::vector<Report> reports;
};

class CScriptedNameDialog : public IScriptNameDialog {
public:
    bool Ask(const QString& label, QString& name, int maxLength, const CBoxBond& bond) override;
    std::deque<QString> answers; // an empty answer cancels
    // Called in every dialog before it is answered.
    std::function<void()> onAsk;
    QStringList labels;
    QStringList proposals;
    int lastMaxLength = 0;
};

class CScriptedSound : public IScriptSound {
public:
    bool Play(const QString& path, bool interrupt) override;
    bool IsPlaying() const override { return busy; }
    void Stop() override
    {
        ++stops;
        busy = false;
    }
    bool busy = false;
    bool fail = false;
    // Becomes busy after each accepted play when set.
    bool busyAfterPlay = false;
    QStringList played;
    int stops = 0;
};

class CScriptedFileOpener : public IScriptFileOpener {
public:
    bool Edit(const QString& path) override
    {
        opened << path;
        return !fail;
    }
    QStringList opened;
    bool fail = false;
};

} // namespace kestrin
