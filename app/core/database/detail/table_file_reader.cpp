#include "core/database/detail/table_file_reader.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace veltra::database::detail {

namespace {

// Builds the entries of the top-level object one by one, each value as an ordered document.
class RowsHandler
{
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    TableFileContent content;
    bool stoppedOnPurpose = false;
    std::string errorText;

    bool null() { return value(nullptr); }
    bool boolean(bool v) { return value(v); }
    bool number_integer(number_integer_t v) { return value(v); }
    bool number_unsigned(number_unsigned_t v) { return value(v); }
    bool number_float(number_float_t v, const string_t &) { return value(v); }
    bool string(string_t &v) { return value(std::move(v)); }
    bool binary(binary_t &) { return value(nullptr); }

    bool start_object(std::size_t)
    {
        if (m_depth == 0) {
            m_depth = 1;
            content.isObject = true;
            return true;
        }
        m_stack.push_back(place(Json::object()));
        ++m_depth;
        return true;
    }

    bool key(string_t &k)
    {
        if (m_depth == 1) {
            m_topKey = std::move(k);
        } else {
            m_element = &(*m_stack.back())[k];
        }
        return true;
    }

    bool end_object()
    {
        --m_depth;
        if (m_depth == 0) {
            return true;
        }
        m_stack.pop_back();
        if (m_stack.empty()) {
            content.rows.emplace_back(std::move(m_topKey), std::move(m_current));
            m_current = Json();
        }
        return true;
    }

    bool start_array(std::size_t)
    {
        if (m_depth == 0) {
            stoppedOnPurpose = true;
            return false;
        }
        m_stack.push_back(place(Json::array()));
        ++m_depth;
        return true;
    }

    bool end_array()
    {
        --m_depth;
        m_stack.pop_back();
        if (m_stack.empty()) {
            m_current = Json(); // an entry that is not an object is skipped
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e)
    {
        errorText = e.what();
        return false;
    }

private:
    template<typename V>
    bool value(V &&v)
    {
        if (m_depth == 0) {
            stoppedOnPurpose = true;
            return false;
        }
        if (m_stack.empty()) {
            return true; // an entry that is not an object is skipped
        }
        place(Json(std::forward<V>(v)));
        return true;
    }

    Json *place(Json v)
    {
        if (m_stack.empty()) {
            m_current = std::move(v);
            return &m_current;
        }
        Json *parent = m_stack.back();
        if (parent->is_array()) {
            parent->push_back(std::move(v));
            return &parent->back();
        }
        *m_element = std::move(v);
        return m_element;
    }

    int m_depth = 0;
    std::string m_topKey;
    Json m_current;
    std::vector<Json *> m_stack;
    Json *m_element = nullptr;
};

} // namespace

TableFileContent readTableFile(const QString &path)
{
    QFile file(path);
    if (!file.exists()) {
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()).toStdString());
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw std::runtime_error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()).toStdString());
    }
    RowsHandler handler;
    const bool ok = Json::sax_parse(bytes.constData(), bytes.constData() + bytes.size(), &handler);
    if (!ok && !handler.stoppedOnPurpose) {
        throw std::runtime_error("cannot parse " + path.toStdString() + ": "
            + (handler.errorText.empty() ? std::string("invalid JSON") : handler.errorText));
    }
    TableFileContent content = std::move(handler.content);
    content.exists = true;
    if (!ok) {
        content.isObject = false;
        content.rows.clear();
    }
    return content;
}

} // namespace veltra::database::detail
