/*
 * Tests the TK file checker page. Each test makes a fresh folder, fills it with empty files or
 * folders, builds the main window there and presses Check Now with the mouse. It then compares
 * Memo2 and Memo3 line by line against fixed texts. Memo2 is replaced by a twelve-line report on
 * every press. Memo3 keeps what it holds and gains one line for each missing file. The expected
 * reports are built by mixing lines of the all-found and all-missing reports.
 */
#include "testsupport.h"
#include "tklmain/tklmain.h"

#include <QDir>
#include <QPlainTextEdit>

namespace {

const QString Memo2Initial = QStringLiteral("Click \"Check Now\" to check if any TK files are missing.");
const QString Memo3Initial = QStringLiteral("Any files that are missing will be listed here.");

// Nine names that make everything count as present. Talvor.dat has a capital T, which the
// lower-case row relies on.
const QStringList AllPresent = {"1st.qst", "2nd.qst", "3rd.qst", "fonts.dat", "sfx.dat",
                                "qst.dat", "kelmer.dat", "Talvor.dat", "alleg42.dll"};

const QStringList AllMissingReport = {
    "Checking Quests Files....",
    "--1st quest not found :(",
    "--2nd Quest not found :(",
    "--3rd Quest not found :(",
    "Checking Data Files....",
    "--Fonts not found :(",
    "--Sound Effects not found :(",
    "--Quest Data not found :(",
    "--Kelmer Quest Data not found :(",
    "--Talvor Data not found :(",
    "Checking for Allegro....",
    "--Allegro not found :(",
};

const QStringList AllFoundReport = {
    "Checking Quests Files....",
    "--1st quest found :)",
    "--2nd Quest found :)",
    "--3rd Quest found :)",
    "Checking Data Files....",
    "--Fonts Data found :)",
    "--Sound Effects Data found :)",
    "--Quest Data found :)",
    "--Kelmer Quest Data found :)",
    "--Talvor Data found :)",
    "Checking for Allegro....",
    "--Allegro found :)",
};

const QStringList AllMissingList = {
    "1st.qst is missing",
    "2nd.qst is missing",
    "3rd.qst is missing",
    "fonts.dat is missing",
    "sfx.dat is missing",
    "qst.dat or tgp.dat(TK 2.10) is missing",
    "kelmer.dat is missing",
    "talvor.dat is missing",
    "Allegro is missing.... It is required for TK to run!",
};

// The report with the given lines (by index into the twelve) taken from the
// other report.
QStringList mixed(const QStringList &base, const QStringList &other, std::initializer_list<int> lines)
{
    // base is copied and the chosen indexes are overwritten from other. For example,
    // mixed(AllFoundReport, AllMissingReport, {5}) is all found except "--Fonts not found :(".
    QStringList report = base;
    for (int line : lines)
        report[line] = other.at(line);
    return report;
}

// An empty memo gives one empty string, not an empty list.
QStringList lines(const QPlainTextEdit *memo) { return memo->toPlainText().split(QLatin1Char('\n')); }

// "name" is an empty file, "name/" a folder.
void populate(const WorkDir &work, const QStringList &entries)
{
    // A failed QVERIFY or write ends only this helper, so callers must go through TKL_CHECKED.
    for (const QString &entry : entries) {
        if (entry.endsWith(QLatin1Char('/')))
            QVERIFY(QDir(work.path()).mkdir(entry.chopped(1)));
        else
            TKL_CHECKED(work.write(entry, QByteArray()));
    }
}

// A real mouse click lands only on a shown page, so tests call showPage first.
void pressCheckNow(TForm1 &form) { QTest::mouseClick(form.Button1, Qt::LeftButton); }

} // namespace

class TestChecker : public QObject {
    Q_OBJECT

private slots:
    void memosBeforeFirstPress();
    void memosAreEditableWrappingText();
    void layout_data();
    void layout();
    void report_data();
    void report();
    void secondPressReplacesReportAndExtendsList();
    void typedText();
    void tabMovesFocus();
};

void TestChecker::memosBeforeFirstPress()
{
    TKL_WORK_DIR(work);
    const auto form = makeMainWindow();
    QCOMPARE(form->Memo2->toPlainText(), Memo2Initial);
    QCOMPARE(form->Memo3->toPlainText(), Memo3Initial);
}

void TestChecker::memosAreEditableWrappingText()
{
    TKL_WORK_DIR(work);
    const auto form = makeMainWindow();
    for (const QPlainTextEdit *memo : {form->Memo2, form->Memo3}) {
        QVERIFY2(!memo->isReadOnly(), qPrintable(memo->objectName()));
        QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    }
}

void TestChecker::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");

    QTest::newRow("Label20") << "Label20" << QRect(8, 9, 93, 20);
    QTest::newRow("Label12") << "Label12" << QRect(8, 27, 320, 13);
    // These rectangles are relative to the tkchecker page, which findChild searches recursively.
    QTest::newRow("Memo2") << "Memo2" << QRect(10, 43, 504, 69);
    QTest::newRow("Memo3") << "Memo3" << QRect(10, 117, 504, 58);
    QTest::newRow("Button1") << "Button1" << QRect(12, 178, 75, 25);
}

void TestChecker::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    TKL_WORK_DIR(work);
    const auto form = makeMainWindow();
    const QWidget *control = form->tkchecker->findChild<QWidget *>(name);
    QVERIFY2(control, qPrintable(name));
    QCOMPARE(control->geometry(), geometry);
    QVERIFY(!control->isHidden());
}

void TestChecker::report_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("report");
    QTest::addColumn<QStringList>("listed");

    QTest::newRow("nothing present") << QStringList() << AllMissingReport << AllMissingList;

    QStringList entries = AllPresent;
    entries.replace(entries.indexOf("fonts.dat"), "fonts.dat/");
    QTest::newRow("folder named fonts.dat")
        << entries << mixed(AllFoundReport, AllMissingReport, {5}) << QStringList{"fonts.dat is missing"};

    // Size and contents are never looked at.
    QTest::newRow("empty 1st.qst only")
        << QStringList{"1st.qst"} << mixed(AllMissingReport, AllFoundReport, {1}) << AllMissingList.mid(1);

    QStringList listed = AllMissingList;
    // Index 5 in the list is the "qst.dat or tgp.dat" line; the matching report line is 7, Quest
    // Data.
    listed.removeAt(5);
    QTest::newRow("tgp.dat stands for qst.dat")
        << QStringList{"tgp.dat"} << mixed(AllMissingReport, AllFoundReport, {7}) << listed;

    listed = AllMissingList;
    // The last line of the list is the Allegro one, and the matching report line is 11.
    listed.removeLast();
    QTest::newRow("alleg41.dll stands for alleg42.dll")
        << QStringList{"alleg41.dll"} << mixed(AllMissingReport, AllFoundReport, {11}) << listed;

    entries = AllPresent;
    entries.replace(entries.indexOf("Talvor.dat"), "talvor.dat");
    QTest::newRow("talvor.dat in lower case")
        << entries << mixed(AllFoundReport, AllMissingReport, {9}) << QStringList{"talvor.dat is missing"};

    QTest::newRow("everything present") << AllPresent << AllFoundReport << QStringList();

    entries = AllPresent;
    entries.removeAll("qst.dat");
    entries.removeAll("alleg42.dll");
    entries << "tgp.dat" << "alleg41.dll";
    // The second names alone are enough for a fully found report and an empty list.
    QTest::newRow("second names only") << entries << AllFoundReport << QStringList();
}

void TestChecker::report()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, report);
    QFETCH(QStringList, listed);
    TKL_WORK_DIR(work);
    TKL_CHECKED(populate(work, entries));
    const auto form = makeMainWindow();
    QVERIFY(showPage(*form, form->tkchecker));

    pressCheckNow(*form);

    QCOMPARE(lines(form->Memo2), report);
    // Missing files are appended after the initial sentence, which stays as Memo3's first line.
    QCOMPARE(lines(form->Memo3), QStringList{Memo3Initial} + listed);
}

void TestChecker::secondPressReplacesReportAndExtendsList()
{
    TKL_WORK_DIR(work);
    QStringList entries = AllPresent;
    entries.removeAll("sfx.dat");
    TKL_CHECKED(populate(work, entries));
    const auto form = makeMainWindow();
    QVERIFY(showPage(*form, form->tkchecker));

    pressCheckNow(*form);
    pressCheckNow(*form);

    // After two presses Memo2 holds one report, not two. Memo3 has the sfx line twice, once for
    // each press.
    QCOMPARE(lines(form->Memo2), mixed(AllFoundReport, AllMissingReport, {6}));
    QCOMPARE(lines(form->Memo3), (QStringList{Memo3Initial, "sfx.dat is missing", "sfx.dat is missing"}));
}

void TestChecker::typedText()
{
    TKL_WORK_DIR(work);
    QStringList entries = AllPresent;
    entries.removeAll("kelmer.dat");
    TKL_CHECKED(populate(work, entries));
    const auto form = makeMainWindow();
    QVERIFY(showPage(*form, form->tkchecker));

    form->Memo2->moveCursor(QTextCursor::End);
    QTest::keyClick(form->Memo2, Qt::Key_Return);
    QTest::keyClicks(form->Memo2, "scratch");
    QCOMPARE(lines(form->Memo2), (QStringList{Memo2Initial, "scratch"}));
    form->Memo3->moveCursor(QTextCursor::End);
    QTest::keyClick(form->Memo3, Qt::Key_Return);
    QTest::keyClicks(form->Memo3, "my note");
    QCOMPARE(lines(form->Memo3), (QStringList{Memo3Initial, "my note"}));

    pressCheckNow(*form);

    // The press throws away the "scratch" line typed into Memo2. The note typed into Memo3 is
    // kept, and the missing-file line comes after it.
    QCOMPARE(lines(form->Memo2), mixed(AllFoundReport, AllMissingReport, {8}));
    QCOMPARE(lines(form->Memo3), (QStringList{Memo3Initial, "my note", "kelmer.dat is missing"}));
}

// A keyboard user reaches "Check Now": Tab moves on instead of going into
// the text, in the order Memo2, Memo3, Button1.
void TestChecker::tabMovesFocus()
{
    TKL_WORK_DIR(work);
    const auto form = makeMainWindow();
    QVERIFY(showPage(*form, form->tkchecker));
    // Keyboard focus reaches only the active window. QTRY_VERIFY waits for the focus event to
    // arrive.
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    form->Memo2->setFocus();
    QTRY_VERIFY(form->Memo2->hasFocus());

    QTest::keyClick(form->Memo2, Qt::Key_Tab);
    QVERIFY(form->Memo3->hasFocus());
    QTest::keyClick(form->Memo3, Qt::Key_Tab);
    QVERIFY(form->Button1->hasFocus());
    QTest::keyClick(form->Button1, Qt::Key_Backtab);
    QVERIFY(form->Memo3->hasFocus());
    QTest::keyClick(form->Memo3, Qt::Key_Backtab);
    QVERIFY(form->Memo2->hasFocus());

    // The text is unchanged, so Tab and Backtab moved focus instead of inserting a character.
    QCOMPARE(form->Memo2->toPlainText(), Memo2Initial);
    QCOMPARE(form->Memo3->toPlainText(), Memo3Initial);
}

TKL_TEST_MAIN(TestChecker)
#include "tst_checker.moc"
