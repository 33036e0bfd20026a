#include "client/FormMain.h"

#include "platform/MessageBox.h"
#include "platform/TextFile.h"
#include "support/RylBase.h"
#include "transport/Messages.h"
#include "transport/ThreadTcp.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <mutex>

namespace {

// Far more than any configuration text: a larger file is no configuration and is not read.
constexpr qint64 kMaxConfigFileSize = 16 * 1024 * 1024;

void prepare(platform::FileDialog& dialog)
{
    dialog.FilterDescription = QStringLiteral("Dalvo config data(*.dat)");
    dialog.FilterPattern = QStringLiteral("*.dat");
    dialog.InitialDir = QCoreApplication::applicationDirPath();
}

// The extension of the last path component, from its last "." on; empty without one.
QString extensionOf(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot);
}

} // namespace

void TMainForm::showMessage(const QString& text)
{
    platform::MessageBox::show(this, platform::MessageBox::Kind::Information,
                               platform::applicationTitle(), text);
}

void TMainForm::showError(const QString& text)
{
    platform::MessageBox::show(this, platform::MessageBox::Kind::Error,
                               platform::applicationTitle(), text);
}

void TMainForm::sendCommand(const char* confirmation, const QByteArray& request, bool appendConfig)
{
    if (GetCheckedCount() <= 0) {
        showMessage(QStringLiteral("Please select one module"));
        return;
    }
    // Fixed before the question: a list rebuild while the box is open drops every tick.
    const QByteArray address = GetCheckedAddress(0);
    if (!ConfirmBox(QByteArray(confirmation).replace("%s", address)))
        return;

    TcpThread->RequestClose();
    {
        std::lock_guard lock(TcpThread->FLock);
        TcpThread->FHost = address;
        TcpThread->FPort = COMMAND_PORT;
    }
    TcpThread->RequestConnect();
    // Read now: an answer that filled the form while the box was open is part of the request.
    TcpThread->QueueCommand(appendConfig ? request + GetConfigText() : request);
}

void TMainForm::btnGetConfigClick()
{
    sendCommand("Get config data from module %s", "req_get:", false);
}

void TMainForm::btnResetClick()
{
    sendCommand("reset %s module config data to default?", "req_reset:", false);
}

void TMainForm::btnApplyClick()
{
    sendCommand("Confirm to set %s module data?", "req_set:", true);
}

void TMainForm::btnLoadClick()
{
    prepare(dlgOpen);
    if (!dlgOpen.Execute(this))
        return;
    const QString path = dlgOpen.FileName;
    QString error;
    std::optional<QByteArray> text = platform::LoadFromFile(path, kMaxConfigFileSize, error);
    if (!text) {
        showError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, error));
        return;
    }
    // CR, LF and CR LF all end a line, and the lines are joined without a separator.
    text->replace('\r', QByteArray()).replace('\n', QByteArray());
    SetConfigText(*text);
    showMessage(QStringLiteral("load from %1 success").arg(path));
}

void TMainForm::btnSaveClick()
{
    prepare(dlgSave);
    if (!dlgSave.Execute(this))
        return;
    if (extensionOf(dlgSave.FileName) != u".dat")
        dlgSave.FileName += QStringLiteral(".dat");
    const QString path = dlgSave.FileName;
    QString error;
    if (!platform::SaveToFile(path, GetConfigText() + "\r\n", error)) {
        showError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, error));
        return;
    }
    showMessage(QStringLiteral("save to %1 success").arg(path));
}
