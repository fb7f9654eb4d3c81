/*
 * Routes a click through the guard and calls OnChange directly from setChecked.
 */
#include "tcheckbox.h"

#include "tapplication.h"

#include <QSignalBlocker>

TCheckBox::TCheckBox(QWidget *parent) : QCheckBox(parent)
{
    connect(this, &QAbstractButton::toggled, this, [this] {
        TApplication::guarded([this] {
            if (OnChange)
                OnChange();
        });
    });
}

void TCheckBox::setChecked(bool checked)
{
    if (checked == isChecked())
        return;
    {
        // Blocking the toggled signal stops OnChange from also running through the connection.
        const QSignalBlocker quiet(this);
        QCheckBox::setChecked(checked);
    }
    if (OnChange)
        OnChange();
}
