#include "cql/header_filters.h"

#include <cstring>

#include "core/game.h"
#include "cql/error_exit.h"
#include "cql/run_state.h"

namespace cql {

namespace {

bool fieldContains(const char* field, const std::string& text) {
  const char* f = headerText(field);
  return f != nullptr && std::strstr(f, text.c_str()) != nullptr;
}

const char* sideWord(std::uint8_t color) {
  return color == kWhiteSide ? "White" : color == kBlackSide ? "Black" : " ";
}

}  // namespace

const char* headerText(const char* field) {
  if (field == nullptr || field[0] == '\0' || std::strcmp(field, "?") == 0) return nullptr;
  return field;
}

PlayerNode::PlayerNode(const char* text, std::uint8_t color) : color(color) {
  uassert(text, "playernode internal");
  uassert(color < 3, "playernode color");
  this->text = text;
}

CQL_DEFINE_CLONE(PlayerNode)

void PlayerNode::Print(RunState& r) const {
  r.Print("<%s %s %s>", Name(), sideWord(color), text.c_str());
}

bool PlayerNode::MatchHeader(RunState& r) {
  const Game& g = *r.game;
  return (color != kBlackSide && fieldContains(g.GetWhite(), text)) ||
         (color != kWhiteSide && fieldContains(g.GetBlack(), text));
}

EloNode::EloNode(const Range* range, std::uint8_t color) : range(range), color(color) {
  uassert(range, "elonode internal");
  uassert(color < 3, "playernode color");
}

CQL_DEFINE_CLONE(EloNode)

void EloNode::Print(RunState& r) const {
  r.Print("<%s %s", Name(), sideWord(color));
  printRange(r, range);
  r.Print(">");
}

bool EloNode::MatchHeader(RunState& r) {
  std::int32_t value = 0;
  return MatchCount(r, value);
}

bool EloNode::MatchCount(RunState& r, std::int32_t& value) {
  const Game& g = *r.game;
  if (color != kBlackSide && range->Contains(g.whiteElo)) {
    value = g.whiteElo;
    return true;
  }
  if (color != kWhiteSide && range->Contains(g.blackElo)) {
    value = g.blackElo;
    return true;
  }
  return false;
}

EventNode::EventNode(const char* text) {
  uassert(text, "eventnode internal");
  this->text = text;
}

CQL_DEFINE_CLONE(EventNode)

void EventNode::Print(RunState& r) const { r.Print("<%s %s>", Name(), text.c_str()); }

bool EventNode::MatchHeader(RunState& r) { return fieldContains(r.game->GetEvent(), text); }

SiteNode::SiteNode(const char* text) {
  uassert(text, "sitenode internal");
  this->text = text;
}

CQL_DEFINE_CLONE(SiteNode)

void SiteNode::Print(RunState& r) const { r.Print("<%s %s>", Name(), text.c_str()); }

bool SiteNode::MatchHeader(RunState& r) { return fieldContains(r.game->GetSite(), text); }

YearNode::YearNode(const Range* range) : range(range) { uassert(range, "yearnode internal"); }

CQL_DEFINE_CLONE(YearNode)

void YearNode::Print(RunState& r) const {
  r.Print("<%s ", Name());
  printRange(r, range);
  r.Print(">");
}

bool YearNode::MatchHeader(RunState& r) {
  std::int32_t value = 0;
  return MatchCount(r, value);
}

bool YearNode::MatchCount(RunState& r, std::int32_t& value) {
  const std::int32_t year = static_cast<std::int32_t>(r.game->date >> 9);
  if (!range->Contains(year)) return false;
  value = year;
  return true;
}

ResultNode::ResultNode(const char* text) : result(0) {
  uassert(text, "bad result node");
  if (std::strcmp(text, "1-0") == 0)
    result = 1;
  else if (std::strcmp(text, "0-1") == 0)
    result = 2;
  else if (std::strcmp(text, "1/2-1/2") == 0)
    result = 3;
  else
    uassert(false, "Invalid result string", text);
}

CQL_DEFINE_CLONE(ResultNode)

void ResultNode::Print(RunState& r) const { r.Print("<%s %s>", Name(), resultText(result)); }

bool ResultNode::MatchHeader(RunState& r) { return r.game->result == result; }

}  // namespace cql
