// The game header filters: player names, ratings, event, site, year and
// result of the game being matched. Among the query's parameters they decide
// once per game whether it is walked; among the filters they answer the
// same at every position. An absent field never matches: the game model
// gives "" or "?" for an unknown name, event or site, and both are absent.
#pragma once

#include <cstdint>
#include <string>

#include "cql/node.h"

namespace cql {

constexpr std::uint8_t kWhiteSide = 0;
constexpr std::uint8_t kBlackSide = 1;
constexpr std::uint8_t kEitherSide = 2;

// A name, event or site text as the filters see it: null when absent.
const char* headerText(const char* field);

class PlayerNode : public GameFilter {
 public:
  PlayerNode(const char* text, std::uint8_t color);
  CQL_NODE_COMMON(PlayerNode)
  void transformSelf(RunState& r, const Transform& t) override;
  void print(RunState& r) const override;
  bool matchHeader(RunState& r) override;
  std::string text;
  std::uint8_t color;
};

class EloNode : public GameFilter, public Countable {
 public:
  EloNode(const Range* range, std::uint8_t color);
  CQL_NODE_COMMON(EloNode)
  void transformSelf(RunState& r, const Transform& t) override;
  void print(RunState& r) const override;
  bool matchHeader(RunState& r) override;
  bool match_count(RunState& r, std::int32_t& value) override;
  const Range* range;
  std::uint8_t color;
};

class EventNode : public GameFilter {
 public:
  explicit EventNode(const char* text);
  CQL_NODE_COMMON(EventNode)
  void print(RunState& r) const override;
  bool matchHeader(RunState& r) override;
  std::string text;
};

class SiteNode : public GameFilter {
 public:
  explicit SiteNode(const char* text);
  CQL_NODE_COMMON(SiteNode)
  void print(RunState& r) const override;
  bool matchHeader(RunState& r) override;
  std::string text;
};

class YearNode : public GameFilter, public Countable {
 public:
  explicit YearNode(const Range* range);
  CQL_NODE_COMMON(YearNode)
  void print(RunState& r) const override;
  bool matchHeader(RunState& r) override;
  bool match_count(RunState& r, std::int32_t& value) override;
  const Range* range;
};

class ResultNode : public GameFilter {
 public:
  explicit ResultNode(const char* text);
  CQL_NODE_COMMON(ResultNode)
  void transformSelf(RunState& r, const Transform& t) override;
  void print(RunState& r) const override;
  bool matchHeader(RunState& r) override;
  std::uint8_t result;
};

}  // namespace cql
