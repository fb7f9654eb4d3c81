// The navigation tree: which page a selection shows.

#include "testsupport.h"

#include "tklmain/tklmain.h"

namespace {

// Clicks the centre of the item's row in the viewport, as a user would. An item whose parent is
// collapsed or that is scrolled off has an invalid rectangle, and the click fails instead of
// landing elsewhere.
void clickNode(TForm1 *form, int index)
{
    QTreeWidgetItem *item = form->TreeView1->Items(index);
    QVERIFY(item);
    const QRect rect = form->TreeView1->visualItemRect(item);
    QVERIFY2(rect.isValid(), "node not on screen");
    QTest::mouseClick(form->TreeView1->viewport(), Qt::LeftButton, {}, rect.center());
}

// Counts the runs of the tree's change event.
void countChanges(TForm1 *form, int &runs)
{
    // Keeps the form's own handler and wraps it, so the page switching still runs while each call
    // is counted. `runs` is held by reference, so it must outlive every later change event.
    const auto change = form->TreeView1->OnChange;
    form->TreeView1->OnChange = [change, &runs] {
        ++runs;
        change();
    };
}

} // namespace

class TestNavigation : public QObject {
    Q_OBJECT

private slots:
    void items()
    {
        TKL_WORK_DIR(dir);
        auto form = makeMainWindow();
        const QStringList captions = {QStringLiteral("Welcome"), QStringLiteral("TK Player"), QStringLiteral("Title Screen"),
                                      QStringLiteral("Kelmer"), QStringLiteral("Extra Options"), QStringLiteral("TK Checker"),
                                      QStringLiteral("Launch!!")};
        for (int i = 0; i < captions.size(); ++i)
            QCOMPARE(form->TreeView1->Items(i)->text(0), captions.at(i));
        // Seven items but six top-level ones, because Items(2) is a child of Items(1).
        QCOMPARE(form->TreeView1->topLevelItemCount(), 6);
        // Node 1 starts expanded, so its child has a row on screen and can be clicked.
        QVERIFY(form->TreeView1->Items(1)->isExpanded());
        QCOMPARE(form->TreeView1->Items(2)->parent(), form->TreeView1->Items(1));
    }

    void startsOnWelcomeWithNothingSelected()
    {
        TKL_WORK_DIR(dir);
        auto form = makeMainWindow();
        int runs = 0;
        countChanges(form.get(), runs);
        QStringList selections;
        // Records every selection in the order the tree reports them. A selection made while
        // showing or focusing would appear ahead of the user's click.
        connect(form->TreeView1, &QTreeWidget::itemSelectionChanged, form.get(), [&] {
            for (QTreeWidgetItem *item : form->TreeView1->selectedItems())
                selections << item->text(0);
        });
        form->Show();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QCOMPARE(QApplication::focusWidget(), form->TreeView1);
        QVERIFY(form->TreeView1->selectedItems().isEmpty());
        QCOMPARE(visiblePages(*form), QStringLiteral("about"));

        // The first selection anyone sees is the user's own: nothing that
        // the showing and the focus set off came before it.
        TKL_CHECKED(clickNode(form.get(), 3));
        QTRY_COMPARE(visiblePages(*form), QStringLiteral("km"));
        QCOMPARE(selections, QStringList{QStringLiteral("Kelmer")});
        QCOMPARE(runs, 1);
    }

    // Clicks in order; the page shown after the last one settles.
    void selection_data()
    {
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<bool>("collapsePlayer");
        QTest::addColumn<QString>("page");
        QTest::newRow("Welcome") << QList<int>{0} << false << "about";
        QTest::newRow("TK Player") << QList<int>{1} << false << "tk";
        QTest::newRow("Kelmer") << QList<int>{3} << false << "km";
        QTest::newRow("Extra Options") << QList<int>{4} << false << "extra";
        QTest::newRow("TK Checker") << QList<int>{5} << false << "tkchecker";
        QTest::newRow("Launch!!") << QList<int>{6} << false << "launch";
        // Node 2 alone does not switch pages: the window stays on about, and after node 1 it stays
        // on tk.
        QTest::newRow("Title Screen first") << QList<int>{2} << false << "about";
        QTest::newRow("TK Player, then Title Screen") << QList<int>{1, 2} << false << "tk";
        QTest::newRow("then Kelmer") << QList<int>{1, 2, 3} << false << "km";
        QTest::newRow("back to Welcome") << QList<int>{6, 0} << false << "about";
        QTest::newRow("re-selecting") << QList<int>{4, 4} << false << "extra";
        // With node 1 collapsed, Items(3) and Items(6) still name the same nodes, and their clicks
        // still reach their pages.
        QTest::newRow("collapsed, Kelmer") << QList<int>{3} << true << "km";
        QTest::newRow("collapsed, Launch!!") << QList<int>{6} << true << "launch";
    }
    void selection()
    {
        QFETCH(QList<int>, clicks);
        QFETCH(bool, collapsePlayer);
        QFETCH(QString, page);
        TKL_WORK_DIR(dir);
        auto form = makeMainWindow();
        form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        if (collapsePlayer)
            form->TreeView1->Items(1)->setExpanded(false);
        // Each click that changes the selection is let through to its change
        // event before the next, as a person's clicks would be.
        int runs = 0;
        countChanges(form.get(), runs);
        for (int index : clicks) {
            QTreeWidgetItem *node = form->TreeView1->Items(index);
            QVERIFY(node);
            // Clicking a node that is already selected changes nothing, so for that click no
            // change event is awaited.
            const bool changes = !node->isSelected();
            TKL_CHECKED(clickNode(form.get(), index));
            if (changes) {
                // Waits for the first run, then demands exactly one, so a click that set off two
                // changes fails.
                QTRY_VERIFY(runs > 0);
                QCOMPARE(runs, 1);
            }
            runs = 0;
        }
        QCOMPARE(visiblePages(*form), page);
    }

    // An arrow key held down: the page of the last node shows.
    void quickSuccessiveChanges()
    {
        TKL_WORK_DIR(dir);
        auto form = makeMainWindow();
        form->Show();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        int runs = 0;
        countChanges(form.get(), runs);
        TKL_CHECKED(clickNode(form.get(), 0));
        QTRY_COMPARE(runs, 1);
        // From node 0, six presses of Down step through nodes 1 to 6 with node 1 expanded. The
        // count rises only from 1 to 2, so quick presses lead to one change event, for the last
        // node.
        for (int i = 0; i < 6; ++i)
            QTest::keyClick(form->TreeView1, Qt::Key_Down);
        QTRY_COMPARE(visiblePages(*form), QStringLiteral("launch"));
        QCOMPARE(runs, 2);
        // One more key: its change comes after any the six were still owed.
        QTest::keyClick(form->TreeView1, Qt::Key_Up);
        QTRY_COMPARE(visiblePages(*form), QStringLiteral("tkchecker"));
        QCOMPARE(runs, 3);
    }

    void pagesKeepTheirState()
    {
        TKL_WORK_DIR(dir);
        auto form = makeMainWindow();
        form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        TKL_CHECKED(clickNode(form.get(), 1));
        QTRY_COMPARE(visiblePages(*form), QStringLiteral("tk"));
        // The box is ticked on the tk page, the window switches to km and back, and the box must
        // still be ticked.
        form->CheckBox5->click();
        TKL_CHECKED(clickNode(form.get(), 3));
        QTRY_COMPARE(visiblePages(*form), QStringLiteral("km"));
        TKL_CHECKED(clickNode(form.get(), 1));
        QTRY_COMPARE(visiblePages(*form), QStringLiteral("tk"));
        QVERIFY(form->CheckBox5->Checked());
    }
};

TKL_TEST_MAIN(TestNavigation)
#include "tst_navigation.moc"
