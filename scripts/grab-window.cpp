// Saves one X window as a PNG: grab-window WINDOW-ID OUTPUT (the id as xwininfo prints it).
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char* argv[])
{
    QGuiApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: grab-window WINDOW-ID OUTPUT\n");
        return 2;
    }
    bool ok = false;
    const WId window = QString::fromLocal8Bit(argv[1]).toULongLong(&ok, 0);
    const QPixmap shot = ok ? QGuiApplication::primaryScreen()->grabWindow(window) : QPixmap();
    // Quality 0 asks the PNG writer for its strongest compression.
    if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[2]), "PNG", 0)) {
        std::fprintf(stderr, "grab-window: cannot grab window %s\n", argv[1]);
        return 1;
    }
    return 0;
}
