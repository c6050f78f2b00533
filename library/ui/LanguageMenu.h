#pragma once
// The language menu: one radio item per language of the texts table, the
// current one checked; clicking an item selects, saves and loads that
// language. The items are built anew each time the menu opens, so the
// captions and the mark follow the table.

#include <QMenu>

namespace kestrin {

class CTextStrings;

class TLanguageMenu : public QMenu {
    Q_OBJECT
public:
    explicit TLanguageMenu(CTextStrings& texts, QWidget* parent = nullptr);

    // Empties the menu and adds the items of 0 .. GetLanguagesCount() - 1.
    void Rebuild();

signals:
    // After a click, with the menu index and what SelectLanguage returned.
    void languageSelected(int menuIndex, bool ok);

private:
    void itemTriggered(QAction* action);

    CTextStrings& m_texts;
};

} // namespace kestrin
