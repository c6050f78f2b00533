#pragma once
// An owned list of items shown as the tabs of a tab control with an add and
// a delete button (and the same two commands in the tabs' popup menu), whose
// selected item is bound to editors found by their tags. The tab control's
// tag is N, the add controls' N + 1, the delete controls' N + 2; editors of
// the items carry tags below N, so enabling them never touches the buttons.
//
// T provides: a default constructor, Attach(QWidget*), Detach(),
// Caption() const, static EmptyCaption() and ReloadFromXml(const QDomElement&).

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "library/ui/ControlHelpers.h"
#include "monitoring/ArrayTabControl.h"
#include "monitoring/ComMonitorXml.h"

#include <QAbstractButton>
#include <QAction>
#include <QDomElement>
#include <QMenu>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace kestrin {

// What an add does besides adding (the monitor shows its tunes panel).
inline std::function<void()> ArrayItemAddedHook;

inline QAction* FindMenuItemByTag(QMenu* menu, int tag)
{
    if (!menu)
        return nullptr;
    for (QAction* a : menu->actions())
        if (a->property("Tag").toInt() == tag)
            return a;
    return nullptr;
}

template <class T, int N>
class CArrayTabAndBtns {
public:
    static constexpr int TabsTag = N;
    static constexpr int AddTag = N + 1;
    static constexpr int DeleteTag = N + 2;
    // Tabs, and what a settings file may hold.
    static constexpr int MaxItems = 256;

    CArrayTabAndBtns() = default;
    CArrayTabAndBtns(const CArrayTabAndBtns&) = delete;
    CArrayTabAndBtns& operator=(const CArrayTabAndBtns&) = delete;
    // Not virtual: owners destroy lists through their own type.
    ~CArrayTabAndBtns()
    {
        // Items first (each unbinds itself), then the list.
        unbindSelected();
        m_Items.clear();
        Detach();
    }

    virtual bool EnableControls(QWidget* control, bool enable)
    {
        if (!control)
            return false;
        bool result = true;
        const QList<QWidget*> children = control->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (auto it = children.crbegin(); it != children.crend(); ++it) {
            QWidget* child = *it;
            if (child->isWindow())
                continue;
            bool ok = ControlTag(child) < N;
            if (ok && !child->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty())
                ok = EnableControls(child, enable);
            if (ok)
                child->setEnabled(enable);
            else
                result = false;
        }
        return result;
    }
    virtual void OnChanged(QObject* /*sender*/) {}
    // Items that keep their positions keep their objects; new ones are made
    // one at a time, each loaded before the next is made, so a damaged file
    // costs at most one item before its first fault. Too many children are
    // a fault of their own.
    virtual bool LoadFromXml(const QDomElement& element)
    {
        if (element.isNull())
            return false;
        const QList<QDomElement> children = XmlChildElements(element);
        if (children.size() > MaxItems)
            return false;
        const int n = int(children.size());
        if (Count() > n)
            SetCount(n);
        for (int i = 0; i < n; ++i) {
            if (i == Count())
                m_Items.push_back(std::make_unique<T>());
            if (!m_Items[size_t(i)]->ReloadFromXml(children[i]))
                return false;
        }
        return true;
    }

    int Count() const { return int(m_Items.size()); }
    T* Item(int i) const { return i >= 0 && i < Count() ? m_Items[size_t(i)].get() : nullptr; }
    bool IsBound() const { return m_pParent != nullptr; }
    QWidget* Parent() const { return m_pParent; }
    CArrayTabControl* Tabs() const { return m_pParent ? findTabs() : nullptr; }
    // The index of the selected tab when it names an item, else -1.
    int SelectedIndex() const
    {
        CArrayTabControl* tabs = Tabs();
        const int i = tabs ? tabs->Selected() : -1;
        return i >= 0 && i < Count() ? i : -1;
    }

    void SetCount(int n)
    {
        if (n < 0)
            n = 0;
        while (Count() > n)
            m_Items.pop_back();
        const size_t old = m_Items.size();
        m_Items.resize(size_t(n));
        for (size_t i = size_t(n); i-- > old;)
            m_Items[i] = std::make_unique<T>();
    }
    // Appends a default item (unbound lists, loading, tests).
    T* Append()
    {
        m_Items.push_back(std::make_unique<T>());
        return m_Items.back().get();
    }

    void Attach(QWidget* control)
    {
        if (m_pParent)
            return;
        m_pParent = control;
        if (!control)
            return;
        CArrayTabControl* tabs = findTabs();
        auto* add = qobject_cast<QAbstractButton*>(FindComponentByTag(control, AddTag, -1));
        auto* del = qobject_cast<QAbstractButton*>(FindComponentByTag(control, DeleteTag, -1));
        if (!tabs || !add || !del)
            return;
        QAction* addItem = FindMenuItemByTag(tabs->PopupMenu, AddTag);
        QAction* delItem = FindMenuItemByTag(tabs->PopupMenu, DeleteTag);
        if (delItem)
            tabs->AutoPopup = true;
        removeHandlers(tabs);
        m_nMenuIndex = -1;
        for (int i = 0; i < Count(); ++i) {
            if (tabs->Count() < i + 1)
                tabs->AddTab(QString());
            tabs->SetTabText(i, m_Items[size_t(i)]->Caption());
        }
        while (tabs->Count() > std::max(Count(), 1))
            tabs->RemoveTab(tabs->Count() - 1);
        if (tabs->Count() == 0)
            tabs->AddTab(QString());
        if (Count() == 0)
            tabs->SetTabText(0, T::EmptyCaption());
        tabs->Select(-1);
        TabsChanging(tabs, 0);
        tabs->Select(0);

        tabs->OnChanging = [this, tabs](int index) { TabsChanging(tabs, index); };
        m_connections.push_back(QObject::connect(add, &QAbstractButton::clicked, [this] { AddBtnClick(); }));
        m_connections.push_back(QObject::connect(del, &QAbstractButton::clicked, [this] { DeleteBtnClick(); }));
        if (delItem)
            tabs->OnContextPopup = [this](int index) { return TabsContextPopup(index); };
        if (addItem)
            m_connections.push_back(QObject::connect(addItem, &QAction::triggered, [this] { AddBtnClick(); }));
        if (delItem)
            m_connections.push_back(QObject::connect(delItem, &QAction::triggered, [this] { DeleteMenuClick(); }));
        if (!m_pTimer) {
            m_pTimer = std::make_unique<QTimer>();
            m_pTimer->setInterval(1000);
            QObject::connect(m_pTimer.get(), &QTimer::timeout, [this] { TimerTick(m_pTimer.get()); });
        }
        m_pTimer->start();
    }

    void Detach()
    {
        if (!m_pParent)
            return;
        CArrayTabControl* tabs = findTabs();
        if (tabs)
            tabs->AutoPopup = false;
        removeHandlers(tabs);
        m_nMenuIndex = -1;
        if (tabs) {
            TabsChanging(tabs, -1);
            tabs->Select(-1);
            while (tabs->Count() >= 2)
                tabs->RemoveTab(1);
            if (tabs->Count() == 0)
                tabs->AddTab(QString());
            tabs->SetTabText(0, T::EmptyCaption());
        }
        m_pParent = nullptr;
        if (m_pTimer)
            m_pTimer->stop();
    }

    // Unbinds, loads, empties the list when the load fails, binds again.
    bool ReloadFromXml(const QDomElement& element)
    {
        QWidget* parent = m_pParent;
        Detach();
        const bool ok = LoadFromXml(element);
        if (!ok)
            SetCount(0);
        Attach(parent);
        return ok;
    }

    void TabsChanging(CArrayTabControl* tabs, int newIndex)
    {
        if (!m_pParent || !tabs)
            return;
        const int old = tabs->Selected();
        if (old >= 0 && old < Count()) {
            // No sender: a change of tab puts pending edits into effect at once.
            TimerTick(nullptr);
            m_Items[size_t(old)]->Detach();
        }
        if (newIndex >= 0 && newIndex < Count()) {
            EnableControls(tabs, true);
            m_Items[size_t(newIndex)]->Attach(tabs);
        } else {
            EnableControls(tabs, false);
        }
    }

    void TimerTick() { TimerTick(m_pTimer.get()); }
    void TimerTick(QObject* sender)
    {
        if (!m_pParent || !m_pParent->isVisible())
            return;
        CArrayTabControl* tabs = findTabs();
        if (!tabs)
            return;
        const int i = tabs->Selected();
        if (i >= 0 && i < Count())
            tabs->SetTabText(i, m_Items[size_t(i)]->Caption());
        OnChanged(sender);
    }

    void AddBtnClick()
    {
        CArrayTabControl* tabs = m_pParent ? findTabs() : nullptr;
        if (!tabs || Count() >= MaxItems)
            return;
        m_Items.push_back(std::make_unique<T>());
        const int index = Count() - 1;
        if (index == 0) {
            TabsChanging(tabs, -1);
            tabs->OnChanging = nullptr;
            tabs->Select(-1);
            tabs->OnChanging = [this, tabs](int i) { TabsChanging(tabs, i); };
        } else {
            tabs->AddTab(QString());
        }
        tabs->SetTabText(index, m_Items[size_t(index)]->Caption());
        tabs->Select(index);
        if (ArrayItemAddedHook)
            ArrayItemAddedHook();
    }

    void DeleteItem(int index)
    {
        CArrayTabControl* tabs = m_pParent ? findTabs() : nullptr;
        if (!tabs || index < 0 || index >= Count())
            return;
        // About the item the box names: the list may be loaded again or go
        // under the box, so the item is found again after it, by its place
        // and name, or nothing is deleted.
        const QString asked = m_Items[size_t(index)]->Caption();
        const QPointer<CArrayTabControl> tabsAsked(tabs);
        if (MessagesSystem.MessageBox(Texts.Format(819, tabs->TabText(index)), Texts.Text(3), MB_YESNO | MB_ICONQUESTION,
                                      CBoxBond(tabs))
            != IDYES)
            return;
        if (!tabsAsked || tabsAsked != (m_pParent ? findTabs() : nullptr) || index >= Count()
            || m_Items[size_t(index)]->Caption() != asked)
            return;
        int next = index == Count() - 1 ? index - 1 : index;
        tabs->Select(-1);
        m_Items.erase(m_Items.begin() + index);
        if (Count() == 0) {
            tabs->SetTabText(0, T::EmptyCaption());
            next = 0;
        } else {
            tabs->RemoveTab(index);
        }
        tabs->Select(next);
    }

    void DeleteBtnClick()
    {
        if (CArrayTabControl* tabs = m_pParent ? findTabs() : nullptr)
            DeleteItem(tabs->Selected());
    }
    bool TabsContextPopup(int tabIndex)
    {
        if (!m_pParent)
            return false;
        m_nMenuIndex = tabIndex;
        return true;
    }
    void DeleteMenuClick()
    {
        if (m_nMenuIndex >= 0 && m_nMenuIndex < Count())
            DeleteItem(m_nMenuIndex);
        else
            DeleteBtnClick();
    }

protected:
    std::vector<std::unique_ptr<T>> m_Items;

private:
    // Looked up once per binding: the packet path asks for the selected tab
    // with every packet, and the lookup walks the controls.
    CArrayTabControl* findTabs() const
    {
        if (!m_tabs || m_tabsParent != m_pParent) {
            m_tabs = qobject_cast<CArrayTabControl*>(FindComponentByTag(m_pParent, TabsTag, -1));
            m_tabsParent = m_pParent;
        }
        return m_tabs;
    }
    void removeHandlers(CArrayTabControl* tabs)
    {
        if (tabs) {
            tabs->OnChanging = nullptr;
            tabs->OnContextPopup = nullptr;
        }
        for (const auto& c : m_connections)
            QObject::disconnect(c);
        m_connections.clear();
    }
    void unbindSelected()
    {
        if (CArrayTabControl* tabs = m_pParent ? findTabs() : nullptr) {
            const int i = tabs->Selected();
            if (i >= 0 && i < Count())
                m_Items[size_t(i)]->Detach();
        }
    }

    QWidget* m_pParent = nullptr;
    mutable QPointer<CArrayTabControl> m_tabs;
    mutable const QWidget* m_tabsParent = nullptr;
    std::unique_ptr<QTimer> m_pTimer;
    int m_nMenuIndex = -1;
    std::vector<QMetaObject::Connection> m_connections;
};

} // namespace kestrin
