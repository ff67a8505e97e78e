#pragma once

#include <json/json.h>

#include <optional>
#include <string>
#include <string_view>

namespace qor {

/// Nothing unless the text is a JSON object.
std::optional<Json::Value> ParseJsonObject(std::string_view text);

/// On one line.
std::string JsonText(const Json::Value& value);

} // namespace qor
