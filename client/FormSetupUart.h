#pragma once

#include "UartData.h"
#include "platform/FormScaling.h"

#include <QDialog>

#include <array>
#include <memory>

class QComboBox;
class QKeyEvent;

namespace Ui {
class TSetupUartForm;
}

// The dialog in which the operator edits the second UART's setting. Its lists are also the
// tables of the decoding, so every decoding leaves its result selected in them.
class TSetupUartForm : public QDialog {
    Q_OBJECT

public:
    // The first showing centres over `mainWindow`, which also becomes the parent; without one, over
    // the window active at that moment, or the screen.
    explicit TSetupUartForm(QWidget* mainWindow = nullptr);
    ~TSetupUartForm() override;

    // Selects the parameters of `value` in the lists and returns their texts joined by "-".
    QString DecodeUartValue(qint32 value);

    // The packed value of the lists' selections.
    qint32 EncodeUartValue() const;

    // Shows `data` modally; on Ok sets its Text and then its Value from the lists and returns true.
    bool EditUartData(TUartData& data);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::array<QComboBox*, UartParamCount> lists() const;
    QString selectedText() const;
    void prepareFirstShowing();
    void placeOver(const QRect& over, const QMargins& frame);

    std::unique_ptr<Ui::TSetupUartForm> ui;
    // The dialog's font against the one its geometry was laid out for.
    platform::FormScale FScale;
    qint32 FDecodedValue = 0;
    bool FShown = false;
};

// The one UART dialog, created at start-up.
extern TSetupUartForm* SetupUartForm;
