// The launch page: the command line joined from the options' fragments, the
// program started from the working directory, and a failed start reported.

#include "testsupport.h"

#include "standin.h"
#include "tklmain/tklmain.h"

#include <QDir>
#include <QProcess>

#include <sys/stat.h>

class TestLaunch : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the widgets clicked (by object name), the launch button pressed, the exact
    // text the process object must hold as its command line, and the arguments the started program
    // must receive. For example, "./talvor-w.exe -windowed -v0 " must arrive as three arguments.
    // The rows ending in two spaces show that extra spaces in the text must never turn into empty
    // arguments.
    void commandLines_data()
    {
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<QStringList>("argv");
        QTest::newRow("player untouched") << QStringList() << "BitBtn1" << "./talvor-w.exe -windowed -v0 "
                                          << QStringList{"./talvor-w.exe", "-windowed", "-v0"};
        QTest::newRow("player, every option")
            << QStringList{"tkfs", "CheckBox3", "CheckBox7", "CheckBox5", "CheckBox8"} << "BitBtn1"
            << "./talvor-w.exe -fullscreen -res 640 480 big -v1 -s -fast "
            << QStringList{"./talvor-w.exe", "-fullscreen", "-res", "640", "480", "big", "-v1", "-s", "-fast"};
        QTest::newRow("player, No Sound on and off") << QStringList{"CheckBox5", "CheckBox5"} << "BitBtn1"
                                                     << "./talvor-w.exe -windowed -v0  "
                                                     << QStringList{"./talvor-w.exe", "-windowed", "-v0"};
        QTest::newRow("editor untouched") << QStringList() << "BitBtn2" << "./kelmer-w.exe "
                                          << QStringList{"./kelmer-w.exe"};
        QTest::newRow("editor, window mode 3x large") << QStringList{"CheckBox10", "CheckBox15", "CheckBox24"} << "BitBtn2"
                                                      << "./kelmer-w.exe -windowed -scale 3 -large "
                                                      << QStringList{"./kelmer-w.exe", "-windowed", "-scale", "3", "-large"};
        QTest::newRow("editor, full screen") << QStringList{"CheckBox9"} << "BitBtn2" << "./kelmer-w.exe -fullscreen  "
                                             << QStringList{"./kelmer-w.exe", "-fullscreen"};
    }
    void commandLines()
    {
        QFETCH(QStringList, clicks);
        QFETCH(QString, button);
        QFETCH(QString, commandLine);
        QFETCH(QStringList, argv);
        TKL_WORK_DIR(dir);
        QVERIFY(installStandin(dir.path(), QStringLiteral("talvor-w.exe")));
        QVERIFY(installStandin(dir.path(), QStringLiteral("kelmer-w.exe")));
        StandinLog log(dir.file(QStringLiteral("runs.log")));
        DialogRecorder dialogs;
        auto form = makeMainWindow();
        clickAll(*form, clicks);

        // The config file is captured after the option clicks but before the press, so the final
        // comparison covers the press alone.
        const QByteArray before = dir.read(QStringLiteral("ov.cfg"));
        WriteLog writes;
        form->findChild<QAbstractButton *>(button)->click();
        // Only BitBtn1 maps to Process1; every other button in the rows is BitBtn2 and maps to
        // Process2.
        TProcess *process = button == QLatin1String("BitBtn1") ? form->Process1 : form->Process2;
        QCOMPARE(process->CommandLine, commandLine);
        QTRY_COMPARE(log.records().size(), 1);
        const StandinRecord run = log.records().first();
        QCOMPARE(run.args, argv);
        // Only the file name of the logged executable is compared, because the logged path is
        // absolute while ApplicationName is bare.
        QCOMPARE(QFileInfo(run.exe).fileName(), process->ApplicationName);
        QCOMPARE(run.cwd, QDir::currentPath());
        // The program must run in a session other than the test's own, not merely as a plain
        // child.
        QVERIFY(run.sid != ::getsid(0));
        QVERIFY(dialogs.texts.isEmpty());
        QVERIFY2(writes.writes.isEmpty(), "a press writes nothing");
        QCOMPARE(dir.read(QStringLiteral("ov.cfg")), before);
    }

    void everyPressStartsAnother()
    {
        TKL_WORK_DIR(dir);
        QVERIFY(installStandin(dir.path(), QStringLiteral("talvor-w.exe")));
        // The second argument is passed as the test's shown code gives it; its meaning lies in
        // StandinLog.
        StandinLog log(dir.file(QStringLiteral("runs.log")), 30);
        auto form = makeMainWindow();
        QElapsedTimer timer;
        timer.start();
        form->BitBtn1->click();
        form->BitBtn1->click();
        // Two presses must finish well inside 5000 ms, so a press that blocked until the program
        // exited would fail here.
        QVERIFY2(timer.elapsed() < 5000, "a start must not wait for the program");
        QTRY_COMPARE(log.records().size(), 2);
        const auto runs = log.records();
        // Distinct pids show that a second press started a new process instead of reusing the
        // first, and both must still be alive afterwards.
        QVERIFY(runs.at(0).pid != runs.at(1).pid);
        QVERIFY(standinRunning(runs.at(0).pid));
        QVERIFY(standinRunning(runs.at(1).pid));

        // A later option reaches the next start only.
        form->tkfs->click();
        form->BitBtn1->click();
        QTRY_COMPARE(log.records().size(), 3);
        // Argument 1 is the screen-mode flag: the third run sees the later full-screen click,
        // while the first run keeps "-windowed".
        QCOMPARE(log.records().at(2).args.at(1), QStringLiteral("-fullscreen"));
        QCOMPARE(log.records().at(0).args.at(1), QStringLiteral("-windowed"));
    }

    void noZombies()
    {
        TKL_WORK_DIR(dir);
        QVERIFY(installStandin(dir.path(), QStringLiteral("kelmer-w.exe")));
        StandinLog log(dir.file(QStringLiteral("runs.log")));
        auto form = makeMainWindow();
        // Forty quick presses of the editor button are made, so that any started program left
        // behind would show up as a child below.
        for (int i = 0; i < 40; ++i)
            form->BitBtn2->click();
        QTRY_COMPARE(log.records().size(), 40);
        // The check polls until the test process has no children; on failure the message lists the
        // ones still found.
        QTRY_VERIFY2(childrenOf(::getpid()).isEmpty(), qPrintable(childrenOf(::getpid()).join(QLatin1Char(' '))));
    }

    // The player keeps running after the launcher that started it has ended.
    void outlivesTheLauncher()
    {
        TKL_WORK_DIR(dir);
        QVERIFY(installStandin(dir.path(), QStringLiteral("talvor-w.exe")));
        StandinLog log(dir.file(QStringLiteral("runs.log")), 30);
        // The launcher is run as a separate probe process. The environment tells it to press
        // BitBtn1 and then quit, so the check below can look at the player after its launcher has
        // exited.
        QProcess launcher;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TKL_PROBE_CLICK"), QStringLiteral("BitBtn1"));
        env.insert(QStringLiteral("TKL_PROBE_QUIT"), QStringLiteral("1"));
        launcher.setProcessEnvironment(env);
        launcher.start(QStringLiteral(TKL_PROBE), {});
        // The probe is given up to 30000 ms and must exit with code 0 before the player's state is
        // looked at.
        QVERIFY(launcher.waitForFinished(30000));
        QCOMPARE(launcher.exitCode(), 0);
        QTRY_COMPARE(log.records().size(), 1);
        QVERIFY(standinRunning(log.records().first().pid));
    }

    void failedStart_data()
    {
        // A mode of -1 installs nothing in the working directory. Mode 0644 installs the program
        // with no execute bit. The code is the number expected at the end of the failure message.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("onPath");
        QTest::addColumn<int>("code");
        QTest::newRow("missing") << -1 << false << 2;
        QTest::newRow("missing here, present on PATH") << -1 << true << 2;
        QTest::newRow("not executable") << 0644 << false << 13;
    }
    void failedStart()
    {
        QFETCH(int, mode);
        QFETCH(bool, onPath);
        QFETCH(int, code);
        TKL_WORK_DIR(dir);
        StandinLog log(dir.file(QStringLiteral("runs.log")));
        QTemporaryDir pathDir;
        const QByteArray oldPath = qgetenv("PATH");
        if (onPath) {
            QVERIFY(installStandin(pathDir.path(), QStringLiteral("talvor-w.exe")));
            qputenv("PATH", QFile::encodeName(pathDir.path()) + ':' + oldPath);
        }
        if (mode >= 0) {
            QVERIFY(installStandin(dir.path(), QStringLiteral("talvor-w.exe")));
            ::chmod(QFile::encodeName(dir.file(QStringLiteral("talvor-w.exe"))).constData(), mode_t(mode));
        }
        DialogRecorder dialogs;
        auto form = makeMainWindow();
        // CheckBox5 adds the "-s " fragment, which is why the expected message contains "-s".
        form->CheckBox5->click();
        const QByteArray before = dir.read(QStringLiteral("ov.cfg"));

        form->BitBtn1->click();
        // PATH is restored before any check, since a failing QCOMPARE returns at once and would
        // otherwise leave the changed PATH for later tests.
        qputenv("PATH", oldPath);
        QCOMPARE(dialogs.captions, QStringList{QStringLiteral("TK Launcher")});
        QCOMPARE(dialogs.texts,
                 QStringList{failureDialog(QStringLiteral("Failed to execute ./talvor-w.exe -windowed -v0 -s  : %1.").arg(code))});
        // A failed start must leave the config file, the checkbox and its Edit9 fragment exactly
        // as they were.
        QCOMPARE(dir.read(QStringLiteral("ov.cfg")), before);
        QVERIFY(form->CheckBox5->Checked());
        QCOMPARE(form->Edit9->text(), QStringLiteral("-s "));

        // The next press, once the program is in place, is the only run logged:
        // the failed one started nothing, here or on the search path.
        QVERIFY(installStandin(dir.path(), QStringLiteral("talvor-w.exe")));
        form->BitBtn1->click();
        QTRY_COMPARE(log.records().size(), 1);
        // The canonical path pins the run to the copy in the working directory and not to the one
        // in pathDir.
        QCOMPARE(log.records().first().exe, QFileInfo(dir.file(QStringLiteral("talvor-w.exe"))).canonicalFilePath());
        // The successful second press must not add a dialog, so the one from the failure stays the
        // only one.
        QCOMPARE(dialogs.texts.size(), 1);
    }

    // The warning that the player is missing does not stand in the way.
    void warningDoesNotDisableLaunch()
    {
        TKL_WORK_DIR(dir);
        StandinLog log(dir.file(QStringLiteral("runs.log")));
        auto form = makeMainWindow();
        // Label23 is visible because no player is installed yet, but BitBtn1 stays enabled, and
        // installing the program afterwards is enough for a press to start it.
        QVERIFY(!form->Label23->isHidden());
        QVERIFY(form->BitBtn1->isEnabled());
        QVERIFY(installStandin(dir.path(), QStringLiteral("talvor-w.exe")));
        form->BitBtn1->click();
        QTRY_COMPARE(log.records().size(), 1);
    }

    void launchPage()
    {
        TKL_WORK_DIR(dir);
        auto form = makeMainWindow();
        // Fonts and glyphs come with the page's first showing.
        QVERIFY(showPage(*form, form->launch));
        QCOMPARE(form->Label1->text(), QStringLiteral("UNDER CONSTRUCTION :-D"));
        QCOMPARE(form->Label1->geometry(), QRect(110, 19, 301, 30));
        form->Label1->ensurePolished();
        QCOMPARE(form->Label1->font().pixelSize(), 24);
        QCOMPARE(form->BitBtn2->text(), QStringLiteral("Launch KM"));
        QCOMPARE(form->BitBtn2->geometry(), QRect(104, 62, 112, 43));
        QCOMPARE(form->BitBtn1->text(), QStringLiteral("Launch TK"));
        QCOMPARE(form->BitBtn1->geometry(), QRect(304, 62, 112, 43));
        // Both buttons use 32x32 icons, and the top-left pixel must be fully transparent.
        for (QPushButton *button : {form->BitBtn1, form->BitBtn2}) {
            QCOMPARE(button->iconSize(), QSize(32, 32));
            const QImage glyph = button->icon().pixmap(32, 32).toImage();
            QCOMPARE(glyph.size(), QSize(32, 32));
            QVERIFY2(glyph.hasAlphaChannel() && qAlpha(glyph.pixel(0, 0)) == 0, "the glyph's background is see-through");
        }
        // Decoded at build time: they must be what Qt makes of the XPM files.
        QCOMPARE(form->BitBtn2->icon().pixmap(32, 32).toImage(),
                 QIcon(QStringLiteral(":/launch_km.xpm")).pixmap(32, 32).toImage());
        QCOMPARE(form->BitBtn1->icon().pixmap(32, 32).toImage(),
                 QIcon(QStringLiteral(":/launch_tk.xpm")).pixmap(32, 32).toImage());
        // Process1 is set to show its window normally. Process2 uses swoNone and the
        // fill-attribute startup option, compared as an int.
        QCOMPARE(form->Process1->ApplicationName, QStringLiteral("talvor-w.exe"));
        QCOMPARE(form->Process1->ShowWindow, swoShowNormal);
        QCOMPARE(form->Process2->ApplicationName, QStringLiteral("kelmer-w.exe"));
        QCOMPARE(form->Process2->ShowWindow, swoNone);
        QCOMPARE(form->Process2->StartupOptions, int(suoUseFillAttribute));
    }
};

TKL_TEST_MAIN(TestLaunch)
#include "tst_launch.moc"
