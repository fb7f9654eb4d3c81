/*
 * Tests the title-screen chooser, TForm2. It checks its three stored pictures and its fixed-size
 * window. It also checks that buttons 1–3 show pictures 0–2 in Image1 and write that index as
 * title into ov.cfg. The writes are observed through WriteLog and the file's bytes, and any error
 * dialog is caught by DialogRecorder.
 */
#include "testsupport.h"
#include "tklmain/tklmain.h"
#include "tktitle/tktitle.h"

#include <QFile>

#include <sys/stat.h>

namespace {

QImage picture(const TForm2 &chooser, int index)
{
    QImage image;
    chooser.ImageList1.GetBitmap(index, image);
    return image;
}

// index must be 0, 1 or 2; nothing checks the range.
QAbstractButton *button(TForm2 &chooser, int index)
{
    QAbstractButton *const buttons[] = {chooser.Button1, chooser.Button2, chooser.Button3};
    return buttons[index];
}

// False when the window did not show.
[[nodiscard]] bool showChooser(TForm2 &chooser)
{
    chooser.Show();
    return QTest::qWaitForWindowExposed(&chooser);
}

void click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

// What the preview puts on screen, in a format both sides share.
QImage onScreen(TImage *preview) { return preview->grab().toImage().convertToFormat(QImage::Format_RGB32); }

} // namespace

class TestChooser : public QObject {
    Q_OBJECT

private slots:
    void picturesAreDistinct256Colour();
    void window();
    void previewEmptyUntilFirstPress();
    void pressShowsPictureAndWritesTitle_data();
    void pressShowsPictureAndWritesTitle();
    void closingKeepsPicture();
    void pressCreatesMissingFile();
    void titleSurvivesMainWindowWrite();
    void pressKeepsKeysWrittenByOthers();
    void readOnlyFile();
};

void TestChooser::picturesAreDistinct256Colour()
{
    TForm2 chooser;
    QCOMPARE(chooser.ImageList1.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        const QImage image = picture(chooser, i);
        QCOMPARE(image.size(), QSize(256, 224));
        QCOMPARE(image.format(), QImage::Format_Indexed8);
        QCOMPARE(image.colorCount(), 256);
        // Each picture is compared only with the earlier ones, so the pairs (0,1), (0,2) and (1,2)
        // are each checked once.
        for (int j = 0; j < i; ++j)
            QVERIFY2(image != picture(chooser, j), qPrintable(QStringLiteral("pictures %1 and %2").arg(j).arg(i)));
    }
}

void TestChooser::window()
{
    TKL_WORK_DIR(work);
    TForm2 chooser;
    QCOMPARE(chooser.windowTitle(), QStringLiteral("Set Title Screen"));
    QCOMPARE(chooser.size(), QSize(294, 305));
    QCOMPARE(chooser.minimumSize(), QSize(294, 305));
    // Minimum and maximum equal to the size make the window fixed.
    QCOMPARE(chooser.maximumSize(), QSize(294, 305));
    QVERIFY(!(chooser.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(chooser.windowFlags() & Qt::WindowMinimizeButtonHint);

    QVERIFY(showChooser(chooser));
    QVERIFY(QTest::qWaitForWindowActive(&chooser));
    QTRY_VERIFY(chooser.Button1->hasFocus());
}

void TestChooser::previewEmptyUntilFirstPress()
{
    TKL_WORK_DIR(work);
    TKL_CHECKED(work.write("ov.cfg", "[ruvivizo]\r\ntitle=2\r\n"));
    const auto form = makeMainWindow();
    TForm2 chooser;
    QVERIFY(showChooser(chooser));
    // Even with title=2 stored, neither this chooser nor the global Form2 shows a picture before a
    // press.
    QVERIFY(chooser.Image1->Bitmap().isNull());
    QVERIFY(Form2->Image1->Bitmap().isNull());
}

void TestChooser::pressShowsPictureAndWritesTitle_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("write");

    QTest::newRow("Classic") << 0 << "ruvivizo/title=0";
    QTest::newRow("2.10") << 1 << "ruvivizo/title=1";
    QTest::newRow("2.5") << 2 << "ruvivizo/title=2";
}

void TestChooser::pressShowsPictureAndWritesTitle()
{
    QFETCH(int, index);
    QFETCH(QString, write);
    TKL_WORK_DIR(work);
    DialogRecorder dialogs;
    TForm2 chooser;
    QVERIFY(showChooser(chooser));
    // Another picture first, so that replacing one is seen too.
    click(button(chooser, (index + 1) % 3));
    // The log is made after the first click, so that click's write is not counted.
    WriteLog log;

    for (int press = 1; press <= 2; ++press) {
        click(button(chooser, index));
        QCOMPARE(chooser.Image1->Bitmap(), picture(chooser, index));
        QCOMPARE(chooser.Image1->geometry(), QRect(16, 32, 256, 224));
        QCOMPARE(onScreen(chooser.Image1), picture(chooser, index).convertToFormat(QImage::Format_RGB32));
        // QStringList(press, write) repeats write press times: pressing the same button again
        // writes again, even though the value is the same.
        QCOMPARE(log.writes, QStringList(press, write));
    }
    QVERIFY(dialogs.texts.isEmpty());
}

void TestChooser::closingKeepsPicture()
{
    TKL_WORK_DIR(work);
    DialogRecorder dialogs;
    TForm2 chooser;
    QVERIFY(showChooser(chooser));
    click(chooser.Button2);

    // close only hides the window, so the same object shows again with its picture kept.
    chooser.close();
    QVERIFY(chooser.isHidden());
    QVERIFY(showChooser(chooser));

    QCOMPARE(chooser.Image1->Bitmap(), picture(chooser, 1));
}

void TestChooser::pressCreatesMissingFile()
{
    TKL_WORK_DIR(work);
    DialogRecorder dialogs;
    TForm2 chooser;
    QVERIFY(showChooser(chooser));

    click(chooser.Button1);

    // The file did not exist; the press creates it with CRLF line ends.
    QCOMPARE(work.read("ov.cfg"), QByteArray("[ruvivizo]\r\ntitle=0\r\n"));
    QVERIFY(dialogs.texts.isEmpty());
}

void TestChooser::titleSurvivesMainWindowWrite()
{
    TKL_WORK_DIR(work);
    DialogRecorder dialogs;
    const auto form = makeMainWindow();
    TForm2 chooser;
    QVERIFY(showChooser(chooser));
    click(chooser.Button3);
    QCOMPARE(work.read("ov.cfg"), QByteArray("[ruvivizo]\r\ntitle=2\r\n"));

    QVERIFY(showPage(*form, form->tk));
    click(form->tkfs);

    // The main window's save appends its own section after a blank line and keeps the title line.
    QCOMPARE(work.read("ov.cfg"), QByteArray("[ruvivizo]\r\ntitle=2\r\n\r\n[TKL]\r\ntkfullscreen=1\r\n"));
    QVERIFY(dialogs.texts.isEmpty());
}

void TestChooser::pressKeepsKeysWrittenByOthers()
{
    TKL_WORK_DIR(work);
    TKL_CHECKED(work.write("ov.cfg", "[TKL]\r\ntkfast=1\r\n"));
    DialogRecorder dialogs;
    const auto form = makeMainWindow();
    TForm2 chooser;
    QVERIFY(showChooser(chooser));

    // The editor saves its own settings while the launcher is up.
    QFile file(work.file("ov.cfg"));
    QVERIFY(file.open(QIODevice::Append));
    file.write("\r\n[kelmer]\r\nlast_quest=7\r\n");
    file.close();

    // The bytes appended after the window was made survive the press, so the save works from the
    // file as it is now.
    click(chooser.Button2);

    QCOMPARE(work.read("ov.cfg"),
             QByteArray("[TKL]\r\ntkfast=1\r\n\r\n[kelmer]\r\nlast_quest=7\r\n\r\n[ruvivizo]\r\ntitle=1\r\n"));
    QVERIFY(dialogs.texts.isEmpty());
}

void TestChooser::readOnlyFile()
{
    TKL_WORK_DIR(work);
    const QByteArray stored("[ruvivizo]\r\ntitle=0\r\n");
    TKL_CHECKED(work.write("ov.cfg", stored));
    // The path is relative to the WorkDir, which is the current folder.
    QVERIFY(::chmod("ov.cfg", 0444) == 0);
    DialogRecorder dialogs;
    WriteLog log;
    TForm2 chooser;
    QVERIFY(showChooser(chooser));

    {
        // Root ignores file modes, so the click runs as that user. Leaving the block brings root
        // back before the checks.
        AsNobody nobody;
        click(chooser.Button3);
    }

    // The picture changes even though the write failed. No write is logged and the file's bytes
    // are unchanged.
    QCOMPARE(chooser.Image1->Bitmap(), picture(chooser, 2));
    QCOMPARE(dialogs.captions, QStringList{"TK Launcher"});
    QCOMPARE(dialogs.texts, QStringList{failureDialog("Unable to create file \"ov.cfg\".")});
    QCOMPARE(log.writes, QStringList());
    QCOMPARE(work.read("ov.cfg"), stored);
}

TKL_TEST_MAIN(TestChooser)
#include "tst_chooser.moc"
