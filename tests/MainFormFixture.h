#pragma once

#include "client/FormMain.h"
#include "client/FormSetupUart.h"
#include "platform/Controls.h"
#include "platform/FileDialog.h"
#include "platform/MessageBox.h"
#include "platform/TickCount.h"
#include "transport/Messages.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

// The main window's size as laid out at its form's font: what it shows whole where the screen
// holds it.
inline QSize LaidOutSize(const TMainForm& form)
{
    return platform::FormScale::of(&form)(QSize(812, 560));
}

// The real main window and UART dialog, as the program starts them, offscreen.
class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        form = std::make_unique<TMainForm>();
        MainForm = form.get();
        uart = std::make_unique<TSetupUartForm>(form.get());
        SetupUartForm = uart.get();
        form->InitForm();
        form->show();
        platform::MessageBox::setHandler([this](const platform::MessageBox::Request& r) {
            boxes.push_back(r);
            return nextAnswer;
        });
    }

    void TearDown() override
    {
        platform::MessageBox::setHandler({});
        platform::releaseTickCountForTest();
        uart.reset();
        form.reset();
        MainForm = nullptr;
        SetupUartForm = nullptr;
    }

    template <typename T>
    T* control(const char* name) const
    {
        T* c = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    QLineEdit* edit(const char* name) const { return control<QLineEdit>(name); }
    QRadioButton* radio(const char* name) const { return control<QRadioButton>(name); }
    QPushButton* button(const char* name) const { return control<QPushButton>(name); }
    QTableView* list() const { return control<QTableView>("listModule"); }
    QString status() const { return control<QLabel>("lblPrompt1")->text(); }
    int rows() const { return list()->model()->rowCount(); }
    QString cell(int row, int column) const
    {
        return list()->model()->index(row, column).data().toString();
    }
    void tick(int row, bool on = true) const
    {
        list()->model()->setData(list()->model()->index(row, 0), on ? Qt::Checked : Qt::Unchecked,
                                 Qt::CheckStateRole);
    }
    void click(const char* name) const { QTest::mouseClick(button(name), Qt::LeftButton); }

    // Makes the main window the active one, so key presses reach its focus widget.
    void activate() const
    {
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    // A key press as the operator makes it: on whichever widget has the focus.
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, key, modifiers);
    }
    static QString focusName()
    {
        QWidget* focus = QApplication::focusWidget();
        return focus ? focus->objectName() : QString();
    }
    // Where the operator clicks to tick a row: the middle of its check box, as the style draws it.
    QPoint checkBoxOf(int row) const
    {
        struct Options : QStyledItemDelegate {
            using QStyledItemDelegate::initStyleOption;
        };
        const QModelIndex index = list()->model()->index(row, 0);
        QStyleOptionViewItem option;
        option.initFrom(list());
        option.rect = list()->visualRect(index);
        option.widget = list();
        Options().initStyleOption(&option, index);
        return list()
            ->style()
            ->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list())
            .center();
    }

    // Hands a text to the window as a worker's hand-over does, then lets posted messages run.
    void receive(const char* address, const char* text, bool settle = true)
    {
        form->WMRecvData(address, text);
        if (settle)
            QCoreApplication::processEvents();
    }
    // As receive(), for a text that the command thread received from the module it asked.
    void reply(const char* address, const char* text)
    {
        form->WMRecvData(address, text, TRecvSource::Command);
        QCoreApplication::processEvents();
    }

    static bool spinUntil(const std::function<bool()>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

    std::unique_ptr<TMainForm> form;
    std::unique_ptr<TSetupUartForm> uart;
    std::vector<platform::MessageBox::Request> boxes;
    platform::MessageBox::Answer nextAnswer = platform::MessageBox::Answer::No;
};
