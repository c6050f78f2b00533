/*
 * Starts the Qt application, opens the cable window on a libusb chip object and runs the event
 * loop; an exception that leaves the try block is shown in an error box instead.
 */
#include "cabletool/ui/TamrixMain.h"
#include "library/MessagesSystem.h"
#include "library/ui/MessageControls.h"
#include "platform/CableChipLibusb.h"

#include <QApplication>
#include <exception>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tamrix"));
    // Boxes of a failed start have no window to belong to.
    kestrin::CQtMessageBoxResponder appBoxes;
    kestrin::ScopedResponder appScope(appBoxes);
    try {
        kestrin::CableChipLibusb chip;
        // One object serves as both chip and port lookup. The form keeps references to it, so it
        // is declared first and destroyed last.
        kestrin::TMainForm form(chip, chip);
        kestrin::CQtMessageBoxResponder formBoxes(&form);
        kestrin::ScopedResponder formScope(formBoxes);
        form.show();
        return app.exec();
    } catch (const std::exception& e) {
        kestrin::MessagesSystem.MessageBox(QString::fromLocal8Bit(e.what()), QStringLiteral("Tamrix"),
                                           kestrin::MB_OK | kestrin::MB_ICONERROR);
    } catch (...) {
        kestrin::MessagesSystem.MessageBox(QString(), QStringLiteral("Tamrix"), kestrin::MB_OK | kestrin::MB_ICONERROR);
    }
    return 0;
}
