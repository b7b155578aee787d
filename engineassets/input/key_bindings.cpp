/*
 * Keeps a table from game key names to keys in which the names and their order stay fixed and just
 * the keys change. bind() edits one entry and swaps keys where needed, so the table stays
 * one-to-one. fromValue() starts from the defaults and replays a saved map through bind(), so a
 * damaged setting still yields a complete table.
 */
#include "engineassets/input/key_bindings.h"

#include <stdexcept>

namespace vantle {

const std::vector<std::pair<std::string, std::string>>& KeyBindings::defaults() {
  static const std::vector<std::pair<std::string, std::string>> d = {
      {"action", "z"}, {"cancel", "x"}, {"menu", "a"},       {"up", "UP"},
      {"down", "DOWN"}, {"left", "LEFT"}, {"right", "RIGHT"},
  };
  return d;
}

KeyBindings::KeyBindings() : bound_(defaults()) {}

std::optional<std::string> KeyBindings::keyOf(const std::string& name) const {
  for (const auto& [n, k] : bound_)
    if (n == name) return k;
  return std::nullopt;
}

std::optional<std::string> KeyBindings::nameOf(const std::string& key) const {
  for (const auto& [n, k] : bound_)
    if (k == key) return n;
  return std::nullopt;
}

std::optional<std::string> KeyBindings::bind(const std::string& name, const std::string& key) {
  auto self = bound_.end();
  for (auto it = bound_.begin(); it != bound_.end(); ++it)
    if (it->first == name) self = it;
  if (self == bound_.end()) throw std::invalid_argument("There is no game key named '" + name + "'.");
  // Without this return the loop below would find the entry itself and report it as swapped with
  // itself.
  if (self->second == key) return std::nullopt;
  std::optional<std::string> swapped;
  for (auto& [n, k] : bound_)
    if (k == key) {
      // The other entry takes the old key before that is overwritten below. From the defaults,
      // binding action to x leaves cancel on z and returns cancel.
      k = self->second;
      swapped = n;
    }
  self->second = key;
  return swapped;
}

void KeyBindings::reset() { bound_ = defaults(); }

bool KeyBindings::isDefault() const { return bound_ == defaults(); }

Value KeyBindings::toValue() const {
  Map m;
  for (const auto& [n, k] : bound_) m.set(n, Value(k));
  return Value(std::move(m));
}

KeyBindings KeyBindings::fromValue(const Value* value, const std::function<bool(const std::string&)>& is_key,
                                   const std::function<void(const std::string&)>& problem) {
  KeyBindings b;
  if (!value || value->isNone()) return b;
  if (!value->isMap()) {
    problem(std::string("The game setting \"") + kSettingKey + "\" is not a map of game keys to keys; using the default keys.");
    return b;
  }
  for (const auto& [key, v] : value->asMap()) {
    // Whole-number and byte keys get a printable form that matches no game key, so they end up in
    // the report below.
    const std::string name = key.isText() ? key.text() : key.isInt() ? std::to_string(key.integer()) : "?";
    if (!b.keyOf(name)) {
      problem(std::string("The game setting \"") + kSettingKey + "\" names the game key '" + name +
              "', which the game does not have; it is ignored.");
      continue;
    }
    if (!v.isText() || !is_key(v.asText())) {
      const std::string shown = v.isText() ? "'" + v.asText() + "'" : std::string("a ") + v.typeName();
      problem(std::string("The game setting \"") + kSettingKey + "\" binds '" + name + "' to the unknown key " +
              shown + "; it keeps the key '" + *b.keyOf(name) + "'.");
      continue;
    }
    // This cannot throw, as the name was checked above. A saved swap loads in either order:
    // putting action on x already moves cancel to z, and the entry for cancel then changes
    // nothing.
    b.bind(name, v.asText());
  }
  return b;
}

}  // namespace vantle
