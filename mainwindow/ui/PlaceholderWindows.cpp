#include "mainwindow/ui/PlaceholderWindows.h"

#include <QVBoxLayout>

namespace kestrin::placeholder {

TEmptyWindow::TEmptyWindow(const QString& name, QWidget* parent) : QDialog(parent)
{
    setObjectName(name);
    setWindowTitle(name);
}

TScriptsEditorForm::TScriptsEditorForm(QWidget* parent) : TEmptyWindow(QStringLiteral("ScriptsEditorForm"), parent)
{
    AutoinformerPage = new QWidget(this);
    AutoinformerPage->setObjectName(QStringLiteral("AutoinformerPage"));
    AutoinformerPage->setWindowTitle(QStringLiteral("Autoinformer"));
}

} // namespace kestrin::placeholder
