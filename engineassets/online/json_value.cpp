/*
 * Converts recursively between nlohmann::json documents and engine Values. Encoding throws when a
 * byte string turns up at any depth, so the caller gets either a complete document or an
 * exception.
 */
#include "engineassets/online/json_value.h"

#include <cmath>
#include <stdexcept>

namespace vantle::online {

Value jsonToValue(const nlohmann::json& j) {
  using T = nlohmann::json::value_t;
  switch (j.type()) {
    case T::null:
    case T::discarded:
      return Value();
    case T::boolean:
      return Value(j.get<bool>());
    case T::number_integer:
      return Value(j.get<int64_t>());
    case T::number_unsigned: {
      auto u = j.get<uint64_t>();
      // The JSON parser stores non-negative whole numbers as unsigned, so this is their usual
      // path. A value above INT64_MAX, such as 9223372036854775808, becomes a float with reduced
      // precision instead of wrapping to a negative number.
      if (u > uint64_t(INT64_MAX)) return Value(double(u));
      return Value(int64_t(u));
    }
    case T::number_float:
      return Value(j.get<double>());
    case T::string:
      return Value(j.get<std::string>());
    case T::array: {
      List l;
      l.reserve(j.size());
      for (const auto& item : j) l.push_back(jsonToValue(item));
      return Value(std::move(l));
    }
    case T::object: {
      Map m;
      for (auto it = j.begin(); it != j.end(); ++it) m.set(Key(it.key()), jsonToValue(it.value()));
      return Value(std::move(m));
    }
    case T::binary:
      return Value(Bytes{std::string(j.get_binary().begin(), j.get_binary().end())});
  }
  return Value();
}

nlohmann::json valueToJson(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None:
      return nullptr;
    case Value::Kind::Bool:
      return v.asBool();
    case Value::Kind::Int:
      return v.asInt();
    case Value::Kind::Float:
      return v.asNumber();
    case Value::Kind::Text:
      return v.asText();
    case Value::Kind::Bytes:
      throw std::invalid_argument("byte strings cannot be sent as JSON");
    case Value::Kind::List: {
      // Made an array explicitly: a default json is null, so an empty list would otherwise come
      // out as null instead of []. The map case does the same with object().
      auto a = nlohmann::json::array();
      for (const auto& item : v.asList()) a.push_back(valueToJson(item));
      return a;
    }
    case Value::Kind::Map: {
      auto o = nlohmann::json::object();
      for (const auto& [k, item] : v.asMap()) {
        std::string name;
        if (k.isText()) name = k.text();
        else if (k.isInt()) name = std::to_string(k.integer());
        else throw std::invalid_argument("byte-string keys cannot be sent as JSON");
        // Assigning by name means that a whole-number key 1 and a text key "1" share one member,
        // and the one visited later stays.
        o[name] = valueToJson(item);
      }
      return o;
    }
  }
  return nullptr;
}

}  // namespace vantle::online
