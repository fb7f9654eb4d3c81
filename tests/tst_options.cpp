/*
 * Clicks the option check boxes of the player and editor pages and checks four effects: the keys
 * written to ov.cfg, the command-line fragments in the hidden text fields, which boxes are ticked,
 * and which scale boxes are shown. Each table row sets a scene with clickAll, clears the write
 * log, makes one user click, and compares the result; the other page's fields and boxes are
 * snapshotted first to show they stay untouched. Failure rows wrap the click in WritesFailAfter,
 * which lets a given number of writes through before making the file unwritable. They then check
 * for a single dialog and that a later click still writes.
 */
#include "testsupport.h"
#include "tinifile.h"
#include "tklmain/tklmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>
#include <sys/stat.h>

namespace {

// Player boxes.
const QString Fs = QStringLiteral("tkfs");
// Object names of the check boxes, looked up at run time through box().
const QString R640 = QStringLiteral("CheckBox3");
const QString R320 = QStringLiteral("CheckBox4");
const QString Throttle = QStringLiteral("CheckBox7");
const QString NoSound = QStringLiteral("CheckBox5");
const QString SkipLogo = QStringLiteral("CheckBox8");
// Editor boxes.
const QString KmFull = QStringLiteral("CheckBox9");
const QString KmWindow = QStringLiteral("CheckBox10");
const QString X2 = QStringLiteral("CheckBox11");
const QString X3 = QStringLiteral("CheckBox15");
const QString X4 = QStringLiteral("CheckBox14");
const QString KmNoSound = QStringLiteral("CheckBox12");
const QString Large = QStringLiteral("CheckBox24");

const QStringList PlayerBoxes{Fs, R640, R320, Throttle, NoSound, SkipLogo};
const QStringList EditorBoxes{KmFull, KmWindow, X2, X3, X4, Large, KmNoSound};
// The scale boxes are the only ones these tests expect to be hidden and shown.
const QStringList ScaleBoxes{X2, X3, X4};
// In the order the command lines join them.
const QStringList PlayerFields{"Edit4", "Edit7", "Edit8", "Edit9", "Edit10"};
const QStringList EditorFields{"Edit1", "Edit2", "Edit3", "Edit5"};

const QString FailureText = failureDialog(QStringLiteral("Unable to create file \"ov.cfg\"."));

QStringList texts(TForm1 &form, const QStringList &fields)
{
    QStringList result;
    for (const QString &name : fields) {
        auto *field = form.findChild<QLineEdit *>(name);
        // A missing field stops the whole run, rather than producing a shorter list that could be
        // mistaken for a failed comparison.
        if (!field)
            qFatal("no text field %s", qPrintable(name));
        result.append(field->text());
    }
    return result;
}

QStringList sorted(QStringList names)
{
    std::sort(names.begin(), names.end());
    return names;
}

QStringList ticked(TForm1 &form, const QStringList &boxes)
{
    QStringList result;
    for (const QString &name : boxes) {
        if (box(form, name)->Checked())
            result.append(name);
    }
    // Sorted, so that results compare the same whatever order boxes are listed in; callers sort
    // the expected lists too.
    return sorted(result);
}

// The window may never be shown, so "visible" means not hidden within the page.
QStringList shown(TForm1 &form, const QStringList &boxes)
{
    QStringList result;
    for (const QString &name : boxes) {
        // Every widget reports isVisible() false while the window is unshown, so isHidden() is
        // what separates the scale boxes.
        if (!box(form, name)->isHidden())
            result.append(name);
    }
    return sorted(result);
}

// Everything the option handlers may touch, to prove that something did not run.
QStringList everything(TForm1 &form)
{
    // The "shown:" marker keeps the ticked and shown names apart. Without it, ticked [CheckBox11]
    // with nothing shown would equal nothing ticked with CheckBox11 shown.
    return texts(form, PlayerFields) + texts(form, EditorFields) + ticked(form, PlayerBoxes + EditorBoxes)
           + QStringList{QStringLiteral("shown:")} + shown(form, ScaleBoxes);
}

// A real mouse click runs the click handlers as a user would, unlike a setChecked call.
void userClick(TForm1 &form, const QString &name) { QTest::mouseClick(box(form, name), Qt::LeftButton); }

// Lets the first `allowed` writes reach the disk, then makes "ov.cfg"
// unwritable: read-only, and checked as for a user without root. Records the
// writes that got through.
class WritesFailAfter {
public:
    // The file is made read-only first. With `allowed` at 0 the switch to the restricted user
    // happens at once; otherwise the observer switches once the write count reaches `allowed`.
    // With 1 allowed, "TKL/kmw4=0" is recorded and reaches the disk, and the next write fails.
    explicit WritesFailAfter(int allowed)
    {
        ::chmod("ov.cfg", 0444);
        if (allowed == 0)
            nobody_.emplace();
        TIniFile::setWriteObserver([this, allowed](const QByteArray &section, const QByteArray &key,
                                                   const QByteArray &value) {
            writes.append(QString::fromLatin1(section + '/' + key + '=' + value));
            if (writes.size() == allowed)
                nobody_.emplace();
        });
    }
    ~WritesFailAfter()
    {
        // The observer is cleared first so it cannot call back into this object. The user switch
        // is then undone and the file made writable again.
        TIniFile::setWriteObserver({});
        nobody_.reset();
        ::chmod("ov.cfg", 0644);
    }
    // Not copyable, because the observer captures `this`.
    WritesFailAfter(const WritesFailAfter &) = delete;
    WritesFailAfter &operator=(const WritesFailAfter &) = delete;

    QStringList writes;

private:
    // Optional, so the switch can happen later, from inside the write observer.
    std::optional<AsNobody> nobody_;
};

QByteArray fileBytes()
{
    QFile file(QStringLiteral("ov.cfg"));
    // A missing or unreadable file reads as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A user's click while the writes fail after `allowed` of them: exactly the
// writes before the failure reach the disk, the dialog shows once, and a file
// nothing reached keeps its bytes.
void failingClick(TForm1 &form, const DialogRecorder &dialogs, const QString &action, int allowed,
                  const QStringList &writes)
{
    const QByteArray file = fileBytes();
    {
        WritesFailAfter failing(allowed);
        userClick(form, action);
        // Compared inside the block while the recorded list is still alive; the block's end
        // restores the file's permissions.
        QCOMPARE(failing.writes, writes);
    }
    QCOMPARE(dialogs.captions, QStringList{"TK Launcher"});
    QCOMPARE(dialogs.texts, QStringList{FailureText});
    // When no write got through, the file must keep its old bytes exactly.
    if (writes.isEmpty())
        QCOMPARE(fileBytes(), file);
}

// After OK the window goes on: once the file can be written again, another
// box works as usual and no further dialog shows.
void goesOn(TForm1 &form, const DialogRecorder &dialogs, const QString &boxName, const QString &write,
            const QStringList &fields, const QString &fragment)
{
    // A fresh log that sees only this click. The one-dialog check shows that the earlier failure
    // left nothing that raises another.
    WriteLog log;
    userClick(form, boxName);
    QCOMPARE(log.writes, QStringList{write});
    QCOMPARE(texts(form, fields).last(), fragment);
    QCOMPARE(dialogs.texts.size(), 1);
}

} // namespace

class TestOptions : public QObject {
    Q_OBJECT

private slots:
    void startsUntouched();

    void player_data();
    void player();
    void editor_data();
    void editor();

    void sameStateRunsNothing_data();
    void sameStateRunsNothing();
    void hiddenScaleBoxActsAsShown_data();
    void hiddenScaleBoxActsAsShown();
    void fileBytes_data();
    void fileBytes();

    void playerWriteFailure_data();
    void playerWriteFailure();
    void editorWriteFailure_data();
    void editorWriteFailure();
};

void TestOptions::startsUntouched()
{
    TKL_WORK_DIR(work);
    WriteLog log;
    auto form = makeMainWindow();

    // Defaults before any click: the windowed and vsync-off fragments are preset, and every other
    // field is empty.
    QCOMPARE(texts(*form, PlayerFields), (QStringList{"-windowed ", "", "-v0 ", "", ""}));
    QCOMPARE(texts(*form, EditorFields), (QStringList{"", "", "", ""}));
    QCOMPARE(ticked(*form, PlayerBoxes + EditorBoxes), QStringList());
    QCOMPARE(shown(*form, ScaleBoxes), QStringList());
    for (const QString &name : PlayerFields + EditorFields)
        QVERIFY2(form->findChild<QLineEdit *>(name)->isHidden(), qPrintable(name));

    QCOMPARE(log.writes, QStringList());
    // Building the window leaves exactly one entry in the work directory, an empty ov.cfg, and
    // logs no writes.
    QCOMPARE(QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"ov.cfg"});
    QCOMPARE(QFileInfo(work.file("ov.cfg")).size(), 0);
}

// ---------------------------------------------------------------- player

void TestOptions::player_data()
{
    QTest::addColumn<QStringList>("before"); // boxes clicked to set the scene
    QTest::addColumn<QString>("action");     // the box the user clicks
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<QStringList>("fragments"); // Edit4, Edit7, Edit8, Edit9, Edit10
    QTest::addColumn<QStringList>("tickedAfter");

    // The resolution pair, every case.
    QTest::newRow("tick 640x480, 320x240 unticked")
        << QStringList() << R640 << QStringList{"TKL/tkres1=1"}
        << QStringList{"-windowed ", "-res 640 480 big ", "-v0 ", "", ""} << QStringList{R640};
    // Ticking one resolution box unticks the other first, so the other's "0" write comes before
    // its own "1".
    QTest::newRow("tick 640x480, 320x240 ticked")
        << QStringList{R320} << R640 << QStringList{"TKL/tkres2=0", "TKL/tkres1=1"}
        << QStringList{"-windowed ", "-res 640 480 big ", "-v0 ", "", ""} << QStringList{R640};
    QTest::newRow("tick 320x240, 640x480 unticked")
        << QStringList() << R320 << QStringList{"TKL/tkres2=1"}
        << QStringList{"-windowed ", "-res 320 240 ", "-v0 ", "", ""} << QStringList{R320};
    QTest::newRow("tick 320x240, 640x480 ticked")
        << QStringList{R640} << R320 << QStringList{"TKL/tkres1=0", "TKL/tkres2=1"}
        << QStringList{"-windowed ", "-res 320 240 ", "-v0 ", "", ""} << QStringList{R320};
    // Names 320x240 although neither box is ticked.
    QTest::newRow("untick 640x480")
        << QStringList{R640} << R640 << QStringList{"TKL/tkres1=0"}
        << QStringList{"-windowed ", "-res 320 240 ", "-v0 ", "", ""} << QStringList();
    QTest::newRow("untick 320x240 keeps the fragment")
        << QStringList{R320} << R320 << QStringList{"TKL/tkres2=0"}
        << QStringList{"-windowed ", "-res 320 240 ", "-v0 ", "", ""} << QStringList();

    // The single boxes.
    QTest::newRow("tick Full Screen")
        << QStringList() << Fs << QStringList{"TKL/tkfullscreen=1"}
        << QStringList{"-fullscreen ", "", "-v0 ", "", ""} << QStringList{Fs};
    QTest::newRow("untick Full Screen")
        << QStringList{Fs} << Fs << QStringList{"TKL/tkfullscreen=0"}
        << QStringList{"-windowed ", "", "-v0 ", "", ""} << QStringList();
    QTest::newRow("tick Throttle Fps")
        << QStringList() << Throttle << QStringList{"TKL/tkvsync=1"}
        << QStringList{"-windowed ", "", "-v1 ", "", ""} << QStringList{Throttle};
    QTest::newRow("untick Throttle Fps")
        << QStringList{Throttle} << Throttle << QStringList{"TKL/tkvsync=0"}
        << QStringList{"-windowed ", "", "-v0 ", "", ""} << QStringList();
    QTest::newRow("tick No Sound")
        << QStringList() << NoSound << QStringList{"TKL/tknosound=1"}
        << QStringList{"-windowed ", "", "-v0 ", "-s ", ""} << QStringList{NoSound};
    // One blank, not the empty text it started with.
    QTest::newRow("untick No Sound")
        << QStringList{NoSound} << NoSound << QStringList{"TKL/tknosound=0"}
        << QStringList{"-windowed ", "", "-v0 ", " ", ""} << QStringList();
    QTest::newRow("tick Skip Logo")
        << QStringList() << SkipLogo << QStringList{"TKL/tkfast=1"}
        << QStringList{"-windowed ", "", "-v0 ", "", "-fast "} << QStringList{SkipLogo};
    QTest::newRow("untick Skip Logo")
        << QStringList{SkipLogo} << SkipLogo << QStringList{"TKL/tkfast=0"}
        << QStringList{"-windowed ", "", "-v0 ", "", " "} << QStringList();

    // With everything else ticked, each box still touches only its own part.
    const QStringList all{Fs, R640, Throttle, NoSound, SkipLogo};
    QTest::newRow("tick 320x240 among the rest")
        << all << R320 << QStringList{"TKL/tkres1=0", "TKL/tkres2=1"}
        << QStringList{"-fullscreen ", "-res 320 240 ", "-v1 ", "-s ", "-fast "}
        << QStringList{Fs, R320, Throttle, NoSound, SkipLogo};
    QTest::newRow("untick Full Screen among the rest")
        << all << Fs << QStringList{"TKL/tkfullscreen=0"}
        << QStringList{"-windowed ", "-res 640 480 big ", "-v1 ", "-s ", "-fast "}
        << QStringList{R640, Throttle, NoSound, SkipLogo};
    QTest::newRow("untick Throttle Fps among the rest")
        << all << Throttle << QStringList{"TKL/tkvsync=0"}
        << QStringList{"-fullscreen ", "-res 640 480 big ", "-v0 ", "-s ", "-fast "}
        << QStringList{Fs, R640, NoSound, SkipLogo};
}

void TestOptions::player()
{
    QFETCH(QStringList, before);
    QFETCH(QString, action);
    QFETCH(QStringList, writes);
    QFETCH(QStringList, fragments);
    QFETCH(QStringList, tickedAfter);

    TKL_WORK_DIR(work);
    DialogRecorder dialogs;
    WriteLog log;
    auto form = makeMainWindow();
    QVERIFY(showPage(*form, form->tk));
    clickAll(*form, before);
    // Snapshot of the editor page before the click, to show the player click leaves it alone.
    const QStringList editor = texts(*form, EditorFields) + ticked(*form, EditorBoxes);
    // Cleared so that only the click under test is compared, not the scene's setup clicks.
    log.writes.clear();

    userClick(*form, action);

    QCOMPARE(log.writes, writes);
    QCOMPARE(texts(*form, PlayerFields), fragments);
    QCOMPARE(ticked(*form, PlayerBoxes), sorted(tickedAfter));
    QCOMPARE(texts(*form, EditorFields) + ticked(*form, EditorBoxes), editor);
    QCOMPARE(dialogs.texts, QStringList());
}

// ---------------------------------------------------------------- editor

void TestOptions::editor_data()
{
    QTest::addColumn<QStringList>("before"); // boxes clicked to set the scene
    QTest::addColumn<QString>("action");     // the box the user clicks
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<QStringList>("fragments"); // Edit1, Edit2, Edit3, Edit5
    QTest::addColumn<QStringList>("tickedAfter");
    QTest::addColumn<QStringList>("shownAfter"); // scale boxes

    const QStringList none;
    const QStringList scales{X2, X3, X4};

    QTest::newRow("tick Full Screen, no mode")
        << none << KmFull << QStringList{"TKL/kmfullscreen=1"}
        << QStringList{"-fullscreen ", " ", "", ""} << QStringList{KmFull} << none;
    QTest::newRow("tick Full Screen, Window Mode")
        << QStringList{KmWindow} << KmFull << QStringList{"TKL/kmwindow=0", "TKL/kmfullscreen=1"}
        << QStringList{"-fullscreen ", " ", "", ""} << QStringList{KmFull} << none;
    QTest::newRow("tick Full Screen, Window Mode and 2x")
        << QStringList{KmWindow, X2} << KmFull
        << QStringList{"TKL/kmwindow=0", "TKL/kmw2=0", "TKL/kmfullscreen=1"}
        << QStringList{"-fullscreen ", " ", "", ""} << QStringList{KmFull} << none;
    QTest::newRow("tick Full Screen, Window Mode and 3x")
        << QStringList{KmWindow, X3} << KmFull
        << QStringList{"TKL/kmwindow=0", "TKL/kmw3=0", "TKL/kmfullscreen=1"}
        << QStringList{"-fullscreen ", " ", "", ""} << QStringList{KmFull} << none;
    QTest::newRow("tick Full Screen, Window Mode and 4x")
        << QStringList{KmWindow, X4} << KmFull
        << QStringList{"TKL/kmwindow=0", "TKL/kmw4=0", "TKL/kmfullscreen=1"}
        << QStringList{"-fullscreen ", " ", "", ""} << QStringList{KmFull} << none;

    // Ticks nothing and keeps the scale fragment.
    QTest::newRow("untick Full Screen")
        << QStringList{KmFull} << KmFull << QStringList{"TKL/kmfullscreen=0"}
        << QStringList{" ", " ", "", ""} << none << none;

    QTest::newRow("tick Window Mode, Full Screen")
        << QStringList{KmFull} << KmWindow << QStringList{"TKL/kmfullscreen=0", "TKL/kmwindow=1"}
        << QStringList{"-windowed ", "-scale 1 ", "", ""} << QStringList{KmWindow} << scales;
    QTest::newRow("tick Window Mode, no mode")
        << none << KmWindow << QStringList{"TKL/kmwindow=1"}
        << QStringList{"-windowed ", "-scale 1 ", "", ""} << QStringList{KmWindow} << scales;
    // Clicking KmFull twice leaves it unticked after a full tick-and-untick cycle, so Window Mode
    // writes only its own key.
    QTest::newRow("tick Window Mode, Full Screen unticked before")
        << QStringList{KmFull, KmFull} << KmWindow << QStringList{"TKL/kmwindow=1"}
        << QStringList{"-windowed ", "-scale 1 ", "", ""} << QStringList{KmWindow} << scales;

    // Full Screen's handler, run nested, is what unticks the scale.
    QTest::newRow("untick Window Mode")
        << QStringList{KmWindow} << KmWindow << QStringList{"TKL/kmfullscreen=1", "TKL/kmwindow=0"}
        << QStringList{"-fullscreen ", " ", "", ""} << QStringList{KmFull} << none;
    QTest::newRow("untick Window Mode, 2x")
        << QStringList{KmWindow, X2} << KmWindow
        << QStringList{"TKL/kmw2=0", "TKL/kmfullscreen=1", "TKL/kmwindow=0"}
        << QStringList{"-fullscreen ", " ", "", ""} << QStringList{KmFull} << none;
    QTest::newRow("untick Window Mode, 3x")
        << QStringList{KmWindow, X3} << KmWindow
        << QStringList{"TKL/kmw3=0", "TKL/kmfullscreen=1", "TKL/kmwindow=0"}
        << QStringList{"-fullscreen ", " ", "", ""} << QStringList{KmFull} << none;
    QTest::newRow("untick Window Mode, 4x")
        << QStringList{KmWindow, X4} << KmWindow
        << QStringList{"TKL/kmw4=0", "TKL/kmfullscreen=1", "TKL/kmwindow=0"}
        << QStringList{"-fullscreen ", " ", "", ""} << QStringList{KmFull} << none;

    // One scale box with the pieces its rows need: box name, row label, key and fragment.
    struct Scale {
        QString box;
        const char *label;
        const char *key;
        const char *fragment;
    };
    // Each scale gets four rows: tick alone, tick with each of the other two ticked, and untick,
    // giving 12 rows. For example, "tick 3x, 2x ticked" expects "TKL/kmw2=0" before "TKL/kmw3=1".
    const Scale family[] = {{X2, "2x", "kmw2", "-scale 2 "}, {X3, "3x", "kmw3", "-scale 3 "}, {X4, "4x", "kmw4", "-scale 4 "}};
    for (const Scale &n : family) {
        const QString on = QStringLiteral("TKL/%1=1").arg(QLatin1String(n.key));
        const QString off = QStringLiteral("TKL/%1=0").arg(QLatin1String(n.key));
        QTest::addRow("tick %s, no scale", n.label)
            << QStringList{KmWindow} << n.box << QStringList{on}
            << QStringList{"-windowed ", n.fragment, "", ""} << QStringList{KmWindow, n.box} << scales;
        for (const Scale &m : family) {
            if (m.box == n.box)
                continue;
            QTest::addRow("tick %s, %s ticked", n.label, m.label)
                << QStringList{KmWindow, m.box} << n.box
                << QStringList{QStringLiteral("TKL/%1=0").arg(QLatin1String(m.key)), on}
                << QStringList{"-windowed ", n.fragment, "", ""} << QStringList{KmWindow, n.box} << scales;
        }
        // "-scale 1 ", not a blank.
        QTest::addRow("untick %s", n.label)
            << QStringList{KmWindow, n.box} << n.box << QStringList{off}
            << QStringList{"-windowed ", "-scale 1 ", "", ""} << QStringList{KmWindow} << scales;
    }

    QTest::newRow("tick No Sound")
        << none << KmNoSound << QStringList{"TKL/kmnosound=1"}
        << QStringList{"", "", "-s ", ""} << QStringList{KmNoSound} << none;
    QTest::newRow("untick No Sound")
        << QStringList{KmNoSound} << KmNoSound << QStringList{"TKL/kmnosound=0"}
        << QStringList{"", "", " ", ""} << none << none;
    QTest::newRow("tick Large")
        << none << Large << QStringList{"TKL/tklarge=1"}
        << QStringList{"", "", "", "-large "} << QStringList{Large} << none;
    QTest::newRow("untick Large")
        << QStringList{Large} << Large << QStringList{"TKL/tklarge=0"}
        << QStringList{"", "", "", " "} << none << none;
    // A scale, sound and size fragment side by side; ticking Large touches only Edit5.
    QTest::newRow("tick Large in window mode with 3x")
        << QStringList{KmWindow, X3, KmNoSound} << Large << QStringList{"TKL/tklarge=1"}
        << QStringList{"-windowed ", "-scale 3 ", "-s ", "-large "}
        << QStringList{KmWindow, X3, KmNoSound, Large} << scales;
    QTest::newRow("untick No Sound in full screen with Large")
        << QStringList{KmFull, Large, KmNoSound} << KmNoSound << QStringList{"TKL/kmnosound=0"}
        << QStringList{"-fullscreen ", " ", " ", "-large "} << QStringList{KmFull, Large} << none;
}

void TestOptions::editor()
{
    QFETCH(QStringList, before);
    QFETCH(QString, action);
    QFETCH(QStringList, writes);
    QFETCH(QStringList, fragments);
    QFETCH(QStringList, tickedAfter);
    QFETCH(QStringList, shownAfter);

    TKL_WORK_DIR(work);
    DialogRecorder dialogs;
    WriteLog log;
    auto form = makeMainWindow();
    QVERIFY(showPage(*form, form->km));
    clickAll(*form, before);
    const QStringList player = texts(*form, PlayerFields) + ticked(*form, PlayerBoxes);
    log.writes.clear();

    userClick(*form, action);

    QCOMPARE(log.writes, writes);
    QCOMPARE(texts(*form, EditorFields), fragments);
    QCOMPARE(ticked(*form, EditorBoxes), sorted(tickedAfter));
    QCOMPARE(shown(*form, ScaleBoxes), sorted(shownAfter));
    QCOMPARE(texts(*form, PlayerFields) + ticked(*form, PlayerBoxes), player);
    QCOMPARE(dialogs.texts, QStringList());
}

// ---------------------------------------------------------------- edges

void TestOptions::sameStateRunsNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("toTick");

    // The scale boxes need Window Mode ticked first, because only then are they shown and
    // clickable.
    for (const QString &name : PlayerBoxes + QStringList{KmFull, KmWindow, Large, KmNoSound})
        QTest::newRow(qPrintable(name)) << name << QStringList{name};
    for (const QString &name : ScaleBoxes)
        QTest::newRow(qPrintable(name)) << name << QStringList{KmWindow, name};
}

void TestOptions::sameStateRunsNothing()
{
    QFETCH(QString, name);
    QFETCH(QStringList, toTick);

    TKL_WORK_DIR(work);
    DialogRecorder dialogs;
    WriteLog log;
    auto form = makeMainWindow();
    TCheckBox *target = box(*form, name);

    QStringList state = everything(*form);
    // Setting a box to the state it already has must run no handler: no write and no change in any
    // field or box.
    target->setChecked(false);
    QCOMPARE(log.writes, QStringList());
    QCOMPARE(everything(*form), state);

    clickAll(*form, toTick);
    QVERIFY(target->Checked());
    log.writes.clear();
    state = everything(*form);
    // The same check with the box already ticked.
    target->setChecked(true);
    QCOMPARE(log.writes, QStringList());
    QCOMPARE(everything(*form), state);
    QCOMPARE(dialogs.texts, QStringList());
}

void TestOptions::hiddenScaleBoxActsAsShown_data()
{
    QTest::addColumn<QString>("scale");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("fragment");

    QTest::newRow("2x") << X2 << "kmw2" << "-scale 2 ";
    QTest::newRow("3x") << X3 << "kmw3" << "-scale 3 ";
    QTest::newRow("4x") << X4 << "kmw4" << "-scale 4 ";
}

// Only the restore at start-up ticks a scale box while it is hidden.
void TestOptions::hiddenScaleBoxActsAsShown()
{
    QFETCH(QString, scale);
    QFETCH(QString, key);
    QFETCH(QString, fragment);

    TKL_WORK_DIR(work);
    DialogRecorder dialogs;
    WriteLog log;
    auto form = makeMainWindow();
    QVERIFY(showPage(*form, form->km));
    TCheckBox *target = box(*form, scale);
    // KmFull is ticked by code, which keeps the scale boxes hidden while one of them is ticked
    // next.
    box(*form, KmFull)->setChecked(true);
    log.writes.clear();

    // Ticking a hidden scale box still writes its key and sets the scale fragment, as for a shown
    // box.
    target->setChecked(true);
    QCOMPARE(log.writes, QStringList{"TKL/" + key + "=1"});
    QCOMPARE(texts(*form, EditorFields), (QStringList{"-fullscreen ", fragment, "", ""}));
    QCOMPARE(ticked(*form, EditorBoxes), sorted({KmFull, scale}));
    QCOMPARE(shown(*form, ScaleBoxes), QStringList());

    log.writes.clear();
    userClick(*form, KmFull);
    QCOMPARE(log.writes, QStringList{"TKL/kmfullscreen=0"});
    QCOMPARE(texts(*form, EditorFields), (QStringList{" ", fragment, "", ""}));
    QCOMPARE(ticked(*form, EditorBoxes), QStringList{scale});
    QCOMPARE(shown(*form, ScaleBoxes), QStringList());

    // Shown still ticked; its key is left at "1".
    log.writes.clear();
    userClick(*form, KmWindow);
    QCOMPARE(log.writes, QStringList{"TKL/kmwindow=1"});
    QCOMPARE(texts(*form, EditorFields), (QStringList{"-windowed ", "-scale 1 ", "", ""}));
    QCOMPARE(ticked(*form, EditorBoxes), sorted({KmWindow, scale}));
    QCOMPARE(shown(*form, ScaleBoxes), sorted(ScaleBoxes));

    log.writes.clear();
    userClick(*form, KmWindow);
    // Unticking Window Mode first unticks the still-ticked scale, then Full Screen writes, and
    // Window Mode's own write comes last.
    QCOMPARE(log.writes, (QStringList{"TKL/" + key + "=0", "TKL/kmfullscreen=1", "TKL/kmwindow=0"}));
    QCOMPARE(texts(*form, EditorFields), (QStringList{"-fullscreen ", " ", "", ""}));
    QCOMPARE(ticked(*form, EditorBoxes), QStringList{KmFull});
    QCOMPARE(shown(*form, ScaleBoxes), QStringList());
    QCOMPARE(dialogs.texts, QStringList());
}

void TestOptions::fileBytes_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    // The clicks in fileBytes write tkfullscreen=1, tkres1=1, kmfullscreen=1, then tkres1=0 and
    // tkres2=1, then tklarge=1, then kmfullscreen=0. Keys keep the place of their first write, and
    // later values replace earlier ones in place, which gives this order.
    const QByteArray keys = "tkfullscreen=1\r\ntkres1=0\r\nkmfullscreen=0\r\ntkres2=1\r\ntklarge=1\r\n";
    QTest::newRow("no file") << QByteArray() << "[TKL]\r\n" + keys;
    // New keys go at the end of the [TKL] section, before its blank line; other sections keep
    // their bytes.
    QTest::newRow("other keys stay")
        << QByteArray("[TKL]\r\nsaveoptions=0\r\n\r\n[ruvivizo]\r\ntitle=2\r\n")
        << "[TKL]\r\nsaveoptions=0\r\n" + keys + "\r\n[ruvivizo]\r\ntitle=2\r\n";
}

void TestOptions::fileBytes()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);

    TKL_WORK_DIR(work);
    DialogRecorder dialogs;
    // An empty `before` writes no file, so the window starts with none.
    if (!before.isEmpty())
        TKL_CHECKED(work.write("ov.cfg", before));
    auto form = makeMainWindow();
    // Keys appear in the order first written; later writes change values in place.
    clickAll(*form, {Fs, R640, KmFull, R320, Large, KmFull});

    QCOMPARE(work.read("ov.cfg"), after);
    QCOMPARE(dialogs.texts, QStringList());
}

// ---------------------------------------------------------------- failures

void TestOptions::playerWriteFailure_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("allowed"); // writes that still reach the disk
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<QStringList>("fragments"); // Edit4, Edit7, Edit8, Edit9, Edit10
    QTest::addColumn<QStringList>("tickedAfter");

    // The fragment set before the failed write keeps its new text.
    QTest::newRow("tick Full Screen")
        << QStringList() << Fs << 0 << QStringList()
        << QStringList{"-fullscreen ", "", "-v0 ", "", ""} << QStringList{Fs};
    // The nested "tkres1" fails: "tkres2" is never written.
    QTest::newRow("tick 320x240 with 640x480, nested write fails")
        << QStringList{R640} << R320 << 0 << QStringList()
        << QStringList{"-windowed ", "-res 320 240 ", "-v0 ", "", ""} << QStringList{R320};
    QTest::newRow("tick 320x240 with 640x480, own write fails")
        << QStringList{R640} << R320 << 1 << QStringList{"TKL/tkres1=0"}
        << QStringList{"-windowed ", "-res 320 240 ", "-v0 ", "", ""} << QStringList{R320};
    // The outer handler sets no fragment once the nested one failed.
    QTest::newRow("tick 640x480 with 320x240, nested write fails")
        << QStringList{R320} << R640 << 0 << QStringList()
        << QStringList{"-windowed ", "-res 320 240 ", "-v0 ", "", ""} << QStringList{R640};
}

void TestOptions::playerWriteFailure()
{
    QFETCH(QStringList, before);
    QFETCH(QString, action);
    QFETCH(int, allowed);
    QFETCH(QStringList, writes);
    QFETCH(QStringList, fragments);
    QFETCH(QStringList, tickedAfter);

    TKL_WORK_DIR(work);
    auto form = makeMainWindow();
    QVERIFY(showPage(*form, form->tk));
    clickAll(*form, before);
    // The recorder starts after the setup clicks, so it sees only the dialog from the failing
    // click.
    DialogRecorder dialogs;
    TKL_CHECKED(failingClick(*form, dialogs, action, allowed, writes));
    QCOMPARE(texts(*form, PlayerFields), fragments);
    QCOMPARE(ticked(*form, PlayerBoxes), sorted(tickedAfter));
    // After the failure, SkipLogo must still write and set "-fast " in Edit10, with no second
    // dialog.
    TKL_CHECKED(goesOn(*form, dialogs, SkipLogo, "TKL/tkfast=1", PlayerFields, "-fast "));
}

void TestOptions::editorWriteFailure_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("allowed"); // writes that still reach the disk
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<QStringList>("fragments"); // Edit1, Edit2, Edit3, Edit5
    QTest::addColumn<QStringList>("tickedAfter");
    QTest::addColumn<QStringList>("shownAfter");

    const QStringList none;
    const QStringList w4{KmWindow, X4};
    // 4x's own untick fails deep inside: Full Screen is ticked and the scale
    // boxes hidden, but neither Full Screen nor Window Mode gets to write.
    QTest::newRow("untick Window Mode with 4x, first write fails")
        << w4 << KmWindow << 0 << none
        << QStringList{"-windowed ", "-scale 1 ", "", ""} << QStringList{KmFull} << none;
    // Full Screen writes before it sets its fragments.
    QTest::newRow("untick Window Mode with 4x, Full Screen's write fails")
        << w4 << KmWindow << 1 << QStringList{"TKL/kmw4=0"}
        << QStringList{"-windowed ", "-scale 1 ", "", ""} << QStringList{KmFull} << none;
    QTest::newRow("untick Window Mode with 4x, last write fails")
        << w4 << KmWindow << 2 << QStringList{"TKL/kmw4=0", "TKL/kmfullscreen=1"}
        << QStringList{"-fullscreen ", " ", "", ""} << QStringList{KmFull} << none;
    QTest::newRow("tick Full Screen, its write fails")
        << none << KmFull << 0 << none
        << QStringList{"", "", "", ""} << QStringList{KmFull} << none;
    QTest::newRow("tick Full Screen with Window Mode, nested write fails")
        << QStringList{KmWindow, X3} << KmFull << 0 << none
        << QStringList{"-windowed ", "-scale 3 ", "", ""} << QStringList{KmFull, X3} << none;
    QTest::newRow("tick Window Mode with Full Screen, nested write fails")
        << QStringList{KmFull} << KmWindow << 0 << none
        << QStringList{" ", " ", "", ""} << QStringList{KmWindow} << none;
    QTest::newRow("tick Window Mode, its write fails")
        << none << KmWindow << 0 << none
        << QStringList{"-windowed ", "-scale 1 ", "", ""} << QStringList{KmWindow} << QStringList{X2, X3, X4};
    // The untick of 2x gets through; 3x's own "1" fails, yet the box stays ticked and its fragment
    // is set.
    QTest::newRow("tick 3x with 2x, own write fails")
        << QStringList{KmWindow, X2} << X3 << 1 << QStringList{"TKL/kmw2=0"}
        << QStringList{"-windowed ", "-scale 3 ", "", ""} << QStringList{KmWindow, X3}
        << QStringList{X2, X3, X4};
}

void TestOptions::editorWriteFailure()
{
    QFETCH(QStringList, before);
    QFETCH(QString, action);
    QFETCH(int, allowed);
    QFETCH(QStringList, writes);
    QFETCH(QStringList, fragments);
    QFETCH(QStringList, tickedAfter);
    QFETCH(QStringList, shownAfter);

    TKL_WORK_DIR(work);
    auto form = makeMainWindow();
    QVERIFY(showPage(*form, form->km));
    clickAll(*form, before);
    DialogRecorder dialogs;
    TKL_CHECKED(failingClick(*form, dialogs, action, allowed, writes));
    QCOMPARE(texts(*form, EditorFields), fragments);
    QCOMPARE(ticked(*form, EditorBoxes), sorted(tickedAfter));
    QCOMPARE(shown(*form, ScaleBoxes), sorted(shownAfter));
    // After the failure, Large must still write and set "-large " in Edit5, with no second dialog.
    TKL_CHECKED(goesOn(*form, dialogs, Large, "TKL/tklarge=1", EditorFields, "-large "));
}

TKL_TEST_MAIN(TestOptions)
#include "tst_options.moc"
