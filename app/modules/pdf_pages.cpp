// Renders the pages of a PDF through Poppler. Built as a module of its own that the program loads when it
// first prints a PDF, so that Poppler and the libraries it needs (NSS, LittleCMS, OpenJPEG, libtiff, ...)
// are not mapped and relocated at every start. The entry points are plain C names; the images are Qt's.
#include <QByteArray>
#include <QImage>

#include <poppler-qt6.h>

#include <memory>

extern "C" {

// The document, or none when the bytes are not a PDF that can be read (or it is locked).
__attribute__((visibility("default"))) void *veltraPdfOpen(const QByteArray *pdf)
{
    std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(*pdf);
    if (!document || document->isLocked()) {
        return nullptr;
    }
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    return document.release();
}

__attribute__((visibility("default"))) int veltraPdfPageCount(void *document)
{
    return static_cast<Poppler::Document *>(document)->numPages();
}

// Page `index` at `dpi` into `image`; false when the page cannot be read.
__attribute__((visibility("default"))) bool veltraPdfRenderPage(void *document, int index, int dpi, QImage *image)
{
    std::unique_ptr<Poppler::Page> page = static_cast<Poppler::Document *>(document)->page(index);
    if (!page) {
        return false;
    }
    *image = page->renderToImage(dpi, dpi);
    return true;
}

__attribute__((visibility("default"))) void veltraPdfClose(void *document)
{
    delete static_cast<Poppler::Document *>(document);
}

} // extern "C"
