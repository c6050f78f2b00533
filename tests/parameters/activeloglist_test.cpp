/*
 * Drives the bit-mask dialog through its real widgets and checks what reaches the caller's buffer.
 * Each test describes a parameter, fills a CBitBuffer and calls Run, which opens the dialog and
 * returns its answer. Meanwhile a queued callback notes what is shown, runs the test's step and
 * clicks OK or Cancel.
 */
#include "library/BitBuffer.h"
#include "parameters/ParamDescr.h"
#include "parameters/ui/ActiveLogListF.h"
#include "tests/link/DataTestSupport.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

using namespace kestrin;

namespace {

class ActiveLogList : public DataFixture {
public:
    void SetUp() override
    {
        // QApplication refers to argc and argv for its whole life, hence the statics; it is
        // created once and left for later tests to reuse.
        static int argc = 1;
        static char arg0[] = "kestrin";
        static char* argv[] = {arg0, nullptr};
        if (!qApp)
            new QApplication(argc, argv);
        DataFixture::SetUp();
        form = std::make_unique<TActiveLogListForm>(*data);
    }
    void TearDown() override
    {
        // The form was built on *data, so it goes before the base fixture is torn down.
        form.reset();
        DataFixture::TearDown();
    }
    // Runs the dialog; while it is open, act and then press a button.
    bool Run(const PARAM_DESCR* d, CBitBuffer* bits, std::function<void()> act, bool ok)
    {
        // Queued before EditBits, because that call returns only after a button is pressed; the
        // zero timer fires from the dialog's event loop.
        QTimer::singleShot(0, form.get(), [this, act, ok] {
            shownCaption = form->windowTitle();
            lines = form->List->count();
            if (lines > 0)
                firstName = form->List->item(0)->text();
            if (lines > 5)
                fifthName = form->List->item(5)->text();
            if (act)
                act();
            (ok ? form->OkBtn : form->CancelBtn)->click();
        });
        return form->EditBits(d, bits);
    }
    std::unique_ptr<TActiveLogListForm> form;
    QString shownCaption, firstName, fifthName;
    int lines = 0;
};

TEST_F(ActiveLogList, EditsBitsNamedByTheEnumeratorOrTheList)
{
    data->SetEnumeratorName(ENUM_LOG_TYPES, 0, QStringLiteral("GPS"));
    const PARAM_DESCR byEnum = {QStringLiteral("Маска активных логов"), 8, ENUM_LOG_TYPES, QStringLiteral("0=Ignored"), nullptr};
    // 0x05 sets bits 0 and 2; checking row 1 and clearing row 2 turns it into 0x03.
    unsigned char mask[8] = {0x05};
    CBitBuffer bits(64, false, mask, 8);
    EXPECT_TRUE(Run(&byEnum, &bits, [this] {
        form->List->item(1)->setCheckState(Qt::Checked);
        form->List->item(2)->setCheckState(Qt::Unchecked);
    }, true));
    EXPECT_EQ(shownCaption, "Маска активных логов");
    EXPECT_EQ(lines, 64);
    // Both sources name bit 0; the enumerator's GPS wins over the list's Ignored.
    EXPECT_EQ(firstName, "GPS");
    EXPECT_EQ(fifthName, "#5");
    EXPECT_TRUE(bits.GetBit(0));
    EXPECT_TRUE(bits.GetBit(1));
    EXPECT_FALSE(bits.GetBit(2));
    EXPECT_EQ(form->windowTitle(), "Битовые признаки");

    // A name list; a line for a bit past the size is ignored. Cancel keeps the bits.
    const PARAM_DESCR byList = {QStringLiteral("Flags"), 4, -1, QStringLiteral(" 5 = Fifth \n40=Far\nx=Bad"), nullptr};
    CBitBuffer four(32, false);
    EXPECT_FALSE(Run(&byList, &four, [this] { form->CheckAllItemClick(); }, false));
    EXPECT_EQ(lines, 32);
    EXPECT_EQ(firstName, "0");
    EXPECT_EQ(fifthName, "Fifth");
    EXPECT_EQ(four.Find(0, true), -1);
    // Inverting 32 clear bits sets them all, bit 31 included; check marks left over from the
    // cancelled run would be cleared instead.
    EXPECT_TRUE(Run(&byList, &four, [this] { form->InvertAllItemClick(); }, true));
    EXPECT_TRUE(four.GetBit(31));
}

TEST_F(ActiveLogList, ReadOnlyAndMissingArguments)
{
    SECTION_DESCR section;
    section.flags = 1;
    const PARAM_DESCR readOnly = {QStringLiteral("RO"), 1, -1, QString(), &section};
    unsigned char byte = 0x02;
    CBitBuffer bits(8, false, &byte, 1);
    bool snapped = false;
    EXPECT_TRUE(Run(&readOnly, &bits, [&] {
        form->List->item(0)->setCheckState(Qt::Checked);
        snapped = form->List->item(0)->checkState() == Qt::Unchecked;
        form->CheckAllItemClick();
    }, true));
    EXPECT_TRUE(snapped);
    EXPECT_FALSE(bits.GetBit(0));
    EXPECT_TRUE(bits.GetBit(1));
    // Called without Run, so nothing is queued to close a dialog: a missing argument has to return
    // before one opens.
    EXPECT_FALSE(form->EditBits(nullptr, &bits));
    EXPECT_FALSE(form->EditBits(&readOnly, nullptr));
}

} // namespace
