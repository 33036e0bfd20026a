#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace platform {

// The one way the program shows message boxes, so tests can answer them without a modal loop.
class MessageBox {
public:
    enum class Kind { Information, Question, Error };
    enum class Answer { Ok, Yes, No };

    struct Request {
        Kind kind;
        QString caption;
        QString text;
    };
    using Handler = std::function<Answer(const Request&)>;

    // Information and Error: one OK button. Question: Yes and No with No as the default, staying
    // above all windows and modal to the whole program. A box that cannot be shown answers No.
    static Answer show(QWidget* parent, Kind kind, const QString& caption, const QString& text);

    // Tests: the handler takes the place of every box until it is cleared with an empty one.
    static void setHandler(Handler handler);
};

// The program's file name without folder, cut at its first ".", every letter after the first in
// lower case: the caption of plain message boxes.
QString applicationTitle();

} // namespace platform
