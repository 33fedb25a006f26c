// Writes the application icon at the sizes of the desktop's icon theme:
//   tavimor_icons SOURCE.png OUT_DIR NAME SIZE...
// gives OUT_DIR/SIZExSIZE/apps/NAME.png for every SIZE, scaled smoothly from SOURCE.
//   tavimor_icons --ico SOURCE.png OUT.ico SIZE...
// writes the Windows icon (packaging/windows/tavimor.ico) with an image of each SIZE.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QtEndian>
#include <cstdio>
#include <cstdlib>

namespace {

QImage scaled_to(const QImage& source, int size) {
    return size == source.width() ? source : source.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// An .ico file whose images are PNGs (read by Windows Vista and later).
bool write_ico(const QImage& source, const QString& file, const QList<int>& sizes) {
    QList<QByteArray> images;
    for (int size : sizes) {
        if (size <= 0 || size > 256) return false;
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!scaled_to(source, size).save(&buffer, "PNG")) return false;
        images.append(png);
    }
    QByteArray ico;
    auto put16 = [&ico](quint16 v) { ico.append(char(v & 0xff)).append(char(v >> 8)); };
    auto put32 = [&](quint32 v) { put16(quint16(v & 0xffff)), put16(quint16(v >> 16)); };
    put16(0), put16(1), put16(quint16(images.size()));  // reserved, type icon, count
    quint32 offset = 6 + 16 * quint32(images.size());
    for (int i = 0; i < images.size(); ++i) {
        const char side = char(sizes[i] == 256 ? 0 : sizes[i]);  // 0 stands for 256
        ico.append(side).append(side).append('\0').append('\0');  // width, height, no palette, reserved
        put16(1), put16(32);                                     // planes, bits per pixel
        put32(quint32(images[i].size())), put32(offset);
        offset += quint32(images[i].size());
    }
    for (const QByteArray& png : images) ico.append(png);
    QFile out(file);
    return out.open(QIODevice::WriteOnly) && out.write(ico) == ico.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && QByteArray(argv[1]) == "--ico") {
        const QImage source(QString::fromLocal8Bit(argv[2]));
        QList<int> sizes;
        for (int i = 4; i < argc; ++i) sizes.append(std::atoi(argv[i]));
        if (source.isNull() || !write_ico(source, QString::fromLocal8Bit(argv[3]), sizes)) {
            std::fprintf(stderr, "%s: cannot make %s from %s\n", argv[0], argv[3], argv[2]);
            return 1;
        }
        return 0;
    }
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s SOURCE.png OUT_DIR NAME SIZE...\n", argv[0]);
        return 2;
    }
    const QImage source(QString::fromLocal8Bit(argv[1]));
    if (source.isNull()) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    for (int i = 4; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        const QString dir = QString("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(size);
        const QString file = dir + "/" + QString::fromLocal8Bit(argv[3]) + ".png";
        const QImage scaled = scaled_to(source, size);
        if (size <= 0 || !QDir().mkpath(dir) || !scaled.save(file, "PNG")) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(file));
            return 1;
        }
    }
    return 0;
}
