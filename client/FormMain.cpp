#include "client/FormMain.h"

#include "client/FormSetupUart.h"
#include "support/RylBase.h"
#include "transport/Messages.h"
#include "transport/ThreadTcp.h"
#include "ui_FormMain.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QTimer>

TMainForm* MainForm = nullptr;

TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TMainForm>()), timerCheck(new QTimer(this))
{
    ui->setupUi(this);
    setFixedSize(size());
    setupModuleList();

    QPalette light = ui->editUart2->palette();
    light.setColor(QPalette::Base, light.color(QPalette::Midlight));
    ui->editUart2->setPalette(light);

    timerCheck->setObjectName(QStringLiteral("timerCheck"));
    timerCheck->setInterval(100);
    connectHandlers();
    timerCheck->start();

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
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
    list->setShowGrid(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSortingEnabled(false);
    list->setMouseTracking(true); // hot tracking
    list->setStyleSheet(QStringLiteral("QTableView::item:hover { background: palette(midlight); }"));
    list->verticalHeader()->hide();
    list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 6);
    list->horizontalHeader()->setHighlightSections(false);
    list->horizontalHeader()->setMinimumSectionSize(32);
    list->horizontalHeader()->setDefaultSectionSize(60);
    list->horizontalHeader()->setStretchLastSection(true);
    const int widths[] = {96, 124, 48, 80};
    for (int c = 0; c < 4; ++c)
        list->setColumnWidth(c, widths[c]);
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
    ui->lblPrompt1->setText(QString::fromLocal8Bit(text));
}

void TMainForm::WMRecvData(const char* address, const char* text, TRecvSource source)
{
    // The sender's buffers are valid only during this call: copy them first.
    QString peer = QString::fromLocal8Bit(QByteArray(address));
    QString rest = QString::fromLocal8Bit(QByteArray(text));
    const QString head = SplitHead(rest, QStringLiteral(":"));

    if (head == u"rsp_get") {
        // A configuration is taken only from the module asked, never from a datagram anyone can send.
        if (source == TRecvSource::Command)
            ConfigAnswer(peer.toLocal8Bit(), rest.toLocal8Bit());
        return;
    }
    if (head != u"rsp_search")
        return;

    const QByteArray addr = peer.toLocal8Bit();
    if (FModules.contains(addr))
        return;
    const QByteArray items = rest.toLocal8Bit();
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
    FListModel.rebuild();
    setStatus(QByteArray("find ") + QByteArray::number(FListModel.rowCount()) + " module");
}

int TMainForm::GetCheckedCount() const
{
    int count = 0;
    for (int row = 0; row < FListModel.rowCount(); ++row)
        count += FListModel.isChecked(row) ? 1 : 0;
    return count;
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
