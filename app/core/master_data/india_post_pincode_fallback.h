#pragma once

#include "core/master_data/master_data_service.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <memory>
#include <vector>

class QNetworkAccessManager;

namespace veltra::master_data {

// The online look-up at the postal PIN-code service: GET <base>/pincode/<pin>, an answer within the time
// limit or none; answers found are remembered for the run, failures are not.
class IndiaPostPincodeFallback
{
public:
    IndiaPostPincodeFallback(QString baseUrl, std::chrono::milliseconds timeLimit = std::chrono::milliseconds(8000));
    ~IndiaPostPincodeFallback();

    QCoro::Task<std::vector<PincodeRecord>> lookup(QString pin);

private:
    QString m_baseUrl;
    std::chrono::milliseconds m_timeLimit;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::shared_ptr<QHash<QString, std::vector<PincodeRecord>>> m_memo;
};

} // namespace veltra::master_data
