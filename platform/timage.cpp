/*
 * Reads pictures stored as a run of headers, each followed by raw 32-bit pixels, and checks every
 * header before wrapping its pixels in a QImage that either points into the bytes or is a copy.
 * The resource overload reads in place from an uncompressed resource; otherwise it uses a
 * decompressed buffer, and only the first case counts as lasting. TImage paints one image.
 * TImageList reads file pictures when they are first requested and caches them.
 */
#include "timage.h"

#include "bakedpicture.h"

#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QResource>
#include <QtEndian>

#include <cstring>

QList<QImage> ReadBakedPictures(const QByteArray &file, bool lasting, QString *refusal)
{
    // Every refusal returns an empty list and drops the pictures already read, so a file is used
    // whole or not at all.
    const auto refuse = [refusal](const QString &why) {
        if (refusal)
            *refusal = why;
        return QList<QImage>();
    };
    const auto *data = reinterpret_cast<const uchar *>(file.constData());
    const qint64 size = file.size();
    if (size == 0)
        return refuse(QStringLiteral("empty"));

    QList<QImage> pictures;
    for (qint64 at = 0; at < size;) {
        BakedPicture::Header header;
        // The remaining length is checked before each read, so a truncated file is refused instead
        // of read past its end.
        if (size - at < qint64(sizeof header))
            return refuse(QStringLiteral("cut short in a header at byte %1").arg(at));
        std::memcpy(&header, data + at, sizeof header);
        at += sizeof header;
        if (std::memcmp(header.mark, BakedPicture::Mark, sizeof header.mark) != 0)
            return refuse(QStringLiteral("no baked picture at byte %1").arg(at - qint64(sizeof header)));
        const quint32 version = qFromLittleEndian(header.version);
        if (version != BakedPicture::Version)
            return refuse(QStringLiteral("version %1, not %2").arg(version).arg(BakedPicture::Version));
        const quint32 layout = qFromLittleEndian(header.layout);
        // Pixels are used as stored, with no swapping, so their byte order must be this machine's.
        if ((layout & BakedPicture::BigEndian) != BakedPicture::NativeOrder)
            return refuse(QStringLiteral("pixels in the other byte order"));
        QImage::Format format;
        // The order bit is masked off, and any other layout value is refused.
        switch (layout & ~quint32(BakedPicture::BigEndian)) {
        case BakedPicture::Rgb32:
            format = QImage::Format_RGB32;
            break;
        case BakedPicture::Argb32Premultiplied:
            format = QImage::Format_ARGB32_Premultiplied;
            break;
        default:
            return refuse(QStringLiteral("unknown pixel layout %1").arg(layout));
        }
        const quint32 width = qFromLittleEndian(header.width);
        const quint32 height = qFromLittleEndian(header.height);
        if (width == 0 || height == 0 || width > BakedPicture::MaxSide || height > BakedPicture::MaxSide)
            return refuse(QStringLiteral("size %1x%2").arg(width).arg(height));
        // Four bytes per pixel and no row padding: 16 by 16 pixels need 1024 bytes after the
        // header.
        const qint64 bytes = qint64(width) * height * 4;
        if (bytes > size - at)
            return refuse(QStringLiteral("%1x%2 pixels, but %3 bytes left").arg(width).arg(height).arg(size - at));
        QImage picture(data + at, int(width), int(height), qsizetype(width) * 4, format);
        // Pixels in place must be 32-bit aligned for Qt's image code.
        if (!lasting || reinterpret_cast<quintptr>(data + at) % 4 != 0)
            picture = picture.copy();
        pictures.append(picture);
        // The next header starts right after this picture's pixels.
        at += bytes;
    }
    return pictures;
}

QList<QImage> ReadBakedPictures(const QString &resourceName)
{
    const QResource resource(resourceName);
    // Uncompressed data stays in the resource's memory, so the pictures may point into it; a
    // decompressed buffer dies with file.
    const bool inPlace = resource.compressionAlgorithm() == QResource::NoCompression;
    const QByteArray file = inPlace ? QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()),
                                                              qsizetype(resource.size()))
                                    : resource.uncompressedData();
    QString refusal;
    const QList<QImage> pictures = ReadBakedPictures(file, inPlace, &refusal);
    // An accepted file always yields at least one picture, so an empty list means a refusal.
    if (pictures.isEmpty())
        qWarning("%s refused: %s", qPrintable(resourceName), qPrintable(refusal));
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
    // A null bitmap keeps the old size.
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
    // An index out of range leaves bitmap untouched.
    if (index < 0 || index >= pictures_.size())
        return;
    Picture &picture = pictures_[index];
    // A null image means not read yet. A file that fails stays null, is read again on each call,
    // and hands out a null image.
    if (picture.image.isNull()) {
        QImageReader reader(picture.fileName, picture.format);
        reader.setAutoDetectImageFormat(false);
        picture.image = reader.read();
    }
    // QImage shares its data, so the cache and bitmap share pixels until one of them is changed.
    bitmap = picture.image;
}
