/*
 * Saves and loads configuration files through the form's two buttons, with the file dialog
 * replaced by a handler that records what it was offered and hands back a prepared name. Each test
 * works in its own temporary folder and judges the outcome by the files there, the form's controls
 * and the message boxes collected by the fixture. Failures are brought about for real, with
 * missing files, folders in the way, a lowered file size limit or dropped capabilities. The last
 * two are scope guards, held only around the clicks they are meant for.
 */
#include "MainFormFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using platform::FileDialog;

// Gives 0 when the file cannot be examined, so a missing file can never pass for one with mode
// 0600. The mask drops the file type and keeps the permission bits with set-id and sticky.
mode_t modeOf(const QString& file)
{
    struct stat st {};
    return stat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Writes past `bytes` into any file fail with EFBIG instead of killing the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : oldHandler_(std::signal(SIGXFSZ, SIG_IGN))
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        // Only the soft limit goes down. A process without privileges may raise that again up to
        // the hard limit, which is what makes the restore possible.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // Undone in reverse order: the limit is back before the signal gets its old handler, so no
        // write meets the low limit while the signal could still kill the process.
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_ {};
    void (*oldHandler_)(int);
};

// Root passes every permission check; on this thread, for a while, it is held to them.
class WithoutFileOverrides {
public:
    WithoutFileOverrides()
    {
        // The raw system calls act on the calling thread alone, as the pid 0 in the header asks.
        // Version 3 of the interface splits the capability sets over two structures, hence the
        // arrays of two.
        syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        // Clears only the effective bits. The permitted set stays whole, and from it the
        // destructor can take the capabilities back.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        syscall(SYS_capset, &header_, reduced);
    }
    ~WithoutFileOverrides() { syscall(SYS_capset, &header_, saved_); }

private:
    __user_cap_header_struct header_ {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] {};
};
using platform::MessageBox;

class FilesTest : public MainFormTest {
protected:
    void SetUp() override
    {
        MainFormTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        // The handler captures this fixture, so TearDown has to remove it before the object goes
        // away.
        FileDialog::setHandler([this](const FileDialog& d) -> std::optional<QString> {
            // The name is recorded as offered, before the form puts the chosen one in its place.
            dialogs.push_back({d.mode(), d.FileName, d.FilterDescription, d.FilterPattern, d.InitialDir});
            return nextFile;
        });
    }
    void TearDown() override
    {
        FileDialog::setHandler({});
        MainFormTest::TearDown();
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    QByteArray contents(const QString& file) const
    {
        // A file that cannot be opened gives "<missing>", which keeps it apart from an existing
        // but empty file.
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    void write(const QString& file, const QByteArray& bytes) const
    {
        QFile f(file);
        // A failed ASSERT leaves only this helper, not the test that called it. On the normal way
        // out the QFile destructor flushes and closes, so the bytes are in the file when the
        // helper returns.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    void save(const QString& chosen)
    {
        // The name has to be set before the click, because the handler reads it while the click is
        // still being processed.
        nextFile = chosen;
        click("btnSave");
    }
    void load(const QString& chosen)
    {
        nextFile = chosen;
        click("btnLoad");
    }
    QString lastBox() const { return boxes.empty() ? QString() : boxes.back().text; }

    struct Seen {
        FileDialog::Mode mode;
        QString offered, description, pattern, initialDir;
    };
    QTemporaryDir dir;
    // Without a value it stands for a cancelled dialog.
    std::optional<QString> nextFile;
    std::vector<Seen> dialogs;
};

TEST_F(FilesTest, SaveWritesTheConfigurationTextAndALineEnd)
{
    edit("editSSID")->setText("home");
    save(path("cfg.dat"));
    EXPECT_EQ(contents(path("cfg.dat")),
              "nt=0,ssid=home,et=0,dhcp=1,ct=0,cm=0,srvp=,uart2=0,rb=1\r\n");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, MessageBox::Kind::Information);
    EXPECT_EQ(boxes[0].text, "save to " + path("cfg.dat") + " success");
    EXPECT_EQ(boxes[0].caption, "Formmainfilestest");
    // The passphrase travels in the file, so nobody but its owner may read it.
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(path("cfg.dat")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FilesTest, SaveAppendsDatUnlessTheNameEndsInIt)
{
    // The ending must be exactly ".dat" in small letters, so "x.DAT" and "x." both get it added. A
    // dot in a folder name does not count as an ending, and folders that do not exist yet are
    // created.
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain.dat"},       {"x.txt", "x.txt.dat"},         {"x.DAT", "x.DAT.dat"},
        {"a.b.dat", "a.b.dat"},       {"dir.d/x", "dir.d/x.dat"},     {"x.", "x..dat"},
        {"new/deeper/y.dat", "new/deeper/y.dat"},
    };
    for (const auto& [chosen, saved] : cases) {
        boxes.clear();
        save(path(chosen));
        EXPECT_TRUE(QFile::exists(path(saved))) << chosen;
        // The completed name goes back into the dialog, which is where the next save gets its
        // suggestion.
        EXPECT_EQ(form->dlgSave.FileName, path(saved)) << chosen;
        EXPECT_EQ(lastBox(), "save to " + path(saved) + " success") << chosen;
    }
}

TEST_F(FilesTest, SaveReplacesAnExistingFileWithoutAsking)
{
    write(path("old.dat"), "something long that was here before and must go\r\n");
    save(path("old.dat"));
    EXPECT_EQ(contents(path("old.dat")), "nt=0,ssid=,et=0,dhcp=1,ct=0,cm=0,srvp=,uart2=0,rb=1\r\n");
    EXPECT_EQ(boxes.size(), 1u); // the success message, no question
}

TEST_F(FilesTest, BothDialogsOfferTheFilterTheProgramsFolderAndTheLastName)
{
    save(path("first"));
    save(path("second.dat"));
    load(path("second.dat"));
    ASSERT_EQ(dialogs.size(), 3u);
    for (const Seen& d : dialogs) {
        EXPECT_EQ(d.description, "Dalvo config data(*.dat)");
        EXPECT_EQ(d.pattern, "*.dat");
        EXPECT_EQ(d.initialDir, QCoreApplication::applicationDirPath());
    }
    EXPECT_EQ(dialogs[0].mode, FileDialog::Mode::Save);
    // "first" was chosen, but the name offered next is the completed "first.dat".
    EXPECT_EQ(dialogs[1].offered, path("first.dat"));
    EXPECT_EQ(dialogs[2].mode, FileDialog::Mode::Open);
    // The open dialog keeps a name of its own, so the two saves before it leave it empty.
    EXPECT_EQ(dialogs[2].offered, "");
}

TEST_F(FilesTest, LoadJoinsTheLinesAndFillsTheForm)
{
    // All three kinds of line break stand inside values here: "sp" and "lit" join to "split", and
    // et= with a CR before the 3 still reads as 3.
    write(path("in.dat"), "nt=0,ssid=sp\r\nlit,et=\r3,pass=k\ney,cm=1,srva=192.0.2.8\r\n");
    load(path("in.dat"));
    EXPECT_EQ(edit("editSSID")->text(), "split");
    EXPECT_EQ(control<QComboBox>("comboEncryptMode")->currentIndex(), 3);
    EXPECT_EQ(edit("editPassword")->text(), "key");
    EXPECT_TRUE(radio("radioClient")->isChecked());
    EXPECT_EQ(edit("editServerAddr")->text(), "192.0.2.8");
    EXPECT_EQ(lastBox(), "load from " + path("in.dat") + " success");
}

// An empty file is a valid configuration with every key missing, not an error: the name is cleared
// and the absent dhcp selects the static address.
TEST_F(FilesTest, LoadOfAnEmptyFileGivesTheEmptyConfiguration)
{
    write(path("empty.dat"), "");
    edit("editSSID")->setText("before");
    load(path("empty.dat"));
    EXPECT_EQ(edit("editSSID")->text(), "");
    EXPECT_TRUE(radio("radioStaticIP")->isChecked());
    EXPECT_EQ(lastBox(), "load from " + path("empty.dat") + " success");
}

TEST_F(FilesTest, SaveThenLoadBringsBackWhatTheTextCarries)
{
    platform::SetItemIndex(control<QComboBox>("comboEncryptMode"), 4);
    edit("editPassword")->setText("pw");
    edit("editSSID")->setText("net");
    // With DHCP on, the text has no ip item, so this entry is not saved and loading clears it.
    edit("editStaticIP")->setText("lost with dhcp on");
    // Sets the number without refreshing the display, so the decoded text checked at the end can
    // only come from the load.
    form->FUart2.Value = 2888;
    const QByteArray saved = form->GetConfigText();
    save(path("round.dat"));

    load(path("round.dat")); // onto the same form: nothing the text carries may change
    EXPECT_EQ(form->GetConfigText(), saved);
    EXPECT_EQ(edit("editStaticIP")->text(), "");
    EXPECT_EQ(edit("editUart2")->text(), "115200-8-None-1-None");
}

TEST_F(FilesTest, AFileThatCannotBeReadOrWrittenIsReportedAndChangesNothing)
{
    edit("editSSID")->setText("kept");
    load(path("missing.dat"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, MessageBox::Kind::Error);
    EXPECT_TRUE(boxes[0].text.contains(path("missing.dat")));
    EXPECT_EQ(edit("editSSID")->text(), "kept");

    // The boxes are not cleared between the three cases, so the expected count grows by one with
    // each.
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken.dat")); // a folder where the file would go
    save(path("taken.dat"));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].kind, MessageBox::Kind::Error);
    EXPECT_FALSE(boxes[1].text.contains("success"));

    write(path("file"), "x");
    save(path("file/below.dat")); // a file where a folder would go
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].kind, MessageBox::Kind::Error);
    // The failed attempt to create something below this file must not have replaced or emptied it.
    EXPECT_EQ(contents(path("file")), "x");
}

TEST_F(FilesTest, AFailedWriteLeavesTheOldFileAsItWas)
{
    const QByteArray good = "nt=0,ssid=good,et=0,dhcp=1,ct=0,cm=0,srvp=1,uart2=0,rb=1\r\n";
    edit("editSSID")->setText("a new configuration that is longer than the old one");
    // With 0 bytes the very first write fails. With 20 the beginning of the text still fits, so a
    // save that wrote straight over the old file would leave it cut short.
    for (const rlim_t room : {rlim_t(0), rlim_t(20)}) { // a full disk, and one with a little space
        write(path("good.dat"), good);
        boxes.clear();
        {
            // The block gives the limit back before the next round, whose write() needs more than
            // 20 bytes to put the good file in place again.
            FileSizeLimit limit(room);
            save(path("good.dat"));
        }
        EXPECT_EQ(contents(path("good.dat")), good) << room;
        // The old file must stand alone, so a half-written file left next to it under another
        // ordinary name fails the test too.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"good.dat"}) << room;
        ASSERT_EQ(boxes.size(), 1u) << room;
        EXPECT_EQ(boxes[0].kind, MessageBox::Kind::Error);
        EXPECT_TRUE(boxes[0].text.startsWith("Cannot create file \"" + path("good.dat") + "\". "))
            << boxes[0].text.toStdString();
        // This is the system's text for EFBIG, which shows that the message passes on the real
        // cause.
        EXPECT_TRUE(boxes[0].text.contains("File too large")) << boxes[0].text.toStdString();
    }
}

TEST_F(FilesTest, AFileInAFolderThatRefusesNewFilesIsStillSavedOver)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir("locked"));
    write(path("locked/cfg.dat"), "old\r\n");
    // Starts with a mode wider than 0600, so the check below proves that saving narrows an
    // existing file as well as creating new ones privately.
    ASSERT_EQ(chmod(QFile::encodeName(path("locked/cfg.dat")).constData(), 0644), 0);
    // Without write permission on the folder no entry can be added or renamed, but an existing
    // file that is itself writable can still be written in place. That is why the first save below
    // succeeds and the second fails.
    ASSERT_EQ(chmod(QFile::encodeName(path("locked")).constData(), 0555), 0);
    edit("editSSID")->setText("over");
    {
        WithoutFileOverrides asUser;
        save(path("locked/cfg.dat"));
        save(path("locked/new.dat"));
    }
    // Opens the folder again, since the temporary directory could not otherwise delete what is
    // inside it without special rights.
    chmod(QFile::encodeName(path("locked")).constData(), 0755);
    EXPECT_EQ(contents(path("locked/cfg.dat")),
              "nt=0,ssid=over,et=0,dhcp=1,ct=0,cm=0,srvp=,uart2=0,rb=1\r\n");
    EXPECT_EQ(modeOf(path("locked/cfg.dat")), 0600u);
    EXPECT_FALSE(QFile::exists(path("locked/new.dat")));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "save to " + path("locked/cfg.dat") + " success");
    EXPECT_EQ(boxes[1].kind, MessageBox::Kind::Error);
    EXPECT_EQ(QDir(path("locked")).entryList(QDir::Files), QStringList{"cfg.dat"});
}

TEST_F(FilesTest, ANameWhoseFoldersStepBackCreatesWhatItNames)
{
    // The path collapses to "x" before any folder is made. Taken literally, the system would need
    // a/b to exist first. The message still shows the path as it was chosen, with the ending
    // added.
    save(path("a/b/../../x"));
    EXPECT_EQ(contents(path("x.dat")), "nt=0,ssid=,et=0,dhcp=1,ct=0,cm=0,srvp=,uart2=0,rb=1\r\n");
    EXPECT_EQ(lastBox(), "save to " + path("a/b/../../x.dat") + " success");
    EXPECT_FALSE(QFileInfo::exists(path("a"))); // ".." steps back by name: nothing is left behind
    save(path("c/../d/y.dat"));
    EXPECT_TRUE(QFile::exists(path("d/y.dat")));
    EXPECT_EQ(lastBox(), "save to " + path("c/../d/y.dat") + " success");
}

TEST_F(FilesTest, EightBitValuesAndLongOnesComeBackByteForByte)
{
    // Latin-1, GBK, stray bytes, and a leading byte-order mark that is part of the first key.
    const QByteArray ssid = "Caf\xe9" + QByteArray(40000, 's') + "\xd6\xd0\xce\xc4";
    const QByteArray rest = ",et=4,pass=\xff\x80,dhcp=1,ct=0,cm=0,srvp=\xef\xbb\xbf,uart2=0,rb=1\r\n";
    write(path("in.dat"), "\xef\xbb\xbfnt=1,ssid=" + ssid + rest);
    load(path("in.dat"));
    // Each byte that is not valid UTF-8 takes one character: 3 for "Caf", 1 for e9, 40000 letters
    // and 4 for the last bytes, 40008 in all.
    EXPECT_EQ(edit("editSSID")->text().size(), 40000 + 3 + 1 + 4);
    EXPECT_TRUE(radio("radioInfra")->isChecked());
    save(path("out.dat"));
    // Only nt differs from the input: the mark in front made the first key unknown, so nt was read
    // as missing and goes out as 0. The same three bytes inside srvp come back untouched.
    EXPECT_EQ(contents(path("out.dat")), "nt=0,ssid=" + ssid + rest);
}

TEST_F(FilesTest, AnythingButASmallRegularFileIsRefusedAtOnce)
{
    const QString fifo = path("fifo.dat");
    // Opening a FIFO for reading normally blocks until somebody opens it for writing, and here
    // nobody does.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QFile sparse(path("huge.dat"));
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    // One byte more than 16 MiB. Growing the file with resize writes no data, so it is large in
    // size only.
    ASSERT_TRUE(sparse.resize(16 * 1024 * 1024 + 1));
    sparse.close();
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.dat"));

    for (const QString& chosen : {fifo, QString("/dev/zero"), path("folder.dat"), path("huge.dat")}) {
        // Should loading wait for a writer on the FIFO, one comes after a while and the test fails.
        std::mutex m;
        std::condition_variable cv;
        bool loaded = false;
        std::atomic<bool> writerCame = false;
        std::thread writer([&] {
            std::unique_lock lock(m);
            // Waits on the flag and not just on the signal, so a load that finishes before this
            // thread starts waiting is noticed too.
            if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return loaded; }))
                return;
            writerCame = true;
            // This open would release a load stuck on the FIFO, turning a hang into a failed
            // check. With O_NONBLOCK it fails at once when no reader is there, so this thread
            // cannot get stuck itself.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        });
        edit("editSSID")->setText("kept");
        boxes.clear();
        load(chosen);
        {
            // The flag changes under the mutex, so the change cannot slip in between the other
            // thread's check and its sleep and be missed for the full 20 seconds.
            std::lock_guard lock(m);
            loaded = true;
        }
        cv.notify_all();
        // The thread uses locals of this round by reference, so it has to end before they are
        // destroyed; after that its verdict is final as well.
        writer.join();

        EXPECT_FALSE(writerCame) << chosen.toStdString();
        EXPECT_EQ(edit("editSSID")->text(), "kept") << chosen.toStdString();
        ASSERT_EQ(boxes.size(), 1u) << chosen.toStdString();
        EXPECT_EQ(boxes[0].kind, MessageBox::Kind::Error) << chosen.toStdString();
        EXPECT_TRUE(boxes[0].text.startsWith("Cannot open file \"" + chosen + "\". "))
            << boxes[0].text.toStdString();
    }
}

TEST_F(FilesTest, ACancelledDialogDoesNothing)
{
    // With no name chosen, neither button may show a message, and the folder must stay empty.
    nextFile.reset();
    click("btnSave");
    click("btnLoad");
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

} // namespace
