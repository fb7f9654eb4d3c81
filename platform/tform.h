#pragma once

#include "tapplication.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

// A window of the program: fixed client size, no maximise, and Show() that
// leaves a window that is up already alone.
class TForm : public QWidget {
public:
    using QWidget::QWidget;

    // Makes the window visible, centred on its screen. When it is visible
    // already nothing happens: it is neither activated nor raised.
    void Show();

protected:
    // A press runs the handler through the guard, as an outermost event.
    template <class Handler>
    void bindClick(QAbstractButton *button, Handler handler)
    {
        connect(button, &QAbstractButton::clicked, this, [handler] { TApplication::guarded(handler); });
    }

    void fixClientSize(int width, int height);
    // Designer stores fonts in points; the layouts give pixel sizes, held in
    // each control's "pixelFont" property ("10", "16 bold").
    static void applyPixelFonts(QWidget *part);
    // The layouts were drawn for a narrower face than ours: a caption that
    // would not fit its control is narrowed just enough, never clipped.
    static void fitCaptions(QWidget *part);
    // Runs work once, when part is first shown: its controls are visible by
    // then but none has been painted, so nothing that work changes is seen
    // changing.
    static void whenFirstShown(QWidget *part, std::function<void()> work);
};
