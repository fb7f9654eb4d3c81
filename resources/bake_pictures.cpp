// Build-time tool. Writes pictures exactly as the running launcher would hold
// them after decoding, so that start-up uses them in place and decodes
// nothing:
//
//   bake_pictures banner BMP WIDTH HEIGHT OUT  the banner as the window draws
//                                              it: smoothly scaled to its strip
//   bake_pictures icon FILE OUT                the images QIcon keeps of a
//                                              picture file, one per size
//
// OUT holds the pictures back to back, each a header of four native 32-bit
// words (width, height, QImage format, bytes per line) and its pixels, so
// every picture starts 4-byte aligned when the file does. TImage's
// ReadBakedPictures reads it.

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

#include <cstdio>

namespace {

bool write(const QString &path, const QList<QImage> &images)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (const QImage &image : images) {
        const quint32 header[] = {quint32(image.width()), quint32(image.height()), quint32(image.format()),
                                  quint32(image.bytesPerLine())};
        file.write(reinterpret_cast<const char *>(header), sizeof header);
        file.write(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes());
    }
    file.close();
    return file.error() == QFile::NoError;
}

int fail(const char *what, const QString &path)
{
    std::fprintf(stderr, "bake_pictures: %s %s\n", what, qPrintable(path));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    // QIcon and QPixmap need a GUI application; no screen is drawn on.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();

    if (args.size() == 6 && args[1] == QLatin1String("banner")) {
        // What QLabel with scaled contents paints: the picture scaled
        // smoothly to the label. Given one of its own size, it scales nothing.
        const QImage banner = QImageReader(args[2], "bmp").read();
        if (banner.isNull())
            return fail("cannot read", args[2]);
        const QImage scaled =
            banner.scaled(args[3].toInt(), args[4].toInt(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return write(args[5], {scaled}) ? 0 : fail("cannot write", args[5]);
    }
    if (args.size() == 4 && args[1] == QLatin1String("icon")) {
        const QIcon icon(args[2]);
        QList<QImage> images;
        for (const QSize &size : icon.availableSizes())
            images.append(icon.pixmap(size).toImage());
        if (images.isEmpty())
            return fail("cannot read", args[2]);
        return write(args[3], images) ? 0 : fail("cannot write", args[3]);
    }
    std::fprintf(stderr, "usage: bake_pictures banner BMP WIDTH HEIGHT OUT | icon FILE OUT\n");
    return 2;
}
