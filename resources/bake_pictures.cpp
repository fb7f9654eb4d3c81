// Build-time tool. Writes pictures exactly as the running launcher would hold
// them after decoding, so that start-up uses them in place and decodes
// nothing:
//
//   bake_pictures [--byte-order little|big] MODE ...
//     banner FILE WIDTH HEIGHT OUT  the banner as the window draws it at
//                                   scale 1: smoothly scaled to its strip
//     picture FILE OUT              a picture at its own size, for screens
//                                   with more pixels than that strip
//     icon FILE OUT                 the images QIcon keeps of a picture file,
//                                   one per size
//
// The byte order is the target's (default: this machine's), so that a tool
// built for the build machine serves a cross build. bakedpicture.h describes
// the file; TImage's ReadBakedPictures reads it.

#include "bakedpicture.h"

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QtEndian>

#include <cstdio>
#include <cstring>

namespace {

bool write(const QString &path, const QList<QImage> &images, bool bigEndian)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (QImage image : images) {
        if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32_Premultiplied)
            image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                  : QImage::Format_RGB32);
        BakedPicture::Header header;
        std::memcpy(header.mark, BakedPicture::Mark, sizeof header.mark);
        header.version = qToLittleEndian(BakedPicture::Version);
        const quint32 layout = image.format() == QImage::Format_RGB32 ? BakedPicture::Rgb32
                                                                        : BakedPicture::Argb32Premultiplied;
        header.layout = qToLittleEndian(layout | (bigEndian ? BakedPicture::BigEndian : 0u));
        header.width = qToLittleEndian(quint32(image.width()));
        header.height = qToLittleEndian(quint32(image.height()));
        file.write(reinterpret_cast<const char *>(&header), sizeof header);
        QList<quint32> row(image.width());
        for (int y = 0; y < image.height(); ++y) {
            const auto *pixels = reinterpret_cast<const quint32 *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                row[x] = bigEndian ? qToBigEndian(pixels[x]) : qToLittleEndian(pixels[x]);
            file.write(reinterpret_cast<const char *>(row.constData()), qint64(row.size()) * 4);
        }
    }
    file.close();
    return file.error() == QFile::NoError;
}

int fail(const char *what, const QString &path)
{
    std::fprintf(stderr, "bake_pictures: %s %s\n", what, qPrintable(path));
    return 1;
}

int usage()
{
    std::fprintf(stderr, "usage: bake_pictures [--byte-order little|big] "
                         "banner FILE WIDTH HEIGHT OUT | picture FILE OUT | icon FILE OUT\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // QIcon and QPixmap need a GUI application; no screen is drawn on.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);

    bool bigEndian = Q_BYTE_ORDER == Q_BIG_ENDIAN;
    if (args.size() >= 2 && args[0] == QLatin1String("--byte-order")) {
        if (args[1] != QLatin1String("little") && args[1] != QLatin1String("big"))
            return usage();
        bigEndian = args[1] == QLatin1String("big");
        args = args.mid(2);
    }

    if (args.size() == 5 && args[0] == QLatin1String("banner")) {
        // What QLabel with scaled contents paints: the picture scaled
        // smoothly to the label. Given one of its own size, it scales nothing.
        const QImage banner = QImageReader(args[1]).read();
        if (banner.isNull())
            return fail("cannot read", args[1]);
        const QImage scaled =
            banner.scaled(args[2].toInt(), args[3].toInt(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return write(args[4], {scaled}, bigEndian) ? 0 : fail("cannot write", args[4]);
    }
    if (args.size() == 3 && args[0] == QLatin1String("picture")) {
        const QImage picture = QImageReader(args[1]).read();
        if (picture.isNull())
            return fail("cannot read", args[1]);
        return write(args[2], {picture}, bigEndian) ? 0 : fail("cannot write", args[2]);
    }
    if (args.size() == 3 && args[0] == QLatin1String("icon")) {
        const QIcon icon(args[1]);
        QList<QImage> images;
        for (const QSize &size : icon.availableSizes())
            images.append(icon.pixmap(size).toImage());
        if (images.isEmpty())
            return fail("cannot read", args[1]);
        return write(args[2], images, bigEndian) ? 0 : fail("cannot write", args[2]);
    }
    return usage();
}
