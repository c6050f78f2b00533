/*
 * Builds the monitor window's controls in code, restores its state from the settings and tunes
 * files, and passes incoming packets to the log pool. The constructor makes the widgets first,
 * publishes two structs of control pointers, applies the settings, loads the tunes, ties the pool
 * to the log tabs and registers the form as packet sink at the end. The destructor withdraws the
 * sink before it saves and clears the published pointers. Storing packets does not depend on the
 * display: the update mode decides when the pool is asked to show the active log, by button, by
 * timer or as packets come.
 */
#include "monitoring/ui/ComPortMessagesLogForm.h"

#include "library/MessagesSystem.h"
#include "library/Textsu.h"
#include "library/ui/ControlHelpers.h"
#include "link/DataM.h"
#include "link/HandlerGuard.h"
#include "link/Vorelmessagec.h"
#include "monitoring/ArrayTabControl.h"
#include "monitoring/ComMonitorTunes.h"
#include "monitoring/ui/ComMonitorView.h"
#include "platform/IniFile.h"

#include <QAction>
#include <algorithm>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>

namespace kestrin {

namespace {

// Returns the same pointer with its concrete type, so a control can be created, tagged and stored
// or added to a layout in one expression.
template <class W>
W* tagged(W* w, int tag)
{
    SetControlTag(w, tag);
    return w;
}

// The tag is the command number for buttons that share a command with a menu. Buttons tagged 0,
// such as "Update now" and "Clear", are told apart by their own connections instead.
QToolButton* toolButton(const QString& text, int tag, const QString& hint, QWidget* parent)
{
    auto* b = tagged(new QToolButton(parent), tag);
    b->setText(text);
    b->setToolTip(hint);
    return b;
}

// The number is kept as a dynamic property of the action and equals the tag of the matching
// button: "Add log" and the log's "+" button both carry 100001.
QAction* menuItem(QMenu* menu, const QString& text, int tag)
{
    QAction* a = menu->addAction(text);
    a->setProperty("Tag", tag);
    return a;
}

// Null while there is no data module. Callers then use their defaults when reading and skip the
// writing.
IniFile* settings()
{
    TData* data = TData::Instance();
    return data ? data->Settings() : nullptr;
}

} // namespace

// The order of the steps matters: the start-up part reads and sets widgets that both build
// functions must have created.
TComPortMessagesLogForm::TComPortMessagesLogForm(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ComPortMessagesLogForm"));
    setWindowTitle(QStringLiteral("Протокол обмена данными через COM порт"));
    resize(1050, 667);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    MainPageControl = new QTabWidget(this);
    layout->addWidget(MainPageControl);
    MessagesLogPage = new QWidget;
    MessagesLogPage->setObjectName(QStringLiteral("MessagesLogPage"));
    MainPageControl->addTab(MessagesLogPage, Texts.Text(818));
    // The page may sit in another window's page control, so the form's own show and hide events
    // would say nothing about it. The filter watches the page itself.
    MessagesLogPage->installEventFilter(this);

    auto* pageLayout = new QVBoxLayout(MessagesLogPage);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    // The first argument is the base of the command tags: 100000 goes with 100001 for add and
    // 100002 for delete. The variants use 90000 in the same way and the data checks 20, so the
    // three sets of commands do not collide.
    Logs = new CArrayTabControl(100000, MessagesLogPage, false, true);
    QFont bold = Logs->Bar()->font();
    bold.setBold(true);
    Logs->Bar()->setFont(bold);
    pageLayout->addWidget(Logs);
    auto* clientLayout = new QHBoxLayout(Logs->Client());
    clientLayout->setContentsMargins(0, 0, 0, 0);
    Tunes = new QWidget(Logs->Client());
    clientLayout->addWidget(Tunes);
    // The panel must be filled before its width is fixed, because the minimum size hint comes from
    // its contents. A hint of 400 leaves 433, a hint of 470 gives 470.
    buildTunes();
    // Wider only where the font needs it for the editors' captions.
    Tunes->setFixedWidth(std::max(433, Tunes->minimumSizeHint().width()));
    auto* logPanel = new QWidget(Logs->Client());
    clientLayout->addWidget(logPanel, 1);
    buildLogPanel(logPanel);

    LogsMenu = new QMenu(this);
    menuItem(LogsMenu, QStringLiteral("Add log"), 100001);
    menuItem(LogsMenu, QStringLiteral("Delete log"), 100002);
    LogsMenu->addSeparator();
    LogTunesItem = LogsMenu->addAction(QStringLiteral("Log tunes"));
    LogTunesItem->setCheckable(true);
    LogTunesItem->setChecked(true);
    // QAction emits triggered for a user's click but not for setChecked, so code that changes the
    // check mark must call LogTunesItemClick itself.
    connect(LogTunesItem, &QAction::triggered, this, [this] { LogTunesItemClick(); });
    LogsMenu->addSeparator();
    SaveTunesItem = LogsMenu->addAction(QStringLiteral("Save tunes"));
    LoadTunesItem = LogsMenu->addAction(QStringLiteral("Load tunes"));
    connect(SaveTunesItem, &QAction::triggered, this, [this] { SaveTunesItemClick(SaveTunesItem); });
    connect(LoadTunesItem, &QAction::triggered, this, [this] { LoadTunesItemClick(LoadTunesItem); });
    Logs->PopupMenu = LogsMenu;

    // This interval equals the default period of 2 seconds, and it is the one that stays in force
    // when the stored period is below 1.
    AutoUpdateTimer.setInterval(2000);
    connect(&AutoUpdateTimer, &QTimer::timeout, this, [this] { AutoUpdateTimerTimer(); });

    // Both calls hand out pointers to members of this form, so the destructor has to take them
    // back.
    SetComMonitorFilterControls(&FilterControls);
    SetComMonitorLogControls(&LogControls);
    ArrayItemAddedHook = [this] { ShowTunesBtnClick(); };

    // Start-up.
    IniFile* ini = settings();
    const QString section = QLatin1String(SettingsSection);
    // Sizes from a damaged file would make a window larger than any screen,
    // and be written back at exit.
    const QSize screen = ScreenSize();
    // The placement is loaded before the clamp below, which then limits whatever size it gave.
    // With an available screen of 1920 by 1040, a stored 5000 by 600 becomes 1920 by 600.
    if (TData* data = TData::Instance())
        data->LoadFormPlacement(this, false, section);
    resize(std::clamp(width(), 1, screen.width()), std::clamp(height(), 1, screen.height()));
    LogTunesItem->setChecked(ini ? ini->ReadBool(section, QStringLiteral("LogTunesVisible"), true) : true);
    // The stored height is limited to between 0 and half the screen. On a screen 1040 high a
    // stored 900 becomes 520, and the default of 101 stays.
    const int panel = ini ? ini->ReadInteger(section, QStringLiteral("ShowParamsPanelHeight"), 101) : 101;
    // The panel sits above the log view, which keeps at least half the screen.
    ShowParamsPanel->setFixedHeight(std::clamp(panel, 0, screen.height() / 2));
    // Shows or hides the panel to match the check mark just set, since setChecked does not run the
    // handler.
    LogTunesItemClick();
    // 1 is the timed mode, 2 follows packets, and any other value means no automatic update. The
    // destructor writes the same codes, with 0 for "Never".
    const int mode = ini ? ini->ReadInteger(section, QStringLiteral("IUpdateMode"), 1) : 1;
    (mode == 1 ? AUEveryRadio : mode == 2 ? AUAlwaysRadio : AUNeverRadio)->setChecked(true);
    const int period = ini ? ini->ReadInteger(section, QStringLiteral("IUpdatePeriod"), 2) : 2;
    // A period below 1 leaves the timer's interval as it is.
    if (period >= 1) {
        // A changed value reaches the timer through valueChanged. A stored 1 equals the value the
        // spin box already has, so no signal comes, and the interval is set by AURadioClick below.
        // Values above 3600 are cut by the spin box.
        AUEveryEdit->setValue(period);
    } else {
        // The edit shows its minimum without running the valueChanged handler, which would set the
        // timer to one second and clear m_keepInterval. With the flag set, AURadioClick leaves the
        // interval alone too.
        const QSignalBlocker block(AUEveryEdit);
        AUEveryEdit->setValue(AUEveryEdit->minimum());
        m_keepInterval = true;
    }
    // Selecting a radio button from code emits no clicked signal, so the mode has to be applied by
    // hand.
    AURadioClick();
    if (TData* data = TData::Instance())
        data->AddMessageHandler(TVorelMessageEvent(this, &TComPortMessagesLogForm::OnDataMessage));
    // A null sender marks the load at start: a failure is then reported after the constructor has
    // returned, not from within it.
    LoadTunesItemClick(nullptr);
    m_LogsPool.Attach(Logs);
    // Index 0 needs no selection, and an index outside the loaded logs is ignored. With three
    // logs, 2 is selected while 3 and -1 change nothing.
    const int active = ini ? ini->ReadInteger(section, QStringLiteral("ActiveLogPageIndex"), 0) : 0;
    if (active > 0 && active < m_LogsPool.Count())
        Logs->Select(active);
    // Registered last, so that a packet from the link finds the pool loaded and the view built.
    SetComPacketSink(this);
}

// Packets are cut off first, then the state is saved while the widgets still exist. Qt deletes the
// child widgets after this body has ended.
TComPortMessagesLogForm::~TComPortMessagesLogForm()
{
    // The sink is withdrawn only if it is still this form, so that another sink set in the
    // meantime keeps its place.
    if (ComPacketSink() == this)
        SetComPacketSink(nullptr);
    // Read before Detach, while the pool is still tied to the tabs; it is written to the settings
    // further down.
    const int active = m_LogsPool.SelectedIndex();
    m_LogsPool.Detach();
    SaveTunesItemClick(nullptr);
    // The handler is named by the same object and method as at registration. It must go before the
    // form does, or a message would call a destroyed object.
    if (TData* data = TData::Instance())
        data->RemoveMessageHandler(TVorelMessageEvent(this, &TComPortMessagesLogForm::OnDataMessage));
    if (IniFile* ini = settings()) {
        const QString section = QLatin1String(SettingsSection);
        ini->WriteInteger(section, QStringLiteral("ActiveLogPageIndex"), active);
        ini->WriteInteger(section, QStringLiteral("ShowParamsPanelHeight"), ShowParamsPanel->height());
        ini->WriteBool(section, QStringLiteral("LogTunesVisible"), LogTunesItem->isChecked());
        ini->WriteInteger(section, QStringLiteral("IUpdatePeriod"), AUEveryEdit->value());
        ini->WriteInteger(section, QStringLiteral("IUpdateMode"),
                          AUEveryRadio->isChecked() ? 1 : AUAlwaysRadio->isChecked() ? 2 : 0);
    }
    if (TData* data = TData::Instance())
        data->SaveFormPlacement(this, false, QLatin1String(SettingsSection));
    // The hook captures this form and the two control sets are its members, so none of them may
    // stay set after the destructor.
    ArrayItemAddedHook = nullptr;
    SetComMonitorFilterControls(nullptr);
    SetComMonitorLogControls(nullptr);
}

// Falls back from the window's own screen to the primary one, and to 1024 by 768 when there is no
// screen. The clamps at start-up therefore have a limit to work with in each case.
QSize TComPortMessagesLogForm::ScreenSize() const
{
    const QScreen* at = screen() ? screen() : QGuiApplication::primaryScreen();
    return at ? at->availableGeometry().size() : QSize(1024, 768);
}

// Builds one set of editors for a value's range, used by the ID, Num, Length and Data pages. The
// tags 1 to 9 repeat in each set, so a control must be looked up within its own page, not in the
// whole window. With a null parent the caller has to give the box an owner, which addTab does.
QWidget* TComPortMessagesLogForm::buildRangeEditors(QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* grid = new QGridLayout(box);
    // Inside a page of its own the page's margins are enough.
    if (parent)
        grid->setContentsMargins(0, 0, 0, 0);
    auto* range = new QGroupBox(QStringLiteral("Range   "), box);
    auto* rg = new QGridLayout(range);
    auto* minEdit = tagged(new QLineEdit(range), 1);
    auto* maxEdit = tagged(new QLineEdit(range), 2);
    minEdit->setAlignment(Qt::AlignRight);
    maxEdit->setAlignment(Qt::AlignRight);
    minEdit->setToolTip(QStringLiteral("Минимальное значение диапазона, либо маска обязательных битов в проверяемом значении"));
    maxEdit->setToolTip(QStringLiteral("Максимальное значение диапазона, либо маска битов, допустимых в проверяемом значении"));
    rg->addWidget(new QLabel(QStringLiteral("Min"), range), 0, 0);
    rg->addWidget(minEdit, 0, 1);
    rg->addWidget(toolButton(QStringLiteral("<"), 8, QString(), range), 0, 2);
    rg->addWidget(new QLabel(QStringLiteral("Max"), range), 1, 0);
    rg->addWidget(maxEdit, 1, 1);
    rg->addWidget(toolButton(QStringLiteral(">"), 9, QString(), range), 1, 2);
    rg->addWidget(tagged(new QCheckBox(QStringLiteral("Hex"), range), 6), 2, 0);
    rg->addWidget(tagged(new QCheckBox(QStringLiteral("Signed"), range), 7), 2, 1);
    grid->addWidget(range, 0, 0);
    // The three radio buttons share this parent, which makes them exclude each other without a
    // button group and keeps them apart from radio buttons elsewhere.
    auto* modes = new QWidget(box);
    auto* ml = new QVBoxLayout(modes);
    auto* in = tagged(new QRadioButton(QStringLiteral("Value must be in range"), modes), 3);
    in->setToolTip(QStringLiteral("Проверяемое значение должно лежать в диапазоне (включительно), т.е. Min <= Value <= Max"));
    auto* out = tagged(new QRadioButton(QStringLiteral("Value must be out of range"), modes), 4);
    out->setToolTip(QStringLiteral("Проверяемое значение должно лежать вне диапазона, т.е. Value < Min || Value > Max"));
    // Here Min holds the bits that must be set and Max the bits that may be set. With Min 0x01 and
    // Max 0x0F, 0x05 meets both conditions in the hint, 0x04 fails the first and 0x11 fails the
    // second.
    auto* mask = tagged(new QRadioButton(QStringLiteral("Use range as masks"), modes), 5);
    mask->setToolTip(QStringLiteral("Должны выполняться 2 условия:\n1) Value & Min == Min\n2) Value | Max == Max"));
    ml->addWidget(in);
    ml->addWidget(out);
    ml->addWidget(mask);
    grid->addWidget(modes, 0, 1);
    return box;
}

// fromTo is tested first, so it wins if both flags are set; with neither the page is empty. The
// page has no parent until the caller adds it to a tab widget. Each check box's tag is its value,
// not its position on the page.
QWidget* TComPortMessagesLogForm::buildMaskPage(bool fromTo, bool pipe)
{
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    const auto add = [page, l](const QString& caption, int tag) { l->addWidget(tagged(new QCheckBox(caption, page), tag)); };
    if (fromTo) {
        l->addWidget(new QLabel(QStringLiteral("Навигаторы"), page));
        add(QStringLiteral("Навигатор K5"), 72);
        add(QStringLiteral("Навигатор K6"), 73);
        add(QStringLiteral("Платформа Windows CE"), 66);
        l->addWidget(new QLabel(QStringLiteral("Служебные устройства"), page));
        add(QStringLiteral("Тестовый стенд"), 130);
        add(QStringLiteral("Bootloader"), 131);
        l->addWidget(new QLabel(QStringLiteral("Программы PC"), page));
        add(QStringLiteral("Vorel COM"), 194);
        add(QStringLiteral("Kestrin"), 195);
    } else if (pipe) {
        l->addWidget(new QLabel(QStringLiteral("Use only next pipes:"), page));
        // A pipe's tag is its number plus one: pipe 0 has tag 1, pipe 4 has tag 5, and 0xFF has
        // 256. A new pipe must follow the same rule.
        add(QStringLiteral("System Pipe (0xFF)"), 256);
        add(QStringLiteral("Main Pipe (0)"), 1);
        add(QStringLiteral("Console Pipe (1)"), 2);
        add(QStringLiteral("Virtual COM port Pipe (2)"), 3);
        add(QStringLiteral("Stand Pipe (3)"), 4);
        add(QStringLiteral("File Transfer Pipe (4)"), 5);
    }
    l->addStretch(1);
    return page;
}

// Builds the left panel from top to bottom: the log's name and size, the variant tabs, the filter
// pages and the line style. The editors are made once, in the client area of the tab control, and
// not once per variant. Their pointers go into FilterControls and LogControls, which the
// constructor publishes afterwards.
void TComPortMessagesLogForm::buildTunes()
{
    auto* tl = new QVBoxLayout(Tunes);
    tl->setContentsMargins(0, 0, 0, 0);
    auto* caption = new QWidget(Tunes);
    caption->setFixedHeight(71);
    auto* cl = new QGridLayout(caption);
    cl->addWidget(new QLabel(QStringLiteral("Tunes of log:"), caption), 0, 0);
    LogControls.LogName = new QLineEdit(caption);
    cl->addWidget(LogControls.LogName, 0, 1);
    AddLogBtn = toolButton(QStringLiteral("+"), 100001, QStringLiteral("Добавить лог"), caption);
    DelLogBtn = toolButton(QStringLiteral("-"), 100002, QStringLiteral("Удалить лог"), caption);
    cl->addWidget(AddLogBtn, 0, 2);
    cl->addWidget(DelLogBtn, 0, 3);
    cl->addWidget(new QLabel(QStringLiteral("Maximum of last stored messages:"), caption), 1, 0);
    LogControls.LogMaxLines = new QSpinBox(caption);
    // The range has to be set before the value: a new QSpinBox ends at 99 and would cut 500 down
    // to that.
    LogControls.LogMaxLines->setRange(CPacketLog::MinLines, CPacketLog::MaxLinesLimit);
    LogControls.LogMaxLines->setSingleStep(100);
    LogControls.LogMaxLines->setValue(500);
    cl->addWidget(LogControls.LogMaxLines, 1, 1);
    HideTunesBtn = toolButton(QStringLiteral("<<"), 200002, QStringLiteral("Hide tunes panel"), caption);
    connect(HideTunesBtn, &QToolButton::clicked, this, [this] { HideTunesBtnClick(); });
    cl->addWidget(HideTunesBtn, 1, 3);
    tl->addWidget(caption);

    Variants = new CArrayTabControl(90000, Tunes);
    QFont bold = Variants->Bar()->font();
    bold.setBold(true);
    Variants->Bar()->setFont(bold);
    tl->addWidget(Variants, 1);
    VariantsMenu = new QMenu(this);
    menuItem(VariantsMenu, QStringLiteral("Add variant"), 90001);
    menuItem(VariantsMenu, QStringLiteral("Delete variant"), 90002);
    Variants->PopupMenu = VariantsMenu;
    // One tab is there from the start. Its caption is a translated text, which applyTexts renews
    // while no variant has been filled in.
    Variants->AddTab(Texts.Text(823));
    auto* vl = new QVBoxLayout(Variants->Client());
    vl->setContentsMargins(0, 0, 0, 0);

    // The eight fields in two rows of four: one row does not fit the panel.
    auto* header = new QWidget(Variants->Client());
    auto* hl = new QGridLayout(header);
    hl->addWidget(new QLabel(QStringLiteral("Filter by:"), header), 0, 0, 2, 1, Qt::AlignTop);
    // The order of these names is the index used throughout: the tag of the check box, its place
    // in UseChecks and the page in FilterTunes. A change here must be made in pages and pageNames
    // as well.
    const char* names[8] = {"From", "To", "ID", "Num", "Flags", "Pipe", "Length", "Data"};
    for (int i = 0; i < 8; ++i) {
        FilterControls.UseChecks[i] = tagged(new QCheckBox(QLatin1String(names[i]), header), i);
        // Column 0 belongs to the "Filter by:" label, so the boxes start at column 1. "Pipe", with
        // i = 5, lands in row 1, column 2.
        hl->addWidget(FilterControls.UseChecks[i], i / 4, 1 + i % 4);
    }
    AddVariantBtn = toolButton(QStringLiteral("+"), 90001, QStringLiteral("Добавить вариант пакетов для добавления в лог"), header);
    DelVariantBtn = toolButton(QStringLiteral("-"), 90002, QStringLiteral("Убрать вариант"), header);
    hl->addWidget(AddVariantBtn, 0, 6);
    hl->addWidget(DelVariantBtn, 0, 7);
    // The empty column 5 takes the spare width and pushes the two buttons to the right edge.
    hl->setColumnStretch(5, 1);
    vl->addWidget(header);

    FilterTunes = new QTabWidget(Variants->Client());
    FilterControls.FilterTunes = FilterTunes;
    // The pages are created without a parent and belong to FilterTunes once addTab has taken them.
    // The index is that of the names above.
    QWidget* pages[8];
    pages[0] = buildMaskPage(true, false);
    pages[1] = buildMaskPage(true, false);
    pages[2] = buildRangeEditors(nullptr);
    pages[3] = buildRangeEditors(nullptr);
    pages[4] = new QWidget;
    {
        auto* fl = new QVBoxLayout(pages[4]);
        // Builds one group of flag checks and returns the heading's check box and the group widget
        // through its reference parameters. The heading has tag 0 and the three options 1 to 3, so
        // "Пакет Ping" has 2 in its group. Both groups use the same tags, which is why each group
        // widget is stored as well.
        const auto group = [&](const QString& heading, QCheckBox*& check, QWidget*& out, const char* const* captions) {
            auto* g = new QGroupBox(pages[4]);
            auto* gl = new QVBoxLayout(g);
            check = tagged(new QCheckBox(heading, g), 0);
            gl->addWidget(check);
            for (int i = 0; i < 3; ++i)
                gl->addWidget(tagged(new QCheckBox(QString::fromUtf8(captions[i]), g), i + 1));
            fl->addWidget(g);
            out = g;
        };
        const char* types[3] = {"Пакет данных", "Пакет Ping", "Пакет код ошибки"};
        const char* acks[3] = {"Не требует подтверждения", "Требует подтверждения", "Пакет - подтверждение"};
        group(QStringLiteral("Filter by Type"), FilterControls.FlagsTypeCheck, FilterControls.FlagsTypeGroup, types);
        group(QStringLiteral("Filter by Ack"), FilterControls.FlagsAckCheck, FilterControls.FlagsAckGroup, acks);
        fl->addStretch(1);
    }
    pages[5] = buildMaskPage(false, true);
    pages[6] = buildRangeEditors(nullptr);
    pages[7] = new QWidget;
    {
        auto* dl = new QVBoxLayout(pages[7]);
        // This page holds range tags 1 to 9, value tags 11 to 13 and command tags 21 and 22, so
        // the numbers stay distinct within it.
        DataFilterChecks = new CArrayTabControl(20, pages[7], true);
        DataChecksMenu = new QMenu(this);
        menuItem(DataChecksMenu, QStringLiteral("Add data check"), 21);
        menuItem(DataChecksMenu, QStringLiteral("Delete data check"), 22);
        DataFilterChecks->PopupMenu = DataChecksMenu;
        DataFilterChecks->AddTab(Texts.Text(822));
        auto* cl2 = new QVBoxLayout(DataFilterChecks->Client());
        cl2->addWidget(buildRangeEditors(DataFilterChecks->Client()));
        auto* checking = new QGroupBox(QStringLiteral("Checking value"), DataFilterChecks->Client());
        auto* kl = new QGridLayout(checking);
        auto* start = tagged(new QSpinBox(checking), 11);
        start->setRange(0, 65535);
        auto* size = tagged(new QSpinBox(checking), 12);
        size->setRange(1, 8);
        kl->addWidget(new QLabel(QStringLiteral("Start byte:"), checking), 0, 0);
        kl->addWidget(start, 0, 1);
        kl->addWidget(new QLabel(QStringLiteral("Value size:"), checking), 1, 0);
        kl->addWidget(size, 1, 1);
        kl->addWidget(tagged(new QCheckBox(QStringLiteral("Allow if value not exists"), checking), 13), 2, 0, 1, 2);
        cl2->addWidget(checking);
        dl->addWidget(DataFilterChecks, 1);
        auto* buttons = new QHBoxLayout;
        AddCheckBtn = toolButton(QStringLiteral("+"), 21, QStringLiteral("Добавить проверку"), pages[7]);
        DelCheckBtn = toolButton(QStringLiteral("-"), 22, QStringLiteral("Убрать проверку"), pages[7]);
        buttons->addWidget(AddCheckBtn);
        buttons->addWidget(DelCheckBtn);
        buttons->addStretch(1);
        dl->addLayout(buttons);
    }
    const char* pageNames[8] = {" From", " To", " ID", "  Num", "   Flags", " Pipe", " Length", " Data"};
    for (int i = 0; i < 8; ++i) {
        FilterTunes->addTab(pages[i], QLatin1String(pageNames[i]));
        FilterControls.Pages[i] = pages[i];
    }
    vl->addWidget(FilterTunes, 1);

    ShowParamsPanel = new QWidget(Variants->Client());
    auto* sl = new QGridLayout(ShowParamsPanel);
    sl->addWidget(new QLabel(QStringLiteral("Show on panel and output to file parameters:"), ShowParamsPanel), 0, 0, 1, 4);
    LogControls.LinePrefix = tagged(new QLineEdit(ShowParamsPanel), 10000);
    LogControls.LineColor = tagged(new QComboBox(ShowParamsPanel), 10001);
    // The values have red in the low byte: Maroon, 0x000080, is red 128, and Navy, 0x800000, is
    // blue 128. The two system colours are stored as their constants, not as a fixed colour.
    const std::pair<const char*, int32_t> colours[] = {
        {"Window text", clWindowText}, {"Black", 0},          {"Maroon", 0x000080}, {"Green", 0x008000},
        {"Olive", 0x008080},           {"Navy", 0x800000},    {"Purple", 0x800080}, {"Teal", 0x808000},
        {"Gray", 0x808080},            {"Red", 0x0000FF},     {"Lime", 0x00FF00},   {"Blue", 0xFF0000},
        {"Fuchsia", 0xFF00FF},         {"Gray text", clGrayText}};
    // The colour goes into the item's user data, so the number can be read back without parsing
    // the caption.
    for (const auto& [name, value] : colours)
        LogControls.LineColor->addItem(QLatin1String(name), value);
    LogControls.LineFontName = tagged(new QFontComboBox(ShowParamsPanel), 10002);
    LogControls.LineFontSize = tagged(new QSpinBox(ShowParamsPanel), 10003);
    LogControls.LineFontSize->setRange(1, 96);
    LogControls.LineBoldCheck = tagged(new QCheckBox(QStringLiteral("Bold"), ShowParamsPanel), 10004);
    LogControls.LineItalicCheck = tagged(new QCheckBox(QStringLiteral("Italic"), ShowParamsPanel), 10005);
    LogControls.LineUnderlineCheck = tagged(new QCheckBox(QStringLiteral("Underline"), ShowParamsPanel), 10006);
    sl->addWidget(new QLabel(QStringLiteral("Prefix:"), ShowParamsPanel), 1, 0);
    sl->addWidget(LogControls.LinePrefix, 1, 1);
    sl->addWidget(new QLabel(QStringLiteral("Color:"), ShowParamsPanel), 1, 2);
    sl->addWidget(LogControls.LineColor, 1, 3);
    sl->addWidget(new QLabel(QStringLiteral("Font:"), ShowParamsPanel), 2, 0);
    sl->addWidget(LogControls.LineFontName, 2, 1);
    sl->addWidget(new QLabel(QStringLiteral("Size:"), ShowParamsPanel), 2, 2);
    sl->addWidget(LogControls.LineFontSize, 2, 3);
    sl->addWidget(LogControls.LineBoldCheck, 3, 1);
    sl->addWidget(LogControls.LineItalicCheck, 3, 2);
    sl->addWidget(LogControls.LineUnderlineCheck, 3, 3);
    vl->addWidget(ShowParamsPanel);
    LogControls.Tunes = Tunes;
}

// Builds the right side: two rows of commands above the log view. AURadioClick writes to LogText,
// so it must not run before this function has finished.
void TComPortMessagesLogForm::buildLogPanel(QWidget* panel)
{
    auto* l = new QVBoxLayout(panel);
    l->setContentsMargins(0, 0, 0, 0);
    // Two rows, each as wide as its captions: the commands, then the automatic update.
    auto* tools = new QWidget(panel);
    auto* rows = new QVBoxLayout(tools);
    rows->setContentsMargins(2, 2, 2, 2);
    rows->setSpacing(2);
    auto* tl = new QHBoxLayout;
    auto* al = new QHBoxLayout;
    rows->addLayout(tl);
    rows->addLayout(al);
    ShowTunesBtn = toolButton(QStringLiteral(">>"), 200001, QStringLiteral("Show tunes panel"), tools);
    connect(ShowTunesBtn, &QToolButton::clicked, this, [this] { ShowTunesBtnClick(); });
    UpdateBtn = toolButton(QStringLiteral("Update now"), 0, QString(), tools);
    // Held down, the button repeats its clicked signal: the first repeat comes after two seconds,
    // then one each second.
    UpdateBtn->setAutoRepeat(true);
    UpdateBtn->setAutoRepeatDelay(2000);
    UpdateBtn->setAutoRepeatInterval(1000);
    connect(UpdateBtn, &QToolButton::clicked, this, [this] { UpdateBtnClick(); });
    AUNeverRadio = new QRadioButton(QStringLiteral("Never"), tools);
    AUEveryRadio = new QRadioButton(QStringLiteral("Every:"), tools);
    AUEveryEdit = new QSpinBox(tools);
    AUEveryEdit->setMinimum(1);
    AUEveryEdit->setMaximum(3600);
    AUEveryEdit->setValue(1);
    AUAlwaysRadio = new QRadioButton(QStringLiteral("Always"), tools);
    // The clicked signal comes from the user and not from setChecked, so restoring the mode at
    // start does not run the handler three times over.
    for (QRadioButton* r : {AUNeverRadio, AUEveryRadio, AUAlwaysRadio})
        connect(r, &QRadioButton::clicked, this, [this] { AURadioClick(); });
    // Connected after the initial value is set. From here on a change of the period, by the user
    // or by setValue, ends the kept interval and goes to the timer.
    connect(AUEveryEdit, &QSpinBox::valueChanged, this, [this] {
        m_keepInterval = false;
        AUEveryEditChange();
    });
    ClearBtn = toolButton(QStringLiteral("Clear"), 0, QString(), tools);
    connect(ClearBtn, &QToolButton::clicked, this, [this] { ClearBtnClick(); });
    tl->addWidget(ShowTunesBtn);
    tl->addWidget(UpdateBtn);
    tl->addWidget(ClearBtn);
    tl->addStretch(1);
    al->addWidget(new QLabel(QStringLiteral("Auto update:"), tools));
    al->addWidget(AUNeverRadio);
    al->addWidget(AUEveryRadio);
    al->addWidget(AUEveryEdit);
    al->addWidget(new QLabel(QStringLiteral("sec(s)"), tools));
    al->addWidget(AUAlwaysRadio);
    al->addStretch(1);
    l->addWidget(tools);
    LogText = new CComMonitorView(panel);
    l->addWidget(LogText, 1);
}

// Goes through the overload below, which drops a null packet.
void TComPortMessagesLogForm::AddPacket(const uint8_t* packet, size_t length)
{
    AddPacket(COM_PACKET::FromBytes(packet, length));
}

void TComPortMessagesLogForm::AddPacket(const COM_PACKET* packet)
{
    if (packet)
        m_LogsPool.AddPacket(*packet);
}

// The panel and the ">>" button are shown in turn: the button is there just while the panel is
// hidden, so there is a way to bring it back.
void TComPortMessagesLogForm::LogTunesItemClick()
{
    Tunes->setVisible(LogTunesItem->isChecked());
    ShowTunesBtn->setVisible(!LogTunesItem->isChecked());
}

void TComPortMessagesLogForm::HideTunesBtnClick()
{
    LogTunesItem->setChecked(false);
    LogTunesItemClick();
}

// Also called through ArrayItemAddedHook, so that a newly added item's editors are in view.
void TComPortMessagesLogForm::ShowTunesBtnClick()
{
    LogTunesItem->setChecked(true);
    LogTunesItemClick();
}

void TComPortMessagesLogForm::UpdateBtnClick()
{
    m_LogsPool.ShowActive(true);
}

void TComPortMessagesLogForm::AutoUpdateTimerTimer()
{
    m_LogsPool.ShowActive(false);
}

// The period is in seconds and the timer counts milliseconds: 5 gives 5000. The largest period,
// 3600, gives 3600000, well within an int. Setting the interval of a running timer starts its wait
// again.
void TComPortMessagesLogForm::AUEveryEditChange()
{
    const int n = AUEveryEdit->value();
    if (n > 0)
        AutoUpdateTimer.setInterval(n * 1000);
}

// Asks the page and not the form, since the page can be shown inside another window while this
// form stays hidden.
bool TComPortMessagesLogForm::pageVisible() const
{
    return MessagesLogPage && MessagesLogPage->isVisible();
}

// The one place that applies the update mode; it runs at start, when a mode is clicked and when
// the page is shown. It sets the interval before starting the timer, so the first wait already has
// the right length.
void TComPortMessagesLogForm::AURadioClick()
{
    const bool every = AUEveryRadio->isChecked();
    if (!m_keepInterval)
        AUEveryEditChange();
    if (every)
        AutoUpdateTimer.start();
    else
        AutoUpdateTimer.stop();
    AUEveryEdit->setEnabled(every);
    // Following packets needs the page to be visible as well as the mode. When Qt sends the Show
    // event the page already counts as visible, so the call from MessagesLogPageShow turns it on.
    LogText->FollowEveryPacket = AUAlwaysRadio->isChecked() && pageVisible();
    // Asks for the active log at once in both automatic modes, so the user does not wait for the
    // first tick or the next packet.
    if (!AUNeverRadio->isChecked())
        m_LogsPool.ShowActive(false);
}

void TComPortMessagesLogForm::ClearBtnClick()
{
    m_LogsPool.ClearActive();
}

// Hiding has stopped the timer and the following, so the chosen mode is applied anew.
void TComPortMessagesLogForm::MessagesLogPageShow()
{
    AURadioClick();
}

// Stops the drawing work but not the logging: AddPacket does not look at the page, and packets
// still reach the pool while it is hidden. The radio buttons keep the mode for the next Show.
void TComPortMessagesLogForm::MessagesLogPageHide()
{
    AutoUpdateTimer.stop();
    LogText->FollowEveryPacket = false;
}

bool TComPortMessagesLogForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == MessagesLogPage) {
        if (event->type() == QEvent::Show)
            MessagesLogPageShow();
        else if (event->type() == QEvent::Hide)
            MessagesLogPageHide();
    }
    // The events are watched, not consumed, so the page still handles its own show and hide.
    return QWidget::eventFilter(watched, event);
}

// Saving runs in either case; the sender decides whether a failure is shown. The destructor passes
// null, so closing the window raises no message box.
void TComPortMessagesLogForm::SaveTunesItemClick(QObject* sender)
{
    QString error;
    if (!SaveComMonitorTunes(m_LogsPool, ComMonitorTunesPath(), &error) && sender)
        Texts.MessageBox(820, 6, MB_OK | MB_ICONERROR, error);
}

// badCopy is empty when no copy was kept, and the sentence about it is then left out.
void TComPortMessagesLogForm::reportLoadFailure(const QString& reason, const QString& badCopy)
{
    QString text = reason;
    if (!badCopy.isEmpty())
        text += QStringLiteral("\nA copy of the file was kept as '%1'.").arg(badCopy);
    Texts.MessageBox(821, 6, MB_OK | MB_ICONERROR, text);
}

// LastLoadError is set for any result but Loaded, and a successful load clears it. From the menu
// each such result is reported; at start just Failed is, and the others are left in LastLoadError.
void TComPortMessagesLogForm::LoadTunesItemClick(QObject* sender)
{
    QString error, bad;
    const TunesLoadResult result = LoadComMonitorTunes(m_LogsPool, ComMonitorTunesPath(), &error, &bad);
    LastLoadError = result == TunesLoadResult::Loaded ? QString() : error;
    if (result == TunesLoadResult::Loaded)
        return;
    if (sender) {
        reportLoadFailure(error, bad);
    } else if (result == TunesLoadResult::Failed) {
        // At start the report waits until the windows are up.
        QTimer::singleShot(0, this, [this, error, bad] { reportLoadFailure(error, bad); });
    }
}

// Renews the page caption and the captions of first tabs that are still empty. Bit 1 of the mask
// stands for logs, 2 for variants and 4 for data checks, and a set bit leaves that control's
// captions alone. With a mask of 1 the log tab keeps its name while the first variant and the
// first data check are renamed.
void TComPortMessagesLogForm::applyTexts()
{
    MainPageControl->setTabText(MainPageControl->indexOf(MessagesLogPage), Texts.Text(818));
    const unsigned mask = m_LogsPool.GetNonEmptyMask();
    if (!(mask & 1) && Logs->Count() > 0)
        Logs->SetTabText(0, Texts.Text(824));
    if (!(mask & 2) && Variants->Count() > 0)
        Variants->SetTabText(0, Texts.Text(823));
    if (!(mask & 4) && DataFilterChecks->Count() > 0)
        DataFilterChecks->SetTabText(0, Texts.Text(822));
}

// Null and messages of other types are turned away before the guard. Type 69 makes the form read
// its translated captions again.
void TComPortMessagesLogForm::OnDataMessage(CVorelMessage* message)
{
    if (!message || message->Type() != 69)
        return;
    GuardHandler(message, [&] {
        applyTexts();
    });
}

} // namespace kestrin
