// Start-up and failure handling: the error dialog's text, and the exit codes
// of a real launcher process (the probe build of tkl, which answers the
// message boxes from its environment and reports what it showed).

#include "testsupport.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Result of one launcher run: exitCode stays -1 after a timeout or a crash, and out holds the
// captured standard output, or "<timed out>".
struct Run {
    int exitCode = -1;
    QString out;

    QStringList dialogs() const
    {
        QStringList found;
        // A block runs from a "[dialog] " line holding the title to an "[end]" line. The lazy
        // body, with dot matching every character, may span lines without swallowing the next
        // block. Each block becomes "title|body", e.g. "Error|Runtime error 217 at $…".
        const QRegularExpression re(QStringLiteral("\\[dialog\\] ([^\\n]*)\\n(.*?)\\n\\[end\\]\\n"),
                                    QRegularExpression::DotMatchesEverythingOption);
        for (auto it = re.globalMatch(out); it.hasNext();) {
            const auto m = it.next();
            found << m.captured(1) + QLatin1Char('|') + m.captured(2);
        }
        return found;
    }
};

// Runs the launcher in the current folder, optionally as user nobody.
Run runLauncher(const QStringList &env, bool asNobody = false)
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // Each entry is split at its first '=', so the value keeps any later '=' and may be empty, as
    // in "TKL_PROBE_CLICK=".
    for (const QString &kv : env)
        e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
    p.setProcessEnvironment(e);
    // Only standard output is captured; standard error passes straight through to the test's own.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (asNobody) {
        // The build folder may lie where that user cannot reach it.
        const QString copy = QDir::current().filePath(QStringLiteral("tkl_probe"));
        // The copy sits in the current folder, the work folder the launcher runs in, so the other
        // user can reach the binary.
        QFile::copy(QStringLiteral(TKL_PROBE), copy);
        p.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                            QStringLiteral("--clear-groups"), copy});
    }
    else
        p.start(QStringLiteral(TKL_PROBE), {});
    Run run;
    // Waits at most a minute; on a timeout the process is killed and reaped before returning.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        run.out = QStringLiteral("<timed out>");
        return run;
    }
    // A crash gives -1 instead of Qt's exit code, so it cannot pass for a clean exit.
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    return run;
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void errorDialogText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        // exceptionText adds a full stop unless the message already ends in one; an empty message
        // stays empty, and one ending in a digit just gains the stop.
        QTest::newRow("full stop added") << QStringLiteral("Unable to create file \"ov.cfg\"")
                                         << failureDialog(QStringLiteral("Unable to create file \"ov.cfg\"."));
        QTest::newRow("ends in one already") << QStringLiteral("Done.") << failureDialog(QStringLiteral("Done."));
        QTest::newRow("empty") << QString() << failureDialog(QString());
        QTest::newRow("after a blank") << QStringLiteral("Failed to execute ./talvor-w.exe -windowed -v0  : 2")
                                       << failureDialog(QStringLiteral("Failed to execute ./talvor-w.exe -windowed -v0  : 2."));
    }
    void errorDialogText()
    {
        QFETCH(QString, message);
        QFETCH(QString, expected);
        QCOMPARE(TApplication::exceptionText(message), expected);
    }

    void runtimeErrorReport()
    {
        const EPlatformError failure(QStringLiteral("x"));
        // At least two frames, so the report has its header and at least one indented line.
        QVERIFY(failure.stack().size() >= 2);
        const QString report = TApplication::runtimeErrorReport(217, failure.stack());
        // With three frames, the report is the header, two indented address lines and an empty
        // last line: four newlines, the stack size plus one.
        const QRegularExpression shape(QStringLiteral("^Runtime error 217 at \\$[0-9A-F]{16}\\n(  \\$[0-9A-F]{16}\\n)+\\n$"));
        QVERIFY2(shape.match(report).hasMatch(), qPrintable(report));
        QCOMPARE(report.count(QLatin1Char('\n')), int(failure.stack().size()) + 1);
    }

    // Closing the main window ends the run, also while the chooser is up.
    void normalStartAndEnd_data()
    {
        QTest::addColumn<QString>("click");
        QTest::addColumn<bool>("chooserShown");
        QTest::newRow("main window alone") << QString() << false;
        QTest::newRow("chooser shown") << QStringLiteral("Button2") << true;
    }
    void normalStartAndEnd()
    {
        QFETCH(QString, click);
        QFETCH(bool, chooserShown);
        TKL_WORK_DIR(dir);
        // Both rows must end with exit 0 and no dialog; only the Button2 row shows TForm2.
        const Run run = runLauncher({QStringLiteral("TKL_PROBE_QUIT=1"), QStringLiteral("TKL_PROBE_CLICK=") + click});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains(QLatin1String("[shown] TForm1")), qPrintable(run.out));
        QVERIFY2(run.out.contains(QLatin1String("[form2] created")), qPrintable(run.out));
        QVERIFY2(run.out.contains(QLatin1String("[exit] 0")), qPrintable(run.out));
        QVERIFY2(run.dialogs().isEmpty(), qPrintable(run.out));
        QCOMPARE(run.out.contains(QLatin1String("[shown] TForm2")), chooserShown);
        // A run that starts without ov.cfg leaves it behind, empty.
        QVERIFY(QFileInfo::exists(dir.file(QStringLiteral("ov.cfg"))));
        QCOMPARE(QFileInfo(dir.file(QStringLiteral("ov.cfg"))).size(), 0);
    }

    // "ov.cfg" as a folder: the existence test says no and creating it fails.
    void startupFailure_data()
    {
        QTest::addColumn<QString>("answers");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("boxes");
        // OK leads to a second box, the runtime error report, and exit code 217; Cancel ends at
        // once with code 0 after the one box.
        QTest::newRow("OK") << QStringLiteral("ok") << 217 << 2;
        QTest::newRow("Cancel") << QStringLiteral("cancel") << 0 << 1;
    }
    void startupFailure()
    {
        QFETCH(QString, answers);
        QFETCH(int, exitCode);
        QFETCH(int, boxes);
        TKL_WORK_DIR(dir);
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("ov.cfg")));
        const Run run = runLauncher({QStringLiteral("TKL_PROBE_ANSWERS=") + answers, QStringLiteral("TKL_PROBE_QUIT=1")});
        QCOMPARE(run.exitCode, exitCode);
        const QStringList dialogs = run.dialogs();
        QCOMPARE(dialogs.size(), boxes);
        QCOMPARE(dialogs.at(0), QStringLiteral("TK Launcher|") + failureDialog(QStringLiteral("Unable to create file \"ov.cfg\".")));
        if (boxes == 2) {
            QVERIFY2(dialogs.at(1).startsWith(QLatin1String("Error|Runtime error 217 at $")), qPrintable(dialogs.at(1)));
            // After OK, the chooser form is never created.
            QVERIFY2(run.out.contains(QLatin1String("[form2] none")), qPrintable(run.out));
        }
        // Neither answer shows any window.
        QVERIFY2(!run.out.contains(QLatin1String("[shown]")), qPrintable(run.out));
    }

    // A write that fails in an event handler: OK goes on with the loop,
    // Cancel ends the program at once with exit code 0.
    void handlerFailure_data()
    {
        QTest::addColumn<QString>("answers");
        QTest::addColumn<bool>("loopWentOn");
        QTest::newRow("OK") << QStringLiteral("ok") << true;
        QTest::newRow("Cancel") << QStringLiteral("cancel") << false;
    }
    void handlerFailure()
    {
        // setpriv needs root to switch users, and running as another user makes the read-only
        // ov.cfg refuse the write that root would be allowed.
        if (::geteuid() != 0)
            QSKIP("needs root to run the launcher as another user");
        QFETCH(QString, answers);
        QFETCH(bool, loopWentOn);
        TKL_WORK_DIR(dir);
        // With no saveoptions key nothing is read back, so the first write comes from the tkfs
        // click.
        TKL_CHECKED(dir.write(QStringLiteral("ov.cfg"), "[TKL]\r\nkept=1\r\n"));
        ::chmod(QFile::encodeName(dir.file(QStringLiteral("ov.cfg"))).constData(), 0444);
        const Run run = runLauncher({QStringLiteral("TKL_PROBE_ANSWERS=") + answers, QStringLiteral("TKL_PROBE_CLICK=tkfs"),
                                     QStringLiteral("TKL_PROBE_QUIT=1")},
                                    true);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.dialogs(), QStringList{QStringLiteral("TK Launcher|") + failureDialog(QStringLiteral("Unable to create file \"ov.cfg\"."))});
        // "[exit] 0" marks the loop's normal end; Cancel still exits with 0 but never reaches it.
        QCOMPARE(run.out.contains(QLatin1String("[exit] 0")), loopWentOn);
        // The failed write leaves the file's bytes untouched in both rows.
        QCOMPARE(dir.read(QStringLiteral("ov.cfg")), QByteArray("[TKL]\r\nkept=1\r\n"));
    }
};

TKL_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
