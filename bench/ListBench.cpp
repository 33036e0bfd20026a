// Hands N distinct search answers to the real main window from a worker thread and reports how
// long it takes until all of them are listed. Run: QT_QPA_PLATFORM=offscreen ./ListBench
#include "client/FormMain.h"
#include "client/FormSetupUart.h"
#include "transport/Messages.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QEventLoop>
#include <QTableView>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

double listAnswers(int count)
{
    TMainForm form;
    TSetupUartForm uart(&form);
    MainForm = &form;
    SetupUartForm = &uart;
    form.InitForm();
    if (qEnvironmentVariableIsSet("BENCH_SHOW")) form.show();
    // Works off the events left by the set-up, so that they are not counted in the measured time.
    QCoreApplication::processEvents();
    const QAbstractItemModel* rows = form.findChild<QTableView*>("listModule")->model();

    const auto start = std::chrono::steady_clock::now();
    std::thread worker([handle = form.Handle(), count] {
        for (int i = 0; i < count; ++i) {
            const std::string address =
                "198.18." + std::to_string(i / 256) + "." + std::to_string(i % 256);
            const std::string text = "rsp_search:sn=" + std::to_string(i)
                                     + ",mac=00:11:22:33:44:55,wcpu=2.0.0,mcpu=1.2,cap=uart";
            handle.send(WM_RECV_DATA, reinterpret_cast<quintptr>(address.c_str()),
                        reinterpret_cast<qintptr>(text.c_str()));
        }
    });
    QEventLoop loop;
    // The worker may already be sending, but rows are added only by this thread's event loop, so
    // connecting here misses none. The test is >= because one rebuild can add several rows at
    // once.
    QObject::connect(rows, &QAbstractItemModel::rowsInserted, &loop, [&] {
        if (rows->rowCount() >= count)
            loop.quit();
    });
    loop.exec();
    const auto end = std::chrono::steady_clock::now();
    worker.join();
    // The globals point at locals of this function and are cleared before those are destroyed; the
    // next call sets them again.
    MainForm = nullptr;
    SetupUartForm = nullptr;
    return std::chrono::duration<double>(end - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    for (int count : {1000, 10000}) {
        const double seconds = listAnswers(count);
        std::printf("%6d answers listed in %.3f s, %.1f us per answer\n", count, seconds,
                    seconds * 1e6 / count);
    }
    return 0;
}
