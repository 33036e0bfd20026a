// The real Qt box, driven offscreen: Enter answers No, a click on Yes answers Yes.
#include "platform/MessageBox.h"
#include "support/RylBase.h"
#include "WhenModal.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// The reaction to the box is set up first, because ConfirmBox does not return until the box has
// been answered.
TEST(ConfirmBox, EnterAnswersNo)
{
    // Copied while the box is open and checked afterwards, when the box need no longer exist.
    QString caption;
    QString text;
    bool onTop = false;
    bool yesNoOnly = false;
    bool programModal = false;
    whenModalShows<QMessageBox>([&](QMessageBox* box) {
        programModal = box->windowModality() == Qt::ApplicationModal;
        caption = box->windowTitle();
        text = box->text();
        onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        yesNoOnly = box->standardButtons() == (QMessageBox::Yes | QMessageBox::No)
                    && box->icon() == QMessageBox::Question;
        // Comes last because it ends the box. Return presses the default button, so the false
        // result shows that No is the default.
        QTest::keyClick(box, Qt::Key_Return);
    });
    EXPECT_FALSE(ConfirmBox("Get config data from module 192.0.2.7"));
    EXPECT_EQ(caption, "Confirm");
    EXPECT_EQ(text, "Get config data from module 192.0.2.7");
    EXPECT_TRUE(onTop);
    EXPECT_TRUE(yesNoOnly);
    EXPECT_TRUE(programModal);
}

TEST(ConfirmBox, ClickOnYesAnswersYes)
{
    whenModalShows<QMessageBox>([](QMessageBox* box) { QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton); });
    EXPECT_TRUE(ConfirmBox("reset?"));
}

TEST(ConfirmBox, ClickOnNoAnswersNo)
{
    whenModalShows<QMessageBox>([](QMessageBox* box) { QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton); });
    EXPECT_FALSE(ConfirmBox("reset?"));
}

TEST(ConfirmBox, TheSeamAnswersInsteadOfTheBox)
{
    // The handler answers in place of the box, so nothing has to drive a modal window here.
    platform::MessageBox::Request seen{};
    platform::MessageBox::setHandler([&](const platform::MessageBox::Request& r) {
        seen = r;
        return platform::MessageBox::Answer::Yes;
    });
    EXPECT_TRUE(ConfirmBox("q"));
    // Has to be cleared before the test ends: the handler refers to the local `seen`, and a later
    // question would write to it after its lifetime.
    platform::MessageBox::setHandler({});
    EXPECT_EQ(seen.kind, platform::MessageBox::Kind::Question);
    EXPECT_EQ(seen.caption, "Confirm");
    EXPECT_EQ(seen.text, "q");
}

} // namespace
