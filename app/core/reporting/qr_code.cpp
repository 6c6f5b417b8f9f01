#include "core/reporting/qr_code.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <qrencode.h>

#include <algorithm>

namespace veltra::reporting {

QrModules qrModules(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QRcode *code = QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_M);
    if (!code) {
        return {};
    }
    const auto width = size_t(code->width);
    QrModules modules(width, std::vector<bool>(width));
    for (size_t y = 0; y < width; ++y) {
        for (size_t x = 0; x < width; ++x) {
            modules[y][x] = (code->data[y * width + x] & 1) != 0;
        }
    }
    QRcode_free(code);
    return modules;
}

QImage qrImage(const QString &text, const QColor &dark, const QColor &light, int quietModules)
{
    const QrModules modules = qrModules(text);
    if (modules.empty()) {
        return {};
    }
    const int quiet = std::max(0, quietModules);
    const int size = int(modules.size()) + 2 * quiet;
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(light);
    const QRgb ink = dark.rgba();
    for (size_t y = 0; y < modules.size(); ++y) {
        for (size_t x = 0; x < modules[y].size(); ++x) {
            if (modules[y][x]) {
                image.setPixel(int(x) + quiet, int(y) + quiet, ink);
            }
        }
    }
    return image;
}

} // namespace veltra::reporting
