/*
 * Keeps its own selected index beside that of the tab bar, because the bar changes its current tab
 * by itself as tabs come and go. A click reaches Select through the bar's currentChanged signal,
 * while the program calls Select directly. Code here that changes the bar's tabs or current tab
 * does so with the bar's signals blocked, so only Select calls OnChanging. The client widget is
 * just created and laid out; nothing here fills it.
 */
#include "monitoring/ArrayTabControl.h"

#include "library/ui/ControlHelpers.h"

#include <QBoxLayout>
#include <QMenu>
#include <QSignalBlocker>
#include <QTabBar>

namespace kestrin {

CArrayTabControl::CArrayTabControl(int tag, QWidget* parent, bool tabsOnRight, bool tabsAtBottom)
    : QWidget(parent), m_bar(new QTabBar(this)), m_client(new QWidget(this))
{
    SetControlTag(this, tag);
    // The bar carries the list's tag so that enabling the list's editors
    // never disables its own tabs.
    SetControlTag(m_bar, tag);
    m_bar->setDrawBase(false);
    m_bar->setExpanding(false);
    QBoxLayout* layout;
    if (tabsOnRight) {
        m_bar->setShape(QTabBar::RoundedEast);
        layout = new QHBoxLayout(this);
        layout->addWidget(m_client, 1);
        layout->addWidget(m_bar);
    } else {
        if (tabsAtBottom)
            m_bar->setShape(QTabBar::RoundedSouth);
        layout = new QVBoxLayout(this);
        if (tabsAtBottom) {
            layout->addWidget(m_client, 1);
            layout->addWidget(m_bar);
        } else {
            layout->addWidget(m_bar);
            layout->addWidget(m_client, 1);
        }
    }
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    connect(m_bar, &QTabBar::currentChanged, this, [this](int index) {
        if (index != m_selected)
            Select(index);
    });
    m_bar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_bar, &QWidget::customContextMenuRequested, this, &CArrayTabControl::ContextPopupAt);
}

int CArrayTabControl::Count() const
{
    return m_bar->count();
}

void CArrayTabControl::AddTab(const QString& caption)
{
    const QSignalBlocker block(m_bar);
    m_bar->addTab(caption);
    // The bar makes its first tab current by itself, but Selected() still gives -1 until Select is
    // called.
    if (m_selected >= 0)
        m_bar->setCurrentIndex(m_selected);
}

void CArrayTabControl::SetTabText(int index, const QString& caption)
{
    // The tunes' timer sets the caption every second: an unchanged one
    // would lay out and repaint the whole window each time.
    if (m_bar->tabText(index) == caption)
        return;
    m_bar->setTabText(index, caption);
}

QString CArrayTabControl::TabText(int index) const
{
    return m_bar->tabText(index);
}

void CArrayTabControl::RemoveTab(int index)
{
    // The bar picks another current tab when its current one goes; with the signal blocked,
    // OnChanging is not called for that.
    const QSignalBlocker block(m_bar);
    m_bar->removeTab(index);
    if (m_selected >= m_bar->count())
        m_selected = -1;
    else if (m_selected > index)
        --m_selected;
    if (m_selected >= 0)
        m_bar->setCurrentIndex(m_selected);
}

void CArrayTabControl::Select(int index)
{
    // With 3 tabs, Select(3) becomes Select(-1): no item is selected, yet the bar keeps its
    // current tab, since only an index of 0 or more is passed on to it.
    if (index >= Count())
        index = -1;
    if (OnChanging)
        OnChanging(index);
    m_selected = index;
    if (index >= 0) {
        const QSignalBlocker block(m_bar);
        m_bar->setCurrentIndex(index);
    }
}

void CArrayTabControl::ContextPopupAt(const QPoint& barPos)
{
    if (!AutoPopup || !PopupMenu)
        return;
    if (OnContextPopup && !OnContextPopup(m_bar->tabAt(barPos)))
        return;
    PopupMenu->popup(m_bar->mapToGlobal(barPos));
}

} // namespace kestrin
