#pragma once

#include <QImage>
#include <QList>
#include <QWidget>

// A picture control: draws its bitmap unscaled from its top-left corner and,
// with AutoSize, takes the bitmap's size. Opaque unless Transparent is set,
// in which case the bitmap's bottom-left colour shows what lies behind.
class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget *parent = nullptr);

    const QImage &Bitmap() const { return bitmap_; }
    void setBitmap(const QImage &bitmap);

    bool Transparent() const { return transparent_; }
    void setTransparent(bool transparent);

    bool AutoSize = true;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage bitmap_;
    bool transparent_ = false;
};

// Pictures kept at their own size, copied out whole by index.
class TImageList {
public:
    void Add(const QImage &image) { images_.append(image); }
    int Count() const { return int(images_.size()); }
    // Makes bitmap a copy of picture index (size, format, palette, pixels);
    // leaves it alone for an index the list does not hold.
    void GetBitmap(int index, QImage &bitmap) const;

private:
    QList<QImage> images_;
};
