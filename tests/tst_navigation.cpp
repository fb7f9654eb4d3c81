// The navigation tree: which page a selection shows.

#include "testsupport.h"

#include "tklmain/tklmain.h"

namespace {

QString visiblePages(TForm1 *form)
{
    QStringList shown;
    for (QWidget *page : {static_cast<QWidget *>(form->about), static_cast<QWidget *>(form->tk),
                          static_cast<QWidget *>(form->km), static_cast<QWidget *>(form->tkchecker),
                          static_cast<QWidget *>(form->extra), static_cast<QWidget *>(form->launch)}) {
        if (!page->isHidden())
            shown << page->objectName();
    }
    return shown.join(QLatin1Char(','));
}

void clickNode(TForm1 *form, int index)
{
    QTreeWidgetItem *item = form->TreeView1->Items(index);
    QVERIFY(item);
    const QRect rect = form->TreeView1->visualItemRect(item);
    QVERIFY2(rect.isValid(), "node not on screen");
    QTest::mouseClick(form->TreeView1->viewport(), Qt::LeftButton, {}, rect.center());
}

} // namespace

class TestNavigation : public QObject {
    Q_OBJECT

private slots:
    void items()
    {
        WorkDir dir;
        auto form = makeMainWindow();
        const QStringList captions = {QStringLiteral("Welcome"), QStringLiteral("TK Player"), QStringLiteral("Title Screen"),
                                      QStringLiteral("Kelmer"), QStringLiteral("Extra Options"), QStringLiteral("TK Checker"),
                                      QStringLiteral("Launch!!")};
        for (int i = 0; i < captions.size(); ++i)
            QCOMPARE(form->TreeView1->Items(i)->text(0), captions.at(i));
        QCOMPARE(form->TreeView1->topLevelItemCount(), 6);
        QVERIFY(form->TreeView1->Items(1)->isExpanded());
        QCOMPARE(form->TreeView1->Items(2)->parent(), form->TreeView1->Items(1));
    }

    void startsOnWelcomeWithNothingSelected()
    {
        WorkDir dir;
        auto form = makeMainWindow();
        form->Show();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QCOMPARE(QApplication::focusWidget(), form->TreeView1);
        QTest::qWait(20);
        QVERIFY(form->TreeView1->selectedItems().isEmpty());
        QCOMPARE(visiblePages(form.get()), QStringLiteral("about"));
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
        QTest::newRow("Title Screen first") << QList<int>{2} << false << "about";
        QTest::newRow("TK Player, then Title Screen") << QList<int>{1, 2} << false << "tk";
        QTest::newRow("then Kelmer") << QList<int>{1, 2, 3} << false << "km";
        QTest::newRow("back to Welcome") << QList<int>{6, 0} << false << "about";
        QTest::newRow("re-selecting") << QList<int>{4, 4} << false << "extra";
        QTest::newRow("collapsed, Kelmer") << QList<int>{3} << true << "km";
        QTest::newRow("collapsed, Launch!!") << QList<int>{6} << true << "launch";
    }
    void selection()
    {
        QFETCH(QList<int>, clicks);
        QFETCH(bool, collapsePlayer);
        QFETCH(QString, page);
        WorkDir dir;
        auto form = makeMainWindow();
        form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        if (collapsePlayer)
            form->TreeView1->Items(1)->setExpanded(false);
        for (int index : clicks) {
            clickNode(form.get(), index);
            QTest::qWait(50);
        }
        QTRY_COMPARE(visiblePages(form.get()), page);
    }

    // An arrow key held down: the page of the last node shows.
    void quickSuccessiveChanges()
    {
        WorkDir dir;
        auto form = makeMainWindow();
        form->Show();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        int runs = 0;
        const auto change = form->TreeView1->OnChange;
        form->TreeView1->OnChange = [&] {
            ++runs;
            change();
        };
        clickNode(form.get(), 0);
        QTRY_COMPARE(runs, 1);
        for (int i = 0; i < 6; ++i)
            QTest::keyClick(form->TreeView1, Qt::Key_Down);
        QTRY_COMPARE(visiblePages(form.get()), QStringLiteral("launch"));
        QTest::qWait(20);
        QCOMPARE(runs, 2);
    }

    void pagesKeepTheirState()
    {
        WorkDir dir;
        auto form = makeMainWindow();
        form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        clickNode(form.get(), 1);
        QTRY_COMPARE(visiblePages(form.get()), QStringLiteral("tk"));
        form->CheckBox5->click();
        clickNode(form.get(), 3);
        QTRY_COMPARE(visiblePages(form.get()), QStringLiteral("km"));
        clickNode(form.get(), 1);
        QTRY_COMPARE(visiblePages(form.get()), QStringLiteral("tk"));
        QVERIFY(form->CheckBox5->Checked());
    }
};

TKL_TEST_MAIN(TestNavigation)
#include "tst_navigation.moc"
