/*
 * Drives the main window's start-up against prepared ov.cfg contents and checks what it leaves
 * behind: the ticked boxes, the nine launch fragments, every config write in order, the player
 * warning and the file's bytes. Each case writes the file into the work folder before
 * makeMainWindow runs, so the restore reads it as the form starts. tickedBoxes and fragmentTexts
 * turn the form into lists that compare in one step. startUpFailure builds the form and calls
 * FormCreate by hand, so it can inspect the form after the exception.
 */
#include "testsupport.h"
#include "tklerror.h"
#include "tklmain/tklmain.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// The boxes the restore may tick, in the order it reads their keys.
const QStringList RestoredBoxes = {"tkfs",       "CheckBox24", "CheckBox3",  "CheckBox4",  "CheckBox7",  "CheckBox5",
                                   "CheckBox8",  "CheckBox9",  "CheckBox10", "CheckBox11", "CheckBox15", "CheckBox14",
                                   "CheckBox12", "CheckBox2",  "CheckBox6",  "CheckBox13", "CheckBox16", "CheckBox17",
                                   "CheckBox23", "CheckBox19", "CheckBox20", "CheckBox21", "CheckBox22"};

// The player's five fragments, then the editor's four, as the launch joins them.
const QStringList FragmentFields = {"Edit4", "Edit7", "Edit8", "Edit9", "Edit10", "Edit1", "Edit2", "Edit3", "Edit5"};
// Fragment texts before any restore, in FragmentFields order: only Edit4 and Edit8, the player's
// window and vsync fields, start filled.
const QStringList FreshFragments = {"-windowed ", "", "-v0 ", "", "", "", "", "", ""};

// Starts from FreshFragments and replaces each named field, e.g. {{"Edit10", "-fast "}} puts
// "-fast " at index 4 and keeps the other eight fresh.
QStringList fragmentsWith(std::initializer_list<std::pair<const char *, const char *>> changes)
{
    QStringList fragments = FreshFragments;
    for (const auto &[field, text] : changes)
        fragments[FragmentFields.indexOf(QLatin1String(field))] = QLatin1String(text);
    return fragments;
}

// Restored boxes come first in the fixed RestoredBoxes order, so expected lists must follow that
// order rather than the order of ticking. Every other ticked box comes after them, so a stray tick
// fails the case. CheckBox1 is left out because restore checks it on its own.
QStringList tickedBoxes(TForm1 &form)
{
    QStringList ticked;
    for (const QString &name : RestoredBoxes) {
        if (form.findChild<TCheckBox *>(name)->isChecked())
            ticked.append(name);
    }
    for (const TCheckBox *box : form.findChildren<TCheckBox *>()) {
        if (box->isChecked() && box != form.CheckBox1 && !RestoredBoxes.contains(box->objectName()))
            ticked.append(box->objectName());
    }
    return ticked;
}

// Reads the nine fields in FragmentFields order, the order in which the launch buttons join them.
QStringList fragmentTexts(TForm1 &form)
{
    QStringList texts;
    for (const QString &name : FragmentFields)
        texts.append(form.findChild<QLineEdit *>(name)->text());
    return texts;
}

// Every option key at "1" (and values the other sections' boxes hold), under
// the given "saveoptions" line.
QByteArray everyOptionSet(const QByteArray &saveOptionsLine)
{
    // An empty line leaves the section with no saveoptions key at all. The values would tick a box
    // in every row group of the restore, so a restore that ran would show up as ticks and writes.
    return "[TKL]\r\n" + saveOptionsLine
           + "tkfullscreen=1\r\ntklarge=1\r\ntkres1=1\r\ntkres2=1\r\ntkvsync=1\r\ntknosound=1\r\ntkfast=1\r\n"
             "kmfullscreen=1\r\nkmwindow=1\r\nkmw2=1\r\nkmw3=1\r\nkmw4=1\r\nkmnosound=1\r\n\r\n"
             "[ruvivizo]\r\ngui_colorset=0\r\nheart_beep=1\r\nuse_sfx_dat=1\r\n";
}

// Puts tklKeys under a [TKL] header with saveoptions=1, the one value that lets the restore run,
// and appends the other sections after a blank line; tklKeys must end in CRLF itself.
QByteArray saved(const QByteArray &tklKeys, const QByteArray &otherSections = QByteArray())
{
    return "[TKL]\r\nsaveoptions=1\r\n" + tklKeys + (otherSections.isEmpty() ? QByteArray() : "\r\n" + otherSections);
}

} // namespace

class TestRestore : public QObject {
    Q_OBJECT

private slots:
    void restore_data();
    void restore();
    void playerWarning_data();
    void playerWarning();
    void missingFileIsCreatedEmpty();
    void startUpFailure_data();
    void startUpFailure();
    void saveBoxWritesSaveOptions();
};

// Columns: the file's bytes, the expected ticks, the fragment texts, each config write as
// section/key=value in order, and whether the three scale boxes end up visible.
void TestRestore::restore_data()
{
    QTest::addColumn<QByteArray>("cfg");
    QTest::addColumn<QStringList>("ticked");
    QTest::addColumn<QStringList>("fragments");
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<bool>("scaleShown");

    // Traced: tkres1 ticks CheckBox3 (tkres1=1), then tkres2 ticks CheckBox4, whose untick of
    // CheckBox3 writes tkres1=0 and leaves 320x240. kmfullscreen ticks CheckBox9, then kmwindow
    // ticks CheckBox10, whose untick of CheckBox9 writes kmfullscreen=0 and shows the scale boxes.
    // kmw2 and then kmw4 leave only 4x, with kmw2=0 between them. The colour set 4103 ticks
    // CheckBox23, which writes 4104 to both sections.
    QTest::newRow("worked example")
        << saved("tkfullscreen=1\r\ntkres1=1\r\ntkres2=1\r\nkmfullscreen=1\r\nkmwindow=1\r\nkmw2=1\r\nkmw4=1\r\n",
                 "[ruvivizo]\r\ngui_colorset=4103\r\nheart_beep=0\r\n")
        << QStringList{"tkfs", "CheckBox4", "CheckBox10", "CheckBox14", "CheckBox23", "CheckBox20"}
        << fragmentsWith({{"Edit4", "-fullscreen "}, {"Edit7", "-res 320 240 "}, {"Edit1", "-windowed "}, {"Edit2", "-scale 4 "}})
        << QStringList{"TKL/tkfullscreen=1", "TKL/tkres1=1",      "TKL/tkres1=0",
                       "TKL/tkres2=1",       "TKL/kmfullscreen=1", "TKL/kmfullscreen=0",
                       "TKL/kmwindow=1",     "TKL/kmw2=1",         "TKL/kmw2=0",
                       "TKL/kmw4=1",         "ruvivizo/gui_colorset=4104", "kelmer/gui_colorset=4104",
                       "ruvivizo/heart_beep=0"}
        << true;

    // Any saveoptions other than exactly "1" must restore nothing, write nothing and leave the
    // file's bytes as they were, even though every option key is set.
    for (const char *line : {"", "saveoptions=0\r\n", "saveoptions=yes\r\n", "saveoptions=true\r\n", "saveoptions=01\r\n"}) {
        QTest::addRow("%s", *line ? QByteArray(line).trimmed().constData() : "no saveoptions")
            << everyOptionSet(line) << QStringList() << FreshFragments << QStringList() << false;
    }

    // These rows expect the read to see through blanks around the value, double quotes, and letter
    // case in section and key names; the write then uses the form's own lower-case key.
    QTest::newRow("saveoptions with blanks around")
        << QByteArray("[TKL]\r\nsaveoptions = 1 \r\ntkfast=1\r\n") << QStringList{"CheckBox8"}
        << fragmentsWith({{"Edit10", "-fast "}}) << QStringList{"TKL/tkfast=1"} << false;
    QTest::newRow("saveoptions quoted")
        << QByteArray("[TKL]\r\nsaveoptions=\"1\"\r\ntkvsync=1\r\n") << QStringList{"CheckBox7"}
        << fragmentsWith({{"Edit8", "-v1 "}}) << QStringList{"TKL/tkvsync=1"} << false;
    QTest::newRow("section and keys in other case")
        << QByteArray("[tkl]\r\nSaveOptions=1\r\nTkNoSound=1\r\n") << QStringList{"CheckBox5"}
        << fragmentsWith({{"Edit9", "-s "}}) << QStringList{"TKL/tknosound=1"} << false;
    // Values are compared as text, so 01, yes, true, 667.0, 00 and -1 match none of the literals.
    QTest::newRow("values near the literals")
        << saved("tkfullscreen=01\r\ntklarge=yes\r\nkmnosound=true\r\n",
                 "[ruvivizo]\r\ngui_colorset=667.0\r\nheart_beep=00\r\nuse_sfx_dat=-1\r\n")
        << QStringList() << FreshFragments << QStringList() << false;
    // Only ruvivizo's colour set is read back; kelmer's copy and an unknown key are ignored.
    QTest::newRow("kelmer and title ignored")
        << saved("", "[kelmer]\r\ngui_colorset=3\r\n\r\n[ruvivizo]\r\ntitle=1\r\n")
        << QStringList() << FreshFragments << QStringList() << false;

    // Either stored form ticks CheckBox23, and its handler then writes 4104 to both sections.
    QTest::newRow("Easter Egg stored as 4103")
        << saved("", "[ruvivizo]\r\ngui_colorset=4103\r\n") << QStringList{"CheckBox23"} << FreshFragments
        << QStringList{"ruvivizo/gui_colorset=4104", "kelmer/gui_colorset=4104"} << false;
    QTest::newRow("Easter Egg stored as 4104")
        << saved("", "[ruvivizo]\r\ngui_colorset=4104\r\n") << QStringList{"CheckBox23"} << FreshFragments
        << QStringList{"ruvivizo/gui_colorset=4104", "kelmer/gui_colorset=4104"} << false;
    QTest::newRow("Win99 replaces kelmer's colour set")
        << saved("", "[ruvivizo]\r\ngui_colorset=2\r\n\r\n[kelmer]\r\ngui_colorset=0\r\n") << QStringList{"CheckBox13"}
        << FreshFragments << QStringList{"ruvivizo/gui_colorset=2", "kelmer/gui_colorset=2"} << false;
    QTest::newRow("heart beep on")
        << saved("", "[ruvivizo]\r\nheart_beep=1\r\n") << QStringList{"CheckBox19"} << FreshFragments
        << QStringList{"ruvivizo/heart_beep=1"} << false;
    QTest::newRow("sfx.dat off")
        << saved("", "[ruvivizo]\r\nuse_sfx_dat=0\r\n") << QStringList{"CheckBox22"} << FreshFragments
        << QStringList{"ruvivizo/use_sfx_dat=0"} << false;

    // tkres1=0 is no tick, so only CheckBox4 runs; its untick of the already unticked CheckBox3
    // writes nothing.
    QTest::newRow("320x240 only")
        << saved("tkres1=0\r\ntkres2=1\r\n") << QStringList{"CheckBox4"} << fragmentsWith({{"Edit7", "-res 320 240 "}})
        << QStringList{"TKL/tkres2=1"} << false;
    // Without window mode the scale boxes keep their ticks out of sight.
    QTest::newRow("2x and 3x, no window mode")
        << saved("kmw2=1\r\nkmw3=1\r\n") << QStringList{"CheckBox15"} << fragmentsWith({{"Edit2", "-scale 3 "}})
        << QStringList{"TKL/kmw2=1", "TKL/kmw2=0", "TKL/kmw3=1"} << false;
    // kmfullscreen comes before kmw3 in the restore, so the 3x tick lands after Full Screen has
    // hidden and cleared the scale boxes. It replaces the blank Edit2 with -scale 3 while the
    // boxes stay hidden.
    QTest::newRow("editor full screen and 3x")
        << saved("kmfullscreen=1\r\nkmw3=1\r\n") << QStringList{"CheckBox9", "CheckBox15"}
        << fragmentsWith({{"Edit1", "-fullscreen "}, {"Edit2", "-scale 3 "}})
        << QStringList{"TKL/kmfullscreen=1", "TKL/kmw3=1"} << false;
}

void TestRestore::restore()
{
    QFETCH(QByteArray, cfg);
    QFETCH(QStringList, ticked);
    QFETCH(QStringList, fragments);
    QFETCH(QStringList, writes);
    QFETCH(bool, scaleShown);
    TKL_WORK_DIR(work);
    TKL_CHECKED(work.write("ov.cfg", cfg));
    WriteLog log;

    const auto form = makeMainWindow();

    QCOMPARE(tickedBoxes(*form), ticked);
    QCOMPARE(fragmentTexts(*form), fragments);
    QCOMPARE(log.writes, writes);
    for (const TCheckBox *scale : {form->CheckBox11, form->CheckBox15, form->CheckBox14})
        QVERIFY2(scale->isHidden() != scaleShown, qPrintable(scale->objectName()));
    // The save box is expected ticked in every row, also where nothing is restored.
    QVERIFY(form->CheckBox1->isChecked());
    // With no writes, the start-up must not have rewritten the file either.
    if (writes.isEmpty())
        QCOMPARE(work.read("ov.cfg"), cfg);
}

void TestRestore::playerWarning_data()
{
    QTest::addColumn<QString>("player");
    QTest::addColumn<bool>("withConfig");
    QTest::addColumn<QByteArray>("cfg");
    QTest::addColumn<bool>("shown");

    // Each player setup runs with no config, with a restoring config and with a non-restoring one,
    // so the warning depends on the player alone; a folder with the player's name counts as
    // missing.
    const QByteArray restoring = saved("tkfast=1\r\n");
    const QByteArray notSaved("[TKL]\r\nsaveoptions=0\r\ntkfast=1\r\n");
    QTest::newRow("present, no ov.cfg") << "file" << false << QByteArray() << false;
    QTest::newRow("present, restoring") << "file" << true << restoring << false;
    QTest::newRow("present, not saved") << "file" << true << notSaved << false;
    QTest::newRow("missing, no ov.cfg") << "none" << false << QByteArray() << true;
    QTest::newRow("missing, restoring") << "none" << true << restoring << true;
    QTest::newRow("missing, not saved") << "none" << true << notSaved << true;
    QTest::newRow("folder, no ov.cfg") << "folder" << false << QByteArray() << true;
    QTest::newRow("folder, restoring") << "folder" << true << restoring << true;
}

void TestRestore::playerWarning()
{
    QFETCH(QString, player);
    QFETCH(bool, withConfig);
    QFETCH(QByteArray, cfg);
    QFETCH(bool, shown);
    TKL_WORK_DIR(work);
    if (player == "file")
        TKL_CHECKED(work.write("talvor-w.exe", QByteArray()));
    else if (player == "folder")
        QVERIFY(QDir(work.path()).mkdir("talvor-w.exe"));
    if (withConfig)
        TKL_CHECKED(work.write("ov.cfg", cfg));

    const auto form = makeMainWindow();

    QCOMPARE(!form->Label23->isHidden(), shown);
}

void TestRestore::missingFileIsCreatedEmpty()
{
    TKL_WORK_DIR(work);
    WriteLog log;

    const auto form = makeMainWindow();

    // Without ov.cfg, start-up creates it empty, writes no key and ticks nothing, since a file it
    // has just made is not read back.
    const QFileInfo cfg(work.file("ov.cfg"));
    QVERIFY(cfg.isFile());
    QCOMPARE(cfg.size(), 0);
    QCOMPARE(log.writes, QStringList());
    QCOMPARE(tickedBoxes(*form), QStringList());
}

void TestRestore::startUpFailure_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");

    // The read-only file opens, but the first restored tick's write fails; the unreadable file
    // fails when it is opened; the folder and the read-only work folder make creating the file
    // fail.
    QTest::newRow("read-only file, first write fails") << "file 0444" << "Unable to create file \"ov.cfg\"";
    QTest::newRow("unreadable file") << "file 0000" << "Unable to open file \"ov.cfg\"";
    QTest::newRow("folder named ov.cfg") << "folder" << "Unable to create file \"ov.cfg\"";
    QTest::newRow("read-only folder, no file") << "folder 0555" << "Unable to create file \"ov.cfg\"";
}

void TestRestore::startUpFailure()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    TKL_WORK_DIR(work);
    // Rows after the first match would tick "On" if the restore went on.
    const QByteArray cfg = saved("tkfullscreen=1\r\n", "[ruvivizo]\r\nheart_beep=1\r\n");
    if (setup.startsWith("file")) {
        TKL_CHECKED(work.write("ov.cfg", cfg));
        // Relative paths here and in the form resolve against the current folder, which is the
        // work folder.
        QVERIFY(::chmod("ov.cfg", setup.endsWith("0444") ? 0444 : 0000) == 0);
    } else if (setup == "folder") {
        QVERIFY(QDir(work.path()).mkdir("ov.cfg"));
    } else {
        QVERIFY(::chmod(".", 0555) == 0);
    }
    WriteLog log;

    // Built as makeMainWindow builds it, but kept to look at after the failure.
    TForm1 form;
    QString raised;
    {
        // The guard spans FormCreate alone; the checks after it run outside it.
        AsNobody nobody;
        try {
            form.FormCreate();
        } catch (const EPlatformError &e) {
            raised = e.message();
        }
    }

    // A failure must stop start-up where it happens: no write is logged, the heart-beep row never
    // ticks CheckBox19, and the player check after the restore never shows Label23.
    QCOMPARE(raised, message);
    QCOMPARE(log.writes, QStringList());
    QVERIFY2(!form.CheckBox19->isChecked(), "the restore went on after the failure");
    QVERIFY2(form.Label23->isHidden(), "the player test ran after the failure");
    // An existing file keeps its bytes, and in the read-only folder no file is created.
    if (setup.startsWith("file"))
        QCOMPARE(work.read("ov.cfg"), cfg);
    else if (setup != "folder")
        QVERIFY(!QFileInfo::exists(work.file("ov.cfg")));
}

void TestRestore::saveBoxWritesSaveOptions()
{
    TKL_WORK_DIR(work);
    TKL_CHECKED(work.write("ov.cfg", saved("tkfast=1\r\n")));
    WriteLog log;
    const auto form = makeMainWindow();
    QCOMPARE(log.writes, QStringList{"TKL/tkfast=1"});
    log.writes.clear();

    // CheckBox1 is already ticked after start-up, so ticking it again is no change and writes
    // nothing.
    form->CheckBox1->setChecked(true);
    QCOMPARE(log.writes, QStringList());

    // Unticking rewrites the key in place: saveoptions keeps its line and tkfast stays after it.
    form->CheckBox1->setChecked(false);
    QCOMPARE(log.writes, QStringList{"TKL/saveoptions=0"});
    QCOMPARE(work.read("ov.cfg"), QByteArray("[TKL]\r\nsaveoptions=0\r\ntkfast=1\r\n"));

    form->CheckBox1->setChecked(true);
    QCOMPARE(log.writes, (QStringList{"TKL/saveoptions=0", "TKL/saveoptions=1"}));
    QCOMPARE(work.read("ov.cfg"), QByteArray("[TKL]\r\nsaveoptions=1\r\ntkfast=1\r\n"));
}

TKL_TEST_MAIN(TestRestore)
#include "tst_restore.moc"
