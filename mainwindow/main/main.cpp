/*
 * Starts the Qt application, routes message boxes through a Qt responder, then builds the
 * parameter sets, the engine and the windows before it runs the event loop. An exception from
 * start-up is told in a message box, and the program still returns 0.
 */
#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "library/ui/MessageControls.h"
#include "link/DataM.h"
#include "loading/ProgrammingEngine.h"
#include "loading/RunParameterSets.h"
#include "mainwindow/ui/MainF.h"
#include "mainwindow/ui/ProgramWindows.h"

#include <QApplication>

#include <exception>

using namespace kestrin;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kestrin"));
    CQtMessageBoxResponder boxes;
    MessagesSystem.SetResponder(&boxes);
    try {
        // Declared first: the data module calls into them until it goes.
        CNavigatorRunParameterSets runSets;
        CProgrammingEngine engine;
        engine.Run().SetParameterSets(&runSets);
        TProgramWindowsOwner program(QCoreApplication::arguments());
        program.Windows().Data->SetProgrammingEngine(&engine);
        program.Windows().MainForm->show();
        app.exec();
    } catch (const std::exception& e) {
        Texts.MessageBoxText(QString::fromLocal8Bit(e.what()), 10, MB_ICONERROR);
    } catch (...) {
        Texts.MessageBox(27, 10, MB_ICONERROR);
    }
    // The responder is a local of this function while MessagesSystem is global, so the pointer is
    // withdrawn before it dangles.
    MessagesSystem.SetResponder(nullptr);
    return 0;
}
