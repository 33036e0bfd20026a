#include "MainFormFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

using platform::FileDialog;
using platform::MessageBox;

class FilesTest : public MainFormTest {
protected:
    void SetUp() override
    {
        MainFormTest::SetUp();
        ASSERT_TRUE(dir.isValid());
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
    EXPECT_EQ(dialogs[1].offered, path("first.dat"));
    EXPECT_EQ(dialogs[2].mode, FileDialog::Mode::Open);
    EXPECT_EQ(dialogs[2].offered, "");
}

TEST_F(FilesTest, LoadJoinsTheLinesAndFillsTheForm)
{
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
    EXPECT_TRUE(radio("radioStaticIP")->isChecked());
    EXPECT_EQ(lastBox(), "load from " + path("empty.dat") + " success");
}

TEST_F(FilesTest, SaveThenLoadBringsBackWhatTheTextCarries)
{
    platform::SetItemIndex(control<QComboBox>("comboEncryptMode"), 4);
    edit("editPassword")->setText("pw");
    edit("editSSID")->setText("net");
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

TEST_F(FilesTest, ACancelledDialogDoesNothing)
{
    nextFile.reset();
    click("btnSave");
    click("btnLoad");
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

} // namespace
