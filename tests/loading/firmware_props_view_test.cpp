/*
 * Checks how ShowFirmwarePropsTexts fills a QTextEdit from a firmware's four texts, both wording
 * and colours, and which file names IsPackageFileName takes for packages. The widget is a member
 * of the fixture, so the application object has to exist before a test object is made, and
 * SetUpTestSuite sees to that. Fragments reads the coloured runs back out of the document.
 */
#include "loading/ui/FirmwarePropsView.h"

#include <QApplication>
#include <QTextBlock>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace {

class PropsView : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // QApplication refers to argc and argv for as long as it lives, so both are static.
        static int argc = 1;
        static char name[] = "kestrin_loading_test";
        static char* argv[] = {name, nullptr};
        if (!qApp)
            new QApplication(argc, argv);
    }
    // Text and foreground colour of every fragment, in order.
    std::vector<std::pair<QString, QColor>> Fragments() const
    {
        std::vector<std::pair<QString, QColor>> out;
        for (QTextBlock b = props.document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                out.emplace_back(it.fragment().text(), it.fragment().charFormat().foreground().color());
        return out;
    }
    QTextEdit props;
};

TEST_F(PropsView, Information)
{
    ShowFirmwarePropsTexts(&props, PROPS_INFORMATION, {"Firmware for device Q82\r\nPackage includes:", "My remark", "(no)", {}});
    EXPECT_EQ(props.toPlainText().toStdString(),
              "Description:\nFirmware for device Q82\nPackage includes:\n\nRemarks:\nMy remark\n\nOffers:\n(no)");
    const auto f = Fragments();
    ASSERT_GE(f.size(), 3u);
    EXPECT_EQ(f[0].first, "Description:");
    EXPECT_EQ(f[0].second, QColor(Qt::blue));
    EXPECT_NE(f[1].second, QColor(Qt::blue)) << "values in the window's text colour";
}

TEST_F(PropsView, SupportedCards)
{
    // Zero bytes are left out and the others shown in decimal, so 0A gives 10. A pair that is not
    // hex spoils the list: in zz05 the 5 is not shown either.
    const struct {
        const char* hex;
        const char* text;
    } rows[] = {
        {"00000500070000000000", "Supported card versions: 5, 7"},
        {"00000000000000000000", "Supported card versions: "},
        {"0A", "Supported card versions: 10"},
        {"", "Supported card versions: "},
        {"zz05", "Supported card versions: "},
    };
    for (const auto& row : rows) {
        ShowFirmwarePropsTexts(&props, PROPS_PARAMETERS, {{}, {}, {}, row.hex});
        EXPECT_EQ(props.toPlainText(), row.text) << row.hex;
        for (const auto& [text, colour] : Fragments())
            EXPECT_EQ(colour, QColor(Qt::blue)) << "entirely in blue";
    }
    // Page 2 shows none of the four texts, and the text left from the last row has to go too.
    ShowFirmwarePropsTexts(&props, 2, {"d", "r", "o", "05"});
    EXPECT_TRUE(props.toPlainText().isEmpty());
}

TEST(PropsViewHelpers, PackagesEnableResourceLoading)
{
    EXPECT_TRUE(IsPackageFileName("/f/P.ZIP"));
    EXPECT_TRUE(IsPackageFileName("p.vzq"));
    EXPECT_FALSE(IsPackageFileName("fw.hex"));
    EXPECT_FALSE(IsPackageFileName("zip"));
}

} // namespace
