// Autosave copies, reference checks, waves, file names and the files tree's
// commands.

#include "scripts/ui/ScriptsEditorF.h"

#include "library/Files.h"
#include "library/MessagesSystem.h"
#include "library/Paths.h"
#include "library/Textsu.h"
#include "library/ui/CursorStackAssist.h"
#include "link/DataM.h"
#include "link/ui/DataDialogs.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "scripts/Script.h"
#include "scripts/ScriptProjectFiles.h"
#include "scripts/ui/ScriptEditorSeams.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace kestrin {

namespace {

// Adds a slash only where the folder does not already end in one of either kind, so "p/" and "p"
// both give "p/a.evt". An empty folder gives a path that starts at the root.
QString Joined(const QString& folder, const QString& name)
{
    if (folder.endsWith(u'/') || folder.endsWith(u'\\'))
        return folder + name;
    return folder + u'/' + name;
}

// A tree node tells its kind by its image alone, and a folder has two of them, so both have to be
// asked for.
bool IsFolderImage(int image)
{
    return image == FI_FOLDER || image == FI_OPEN_FOLDER;
}

} // namespace

// ---- autosave ----

QString TScriptsEditorForm::GetAutosaveName(const QString& fileName) const
{
    // Template mode has no separate copy: the name comes back unchanged and the file itself is
    // meant.
    return m_templateMode ? fileName : ScriptAutosaveName(fileName);
}

// True means that nothing is left to write, which includes a document without changes. The pending
// copy is dealt with before that test because writing it out can mark the document modified again.
bool TScriptsEditorForm::AutosaveRoute(int flags)
{
    // Any other save writes the document as it is now, read back at once.
    if (!(flags & STF_READ_BACK_IN_TURNS))
        DropPendingAutosave();
    if (!AttributesChanged() && !m_document->IsModified())
        return true;
    return SaveToFile(m_currentRoute, flags | STF_AUTOSAVE);
}

// Asked by the timer handlers before they touch the document: AutosaveTimerTimer skips its turn,
// while ReadBackTurn and RunAfterSave try again 100 ms later.
bool TScriptsEditorForm::IsBusy() const
{
    // A menu shown holds the items it was opened on until it goes.
    return m_busy > 0 || m_longStart != 0 || MessagesSystem.IsBoxOpen() || QApplication::activePopupWidget();
}

// Leaves no pending copy behind, in one of two ways: a save the user asked for is finished here
// and now, while a plain autosave, or a copy of another document, is thrown away unwritten.
void TScriptsEditorForm::DropPendingAutosave()
{
    // Whatever waited for the copy is overtaken by what needs it now.
    m_afterSave = {};
    // The timer is stopped first, so no further turn is due for a copy that is gone after this
    // call.
    ReadBackTimer->stop();
    if (!m_pendingAutosave)
        return;
    if (!SaveReadingBack()) {
        m_pendingAutosave.reset();
        return;
    }
    PendingAutosave& pending = *m_pendingAutosave;
    EditorBusy busy(*this);
    // The largest possible slice takes the rest of the text without going back to the event loop
    // between the steps.
    while (!pending.readBack.Done())
        pending.readBack.Step(std::numeric_limits<int>::max());
    // WritePendingCopy moves the pending copy out and frees it, so the reference taken above must
    // not be used after this call.
    WritePendingCopy();
}

// Needs a pending copy: the pointer is used without a test, and both callers make sure of it
// first.
bool TScriptsEditorForm::PendingCopyIsCurrent() const
{
    const PendingAutosave& pending = *m_pendingAutosave;
    // The load count is compared as well as the node, because a template read again could have its
    // node at the same address as before.
    return !m_templateMode && pending.route == m_currentRoute && pending.templateLoads == CScript::TemplateLoads()
           && pending.readBack.TemplateRoot() == m_document->GetTemplateNode();
}

// Tells a save that is to replace the route from a plain autosave. The pointer test has to stay in
// front, as PendingCopyIsCurrent relies on it.
bool TScriptsEditorForm::SaveReadingBack() const
{
    return m_pendingAutosave && (m_pendingAutosave->flags & STF_COMMIT_WHEN_WRITTEN) && PendingCopyIsCurrent();
}

// Writes the text that was read back, not the document as it stands now. True means that the copy
// is on disk and, where the flags ask for it, that it has also replaced the route.
bool TScriptsEditorForm::WritePendingCopy()
{
    // Moved into a local before anything else: while the boxes and the write below run, the form
    // has no pending copy, and the old one is freed on whichever return is taken.
    const std::unique_ptr<PendingAutosave> done = std::move(m_pendingAutosave);
    // A text that does not read back is not written; the document stays
    // changed.
    if (!ReadBackSucceeded(done->readBack, done->flags & STF_QUIET))
        return false;
    EditorBusy busy(*this);
    bool whole = false;
    // Edits are found by writing the document's text once more and comparing it with the text that
    // was read back. A text that could not be produced whole counts as edited, so the document is
    // rather kept changed than taken for saved.
    const bool edited = WriteDocumentText(whole) != done->readBack.Text() || !whole;
    const int kept = STF_QUIET | STF_DONT_KEEP_TEXT | STF_TELL_FAILURE_ONCE;
    // Only the three flags on messages and text keeping are passed on. Those for turns and for the
    // commit concern this class's own steps and are masked out.
    if (!WriteCheckedText(done->route, done->readBack.Text(), STF_AUTOSAVE | (done->flags & kept)))
        return false;
    // Edits made while the text was read back are not in this copy.
    if (edited)
        m_document->SetModified();
    // A plain autosave ends with the copy written; an asked-for save succeeds only if the commit
    // does too.
    return !(done->flags & STF_COMMIT_WHEN_WRITTEN) || CommitSavedRoute();
}

// Runs the action that waited for a save, once, and only when the editor is free. It may be called
// with nothing waiting.
void TScriptsEditorForm::RunAfterSave()
{
    // A newer copy on its way calls it when written.
    if (!m_afterSave || m_pendingAutosave)
        return;
    if (IsBusy()) {
        // The form is given as the timer's context, so the retry is dropped if the form is
        // destroyed in the meantime.
        QTimer::singleShot(100, this, &TScriptsEditorForm::RunAfterSave);
        return;
    }
    // The member is emptied before the action runs, so an action that starts another save can
    // store a new one without it being wiped afterwards.
    std::exchange(m_afterSave, {})();
}

// Does one piece of work per timer shot: a slice of the reading back or, once that is done, the
// write. Between the shots the event loop runs, so the user can go on editing during a long read
// back.
void TScriptsEditorForm::ReadBackTurn()
{
    // The copy may have been written or dropped after this shot was set.
    if (!m_pendingAutosave)
        return;
    // Never inside a save, a read or a modal window of the editor.
    if (IsBusy()) {
        ReadBackTimer->start(100);
        return;
    }
    // The route or its template changed: the text is of another document.
    if (!PendingCopyIsCurrent()) {
        // As the copy is no longer current, this discards it, together with the action that waited
        // for it, and writes nothing.
        DropPendingAutosave();
        return;
    }
    PendingAutosave& pending = *m_pendingAutosave;
    // The write comes in a turn of its own, after the last slice.
    if (!pending.readBack.Done()) {
        QElapsedTimer clock;
        clock.start();
        // The slice is timed so that the next one can be fitted to the speed of this machine and
        // this text.
        pending.readBack.Step(pending.sliceBytes);
        // The next slice as long as this one should have been.
        const qint64 us = std::max<qint64>(1, clock.nsecsElapsed() / 1000);
        // Scales the slice by wanted time over used time. With a target of 10 ms, a slice of 65536
        // bytes that took 20000 us gives 65536 * 10 * 1000 / 20000 = 32768 bytes. The product is
        // taken in 64 bits, and the time is at least 1 us, so there is no division by zero.
        const qint64 scaled = qint64(pending.sliceBytes) * ReadBackSliceMs * 1000 / us;
        // The next slice is at least 16 KiB and at most double the last, so one very quick step
        // cannot make the following one too long. std::clamp needs an upper bound not below the
        // lower, so a slice has to start at 8 KiB or more.
        pending.sliceBytes = int(std::clamp<qint64>(scaled, 16 * 1024,
                                                    std::min<qint64>(qint64(pending.sliceBytes) * 2, ReadBackMostSlice)));
        // A zero timeout comes back as soon as the events already waiting have been handled.
        ReadBackTimer->start(0);
        return;
    }
    // The action asked for goes on in a turn of its own; a copy that
    // failed was told and the action stays undone.
    if (WritePendingCopy() && m_afterSave)
        QTimer::singleShot(0, this, &TScriptsEditorForm::RunAfterSave);
    else
        m_afterSave = {};
}

// The save that is complete when it returns: the copy is written and read back in one go and then
// put in the route's place. SaveInTurns is the one that spreads this over timer turns.
bool TScriptsEditorForm::SaveRoute()
{
    if (m_templateMode) {
        // An unchanged template keeps its bytes and time.
        if (!AttributesChanged() && !m_document->IsModified())
            return true;
        return SaveToFile(m_currentRoute, 0);
    }
    // An unchanged document passes here too and goes on to the commit, because an earlier autosave
    // may have left a copy that still has to become the route.
    if (!AutosaveRoute(0))
        return false;
    return CommitSavedRoute();
}

// Turns copies into routes for the whole routes folder, so copies left by routes edited earlier
// are committed along with the current one.
bool TScriptsEditorForm::CommitSavedRoute()
{
    // Called while the copy still has its autosave name; the rename below takes that name away.
    StoreWrittenCopy();
    return MakeTmpOperation(TMP_RENAME, false, GetRoutesPath(false));
}

// True means that the save is finished and the caller goes on by itself. False means that it
// failed or is still being read back; in the second case the given action is kept and runs after
// the write. The caller must therefore stop on false and must not run the action itself on true.
bool TScriptsEditorForm::SaveInTurns(int flags, std::function<void()> again)
{
    // Templates are written in one go, so the result is known at once and the action is not
    // needed.
    if (m_templateMode)
        return (flags & STF_COMMIT_WHEN_WRITTEN) ? SaveRoute() : AutosaveRoute(flags);
    if (!AutosaveRoute(flags | STF_READ_BACK_IN_TURNS))
        return false;
    // A copy still pending is not a failure: the rest happens in ReadBackTurn.
    if (m_pendingAutosave) {
        // A call without an action, such as the Save button's, does not overwrite one that is
        // already waiting.
        if (again)
            m_afterSave = std::move(again);
        return false;
    }
    // Reached when nothing had to be read back in turns, for example with an unchanged document;
    // the commit is then due here.
    return !(flags & STF_COMMIT_WHEN_WRITTEN) || CommitSavedRoute();
}

void TScriptsEditorForm::BtnSaveClick()
{
    SaveInTurns(STF_COMMIT_WHEN_WRITTEN);
}

// Applies one operation to the autosave copies of a folder. For TMP_EXISTS the result tells
// whether there is a copy; for the other two it tells whether all went well, and a folder without
// copies counts as success.
bool TScriptsEditorForm::MakeTmpOperation(int operation, bool quiet, const QString& folderIn)
{
    // Template mode keeps no copies, so "exists" is false and renaming or deleting has trivially
    // succeeded.
    if (m_templateMode)
        return operation != TMP_EXISTS;
    // An empty folder argument stands for the project's routes folder.
    const QString folder = folderIn.isEmpty() ? GetRoutesPath(false) : folderIn;
    if (operation != TMP_EXISTS && operation != TMP_RENAME && operation != TMP_DELETE) {
        ReportInternalError("%s: op=%d", "TScriptsEditorForm::MakeTmpOperation", operation);
        return false;
    }
    CFileFind find(FIND_SKIP_DOTS | (operation == TMP_EXISTS ? unsigned(FIND_QUIET) : 0u));
    for (bool ok = find.FindFirst(Joined(folder, QStringLiteral("*.~evt"))); ok; ok = find.FindNext()) {
        const QString path = Joined(folder, find.GetData().cFileName);
        if (operation == TMP_EXISTS)
            return true;
        if (operation == TMP_RENAME) {
            const QString route = ScriptRouteOfAutosave(path);
            // The first failure ends the loop. Copies committed before it stay committed, and the
            // rest keep their autosave names for a later try.
            if (!CommitCopy(path, route)) {
                if (!quiet)
                    ErrorBox(ABOUT_PROJECT, 22, 6, MB_ICONERROR, path, route);
                return false;
            }
        } else if (!QFile::remove(path)) {
            // QFile::remove reports failure by its result and need not set errno, so a plausible
            // code is put in where errno is still zero. The other file operations below do the
            // same.
            errno = errno ? errno : EACCES;
            if (!quiet)
                ErrorBox(ABOUT_PROJECT, 23, 6, MB_ICONERROR, path);
            return false;
        }
    }
    return operation != TMP_EXISTS;
}

void TScriptsEditorForm::AutosaveTimerTimer()
{
    // Never inside a save, a read or a modal window of the editor.
    if (m_templateMode || IsBusy())
        return;
    // A copy still being read back goes on.
    if (m_pendingAutosave)
        return;
    // Without STF_COMMIT_WHEN_WRITTEN the route is not replaced; the copy waits for the next
    // asked-for save. Failures are told once, as the timer would otherwise repeat the message.
    AutosaveRoute(STF_QUIET | STF_DONT_KEEP_TEXT | STF_READ_BACK_IN_TURNS | STF_TELL_FAILURE_ONCE);
}

void TScriptsEditorForm::SessionCommitRequested()
{
    if (m_templateMode)
        return;
    // Reading back in turns is not asked for here: the copy has to be finished when this returns,
    // since later timer turns may not come. A save still being read back is completed first by
    // AutosaveRoute.
    AutosaveRoute(STF_QUIET | STF_DONT_KEEP_TEXT);
}

// ---- references ----

int TScriptsEditorForm::CheckReferencesOfRoute(const QString& file, QByteArray& report)
{
    // An empty file name stands for the open document, checked in memory with its unsaved edits.
    if (file.isEmpty())
        return m_document->CheckReferences(report);
    // Another file is read into a document of its own, so the open one is not disturbed. If the
    // open document is itself a template, the new one gets no template to refer to.
    CScript document(m_document->IsTemplate() ? nullptr : &TemplateDocument());
    // Where the open document uses a template other than the shared one, the file is checked
    // against that same template.
    if (!m_document->IsTemplate() && m_document->GetTemplateNode() && m_document->GetTemplateNode() != &TemplateDocument())
        document.SetTemplateRef(m_document->GetTemplateNode());
    // A file that cannot be opened gives 0 and leaves the report as it was, just like a file
    // without errors.
    if (!OpenRouteFile(file, &document))
        return 0;
    return document.CheckReferences(report);
}

void TScriptsEditorForm::CheckReferencesOfFile(const QString& file)
{
    CursorStackAssist cursor(Qt::WaitCursor);
    // A route that does not parse asks about itself: the project gone under
    // that question, nothing of it is reported.
    const CBoxBond project = BoxBond(ABOUT_PROJECT);
    QByteArray report;
    const int errors = CheckReferencesOfRoute(file, report);
    // Asked after the check, as its boxes run the event loop and the project may be closed under
    // them.
    if (project.IsBroken())
        return;
    // The -1 takes the place of the count of routes with errors, which has no meaning for a single
    // file.
    ScriptEditorHost().ShowCheckReport(fromCp1251(report), file.isEmpty() ? m_currentRoute : file, errors, -1);
}

// Checks the routes in the project's routes folder one after another and joins their reports into
// one text. A full path is passed for each, so even the open route goes through its file and not
// through the document in memory.
void TScriptsEditorForm::CheckReferencesOfProject()
{
    CursorStackAssist cursor(Qt::WaitCursor);
    const QString routes = GetRoutesPath(false);
    // Each route that does not parse asks about itself: the project gone
    // under one of those questions, the others are not asked and nothing is
    // reported.
    const CBoxBond project = BoxBond(ABOUT_PROJECT);
    QByteArray text;
    // Three different counts: routes looked at, routes with at least one error, and errors in
    // total. Two routes with 3 and 0 errors give 2, 1 and 3.
    int found = 0, withErrors = 0, errors = 0;
    CFileFind find(FIND_QUIET | FIND_SKIP_DOTS);
    for (bool ok = find.FindFirst(Joined(routes, QStringLiteral("*.evt"))); ok; ok = find.FindNext()) {
        // A folder may match the pattern by its name.
        if (find.GetData().dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        ++found;
        const QString path = Joined(routes, find.GetData().cFileName);
        QByteArray report;
        const int n = CheckReferencesOfRoute(path, report);
        if (project.IsBroken())
            return;
        if (n == 0)
            continue;
        ++withErrors;
        errors += n;
        // The gap goes in front of a report and not after it, so the text neither starts nor ends
        // with one.
        if (!text.isEmpty())
            text += "\r\n\r\n\r\n\r\n";
        text += toCp1251(Texts.Text(657)) + ' ' + toCp1251(path) + "\r\n\r\n" + report;
    }
    // A report is shown when routes were found, even without errors; the plain message is for a
    // folder that has no routes.
    if (found)
        ScriptEditorHost().ShowCheckReport(fromCp1251(text), m_projectPath, errors, withErrors);
    else
        TextBox(ABOUT_PROJECT, 768, 766, MB_ICONINFORMATION);
}

// ---- waves ----

void TScriptsEditorForm::TMPlayAllWavesItemClick()
{
    CScriptBaseItem* d = DocumentNode(m_menuNode);
    if (!d) {
        TextBox(ABOUT_NODE, 734, 5, MB_ICONWARNING);
        return;
    }
    // The old queue is emptied first, so the new waves do not mix with what is left of it.
    if (!m_waveQueue.isEmpty())
        FTMStopPlayItemClick();
    if (d->FillWaveFilesList(m_waveQueue) > 0 && !m_waveQueue.isEmpty()) {
        m_pauseStart = 0;
        // Nothing is played here: PlayWavesTimerTimer takes the entries one by one, and it waits
        // for a sound that is still playing.
        PlayWavesTimer->start();
    } else {
        m_waveQueue.clear();
        TextBox(ABOUT_NODE, 735, 5, MB_ICONWARNING);
    }
}

// Handles at most one queue entry per tick. Non-empty entries are waves and an empty one is a
// pause of 500 ms, which m_pauseStart times; zero there means that no pause is running.
void TScriptsEditorForm::PlayWavesTimerTimer()
{
    if (m_waveQueue.isEmpty()) {
        PlayWavesTimer->stop();
        m_pauseStart = 0;
        return;
    }
    const uint32_t now = Clock::current().tickCount();
    if (m_pauseStart != 0) {
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to
        // 0x00000100 it is 0x200, that is 512 ms, and the pause is over.
        if (uint32_t(now - m_pauseStart) < 500)
            return;
        m_pauseStart = 0;
    }
    // Taken as a copy, because the entry is still needed after it is removed from the queue.
    const QString entry = m_waveQueue.first();
    // An empty entry is a pause: it is played at once and starts the silence.
    if (!entry.isEmpty()) {
        // The entry stays at the head while another sound plays or if this one does not start, and
        // the next tick tries it again.
        if (ScriptSound().IsPlaying() || !ScriptSound().Play(entry, false))
            return;
    } else if (ScriptSound().IsPlaying()) {
        // The pause counts from the end of the wave before it, not from its start.
        return;
    }
    m_waveQueue.removeFirst();
    // Marks the sound as the queue's own, so that StopRouteWaves can tell it from a file played
    // out of the tree.
    if (!entry.isEmpty())
        m_queueSounding = true;
    if (m_waveQueue.isEmpty())
        PlayWavesTimer->stop();
    // A tick count of exactly 0 would read as "no pause", so its neighbour across the wrap is
    // stored, which is 1 ms off.
    if (entry.isEmpty())
        m_pauseStart = now ? now : 0xFFFFFFFFu;
}

// Clears the queue and its state and silences whatever plays, be it from the queue or from the
// files tree, as both use the same sound object.
void TScriptsEditorForm::FTMStopPlayItemClick()
{
    PlayWavesTimer->stop();
    m_pauseStart = 0;
    m_waveQueue.clear();
    m_queueSounding = false;
    ScriptSound().Stop();
}

// Stops only what the route's queue started. A wave played from the files tree with no queue
// running goes on, since m_queueSounding is then false.
void TScriptsEditorForm::StopRouteWaves()
{
    if (PlayWavesTimer->isActive() || !m_waveQueue.isEmpty() || (m_queueSounding && ScriptSound().IsPlaying()))
        FTMStopPlayItemClick();
    m_queueSounding = false;
}

namespace {
// Only files that resolve inside the project are played or opened.
bool InsideProjectFolder(const QString& path, const QString& project)
{
    // Cleaning the path takes out "." and ".." parts, so "p/../other/a.wav" is compared as
    // "other/a.wav" would be.
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString base = QDir::cleanPath(project);
    // The path with its links resolved. It is empty for a file that does not exist, and the
    // cleaned path then takes its place.
    QString real = QFileInfo(clean).canonicalFilePath();
    const QString realBase = QFileInfo(base).canonicalFilePath();
    if (real.isEmpty())
        real = clean;
    // Both forms must lie below the project, so a link inside it that leads out is refused. The
    // slash in the comparison keeps "/p/game2/a.wav" from passing for a project in "/p/game"; the
    // project folder itself does not count as inside.
    return (clean.startsWith(base + u'/')) && (realBase.isEmpty() || real.startsWith(realBase + u'/'));
}
} // namespace

void TScriptsEditorForm::FTMPlayItemClick(QTreeWidgetItem* node)
{
    if (!node || m_projectPath.isEmpty() || FileImage(node) != FI_WAVE)
        return;
    const QString path = GetNodePath(node, false);
    QFile file(path);
    if (!InsideProjectFolder(path, m_projectPath)) {
        TextBox(ABOUT_FILES, 651, 3, MB_ICONWARNING);
        return;
    }
    // Opened only to find out whether the file can be read, so that the message has a system error
    // to show; it is closed again before it is played.
    if (!file.open(QIODevice::ReadOnly)) {
        errno = errno ? errno : ENOENT;
        ErrorBox(ABOUT_FILES, 643, 3, MB_ICONWARNING, path);
        return;
    }
    file.close();
    // This sound is not the queue's, so StopRouteWaves is to leave it alone.
    m_queueSounding = false;
    if (!ScriptSound().Play(path, true))
        ErrorBox(ABOUT_FILES, 643, 3, MB_ICONWARNING, path);
}

void TScriptsEditorForm::FTMEditItemClick(QTreeWidgetItem* node)
{
    if (!node || m_projectPath.isEmpty() || FileImage(node) != FI_TEXT)
        return;
    const QString path = GetNodePath(node, false);
    if (!InsideProjectFolder(path, m_projectPath)) {
        TextBox(ABOUT_FILES, 651, 3, MB_ICONWARNING);
        return;
    }
    if (!ScriptFileOpener().Edit(path))
        ReportSystemError(uint32_t(errno ? errno : ENOENT));
}

void TScriptsEditorForm::FilesTreeDblClick(QTreeWidgetItem* node)
{
    if (FileImage(node) == FI_WAVE)
        FTMPlayItemClick(node);
    else if (FileImage(node) == FI_TEXT)
        FTMEditItemClick(node);
}

// ---- names ----

int TScriptsEditorForm::CheckFilePath(const QString& path, int kind, int flags)
{
    // Bit 1 returns a bad name's code without a message, bit 2 turns a wrong extension or folder
    // into a question, and bit 4 looks at the name alone and not at where it lies. The result is 0
    // for a usable path, 1 for a wrong extension or folder, 5 for a folder outside the project,
    // and otherwise the code of CheckFileName83.
    const bool quiet = flags & 1;
    const bool soft = flags & 2;
    const bool nameOnly = flags & 4;
    // Stays -1 for a bare name, and mid(0) below then takes all of it.
    int cut = -1;
    for (int i = int(path.size()) - 1; i >= 0; --i)
        if (path[i] == u'\\' || path[i] == u':' || path[i] == u'/') {
            cut = i;
            break;
        }
    const QString name = path.mid(cut + 1);
    int code = CheckFileName83(name);
    const QString ext = ScriptKindExtension(kind);
    if (code == 0) {
        const int dot = name.lastIndexOf(u'.');
        const QString own = dot < 0 ? QString() : name.mid(dot + 1);
        // The comparison is case-sensitive: "a.WAV" does not match "wav". A name without a dot
        // matches a kind whose extension is empty.
        if (own != ext)
            code = 1;
    }
    if (code != 0) {
        if (quiet)
            return code;
        QString text;
        if (code == 1) {
            if (soft) {
                // Here No is the answer that accepts the name; any other returns 1, and the caller
                // can ask anew. The question about the folder at the end is the other way round,
                // with Yes accepting.
                if (TextBox(ABOUT_FILES, 711, 3, MB_YESNO | MB_ICONQUESTION, ext) != IDNO)
                    return 1;
                // The name is accepted as it is, and the checks of the folder still follow.
                code = 0;
            } else {
                text = Texts.Format(712, ext);
            }
        } else {
            text = Texts.Text(ScriptNameCodeText(code));
            if (code != 2)
                text += Texts.Text(717);
        }
        if (code != 0) {
            Box(ABOUT_FILES, text, Texts.Text(3), MB_ICONERROR);
            return code;
        }
    }
    if (nameOnly)
        return 0;
    QString folder = FolderOfPath(path);
    if (!IsInProject(folder, false)) {
        TextBox(ABOUT_FILES, 718, 3, MB_ICONERROR);
        return 5;
    }
    // Only noted here: the names of the folders on the way are checked first, and a bad one among
    // them is reported in place of this.
    if (!IsFolderOfKind(folder, kind))
        code = 1;
    // Climbs from the file's folder towards the project and checks one folder name per round. For
    // a file in "/p/wav/a" the first round checks "a" and goes on from "/p/wav". It ends, without
    // checking the name just taken, once the parent is no longer in the project.
    while (true) {
        const QString component = folder.mid(std::max(folder.lastIndexOf(u'/'), folder.lastIndexOf(u'\\')) + 1);
        folder = FolderOfPath(folder);
        // With a separator left at the end, the next component would be empty and end the climb
        // early. The size test keeps a lone "/" whole.
        while (folder.size() > 1 && (folder.endsWith(u'/') || folder.endsWith(u'\\')))
            folder.chop(1);
        if (!IsInProject(folder, false) || component.isEmpty())
            break;
        // Bit 4 makes the inner call look at this one name, so it does not climb by itself.
        const int folderCode = CheckFilePath(component, SFK_FOLDER, flags | 4);
        if (folderCode != 0)
            return folderCode;
    }
    if (code == 0)
        return 0;
    if (quiet)
        return 1;
    if (soft)
        return TextBox(ABOUT_FILES, 719, 3, MB_YESNO | MB_ICONQUESTION) == IDYES ? 0 : 1;
    TextBox(ABOUT_FILES, 720, 3, MB_ICONERROR);
    return 1;
}

// The name goes in as a proposal and comes out with its extension, already checked. It repeats
// until the name is valid or the user gives up; on false the caller must not use the name or its
// tree nodes.
bool TScriptsEditorForm::AskNewName(QString& name, int kind, short captionText)
{
    const QString ext = ScriptKindExtension(kind);
    EditorBusy busy(*this);
    // The caller holds files-tree nodes: all goes when they do.
    const CBoxBond bond = BoxBond(ABOUT_FILES);
    while (true) {
        // The dialog shows the name without its extension: "door.wav" becomes "door" and gets
        // ".wav" back below. The size test keeps a name such as ".wav" from being cut down to
        // nothing.
        if (!ext.isEmpty() && name.size() > ext.size() + 1 && name.endsWith(u'.' + ext, Qt::CaseInsensitive))
            name.chop(ext.size() + 1);
        if (!ScriptNameDialog().Ask(Texts.Text(captionText), name, 8, bond) || bond.IsBroken())
            return false;
        if (!ext.isEmpty())
            name += u'.' + ext;
        // Reports a bad name itself; the loop then offers the same name again for correction.
        const int code = CheckFilePath(name, kind, 4);
        if (bond.IsBroken())
            return false;
        if (code == 0)
            return true;
    }
}

// Returns the chosen path, or an empty string if the user cancels or the project or node goes
// away. A kind that has no dialog gives back the current value.
QString TScriptsEditorForm::SelectFile(int kind, const QString& current)
{
    // For the node edited, among the project's files.
    const CBoxBond bond = BoxBond(ABOUT_NODE | ABOUT_FILES);
    if (!m_resourcesRoot || m_resourcesRoot->childCount() == 0) {
        TextBox(bond, 730, 3, MB_ICONERROR);
        return QString();
    }
    if (kind != SFK_ROUTE && kind != SFK_WAVE && kind != SFK_TEXT)
        return current;
    EditorBusy busy(*this);
    const short caption = kind == SFK_ROUTE ? 34 : kind == SFK_WAVE ? 36 : 35;
    QString proposal = current;
    while (true) {
        OPEN_DIALOG_SETUP setup;
        setup.defaultExt = ScriptKindExtension(kind);
        setup.filter = Texts.FileFilter(caption, QStringLiteral("*.") + setup.defaultExt, false);
        setup.filterIndex = 1;
        setup.fileName = proposal;
        QString folder = kind == SFK_ROUTE ? GetRoutesPath(false) : kind == SFK_WAVE ? GetWavePath(false) : GetTxtPath(false);
        TData* data = TData::Instance();
        // If the kind's own folder does not exist and cannot be made, the dialog starts in the
        // project folder.
        if (data && !data->EnsureFolderExists(folder, 2))
            folder = m_projectPath;
        setup.initialDir = folder;
        setup.bond = bond;
        if (!DataDialogs().RunOpenDialog(setup))
            return QString();
        // A wrong extension or folder is put to the user as a question, since a node may refer to
        // such a file on purpose.
        const int code = CheckFilePath(setup.fileName, kind, 2);
        if (bond.IsBroken())
            return QString();
        if (code == 0)
            return setup.fileName;
        // After a refusal the dialog opens again at the refused file and not at the original one.
        proposal = setup.fileName;
    }
}

// Walks up the parents. A node counts as part of its own subtree, and a null node or root gives
// false.
bool TScriptsEditorForm::IsInSubtree(QTreeWidgetItem* node, QTreeWidgetItem* root)
{
    for (QTreeWidgetItem* n = node; n && root; n = n->parent())
        if (n == root)
            return true;
    return false;
}

bool TScriptsEditorForm::IsBelowResources(QTreeWidgetItem* node) const
{
    return IsInSubtree(node, m_resourcesRoot);
}

bool TScriptsEditorForm::IsBelowRoutes(QTreeWidgetItem* node) const
{
    return IsInSubtree(node, m_routesRoot);
}

// Has to be called before the nodes are deleted, while their parent links can still be walked. It
// breaks the bonds of boxes that depend on the tree and clears the remembered pointers that would
// be left dangling.
void TScriptsEditorForm::ForgetFilesSubtree(QTreeWidgetItem* root)
{
    m_filesSubject.Break();
    ++m_filesTreeChanges;
    if (IsInSubtree(m_currentResource, root))
        m_currentResource = nullptr;
    if (IsInSubtree(m_moveSource, root))
        m_moveSource = nullptr;
}

void TScriptsEditorForm::FilesTreeNodeContextMenu(QTreeWidgetItem* node)
{
    const int image = FileImage(node);
    const bool resources = IsBelowResources(node);
    // The root itself, or a file lying directly in it; a subfolder does not count, as the standard
    // wave and text folders belong in the root.
    const bool underRoot = node == m_resourcesRoot || (node && node->parent() == m_resourcesRoot && !IsFolderImage(image));
    FTMPlayItem->setVisible(image == FI_WAVE);
    FTMStopPlayItem->setVisible(image == FI_WAVE);
    FTMEditItem->setVisible(image == FI_TEXT);
    FTMAddFolderGroup->menuAction()->setVisible(resources);
    FTMImportResourcesItem->setVisible(resources);
    // Offered only while the standard folder is absent, so it cannot be made twice.
    FTMAddWaveItem->setVisible(resources && underRoot && !QFileInfo::exists(GetWavePath(false)));
    FTMAddTxtItem->setVisible(resources && underRoot && !QFileInfo::exists(GetTxtPath(false)));
    FTMAddFolderItem->setVisible(true);
    FTMMoveItem->setVisible(resources && node != m_resourcesRoot);
    FTMPasteItem->setVisible(resources && m_moveSource);
    FTMNoMoveItem->setVisible(resources && m_moveSource);
    FTMAddRouteItem->setVisible(IsBelowRoutes(node));
    FTMCheckReferencesItem->setVisible(IsBelowRoutes(node));
    FTMRenameItem->setVisible(node != m_routesRoot && node != m_resourcesRoot);
    FTMDeleteItem->setVisible(node != m_routesRoot && node != m_resourcesRoot);
    // The node's address goes along as a plain number in each action's data, to name the node the
    // menu was opened on. It is good only as long as that node lives.
    const QVariant tag = qulonglong(reinterpret_cast<uintptr_t>(node));
    for (QAction* a : FTreeMenu->actions())
        a->setData(tag);
    // The main menu's list has the submenu's own entry but not the actions inside it, so they are
    // tagged here.
    for (QAction* a : FTMAddFolderGroup->actions())
        a->setData(tag);
}

// ---- files-tree commands ----

void TScriptsEditorForm::FTMAddRouteItemClick()
{
    if (m_projectPath.isEmpty() || !m_routesRoot)
        return;
    QString name;
    if (!AskNewName(name, SFK_ROUTE, 753))
        return;
    QString folder;
    if (!GetNodeFolder(m_routesRoot, folder))
        return;
    const QString path = Joined(folder, name);
    // Gives the common case its own message. A file that appears after this test is still caught
    // by NewOnly below.
    if (QFileInfo::exists(path)) {
        TextBox(ABOUT_FILES, 756, 3, MB_ICONWARNING, name);
        return;
    }
    QFile file(path);
    // NewOnly fails on an existing file, so an existing route is never emptied here. The new route
    // starts as an empty file.
    if (!file.open(QIODevice::NewOnly | QIODevice::WriteOnly)) {
        errno = errno ? errno : EEXIST;
        TextBox(ABOUT_FILES, 17, 6, MB_ICONERROR, path);
        return;
    }
    file.close();
    QTreeWidgetItem* node = AddFileNode(m_routesRoot, name, FI_ROUTE);
    SortChildren(m_routesRoot);
    SelectFilesNode(node);
}

void TScriptsEditorForm::AddFolder(QTreeWidgetItem* node, int kind)
{
    if (m_projectPath.isEmpty() || !node)
        return;
    // With a file chosen, the new folder is made beside it, in the folder that holds it.
    QTreeWidgetItem* parent = IsFolderImage(FileImage(node)) || node == m_resourcesRoot ? node : node->parent();
    QString folder;
    if (!GetNodeFolder(parent, folder))
        return;
    QString name;
    // The standard folders have fixed names; only other folders are asked for one.
    if (kind == SFK_WAVE || kind == SFK_TEXT)
        name = ScriptKindFolder(kind);
    else if (!AskNewName(name, SFK_FOLDER, 754))
        return;
    const QString path = Joined(folder, name);
    // mkdir also fails if the folder is already there, so no second node is added for it.
    if (!QDir().mkdir(path)) {
        errno = errno ? errno : EEXIST;
        ErrorBox(ABOUT_FILES, 20, 6, MB_ICONERROR, path);
        return;
    }
    QTreeWidgetItem* created = AddFileNode(parent, name, FI_OPEN_FOLDER);
    created->setExpanded(true);
    // The first child makes the parent expandable, so it is opened to show the new folder.
    if (parent->childCount() == 1)
        parent->setExpanded(true);
    SortChildren(parent);
}

void TScriptsEditorForm::FTMImportResourcesItemClick(QTreeWidgetItem* node)
{
    QString folder;
    if (!node || !GetNodeFolder(node, folder))
        return;
    // Has to be the node of the folder the files are copied to, as the new nodes are hung below
    // it.
    QTreeWidgetItem* folderNode = IsFolderImage(FileImage(node)) || node == m_resourcesRoot ? node : node->parent();
    EditorBusy busy(*this);
    // folderNode is held across every box below.
    const CBoxBond bond = BoxBond(ABOUT_FILES);
    OPEN_DIALOG_SETUP setup;
    setup.bond = bond;
    setup.defaultExt = QStringLiteral("wav");
    setup.filter = Texts.FileFilter(36, QStringLiteral("*.wav"), false) + u'|' + Texts.FileFilter(35, QStringLiteral("*.txt"), false);
    setup.filterIndex = 1;
    setup.multiple = true;
    if (!DataDialogs().RunOpenDialog(setup))
        return;
    for (const QString& chosen : setup.files) {
        QString name = FileNameOfPath(chosen);
        const int dot = name.lastIndexOf(u'.');
        const QString ext = dot < 0 ? QString() : name.mid(dot + 1).toLower();
        // The kind follows from the extension of the file; one that is neither wave nor text is
        // passed over without a message.
        const int kind = ext == QLatin1String("wav") ? SFK_WAVE : ext == QLatin1String("txt") ? SFK_TEXT : -1;
        if (kind < 0)
            continue;
        // The copy's extension is written in lower case, as the navigator expects.
        name = name.left(dot + 1) + ext;
        // The kind was taken from the extension, so code 1 would mean that this list and
        // ScriptKindExtension disagree. That is an internal error and not a name the user could
        // correct.
        int code = CheckFilePath(name, kind, 4);
        if (code == 1) {
            ReportInternalError("%s: %s", "TScriptsEditorForm::FTMImportResourcesItemClick", qUtf8Printable(Texts.Text(51)));
            return;
        }
        // A name that breaks the rules is asked for until it fits. Giving up ends the whole
        // import; files already copied stay.
        while (code != 0) {
            if (!AskNewName(name, kind, 755))
                return;
            code = CheckFilePath(name, kind, 4);
            if (bond.IsBroken())
                return;
        }
        const QString target = Joined(folder, name);
        if (QFileInfo::exists(target)) {
            const int answer = TextBox(bond, 24, 3, MB_YESNO | MB_ICONQUESTION, target);
            // No answer means that the box was taken away with what it was about, so folderNode
            // may be gone. A plain No skips just this file.
            if (answer == IDUNANSWERED)
                return;
            if (answer != IDYES)
                continue;
        }
        if (!CopyWholeFile(chosen, target)) {
            // OK goes on with the next file, anything else ends the import.
            if (ErrorBox(bond, 21, 6, MB_OKCANCEL | MB_ICONERROR, chosen, target) != IDOK)
                return;
            continue;
        }
        bool shown = false;
        // A file copied over an existing one already has its node, which must not be added twice.
        for (int i = 0; i < folderNode->childCount(); ++i)
            shown = shown || folderNode->child(i)->text(0) == name;
        if (!shown)
            AddFileNode(folderNode, name, kind == SFK_WAVE ? FI_WAVE : FI_TEXT);
        if (folderNode->childCount() == 1)
            folderNode->setExpanded(true);
    }
    SortChildren(m_resourcesRoot, true);
    TextBox(bond, 26, 9, MB_ICONINFORMATION);
}

void TScriptsEditorForm::FTMRenameItemClick(QTreeWidgetItem* node)
{
    if (!node || m_projectPath.isEmpty())
        return;
    const int image = FileImage(node);
    int kind = -1;
    if (node == m_routesRoot || node == m_resourcesRoot)
        return;
    if (IsFolderImage(image))
        kind = SFK_FOLDER;
    else if (image == FI_ROUTE)
        kind = SFK_ROUTE;
    else if (image == FI_WAVE)
        kind = SFK_WAVE;
    else if (image == FI_TEXT)
        kind = SFK_TEXT;
    else
        return;
    QString folder;
    // For a folder node GetNodeFolder gives the folder itself, so the parent is asked for the
    // place where the rename happens.
    if (!GetNodeFolder(kind == SFK_FOLDER ? node->parent() : node, folder))
        return;
    QString name = node->text(0);
    // The node, its folder and siblings are held across the boxes below.
    const CBoxBond bond = BoxBond(ABOUT_FILES);
    if (!AskNewName(name, kind, 755))
        return;
    const QString oldPath = Joined(folder, node->text(0));
    const QString newPath = Joined(folder, name);
    // The node of a file the rename replaces; the open route is never one.
    QTreeWidgetItem* replaced = nullptr;
    // A sibling with the new name stands for the file about to be replaced; its node must go once
    // the move has succeeded.
    for (int i = 0; node->parent() && i < node->parent()->childCount(); ++i)
        if (QTreeWidgetItem* s = node->parent()->child(i); s != node && s->text(0) == name)
            replaced = s;
    if (replaced && image == FI_ROUTE && replaced == SelectedFilesNode()) {
        TextBox(bond, 756, 3, MB_ICONWARNING, name);
        return;
    }
    if (QFileInfo::exists(newPath) && TextBox(bond, 24, 3, MB_YESNO | MB_ICONQUESTION, newPath) != IDYES)
        return;
    // One route per file: the replaced route's copy would come back over
    // the renamed route at the next Save.
    const QString replacedCopy = GetAutosaveName(newPath);
    if (image == FI_ROUTE && newPath != oldPath && QFileInfo::exists(replacedCopy) && !QFile::remove(replacedCopy)) {
        errno = errno ? errno : EACCES;
        ErrorBox(bond, 729, 6, MB_ICONERROR);
        return;
    }
    // Nodes, current route and caption change only after this succeeds, so a failed move leaves
    // them agreeing with the disk.
    if (!MoveReplacing(oldPath, newPath)) {
        ErrorBox(bond, 22, 6, MB_ICONERROR, oldPath, newPath);
        return;
    }
    if (replaced) {
        ForgetFilesSubtree(replaced);
        delete replaced;
    }
    node->setText(0, name);
    SortChildren(node->parent());
    // For the open route, the path in use, the recent list and the caption have to follow, or the
    // next save would write under the old name again.
    if (node == SelectedFilesNode() && image == FI_ROUTE) {
        // A copy still reading back goes to the new name.
        if (m_pendingAutosave && m_pendingAutosave->route == m_currentRoute)
            m_pendingAutosave->route = newPath;
        m_currentRoute = newPath;
        UpdateRecentList();
        SetCaptionPart(newPath);
    }
    const QString oldCopy = GetAutosaveName(oldPath);
    // The route's own copy follows it, so unsaved work stays with it. The route is already renamed
    // at this point, so a failure is told but not undone.
    if (image == FI_ROUTE && QFileInfo::exists(oldCopy) && !MoveReplacing(oldCopy, GetAutosaveName(newPath)))
        ErrorBox(bond, 728, 6, MB_ICONERROR);
}

void TScriptsEditorForm::FTMDeleteItemClick(QTreeWidgetItem* node)
{
    if (!node || m_projectPath.isEmpty() || node == m_routesRoot || node == m_resourcesRoot)
        return;
    QString folder;
    if (!GetNodeFolder(node, folder))
        return;
    const int image = FileImage(node);
    // Used for files only: for a folder node the variable folder already is the node's own path.
    const QString path = Joined(folder, node->text(0));
    // The node is held across every box below, those of the route opened
    // in its place too.
    const CBoxBond bond = BoxBond(ABOUT_FILES);
    if (IsFolderImage(image)) {
        if (TextBox(bond, 757, 3, MB_YESNO | MB_ICONQUESTION, folder) != IDYES)
            return;
        if (!DeleteFolderTree(folder, 0))
            return;
    } else if (image == FI_ROUTE) {
        if (TextBox(bond, 758, 3, MB_YESNO | MB_ICONQUESTION, path) != IDYES)
            return;
        if (!QFile::remove(path)) {
            errno = errno ? errno : EACCES;
            ErrorBox(bond, 23, 6, MB_ICONERROR, path);
            return;
        }
        const QString copy = GetAutosaveName(path);
        // A copy left behind would be renamed to the route at the next commit and bring the
        // deleted route back.
        if (QFileInfo::exists(copy) && !QFile::remove(copy))
            ErrorBox(bond, 729, 6, MB_ICONERROR);
    } else if (image == FI_WAVE || image == FI_TEXT) {
        if (TextBox(bond, 759, 3, MB_YESNO | MB_ICONQUESTION, path) != IDYES)
            return;
        if (!QFile::remove(path)) {
            errno = errno ? errno : EACCES;
            ErrorBox(bond, 23, 6, MB_ICONERROR, path);
            return;
        }
    } else {
        return;
    }
    if (bond.IsBroken())
        return;
    // Done before the selection moves, as a pending save could otherwise write the deleted route
    // again.
    ForgetPendingSaveBelow(IsFolderImage(image) ? folder : path);
    if (node == SelectedFilesNode()) {
        QTreeWidgetItem* parent = node->parent();
        const int i = parent->indexOfChild(node);
        // The neighbour below, or else the one above. QTreeWidgetItem::child gives null for an
        // index out of range, so a lone node gives no neighbour.
        QTreeWidgetItem* next = parent->child(i + 1) ? parent->child(i + 1) : parent->child(i - 1);
        // Selecting another node would normally save the route being left, and that one no longer
        // exists.
        m_skipAutosave = true;
        // The deleted route's changes go with it.
        m_document->ClearModified();
        ShowNodeAttributes(nullptr);
        if (next)
            SelectFilesNode(next);
        m_skipAutosave = false;
        // Opening the neighbour can show boxes, and the node may be gone after them.
        if (bond.IsBroken())
            return;
        if (!next || SelectedFilesNode() == node) {
            // Set around the change so that it is not taken for a selection made by the user.
            m_selecting = true;
            FilesTree->setCurrentItem(nullptr);
            m_selecting = false;
            CloseRoute();
        }
    }
    // The remembered pointers are cleared before the delete, while the subtree can still be
    // compared.
    ForgetFilesSubtree(node);
    delete node;
}

void TScriptsEditorForm::ForgetPendingSaveBelow(const QString& path)
{
    if (!m_pendingAutosave)
        return;
    // Both paths are cleaned so that spellings of the same place compare equal. The slash below
    // keeps a pending "r/ab.evt" when "r/a" is deleted.
    const QString route = QDir::cleanPath(m_pendingAutosave->route);
    const QString gone = QDir::cleanPath(path);
    if (route != gone && !route.startsWith(gone + u'/'))
        return;
    m_pendingAutosave.reset();
    // The waiting action goes with its save: it was to run only after a write that will not happen
    // now.
    m_afterSave = {};
    ReadBackTimer->stop();
}

void TScriptsEditorForm::FTMMoveItemClick(QTreeWidgetItem* node)
{
    // Takes the mark off an earlier source, so at most one node is marked. Files move only at the
    // paste.
    FTMNoMoveItemClick();
    if (!node)
        return;
    m_moveSource = node;
    node->setData(0, Qt::UserRole + 4, 1);
}

void TScriptsEditorForm::FTMPasteItemClick(QTreeWidgetItem* node)
{
    // A move that fails keeps the source and its mark, so the user can paste elsewhere.
    if (m_moveSource && MoveFileOrFolder(m_moveSource, node))
        m_moveSource = nullptr;
}

void TScriptsEditorForm::FTMNoMoveItemClick()
{
    if (m_moveSource)
        m_moveSource->setData(0, Qt::UserRole + 4, QVariant());
    m_moveSource = nullptr;
}

bool TScriptsEditorForm::MoveFileOrFolder(QTreeWidgetItem* source, QTreeWidgetItem* target)
{
    if (m_projectPath.isEmpty() || !source || !target || !IsBelowResources(target))
        return false;
    // A folder cannot go into itself or below itself; this also refuses a source that is its own
    // target.
    if (IsInSubtree(target, source))
        return false;
    const bool folder = IsFolderImage(FileImage(source));
    QString sourcePath, targetFolder;
    if (!GetNodeFolder(source, sourcePath) || !GetNodeFolder(target, targetFolder))
        return false;
    // For a file GetNodeFolder gave the folder that holds it, so the name is still to be added.
    if (!folder)
        sourcePath = Joined(sourcePath, source->text(0));
    const QString destination = Joined(targetFolder, source->text(0));
    if (sourcePath == destination)
        return false;
    // Both nodes are held across the boxes below.
    const CBoxBond bond = BoxBond(ABOUT_FILES);
    if (!folder) {
        if (QFileInfo::exists(destination) && TextBox(bond, 24, 3, MB_YESNO | MB_ICONQUESTION, destination) != IDYES)
            return false;
        if (!MoveReplacing(sourcePath, destination)) {
            ErrorBox(bond, 22, 6, MB_ICONERROR, sourcePath, destination);
            return false;
        }
    } else {
        // An existing folder is not replaced but merged: files of the same name are overwritten
        // and the others stay.
        if (QFileInfo::exists(destination) && TextBox(bond, 25, 3, MB_YESNO | MB_ICONQUESTION, destination) != IDYES)
            return false;
        if (!CopyOrMoveFolder(sourcePath, destination, 0) || bond.IsBroken())
            return false;
    }
    ForgetFilesSubtree(source);
    delete source;
    // Still valid after the delete, because the target was tested not to lie below the source.
    QTreeWidgetItem* folderNode = IsFolderImage(FileImage(target)) || target == m_resourcesRoot ? target : target->parent();
    // The folder is read anew: its old nodes go.
    for (int i = 0; i < folderNode->childCount(); ++i)
        ForgetFilesSubtree(folderNode->child(i));
    // takeChildren detaches the nodes before they are deleted, so the folder node keeps no
    // pointers to them.
    qDeleteAll(folderNode->takeChildren());
    FillFilesTree(targetFolder, folderNode, false);
    FilesTree->expandRecursively(FilesTree->indexFromItem(folderNode));
    return true;
}

// Goes through the tree one entry at a time, copying with bit 1 and moving otherwise. It stops at
// the first failure, and what was transferred until then stays at the destination.
bool TScriptsEditorForm::CopyOrMoveFolder(const QString& source, const QString& destination, int flags)
{
    const bool copy = flags & 1;
    TData* data = TData::Instance();
    if (data && !data->EnsureFolderExists(destination, 0))
        return false;
    CFileFind find(FIND_SKIP_DOTS);
    for (bool ok = find.FindFirst(Joined(source, QStringLiteral("*.*"))); ok; ok = find.FindNext()) {
        const QString name = find.GetData().cFileName;
        const QString from = Joined(source, name);
        const QString to = Joined(destination, name);
        // A link is an entry of its own: it is moved as it is, never entered.
        if (IsLink(from)) {
            if (copy) {
                const QString linkTarget = QFileInfo(from).symLinkTarget();
                // QFile::link does not overwrite, so an entry in the way has to go first.
                QFile::remove(to);
                if (!QFile::link(linkTarget, to)) {
                    ErrorBox(ABOUT_FILES, 21, 6, MB_ICONERROR, from, to);
                    return false;
                }
            } else if (!MoveReplacing(from, to)) {
                ErrorBox(ABOUT_FILES, 22, 6, MB_ICONERROR, from, to);
                return false;
            }
            continue;
        }
        if (find.GetData().dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (!CopyOrMoveFolder(from, to, flags))
                return false;
            continue;
        }
        if (copy ? !CopyWholeFile(from, to) : !MoveReplacing(from, to)) {
            ErrorBox(ABOUT_FILES, copy ? 21 : 22, 6, MB_ICONERROR, from, to);
            return false;
        }
    }
    // The loop ends alike at the end of the listing and on a failure. The four codes tested count
    // as a normal end; any other makes the call fail before the source folder is removed.
    if (find.lastError != 0 && find.lastError != 2 && find.lastError != 18 && find.lastError != uint32_t(-1))
        return false;
    // rmdir takes only an empty folder, so an entry that was not moved makes it fail and is not
    // lost.
    if (!copy && !QDir().rmdir(source)) {
        errno = errno ? errno : ENOTEMPTY;
        ErrorBox(ABOUT_FILES, 23, 6, MB_ICONERROR, source);
        return false;
    }
    return true;
}

// Deletes the contents first and the folder last, as rmdir needs it empty. Bit 1 keeps the
// outermost folder; subfolders are called with 0 and go altogether. It stops at the first failure,
// and what is already deleted stays deleted.
bool TScriptsEditorForm::DeleteFolderTree(const QString& folder, int flags)
{
    CFileFind find(FIND_SKIP_DOTS);
    for (bool ok = find.FindFirst(Joined(folder, QStringLiteral("*.*"))); ok; ok = find.FindNext()) {
        const QString path = Joined(folder, find.GetData().cFileName);
        // A link goes, what it points to stays.
        if (!IsLink(path) && (find.GetData().dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            if (!DeleteFolderTree(path, 0))
                return false;
            continue;
        }
        if (!QFile::remove(path)) {
            errno = errno ? errno : EACCES;
            ErrorBox(ABOUT_FILES, 23, 6, MB_ICONERROR, path);
            return false;
        }
    }
    if (!(flags & 1) && !QDir().rmdir(folder)) {
        errno = errno ? errno : ENOTEMPTY;
        ErrorBox(ABOUT_FILES, 23, 6, MB_ICONERROR, folder);
        return false;
    }
    return true;
}

} // namespace kestrin
