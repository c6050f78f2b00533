#pragma once
// The debug-information workspace: one page split into stripes and each
// stripe into screens, each screen showing the content panel of one monitor
// window under a caption bar. The arrangement lives in section
// "ExtraPagesForm" and is built the first time the page is shown.
//
// Screen contract of a hosted window:
//  - content panel (required): the last direct child that is a plain QFrame
//    or carries the dynamic property "ContentPanel" = true;
//  - the window's title: the caption bar's text;
//  - optional Q_PROPERTYs: int Showed (written 1 docked, 0 undocked), QMenu*
//    OwnMenu (the workspace's items are merged in), int ID, int IsBench;
//  - controls that show OwnMenu carry the dynamic property "PopupMenu" (the
//    menu); the window may offer Q_INVOKABLE bool OwnContextPopup(QWidget*,
//    QPoint), run first, whose true leaves the workspace items untouched.

#include <QList>
#include <QMetaProperty>
#include <QPointer>
#include <QWidget>
#include <functional>

class CVorelMessage;
class QAction;
class QFrame;
class QMenu;
class QSplitter;
class QTabWidget;
class TData;

struct SCREEN_DESCR {
    QPointer<QWidget> Form;
    QPointer<QWidget> Panel;
    QMetaProperty ShowedInfo; // invalid when the window has none
};

struct OWN_ON_POPUP {
    QPointer<QWidget> Control;
    QPointer<QMenu> Menu;
    // The hosted window, whose OwnContextPopup runs before the workspace's.
    QPointer<QWidget> Window;
};

// A hosted window's content panel: a frame filling the window without a
// margin, marked as the panel.
QFrame* AddContentPanel(QWidget* window, const QString& name);
// For a hosted window's destructor: a panel still docked in the workspace
// goes with its window (one at home goes as the window's child).
void DeleteDockedPanel(const QWidget* window, QWidget* panel);

class TExtraPagesForm : public QWidget {
    Q_OBJECT
public:
    // Sides: 1 above, 2 below, 3 left, 4 right, 5 filling.
    enum Side { SideTop = 1, SideBottom = 2, SideLeft = 3, SideRight = 4, SideFill = 5 };
    // The items' click handlers, by which copies are found again.
    enum Handler {
        NoHandler = 0,
        EPVert,
        EPHor,
        EPMainStripe,
        EPAddStripeLeft,
        EPAddStripeRight,
        EPAddStripeTop,
        EPAddStripeBottom,
        EPAddStripeFirstly,
        EPDelStripe,
        EPMainScreen,
        EPHideScreen,
        EPShowDirect,
        EPShowAbove,
        EPShowBelow,
        EPShowLeft,
        EPShowRight,
    };

    explicit TExtraPagesForm(TData& data, QWidget* parent = nullptr);
    ~TExtraPagesForm() override;

    // The navigator's monitor windows, in the order they register.
    void FormCreate(const QList<QWidget*>& monitorWindows);
    void AddScreenForm(QWidget* window);
    void ShowScreenOf(QWidget* window, QWidget* reference);
    void SaveLayout();
    void SetScreensShowed(bool visible);
    void PageShow();
    // What the load history window pools do when the layout is loaded and saved.
    void SetPoolHooks(std::function<void()> load, std::function<void()> save);

    // The workspace items of a menu made ready for the clicked control.
    void BuildWorkspaceMenu(QMenu* menu, QWidget* clicked);
    void ApplyTexts();

    QWidget* StripePanelOf(QWidget* control) const;
    QWidget* ScreenPanelOf(QWidget* control) const;
    QWidget* CreateStripe(int side, QWidget* reference, int size);
    QWidget* CreateScreen(int side, QWidget* reference, int size);
    void DockScreen(QWidget* screen, int record);
    void UndockScreen(QWidget* screen);
    void RemovePanel(QWidget* panel);
    void SetAutosizing(QWidget* panel);
    void SetVertical(bool vertical);
    void DeleteStripe(QWidget* stripe);
    void HideScreen(QWidget* screen);
    bool ShowScreenFromMenu(QAction* item, int side);

    // The stripes, in their order, and a stripe's screens.
    QList<QWidget*> Stripes() const;
    QList<QWidget*> ScreensOf(QWidget* stripe) const;
    bool IsAutosizing(const QWidget* panel) const;
    // The size kept for a panel: width or height along its container.
    int PanelSize(const QWidget* panel) const;
    QWidget* HostedWindow(const QWidget* screen) const;
    bool IsShown(int record) const;
    const QList<SCREEN_DESCR>& Screens() const { return m_Screens; }
    bool IsVerticalStripes() const { return m_bVerticalStripes; }
    bool IsLayoutLoaded() const { return m_bLayoutLoaded; }
    // The control a menu was opened on (set before it opens).
    static QWidget* PopupControlOf(QAction* item);
    static void SetPopupControl(QMenu* menu, QWidget* control);
    QAction* FindWorkspaceItem(QMenu* menu, int handler, int tag) const;

    static constexpr int CaptionHeight = 17;
    static constexpr int MaxCount = 20;

    QTabWidget* Pages = nullptr;
    QWidget* Page = nullptr;
    QMenu* ExtraPopup = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnDataMessage(CVorelMessage* message);
    void BuildPopup();
    QAction* AddItem(QMenu* menu, int handler, short text);
    void OnItem(QAction* item);
    void CopyMenuItems(QMenu* target, QMenu* source);
    void HookPopupMenus(QWidget* window, QWidget* control, QMenu* menu);
    bool OnHostedContextPopup(QWidget* control, const QPoint& globalPos);
    void FillShowScreenMenu(QAction* group, bool direct);
    QWidget* MakePanel(QSplitter* container, int index, int size);
    QWidget* InsertPanel(QSplitter* container, QWidget* beside, int side, int size);
    QSplitter* StripesSplitter() const { return m_stripes; }
    static QSplitter* SplitterOf(const QWidget* stripe);
    void ApplySizes(QSplitter* splitter);
    void KeepSizes(QSplitter* splitter);
    void TurnPanels(QSplitter* container, bool toSideBySide, double ratio);
    void LoadStripe(int i, int side, QWidget* reference);
    void LoadScreen(int i, int j, int side, QWidget* reference);
    int RecordOf(const QWidget* screen) const;
    int DefaultScreenSize(int record) const;
    void WriteDefaultLayout();
    QString Key(int i, const char* last) const;
    QString Key(int i, int j, const char* last) const;

    TData& m_data;
    bool m_bVerticalStripes = true;
    bool m_bLayoutLoaded = false;
    QList<SCREEN_DESCR> m_Screens;
    QList<OWN_ON_POPUP> m_OwnOnPopup;
    QSplitter* m_stripes = nullptr;
    // The main window may have taken the page and destroyed it before us.
    QPointer<QWidget> m_page;
    std::function<void()> m_loadPools;
    std::function<void()> m_savePools;
};
