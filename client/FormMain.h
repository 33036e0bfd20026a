#pragma once

#include "client/ModuleList.h"
#include "client/UartData.h"
#include "platform/FileDialog.h"
#include "platform/FormScaling.h"
#include "platform/WindowHandle.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>

namespace Ui {
class TMainForm;
}
class QLabel;
class QScrollArea;
class QTimer;
class TThreadTcp;
class TThreadUdp;

enum TSearchState : std::int32_t { ssIdle = 0, ssSearching = 1 };
// Who handed a text over: a discovery thread (any host on the LAN may have sent it) or the
// command thread (the module that its connection was made to).
enum class TRecvSource { Discovery, Command };

// The main window: module search and list, the configuration form, commands and files.
class TMainForm : public QWidget, private platform::MessageReceiver {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    void InitForm();
    platform::WindowHandle Handle() const { return FWindow.handle(); }

    // Received texts and the module list
    void WMRecvData(const char* address, const char* text,
                    TRecvSource source = TRecvSource::Discovery);
    void WMUpdateList();
    int GetCheckedCount() const;
    QByteArray GetCheckedAddress(int index) const;
    void btnSelectAllClick();
    void btnDeselectAllClick();

    // Module search
    void btnSearchClick();
    void timerCheckTimer();
    void listModuleClick();

    // Configuration form and text
    void radioInfraClick();
    void radioStaticIPClick();
    void radioServerClick();
    void comboEncryptModeChange();
    QByteArray GetConfigText() const;
    void SetConfigText(const QByteArray& text);
    void ConfigAnswer(const QByteArray& address, const QByteArray& items);

    // UART
    void btnSetupUart2Click();

    // Commands and files
    void btnGetConfigClick();
    void btnResetClick();
    void btnApplyClick();
    void btnLoadClick();
    void btnSaveClick();

    TUartData FUart2;
    TModuleTable FModules;
    std::int32_t FSearchState = ssIdle;
    std::uint32_t FStartTick = 0;

    std::unique_ptr<TThreadTcp> TcpThread;
    // The discovery threads of the current search, under their local addresses. Each releases
    // itself once stopped, so the list only refers to them.
    QList<QPair<QByteArray, TThreadUdp*>> UdpThreadList;

    platform::FileDialog dlgOpen{platform::FileDialog::Mode::Open};
    platform::FileDialog dlgSave{platform::FileDialog::Mode::Save};

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void handleMessage(unsigned msg, quintptr wParam, qintptr lParam) override;
    void connectHandlers();
    void setupModuleList();
    void fitMacColumn(int firstRow);
    void placeOnScreen(const QMargins& margins);
    void fitUart2Box();
    void setStatus(const QByteArray& text);
    void stopSearchThreads();
    void sendCommand(const char* confirmation, const QByteArray& request, bool appendConfig);
    void showMessage(const QString& text);
    void showError(const QString& text);

    std::unique_ptr<Ui::TMainForm> ui;
    // The form's font against the one its geometry was laid out for.
    platform::FormScale FScale;
    QTimer* timerCheck;
    // Holds the form's controls; it scrolls when the screen is too small for them.
    QScrollArea* FScroll = nullptr;
    TModuleListModel FListModel{FModules};
    TModuleListDelegate FListDelegate;
    // What the mac column shows whole, and the most it widens to: any MAC of the widest digits.
    qreal FMacRoom = 0;
    qreal FMacRoomMax = 0;
    std::array<qreal, 128> FAsciiAdvance{};
    int FPendingListUpdates = 0;
    platform::MessageWindow FWindow{*this};
};

extern TMainForm* MainForm;
