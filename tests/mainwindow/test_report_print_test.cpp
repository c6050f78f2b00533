// The test report printed through the data module's printer into a PDF file,
// read back with poppler's tools.
#include "tests/Patience.h"
#include "tests/mainwindow/TestReportSupport.h"

#include <QDir>
#include <QMenu>
#include <QPointer>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>

#include <cmath>

using namespace kestrin;
using kestrin::test::TestReportFixture;

namespace {

QString RunTool(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.start(program, arguments);
    // waitForFinished returns false on a timeout and when the program could not be started, so
    // exitCode is read only from a process that has ended. A failure comes back as text rather
    // than as an error, and the caller's search then fails on it and prints it.
    if (!p.waitForFinished(kestrin::test::Patience) || p.exitCode() != 0)
        return QStringLiteral("<%1 failed: %2>").arg(program, QString::fromLocal8Bit(p.readAllStandardError()));
    // The report holds Cyrillic words, and pdftotext writes UTF-8 unless told otherwise, whatever
    // the locale. The error text above is decoded by the locale instead.
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Both coordinates come from the tool's xMin and yMin, so y counts down from the top of the page.
struct WORD {
    QString text;
    double x;
    double y;
};

// Words of one page with their top-left corners in points.
std::vector<WORD> Words(const QString& pdf, int page = 1)
{
    std::vector<WORD> words;
    // The same number goes to -f and -l, which limits the output to that one page. The closing "-"
    // sends it to standard output instead of a file beside the PDF.
    const QString number = QString::number(page);
    const QString html = RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-f"), number,
                                                               QStringLiteral("-l"), number, pdf, QStringLiteral("-")});
    // Captures 1 to 3 are xMin, yMin and the text; [^>]* skips the right and bottom edges. The
    // text is taken as it stands in the markup, with entities such as &amp; left encoded.
    static const QRegularExpression word(QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\"[^>]*>([^<]*)</word>"));
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        words.push_back({m.captured(3), m.captured(1).toDouble(), m.captured(2).toDouble()});
    }
    return words;
}

// Points the data module's printer at a PDF in the fixture's folder for the length of one test.
// The printer is shared with the code under test, so what SetUp changes here is what the form's
// print commands use.
class TestReportPrintTest : public TestReportFixture {
public:
    void SetUp() override
    {
        TestReportFixture::SetUp();
        // A missing tool fails the test instead of skipping it. GTEST_FAIL leaves SetUp at once,
        // and googletest then does not run the test body.
        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty())
            GTEST_FAIL() << "poppler-utils (pdftotext, pdfinfo) are needed: tools/setup.sh installs them";
        pdf = dir.filePath("report.pdf");
        QPrinter& printer = DataPrinter();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
    }
    void TearDown() override
    {
        // The printer outlives this fixture's folder, so its file name is cleared before the base
        // tears down. Otherwise it would still name a file in a folder that belongs to a finished
        // test.
        DataPrinter().setOutputFileName(QString());
        TestReportFixture::TearDown();
    }
    // Printer units of the report to points of the PDF page.
    double PointsX(int units) const
    {
        // The report counts from the edge of the printable area and the PDF from the edge of the
        // paper, so the margin is added first. At 1200 dots per inch and no margin, 100 units give
        // 100 * 72 / 1200 = 6 points.
        const QPrinter& printer = DataPrinter();
        const double offset = printer.pageRect(QPrinter::DevicePixel).left() - printer.paperRect(QPrinter::DevicePixel).left();
        return (offset + units) * 72.0 / printer.resolution();
    }
    double PointsY(int units) const
    {
        // Same conversion from the top edge. No flip is needed, because printer units and the
        // tool's yMin both grow downwards.
        const QPrinter& printer = DataPrinter();
        const double offset = printer.pageRect(QPrinter::DevicePixel).top() - printer.paperRect(QPrinter::DevicePixel).top();
        return (offset + units) * 72.0 / printer.resolution();
    }

    // The first three places are irregular; from index 3 on they follow 2000 + 500 * i, so field 3
    // stands at 3500 and field 4 at 4000.
    static int FieldX(int i) { return i == 0 ? 100 : i == 1 ? 600 : i == 2 ? 1200 : 2000 + 500 * i; }
    // The word of that text on the line nearest to the field's place.
    const WORD* Nearest(const std::vector<WORD>& words, const QString& text, int line, int field) const
    {
        const WORD* best = nullptr;
        for (const WORD& w : words) {
            if (w.text != text || std::abs(w.y - PointsY(100 + 100 * line)) > 4)
                continue;
            // A word such as "-" can occur several times on one line, so the hit closest to the
            // field's left edge wins. With no match at all the result stays null, which callers
            // have to check before use.
            if (!best || std::abs(w.x - PointsX(FieldX(field))) < std::abs(best->x - PointsX(FieldX(field))))
                best = &w;
        }
        return best;
    }
    // The hit points into the words: they must outlive it.
    const WORD* Nearest(std::vector<WORD>&&, const QString&, int, int) const = delete;

    // SetUp only names this file and does not create it, so its existence after a command shows
    // that something was printed.
    QString pdf;
};

TEST_F(TestReportPrintTest, TheWholeReportLandsOnOnePageAtItsPlaces)
{
    FillBoth();
    // The caption has to be set before printing, since it is expected to reach the PDF as its
    // document title.
    form->setWindowTitle(QStringLiteral("Kestrin report caption"));
    form->PrintByDefaultsItemClick();
    ASSERT_TRUE(QFile::exists(pdf));
    const QString info = RunTool(QStringLiteral("pdfinfo"), {pdf});
    // The newline in the pattern matters: without it "Pages: 1" would also match 10 or 12 pages.
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n")))) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Title:\\s+Kestrin report caption\\n")))) << info.toStdString();

    // The fields in order, each line as printed.
    const QString text = RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // The row of 34 asterisks divides the self test part from the bench part.
    const QStringList expected = {"Results of Navigator test", "(self test and test by bench):05.03.2024 09:07:04",
                                  "GPS", "- Ok", "GSM", "- Нет SIM-карты", QString(34, QLatin1Char('*')), "COM3", "0",
                                  "- Ok", "ADC", "- 8, 10", "- Errors: AInput1, AInput3", "CAN", "- Not tested"};
    // Each search starts where the previous hit ended, so the second "- Ok" cannot be satisfied by
    // the first one, and fields printed out of order are not found.
    qsizetype at = 0;
    for (const QString& field : expected) {
        const qsizetype found = text.indexOf(field, at);
        EXPECT_GE(found, at) << field.toStdString() << " in order in:\n" << text.toStdString();
        // After a miss the position stays where it was, so the fields that follow are still
        // checked from the last good hit. indexOf gives -1 for a miss, which the check above
        // rejects because the position is never negative.
        if (found >= 0)
            at = found + field.size();
    }

    // Field i of line n: its first word's top-left corner.
    struct Place {
        QString word;
        int field;
        int line;
    };
    const Place places[] = {
        {"Results", 0, 0}, {"GPS", 0, 2}, {"-", 1, 2},       {"GSM", 0, 3},  {"COM3", 0, 5}, {"-", 1, 5},
        {"-", 2, 5},       {"ADC", 0, 8}, {"-", 2, 8}, {"CAN", 0, 13}, {"-", 2, 13},
    };
    const std::vector<WORD> words = Words(pdf);
    ASSERT_FALSE(words.empty());
    for (const Place& place : places) {
        SCOPED_TRACE(place.word.toStdString() + " line " + std::to_string(place.line));
        const WORD* hit = Nearest(words, place.word, place.line, place.field);
        ASSERT_NE(hit, nullptr);
        EXPECT_NEAR(hit->x, PointsX(FieldX(place.field)), 1.0);
        EXPECT_NEAR(hit->y, PointsY(100 + 100 * place.line), 1.5);
    }
}

TEST_F(TestReportPrintTest, ALongReportGoesOnOverTheNextPages)
{
    BenchArrives();
    // Eighty modules make more lines than one page takes. The exact page count depends on paper
    // and resolution, so the test asks for two or more.
    for (int m = 1; m <= 80; ++m)
        SelfTestRow(m, QStringLiteral("Module%1").arg(m), QStringLiteral("State%1").arg(m));
    form->PrintByDefaultsItemClick();
    ASSERT_TRUE(QFile::exists(pdf));
    const QString info = RunTool(QStringLiteral("pdfinfo"), {pdf});
    const QRegularExpressionMatch pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)\\n")).match(info);
    ASSERT_TRUE(pages.hasMatch()) << info.toStdString();
    EXPECT_GE(pages.captured(1).toInt(), 2);

    // Every field of every line, in order, over all pages.
    const QString text = RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    qsizetype at = 0;
    int fields = 0;
    // mid(1) leaves out the heading line. Tabs separate the fields of a line, the same split that
    // gives them their places on paper.
    for (const QString& line : form->CreateTestsReport().split(QLatin1Char('\n')).mid(1)) {
        for (const QString& field : line.split(QLatin1Char('\t'))) {
            // Only the last word of a field is searched, because the layout output may change the
            // spacing inside a field: "- State5" is looked up as "State5". A field without a space
            // is used whole.
            const QString word = field.trimmed().section(QLatin1Char(' '), -1);
            if (word.isEmpty())
                continue;
            ++fields;
            const qsizetype found = text.indexOf(word, at);
            ASSERT_GE(found, at) << word.toStdString() << " in order in:\n" << text.toStdString();
            at = found + word.size();
        }
    }
    // Two fields for each of the 80 modules plus those of the bench. The count keeps the loop from
    // passing on a report that came out almost empty.
    EXPECT_GT(fields, 80 * 2);
    // The next page begins at the first line's place.
    const std::vector<WORD> second = Words(pdf, 2);
    ASSERT_FALSE(second.empty());
    EXPECT_NEAR(second.front().y, PointsY(100), 1.5);
    EXPECT_NEAR(second.front().x, PointsX(100), 1.0);
}

// Long fields (every DIN pin failed, every ADC input, a module name as long
// as its field) start after the one before: no word prints over another.
TEST_F(TestReportPrintTest, LongFieldsNeverPrintOverTheNextOnes)
{
    BenchArrives();
    SelfTestRow(1, QStringLiteral("NAVIGATION RECEIVER"), QStringLiteral("Ok"));
    for (int pin = 1; pin <= 4; ++pin) {
        Answer(32, 3, uint8_t(pin));
        Answer(32, 14, uint8_t(pin));
    }
    // Input 14 answers last, yet the text searched for at the end has it first: "14, 8, 9, 10,
    // 11". The report's order is thus not the order of the answers.
    for (int input = 8; input <= 11; ++input)
        Answer(8, int8_t(input));
    Answer(8, 14);
    form->PrintByDefaultsItemClick();
    ASSERT_TRUE(QFile::exists(pdf));
    const QString html = RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    struct BOX {
        QString text;
        double left, right, top;
    };
    std::vector<BOX> boxes;
    // Unlike the pattern in Words, this one also captures xMax, the right edge needed to tell an
    // overlap. The captures are left, top, right, text, so they are reordered to fit BOX.
    static const QRegularExpression word(
        QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\"[^>]*>([^<]*)</word>"));
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        boxes.push_back({m.captured(4), m.captured(1).toDouble(), m.captured(3).toDouble(), m.captured(2).toDouble()});
    }
    // Guards the pair loop below, which would pass without checking anything on an empty list.
    ASSERT_GT(boxes.size(), 20u) << html.toStdString();
    for (size_t a = 0; a < boxes.size(); ++a)
        for (size_t b = a + 1; b < boxes.size(); ++b) {
            const BOX& x = boxes[a];
            const BOX& y = boxes[b];
            // Words whose tops differ by more than 2 points stand on different lines and may share
            // a horizontal range.
            if (std::abs(x.top - y.top) > 2)
                continue;
            // Either word may be the left one. Half a point of overlap is tolerated: a word ending
            // at 100.3 passes beside one starting at 100, but not beside one starting at 99.
            EXPECT_TRUE(x.right <= y.left + 0.5 || y.right <= x.left + 0.5)
                << x.text.toStdString() << " and " << y.text.toStdString() << " print over each other";
        }
    const QString text = RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // The long texts must also be there in full, so cutting them short is no way to avoid an
    // overlap.
    for (const char* field : {"NAVIGATION RECEIVER", "14, 8, 9, 10, 11"})
        EXPECT_TRUE(text.contains(QLatin1String(field))) << field << " in:\n" << text.toStdString();
}

TEST_F(TestReportPrintTest, AFourthFieldStandsAtThirtyFiveHundred)
{
    BenchArrives();
    SetCell(form->TestByBenchResults, 1, 3, QStringLiteral("a\tfourth"));
    form->PrintByDefaultsItemClick();
    const std::vector<WORD> words = Words(pdf);
    const WORD* fourth = Nearest(words, QStringLiteral("fourth"), 2, 3);
    ASSERT_NE(fourth, nullptr);
    // The literal 3500 is used instead of FieldX, so the formula in that helper is checked too.
    EXPECT_NEAR(fourth->x, PointsX(3500), 1.0);
    EXPECT_NEAR(fourth->y, PointsY(100 + 100 * 2), 1.5);
}

TEST_F(TestReportPrintTest, ThePrintDialogPrintsTheWholeReportForAnyPageRange)
{
    FillBoth();
    struct Row {
        int range;
        bool printed;
    };
    // Ranges 0 and 2 print the whole report; 1 and 3 print nothing and end in a message that names
    // the range.
    const Row rows[] = {{0, true}, {2, true}, {1, false}, {3, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.range);
        // The file and the messages of the previous row are cleared, so what is found below
        // belongs to this row.
        QFile::remove(pdf);
        boxes.boxes.clear();
        // The scripted dialog takes its answer from this queue, so the range is queued before the
        // command opens it.
        dialogs.printRanges.push_back(row.range);
        form->ShowPrintDialogItemClick();
        ASSERT_FALSE(dialogs.printSetupsShown.isEmpty());
        const PRINT_DIALOG_SETUP& shown = dialogs.printSetupsShown.back();
        EXPECT_EQ(shown.copies, 1);
        EXPECT_EQ(shown.fromPage, 1);
        EXPECT_EQ(shown.toPage, 1);
        EXPECT_EQ(shown.minPage, 1);
        EXPECT_EQ(shown.maxPage, 1);
        EXPECT_EQ(QFile::exists(pdf), row.printed);
        if (row.printed) {
            EXPECT_TRUE(boxes.boxes.isEmpty());
            // CAN stands in the last part of the report, so finding it shows that printing did not
            // stop early.
            EXPECT_TRUE(RunTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).contains("CAN"));
        } else {
            ASSERT_EQ(boxes.boxes.size(), 1);
            EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("TMainForm::ShowPrintDialogItemClick: PrintRange=%1").arg(row.range));
        }
    }
    // Cancelled: nothing.
    QFile::remove(pdf);
    // No range is queued any more, which the scripted dialog treats as Cancel.
    form->ShowPrintDialogItemClick();
    EXPECT_FALSE(QFile::exists(pdf));
    // The printer set-up prints nothing either.
    form->TunePrinterItemClick();
    EXPECT_EQ(dialogs.printSetups, 1);
    EXPECT_FALSE(QFile::exists(pdf));
}

TEST_F(TestReportPrintTest, WithoutAPrinterNothingIsPrinted)
{
    FillBoth();
    // What Qt gives when no printer is installed: a PDF printer without a file.
    DataPrinter().setOutputFileName(QString());
    EXPECT_FALSE(HasPrinter(DataPrinter()));
    form->PrintByDefaultsItemClick();
    EXPECT_TRUE(boxes.boxes.isEmpty());
    // With no file name there is no path to test, so the whole folder is searched for a PDF.
    EXPECT_TRUE(QDir(dir.path()).entryList({"*.pdf"}).isEmpty());
}

} // namespace

namespace {

// Seen: the arrow beside "Save results" did nothing when clicked. Both arrows
// of the Testing page open their menus, and a print item chosen from the
// menu prints.
TEST_F(TestReportPrintTest, TheDropDownArrowsOpenTheirMenus)
{
    FillBoth();
    // The print arrow stands beside "Save results" (its own button is
    // hidden), so it names what it holds; the run arrow is its button's.
    struct Arrow {
        QToolButton* button;
        QMenu* menu;
        QStringList items;
        QString caption;
    } arrows[] = {
        {form->PrintTestResultsExBtn, form->TestsPrintMenu, {"PrintByDefaultsItem", "ShowPrintDialogItem", "TunePrinterItem"},
         "Print results"},
        {form->RunAllTestsExBtn, form->RunTestsMenu,
         {"RunAllTestsItem", "RunSDRAMTestItem", "RunSelfTestItem", "RunBenchTestsItem"}, QString()},
    };
    for (const Arrow& a : arrows) {
        SCOPED_TRACE(a.button->objectName().toStdString());
        EXPECT_EQ(a.button->menu(), a.menu);
        EXPECT_EQ(a.button->arrowType(), Qt::DownArrow);
        EXPECT_EQ(a.button->text(), a.caption);
        // The names are compared as a list, which fixes the order of the items as well as their
        // presence.
        QStringList names;
        for (QAction* item : a.menu->actions())
            names << item->objectName();
        EXPECT_EQ(names, a.items);
    }
    ASSERT_TRUE(form->PrintTestResultsExBtn->isEnabled());
    // The click opens the menu; choosing its default item prints.
    QPointer<QMenu> opened;
    // The click does not return while the menu is open, because the button runs the menu in its
    // own event loop. The timer is therefore set before the click and fires inside that loop.
    // Closing the menu lets the click return; the item is triggered after that, so it prints with
    // no popup open.
    QTimer::singleShot(0, form, [&] {
        opened = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (opened) {
            QAction* item = opened->defaultAction();
            opened->close();
            if (item)
                item->trigger();
        }
    });
    QTest::mouseClick(form->PrintTestResultsExBtn, Qt::LeftButton);
    // Gives a timer that has not fired yet one more pass through the event loop before its result
    // is read.
    QTest::qWait(0);
    ASSERT_EQ(opened.data(), form->TestsPrintMenu);
    EXPECT_TRUE(QFile::exists(pdf));
    EXPECT_TRUE(RunTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).contains(form->SelfTestCell(1, form->m_nFirstSelfTestRow)));
}

} // namespace
