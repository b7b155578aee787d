// Conversions between JSON documents and engine values, for the online
// services (matchmaker packets, presence frames, the report).
#pragma once

#include <nlohmann/json.hpp>

#include "engineassets/data/value.h"

namespace vantle::online {

// Objects become maps with text keys, arrays lists, numbers whole numbers or
// floats as written.
Value jsonToValue(const nlohmann::json& j);
// Whole-number map keys become texts, as JSON requires. Byte strings have no
// JSON form and raise std::invalid_argument.
nlohmann::json valueToJson(const Value& v);

}  // namespace vantle::online
