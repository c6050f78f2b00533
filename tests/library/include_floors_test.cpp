// Every include points down the floors of the build: a folder includes its
// own headers and those of the floors below it, never one above or beside it
// (the link would then need the parameters to build, and so on up).

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>

namespace {

// Folders on one floor may not include each other.
const std::map<QString, int> kFloors = {
    {"platform", 0}, {"library", 1}, {"link", 2},   {"cabletool", 2}, {"parameters", 3},
    {"loading", 4},  {"monitoring", 4}, {"scripts", 5}, {"mainwindow", 6},
};

TEST(IncludeFloors, EveryIncludePointsDown)
{
    const QString root = qEnvironmentVariable("KESTRIN_SOURCE_DIR");
    ASSERT_FALSE(root.isEmpty()) << "run under ctest, which names the source folder";
    const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*\"([a-z]+)/"),
                                     QRegularExpression::MultilineOption);
    QStringList upward;
    int files = 0;
    for (const auto& [folder, floor] : kFloors) {
        QDirIterator it(root + QLatin1Char('/') + folder, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            ++files;
            const QString text = QString::fromUtf8(file.readAll());
            for (auto m = include.globalMatch(text); m.hasNext();) {
                const QString target = m.next().captured(1);
                const auto found = kFloors.find(target);
                if (found == kFloors.end() || target == folder)
                    continue;
                if (found->second >= floor)
                    upward << QDir(root).relativeFilePath(path) + QStringLiteral(" -> ") + target;
            }
        }
    }
    EXPECT_GT(files, 100);
    EXPECT_TRUE(upward.isEmpty()) << upward.join(QLatin1Char('\n')).toStdString();
}

} // namespace
