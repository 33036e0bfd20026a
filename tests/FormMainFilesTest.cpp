/*
 * Drives the main form's Save and Load buttons against real files in a temporary folder and checks
 * the bytes on disk, the message boxes and the form's fields. A handler stands in for the file
 * dialog: it records what the dialog offered and returns the name the test put in `nextFile`.
 * Message boxes collect in `boxes`, which a test clears whenever it needs a fresh count. Scoped
 * helpers shrink the file size limit, drop root's rights or mount a small file system, and each
 * undoes its change in its destructor. The tests with files of other owners need root and skip
 * themselves without it.
 */
#include "MainFormFixture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using platform::FileDialog;

// Writes past `bytes` into any file fail with EFBIG instead of killing the process.
class FileSizeLimit {
public:
    // The limit and the signal's handling belong to the whole process, so keep the scope down to
    // the save alone. Anything else that writes a file meanwhile, test output sent to a file
    // included, meets the same limit.
    explicit FileSizeLimit(rlim_t bytes) : oldHandler_(std::signal(SIGXFSZ, SIG_IGN))
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        // Only the soft limit moves. The hard limit stays as it was, so the destructor may raise
        // the soft one again without any privilege.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The limit goes back before the signal does: in the other order, a write in between could
        // still exceed the small limit and raise SIGXFSZ with its old handling, which by default
        // ends the process.
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_ {};
    void (*oldHandler_)(int);
};

// The plain user that the permission tests run as, and a group it belongs to that root's files share.
constexpr uid_t kUser = 65534;
constexpr gid_t kUserGroup = 65534;
constexpr gid_t kSharedGroup = 4242;

// On this thread only, for a while: a plain user with no capabilities, member of kSharedGroup.
// The raw system calls change this thread's credentials alone; the saved root ID brings them back.
class AsPlainUser {
public:
    // The C library's own setters would change every thread of the process, which is why `syscall`
    // is used. Code under this guard must do its file work on the calling thread; work handed to
    // another thread would still run as root.
    AsPlainUser()
    {
        ::getresuid(&uid_[0], &uid_[1], &uid_[2]);
        ::getresgid(&gid_[0], &gid_[1], &gid_[2]);
        // The first call only asks for the number of groups, the second fetches them. A failure
        // returns -1, which `max` turns into an empty list instead of a huge size.
        groups_.resize(std::max(::getgroups(0, nullptr), 0));
        groups_.resize(std::max(::getgroups(int(groups_.size()), groups_.data()), 0));
        const gid_t shared[] = {kSharedGroup};
        // Groups, then group IDs, then user IDs: once the effective user is no longer root, the
        // first two calls would be refused. The -1 leaves the saved ID alone, and a saved user ID
        // of 0 is what lets the destructor return to root.
        active_ = syscall(SYS_setgroups, 1, shared) == 0
                  && syscall(SYS_setresgid, kUserGroup, kUserGroup, -1) == 0
                  && syscall(SYS_setresuid, kUser, kUser, -1) == 0;
        EXPECT_TRUE(active_) << "cannot become a plain user";
    }
    ~AsPlainUser()
    {
        // The reverse order of the constructor: the user ID comes first, because regaining root is
        // what permits setting the group IDs and the groups.
        syscall(SYS_setresuid, uid_[0], uid_[1], uid_[2]);
        syscall(SYS_setresgid, gid_[0], gid_[1], gid_[2]);
        syscall(SYS_setgroups, groups_.size(), groups_.data());
    }

private:
    uid_t uid_[3] {};
    gid_t gid_[3] {};
    std::vector<gid_t> groups_;
    bool active_ = false;
};

// On this thread only, for a while: a file system of its own at `where`, seen by no other process.
class PrivateMount {
public:
    // Mounting needs root, so build this before any AsPlainUser and let it outlive that one. The
    // descriptor on the thread's present mount namespace is opened first, since it is the way back
    // after `unshare`.
    PrivateMount(const QString& where, const char* type, const char* options)
        : where_(QFile::encodeName(where)),
          original_(::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC))
    {
        // The new namespace starts as a copy whose mounts may still pass changes on to the old
        // one. Making everything below "/" private first keeps the following mount from showing up
        // there.
        mounted_ = original_ >= 0 && ::unshare(CLONE_NEWNS) == 0
                   && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                   && ::mount("none", where_.constData(), type, 0, options) == 0;
        EXPECT_TRUE(mounted_) << "cannot mount " << type << ": " << strerror(errno);
    }
    ~PrivateMount()
    {
        // MNT_DETACH removes the mount even while something still has a file open on it. It must
        // happen before `setns`, because the mount exists only in the private namespace.
        if (mounted_)
            ::umount2(where_.constData(), MNT_DETACH);
        if (original_ >= 0) {
            ::setns(original_, CLONE_NEWNS);
            ::close(original_);
        }
    }

private:
    QByteArray where_;
    int original_;
    bool mounted_ = false;
};

// Gives a file or folder its owner and mode, as an administrator set them up.
void setOwnerAndMode(const QString& file, uid_t owner, gid_t group, mode_t mode)
{
    const QByteArray name = QFile::encodeName(file);
    // The owner is set before the mode, because a change of owner can clear the set-user-ID and
    // set-group-ID bits. `lchown` would act on a link itself while `chmod` follows it, so pass the
    // real file. A failed ASSERT leaves only this function; the caller goes on.
    ASSERT_EQ(::lchown(name.constData(), owner, group), 0) << name.constData();
    ASSERT_EQ(::chmod(name.constData(), mode), 0) << name.constData();
}

struct Owner {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool operator==(const Owner&) const = default;
};
// GoogleTest finds this by its name and argument types and uses it in failure messages, so a
// mismatch reads like "0:4242 664". The stream is put back to decimal for whatever is printed
// next.
void PrintTo(const Owner& o, std::ostream* os)
{
    *os << o.uid << ':' << o.gid << ' ' << std::oct << o.mode << std::dec;
}
// Follows links, so for a link it reports the file at the end. The mask drops the file type and
// keeps the permission and special bits. When `stat` fails, the zeroed struct gives 0:0 with mode
// 0, which equals none of the owners expected here.
Owner ownerOf(const QString& file)
{
    struct stat st {};
    ::stat(QFile::encodeName(file).constData(), &st);
    return {st.st_uid, st.st_gid, st.st_mode & 07777};
}
using platform::MessageBox;

class FilesTest : public MainFormTest {
protected:
    void SetUp() override
    {
        MainFormTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        // The handler captures this fixture, so TearDown has to remove it before the object dies.
        // An empty `nextFile` plays the user pressing Cancel.
        FileDialog::setHandler([this](const FileDialog& d) -> std::optional<QString> {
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
    // The marker "<missing>" tells a file that cannot be opened from one that is empty.
    QByteArray contents(const QString& file) const
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    void write(const QString& file, const QByteArray& bytes) const
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // The tests look at disk and boxes right after this returns, so they count on the click
    // carrying the whole save through before it comes back. `nextFile` must be set first, as the
    // dialog's handler reads it during the click.
    void save(const QString& chosen)
    {
        nextFile = chosen;
        click("btnSave");
    }
    void load(const QString& chosen)
    {
        nextFile = chosen;
        click("btnLoad");
    }
    // With no box shown this is an empty string, which matches none of the expected messages, so a
    // save that stays silent fails the comparison.
    QString lastBox() const { return boxes.empty() ? QString() : boxes.back().text; }

    struct Seen {
        FileDialog::Mode mode;
        QString offered, description, pattern, initialDir;
    };
    QTemporaryDir dir;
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
    // The ending is compared with case, so "x.DAT" becomes "x.DAT.dat", and only the end of the
    // name counts: the dot in "dir.d/x" does not pass for an extension. Folders that do not exist
    // yet, such as "new/deeper", are made on the way.
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain.dat"},       {"x.txt", "x.txt.dat"},         {"x.DAT", "x.DAT.dat"},
        {"a.b.dat", "a.b.dat"},       {"dir.d/x", "dir.d/x.dat"},     {"x.", "x..dat"},
        {"new/deeper/y.dat", "new/deeper/y.dat"},
    };
    for (const auto& [chosen, saved] : cases) {
        boxes.clear();
        save(path(chosen));
        EXPECT_TRUE(QFile::exists(path(saved))) << chosen;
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
    // The second save is offered the first name with its ending already added. The load afterwards
    // is offered nothing, so the two dialogs do not share their last name.
    EXPECT_EQ(dialogs[1].offered, path("first.dat"));
    EXPECT_EQ(dialogs[2].mode, FileDialog::Mode::Open);
    EXPECT_EQ(dialogs[2].offered, "");
}

TEST_F(FilesTest, LoadJoinsTheLinesAndFillsTheForm)
{
    // CR LF, a lone CR and a lone LF each fall in the middle of a value and must vanish without
    // leaving a space: "sp" and "lit" give "split", "k" and "ey" give "key".
    write(path("in.dat"), "nt=0,ssid=sp\r\nlit,et=\r3,pass=k\ney,cm=1,srva=192.0.2.8\r\n");
    load(path("in.dat"));
    EXPECT_EQ(edit("editSSID")->text(), "split");
    EXPECT_EQ(control<QComboBox>("comboEncryptMode")->currentIndex(), 3);
    EXPECT_EQ(edit("editPassword")->text(), "key");
    EXPECT_TRUE(radio("radioClient")->isChecked());
    EXPECT_EQ(edit("editServerAddr")->text(), "192.0.2.8");
    EXPECT_EQ(lastBox(), "load from " + path("in.dat") + " success");
}

TEST_F(FilesTest, LoadOfAnEmptyFileGivesTheEmptyConfiguration)
{
    write(path("empty.dat"), "");
    edit("editSSID")->setText("before");
    load(path("empty.dat"));
    EXPECT_EQ(edit("editSSID")->text(), "");
    // A fresh form has dhcp=1, but an empty file has no dhcp item, and the form then shows a
    // static address. Loading therefore replaces the settings and does not merge them into the
    // present ones.
    EXPECT_TRUE(radio("radioStaticIP")->isChecked());
    EXPECT_EQ(lastBox(), "load from " + path("empty.dat") + " success");
}

TEST_F(FilesTest, SaveThenLoadBringsBackWhatTheTextCarries)
{
    platform::SetItemIndex(control<QComboBox>("comboEncryptMode"), 4);
    edit("editPassword")->setText("pw");
    edit("editSSID")->setText("net");
    // The form still has dhcp on, so the text leaves the static address out. After the load the
    // field is empty, not left at its old content.
    edit("editStaticIP")->setText("lost with dhcp on");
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

    ASSERT_TRUE(QDir(dir.path()).mkdir("taken.dat")); // a folder where the file would go
    save(path("taken.dat"));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].kind, MessageBox::Kind::Error);
    EXPECT_FALSE(boxes[1].text.contains("success"));

    write(path("file"), "x");
    save(path("file/below.dat")); // a file where a folder would go
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].kind, MessageBox::Kind::Error);
    EXPECT_EQ(contents(path("file")), "x");
}

TEST_F(FilesTest, AFailedWriteLeavesTheOldFileAsItWas)
{
    const QByteArray good = "nt=0,ssid=good,et=0,dhcp=1,ct=0,cm=0,srvp=1,uart2=0,rb=1\r\n";
    edit("editSSID")->setText("a new configuration that is longer than the old one");
    // The new text has 104 bytes. With room for 0 the first byte already fails; with 20 a write
    // can get partly through before it fails, and even then the old file must keep every byte.
    for (const rlim_t room : {rlim_t(0), rlim_t(20)}) { // a full disk, and one with a little space
        write(path("good.dat"), good);
        boxes.clear();
        {
            FileSizeLimit limit(room);
            save(path("good.dat"));
        }
        EXPECT_EQ(contents(path("good.dat")), good) << room;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"good.dat"}) << room;
        ASSERT_EQ(boxes.size(), 1u) << room;
        EXPECT_EQ(boxes[0].kind, MessageBox::Kind::Error);
        EXPECT_TRUE(boxes[0].text.startsWith("Cannot create file \"" + path("good.dat") + "\". "))
            << boxes[0].text.toStdString();
        EXPECT_TRUE(boxes[0].text.contains("File too large")) << boxes[0].text.toStdString();
    }
}

// Files of other owners, set up by root and saved by a plain user.
class FilesAsUserTest : public FilesTest {
protected:
    // The skip returns before the base fixture is set up. The temporary folder is created for its
    // owner alone, so it is opened to 0755 here; otherwise the plain user could not even reach the
    // files inside.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "setting up files of another owner needs root";
        FilesTest::SetUp();
        setOwnerAndMode(dir.path(), 0, 0, 0755);
    }
    // A folder that only root may create files in.
    QString lockedFolder(const QString& name)
    {
        EXPECT_TRUE(QDir(dir.path()).mkpath(name));
        setOwnerAndMode(path(name), 0, 0, 0755);
        return path(name);
    }
    // Runs as root, so it can overwrite the file whatever owner and mode an earlier round gave it.
    void writeAs(const QString& file, const QByteArray& bytes, Owner owner)
    {
        write(file, bytes);
        setOwnerAndMode(file, owner.uid, owner.gid, owner.mode);
    }
    // Saves as the plain user would: through the Save button, with the user's rights alone.
    void saveAsUser(const QString& chosen)
    {
        AsPlainUser user;
        save(chosen);
    }

    // This text has 71 bytes and `saved` has 57, so an in-place write that forgot to cut the file
    // would leave 14 old bytes at the end and fail the comparison.
    const QByteArray old = "nt=0,ssid=an older configuration that is longer than the new one,et=0\r\n";
    const QByteArray saved = "nt=0,ssid=over,et=0,dhcp=1,ct=0,cm=0,srvp=,uart2=0,rb=1\r\n";
};

TEST_F(FilesAsUserTest, AFileInAFolderThatRefusesNewFilesIsWrittenAndKeepsItsOwnerAndMode)
{
    const Owner cases[] = {
        {kUser, kUserGroup, 0644},    // the user's own file
        {0, kSharedGroup, 0664},      // a file the user's group may write
        {0, kSharedGroup, 0660},
    };
    const QString folder = lockedFolder("locked");
    edit("editSSID")->setText("over");
    for (const Owner& owner : cases) {
        writeAs(folder + "/cfg.dat", old, owner);
        boxes.clear();
        saveAsUser(folder + "/cfg.dat");
        EXPECT_EQ(lastBox(), "save to " + folder + "/cfg.dat success");
        EXPECT_EQ(contents(folder + "/cfg.dat"), saved);
        // An unchanged owner shows that the file was written in place: a replacement made by the
        // plain user would belong to that user.
        EXPECT_EQ(ownerOf(folder + "/cfg.dat"), owner);
    }
    boxes.clear();
    saveAsUser(folder + "/new.dat");
    EXPECT_EQ(lastBox(), "Cannot create file \"" + folder + "/new.dat\". Permission denied");
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"cfg.dat"});
}

TEST_F(FilesAsUserTest, AnInPlaceSaveThatCannotBeWrittenLeavesTheOldFile)
{
    // The old file has 8 KiB and the new text a little over 40 KiB. Under the 16 KiB limit of the
    // ramfs case the write runs past the old content before it fails, so the old bytes have to be
    // put back, and at 8 KiB they still fit below the limit.
    const QByteArray oldFile(8 * 1024, 'o');
    edit("editSSID")->setText(QString(40 * 1024, 'n'));
    struct Case {
        const char* fileSystem;
        const char* options;
        rlim_t sizeLimit;
        const char* reason;
        bool untouched; // not a byte written, so not even its time changes
    };
    // tmpfs reserves room before writing; ramfs cannot, so a write fails once the file is half over.
    for (const Case& c : {Case {"tmpfs", "size=64k,mode=0755", RLIM_INFINITY, "No space left on device", true},
                          Case {"ramfs", "mode=0755", 16 * 1024, "File too large", false}}) {
        SCOPED_TRACE(c.fileSystem);
        const QString folder = lockedFolder(c.fileSystem);
        // The mount covers the locked folder, so the folder's own mode no longer counts. The
        // mode=0755 option makes the new root closed to the plain user too, which forces the
        // in-place way.
        PrivateMount small(folder, c.fileSystem, c.options);
        writeAs(folder + "/cfg.dat", oldFile, {0, kSharedGroup, 0664});
        if (c.sizeLimit == RLIM_INFINITY) { // fill the rest of the disk
            QFile filler(folder + "/filler");
            // Unbuffered, so that each block reaches the file system at once and the loop sees the
            // failure when the disk is full.
            ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            while (filler.write(QByteArray(4096, 'f')) > 0) {}
        }
        const QDateTime past = QDateTime::fromSecsSinceEpoch(1'600'000'000);
        // Set after the last write to the file, since a write would renew the time. Whole seconds
        // make the later comparison exact.
        const timespec times[2] = {{past.toSecsSinceEpoch(), 0}, {past.toSecsSinceEpoch(), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder + "/cfg.dat").constData(), times, 0), 0);
        boxes.clear();
        {
            FileSizeLimit limit(c.sizeLimit);
            saveAsUser(folder + "/cfg.dat");
        }
        EXPECT_EQ(lastBox(), "Cannot create file \"" + folder + "/cfg.dat\". " + c.reason);
        EXPECT_EQ(contents(folder + "/cfg.dat"), oldFile);
        if (c.untouched) {
            EXPECT_EQ(QFileInfo(folder + "/cfg.dat").lastModified(), past);
        }
        EXPECT_EQ(ownerOf(folder + "/cfg.dat"), (Owner {0, kSharedGroup, 0664}));
    }
}

TEST_F(FilesAsUserTest, ALinkIsSavedThroughToWhereItPointsAndStaysALink)
{
    const QString locked = lockedFolder("locked");
    ASSERT_TRUE(QDir(dir.path()).mkdir("open"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("links"));
    setOwnerAndMode(path("open"), kUser, kUserGroup, 0755);
    setOwnerAndMode(path("links"), kUser, kUserGroup, 0755);
    const Owner shared {0, kSharedGroup, 0664};
    const Owner own {kUser, kUserGroup, 0644};
    struct Case {
        const char* link;
        const char* target;
        QString file;
        Owner before, after;
    };
    // The order matters: "via-link.dat" points to the link that the first round creates. The
    // relative targets are resolved from the links folder. The last case ends as 0600, the mode a
    // newly made file gets, while the in-place ones keep 0664.
    const Case cases[] = {
        // Written in place, as the folder of the file it points to demands.
        {"into-locked.dat", "../locked/cfg.dat", locked + "/cfg.dat", shared, shared},
        {"via-link.dat", "into-locked.dat", locked + "/cfg.dat", shared, shared},
        // Replaced whole, in the folder of the file it points to.
        {"into-open.dat", "../open/own.dat", path("open/own.dat"), own, {kUser, kUserGroup, 0600}},
    };
    edit("editSSID")->setText("over");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const QByteArray link = QFile::encodeName(path("links/") + c.link);
        ASSERT_EQ(::symlink(c.target, link.constData()), 0);
        writeAs(c.file, old, c.before);
        boxes.clear();
        saveAsUser(path("links/") + c.link);
        EXPECT_EQ(lastBox(), "save to " + path("links/") + c.link + " success");
        // `readlink` adds no terminating zero, so the buffer starts zeroed and its last byte is
        // held back.
        char target[PATH_MAX] {};
        EXPECT_EQ(::readlink(link.constData(), target, sizeof target - 1), qsizetype(strlen(c.target)));
        EXPECT_STREQ(target, c.target);
        EXPECT_EQ(contents(c.file), saved);
        EXPECT_EQ(ownerOf(c.file), c.after);
    }
    // The user may create files in the links folder, so a leftover working file could land there.
    // Three entries means the three links and nothing else, hidden or special ones included.
    EXPECT_EQ(QDir(path("links")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).size(), 3);
}

TEST_F(FilesAsUserTest, AFolderThatCannotBeMadeGivesTheRealReason)
{
    const QString locked = lockedFolder("locked");
    write(path("file"), "x");
    const std::pair<QString, const char*> cases[] = {
        {locked + "/new/x.dat", "Permission denied"},
        {path("file/below.dat"), "Not a directory"},
    };
    for (const auto& [chosen, reason] : cases) {
        boxes.clear();
        saveAsUser(chosen);
        EXPECT_EQ(lastBox(), "Cannot create file \"" + chosen + "\". " + reason);
    }
    EXPECT_TRUE(QDir(locked).isEmpty());
}

TEST_F(FilesTest, ANameOfUpToTheLongestAFolderHoldsIsSavedOverAgainAndAgain)
{
    // 255 bytes is the usual limit for one file name on Linux. A save that made its working file
    // by adding letters to the name would fail at the upper lengths. The first round creates the
    // file, the next two replace it.
    for (int length = 245; length <= 255; ++length) {
        const QString name = path(QString(length - 4, 'n') + ".dat");
        for (const char* ssid : {"first", "second", "third"}) {
            edit("editSSID")->setText(ssid);
            boxes.clear();
            save(name);
            ASSERT_EQ(QString(lastBox()).replace(name, "<name>"), u"save to <name> success") << length;
            EXPECT_TRUE(contents(name).contains(ssid)) << length;
        }
    }
    // Lengths 245 to 255 make 11 files; more would mean that a working file was left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 11);
}

TEST_F(FilesTest, ANameWhoseFoldersStepBackCreatesWhatItNames)
{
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
    // One character for each byte: 40000 fillers, the 3 letters of "Caf", 1 Latin-1 byte and 4 GBK
    // bytes. Decoding as UTF-8 would merge or replace some of them.
    EXPECT_EQ(edit("editSSID")->text().size(), 40000 + 3 + 1 + 4);
    EXPECT_TRUE(radio("radioInfra")->isChecked());
    save(path("out.dat"));
    // The byte-order mark makes the first key differ from "nt", so its 1 is not found and the save
    // writes nt=0. Everything after that item returns unchanged.
    EXPECT_EQ(contents(path("out.dat")), "nt=0,ssid=" + ssid + rest);
}

TEST_F(FilesTest, AnythingButASmallRegularFileIsRefusedAtOnce)
{
    const QString fifo = path("fifo.dat");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QFile sparse(path("huge.dat"));
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    // One byte over 16 MiB, made by resizing, so hardly any disk space is used.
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
            // The predicate is checked under the lock, so a load that finishes before this thread
            // starts waiting is not missed. The 20 seconds only pass when the load hangs.
            if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return loaded; }))
                return;
            writerCame = true;
            // Opening the write end releases a reader stuck on the FIFO, so the test fails instead
            // of hanging. Without a reader O_NONBLOCK makes the open fail at once, where a plain
            // one would block this thread and the `join`.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        });
        edit("editSSID")->setText("kept");
        boxes.clear();
        load(chosen);
        {
            std::lock_guard lock(m);
            loaded = true;
        }
        cv.notify_all();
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
    nextFile.reset();
    click("btnSave");
    click("btnLoad");
    EXPECT_TRUE(boxes.empty());
    // Not even a file with an empty name plus the ending may appear.
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

} // namespace
