// A matchmaker connection as the engine's frame loop holds it.
#pragma once

#include <memory>

#include "engineassets/engine.h"
#include "engineassets/online/matchmaker.h"

namespace vantle {

class MatchmakerEngineLink : public MatchmakerLink {
 public:
  explicit MatchmakerEngineLink(std::shared_ptr<MatchmakerConnection> c) : connection(std::move(c)) {}
  void check() override { connection->check(); }
  std::shared_ptr<MatchmakerConnection> connection;
};

}  // namespace vantle
