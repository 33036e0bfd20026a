#include "WindowFit.h"

#include <QApplication>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace platform {

QSize ScrolledSize(const QSize& content, const QSize& room, const QSize& bars)
{
    bool wide = content.width() > room.width();
    bool tall = content.height() > room.height();
    // A scroll bar on one axis takes room from the other, which may then have to scroll too.
    tall = tall || (wide && content.height() + bars.height() > room.height());
    wide = wide || (tall && content.width() + bars.width() > room.width());
    QSize size = content;
    if (tall)
        size.rwidth() += bars.width();
    if (wide)
        size.rheight() += bars.height();
    return size.boundedTo(room);
}

QRect KeptInside(const QRect& frame, const QRect& area)
{
    QRect kept = frame;
    kept.moveRight(std::min(kept.right(), area.right()));
    kept.moveBottom(std::min(kept.bottom(), area.bottom()));
    kept.moveLeft(std::max(kept.left(), area.left()));
    kept.moveTop(std::max(kept.top(), area.top()));
    return kept;
}

namespace {

// Scrolls along one axis as little as it takes to show [start, start + length) whole, with a
// little room around it, or its start where it is longer than the view.
void bringIntoView(QScrollBar* bar, int start, int length, int extent)
{
    const int room = std::clamp((extent - length) / 2, 0, 8);
    start -= room;
    length += 2 * room;
    if (length > extent || start < bar->value())
        bar->setValue(start);
    else if (start + length > bar->value() + extent)
        bar->setValue(start + length - extent);
}

// QScrollArea::ensureWidgetVisible shows only the text cursor of an edit; this shows all of it.
void showWhole(QScrollArea* area, const QWidget* control)
{
    const QRect rect(control->mapTo(area->widget(), QPoint()), control->size());
    const QSize view = area->viewport()->size();
    bringIntoView(area->horizontalScrollBar(), rect.left(), rect.width(), view.width());
    bringIntoView(area->verticalScrollBar(), rect.top(), rect.height(), view.height());
}

} // namespace

QScrollArea* PutOnScrollingSheet(QWidget* form)
{
    // Without a parent while the controls move onto it, so that each one's tab order moves along
    // with it as a block, in the order the form gave them.
    auto* sheet = new QWidget;
    sheet->resize(form->size());
    for (QObject* child : form->children()) {
        auto* control = qobject_cast<QWidget*>(child);
        if (control && !control->isWindow())
            control->setParent(sheet);
    }

    auto* area = new QScrollArea(form);
    area->setFrameShape(QFrame::NoFrame);
    area->setFocusPolicy(Qt::NoFocus); // no tab stop of its own between the controls
    area->setWidget(sheet);
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(area);

    QObject::connect(qApp, &QApplication::focusChanged, area, [area](QWidget*, QWidget* now) {
        if (now && area->widget()->isAncestorOf(now))
            showWhole(area, now);
    });
    return area;
}

QMargins WithRoundingSlack(const QWidget* window, const QMargins& frame)
{
    const qreal scale = window->devicePixelRatioF();
    return scale == std::floor(scale) ? frame : frame + QMargins(1, 1, 1, 1);
}

FramePlacement::FramePlacement(QWidget* window, Place place)
    : QObject(window), window_(window), place_(std::move(place))
{
    // The native window, so that a platform that knows its frame before showing reports it now.
    window_->winId();
    window_->windowHandle()->installEventFilter(this);
}

void FramePlacement::placeNow()
{
    placedWith_ = window_->windowHandle()->frameMargins();
    place_(placedWith_);
}

bool FramePlacement::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::Move && type != QEvent::Resize && type != QEvent::Expose)
        return QObject::eventFilter(watched, event);
    // Until the window shows, the window manager may still be taking it over, and an X11 window
    // manager then places it by the request it had before.
    if (!window_->windowHandle()->isExposed())
        return QObject::eventFilter(watched, event);
    const QMargins frame = window_->windowHandle()->frameMargins();
    // No margins: not framed, or no longer, as while hidden; nothing to correct then.
    if (!frame.isNull() && frame != placedWith_) {
        placedWith_ = frame;
        // After the window system has finished the event that brought the news.
        QMetaObject::invokeMethod(
            this, [this] { place_(placedWith_); }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace platform
