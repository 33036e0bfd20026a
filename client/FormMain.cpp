#include "client/FormMain.h"

#include "client/FormSetupUart.h"
#include "platform/AnsiText.h"
#include "platform/Controls.h"
#include "platform/WindowFit.h"
#include "support/RylBase.h"
#include "transport/Messages.h"
#include "transport/ThreadTcp.h"
#include "ui_FormMain.h"

#include <QCloseEvent>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTimer>

#include <algorithm>

TMainForm* MainForm = nullptr;

namespace {

constexpr qsizetype kMacLength = 17; // six two-digit bytes and five separators

// Wide enough for the header's caption and for `sample` in a cell, beside the check box where
// the column has one: the widths the list's own delegate and header ask for.
int columnWidthFor(const QTableView* list, int column, const QString& sample, bool checkBox)
{
    QStyleOptionViewItem cell;
    cell.initFrom(list);
    cell.features = QStyleOptionViewItem::HasDisplay;
    if (checkBox)
        cell.features |= QStyleOptionViewItem::HasCheckIndicator;
    cell.text = sample;
    cell.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    const int grid = list->showGrid() ? 1 : 0;
    const int content = list->style()->sizeFromContents(QStyle::CT_ItemViewItem, &cell, {}, list).width();
    return std::max(content + grid, list->horizontalHeader()->sectionSizeHint(column));
}

// The widest display text that the UART dialog's lists can make, measured in `metrics`.
QString widestUartText(const QFontMetricsF& metrics)
{
    int settings = 1;
    for (int p = 0; p < UartParamCount; ++p)
        settings *= int(UartItems(static_cast<UartParam>(p)).size());
    QString widest;
    qreal widestAdvance = -1;
    for (int setting = 0; setting < settings; ++setting) {
        UartIndexes indexes{};
        for (int p = 0, rest = setting; p < UartParamCount; ++p) {
            const int count = int(UartItems(static_cast<UartParam>(p)).size());
            indexes[p] = rest % count;
            rest /= count;
        }
        const QString text = UartTextOf(indexes);
        const qreal advance = metrics.horizontalAdvance(text);
        if (advance > widestAdvance) {
            widest = text;
            widestAdvance = advance;
        }
    }
    return widest;
}

} // namespace

TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TMainForm>()), timerCheck(new QTimer(this))
{
    ui->setupUi(this);
    platform::RemoveLengthLimits(this);
    FScale = platform::FormScale::of(this);
    FScale.apply(this);
    fitUart2Box();
    FScroll = platform::PutOnScrollingSheet(this);
    setupModuleList();

    QPalette light = ui->editUart2->palette();
    light.setColor(QPalette::Base, light.color(QPalette::Midlight));
    ui->editUart2->setPalette(light);

    timerCheck->setObjectName(QStringLiteral("timerCheck"));
    timerCheck->setInterval(100);
    connectHandlers();
    timerCheck->start();

    auto* placement = new platform::FramePlacement(
        this, [this](const QMargins& frame) { placeOnScreen(frame); });
    placement->placeNow();
}

// Centred in the screen's available area with its frame. Where the form does not fit there, the
// window is as large as the area allows and the form scrolls inside it.
void TMainForm::placeOnScreen(const QMargins& margins)
{
    const QMargins frame = platform::WithRoundingSlack(this, margins);
    const QRect area = screen()->availableGeometry();
    const QSize bars(FScroll->verticalScrollBar()->sizeHint().width(),
                     FScroll->horizontalScrollBar()->sizeHint().height());
    const QSize size =
        platform::ScrolledSize(FScroll->widget()->size(), area.size().shrunkBy(frame), bars);
    setFixedSize(size);
    QRect outer(QPoint(), size.grownBy(frame));
    outer.moveCenter(area.center());
    outer = platform::KeptInside(outer, area);
    setGeometry(QRect(outer.topLeft() + QPoint(frame.left(), frame.top()), size));
}

// The Uart2 box shows every setting the dialog can make whole: it grows to the left, into the
// room that its caption leaves, never narrower than laid out.
void TMainForm::fitUart2Box()
{
    QLineEdit* box = ui->editUart2;
    QLabel* caption = ui->Label12;
    const QRect laidOut = box->geometry();
    const int gap = laidOut.left() - (caption->geometry().right() + 1);
    const int needed =
        platform::LineEditWidthFor(box, widestUartText(QFontMetricsF(box->font())));
    const int leftmost = caption->x() + caption->sizeHint().width() + gap;
    const int left = std::max(leftmost, std::min(laidOut.left(), laidOut.right() + 1 - needed));
    box->setGeometry(QRect(QPoint(left, laidOut.top()), laidOut.bottomRight()));
    QRect captionRect = caption->geometry();
    captionRect.setRight(left - gap - 1);
    caption->setGeometry(captionRect);
}

void TMainForm::keyPressEvent(QKeyEvent* event)
{
    // Enter presses the focused button, as Space does; no button is the default one, so Enter
    // anywhere else starts nothing.
    if (platform::IsEnterKey(event)) {
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
            button->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

TMainForm::~TMainForm()
{
    FWindow.close();
    stopSearchThreads();
}

void TMainForm::setupModuleList()
{
    QTableView* list = ui->listModule;
    list->setModel(&FListModel);
    list->setItemDelegate(&FListDelegate);
    // Tab moves on to the next control; the arrows move between rows and Space ticks.
    list->setTabKeyNavigation(false);
    list->setShowGrid(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSortingEnabled(false);
    list->setMouseTracking(true); // hot tracking
    list->setStyleSheet(QStringLiteral("QTableView::item:hover { background: palette(midlight); }"));
    list->verticalHeader()->hide();
    list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + FScale(6));
    QHeaderView* header = list->horizontalHeader();
    header->setHighlightSections(false);
    header->setMinimumSectionSize(FScale(32));
    // "cap" takes the room the others leave, never less than its caption.
    header->setDefaultSectionSize(header->sectionSizeHint(header->count() - 1));
    header->setStretchLastSection(true);
    // The widest address, MAC and mode show whole, the address beside its check box; "mcpu" is
    // as wide as its caption.
    const QString widest[] = {QStringLiteral("255.255.255.255"), QStringLiteral("AA:BB:CC:DD:EE:FF"),
                              QString(), QString::fromLatin1(ModeText("1.4.0"))};
    for (int c = 0; c < 4; ++c)
        list->setColumnWidth(c, columnWidthFor(list, c, widest[c], c == 0));

    const QFontMetricsF metrics(list->font());
    for (std::size_t c = 0; c < FAsciiAdvance.size(); ++c)
        FAsciiAdvance[c] = metrics.horizontalAdvance(QChar(char16_t(c)));
    FMacRoom = metrics.horizontalAdvance(widest[1]);
    qreal widestDigit = 0;
    for (const char c : QByteArrayView("0123456789ABCDEFabcdef"))
        widestDigit = std::max(widestDigit, FAsciiAdvance[std::size_t(c)]);
    FMacRoomMax = 12 * widestDigit + 5 * std::max(FAsciiAdvance[':'], FAsciiAdvance['-']);
}

// A MAC wider than the column holds widens it, up to the widest that a MAC can be. Most rows are
// settled by a sum of cached advances, so a search of thousands measures almost no text.
void TMainForm::fitMacColumn(int firstRow)
{
    QTableView* list = ui->listModule;
    qreal room = FMacRoom;
    QString wider;
    for (qsizetype row = firstRow; row < FModules.size(); ++row) {
        const QByteArray& mac = FModules[row].mac;
        if (mac.size() > kMacLength)
            continue; // not a MAC: it may be cut like any long value
        qreal sum = 0;
        bool ascii = true;
        for (const char c : mac) {
            ascii = ascii && static_cast<unsigned char>(c) < FAsciiAdvance.size();
            sum += ascii ? FAsciiAdvance[static_cast<unsigned char>(c)] : 0;
        }
        if (ascii && sum <= room)
            continue;
        const QString text = platform::FromAnsi(mac);
        const qreal advance = QFontMetricsF(list->font()).horizontalAdvance(text);
        if (advance > room && advance <= FMacRoomMax) {
            room = advance;
            wider = text;
        }
    }
    if (wider.isEmpty())
        return;
    FMacRoom = room;
    list->setColumnWidth(1, columnWidthFor(list, 1, wider, false));
}

void TMainForm::connectHandlers()
{
    connect(ui->btnSearch, &QPushButton::clicked, this, &TMainForm::btnSearchClick);
    connect(ui->listModule, &QAbstractItemView::clicked, this, &TMainForm::listModuleClick);
    connect(ui->btnSelectAll, &QPushButton::clicked, this, &TMainForm::btnSelectAllClick);
    connect(ui->btnDeselectAll, &QPushButton::clicked, this, &TMainForm::btnDeselectAllClick);
    connect(ui->btnGetConfig, &QPushButton::clicked, this, &TMainForm::btnGetConfigClick);

    // A radio button's handler runs when it becomes checked, by click or by code.
    auto onChecked = [this](QRadioButton* button, void (TMainForm::*handler)()) {
        connect(button, &QRadioButton::toggled, this, [this, handler](bool checked) {
            if (checked)
                (this->*handler)();
        });
    };
    onChecked(ui->radioInfra, &TMainForm::radioInfraClick);
    onChecked(ui->radioAdhoc, &TMainForm::radioInfraClick);
    onChecked(ui->radioDynamicIP, &TMainForm::radioStaticIPClick);
    onChecked(ui->radioStaticIP, &TMainForm::radioStaticIPClick);
    onChecked(ui->radioServer, &TMainForm::radioServerClick);
    onChecked(ui->radioClient, &TMainForm::radioServerClick);
    // Only the operator's choice runs the handler; code that sets the index does not.
    connect(ui->comboEncryptMode, &QComboBox::activated, this, &TMainForm::comboEncryptModeChange);

    connect(ui->btnSetupUart2, &QPushButton::clicked, this, &TMainForm::btnSetupUart2Click);
    connect(ui->btnApply, &QPushButton::clicked, this, &TMainForm::btnApplyClick);
    connect(ui->btnReset, &QPushButton::clicked, this, &TMainForm::btnResetClick);
    connect(ui->btnLoad, &QPushButton::clicked, this, &TMainForm::btnLoadClick);
    connect(ui->btnSave, &QPushButton::clicked, this, &TMainForm::btnSaveClick);
    connect(timerCheck, &QTimer::timeout, this, &TMainForm::timerCheckTimer);
}

void TMainForm::InitForm()
{
    TcpThread = std::make_unique<TThreadTcp>(Handle());
    UdpThreadList.clear();
    radioStaticIPClick();
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // Workers waiting in a hand-over are released at once, so nothing holds up the exit.
    FWindow.close();
    QWidget::closeEvent(event);
}

void TMainForm::handleMessage(unsigned msg, quintptr wParam, qintptr lParam)
{
    if (msg == WM_RECV_DATA)
        WMRecvData(reinterpret_cast<const char*>(wParam), reinterpret_cast<const char*>(lParam));
    else if (msg == WM_RECV_REPLY)
        WMRecvData(reinterpret_cast<const char*>(wParam), reinterpret_cast<const char*>(lParam),
                   TRecvSource::Command);
    else if (msg == WM_UPDATE_LIST)
        WMUpdateList();
}

void TMainForm::setStatus(const QByteArray& text)
{
    ui->lblPrompt1->setText(platform::FromAnsi(text));
}

void TMainForm::WMRecvData(const char* address, const char* text, TRecvSource source)
{
    // The sender's buffers are valid only during this call: copy them first.
    QString peer = platform::FromAnsi(address);
    QString rest = platform::FromAnsi(text);
    const QString head = SplitHead(rest, QStringLiteral(":"));

    if (head == u"rsp_get") {
        // A configuration is taken only from the module asked, never from a datagram anyone can send.
        if (source == TRecvSource::Command)
            ConfigAnswer(platform::ToAnsi(peer), platform::ToAnsi(rest));
        return;
    }
    if (head != u"rsp_search")
        return;

    const QByteArray addr = platform::ToAnsi(peer);
    if (FModules.contains(addr) || FModules.isFull())
        return;
    const QByteArray items = platform::ToAnsi(rest);
    MODULE_DATA record;
    record.address = addr;
    record.sn = GetKeyValue(items, "sn", "=");
    record.mac = GetKeyValue(items, "mac", "=");
    record.mcpu = GetKeyValue(items, "mcpu", "=");
    record.wcpu = GetKeyValue(items, "wcpu", "=");
    record.cap = GetKeyValue(items, "cap", "=");
    FModules.append(record);

    if (Handle().post(WM_UPDATE_LIST, 0, 0))
        ++FPendingListUpdates;
    if (FSearchState == ssSearching)
        FSearchState = ssIdle;
    setStatus("find module in " + addr);
}

void TMainForm::WMUpdateList()
{
    // A rebuild that a later one, already queued, would redo at once is skipped.
    if (FPendingListUpdates > 0 && --FPendingListUpdates > 0)
        return;
    const int shown = FListModel.rowCount();
    FListModel.rebuild();
    fitMacColumn(FListModel.rowCount() >= shown ? shown : 0);
    setStatus(QByteArray("find ") + QByteArray::number(FListModel.rowCount()) + " module");
}

int TMainForm::GetCheckedCount() const
{
    return FListModel.checkedCount();
}

QByteArray TMainForm::GetCheckedAddress(int index) const
{
    int counter = -1;
    for (int row = 0; row < FListModel.rowCount(); ++row) {
        if (FListModel.isChecked(row) && ++counter == index)
            return FModules[row].address;
    }
    return {};
}

void TMainForm::btnSelectAllClick()
{
    FListModel.setAllChecked(true);
}

void TMainForm::btnDeselectAllClick()
{
    FListModel.setAllChecked(false);
}

void TMainForm::btnSetupUart2Click()
{
    if (SetupUartForm->EditUartData(FUart2))
        ui->editUart2->setText(FUart2.Text);
}
