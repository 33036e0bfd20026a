// Arbitrary received texts through the real main window's dispatch. Input: the sender's address,
// a line feed, then the received bytes (read up to their first NUL, as a hand-over delivers them).
#include "client/FormMain.h"
#include "client/FormSetupUart.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QSet>
#include <QTableView>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

TMainForm* form;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(*argc, *argv);
    form = new TMainForm;
    MainForm = form;
    SetupUartForm = new TSetupUartForm(form);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype nl = input.indexOf('\n');
    const QByteArray address = nl < 0 ? QByteArray("192.0.2.9") : input.left(nl);
    const QByteArray text = nl < 0 ? input : input.mid(nl + 1);

    form->WMRecvData(address.constData(), text.constData());
    form->WMRecvData(address.constData(), text.constData(), TRecvSource::Command);
    QCoreApplication::processEvents();

    QSet<QByteArray> addresses;
    for (qsizetype i = 0; i < form->FModules.size(); ++i)
        addresses.insert(form->FModules[i].address);
    check(addresses.size() == form->FModules.size());
    check(form->findChild<QTableView*>("listModule")->model()->rowCount() == form->FModules.size());

    // Whatever an answer put into the form, the request made from it is one line.
    const QByteArray config = form->GetConfigText();
    check(!config.contains('\n') && !config.contains('\r') && !config.contains('\0'));
    check(config.startsWith("nt=") && config.contains(",rb="));
    return 0;
}
