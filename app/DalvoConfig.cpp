#include "client/FormMain.h"
#include "client/FormSetupUart.h"

#include <QApplication>

int main(int argc, char* argv[])
{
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
