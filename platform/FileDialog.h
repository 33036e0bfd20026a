#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace platform {

// An open or save dialog that remembers the name last chosen in it and offers it again. It asks
// nothing before replacing a file, accepts names that do not exist and adds no extension.
class FileDialog {
public:
    enum class Mode { Open, Save };

    explicit FileDialog(Mode mode) : mode_(mode) {}

    Mode mode() const { return mode_; }

    QString FileName;
    QString FilterDescription;
    QString FilterPattern;
    QString InitialDir;

    // Shows the dialog modally; true with FileName set when the operator chose a name.
    bool Execute(QWidget* parent);

    // Tests: the handler answers in place of every dialog (nullopt = cancelled) until cleared.
    using Handler = std::function<std::optional<QString>(const FileDialog&)>;
    static void setHandler(Handler handler);

private:
    Mode mode_;
};

} // namespace platform
