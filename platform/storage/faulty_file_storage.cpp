#include "veltra/platform/faulty_file_storage.h"

namespace veltra::platform {

FaultyFileStorage::FaultyFileStorage(std::shared_ptr<FileStorage> inner)
    : m_inner(std::move(inner))
{
}

QCoro::Task<PlatformResult<StorageObject>> FaultyFileStorage::putData(QString path, QByteArray data,
                                                                      QString contentType)
{
    return m_faults.guard([=, this] { return m_inner->putData(path, data, contentType); });
}

QCoro::Task<PlatformResult<StorageObject>> FaultyFileStorage::putFile(QString path, QString localFile,
                                                                      QString contentType)
{
    return m_faults.guard([=, this] { return m_inner->putFile(path, localFile, contentType); });
}

QCoro::Task<PlatformResult<QString>> FaultyFileStorage::getDownloadUrl(QString path)
{
    return m_faults.guard([=, this] { return m_inner->getDownloadUrl(path); });
}

QCoro::Task<PlatformResult<StorageObject>> FaultyFileStorage::getMetadata(QString path)
{
    return m_faults.guard([=, this] { return m_inner->getMetadata(path); });
}

QCoro::Task<PlatformResult<void>> FaultyFileStorage::deleteObject(QString path)
{
    return m_faults.guard([=, this] { return m_inner->deleteObject(path); });
}

} // namespace veltra::platform
