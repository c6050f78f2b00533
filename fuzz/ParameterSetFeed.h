#pragma once
// What the feeds of parameter sets share: boxes taken by a responder nobody
// reads, and a set over its own buffer with its description written in a
// folder and a tree attached.

#include "library/MessagesSystem.h"
#include "parameters/NavigatorDataBuffer.h"
#include "parameters/NavigatorParameters.h"

#include <QByteArray>
#include <QFile>
#include <QTreeWidgetItem>

// Emptied for each input, so a long run keeps no boxes.
struct QUIET_BOXES {
    static kestrin::CScriptedResponder& Responder()
    {
        static kestrin::CScriptedResponder responder;
        return responder;
    }
    QUIET_BOXES() { Responder().boxes.clear(); }
    kestrin::ScopedResponder scope{Responder()};
};

struct PARAMETER_SET_FEED {
    PARAMETER_SET_FEED(const QString& folder, const QByteArray& description)
    {
        set.SetDescriptionFolder(folder);
        {
            QFile f(set.DescriptionFileName(false));
            if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                f.write(description);
        }
        root.setText(0, QStringLiteral("Root"));
        set.AttachTree(&root, {});
    }
    ~PARAMETER_SET_FEED()
    {
        set.AttachTree(nullptr, {});
        set.Clear();
    }
    PARAMETER_SET_FEED(const PARAMETER_SET_FEED&) = delete;
    PARAMETER_SET_FEED& operator=(const PARAMETER_SET_FEED&) = delete;

    QUIET_BOXES quiet;
    CNavigatorDataBuffer buffer;
    CNavigatorParameters set{&buffer, 0};
    QTreeWidgetItem root;
};
