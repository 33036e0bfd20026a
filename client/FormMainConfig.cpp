/*
 * Translates between the configuration form and a single line of key=value items separated by
 * commas. GetConfigText reads the widgets into that line; SetConfigText fills the widgets from one
 * and runs the click handlers along the way, so that enabling and visibility follow the new
 * selections. ConfigAnswer goes through SetConfigText too, after adapting a caption that a handler
 * tests. The UART setting travels as FUart2.Value, not as the text shown in its edit box.
 */
#include "client/FormMain.h"

#include "client/FormSetupUart.h"
#include "platform/AnsiText.h"
#include "platform/Controls.h"
#include "support/RylBase.h"
#include "ui_FormMain.h"

using platform::SetChecked;

namespace {

// A line break or NUL inside a value would split the one-line request it travels in.
QString withoutLineBreaks(QString text)
{
    text.remove(u'\r');
    text.remove(u'\n');
    text.remove(QChar(0));
    return text;
}

QByteArray textItem(const char* key, const QLineEdit* edit)
{
    // The inner parentheses join '=' to the byte array first; key + '=' alone would be pointer
    // arithmetic. An SSID of "lab" gives "ssid=lab,".
    return key + ('=' + platform::ToAnsi(withoutLineBreaks(edit->text()))) + ',';
}

QByteArray intItem(const char* key, int value)
{
    return key + ('=' + QByteArray::number(value)) + ',';
}

} // namespace

void TMainForm::radioInfraClick()
{
    // The caption decides as well as the button: under "ap" the static address is forced and both
    // choices are locked, while "adhoc" leaves them open.
    if (ui->radioAdhoc->isChecked() && ui->radioAdhoc->text() == u"ap") {
        ui->radioDynamicIP->setEnabled(false);
        ui->radioStaticIP->setEnabled(false);
        SetChecked(ui->radioStaticIP, true);
    } else {
        ui->radioDynamicIP->setEnabled(true);
        ui->radioStaticIP->setEnabled(true);
    }
    radioStaticIPClick();
}

void TMainForm::radioStaticIPClick()
{
    QWidget* staticIP = ui->panelStaticIP;
    QWidget* serverDesc = ui->panelServerDesc;
    staticIP->setVisible(ui->radioStaticIP->isChecked());
    // isHidden reports the panel's own flag, whereas isVisible is also false while the window is
    // not yet shown. With the panel at y 100 and 80 high, the server panel goes to 180, or to 100
    // when it is hidden.
    const int serverTop = staticIP->isHidden() ? staticIP->y() : staticIP->y() + staticIP->height();
    serverDesc->move(serverDesc->x(), serverTop);
    ui->panelUart2->move(ui->panelUart2->x(), serverDesc->y() + serverDesc->height());
}

void TMainForm::radioServerClick()
{
    QLineEdit* edit = ui->editServerAddr;
    edit->setEnabled(!ui->radioServer->isChecked());
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, edit->isEnabled() ? QColor(Qt::white) : palette.color(QPalette::Button));
    edit->setPalette(palette);
}

void TMainForm::comboEncryptModeChange()
{
    const bool visible = ui->comboEncryptMode->currentIndex() != 0;
    ui->editPassword->setVisible(visible);
    ui->lblPassword->setVisible(visible);
}

QByteArray TMainForm::GetConfigText() const
{
    const int et = ui->comboEncryptMode->currentIndex();
    const bool staticIP = ui->radioStaticIP->isChecked();
    const bool client = ui->radioClient->isChecked();

    QByteArray text = intItem("nt", ui->radioAdhoc->isChecked());
    text += textItem("ssid", ui->editSSID);
    text += intItem("et", et);
    if (et != 0)
        text += textItem("pass", ui->editPassword);
    text += intItem("dhcp", ui->radioDynamicIP->isChecked());
    if (staticIP) {
        text += textItem("ip", ui->editStaticIP);
        text += textItem("mask", ui->editNetMask);
        text += textItem("gw", ui->editGatewayIP);
        text += textItem("dns", ui->editDnsAddress);
    }
    text += intItem("ct", ui->radioUdp->isChecked());
    text += intItem("cm", client);
    if (client)
        text += textItem("srva", ui->editServerAddr);
    text += textItem("srvp", ui->editServerPort);
    text += intItem("uart2", FUart2.Value);
    // The last item, so it carries no trailing comma.
    text += "rb=" + QByteArray::number(ui->radioReboot->isChecked() ? 1 : 0);
    return text;
}

void TMainForm::SetConfigText(const QByteArray& text)
{
    auto value = [&](const char* key) {
        return withoutLineBreaks(platform::FromAnsi(GetKeyValue(text, key, "=")));
    };
    auto flag = [&](const char* key) { return IntToBool(GetKeyValueInt(text, key, "=")); };

    SetChecked(ui->radioAdhoc, flag("nt"));
    SetChecked(ui->radioInfra, !ui->radioAdhoc->isChecked());
    // Reads radioAdhoc, so the buttons must be set first.
    radioInfraClick();

    ui->editSSID->setText(value("ssid"));
    platform::SetItemIndex(ui->comboEncryptMode, GetKeyValueInt(text, "et", "="));
    comboEncryptModeChange();
    ui->editPassword->setText(value("pass"));

    SetChecked(ui->radioDynamicIP, flag("dhcp"));
    SetChecked(ui->radioStaticIP, !ui->radioDynamicIP->isChecked());
    ui->editStaticIP->setText(value("ip"));
    ui->editNetMask->setText(value("mask"));
    ui->editGatewayIP->setText(value("gw"));
    ui->editDnsAddress->setText(value("dns"));

    SetChecked(ui->radioUdp, flag("ct"));
    SetChecked(ui->radioClient, flag("cm"));
    SetChecked(ui->radioTcp, !ui->radioUdp->isChecked());
    SetChecked(ui->radioServer, !ui->radioClient->isChecked());
    ui->editServerAddr->setText(value("srva"));
    ui->editServerPort->setText(value("srvp"));

    FUart2.Value = GetKeyValueInt(text, "uart2", "=");
    // SetupUartForm must exist by now. Decoding also selects the value in that dialog's lists.
    FUart2.Text = SetupUartForm->DecodeUartValue(FUart2.Value);
    ui->editUart2->setText(FUart2.Text);

    radioServerClick();
}

void TMainForm::ConfigAnswer(const QByteArray& address, const QByteArray& items)
{
    // The caption must change before SetConfigText, because radioInfraClick compares it with "ap".
    // An address that is not in the table leaves the caption as it was.
    if (const MODULE_DATA* module = FModules.find(address))
        ui->radioAdhoc->setText(module->wcpu == "1.4.0" ? QStringLiteral("adhoc") : QStringLiteral("ap"));
    SetConfigText(items);
}
