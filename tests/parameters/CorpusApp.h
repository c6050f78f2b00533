#pragma once
// The replay tests' one application object: the buffers' timers want one,
// and these tests run without widgets (also under the sanitizers).

#include <QCoreApplication>

inline QCoreApplication& CorpusApp()
{
    static int argc = 1;
    static char name[] = "corpus";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}
