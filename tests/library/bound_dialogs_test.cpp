// Every box and dialog of the program runs its event loop through the one
// bound helper, so that it closes unanswered when what it asks about goes:
// no window runs a dialog's exec() or a static dialog function of its own.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

TEST(BoundDialogs, NoDialogIsRunOutsideTheBoundHelper)
{
    const QString root = qEnvironmentVariable("KESTRIN_SOURCE_DIR");
    ASSERT_FALSE(root.isEmpty()) << "run under ctest, which names the source folder";
    // A dialog's own loop, or Qt's ready-made ones that run it inside.
    const QRegularExpression opened(QStringLiteral(
        R"((\b\w+(\.|->)|^\s*|return\s+|=\s*|\?\s*|:\s*|\(\s*)exec\(\)|Q(File|Color|Font|Input)Dialog::get\w+\(|QMessageBox::(information|warning|critical|question|about)\()"));
    // Not dialogs: the application's loop, a database query.
    const QRegularExpression allowed(QStringLiteral(R"(\b(app|q|query)\.exec\(\))"));
    // The two helpers, which run every other nested loop bound.
    const QStringList helpers{QStringLiteral("library/ui/BoundDialog.cpp"), QStringLiteral("library/BoxBond.cpp")};
    QStringList found;
    int files = 0;
    for (const char* folder : {"library", "link", "parameters", "loading", "monitoring", "scripts", "mainwindow",
                               "cabletool", "platform"}) {
        QDirIterator it(root + QLatin1Char('/') + QLatin1String(folder), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = QDir(root).relativeFilePath(path);
            if (helpers.contains(relative))
                continue;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            ++files;
            const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
            for (qsizetype i = 0; i < lines.size(); ++i) {
                const QString& line = lines[i];
                if (line.trimmed().startsWith(QLatin1String("//")))
                    continue;
                if (opened.match(line).hasMatch() && !allowed.match(line).hasMatch())
                    found << QStringLiteral("%1:%2: %3").arg(relative).arg(i + 1).arg(line.trimmed());
            }
        }
    }
    EXPECT_GT(files, 100);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

} // namespace
