#pragma once

#include <QCheckBox>
#include <functional>

// A check box whose change handler runs the way the pages rely on: setting the
// state it already has does nothing; setting the other state stores it and
// then runs the handler at once, nested, as a plain call (a failure travels on
// to the caller). A user's click runs the handler once, as an outermost event
// through the guard. Building from a layout runs nothing: the handler is bound
// afterwards.
class TCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit TCheckBox(QWidget *parent = nullptr);

    std::function<void()> OnChange;

    bool Checked() const { return isChecked(); }
    // Hides QAbstractButton::setChecked on purpose; always call it through
    // TCheckBox so that the change handler runs nested.
    void setChecked(bool checked);
};
