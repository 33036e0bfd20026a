#include "FormScaling.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// The form's designer names every control it places; the parts a Qt control builds for itself
// (a list's viewport, scroll bars and header) are unnamed or named qt_*, and their owner lays them out.
bool isPlacedControl(const QWidget* widget)
{
    const QString name = widget->objectName();
    return !widget->isWindow() && !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
}

void scaleControls(QWidget* parent, const FormScale& scale)
{
    for (QObject* child : parent->children()) {
        auto* control = qobject_cast<QWidget*>(child);
        if (!control || !isPlacedControl(control))
            continue;
        control->setGeometry(scale(control->geometry()));
        scaleControls(control, scale);
    }
}

} // namespace

FormScale::FormScale(qreal factor) : factor_(factor) {}

FormScale FormScale::of(const QWidget* form)
{
    const QFont font = form->font();
    const qreal pixels =
        font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * form->logicalDpiY() / 72.0;
    return FormScale(std::max<qreal>(1, pixels / DesignFontPixels));
}

int FormScale::operator()(int designPixels) const
{
    return static_cast<int>(std::lround(designPixels * factor_));
}

QSize FormScale::operator()(const QSize& design) const
{
    return {(*this)(design.width()), (*this)(design.height())};
}

QRect FormScale::operator()(const QRect& design) const
{
    const QPoint topLeft((*this)(design.x()), (*this)(design.y()));
    const QPoint end((*this)(design.x() + design.width()), (*this)(design.y() + design.height()));
    return {topLeft, QSize(end.x() - topLeft.x(), end.y() - topLeft.y())};
}

void FormScale::apply(QWidget* form) const
{
    if (factor_ == 1)
        return;
    form->resize((*this)(form->size()));
    scaleControls(form, *this);
}

} // namespace platform
