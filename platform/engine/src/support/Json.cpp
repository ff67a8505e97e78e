/*
 * Wraps JsonCpp so that parse errors and its exceptions come out as an empty optional, and values
 * are written compactly.
 */
#include "support/Json.h"

#include <memory>

namespace qor {

std::optional<Json::Value> ParseJsonObject(std::string_view text)
{
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    Json::Value value;
    try {
        if (reader->parse(text.data(), text.data() + text.size(), &value, nullptr) && value.isObject())
            return value;
    } catch (const Json::Exception&) { // Nested too deeply.
    }
    return std::nullopt;
}

std::string JsonText(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    // Five significant digits, JsonCpp's default meaning of precision: 3.14159265 is written as
    // 3.1416.
    builder["precision"] = 5;
    return Json::writeString(builder, value);
}

} // namespace qor
