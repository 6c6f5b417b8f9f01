#pragma once

#include <QString>

#include <memory>

namespace veltra {

// The source of every generated id. Tests install a SequentialIdGenerator.
class IdGenerator
{
public:
    virtual ~IdGenerator() = default;
    // Random UUID version 4 in lower-case canonical form.
    virtual QString uuidV4() = 0;
    // Random 20-character id of letters and digits, as the cloud gives new documents.
    virtual QString cloudId() = 0;

    static IdGenerator &instance();
    static void setInstance(std::shared_ptr<IdGenerator> generator);
};

class RandomIdGenerator : public IdGenerator
{
public:
    QString uuidV4() override;
    QString cloudId() override;
};

// Predictable ids for tests: "<prefix>-1", "<prefix>-2", ... padded to the usual length for cloud ids.
class SequentialIdGenerator : public IdGenerator
{
public:
    QString uuidV4() override;
    QString cloudId() override;

private:
    quint64 m_next = 1;
};

} // namespace veltra
