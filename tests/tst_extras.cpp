/*
 * Drives the main window's extras page with real mouse clicks, then checks which boxes end up
 * ticked, what the WriteLog collects, what ov.cfg holds and that no dialog text is recorded. The
 * Groups table feeds the data-driven cases: tickInGroup_data expands it into every tick, from
 * nothing ticked and after each sibling, and writesOf turns a member into its expected writes.
 * Each test sets up its own work folder, DialogRecorder, WriteLog and main window, and shows the
 * extra page. After any setup click it clears log.writes, so only the click under test is
 * compared. The last test checks that Button2 keeps reusing one chooser, Form2: it centres Form2
 * each time it shows it, and leaves it alone while it is up.
 */
#include "testsupport.h"
#include "tklmain/tklmain.h"
#include "tktitle/tktitle.h"

#include <QApplication>
#include <QScreen>

namespace {

// The three exclusive groups in the order they stand on the page, each box
// with its caption and the value it stores under the group's key.
struct Member {
    // Object name passed to box() to find the check box on the form.
    const char *box;
    // Used only to name data rows, such as "Gold, On".
    const char *caption;
    // The value as text, exactly as it must follow '=' in the write log.
    const char *value;
};
// The key is the setting the whole group writes; the members are its mutually exclusive boxes.
struct Group {
    const char *key;
    QList<Member> members;
};
// Order matters: tickedBoxes reports boxes in this order, not in click order. So the row "No,
// Win99" expects CheckBox13 before CheckBox22, although CheckBox22 was clicked first.
const QList<Group> Groups = {
    {"gui_colorset",
     {{"CheckBox2", "Default", "0"},
      {"CheckBox6", "Win98", "1"},
      {"CheckBox13", "Win99", "2"},
      {"CheckBox16", "Blue", "3"},
      {"CheckBox17", "Gold", "667"},
      {"CheckBox23", "Easter Egg", "4104"}}},
    {"heart_beep", {{"CheckBox19", "On", "1"}, {"CheckBox20", "Off", "0"}}},
    {"use_sfx_dat", {{"CheckBox21", "Yes", "1"}, {"CheckBox22", "No", "0"}}},
};

// Asks only the boxes listed in Groups, so a ticked box outside the table is never reported, and
// an empty list means none of the listed ones is ticked.
QStringList tickedBoxes(TForm1 &form)
{
    QStringList ticked;
    for (const Group &group : Groups) {
        for (const Member &member : group.members) {
            if (box(form, QLatin1String(member.box))->isChecked())
                ticked.append(QLatin1String(member.box));
        }
    }
    return ticked;
}

// A real left click, so the box's own click handling runs rather than a direct state change.
void click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

// Counts top-level TForm2 widgets; comparing the count before and after the presses shows whether
// a press made a second chooser. The bool from the cast adds 0 or 1.
int chooserWindows()
{
    int count = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        count += dynamic_cast<TForm2 *>(widget) != nullptr;
    return count;
}

// Within a few pixels: the frame may be rounded either way.
bool centredOnScreen(const QWidget *window)
{
    // Difference between the centre of the window frame and the centre of the screen's available
    // area; a Manhattan length of 4 accepts, for instance, 2 px off on each axis.
    const QPoint offset = window->frameGeometry().center() - window->screen()->availableGeometry().center();
    return offset.manhattanLength() <= 4;
}

// A colour set is written twice, ruvivizo first, then kelmer: colourSet("3") gives
// ruvivizo/gui_colorset=3 followed by kelmer/gui_colorset=3.
QStringList colourSet(const char *value)
{
    return {QStringLiteral("ruvivizo/gui_colorset=%1").arg(value), QStringLiteral("kelmer/gui_colorset=%1").arg(value)};
}

// What ticking a member writes, in order: a colour set goes to the editor too.
QStringList writesOf(const Group &group, const Member &member)
{
    // The keys are C strings, so they are compared by content; only gui_colorset takes the
    // two-section form.
    if (qstrcmp(group.key, "gui_colorset") == 0)
        return colourSet(member.value);
    // Any other group writes once under ruvivizo; heart_beep On gives ruvivizo/heart_beep=1.
    return {QStringLiteral("ruvivizo/%1=%2").arg(QLatin1String(group.key), QLatin1String(member.value))};
}

} // namespace

// Qt Test runs these slots in the order declared; each _data slot fills the rows of the slot that
// follows it.
class TestExtras : public QObject {
    Q_OBJECT

private slots:
    void tickInGroup_data();
    void tickInGroup();
    void untickWritesNothing_data();
    void untickWritesNothing();
    void tickingStoredValueWritesAgain_data();
    void tickingStoredValueWritesAgain();
    void firstColourSetAddsKelmerSection();
    void configureItShowsChooser();
};

void TestExtras::tickInGroup_data()
{
    // An empty "before" means nothing is ticked first.
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("tick");
    QTest::addColumn<QStringList>("ticked");
    QTest::addColumn<QStringList>("writes");

    // Every box from none ticked, and after each other box of its group.
    for (const Group &group : Groups) {
        // Each member gives one row from none plus one row after each other member. The six colour
        // boxes give 6 × 6 = 36 rows and each two-box group gives 2 × 2 = 4, so 44 rows in all
        // before the three cross-group rows.
        for (const Member &tick : group.members) {
            // Only the new box is expected to be ticked, so ticking a sibling must untick the
            // earlier one.
            const QStringList ticked{tick.box};
            QTest::addRow("none, %s", tick.caption) << "" << tick.box << ticked << writesOf(group, tick);
            for (const Member &before : group.members) {
                // The box itself is never its own "before", since a second click on it would
                // untick it.
                if (qstrcmp(before.box, tick.box) != 0)
                    QTest::addRow("%s, %s", before.caption, tick.caption)
                        << before.box << tick.box << ticked << writesOf(group, tick);
            }
        }
    }
    // Groups leave each other alone.
    QTest::newRow("Gold, On") << "CheckBox17" << "CheckBox19" << QStringList{"CheckBox17", "CheckBox19"}
                              << QStringList{"ruvivizo/heart_beep=1"};
    // Ticking in one group leaves the other group's box ticked and writes only for the clicked
    // group.
    QTest::newRow("No, Win99") << "CheckBox22" << "CheckBox13" << QStringList{"CheckBox13", "CheckBox22"} << colourSet("2");
    QTest::newRow("Off, Yes") << "CheckBox20" << "CheckBox21" << QStringList{"CheckBox20", "CheckBox21"}
                              << QStringList{"ruvivizo/use_sfx_dat=1"};
}

void TestExtras::tickInGroup()
{
    QFETCH(QString, before);
    QFETCH(QString, tick);
    QFETCH(QStringList, ticked);
    QFETCH(QStringList, writes);
    TKL_WORK_DIR(work);
    DialogRecorder dialogs;
    WriteLog log;
    const auto form = makeMainWindow();
    QVERIFY(showPage(*form, form->extra));
    // The setup click must leave exactly that one box ticked before the click under test.
    if (!before.isEmpty()) {
        click(box(*form, before));
        QCOMPARE(tickedBoxes(*form), QStringList{before});
    }
    // Drops the setup click's writes so the comparison covers only the tick.
    log.writes.clear();

    click(box(*form, tick));

    QCOMPARE(tickedBoxes(*form), ticked);
    QCOMPARE(log.writes, writes);
    QVERIFY2(dialogs.texts.isEmpty(), qPrintable(dialogs.texts.join(QLatin1Char('|'))));
}

void TestExtras::untickWritesNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("stored");

    // "stored" is what a first tick writes; Gold puts gui_colorset in both sections, with a blank
    // line between them.
    QTest::newRow("On") << "CheckBox19" << QByteArray("[ruvivizo]\r\nheart_beep=1\r\n");
    QTest::newRow("Gold") << "CheckBox17" << QByteArray("[ruvivizo]\r\ngui_colorset=667\r\n\r\n[kelmer]\r\ngui_colorset=667\r\n");
    QTest::newRow("No") << "CheckBox22" << QByteArray("[ruvivizo]\r\nuse_sfx_dat=0\r\n");
}

void TestExtras::untickWritesNothing()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, stored);
    TKL_WORK_DIR(work);
    DialogRecorder dialogs;
    WriteLog log;
    const auto form = makeMainWindow();
    QVERIFY(showPage(*form, form->extra));
    click(box(*form, name));
    // Proves the first tick reached the disk, so an unchanged file after the untick means nothing
    // was rewritten.
    QCOMPARE(work.read("ov.cfg"), stored);
    log.writes.clear();

    // A second click on the same box unticks it; this must neither log a write nor change the
    // file.
    click(box(*form, name));

    QCOMPARE(tickedBoxes(*form), QStringList());
    QCOMPARE(log.writes, QStringList());
    QCOMPARE(work.read("ov.cfg"), stored);
    QVERIFY(dialogs.texts.isEmpty());
}

void TestExtras::tickingStoredValueWritesAgain_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QStringList>("writes");

    // The file already holds the box's value, yet the click must still log the writes while the
    // file bytes come out identical.
    QTest::newRow("On") << "CheckBox19" << QByteArray("[ruvivizo]\r\nheart_beep=1\r\n") << QStringList{"ruvivizo/heart_beep=1"};
    QTest::newRow("Gold") << "CheckBox17"
                          << QByteArray("[ruvivizo]\r\ngui_colorset=667\r\n\r\n[kelmer]\r\ngui_colorset=667\r\n")
                          << colourSet("667");
}

void TestExtras::tickingStoredValueWritesAgain()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, stored);
    QFETCH(QStringList, writes);
    TKL_WORK_DIR(work);
    // Written before the window is made, so start-up reads this content.
    TKL_CHECKED(work.write("ov.cfg", stored));
    DialogRecorder dialogs;
    WriteLog log;
    const auto form = makeMainWindow();
    QVERIFY(showPage(*form, form->extra));

    click(box(*form, name));

    QCOMPARE(log.writes, writes);
    QCOMPARE(work.read("ov.cfg"), stored);
    QVERIFY(dialogs.texts.isEmpty());
}

void TestExtras::firstColourSetAddsKelmerSection()
{
    TKL_WORK_DIR(work);
    TKL_CHECKED(work.write("ov.cfg", "[TKL]\r\ntkfast=1\r\n\r\n[ruvivizo]\r\ntitle=1\r\n"));
    DialogRecorder dialogs;
    const auto form = makeMainWindow();
    QVERIFY(showPage(*form, form->extra));

    // CheckBox16 (Blue, value 3) appends gui_colorset=3 after title=1 in the existing ruvivizo
    // section and adds a kelmer section at the end; the TKL section stays as it was.
    click(form->CheckBox16);

    QCOMPARE(work.read("ov.cfg"),
             QByteArray("[TKL]\r\ntkfast=1\r\n\r\n[ruvivizo]\r\ntitle=1\r\ngui_colorset=3\r\n\r\n[kelmer]\r\ngui_colorset=3\r\n"));
    QVERIFY(dialogs.texts.isEmpty());
}

void TestExtras::configureItShowsChooser()
{
    TKL_WORK_DIR(work);
    DialogRecorder dialogs;
    WriteLog log;
    const auto form = makeMainWindow();
    // Form2 exists, hidden, before any press, so the presses below only show it.
    QVERIFY(Form2);
    QVERIFY(Form2->isHidden());
    QVERIFY(showPage(*form, form->extra));
    // Baseline for the later checks that no second chooser appears.
    const int windows = chooserWindows();

    click(form->Button2);
    QVERIFY(Form2->isVisible());
    // The position is judged only once the window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(Form2));
    QVERIFY2(centredOnScreen(Form2), qPrintable(QStringLiteral("at %1,%2").arg(Form2->x()).arg(Form2->y())));

    // A press while it is up must neither move it back, nor pull it forward.
    const QPoint moved = Form2->pos() + QPoint(37, 23);
    Form2->move(moved);
    // With the main window active, a press that raised Form2 would change the active window.
    form->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), form.get());
    click(form->Button2);
    // Lets any event queued by the click take effect before the checks.
    QCoreApplication::processEvents();
    QVERIFY(Form2->isVisible());
    QCOMPARE(Form2->pos(), moved);
    QCOMPARE(QApplication::activeWindow(), form.get());
    QCOMPARE(chooserWindows(), windows);

    // Closing only hides it; the next press brings the same window back, centred.
    Form2->close();
    QVERIFY(Form2->isHidden());
    click(form->Button2);
    QVERIFY(Form2->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(Form2));
    QVERIFY2(centredOnScreen(Form2), qPrintable(QStringLiteral("at %1,%2").arg(Form2->x()).arg(Form2->y())));
    QCOMPARE(chooserWindows(), windows);

    // Nothing in this test may write a setting.
    QCOMPARE(log.writes, QStringList());
    QVERIFY(dialogs.texts.isEmpty());
    // Leaves Form2 hidden for whatever runs next.
    Form2->close();
}

TKL_TEST_MAIN(TestExtras)
#include "tst_extras.moc"
