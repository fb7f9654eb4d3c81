#pragma once

#include <QIcon>
#include <QImage>
#include <QList>
#include <QWidget>

// Pictures decoded at build time by resources/bake_pictures. From an
// uncompressed resource they are used in place: nothing is decoded or copied.
// A resource that is not such a file for this machine (another mark, version,
// layout or byte order, a bad size) gives no picture and a warning.
QList<QImage> ReadBakedPictures(const QString &resourceName);
// The same from bytes. The pictures point into `file` when `lasting` (its
// bytes outlive them), and are copies otherwise. A file that is refused gives
// no picture and says why in *refusal.
QList<QImage> ReadBakedPictures(const QByteArray &file, bool lasting, QString *refusal);
// The icon of such pictures, one per size.
QIcon ReadBakedIcon(const QString &resourceName);

// A picture control: draws its bitmap opaque and unscaled from its top-left
// corner and, with AutoSize, takes the bitmap's size.
class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget *parent = nullptr);

    const QImage &Bitmap() const { return bitmap_; }
    void setBitmap(const QImage &bitmap);

    bool AutoSize = true;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage bitmap_;
};

// Pictures kept at their own size, copied out whole by index. Each is read
// from its file the first time it is copied out. The format is named: without
// it, Qt asks every image plugin whether it can read the file, loading each.
class TImageList {
public:
    void Add(const QString &fileName, const char *format) { pictures_.append({fileName, format, {}}); }
    int Count() const { return int(pictures_.size()); }
    // Makes bitmap a copy of picture index (size, format, palette, pixels);
    // leaves it alone for an index the list does not hold.
    void GetBitmap(int index, QImage &bitmap) const;

private:
    struct Picture {
        QString fileName;
        const char *format;
        QImage image;
    };
    mutable QList<Picture> pictures_;
};
