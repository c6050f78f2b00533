/*
 * Checks the classes that connect library messages, status texts, time entry and wait cursors to
 * real Qt widgets. The tests act through the library's classes and read the result back from the
 * widget or from the application's cursor. Widgets need a running application object, so the
 * program has its own main, which creates one before the tests start.
 */
#include "library/LibraryTexts.h"
#include "library/ui/CursorStackAssist.h"
#include "library/ui/MessageControls.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTimer>

#include <thread>

using namespace kestrin;

TEST(MessageControls, PlainTextHistoryLines)
{
    QPlainTextEdit edit;
    CPlainTextHistory history(&edit);
    // An empty QPlainTextEdit still holds one text block, yet the history must count no lines;
    // removing from it is harmless.
    EXPECT_EQ(history.LineCount(), 0);
    history.RemoveFirstLine();
    history.AppendLine(QStringLiteral("one"));
    history.AppendLine(QStringLiteral("two"));
    history.AppendLine(QStringLiteral("three"));
    EXPECT_EQ(history.LineCount(), 3);
    history.RemoveFirstLine();
    // The first line goes together with its line break, so no blank line is left at the top.
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("two\nthree"));
    history.RemoveFirstLine();
    history.RemoveFirstLine();
    EXPECT_EQ(history.LineCount(), 0);
}

TEST(MessageControls, StatusControls)
{
    QLabel label;
    CLabelStatus labelStatus(&label);
    labelStatus.SetStatusText(QStringLiteral("ready"));
    EXPECT_EQ(label.text(), QStringLiteral("ready"));

    QStatusBar bar;
    CStatusBarStatus barStatus(&bar);
    barStatus.SetStatusText(QStringLiteral("busy"));
    EXPECT_EQ(bar.currentMessage(), QStringLiteral("busy"));
    barStatus.SetStatusText(QString());
    EXPECT_TRUE(bar.currentMessage().isEmpty());

    {
        auto* gone = new QLabel;
        // The adapter outlives its label here, so it must notice the deletion and do nothing.
        CLabelStatus orphan(gone);
        delete gone;
        orphan.SetStatusText(QStringLiteral("no crash"));
    }
}

TEST(MessageControls, LineEditTimeControlFiltersKeys)
{
    QLineEdit edit(QStringLiteral("05.03.2024"));
    CLineEditTimeControl control(&edit);
    // Position 2 is the dot after "05". The digit is accepted and the selection moves past the dot
    // to the "0" of the month, ready to be overwritten.
    edit.setCursorPosition(2);
    char key = '1';
    time_OnKeyPress(&key, QStringLiteral("d.m.Y"), &control);
    EXPECT_EQ(key, '1');
    EXPECT_EQ(edit.selectionStart(), 3);
    EXPECT_EQ(edit.selectedText(), QStringLiteral("0"));
}

TEST(MessageControls, QtResponderReturnsTheClickedButton)
{
    SetLibraryTextsEnglish();
    // Labels are compared exactly, so the English texts must be set first. If no button matched,
    // nothing would be clicked and the box would stay open.
    struct Row {
        unsigned flags;
        const char* click;
        int expected;
    } rows[] = {
        {MB_YESNO | MB_ICONQUESTION, "No", IDNO},
        {MB_OKCANCEL, "Ok", IDOK},
        {MB_ABORTRETRYIGNORE | MB_ICONHAND, "Ignore", IDIGNORE},
    };
    CQtMessageBoxResponder responder;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.click);
        QString seenCaption;
        // Answer blocks in the box's own event loop, so the click has to be queued beforehand. The
        // captured locals are still alive then, because Answer returns before the loop body ends.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seenCaption = box->windowTitle();
            for (QAbstractButton* b : box->buttons())
                if (b->text() == QString::fromLatin1(r.click))
                    b->click();
        });
        EXPECT_EQ(responder.Answer(QStringLiteral("text"), QStringLiteral("caption"), r.flags), r.expected);
        EXPECT_EQ(seenCaption, QStringLiteral("caption"));
    }
    ResetLibraryTexts();
}

TEST(CursorStackAssist, SetsAndRestoresOnTheMainThreadOnly)
{
    // The last check expects no override cursor, which has meaning only if none was set at the
    // start.
    ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
    {
        CursorStackAssist wait(Qt::WaitCursor);
        EXPECT_TRUE(wait.active);
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        {
            CursorStackAssist busy(Qt::BusyCursor);
            EXPECT_EQ(busy.oldCursor, Qt::WaitCursor);
            // After this early Restore the destructor must not restore again, or it would also
            // take away the outer wait cursor.
            busy.Restore();
            EXPECT_FALSE(busy.active);
            EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        }
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor) << "a second Restore does nothing";

        // Starts as true, so the check passes only if the worker really ran and found its guard
        // inactive.
        bool activeOnWorker = true;
        std::thread worker([&] {
            CursorStackAssist other(Qt::CrossCursor);
            activeOnWorker = other.active;
        });
        // The join comes before the variable is read, so the two threads never touch it at once.
        worker.join();
        EXPECT_FALSE(activeOnWorker);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

int main(int argc, char** argv)
{
    // Stays alive until main returns, so it outlasts the widgets made in the tests.
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
