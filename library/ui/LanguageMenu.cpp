/*
 * Builds a checkable item per language, each carrying its index as data, and rebuilds them
 * whenever the menu is about to show. A click passes that index to the texts table, then moves the
 * mark and tells the listeners.
 */
#include "library/ui/LanguageMenu.h"

#include "library/Textsu.h"

#include <QAction>
#include <QActionGroup>

namespace kestrin {

TLanguageMenu::TLanguageMenu(CTextStrings& texts, QWidget* parent)
    : QMenu(parent)
    , m_texts(texts)
{
    connect(this, &QMenu::aboutToShow, this, &TLanguageMenu::Rebuild);
    connect(this, &QMenu::triggered, this, &TLanguageMenu::itemTriggered);
    Rebuild();
}

void TLanguageMenu::Rebuild()
{
    clear();
    // clear() does not delete the group, a separate child object; without this each opening would
    // leave one more behind.
    for (QActionGroup* old : findChildren<QActionGroup*>(Qt::FindDirectChildrenOnly))
        delete old;
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    const int current = m_texts.GetCurrentLanguage();
    for (int i = 0; i < m_texts.GetLanguagesCount(); ++i) {
        QAction* item = addAction(m_texts.GetLanguageName(i));
        item->setData(i);
        item->setCheckable(true);
        item->setChecked(i == current);
        group->addAction(item);
    }
}

void TLanguageMenu::itemTriggered(QAction* action)
{
    if (!action || !action->data().isValid())
        return;
    const int index = action->data().toInt();
    const bool ok = m_texts.SelectLanguage(index);
    // The items stay (the clicked one is still being delivered); only the mark moves.
    const int current = m_texts.GetCurrentLanguage();
    // The mark follows what the table reports, not the clicked index, since the selection can
    // fail.
    for (QAction* item : actions())
        item->setChecked(item->data().toInt() == current);
    emit languageSelected(index, ok);
}

} // namespace kestrin
