#pragma once

#include "core/providers/provider.h"

#include <memory>

namespace veltra::hybrid {

class CloudinaryMediaUploadService;

// The media upload service over an HTTP client of its own, with the upload server's address and key read
// from the deployment settings when it is first asked for.
extern const providers::Provider<std::shared_ptr<CloudinaryMediaUploadService>>
    cloudinaryMediaUploadServiceProvider;

} // namespace veltra::hybrid
