// The program as main starts it, in a child process: what it sets up for itself is all it has.
#include "Program.h"
#include "platform/FileDialog.h"
#include "platform/MessageBox.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstring>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Filled in by the parent before the fork, so the child starts with its own copy. Being a global
// lets the file dialog handler read it without a capture.
QString savePath;
int reportFd = -1;

QWidget* mainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->findChild<QPushButton*>("btnSave"))
            return w;
    return nullptr;
}

// Runs inside the child's message loop: a large configuration saved through the Save button.
void saveLargeConfiguration()
{
    // Collects the text of each message box, one per line, so the parent can check both the
    // wording and the number of boxes.
    QString boxes;
    platform::FileDialog::setHandler([](const platform::FileDialog&) { return savePath; });
    platform::MessageBox::setHandler([&](const platform::MessageBox::Request& r) {
        boxes += r.text + '\n';
        return platform::MessageBox::Answer::Ok;
    });
    QWidget* window = mainWindow();
    if (window) {
        window->findChild<QLineEdit*>("editSSID")->setText(QString(100000, 's'));
        window->findChild<QPushButton*>("btnSave")->click();
    }
    const QByteArray report = boxes.toUtf8();
    if (::write(reportFd, report.constData(), size_t(report.size())) != report.size())
        QCoreApplication::exit(3);
    QCoreApplication::exit(window ? 0 : 2);
}

// Registered as a pre-routine, so it runs while the application object is being constructed. The
// zero timer puts the save off until the event loop runs.
void scheduleSave()
{
    QTimer::singleShot(0, QCoreApplication::instance(), saveLargeConfiguration);
}

struct Child {
    int status = 0;
    QByteArray report;
};

// The program in a child process whose files may grow to `fileSizeLimit` bytes only.
Child runProgramWithFileSizeLimit(rlim_t fileSizeLimit)
{
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        reportFd = fds[1];
        rlimit limit {};
        // Reading the present limits first keeps the hard limit as it is; just the soft one is
        // lowered.
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = fileSizeLimit;
        setrlimit(RLIMIT_FSIZE, &limit);
        qAddPreRoutine(scheduleSave);
        char name[] = "DalvoConfig";
        char* argv[] = {name, nullptr};
        ::_exit(RunProgram(1, argv));
    }
    ::close(fds[1]);
    Child child;
    char chunk[4096];
    ssize_t n;
    // read() returns 0 once no write end is open, which is why the parent closes its own copy
    // first.
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0)
        child.report.append(chunk, n);
    ::close(fds[0]);
    // The child is reaped after the pipe is drained, so a long report cannot block it in write()
    // while the parent waits here.
    EXPECT_EQ(::waitpid(pid, &child.status, 0), pid);
    return child;
}

TEST(ProgramTest, ASavePastTheFileSizeLimitIsAFailedSaveNotTheEndOfTheProgram)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    savePath = dir.filePath("big.dat");
    const QByteArray old = "nt=0,ssid=old,et=0,dhcp=1,ct=0,cm=0,srvp=,uart2=0,rb=1\r\n";
    {
        QFile f(savePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }

    // The 100000-character SSID cannot fit in 16384 bytes, while the old contents do.
    const Child child = runProgramWithFileSizeLimit(16 * 1024);

    // The default action of SIGXFSZ, raised by a write past the limit, ends the process; that
    // would show here as a signal.
    ASSERT_FALSE(WIFSIGNALED(child.status)) << "killed by " << strsignal(WTERMSIG(child.status));
    ASSERT_TRUE(WIFEXITED(child.status));
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
    EXPECT_EQ(QString::fromUtf8(child.report),
              "Cannot create file \"" + savePath + "\". File too large\n");
    QFile f(savePath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), old);
    // Hidden files are listed too, so a leftover temporary file would fail the test.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"big.dat"});
}

} // namespace

// No application object here: each test's child process makes its own, as the program does.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
