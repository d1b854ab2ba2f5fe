#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

// Strict, default-tolerant readers for the stored JSON forms: a missing or null key gives
// nothing, a value of the wrong JSON kind throws nlohmann::json::type_error.
namespace corvana::json_fields {

using Json = nlohmann::ordered_json;

const Json* find(const Json& object, const char* key);
std::optional<QString> text(const Json& object, const char* key);
std::optional<double> number(const Json& object, const char* key);
// An integer or a double truncated toward zero, as stored integers may come back as doubles.
std::optional<std::int64_t> integer(const Json& object, const char* key);
// Only the array itself is checked; its entries are the caller's.
const Json* array(const Json& object, const char* key);
const Json* object(const Json& object, const char* key);

inline std::string utf8(const QString& text)
{
    return text.toStdString();
}

} // namespace corvana::json_fields
