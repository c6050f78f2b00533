#include "library/MessagesSystem.h"
#include "library/ui/MessageControls.h"
#include "link/DataM.h"
#include "mainwindow/ui/MainF.h"

#include <QApplication>

#include <exception>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    kestrin::CQtMessageBoxResponder boxes;
    kestrin::MessagesSystem.SetResponder(&boxes);
    int rc = 1;
    try {
        TData data(QCoreApplication::arguments());
        TMainForm mainForm(data);
        mainForm.show();
        rc = app.exec();
    } catch (const std::exception& e) {
        kestrin::MessagesSystem.MessageBox(QString::fromLocal8Bit(e.what()), QStringLiteral("Application level error"),
                                           kestrin::MB_ICONERROR);
    } catch (...) {
        kestrin::MessagesSystem.MessageBox(QStringLiteral("Unknown error"), QStringLiteral("Application level error"),
                                           kestrin::MB_ICONERROR);
    }
    kestrin::MessagesSystem.SetResponder(nullptr);
    return rc;
}
