#include "testsupport.h"
#include "tklmain/tklmain.h"
#include "tktitle/tktitle.h"

#include <QApplication>
#include <QScreen>

namespace {

// In the order they stand on the page.
const QStringList ExtrasBoxes = {"CheckBox2",  "CheckBox6",  "CheckBox13", "CheckBox16", "CheckBox17",
                                 "CheckBox23", "CheckBox19", "CheckBox20", "CheckBox21", "CheckBox22"};

TCheckBox *box(TForm1 &form, const QString &name)
{
    auto *found = form.extra->findChild<TCheckBox *>(name);
    if (!found)
        qFatal("no box %s on the extras page", qPrintable(name));
    return found;
}

QStringList tickedBoxes(TForm1 &form)
{
    QStringList ticked;
    for (const QString &name : ExtrasBoxes) {
        if (box(form, name)->isChecked())
            ticked.append(name);
    }
    return ticked;
}

void showExtras(TForm1 &form)
{
    form.about->hide();
    form.extra->show();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
}

void click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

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
    const QPoint offset = window->frameGeometry().center() - window->screen()->availableGeometry().center();
    return offset.manhattanLength() <= 4;
}

QStringList colourSet(const char *value)
{
    return {QStringLiteral("ruvivizo/gui_colorset=%1").arg(value), QStringLiteral("kelmer/gui_colorset=%1").arg(value)};
}

} // namespace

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
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("tick");
    QTest::addColumn<QStringList>("ticked");
    QTest::addColumn<QStringList>("writes");

    QTest::newRow("none, Default") << "" << "CheckBox2" << QStringList{"CheckBox2"} << colourSet("0");
    QTest::newRow("Default, Gold") << "CheckBox2" << "CheckBox17" << QStringList{"CheckBox17"} << colourSet("667");
    QTest::newRow("Easter Egg, Win98") << "CheckBox23" << "CheckBox6" << QStringList{"CheckBox6"} << colourSet("1");
    QTest::newRow("Blue, Win99") << "CheckBox16" << "CheckBox13" << QStringList{"CheckBox13"} << colourSet("2");
    QTest::newRow("Gold, Blue") << "CheckBox17" << "CheckBox16" << QStringList{"CheckBox16"} << colourSet("3");
    QTest::newRow("Win99, Easter Egg") << "CheckBox13" << "CheckBox23" << QStringList{"CheckBox23"} << colourSet("4104");
    QTest::newRow("Win98, Default") << "CheckBox6" << "CheckBox2" << QStringList{"CheckBox2"} << colourSet("0");
    QTest::newRow("none, On") << "" << "CheckBox19" << QStringList{"CheckBox19"} << QStringList{"ruvivizo/heart_beep=1"};
    QTest::newRow("On, Off") << "CheckBox19" << "CheckBox20" << QStringList{"CheckBox20"} << QStringList{"ruvivizo/heart_beep=0"};
    QTest::newRow("Off, On") << "CheckBox20" << "CheckBox19" << QStringList{"CheckBox19"} << QStringList{"ruvivizo/heart_beep=1"};
    QTest::newRow("none, No") << "" << "CheckBox22" << QStringList{"CheckBox22"} << QStringList{"ruvivizo/use_sfx_dat=0"};
    QTest::newRow("No, Yes") << "CheckBox22" << "CheckBox21" << QStringList{"CheckBox21"} << QStringList{"ruvivizo/use_sfx_dat=1"};
    QTest::newRow("Yes, No") << "CheckBox21" << "CheckBox22" << QStringList{"CheckBox22"} << QStringList{"ruvivizo/use_sfx_dat=0"};
    // Groups leave each other alone.
    QTest::newRow("Gold, On") << "CheckBox17" << "CheckBox19" << QStringList{"CheckBox17", "CheckBox19"}
                              << QStringList{"ruvivizo/heart_beep=1"};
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
    WorkDir work;
    DialogRecorder dialogs;
    WriteLog log;
    const auto form = makeMainWindow();
    showExtras(*form);
    if (!before.isEmpty()) {
        click(box(*form, before));
        QCOMPARE(tickedBoxes(*form), QStringList{before});
    }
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

    QTest::newRow("On") << "CheckBox19" << QByteArray("[ruvivizo]\r\nheart_beep=1\r\n");
    QTest::newRow("Gold") << "CheckBox17" << QByteArray("[ruvivizo]\r\ngui_colorset=667\r\n\r\n[kelmer]\r\ngui_colorset=667\r\n");
    QTest::newRow("No") << "CheckBox22" << QByteArray("[ruvivizo]\r\nuse_sfx_dat=0\r\n");
}

void TestExtras::untickWritesNothing()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, stored);
    WorkDir work;
    DialogRecorder dialogs;
    WriteLog log;
    const auto form = makeMainWindow();
    showExtras(*form);
    click(box(*form, name));
    QCOMPARE(work.read("ov.cfg"), stored);
    log.writes.clear();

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
    WorkDir work;
    work.write("ov.cfg", stored);
    DialogRecorder dialogs;
    WriteLog log;
    const auto form = makeMainWindow();
    showExtras(*form);

    click(box(*form, name));

    QCOMPARE(log.writes, writes);
    QCOMPARE(work.read("ov.cfg"), stored);
    QVERIFY(dialogs.texts.isEmpty());
}

void TestExtras::firstColourSetAddsKelmerSection()
{
    WorkDir work;
    work.write("ov.cfg", "[TKL]\r\ntkfast=1\r\n\r\n[ruvivizo]\r\ntitle=1\r\n");
    DialogRecorder dialogs;
    const auto form = makeMainWindow();
    showExtras(*form);

    click(form->CheckBox16);

    QCOMPARE(work.read("ov.cfg"),
             QByteArray("[TKL]\r\ntkfast=1\r\n\r\n[ruvivizo]\r\ntitle=1\r\ngui_colorset=3\r\n\r\n[kelmer]\r\ngui_colorset=3\r\n"));
    QVERIFY(dialogs.texts.isEmpty());
}

void TestExtras::configureItShowsChooser()
{
    WorkDir work;
    DialogRecorder dialogs;
    WriteLog log;
    const auto form = makeMainWindow();
    QVERIFY(Form2);
    QVERIFY(Form2->isHidden());
    showExtras(*form);
    const int windows = chooserWindows();

    click(form->Button2);
    QVERIFY(Form2->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(Form2));
    QVERIFY2(centredOnScreen(Form2), qPrintable(QStringLiteral("at %1,%2").arg(Form2->x()).arg(Form2->y())));

    // A press while it is up must neither move it back, nor pull it forward.
    const QPoint moved = Form2->pos() + QPoint(37, 23);
    Form2->move(moved);
    form->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), form.get());
    click(form->Button2);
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

    QCOMPARE(log.writes, QStringList());
    QVERIFY(dialogs.texts.isEmpty());
    Form2->close();
}

TKL_TEST_MAIN(TestExtras)
#include "tst_extras.moc"
