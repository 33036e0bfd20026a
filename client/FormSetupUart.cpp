#include "FormSetupUart.h"

#include "platform/Controls.h"
#include "platform/WindowFit.h"
#include "ui_FormSetupUart.h"

#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QScreen>

TSetupUartForm* SetupUartForm = nullptr;

namespace {

const QSize outerSize(297, 272);

// The form is laid out for SimSun at 12 px; where it is missing the platform's font reads better
// than a substitute of another width.
void useFormFont(QWidget* form)
{
    if (!QFontDatabase::hasFamily("SimSun"))
        return;
    QFont font("SimSun");
    font.setPixelSize(12);
    form->setFont(font);
}

} // namespace

TSetupUartForm::TSetupUartForm(QWidget* mainWindow)
    : QDialog(mainWindow), ui(std::make_unique<Ui::TSetupUartForm>())
{
    ui->setupUi(this);
    useFormFont(this);
    FScale = platform::FormScale::of(this);
    FScale.apply(this);
    FDecodedValue = EncodeUartValue();
    connect(ui->Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->Button2, &QPushButton::clicked, this, &QDialog::reject);
}

TSetupUartForm::~TSetupUartForm() = default;

std::array<QComboBox*, UartParamCount> TSetupUartForm::lists() const
{
    return {ui->comboBaudrate, ui->comboDatabits, ui->comboParity, ui->comboStopbits,
            ui->comboFlowCtrl};
}

QString TSetupUartForm::selectedText() const
{
    std::array<QString, UartParamCount> texts;
    const auto combos = lists();
    for (int p = 0; p < UartParamCount; ++p)
        texts[p] = combos[p]->currentText();
    return JoinUartTexts(texts);
}

QString TSetupUartForm::DecodeUartValue(qint32 value)
{
    FDecodedValue = value;
    const UartIndexes indexes = UartIndexesOf(value);
    const auto combos = lists();
    for (int p = 0; p < UartParamCount; ++p)
        combos[p]->setCurrentIndex(indexes[p]);
    return selectedText();
}

qint32 TSetupUartForm::EncodeUartValue() const
{
    UartIndexes indexes{};
    const auto combos = lists();
    for (int p = 0; p < UartParamCount; ++p) {
        indexes[p] = combos[p]->currentIndex();
        // A list that decoding left empty keeps the number it was given: -1 would borrow from
        // the neighbouring field.
        if (indexes[p] < 0)
            indexes[p] = UartField(FDecodedValue, static_cast<UartParam>(p));
    }
    return EncodeUartIndexes(indexes);
}

bool TSetupUartForm::EditUartData(TUartData& data)
{
    DecodeUartValue(data.Value);
    prepareFirstShowing();
    if (exec() != QDialog::Accepted)
        return false;
    data.Text = selectedText();
    data.Value = EncodeUartValue();
    return true;
}

void TSetupUartForm::keyPressEvent(QKeyEvent* event)
{
    // Neither button is the default one: Enter presses the button that has the focus, if any.
    if (!platform::IsEnterKey(event)) {
        QDialog::keyPressEvent(event);
        return;
    }
    if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
        button->click();
}

void TSetupUartForm::prepareFirstShowing()
{
    if (FShown)
        return;
    FShown = true;

    QWidget* mainWindow = parentWidget() ? parentWidget()->window() : QApplication::activeWindow();
    const QRect over = mainWindow ? mainWindow->frameGeometry() : screen()->availableGeometry();
    auto* placement = new platform::FramePlacement(
        this, [this, over](const QMargins& frame) { placeOver(over, frame); });
    placement->placeNow();
}

// Centred over `over` with its frame, and kept inside the screen's available area, so that the
// whole dialog shows.
void TSetupUartForm::placeOver(const QRect& over, const QMargins& frame)
{
    const QSize outer = FScale(outerSize);
    const QSize inner = outer.shrunkBy(frame);
    QRect rect(QPoint(over.x() + (over.width() - outer.width()) / 2,
                      over.y() + (over.height() - outer.height()) / 2),
               outer);
    const QScreen* under = QGuiApplication::screenAt(over.center());
    rect = platform::KeptInside(rect, (under ? under : screen())->availableGeometry());
    // An explicit position also keeps Qt from centring the later showings again.
    setGeometry(QRect(rect.topLeft() + QPoint(frame.left(), frame.top()), inner));
}
