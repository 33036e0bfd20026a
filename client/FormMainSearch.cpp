#include "client/FormMain.h"

#include "platform/FreedMemory.h"
#include "platform/TickCount.h"
#include "transport/ThreadUdp.h"
#include "ui_FormMain.h"

void TMainForm::stopSearchThreads()
{
    // Stop never waits: each thread ends its loop and releases itself.
    for (const auto& entry : UdpThreadList)
        entry.second->Stop();
    // The pointers must not be used after Stop, since a thread may already have released itself.
    UdpThreadList.clear();
}

void TMainForm::btnSearchClick()
{
    FModules.clear();
    FListModel.clear();
    stopSearchThreads();
    platform::ReturnFreedMemory(); // what a flood on the last search took: its table, its answers

    const QList<QByteArray> addresses = GetLocalAddresses();
    if (addresses.isEmpty()) {
        setStatus("failed, network interface card is not found...");
        return;
    }

    FSearchState = ssSearching;
    FStartTick = platform::GetTickCount();
    for (const QByteArray& address : addresses) {
        auto* thread = new TThreadUdp(Handle());
        thread->FLocalAddr = address;
        thread->SendSearch();
        UdpThreadList.append({address, thread});
    }
    setStatus("Searching scale ...");
}

void TMainForm::timerCheckTimer()
{
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100 is
    // 512 ms, so 0 s.
    const std::uint32_t secs = (platform::GetTickCount() - FStartTick) / 1000u;
    if (FSearchState != ssSearching)
        return;
    // Whole seconds are compared, so 10.9 s still counts as 10 and the timeout comes at 11.
    if (secs > 10) {
        FSearchState = ssIdle;
        setStatus("Search scale timeout");
    } else {
        setStatus("Searching scale ..." + QByteArray::number(secs) + "s");
    }
}

void TMainForm::listModuleClick()
{
    // A click only selects a row: the ticks alone choose the modules.
}
