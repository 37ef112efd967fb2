/*
 * Tests the header of the game in r.game against a text, a range or a result code fixed when the
 * node was built. The constructors throw on a bad argument, so the match methods use their members
 * unchecked. The text filters go through fieldContains, which answers false for an absent field;
 * for ratings and years, matchHeader runs match_count and drops the number it stores.
 */
#include "cql/header_filters.h"

#include <cstring>

#include "core/game.h"
#include "cql/error_exit.h"
#include "cql/run_state.h"

namespace cql {

namespace {

bool fieldContains(const char* field, const std::string& text) {
  // Without this step a search for "?" would match unknown fields. strstr is case sensitive, so
  // "open" is not found in "Open 2001".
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
  // The parameter hides the member, hence this->. The null check has to come first, since a
  // std::string cannot be assigned from null.
  this->text = text;
}

CQL_DEFINE_CLONE(PlayerNode)

void PlayerNode::print(RunState& r) const {
  r.print("<%s %s %s>", name(), sideWord(color), text.c_str());
}

bool PlayerNode::matchHeader(RunState& r) {
  const Game& g = *r.game;
  // kEitherSide passes both guards, so one matching name is enough; kWhiteSide looks at White's
  // name alone.
  return (color != kBlackSide && fieldContains(g.GetWhite(), text)) ||
         (color != kWhiteSide && fieldContains(g.GetBlack(), text));
}

EloNode::EloNode(const Range* range, std::uint8_t color) : range(range), color(color) {
  uassert(range, "elonode internal");
  uassert(color < 3, "playernode color");
}

CQL_DEFINE_CLONE(EloNode)

void EloNode::print(RunState& r) const {
  r.print("<%s %s", name(), sideWord(color));
  printRange(r, range);
  r.print(">");
}

bool EloNode::matchHeader(RunState& r) {
  std::int32_t value = 0;
  return match_count(r, value);
}

bool EloNode::match_count(RunState& r, std::int32_t& value) {
  const Game& g = *r.game;
  // White is tried first and its rating is the one stored when both fit: for either side, range
  // 2400 2600 and ratings 2500 and 2550, value becomes 2500.
  if (color != kBlackSide && range->contains(g.whiteElo)) {
    value = g.whiteElo;
    return true;
  }
  if (color != kWhiteSide && range->contains(g.blackElo)) {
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

void EventNode::print(RunState& r) const { r.print("<%s %s>", name(), text.c_str()); }

bool EventNode::matchHeader(RunState& r) { return fieldContains(r.game->GetEvent(), text); }

SiteNode::SiteNode(const char* text) {
  uassert(text, "sitenode internal");
  this->text = text;
}

CQL_DEFINE_CLONE(SiteNode)

void SiteNode::print(RunState& r) const { r.print("<%s %s>", name(), text.c_str()); }

bool SiteNode::matchHeader(RunState& r) { return fieldContains(r.game->GetSite(), text); }

YearNode::YearNode(const Range* range) : range(range) { uassert(range, "yearnode internal"); }

CQL_DEFINE_CLONE(YearNode)

void YearNode::print(RunState& r) const {
  r.print("<%s ", name());
  printRange(r, range);
  r.print(">");
}

bool YearNode::matchHeader(RunState& r) {
  std::int32_t value = 0;
  return match_count(r, value);
}

bool YearNode::match_count(RunState& r, std::int32_t& value) {
  // The year is what lies above the low nine bits of the date: 1024000 >> 9 is 2000.
  const std::int32_t year = static_cast<std::int32_t>(r.game->date >> 9);
  if (!range->contains(year)) return false;
  value = year;
  return true;
}

ResultNode::ResultNode(const char* text) : result(0) {
  uassert(text, "bad result node");
  // The codes must agree with Game::result, which matchHeader compares directly. Any other text
  // throws, so 0 does not outlive the constructor.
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

void ResultNode::print(RunState& r) const { r.print("<%s %s>", name(), resultText(result)); }

bool ResultNode::matchHeader(RunState& r) { return r.game->result == result; }

}  // namespace cql
