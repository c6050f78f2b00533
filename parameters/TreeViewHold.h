#pragma once
// Holds a tree view's notifications while many of its nodes change text or
// image: each change told alone makes the view find the node's row from the
// top, the square of the shown nodes. The view is laid out once at the end.

#include <QAbstractItemModel>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <optional>

class TreeViewHold {
public:
    explicit TreeViewHold(QTreeWidget* view) : m_view(view)
    {
        if (m_view && !m_view->model()->signalsBlocked())
            m_blocker.emplace(m_view->model());
        else
            m_view = nullptr; // an outer hold lays it out
    }
    ~TreeViewHold()
    {
        if (!m_view)
            return;
        m_blocker.reset();
        m_view->doItemsLayout();
        m_view->viewport()->update();
    }
    TreeViewHold(const TreeViewHold&) = delete;
    TreeViewHold& operator=(const TreeViewHold&) = delete;

private:
    QTreeWidget* m_view;
    std::optional<QSignalBlocker> m_blocker;
};
