#include "core/database/detail/local_table.h"

#include "core/database/detail/row_text.h"

#include <nlohmann/json.hpp>

namespace veltra::database::detail {

namespace {

bool localTableIsDeleted(const Json &row)
{
    const auto it = row.find("deletedAt");
    return it != row.end() && !it->is_null();
}

} // namespace

Json StoredRow::json() const
{
    return isText() ? rowTextToJson(text) : row;
}

const Json &StoredRow::jsonView(Json &scratch) const
{
    if (!isText()) {
        return row;
    }
    scratch = rowTextToJson(text);
    return scratch;
}

const Json &StoredRow::fieldsView(Json &scratch, const RowFields &fields) const
{
    if (!isText()) {
        return row;
    }
    scratch = rowTextProjection(text, fields);
    return scratch;
}

void StoredRow::appendTo(std::string &out) const
{
    if (isText()) {
        out.append(text);
    } else {
        out += row.dump();
    }
}

RowPtr LocalTable::findRow(const std::string &id) const
{
    const auto it = m_index.find(id);
    return it == m_index.end() ? nullptr : m_slots[it->second];
}

void LocalTable::set(std::string id, Json row)
{
    const bool deleted = localTableIsDeleted(row);
    store(id, std::make_shared<const StoredRow>(StoredRow {id, std::move(row), {}, deleted}));
}

void LocalTable::setBlock(const std::shared_ptr<StoredRowBlock> &block)
{
    reserve(m_index.size() + block->rows.size());
    for (const StoredRow &row : block->rows) {
        store(row.id, RowPtr(block, &row));
    }
}

void LocalTable::reserve(size_t rows)
{
    m_slots.reserve(rows);
    m_index.reserve(rows);
}

void LocalTable::store(std::string id, RowPtr stored)
{
    ++m_generation;
    if (m_tracking) {
        m_changes.push_back(Change {id, false});
    }
    const auto it = m_index.find(id);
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
    if (m_tracking) {
        m_changes.push_back(Change {id, true});
    }
    ++m_generation;
    m_slots[it->second].reset();
    m_index.erase(it);
    compactIfSparse();
    return true;
}

void LocalTable::clear()
{
    ++m_generation;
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

void LocalTable::adopt(LocalTable &&loaded)
{
    ++m_generation;
    if (m_index.empty()) {
        m_slots = std::move(loaded.m_slots);
        m_index = std::move(loaded.m_index);
        loaded.clear();
        return;
    }
    for (auto &slot : loaded.m_slots) {
        if (!slot) {
            continue;
        }
        const auto it = m_index.find(slot->id);
        if (it != m_index.end()) {
            m_slots[it->second] = std::move(slot);
        } else {
            m_index.emplace(slot->id, m_slots.size());
            m_slots.push_back(std::move(slot));
        }
    }
    loaded.clear();
}

void LocalTable::restoreChanges(std::vector<Change> changes)
{
    changes.insert(changes.end(), std::make_move_iterator(m_changes.begin()),
                   std::make_move_iterator(m_changes.end()));
    m_changes = std::move(changes);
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
