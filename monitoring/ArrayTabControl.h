#pragma once
// A tab control that is also a container: a tab bar and a client area that
// holds the editors of the selected tab's item. Selecting a tab (by the user
// or by the program) first calls OnChanging with the new index while
// Selected() still gives the old one; -1 selects no tab.

#include <QWidget>

#include <functional>

class QMenu;
class QTabBar;

namespace kestrin {

class CArrayTabControl : public QWidget {
    Q_OBJECT
public:
    CArrayTabControl(int tag, QWidget* parent = nullptr, bool tabsOnRight = false, bool tabsAtBottom = false);

    QTabBar* Bar() const { return m_bar; }
    QWidget* Client() const { return m_client; }

    int Count() const;
    void AddTab(const QString& caption);
    void SetTabText(int index, const QString& caption);
    QString TabText(int index) const;
    void RemoveTab(int index);

    int Selected() const { return m_selected; }
    void Select(int index);

    // Not owned; parent it outside the tab control so that enabling the
    // editors never reaches it.
    QMenu* PopupMenu = nullptr;
    bool AutoPopup = false;

    std::function<void(int newIndex)> OnChanging;
    // Called on a right click with the tab under the mouse (-1 beside the
    // tabs); false suppresses the menu.
    std::function<bool(int tabIndex)> OnContextPopup;

    // What a right click at a point of the bar does; the menu is shown
    // without a nested event loop.
    void ContextPopupAt(const QPoint& barPos);

private:
    QTabBar* m_bar;
    QWidget* m_client;
    int m_selected = -1;
};

} // namespace kestrin
