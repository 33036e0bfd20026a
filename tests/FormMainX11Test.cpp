// The real main window on a real X server with a window manager, as tests/x11-run.sh starts them:
// CTest runs it on small screens at larger fonts and scales, and on one that holds the window.
#include "MainFormFixture.h"
#include "WhenModal.h"

#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>

#include <optional>

using namespace std::chrono_literals;

namespace {

std::string text(const QRect& r)
{
    return std::to_string(r.x()) + ',' + std::to_string(r.y()) + ' ' + std::to_string(r.width()) +
           'x' + std::to_string(r.height());
}

// What an X tool prints, or nothing where it failed.
std::optional<QString> runTool(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(tool.readAllStandardOutput());
}

std::optional<QString> windowInfo(const QStringList& arguments)
{
    return runTool(QStringLiteral("xwininfo"), arguments);
}

int field(const QString& text, const char* name)
{
    const QRegularExpression pattern(QLatin1String(name) + QLatin1String(":\\s*(-?\\d+)"));
    const QRegularExpressionMatch match = pattern.match(text);
    EXPECT_TRUE(match.hasMatch()) << name;
    return match.captured(1).toInt();
}

class X11MainFormTest : public MainFormTest {
protected:
    void SetUp() override
    {
        MainFormTest::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        ASSERT_TRUE(spinUntil([this] { return form->windowHandle()->frameMargins().top() > 0; }, 10s))
            << "the window manager framed no window";
        // The window is placed again once framed; wait until it stays put.
        QRect last;
        for (int i = 0; i < 20 && last != form->frameGeometry(); ++i) {
            last = form->frameGeometry();
            spinUntil([] { return false; }, 250ms);
        }
        area = form->screen()->availableGeometry();
        scale = form->devicePixelRatioF();
    }

    // The window manager's frame around the window as the X server has it, in the screen's
    // pixels: the window's parent, into which the window manager put it.
    QRect frameOnTheServer(const QWidget* window) const
    {
        const std::optional<QString> tree =
            windowInfo({QStringLiteral("-tree"), QStringLiteral("-id"), QString::number(window->winId())});
        const QRegularExpressionMatch parent =
            QRegularExpression(QStringLiteral("Parent window id: (0x[0-9a-f]+)")).match(tree.value_or(QString()));
        EXPECT_TRUE(parent.hasMatch()) << "xwininfo -tree failed";
        const QString info =
            windowInfo({QStringLiteral("-id"), parent.captured(1)}).value_or(QString());
        EXPECT_FALSE(info.isEmpty()) << "xwininfo failed";
        return QRect(field(info, "Absolute upper-left X"), field(info, "Absolute upper-left Y"),
                     field(info, "Width"), field(info, "Height"));
    }

    // The whole screen as the X server has it (the window manager reserves none of it here).
    static QRect screenOnTheServer()
    {
        const QString info = windowInfo({QStringLiteral("-root")}).value_or(QString());
        return QRect(0, 0, field(info, "Width"), field(info, "Height"));
    }

    // A click through the X server, where the operator's mouse would press.
    void clickOnTheServer(const QWidget* control) const
    {
        const QPoint at = (QPointF(control->mapToGlobal(control->rect().center())) * scale).toPoint();
        ASSERT_TRUE(runTool(QStringLiteral("xdotool"),
                            {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                             QString::number(at.x()), QString::number(at.y()),
                             QStringLiteral("click"), QStringLiteral("1")}))
            << "xdotool failed";
    }

    QRect shownOf(const QWidget* control) const
    {
        return QRect(control->mapToGlobal(QPoint()), control->size());
    }

    QRect area;
    qreal scale = 1;
};

TEST_F(X11MainFormTest, OpensWholeWithItsTitleBarOnTheScreen)
{
    const QMargins margins = form->windowHandle()->frameMargins();
    EXPECT_TRUE(area.contains(form->frameGeometry())) << text(form->frameGeometry());
    const QRect server = frameOnTheServer(form.get());
    EXPECT_GE(server.height() - form->height() * scale, 10) << "the title bar counts";
    EXPECT_TRUE(screenOnTheServer().contains(server))
        << text(server) << " on the screen " << text(screenOnTheServer());

    const QSize laidOut = LaidOutSize(*form);
    const QSize room = area.size().shrunkBy(margins);
    auto* scroll = form->findChild<QScrollArea*>();
    const bool scrolls = scroll && (scroll->horizontalScrollBar()->isVisible() ||
                                    scroll->verticalScrollBar()->isVisible());
    if (laidOut.width() <= room.width() && laidOut.height() <= room.height()) {
        EXPECT_EQ(form->size(), laidOut) << "the screen holds the form: nothing changes";
        EXPECT_FALSE(scrolls);
    } else {
        EXPECT_TRUE(scrolls) << "the form scrolls";
        EXPECT_LE(form->width(), room.width());
        EXPECT_LE(form->height(), room.height());
    }
}

// Tab brings each control of the bottom rows into view, on the screen, and a click there through
// the X server presses it.
TEST_F(X11MainFormTest, TheBottomRowsComeIntoViewAndTakeClicks)
{
    receive("192.0.2.5", "rsp_search:mac=m");
    ASSERT_EQ(rows(), 1);
    int fileDialogs = 0;
    platform::FileDialog::setHandler([&](const platform::FileDialog&) {
        ++fileDialogs;
        return std::optional<QString>();
    });
    auto* scroll = form->findChild<QScrollArea*>();
    const QWidget* view = scroll ? scroll->viewport() : form.get();
    activate();
    button("btnSearch")->setFocus(Qt::TabFocusReason);

    for (const char* name : {"btnSelectAll", "btnDeselectAll", "btnGetConfig", "radioReboot",
                             "btnApply", "btnReset", "btnLoad", "btnSave"}) {
        SCOPED_TRACE(name);
        for (int i = 0; i < 40 && focusName() != name; ++i)
            press(Qt::Key_Tab);
        ASSERT_EQ(focusName(), name);
        auto* target = control<QWidget>(name);
        spinUntil([] { return false; }, 50ms);
        EXPECT_TRUE(shownOf(view).contains(shownOf(target))) << text(shownOf(target)) << " in the view " << text(shownOf(view));
        EXPECT_TRUE(area.contains(shownOf(target))) << text(shownOf(target)) << " on the screen " << text(area);

        const int ticked = form->GetCheckedCount();
        const auto boxesBefore = boxes.size();
        const int filesBefore = fileDialogs;
        const bool reboot = control<QCheckBox>("radioReboot")->isChecked();
        clickOnTheServer(target);
        const QString n = QString::fromLatin1(name);
        const bool pressed = spinUntil([&] {
            if (n == u"btnSelectAll")
                return form->GetCheckedCount() == 1 && ticked == 0;
            if (n == u"btnDeselectAll")
                return form->GetCheckedCount() == 0 && ticked == 1;
            if (n == u"radioReboot")
                return control<QCheckBox>("radioReboot")->isChecked() != reboot;
            if (n == u"btnLoad" || n == u"btnSave")
                return fileDialogs == filesBefore + 1;
            return boxes.size() == boxesBefore + 1 && boxes.back().text == "Please select one module";
        }, 5s);
        EXPECT_TRUE(pressed) << "the click did not reach it";
    }
    platform::FileDialog::setHandler({});
}

// The UART dialog opens whole on the screen, title bar included, at its laid-out outer size.
TEST_F(X11MainFormTest, TheUartDialogOpensWholeOnTheScreen)
{
    QRect frame;
    QRect server;
    QMargins margins;
    whenModalShows<TSetupUartForm>([&](TSetupUartForm* shown) {
        spinUntil([&] { return shown->windowHandle()->frameMargins().top() > 0; }, 10s);
        spinUntil([] { return false; }, 500ms); // placed again once framed
        frame = shown->frameGeometry();
        margins = shown->windowHandle()->frameMargins();
        server = frameOnTheServer(shown);
        shown->reject();
    });
    button("btnSetupUart2")->click();
    ASSERT_TRUE(frame.isValid());
    EXPECT_GT(margins.top(), 0);
    EXPECT_TRUE(area.contains(frame)) << text(frame) << " in " << text(area);
    EXPECT_TRUE(screenOnTheServer().contains(server))
        << text(server) << " on the screen " << text(screenOnTheServer());
    const QSize outer = platform::FormScale::of(uart.get())(QSize(297, 272));
    EXPECT_LE(std::abs(frame.width() - outer.width()), 1) << text(frame);
    EXPECT_LE(std::abs(frame.height() - outer.height()), 1) << text(frame);
}

} // namespace
