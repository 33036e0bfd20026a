#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace platform {

// The forms are laid out in pixels for a 12-pixel font (9 pt at 96 dots per inch). A form shown
// in a larger font grows by the ratio of the two fonts' pixel sizes, every length alike, as a
// scaled VCL form does; a font no larger than that leaves the form exactly as laid out.
class FormScale {
public:
    static constexpr qreal DesignFontPixels = 12;

    FormScale() = default;
    explicit FormScale(qreal factor);
    // The scale that fits the form's own font on its screen.
    static FormScale of(const QWidget* form);

    qreal factor() const { return factor_; }
    int operator()(int designPixels) const;
    QSize operator()(const QSize& design) const;
    // Scaled by its edges, so that controls that touch at the design font still touch.
    QRect operator()(const QRect& design) const;

    // Scales the form's size and the geometry of every control placed on it.
    void apply(QWidget* form) const;

private:
    qreal factor_ = 1;
};

} // namespace platform
