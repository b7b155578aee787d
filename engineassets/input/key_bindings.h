// The game's own key names (action, cancel, menu and the four directions)
// and the keys they are bound to. A binding never leaves a game key without
// a key and never gives one key to two game keys: binding a key already in
// use swaps the two.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engineassets/data/value.h"

namespace vantle {

class KeyBindings {
 public:
  // The game settings key the bindings are saved under.
  static constexpr const char* kSettingKey = "key_bindings";
  // Game key names with their default keys, in menu order.
  static const std::vector<std::pair<std::string, std::string>>& defaults();

  KeyBindings();

  // The key bound to a game key name; nothing for an unknown name.
  std::optional<std::string> keyOf(const std::string& name) const;
  // The game key name a key is bound to; nothing when it is bound to none.
  std::optional<std::string> nameOf(const std::string& key) const;
  // Binds the key. When another game key had it, that one takes this one's
  // old key; its name is returned. Throws std::invalid_argument for an
  // unknown game key name.
  std::optional<std::string> bind(const std::string& name, const std::string& key);
  void reset();
  bool isDefault() const;

  const std::vector<std::pair<std::string, std::string>>& entries() const { return bound_; }
  // The settings value: a map of game key name to key.
  Value toValue() const;
  // Reads a settings value (nothing: the defaults). A name the game does not
  // have, a key `is_key` rejects or a value that is not a text keeps the
  // default and reports a line through `problem`.
  static KeyBindings fromValue(const Value* value, const std::function<bool(const std::string&)>& is_key,
                               const std::function<void(const std::string&)>& problem);

 private:
  std::vector<std::pair<std::string, std::string>> bound_;
};

}  // namespace vantle
