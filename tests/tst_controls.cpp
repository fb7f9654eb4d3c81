// The control behaviour every handler relies on: check boxes whose change
// handler runs nested only on a real change, the tree's settled change event,
// windows that Show() leaves alone, and failures that end nested handlers and
// reach the error dialog once.

#include "testsupport.h"

#include "tcheckbox.h"
#include "tform.h"
#include "ttreeview.h"

#include <QLineEdit>
#include <QTreeWidgetItemIterator>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Two boxes where A's handler ticks B and then records a step of its own.
struct Pair {
    // a and b are children of window, which owns them. They are constructed in declaration order
    // after it.
    QWidget window;
    TCheckBox *a = new TCheckBox(&window);
    TCheckBox *b = new TCheckBox(&window);
    QStringList steps;
    bool bFails = false;

    Pair()
    {
        // B is ticked inside A's handler. "A after B" is logged only after B's handler has
        // returned, which shows that B's handler runs nested, before setChecked returns.
        a->OnChange = [this] {
            steps << QStringLiteral("A:%1").arg(a->Checked());
            if (a->Checked()) {
                b->setChecked(true);
                steps << QStringLiteral("A after B");
            }
        };
        b->OnChange = [this] {
            steps << QStringLiteral("B:%1 sees A:%2").arg(b->Checked()).arg(a->Checked());
            if (bFails)
                throw EPlatformError(QStringLiteral("Unable to create file \"ov.cfg\""));
        };
    }
};

// Items counts rows in tree order, including children of collapsed nodes.
QTreeWidgetItem *node(TTreeView *tree, int index) { return tree->Items(index); }

void buildTree(TTreeView *tree)
{
    const QStringList top = {QStringLiteral("Welcome"), QStringLiteral("TK Player"), QStringLiteral("Kelmer"),
                             QStringLiteral("Extra Options")};
    for (const QString &caption : top)
        tree->addTopLevelItem(new QTreeWidgetItem(QStringList{caption}));
    // This gives the index order Welcome, TK Player, Title Screen, Kelmer, Extra Options.
    tree->topLevelItem(1)->addChild(new QTreeWidgetItem(QStringList{QStringLiteral("Title Screen")}));
}

} // namespace

class TestControls : public QObject {
    Q_OBJECT

private slots:
    void checkBoxSetter()
    {
        Pair p;
        p.b->setChecked(false);
        QVERIFY2(p.steps.isEmpty(), "setting the state a box has must run nothing");

        p.a->setChecked(true);
        QCOMPARE(p.steps, (QStringList{QStringLiteral("A:1"), QStringLiteral("B:1 sees A:1"), QStringLiteral("A after B")}));

        p.steps.clear();
        p.a->setChecked(true);
        p.b->setChecked(true);
        // Both boxes are already ticked, so neither handler runs.
        QVERIFY(p.steps.isEmpty());

        p.a->setChecked(false);
        // Unticking A does not untick B, and B's handler does not run.
        QCOMPARE(p.steps, QStringList{QStringLiteral("A:0")});
        QVERIFY(p.b->Checked());
    }

    void userClickRunsHandlerOnce()
    {
        Pair p;
        p.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p.window));
        p.b->setGeometry(0, 0, 80, 13);
        // The box is given a known size so that the point (6, 6) lies inside it.
        QTest::mouseClick(p.b, Qt::LeftButton, {}, QPoint(6, 6));
        QCOMPARE(p.steps, QStringList{QStringLiteral("B:1 sees A:0")});
        p.steps.clear();
        p.b->setFocus();
        QTest::keyClick(p.b, Qt::Key_Space);
        // Space unticks B again, and its handler runs once, with A still unticked.
        QCOMPARE(p.steps, QStringList{QStringLiteral("B:0 sees A:0")});
    }

    void nestedFailureEndsEveryHandler()
    {
        Pair p;
        p.bFails = true;
        DialogRecorder dialogs;
        p.a->click();
        // The failure in B unwinds A's handler too, so "A after B" is missing.
        QCOMPARE(p.steps, (QStringList{QStringLiteral("A:1"), QStringLiteral("B:1 sees A:1")}));
        QVERIFY2(p.a->Checked() && p.b->Checked(), "what was done before the failure stays done");
        QCOMPARE(dialogs.captions, QStringList{QStringLiteral("TK Launcher")});
        QCOMPARE(dialogs.texts.size(), 1);
        QCOMPARE(dialogs.texts.first(), failureDialog(QStringLiteral("Unable to create file \"ov.cfg\".")));

        // OK: the next event is handled as usual.
        p.steps.clear();
        p.bFails = false;
        p.a->click();
        p.a->click();
        // The first click only unticks A. On the second, B is already ticked, so its handler does
        // not run and no "B:" step appears.
        QCOMPARE(p.steps, (QStringList{QStringLiteral("A:0"), QStringLiteral("A:1"), QStringLiteral("A after B")}));
        QCOMPARE(dialogs.texts.size(), 1);
    }

    void failureFromCodeTravelsToCaller()
    {
        Pair p;
        p.bFails = true;
        DialogRecorder dialogs;
        // When the change comes from code rather than a Qt event, no guard catches the exception,
        // so it reaches this call.
        QVERIFY_THROWS_EXCEPTION(EPlatformError, p.a->setChecked(true));
        QVERIFY2(dialogs.texts.isEmpty(), "only the guard at the Qt boundary shows the dialog");
    }

    // A failure while the dialog for another one is up ends the program at
    // once with exit code 0.
    void failureWhileHandlingOne()
    {
        // The fork keeps the expected exit from ending the test runner. The child reaches _exit(3)
        // only if guarded returns, and status 3 would fail the comparison below.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            TApplication::setDialogSeam([](const QString &, const QString &, TApplication::Buttons) {
                TApplication::guarded([] { throw EPlatformError(QStringLiteral("second")); });
                return TApplication::Answer::Ok;
            });
            TApplication::guarded([] { throw EPlatformError(QStringLiteral("first")); });
            ::_exit(3);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    void editKeepsTextExactly()
    {
        QLineEdit edit;
        // Leading, trailing and lone blanks are kept exactly as set.
        for (const QString &text : {QStringLiteral("-windowed "), QStringLiteral(" "), QStringLiteral("-res 640 480 big ")}) {
            edit.setText(text);
            QCOMPARE(edit.text(), text);
        }
    }

    void treeIndexesCountCollapsedChildren()
    {
        TTreeView tree;
        buildTree(&tree);
        tree.topLevelItem(1)->setExpanded(false);
        const QStringList expected = {QStringLiteral("Welcome"), QStringLiteral("TK Player"), QStringLiteral("Title Screen"),
                                      QStringLiteral("Kelmer"), QStringLiteral("Extra Options")};
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(node(&tree, i)->text(0), expected.at(i));
        // Five rows exist, so index 5 gives null.
        QCOMPARE(node(&tree, expected.size()), nullptr);
        QCOMPARE(tree.visualItemRect(node(&tree, 0)).height(), TTreeView::ItemHeight);
    }

    void treeHidesSelectionWithoutFocus()
    {
        TTreeView tree;
        const QPalette colours = tree.palette();
        // With the inactive highlight the same colour as the base, the selection cannot be seen
        // without focus.
        QCOMPARE(colours.color(QPalette::Inactive, QPalette::Highlight), colours.color(QPalette::Inactive, QPalette::Base));
        QVERIFY(colours.color(QPalette::Active, QPalette::Highlight) != colours.color(QPalette::Active, QPalette::Base));
    }

    void treeChangeEventSettles()
    {
        TTreeView tree;
        buildTree(&tree);
        QStringList events;
        const auto selectedCaption = [&] {
            const auto selected = tree.selectedItems();
            return selected.isEmpty() ? QString() : selected.first()->text(0);
        };
        tree.OnChange = [&] { events << selectedCaption(); };
        // Every selection change as it happens, before the event merges them.
        QStringList selections;
        // itemSelectionChanged fires on every change, while OnChange is expected to fire once
        // after they settle.
        connect(&tree, &QTreeWidget::itemSelectionChanged, &tree, [&] { selections << selectedCaption(); });
        tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tree));

        tree.setFocus();
        tree.expandAll();
        tree.collapseAll();
        tree.expandAll();
        QVERIFY(tree.selectedItems().isEmpty());

        // Quick changes, one event with the last selection; the changes
        // before it are only the three made here, so focus, expanding and
        // collapsing selected nothing.
        tree.setCurrentItem(node(&tree, 0));
        tree.setCurrentItem(node(&tree, 3));
        tree.setCurrentItem(node(&tree, 1));
        // OnChange has not run yet, which shows it is deferred; QTRY_COMPARE waits for it.
        QVERIFY(events.isEmpty());
        QTRY_COMPARE(events, QStringList{QStringLiteral("TK Player")});
        QCOMPARE(selections, (QStringList{QStringLiteral("Welcome"), QStringLiteral("Kelmer"), QStringLiteral("TK Player")}));
        QCOMPARE(tree.selectedItems().size(), 1);

        // Clicking the node that is selected already raises nothing. No later
        // event can show it: a change owed would merge with the next one, so
        // this waits out the 1 ms timer instead.
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(node(&tree, 1)).center());
        // 20 ms is far longer than the 1 ms timer, so an event owed would have arrived by now.
        QTest::qWait(20);
        QCOMPARE(events.size(), 1);

        // A click on another node.
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(node(&tree, 3)).center());
        QTRY_COMPARE(events.size(), 2);
        QCOMPARE(events.last(), QStringLiteral("Kelmer"));
    }

    // Fusion alone leaves the branch column blank.
    void treeDrawsLinesAndButtons()
    {
        TTreeView tree;
        buildTree(&tree);
        tree.expandAll();
        tree.resize(121, 100);
        tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tree));
        // ink counts pixels that differ from the base colour in a strip as wide as one
        // indentation, starting at x = left, within part of a row.
        const QRgb blank = tree.palette().color(QPalette::Base).rgb();
        const int column = tree.indentation();
        const auto ink = [&](const QImage &image, int index, int left, int top, int height) {
            const QRect row = tree.visualItemRect(node(&tree, index));
            int count = 0;
            for (int y = row.top() + top; y < row.top() + top + height; ++y) {
                for (int x = left; x < left + column; ++x)
                    count += image.pixel(x, y) != blank;
            }
            return count;
        };
        const int half = TTreeView::ItemHeight / 2;
        QImage image = tree.viewport()->grab().toImage();
        QVERIFY2(ink(image, 0, 0, 0, TTreeView::ItemHeight) > 0, "the first top-level node has its line");
        // The top level's line runs past the child to "Kelmer", both halves.
        QVERIFY(ink(image, 2, 0, 0, half) > 0);
        // The lower half begins one pixel below the middle so that the row's horizontal branch is
        // left out.
        QVERIFY(ink(image, 2, 0, half + 1, TTreeView::ItemHeight - half - 1) > 0);
        QVERIFY2(ink(image, 2, column, 0, TTreeView::ItemHeight) > 0, "the child has its own line");
        // Row 4 is the last node, so no line continues below its middle.
        QCOMPARE(ink(image, 4, 0, half + 1, TTreeView::ItemHeight - half - 1), 0); // none past the last node

        // The button of "TK Player": a minus while it is open, a plus once
        // it is shut. The box's inside holds the sign and nothing else.
        const QRgb sign = tree.palette().color(QPalette::Text).rgb();
        const auto signOf = [&](const QImage &image) {
            // The button sits in the middle of the first indentation column and of TK Player's
            // row; a 7×7 square around it is read.
            const QPoint centre(column / 2, tree.visualItemRect(node(&tree, 1)).top() + half);
            QString drawn;
            for (int y = -3; y <= 3; ++y) {
                for (int x = -3; x <= 3; ++x)
                    drawn += image.pixel(centre + QPoint(x, y)) == sign ? QLatin1Char('#') : QLatin1Char('.');
                drawn += QLatin1Char('\n');
            }
            return drawn;
        };
        const QString minus = QStringLiteral(".......\n"
                                             ".......\n"
                                             ".......\n"
                                             ".#####.\n"
                                             ".......\n"
                                             ".......\n"
                                             ".......\n");
        const QString plus = QStringLiteral(".......\n"
                                            "...#...\n"
                                            "...#...\n"
                                            ".#####.\n"
                                            "...#...\n"
                                            "...#...\n"
                                            ".......\n");
        QCOMPARE(signOf(image), minus);
        tree.collapseItem(node(&tree, 1));
        image = tree.viewport()->grab().toImage();
        QCOMPARE(signOf(image), plus);
        // A collapsed TK Player draws a plus, which has more ink than the Welcome row, which has
        // no button.
        QVERIFY(ink(image, 1, 0, 0, TTreeView::ItemHeight) > ink(image, 0, 0, 0, TTreeView::ItemHeight));
    }

    void showLeavesVisibleWindowAlone()
    {
        TForm form;
        form.resize(200, 100);
        form.Show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QPoint centred = form.pos();
        const QRect area = form.screen()->availableGeometry();
        // Show() centres a new window; the horizontal tolerance is 2 pixels.
        QVERIFY(qAbs(form.geometry().center().x() - area.center().x()) <= 2);
        form.move(centred + QPoint(40, 30));
        const QPoint moved = form.pos();
        form.Show();
        // A second Show() on a visible window keeps the position it was moved to.
        QCOMPARE(form.pos(), moved);
        // Hidden and shown again: centred again.
        form.hide();
        form.Show();
        QCOMPARE(form.pos(), centred);
    }
};

TKL_TEST_MAIN(TestControls)
#include "tst_controls.moc"
