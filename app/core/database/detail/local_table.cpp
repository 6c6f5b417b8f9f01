#include "core/database/detail/local_table.h"

#include <nlohmann/json.hpp>

namespace veltra::database::detail {

const Json *LocalTable::find(const std::string &id) const
{
    const auto it = m_index.find(id);
    return it == m_index.end() ? nullptr : &m_slots[it->second]->row;
}

void LocalTable::set(std::string id, Json row)
{
    const auto it = m_index.find(id);
    auto stored = std::make_shared<const StoredRow>(StoredRow {id, std::move(row)});
    if (it != m_index.end()) {
        m_slots[it->second] = std::move(stored);
        return;
    }
    m_index.emplace(std::move(id), m_slots.size());
    m_slots.push_back(std::move(stored));
}

bool LocalTable::remove(const std::string &id)
{
    const auto it = m_index.find(id);
    if (it == m_index.end()) {
        return false;
    }
    m_slots[it->second].reset();
    m_index.erase(it);
    compactIfSparse();
    return true;
}

void LocalTable::clear()
{
    m_slots.clear();
    m_index.clear();
}

std::vector<RowPtr> LocalTable::snapshot() const
{
    std::vector<RowPtr> rows;
    rows.reserve(m_index.size());
    for (const auto &slot : m_slots) {
        if (slot) {
            rows.push_back(slot);
        }
    }
    return rows;
}

void LocalTable::compactIfSparse()
{
    const size_t empty = m_slots.size() - m_index.size();
    if (empty < 64 || empty < m_index.size()) {
        return;
    }
    std::vector<RowPtr> kept;
    kept.reserve(m_index.size());
    for (auto &slot : m_slots) {
        if (slot) {
            m_index[slot->id] = kept.size();
            kept.push_back(std::move(slot));
        }
    }
    m_slots = std::move(kept);
}

} // namespace veltra::database::detail
