/*
 * Supports windows: an event filter that runs work once on a widget's first Show event, centring
 * on show, a fixed size, and passes over child widgets that set pixel fonts from a property and
 * narrow captions that would overflow.
 */
#include "tform.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QScreen>
#include <QStyle>

#include <utility>

namespace {

class FirstShow : public QObject {
public:
    FirstShow(QWidget *part, std::function<void()> work) : QObject(part), work_(std::move(work))
    {
        part->installEventFilter(this);
    }

protected:
    // A widget's Show event comes after its children are shown and before
    // any of them is painted.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Testing work_ keeps the work to one run even if another Show arrives before deleteLater
        // takes effect.
        if (event->type() == QEvent::Show && work_) {
            watched->removeEventFilter(this);
            // exchange empties work_ before the call, so a Show raised inside the work does not
            // run it again.
            std::exchange(work_, nullptr)();
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> work_;
};

} // namespace

void TForm::whenFirstShown(QWidget *part, std::function<void()> work)
{
    // The filter is a child of part, so it is deleted with part if part is never shown.
    new FirstShow(part, std::move(work));
}

void TForm::Show()
{
    if (isVisible())
        return;
    if (QScreen *s = screen()) {
        const QRect area = s->availableGeometry();
        // Centring uses the window's present size.
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    show();
}

void TForm::fixClientSize(int width, int height)
{
    setFixedSize(width, height);
    // There is no maximise hint, and setting window flags hides a visible widget, so this belongs
    // before the window is shown.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
}

void TForm::applyPixelFonts(QWidget *part)
{
    const auto widgets = part->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        // "16 bold" gives 16 pixels, bold. A non-number first word leaves the size alone, and
        // boldness is cleared when the word is absent.
        const QStringList words = w->property("pixelFont").toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        QFont font = w->font();
        if (const int size = words.first().toInt(); size > 0)
            font.setPixelSize(size);
        font.setBold(words.contains(QLatin1String("bold")));
        w->setFont(font);
    }
}

void TForm::fitCaptions(QWidget *part)
{
    const auto widgets = part->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        QString text;
        int chrome = 0;
        // Wrapping labels are skipped, and only labels and check boxes are measured.
        if (auto *label = qobject_cast<QLabel *>(w); label && !label->wordWrap()) {
            text = label->text();
        } else if (auto *box = qobject_cast<QCheckBox *>(w)) {
            text = box->text();
            // The indicator and its gap share the width; under LauncherStyle that is 13 + 4 = 17
            // pixels.
            chrome = box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box)
                     + box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);
        }
        if (text.isEmpty() || text.contains(QLatin1Char('\n')))
            continue;
        // Polishing first makes the measure use the font and style the widget will paint with.
        w->ensurePolished();
        const int needed = w->fontMetrics().horizontalAdvance(text);
        const int room = w->width() - chrome;
        if (needed <= room || room <= 0)
            continue;
        QFont narrower = w->font();
        // Stretch is a percentage: 120 pixels of text in 90 pixels of room gives 75. It never goes
        // below 50, even if the text still overflows.
        narrower.setStretch(qMax(50, 100 * room / needed));
        w->setFont(narrower);
    }
}
