#include "Program.h"

#include "client/FormMain.h"
#include "client/FormSetupUart.h"
#include "platform/FileLimit.h"
#include "platform/FreedMemory.h"

#include <QApplication>

int RunProgram(int argc, char* argv[])
{
    // Before the window system opens its own: a search takes one descriptor per local address.
    platform::RaiseOpenFileLimit();
    platform::IgnoreFileSizeSignal();
    platform::KeepFreedMemoryReturnable();
    QApplication application(argc, argv);
    TMainForm mainForm;
    MainForm = &mainForm;
    TSetupUartForm setupUartForm(&mainForm);
    SetupUartForm = &setupUartForm;
    MainForm->InitForm();
    MainForm->show();
    const int result = application.exec();
    SetupUartForm = nullptr;
    MainForm = nullptr;
    return result;
}
