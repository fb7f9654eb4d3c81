#include "timage.h"

#include <QBitmap>
#include <QPainter>
#include <QPixmap>

TImage::TImage(QWidget *parent) : QWidget(parent) {}

void TImage::setBitmap(const QImage &bitmap)
{
    bitmap_ = bitmap;
    if (AutoSize && !bitmap_.isNull())
        resize(bitmap_.size());
    update();
}

void TImage::setTransparent(bool transparent)
{
    if (transparent == transparent_)
        return;
    transparent_ = transparent;
    update();
}

void TImage::paintEvent(QPaintEvent *)
{
    if (bitmap_.isNull())
        return;
    QPainter painter(this);
    if (!transparent_) {
        painter.drawImage(0, 0, bitmap_);
        return;
    }
    QPixmap pixmap = QPixmap::fromImage(bitmap_);
    pixmap.setMask(QBitmap::fromImage(bitmap_.createMaskFromColor(bitmap_.pixel(0, bitmap_.height() - 1), Qt::MaskOutColor)));
    painter.drawPixmap(0, 0, pixmap);
}

void TImageList::GetBitmap(int index, QImage &bitmap) const
{
    if (index < 0 || index >= images_.size())
        return;
    bitmap = images_.at(index);
}
