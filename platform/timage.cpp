#include "timage.h"

#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QResource>

#include <cstring>

QList<QImage> ReadBakedPictures(const QString &resourceName)
{
    const QResource resource(resourceName);
    const bool inPlace = resource.compressionAlgorithm() == QResource::NoCompression;
    const QByteArray file = inPlace ? QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()),
                                                              qsizetype(resource.size()))
                                    : resource.uncompressedData();
    const auto *data = reinterpret_cast<const uchar *>(file.constData());
    const qint64 size = file.size();

    QList<QImage> pictures;
    quint32 header[4]; // width, height, format, bytes per line
    for (qint64 at = 0; data && at + qint64(sizeof header) <= size;) {
        std::memcpy(header, data + at, sizeof header);
        at += sizeof header;
        const qint64 bytes = qint64(header[1]) * header[3];
        if (bytes > size - at)
            break;
        QImage picture(data + at, int(header[0]), int(header[1]), header[3], QImage::Format(header[2]));
        // Unpacked pixels go with this function; pixels in place must be
        // 32-bit aligned for Qt's image code.
        if (!inPlace || reinterpret_cast<quintptr>(data + at) % 4 != 0)
            picture = picture.copy();
        pictures.append(picture);
        at += bytes;
    }
    return pictures;
}

QIcon ReadBakedIcon(const QString &resourceName)
{
    QIcon icon;
    for (const QImage &picture : ReadBakedPictures(resourceName))
        icon.addPixmap(QPixmap::fromImage(picture));
    return icon;
}

TImage::TImage(QWidget *parent) : QWidget(parent) {}

void TImage::setBitmap(const QImage &bitmap)
{
    bitmap_ = bitmap;
    if (AutoSize && !bitmap_.isNull())
        resize(bitmap_.size());
    update();
}

void TImage::paintEvent(QPaintEvent *)
{
    if (bitmap_.isNull())
        return;
    QPainter(this).drawImage(0, 0, bitmap_);
}

void TImageList::GetBitmap(int index, QImage &bitmap) const
{
    if (index < 0 || index >= pictures_.size())
        return;
    Picture &picture = pictures_[index];
    if (picture.image.isNull()) {
        QImageReader reader(picture.fileName, picture.format);
        reader.setAutoDetectImageFormat(false);
        picture.image = reader.read();
    }
    bitmap = picture.image;
}
