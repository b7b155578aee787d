// Connects the engine's startMatchmaker to real matchmaker connections.
#include "engineassets/online/engine_link.h"

#include "engineassets/engine.h"

namespace vantle {

namespace {

Value keyValue(const Key& k) {
  if (k.isInt()) return Value(k.integer());
  if (k.isText()) return Value(k.text());
  return Value(k.bytes());
}

struct RegisterLink {
  RegisterLink() {
    EngineHooks::matchmaker() = [](VantleGame&, const std::string& key, const std::string& name,
                                   const MatchmakerCallbacks& callbacks) -> std::shared_ptr<MatchmakerLink> {
      MatchmakerConnection::Options o;
      o.key = Key(key);
      o.name = name;
      // The game's callbacks take the message and the connection key.
      for (const auto& [cb_name, cb] : callbacks) {
        EngineMatchmakerCallback fn = cb;
        o.callbacks[cb_name] = [fn](const Map& message, const Key& k) { fn(List{Value(message), keyValue(k)}); };
      }
      return std::make_shared<MatchmakerEngineLink>(std::make_shared<MatchmakerConnection>(std::move(o)));
    };
  }
} register_link;

}  // namespace

}  // namespace vantle
