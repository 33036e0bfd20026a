#pragma once

#include <QMargins>
#include <QObject>
#include <QRect>
#include <QSize>

#include <functional>

class QScrollArea;
class QWidget;

namespace platform {

// The size a window takes to show `content` in `room`: all of it where it fits; else no more than
// the room, with a scroll bar (`bars`: the vertical one's width, the horizontal one's height) on
// each axis that has to scroll.
QSize ScrolledSize(const QSize& content, const QSize& room, const QSize& bars);

// The frame `frame` moved as little as it takes to lie inside `area`; where it is larger, its
// top-left corner is kept inside, so that the title bar stays on the screen.
QRect KeptInside(const QRect& frame, const QRect& area);

// The frame margins to plan a window's room with. At a fractional scale Qt rounds the margins
// and the window's position to whole pixels of its own, and the frame can come out a screen
// pixel larger than planned.
QMargins WithRoundingSlack(const QWidget* window, const QMargins& frame);

// Moves every control of `form` onto a sheet of the form's size, inside a scroll area that fills
// the form. It scrolls only once the form is made smaller than the sheet, and then brings the
// control that takes the focus into view.
QScrollArea* PutOnScrollingSheet(QWidget* form);

// Places a window by `place`, which is given the window's frame margins: at once, and again
// whenever the window system reports other margins than the last ones. On X11 the window manager
// frames a window only after it is shown, so the first placement leaves the title bar out.
class FramePlacement : public QObject {
public:
    using Place = std::function<void(const QMargins& frame)>;

    FramePlacement(QWidget* window, Place place);
    // Places the window with the margins known now.
    void placeNow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    Place place_;
    QMargins placedWith_;
};

} // namespace platform
