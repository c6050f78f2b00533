/*
 * Builds a window filled by one text field, whose block limit makes it drop its first lines once
 * MaxLines is passed.
 */
#include "mainwindow/ui/DebugLogF.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

TDebugLogForm::TDebugLogForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("DebugLogForm"));
    setWindowTitle(QStringLiteral("Debug log"));
    setGeometry(301, 229, 525, 598);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setMaximumBlockCount(MaxLines);
    layout->addWidget(Memo1);
}
