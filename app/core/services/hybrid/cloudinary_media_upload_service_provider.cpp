#include "core/services/hybrid/cloudinary_media_upload_service_provider.h"

#include "core/services/hybrid/cloudinary_media_upload_service.h"

#include <QNetworkAccessManager>

namespace veltra::hybrid {

const providers::Provider<std::shared_ptr<CloudinaryMediaUploadService>>
    cloudinaryMediaUploadServiceProvider {
        "cloudinaryMediaUploadServiceProvider", [](providers::Ref &) {
            auto *network = new QNetworkAccessManager;
            return std::shared_ptr<CloudinaryMediaUploadService>(
                new CloudinaryMediaUploadService(network, MediaUploadSettings::fromBackendConfig()),
                [network](CloudinaryMediaUploadService *service) {
                    delete service;
                    network->deleteLater();
                });
        }};

} // namespace veltra::hybrid
