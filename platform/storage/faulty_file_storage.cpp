#include "veltra/platform/faulty_file_storage.h"

namespace veltra::platform {

FaultyFileStorage::FaultyFileStorage(std::shared_ptr<FileStorage> inner)
    : m_inner(std::move(inner))
{
}

QCoro::Task<PlatformResult<StorageObject>> FaultyFileStorage::putData(QString path, QByteArray data,
                                                                      QString contentType)
{
    if (auto fault = co_await m_faults.check()) {
        co_return std::unexpected(*fault);
    }
    auto result = co_await m_inner->putData(path, data, contentType);
    co_return result;
}

QCoro::Task<PlatformResult<StorageObject>> FaultyFileStorage::putFile(QString path, QString localFile,
                                                                      QString contentType)
{
    if (auto fault = co_await m_faults.check()) {
        co_return std::unexpected(*fault);
    }
    auto result = co_await m_inner->putFile(path, localFile, contentType);
    co_return result;
}

QCoro::Task<PlatformResult<QString>> FaultyFileStorage::getDownloadUrl(QString path)
{
    if (auto fault = co_await m_faults.check()) {
        co_return std::unexpected(*fault);
    }
    auto result = co_await m_inner->getDownloadUrl(path);
    co_return result;
}

QCoro::Task<PlatformResult<StorageObject>> FaultyFileStorage::getMetadata(QString path)
{
    if (auto fault = co_await m_faults.check()) {
        co_return std::unexpected(*fault);
    }
    auto result = co_await m_inner->getMetadata(path);
    co_return result;
}

QCoro::Task<PlatformResult<void>> FaultyFileStorage::deleteObject(QString path)
{
    if (auto fault = co_await m_faults.check()) {
        co_return std::unexpected(*fault);
    }
    auto result = co_await m_inner->deleteObject(path);
    co_return result;
}

} // namespace veltra::platform
