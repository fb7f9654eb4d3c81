// The windows as users see them: sizes, places, captions, fonts, tab order,
// and no caption wider than its control in the font actually used.

#include "testsupport.h"

#include "timage.h"
#include "tklmain/tklmain.h"
#include "tktitle/tktitle.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtEndian>

namespace {

// Polishes the widget before measuring, so that any font the style or a style sheet gives it is in
// place. Without this, the metrics could come from the default font and report a width that does
// not match what is drawn.
int textWidth(QWidget *w, const QString &text)
{
    w->ensurePolished();
    return w->fontMetrics().horizontalAdvance(text);
}

// How wide a control must be to show its whole caption.
int neededWidth(QWidget *w)
{
    // A check box needs its indicator, the gap after it and its text. For example, a 13 px
    // indicator, a 4 px gap and 290 px of text need 307 px, which is the width the welcome page's
    // CheckBox1 is given.
    if (auto *box = qobject_cast<QCheckBox *>(w)) {
        const int indicator = box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box);
        const int gap = box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);
        return indicator + gap + textWidth(box, box->text());
    }
    if (auto *button = qobject_cast<QPushButton *>(w)) {
        // An icon adds its width plus 4 px only when the button has one; a 32 px glyph adds 36.
        // The button margin is counted on both sides of the text.
        const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
        return icon + textWidth(button, button->text()) + 2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
    }
    // Anything that is neither a check box nor a push button is read as a label. Each line of a
    // multi-line caption is measured on its own and the widest one wins, because measuring the
    // whole string would add the lines' widths together.
    auto *label = qobject_cast<QLabel *>(w);
    int widest = 0;
    for (const QString &line : label->text().split(QLatin1Char('\n')))
        widest = qMax(widest, textWidth(label, line));
    return widest;
}

// Checks every descendant of the window at its current size. Labels that wrap are checked on
// height. Other labels and buttons are checked on width, and then on whether one ascent per line
// fits their height.
void checkCaptionsFit(QWidget *window)
{
    const auto widgets = window->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        auto *label = qobject_cast<QLabel *>(w);
        // Labels with no text, such as picture holders, have nothing to fit and are skipped.
        if (label && label->text().isEmpty())
            continue;
        if (!label && !qobject_cast<QAbstractButton *>(w))
            continue;
        w->ensurePolished();
        // A wrapping label is laid out at its own width inside a box 1000 px tall, so the text can
        // only grow downwards. Only the height that results is compared.
        if (label && label->wordWrap()) {
            const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 1000),
                                                                   Qt::TextWordWrap, label->text());
            QVERIFY2(needed.height() <= label->height(),
                     qPrintable(QStringLiteral("%1 needs %2 px height, has %3").arg(w->objectName()).arg(needed.height()).arg(label->height())));
            continue;
        }
        const int needed = neededWidth(w);
        QVERIFY2(needed <= w->width(),
                 qPrintable(QStringLiteral("%1 needs %2 px, has %3").arg(w->objectName()).arg(needed).arg(w->width())));
        // Lines are counted from the newlines, so "a\nb" gives 2. A button always counts as 1.
        const int lines = label ? int(label->text().count(QLatin1Char('\n'))) + 1 : 1;
        // Allows 2 px of slack. For example, two lines with an ascent of 11 need 22 px, so a label
        // 20 px tall still passes.
        QVERIFY2(lines * w->fontMetrics().ascent() <= w->height() + 2,
                 qPrintable(QStringLiteral("%1 is too low for its text").arg(w->objectName())));
    }
}

// The fonts and places of a page's controls as its first paint finds them.
class FirstPaint : public QObject {
public:
    // The filter goes on the page itself, not on its children, so the page's own first paint
    // triggers the snapshot. The object must be built before the page is first shown, or an
    // earlier paint is missed.
    explicit FirstPaint(QWidget *page) : page_(page) { page->installEventFilter(this); }
    // Set on the first paint and never cleared, so later paints leave the snapshot as the first
    // paint found it.
    bool painted = false;
    // Keyed by the page's descendants as they existed at the first paint. Widgets added later are
    // absent from this map and from the places map.
    QHash<QWidget *, QFont> fonts;
    QHash<QWidget *, QRect> places;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            const auto widgets = page_->findChildren<QWidget *>();
            for (QWidget *w : widgets) {
                fonts.insert(w, w->font());
                places.insert(w, w->geometry());
            }
        }
        // Returns false so the paint goes ahead; the filter only observes.
        return false;
    }

private:
    QWidget *page_;
};

// Pixels of two pictures of one size that differ by more than a rounding
// step in some channel.
int differingPixels(const QImage &a, const QImage &b)
{
    // Both pictures are converted to ARGB32, so each pixel can be read as one QRgb whatever the
    // stored format. The loops use the first picture's size for both, so the caller must pass
    // pictures of equal size.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            // A pixel counts once, however many channels differ. A difference of up to 2 per
            // channel absorbs the rounding of smooth scaling.
            count += qAbs(qRed(p[col]) - qRed(q[col])) > 2 || qAbs(qGreen(p[col]) - qGreen(q[col])) > 2
                     || qAbs(qBlue(p[col]) - qBlue(q[col])) > 2 || qAbs(qAlpha(p[col]) - qAlpha(q[col])) > 2;
        }
    }
    return count;
}

// A baked file: for each picture a header of little-endian words, then its
// pixels in this machine's byte order.
QByteArray bakedFile(const QList<QList<quint32>> &headers, const QList<QImage> &pictures)
{
    // Each picture is a "TKLP" mark, then its header words, then its raw pixel bytes. A row of 3x2
    // RGB32 pixels with a 4-word header makes 4 + 16 + 24 = 44 bytes.
    QByteArray file;
    for (qsizetype i = 0; i < headers.size(); ++i) {
        file += "TKLP";
        for (quint32 word : headers[i]) {
            // Header words are written as little-endian whatever the host's byte order; the pixel
            // bytes are not converted.
            const quint32 le = qToLittleEndian(word);
            file.append(reinterpret_cast<const char *>(&le), 4);
        }
        // A header beyond the last picture gets no pixel bytes. This lets rows build a second
        // header with nothing after it.
        if (i < pictures.size())
            file.append(reinterpret_cast<const char *>(pictures[i].constBits()), pictures[i].sizeInBytes());
    }
    return file;
}

// Follows the focus chain from `first` and keeps only widgets that accept Tab, until `count` are
// collected. It stops early on returning to `first`, so a short chain cannot loop. `first` itself
// is included whatever its policy.
QList<QWidget *> tabChain(QWidget *first, int count)
{
    QList<QWidget *> chain{first};
    for (QWidget *w = first->nextInFocusChain(); chain.size() < count && w != first; w = w->nextInFocusChain()) {
        if (w->focusPolicy() & Qt::TabFocus)
            chain << w;
    }
    return chain;
}

} // namespace

// Each slot builds the main window or the chooser in a fresh work directory and compares it with
// fixed sizes, positions, captions and pixels.
class TestLayout : public QObject {
    Q_OBJECT

private slots:
    void mainWindow()
    {
        TKL_WORK_DIR(dir);
        auto form = makeMainWindow();
        QCOMPARE(form->windowTitle(), QStringLiteral("TK Launcher 2.0 Alpha Build #001"));
        // Size, minimum and maximum are equal, so the window cannot be resized.
        QCOMPARE(form->size(), QSize(661, 297));
        QCOMPARE(form->minimumSize(), QSize(661, 297));
        QCOMPARE(form->maximumSize(), QSize(661, 297));
        QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(form->windowFlags() & Qt::WindowMinimizeButtonHint);
        // Icon and banner are decoded at build time: they must be what Qt
        // makes of mainicon.ico and what QLabel draws of banner.bmp.
        const QIcon ico(QStringLiteral(":/mainicon.ico"));
        // The application icon must offer the same set of sizes as the resource icon. Each of
        // those sizes is then compared pixel for pixel.
        QCOMPARE(QApplication::windowIcon().availableSizes(), ico.availableSizes());
        for (const QSize &size : ico.availableSizes())
            QCOMPARE(QApplication::windowIcon().pixmap(size).toImage(), ico.pixmap(size).toImage());
        QCOMPARE(form->Image1->geometry(), QRect(0, 0, 661, 48));
        QVERIFY(form->Image1->hasScaledContents());
        // The expected banner is the bitmap smooth-scaled to the label's size. Both sides are
        // converted to RGB32, so only colour, not format or alpha, can differ.
        const QImage banner = QImage(QStringLiteral(":/banner.bmp"))
                                  .scaled(form->Image1->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QCOMPARE(form->Image1->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
                 banner.convertToFormat(QImage::Format_RGB32));
        QCOMPARE(form->TreeView1->geometry(), QRect(0, 48, 121, 249));
        QCOMPARE(form->TreeView1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(form->TreeView1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // Every page fills the same rectangle to the right of the tree: 121 + 540 = 661 wide and
        // 48 + 249 = 297 high. Only the about page starts unhidden.
        for (QWidget *page : pages(*form)) {
            QCOMPARE(page->geometry(), QRect(121, 48, 540, 249));
            QCOMPARE(page->isHidden(), page != form->about);
        }

        form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // Centred on the available screen area within 2 px, which absorbs halving an odd
        // difference in size.
        const QRect area = form->screen()->availableGeometry();
        QVERIFY(qAbs(form->geometry().center().x() - area.center().x()) <= 2);
        QVERIFY(qAbs(form->geometry().center().y() - area.center().y()) <= 2);
    }

    // A scaled screen gives the banner's strip more pixels than the baked
    // 661x48 form: what is drawn there must be as sharp as QLabel's own
    // scaling of banner.bmp to the strip, and the icon and the glyphs must
    // be what Qt makes of their files at that scale. Qt takes the scale at
    // start-up, so each other scale runs in a child process.
    void scaledScreen_data()
    {
        QTest::addColumn<qreal>("scale");
        QTest::newRow("1") << 1.0;
        QTest::newRow("1.5") << 1.5;
        QTest::newRow("2") << 2.0;
    }
    void scaledScreen()
    {
        QFETCH(qreal, scale);
        // When the process was not started at this row's scale, the row reruns in a child process
        // whose scale does match. That child takes the other branch and runs the checks.
        if (qApp->devicePixelRatio() != scale) {
            // The marker variable stops a child whose scale still did not take from starting
            // children of its own; such a child fails here instead.
            QVERIFY2(qEnvironmentVariableIsEmpty("TKL_LAYOUT_CHILD"), "QT_SCALE_FACTOR was not taken");
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
            env.insert(QStringLiteral("TKL_LAYOUT_CHILD"), QStringLiteral("1"));
            child.setProcessEnvironment(env);
            // Merged channels put the child's failure messages into the QVERIFY2 text below.
            child.setProcessChannelMode(QProcess::MergedChannels);
            // QTest reads "function:tag" as a single data row, so the child runs only this row.
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("scaledScreen:") + QString::fromLatin1(QTest::currentDataTag())});
            QVERIFY(child.waitForFinished(60000));
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                     child.readAll().constData());
            return;
        }
        TKL_WORK_DIR(dir);
        auto form = makeMainWindow();
        form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // The strip in device pixels. At 1.5, 661x48 becomes 991.5x72, and QSize rounds that to
        // 992x72.
        const QSize strip = form->Image1->size() * scale;
        const QImage drawn = form->Image1->grab().toImage();
        QCOMPARE(drawn.size(), strip);
        const QImage source = QImage(QStringLiteral(":/banner.bmp"))
                                  .scaled(strip, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const int off = differingPixels(drawn, source);
        // Up to one pixel in a thousand may differ. At 2.0 the strip is 1322x96 = 126912 pixels,
        // so up to 126 may be off.
        QVERIFY2(off <= strip.width() * strip.height() / 1000,
                 qPrintable(QStringLiteral("%1 of the banner's pixels differ").arg(off)));
        // At scale 1 the label's pixmap itself must be exactly the strip, not a larger image
        // shrunk for display.
        if (scale == 1.0)
            QCOMPARE(form->Image1->pixmap().size(), strip); // the baked form, nothing larger

        const QIcon ico(QStringLiteral(":/mainicon.ico"));
        for (const QSize &size : ico.availableSizes())
            QCOMPARE(QApplication::windowIcon().pixmap(size, scale).toImage(), ico.pixmap(size, scale).toImage());
        // Pages finish their setup when first shown, so the launch page is shown before its button
        // glyphs are read.
        QVERIFY(showPage(*form, form->launch));
        const QSize glyph(32, 32);
        QCOMPARE(form->BitBtn2->icon().pixmap(glyph, scale).toImage(),
                 QIcon(QStringLiteral(":/launch_km.xpm")).pixmap(glyph, scale).toImage());
        QCOMPARE(form->BitBtn1->icon().pixmap(glyph, scale).toImage(),
                 QIcon(QStringLiteral(":/launch_tk.xpm")).pixmap(glyph, scale).toImage());
    }

    // A baked file that this build did not write for this machine is
    // refused whole, with a reason, rather than drawn as garbage.
    void bakedFileRefused_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("reason");
        QImage red(3, 2, QImage::Format_RGB32);
        red.fill(Qt::red);
        // The second header word joins a pixel layout code, 1 for RGB32, with a byte-order flag in
        // bit 0x100. On a little-endian host, native is 0 and otherOrder is 0x100; on a big-endian
        // host the two swap.
        const quint32 rgb32 = 1;
        const quint32 otherOrder = Q_BYTE_ORDER == Q_BIG_ENDIAN ? 0 : 0x100;
        const quint32 native = 0x100 - otherOrder;
        QByteArray mark = bakedFile({{1, rgb32 | native, 3, 2}}, {red});
        // Spoils the last byte of the first mark while leaving the header and pixels intact.
        mark[3] = 'X';
        QTest::newRow("mark") << mark << "no baked picture at byte 0";
        QTest::newRow("version") << bakedFile({{2, rgb32 | native, 3, 2}}, {red}) << "version 2, not 1";
        QTest::newRow("byte order") << bakedFile({{1, rgb32 | otherOrder, 3, 2}}, {red})
                                    << "pixels in the other byte order";
        // The reason quotes the whole second word: 7 on a little-endian host, 263 on a big-endian
        // one.
        QTest::newRow("layout") << bakedFile({{1, 7 | native, 3, 2}}, {red}) << "unknown pixel layout " + QString::number(7 | native);
        QTest::newRow("no width") << bakedFile({{1, rgb32 | native, 0, 2}}, {red}) << "size 0x2";
        // The height is read as unsigned 32 bits, so the reason shows 4294967295, not -1.
        QTest::newRow("huge") << bakedFile({{1, rgb32 | native, 3, 0xffffffffu}}, {red}) << "size 3x4294967295";
        // The header claims 3x3 pixels, but only the 3x2 red picture follows, 3 * 2 * 4 = 24
        // bytes.
        QTest::newRow("taller than its pixels") << bakedFile({{1, rgb32 | native, 3, 3}}, {red})
                                                << "3x3 pixels, but 24 bytes left";
        // The first picture takes 44 bytes, so the second mark starts at byte 44 with no header
        // words after it.
        QTest::newRow("second header cut short")
            << bakedFile({{1, rgb32 | native, 3, 2}}, {red}).append("TKLP", 4) << "cut short in a header at byte 44";
        // The first picture is sound, but the second one's bad size refuses the whole file.
        QTest::newRow("second picture bad")
            << bakedFile({{1, rgb32 | native, 3, 2}, {1, rgb32 | native, 3, 0}}, {red}) << "size 3x0";
        QTest::newRow("empty") << QByteArray() << "empty";
        // The one that is read: two pictures back to back.
        QTest::newRow("good") << bakedFile({{1, rgb32 | native, 3, 2}, {1, rgb32 | native, 3, 2}}, {red, red})
                              << QString();
    }
    void bakedFileRefused()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, reason);
        QString refusal;
        const QList<QImage> pictures = ReadBakedPictures(file, false, &refusal);
        QCOMPARE(refusal, reason);
        // Any refusal returns no pictures at all, not the ones read before the fault.
        if (!reason.isEmpty()) {
            QVERIFY(pictures.isEmpty());
            return;
        }
        QCOMPARE(pictures.size(), 2);
        for (const QImage &picture : pictures) {
            QCOMPARE(picture.format(), QImage::Format_RGB32);
            QCOMPARE(picture.size(), QSize(3, 2));
            // (2, 1) is the last pixel of each picture, so this also shows that the second
            // picture's bytes were read to their end.
            QCOMPARE(picture.pixel(2, 1), QColor(Qt::red).rgb());
        }
    }

    void welcomePage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("visible");
        QTest::newRow("Label3") << "Label3" << "Welcome" << QRect(239, 12, 75, 20) << 16 << true << true;
        QTest::newRow("Button3") << "Button3" << "Run Wizard" << QRect(458, 9, 75, 25) << 11 << false << true;
        QTest::newRow("Label9") << "Label9" << "Version" << QRect(494, 82, 39, 13) << 10 << true << true;
        QTest::newRow("Label10") << "Label10" << "Change Log" << QRect(8, 96, 59, 13) << 10 << true << true;
        QTest::newRow("Label8") << "Label8" << "2.0" << QRect(519, 96, 14, 13) << 10 << false << true;
        QTest::newRow("CheckBox1") << "CheckBox1" << "Save the options you set to ov.cfg and reload on startup of TKL"
                                   << QRect(8, 216, 307, 13) << 10 << false << false;
        QTest::newRow("Label23") << "Label23"
                                 << "Warning: TK Was not detected. Please install TK or place TKL where TK is located at."
                                 << QRect(6, 232, 382, 13) << 10 << false << false;
    }
    void welcomePage()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QRect, geometry);
        QFETCH(int, pixelSize);
        QFETCH(bool, bold);
        QFETCH(bool, visible);
        TKL_WORK_DIR(dir);
        // The file written here exists while the form is built; with it present, CheckBox1 and
        // Label23 are expected hidden.
        TKL_CHECKED(dir.write(QStringLiteral("talvor-w.exe"), ""));
        TForm1 form;
        form.show(); // the page's fonts are set when it is first shown
        QWidget *w = form.about->findChild<QWidget *>(name);
        QVERIFY(w);
        w->ensurePolished();
        // Reads the caption through the "text" property, so labels, buttons and check boxes share
        // one path.
        const QString caption = w->property("text").toString();
        QCOMPARE(caption, text);
        QCOMPARE(w->geometry(), geometry);
        QCOMPARE(w->font().pixelSize(), pixelSize);
        QCOMPARE(w->font().bold(), bold);
        QCOMPARE(!w->isHidden(), visible);
    }

    void welcomeTexts()
    {
        TKL_WORK_DIR(dir);
        TForm1 form;
        const QString welcome = form.Label2->text();
        // Only the start and end of the text are fixed; the middle is left unchecked.
        QVERIFY(welcome.startsWith(QLatin1String("Welcome to TKL 2.0 Alpha 001. TKL is a utitlity that is packaged with TK "
                                                 "to help you to unlock hidden features that are in ")));
        QVERIFY(welcome.endsWith(QLatin1String(". If you are new to this you can run the wizard or set the options manually "
                                               "to your likings.")));
        QVERIFY(form.Label2->wordWrap());
        QCOMPARE(form.Label2->geometry(), QRect(23, 39, 487, 40));
        QCOMPARE(form.Memo1->toPlainText(),
                 QStringLiteral("Warning this is an alpha\n\nChanges from 1.5 to 2.0 #001\nNew GUI Look to make it even easier"));
        QVERIFY(form.Memo1->isReadOnly());
        QCOMPARE(form.Memo1->geometry(), QRect(8, 112, 525, 98));
        QCOMPARE(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QVERIFY(form.CheckBox1->Checked());
        form.Label23->ensurePolished();
        // The red colour is read after polishing, because the palette can be set during polishing.
        QCOMPARE(form.Label23->palette().color(QPalette::WindowText), QColor(Qt::red));
    }

    void tabOrder()
    {
        TKL_WORK_DIR(dir);
        TForm1 form;
        // Each chain is checked from its first widget for exactly as many Tab stops as expected;
        // whatever follows is not checked.
        const QList<QWidget *> expected = {form.TreeView1, form.Memo1, form.CheckBox1, form.Button3};
        QCOMPARE(tabChain(form.TreeView1, expected.size()), expected);
        const QList<QWidget *> player = {form.tkfs, form.CheckBox3, form.CheckBox4, form.CheckBox7, form.CheckBox5, form.CheckBox8};
        QCOMPARE(tabChain(form.tkfs, player.size()), player);
        const QList<QWidget *> editor = {form.CheckBox12, form.CheckBox9, form.CheckBox10, form.CheckBox11,
                                         form.CheckBox15, form.CheckBox14, form.CheckBox24};
        QCOMPARE(tabChain(form.CheckBox12, editor.size()), editor);
        const QList<QWidget *> launch = {form.BitBtn2, form.BitBtn1};
        QCOMPARE(tabChain(form.BitBtn2, launch.size()), launch);
    }

    // A page gets its fonts and fitted captions when first shown. By its
    // first paint both must be in place, and they must not change after it.
    void captionsFitAtFirstPaint_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("node");
        // The node numbers index the whole tree in order. Node 2 shows no page of its own, so it
        // has no row.
        QTest::newRow("about") << "about" << 0;
        QTest::newRow("tk") << "tk" << 1;
        QTest::newRow("km") << "km" << 3;
        QTest::newRow("extra") << "extra" << 4;
        QTest::newRow("tkchecker") << "tkchecker" << 5;
        QTest::newRow("launch") << "launch" << 6;
    }
    void captionsFitAtFirstPaint()
    {
        QFETCH(QString, page);
        QFETCH(int, node);
        TKL_WORK_DIR(dir);
        auto form = makeMainWindow();
        QWidget *shown = form->findChild<QWidget *>(page);
        QVERIFY(shown);
        // Built before Show so that the page's first paint, not a later one, is captured.
        FirstPaint first(shown);
        form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // Selecting the node shows its page. The about page is already showing, and this selection
        // leaves it so.
        form->TreeView1->setCurrentItem(form->TreeView1->Items(node));
        QTRY_VERIFY(first.painted);
        TKL_CHECKED(checkCaptionsFit(shown));
        // After the snapshot, each control's font and geometry must match what the first paint
        // saw. A "pixelFont" property fixes the pixel size by its first word: a value starting
        // with "16 " demands 16.
        for (auto it = first.fonts.cbegin(); it != first.fonts.cend(); ++it) {
            QCOMPARE(it.key()->font(), it.value());
            QCOMPARE(it.key()->geometry(), first.places.value(it.key()));
            const QString pixelFont = it.key()->property("pixelFont").toString();
            if (!pixelFont.isEmpty())
                QCOMPARE(it.value().pixelSize(), pixelFont.section(QLatin1Char(' '), 0, 0).toInt());
        }
    }

    void chooserCaptionsFit()
    {
        TForm2 chooser;
        FirstPaint first(&chooser);
        chooser.Show();
        QTRY_VERIFY(first.painted);
        TKL_CHECKED(checkCaptionsFit(&chooser));
        for (auto it = first.fonts.cbegin(); it != first.fonts.cend(); ++it) {
            QCOMPARE(it.key()->font(), it.value());
            QCOMPARE(it.key()->geometry(), first.places.value(it.key()));
        }
        // The chooser's caption label must already have a 10 px font at its first paint.
        QCOMPARE(first.fonts.value(chooser.Label1).pixelSize(), 10);
    }

    void chooserWindow()
    {
        TForm2 chooser;
        QCOMPARE(chooser.windowTitle(), QStringLiteral("Set Title Screen"));
        QCOMPARE(chooser.size(), QSize(294, 305));
        // Only the maximum size is pinned here, together with the absence of a maximize button.
        QCOMPARE(chooser.maximumSize(), QSize(294, 305));
        QVERIFY(!(chooser.windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(chooser.Button1->geometry(), QRect(8, 0, 88, 25));
        QCOMPARE(chooser.Button2->geometry(), QRect(104, 0, 88, 25));
        QCOMPARE(chooser.Button3->geometry(), QRect(200, 0, 83, 25));
        QCOMPARE(chooser.Image1->geometry(), QRect(16, 32, 256, 224));
        QCOMPARE(chooser.Label1->pos(), QPoint(32, 262));
    }
};

TKL_TEST_MAIN(TestLayout)
#include "tst_layout.moc"
