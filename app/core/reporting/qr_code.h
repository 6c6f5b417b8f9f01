#pragma once

#include <vector>

class QColor;
class QImage;
class QString;

namespace veltra::reporting {

// The modules of a QR code, row by row: true for a dark module.
using QrModules = std::vector<std::vector<bool>>;

// The QR code of the text's UTF-8 bytes (byte mode, error correction M, the smallest version that holds
// them); empty when the text cannot be encoded.
QrModules qrModules(const QString &text);

// The QR code of the text drawn one pixel a module: dark modules in `dark`, light ones and a quiet zone of
// `quietModules` modules on every side in `light`. A null image when the text cannot be encoded.
QImage qrImage(const QString &text, const QColor &dark, const QColor &light, int quietModules = 0);

} // namespace veltra::reporting
