/*
 * Shows modal message boxes, or passes the request to an installed handler, and derives a caption
 * from the program's file name. The handler is asked first, so it also works in a process without
 * a QApplication.
 */
#include "MessageBox.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace platform {
namespace {

MessageBox::Handler& handler()
{
    static MessageBox::Handler h;
    return h;
}

} // namespace

void MessageBox::setHandler(Handler h)
{
    handler() = std::move(h);
}

MessageBox::Answer MessageBox::show(QWidget* parent, Kind kind, const QString& caption,
                                    const QString& text)
{
    const Answer refused = kind == Kind::Question ? Answer::No : Answer::Ok;
    if (handler())
        return handler()(Request{kind, caption, text});
    // Widgets need a QApplication; with a plain QCoreApplication or none, the caller gets the
    // refusing answer instead of a box.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return refused;

    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setText(text);
    // Keeps Qt from taking text that contains tags for rich text.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    if (kind == Kind::Question) {
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        // Escape or closing the window counts as No.
        box.setEscapeButton(QMessageBox::No);
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        return box.exec() == QMessageBox::Yes ? Answer::Yes : Answer::No;
    }
    box.setIcon(kind == Kind::Error ? QMessageBox::Critical : QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return Answer::Ok;
}

QString applicationTitle()
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // "MyTool.x86_64" is cut to "MyTool" and returned as "Mytool"; a name that starts with a dot
    // becomes empty.
    name = name.left(name.indexOf(u'.')); // left(-1) keeps the whole name
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

} // namespace platform
