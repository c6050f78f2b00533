#pragma once
// What the libFuzzer targets of the data module share: an application (a
// QApplication where windows are fed, off screen), a settings folder, the clock on virtual time, reports and boxes taken
// quietly, and an in-process line that keeps nothing written to it.

#include "library/MessagesSystem.h"
#include "link/DataM.h"
#include "link/DataReports.h"
#include "link/VorelReports.h"
#include "platform/Clock.h"
#include "platform/fakes/InProcessLine.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

template <class Application = QCoreApplication>
struct DATA_FUZZ_HARNESS {
    int argc = 1;
    char name[8] = "fuzz";
    char* argv[2] = {name, nullptr};
    bool offscreen = (setenv("QT_QPA_PLATFORM", "offscreen", 1), true);
    Application app{argc, argv};
    QTemporaryDir dir;
    kestrin::VirtualClock clock;
    kestrin::ScopedClock scoped{clock};
    kestrin::CScriptedResponder boxes;
    kestrin::ScopedResponder useBoxes{boxes};
    std::unique_ptr<TData> data;
    kestrin::InProcessLine* line = nullptr;

    DATA_FUZZ_HARNESS()
    {
        SetVorelReportObserver([](const QString&, bool) {});
        SetDataReportHooks({[](const QString&) {}, [](const QString&, const QString&, unsigned) { return int(BOX_OK); }});
        data = std::make_unique<TData>(QStringList{dir.filePath(QStringLiteral("kestrin"))});
        data->CheckErrorsTimer.stop();
        auto owned = std::make_unique<kestrin::InProcessLine>();
        owned->setWriteHook([](const QByteArray&) {}); // keep nothing over a long run
        line = owned.get();
        data->SetSerialLine(std::move(owned));
    }
};
