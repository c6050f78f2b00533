#include "mainwindow/ui/MainF.h"

#include "library/MessagesSystem.h"
#include "link/DataM.h"
#include "link/Vorelmessagec.h"
#include "link/VorelChannel.h"
#include "platform/IniFile.h"
#include "platform/fakes/InProcessLine.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

int argc = 1;
char arg0[] = "kestrin";
char* argv[] = {arg0, nullptr};

} // namespace

TEST(MainForm, EventTexts)
{
    struct Row {
        uint8_t type;
        uint32_t value;
        bool bench;
        const char* text;
    };
    const Row rows[] = {
        {EV_CHANNEL_STATE, 0, false, "Link found: the navigator answers"},
        {EV_CHANNEL_STATE, 0x81, true, "The bench at address 81 came alive or fell silent"},
        {EV_PORT_CLOSED, 0, false, "Port closed"},
        {EV_LINK_ERROR, 3, false, "Link error 3"},
        {EV_OPERATION_STATE, 1, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        CVorelMessage m(row.type, row.value);
        m.SetBenchFlag(row.bench);
        EXPECT_EQ(TMainForm::EventText(m), QString::fromLatin1(row.text));
    }
    const QByteArray data("\x01\x02\x03", 3);
    CVorelMessage device(2, data.constData(), size_t(data.size()));
    EXPECT_EQ(TMainForm::EventText(device), "navigator message, type 2, 3 bytes");
}

TEST(MainForm, OpensTheConfiguredPortAfterItIsShown)
{
    if (!qApp)
        new QApplication(argc, argv);
    QTemporaryDir dir;
    {
        kestrin::IniFile ini(dir.filePath("kestrin.ini"));
        ini.WriteBool("MAIN_PARAMS", "AutoPort", false);
        ini.WriteString("MAIN_PARAMS", "ComPort", "loop");
    }
    kestrin::CScriptedResponder boxes;
    kestrin::ScopedResponder useBoxes(boxes);
    {
        TData data(QStringList{dir.filePath("kestrin")});
        auto owned = std::make_unique<kestrin::InProcessLine>();
        kestrin::InProcessLine* line = owned.get();
        data.SetSerialLine(std::move(owned));
        TMainForm form(data);
        form.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return line->isOpen(); }, 5000));
        EXPECT_EQ(line->portName(), "loop");
        auto* events = form.findChild<QPlainTextEdit*>("LinkEvents");
        ASSERT_NE(events, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return events->toPlainText().contains("Port opened"); }, 5000));
        form.close();
        EXPECT_FALSE(line->isOpen());
    }
    CVorelChannelPool::Global().Clear();
}
