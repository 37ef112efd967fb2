/*
 * Builds the board transforms behind the transform keywords and runs the node that tries a filter
 * in each transformed version. transformListOfKeyword turns a word into a list,
 * createTransformNode joins that list to a filter, and expand replaces the filter with its
 * transformed copies. The transformSelf methods at the end rewrite the board data held by the
 * nodes. A TransformNode has two states: filter set before expansion, filter null afterwards.
 * match and getSquares need the second state, while cloning and transforming need the first.
 */
#include "cql/transforms.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "cql/error_exit.h"
#include "cql/header_filters.h"
#include "cql/piece_loc.h"
#include "cql/position_filters.h"
#include "cql/run_state.h"
#include "cql/set_filters.h"

namespace cql {

namespace {

// Bit n of a mask is the square on file n % 8 and rank n / 8, so a1 is bit 0, h1 is bit 7 and a2
// is bit 8.
constexpr SquareMask kFileA = 0x0101010101010101ull;
constexpr SquareMask kFileH = kFileA << 7;
constexpr SquareMask kRank1 = 0xffull;

// Counterclockwise in steps of 45 degrees, starting to the right. PiOver4Transform::direction adds
// to the index, so the order of the entries matters.
const Direction kCircle[8] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};

void printLine(RunState& r) {
  r.print("\n");
  r.printIndent();
}

// One file to the right; a rank the set covers whole keeps its a-file square.
SquareMask shiftRightOnce(SquareMask m) {
  // The h-file is cleared first because its squares would otherwise wrap to the next rank: h1 is
  // bit 7, and shifted by one it would become a2, bit 8.
  SquareMask out = (m & ~kFileH) << 1;
  for (int rank = 0; rank < 8; ++rank) {
    const SquareMask row = kRank1 << (8 * rank);
    // A whole rank 0xff shifts to 0xfe, and putting the a-file back gives 0xff again. A set that
    // does not restrict the file therefore still does not restrict it after a shift.
    if ((m & row) == row) out |= squareBit(static_cast<unsigned>(8 * rank));
  }
  return out;
}

SquareMask mapSquares(RunState& r, const Transform& t, SquareMask m) {
  SquareMask out = 0;
  // Visits the set squares from the lowest up, since rest & (rest - 1) clears the lowest bit. An
  // empty mask gives an empty mask.
  for (SquareMask rest = m; rest != 0; rest &= rest - 1) {
    const std::uint8_t s = t.square(r, static_cast<std::uint8_t>(__builtin_ctzll(rest)));
    uassert(s < 64, "transform mask");
    out |= squareBit(s);
  }
  return out;
}

std::shared_ptr<const Transform> dihedral(bool f, bool rk, bool tr) {
  return std::make_shared<DihedralTransform>(f, rk, tr);
}

}  // namespace

// ---- transforms ----------------------------------------------------------------

void Transform::print(RunState& r) const { r.print("<%s>", name()); }

Node* Transform::apply(RunState& r, const Node* node) const {
  cqlAssert(node);
  return node->transformedClone(r, *this);
}

// Colours 0 and 1 trade places, while 2 stays as it is. The range check runs only when the
// transform flips colours.
std::uint8_t Transform::color(std::uint8_t c) const {
  if (!flipsColor()) return c;
  uassert(c <= 2, "bad color transformcolor");
  return c == 2 ? 2 : static_cast<std::uint8_t>(1 - c);
}

// The two colours of a piece lie 8 codes apart, so the arithmetic pairs 3 with 11. Code 7 is let
// through the check and comes back unchanged, because adding 8 would turn it into a different
// code.
unsigned Transform::piece(unsigned code) const {
  cqlAssert(validPieceCode(code) || code == 7);
  if (!flipsColor() || code == 7) return code;
  const unsigned out = code < 8 ? code + 8 : code - 8;
  cqlAssert(validPieceCode(out));
  return out;
}

// Bit n of codes stands for piece code n, so each set bit is moved to the position that piece()
// gives for it.
std::uint64_t Transform::pieces(std::uint64_t codes) const {
  std::uint64_t out = 0;
  for (std::uint64_t rest = codes; rest != 0; rest &= rest - 1)
    out |= std::uint64_t{1} << piece(static_cast<unsigned>(__builtin_ctzll(rest)));
  return out;
}

// The flips come before the transposition, and the order matters. With flipRanks and transpose
// set, b1 (file 1, rank 0) becomes file 1, rank 7, then file 7, rank 1, which is h2.
std::uint8_t DihedralTransform::square(RunState&, std::uint8_t s) const {
  cqlAssert(s < 64);
  int f = s % 8, rk = s / 8;
  if (flipFiles) f = 7 - f;
  if (flipRanks) rk = 7 - rk;
  if (transpose) std::swap(f, rk);
  return static_cast<std::uint8_t>(rk * 8 + f);
}

void DihedralTransform::print(RunState& r) const {
  r.print("<%s %d %d %d>", name(), flipFiles ? 1 : 0, flipRanks ? 1 : 0, transpose ? 1 : 0);
}

// Maps d4 and its neighbour in direction d, then takes the difference of the two images, so that
// only the turn or mirroring remains. With flipFiles, d4 and e4 become e4 and d4, so {1, 0} turns
// into {-1, 0}. From d4 a single step in any of the eight directions stays on the board.
Direction DihedralTransform::direction(RunState& r, Direction d) const {
  constexpr std::uint8_t kD4 = 27;
  const std::uint8_t next = stepSquare(d, kD4, 1);
  cqlAssert(next < 64);
  const std::uint8_t a = square(r, kD4), b = square(r, next);
  const Direction image{b % 8 - a % 8, b / 8 - a / 8};
  int found = 0;
  // The image has to be exactly one of the eight unit directions; anything else ends in the error
  // below.
  for (const Direction& c : kCircle) found += c == image;
  uassert(found == 1, "bad count in reflect direction");
  return image;
}

SquareMask DihedralTransform::mask(RunState& r, SquareMask m) const {
  return mapSquares(r, *this, m);
}

ShiftTransform::ShiftTransform(std::int32_t dx, std::int32_t dy) : dx(dx), dy(dy) {
  // The zero shift is refused because mask() handles dx == 0 by swapping the axes, and with both
  // at zero it would never reach a case that ends.
  cqlAssert(dx >= -7 && dx <= 7 && dy >= -7 && dy <= 7 && (dx != 0 || dy != 0));
}

// A square pushed over the edge gives kNoSquare instead of wrapping, so callers must test the
// result before using it as a square.
std::uint8_t ShiftTransform::square(RunState&, std::uint8_t s) const {
  cqlAssert(s < 64);
  const int f = s % 8 + dx, rk = s / 8 + dy;
  if (f < 0 || f > 7 || rk < 0 || rk > 7) return kNoSquare;
  return static_cast<std::uint8_t>(rk * 8 + f);
}

void ShiftTransform::print(RunState& r) const { r.print("<%s %d %d>", name(), dx, dy); }

// Reduces every shift to steps to the right. A vertical shift is transposed, a diagonal one is
// split into its vertical and then its horizontal part, and a shift to the left is mirrored.
// Transposing and mirroring each undo themselves, so the same transform is used before and after
// the shift.
SquareMask ShiftTransform::mask(RunState& r, SquareMask m) const {
  if (dx == 0) {
    const DihedralTransform transpose(false, false, true);
    return transpose.mask(r, ShiftTransform(dy, 0).mask(r, transpose.mask(r, m)));
  }
  if (dy != 0) return ShiftTransform(dx, 0).mask(r, ShiftTransform(0, dy).mask(r, m));
  if (dx < 0) {
    const DihedralTransform mirror(true, false, false);
    return mirror.mask(r, ShiftTransform(-dx, 0).mask(r, mirror.mask(r, m)));
  }
  // Moving one file at a time applies the whole-rank rule at each step. A full rank moved by two
  // stays 0xff, where a single shift by two would leave 0xfc.
  for (int i = 0; i < dx; ++i) m = shiftRightOnce(m);
  return m;
}

PiOver4Transform::PiOver4Transform(std::uint32_t times) : times(times) {
  cqlAssert(times >= 1 && times <= 7);
}

std::uint8_t PiOver4Transform::square(RunState&, std::uint8_t) const {
  cqlError(
      "An attempt to transform a particular square by 45 degrees was made. The rotate45 filter "
      "cannot be used on individual squares");
}

void PiOver4Transform::print(RunState& r) const { r.print("<%s times: %d>", name(), times); }

Direction PiOver4Transform::direction(RunState&, Direction d) const {
  // The index wraps at the end of the circle: {1, -1} is entry 7, and with times 1 it becomes
  // entry 0, {1, 0}.
  for (int i = 0; i < 8; ++i)
    if (kCircle[i] == d) return kCircle[(i + static_cast<int>(times)) % 8];
  cqlError("rotate45 internal loop");
}

SquareMask PiOver4Transform::mask(RunState&, SquareMask m) const {
  // Only the empty and the full set map onto themselves under a 45 degree turn, so a filter that
  // names particular squares is rejected here during the rewrite.
  uassert(m == 0 || m == kAllSquares, "rotate45 cannot be applied to a particular square");
  return m;
}

ComposeTransform::ComposeTransform(std::shared_ptr<const Transform> first,
                                   std::shared_ptr<const Transform> second)
    : parts{std::move(first), std::move(second)} {
  cqlAssert(parts[0] != nullptr && parts[1] != nullptr);
}

std::uint8_t ComposeTransform::square(RunState& r, std::uint8_t s) const {
  for (const auto& p : parts) {
    s = p->square(r, s);
    // Stops once a part moves the square off the board, because the next part accepts only squares
    // below 64.
    if (s >= 64) return s;
  }
  return s;
}

void ComposeTransform::print(RunState& r) const {
  r.print("<%s ", name());
  for (const auto& p : parts) p->print(r);
  r.print(">");
}

Direction ComposeTransform::direction(RunState& r, Direction d) const {
  for (const auto& p : parts) d = p->direction(r, d);
  return d;
}

SquareMask ComposeTransform::mask(RunState& r, SquareMask m) const {
  for (const auto& p : parts) m = p->mask(r, m);
  return m;
}

// Two colour exchanges cancel, so only an odd number of flipping parts counts. The inherited
// color() and piece() rely on this answer alone and do not walk the parts.
bool ComposeTransform::flipsColor() const {
  int flips = 0;
  for (const auto& p : parts) flips += p->flipsColor();
  return flips % 2 == 1;
}

bool isShiftKeyword(const char* word) {
  return std::strcmp(word, "shift") == 0 || std::strcmp(word, "shiftvertical") == 0 ||
         std::strcmp(word, "shifthorizontal") == 0;
}

// Entry 0 is the identity, so the filter as written is among the versions tried. An unknown word
// clears the list, which makes an empty list the sign of failure.
TransformList transformListOfKeyword(const char* w) {
  TransformList list{std::make_shared<IdentityTransform>()};
  auto is = [&](const char* k) { return std::strcmp(w, k) == 0; };
  if (is("flip") || is("flipdihedral") || is("dihedral")) {
    // Covers all eight symmetries of the square. Bits 0 is the identity once more, so this list
    // has 9 entries, and a range counts both copies.
    for (int bits = 0; bits < 8; ++bits)
      list.push_back(dihedral((bits & 4) != 0, (bits & 2) != 0, (bits & 1) != 0));
  } else if (is("flipvertical")) {
    list.push_back(dihedral(true, false, false));
  } else if (is("fliphorizontal")) {
    list.push_back(dihedral(false, true, false));
  } else if (is("flipcolor")) {
    // Exchanging colours also mirrors the ranks, so that a pawn's direction of play still fits its
    // new colour.
    list.push_back(std::make_shared<ComposeTransform>(dihedral(false, true, false),
                                                      std::make_shared<ColorTransform>()));
  } else if (is("rotate90")) {
    // The three quarter turns: a1 goes to h1, then to h8, then to a8.
    list.push_back(dihedral(false, true, true));
    list.push_back(dihedral(true, true, false));
    list.push_back(dihedral(true, false, true));
  } else if (is("rotate45")) {
    for (std::uint32_t t = 1; t <= 7; ++t) list.push_back(std::make_shared<PiOver4Transform>(t));
  } else if (is("shift")) {
    // Offsets from -7 to 7 both ways without the zero shift give 224 entries, and 225 with the
    // identity.
    for (int dx = -7; dx <= 7; ++dx)
      for (int dy = -7; dy <= 7; ++dy)
        if (dx != 0 || dy != 0) list.push_back(std::make_shared<ShiftTransform>(dx, dy));
  } else if (is("shiftvertical") || is("shifthorizontal")) {
    const bool vertical = is("shiftvertical");
    for (int k = -7; k <= 7; ++k)
      if (k != 0)
        list.push_back(std::make_shared<ShiftTransform>(vertical ? 0 : k, vertical ? k : 0));
  } else {
    list.clear();
  }
  return list;
}

// ---- the transform node --------------------------------------------------------

TransformNode::TransformNode(TransformList transforms, MFilter* filter, const Range* range)
    : transforms(std::move(transforms)), filter(filter), range(range) {
  cqlAssert(filter);
  // Checks the member, since the parameter of the same name has already been moved from.
  cqlAssert(!this->transforms.empty());
}

CQL_DEFINE_CLONE(TransformNode)

std::vector<Node*> TransformNode::children() const {
  if (filter != nullptr) return {filter};
  return std::vector<Node*>(expanded.begin(), expanded.end());
}

void TransformNode::deepify(RunState& r) {
  // A clone takes over only the unexpanded filter, so copying has to happen before expand.
  uassert(expanded.empty() && filter != nullptr, "cannot clone expanded transformnode");
  cloneChild(r, filter);
}

void TransformNode::transform_in_place(RunState& r, const Transform& t) {
  uassert(filter != nullptr, "transform_in_place on expanded node");
  filter->transform_in_place(r, t);
  transformSelf(r, t);
}

void TransformNode::expand(RunState& r) {
  cqlAssert(filter != nullptr && expanded.empty());
  // Checked before any copy is made: a query that asks for millions of
  // copies fails at once instead of filling the memory.
  r.transformCopies += transforms.size();
  uassert(r.transformCopies <= kMaxTransformCopies,
          "the transform filters of this query make more than 100000 transformed copies");
  for (const auto& t : transforms) {
    Node* copy = t->apply(r, filter);
    auto* f = dynamic_cast<MFilter*>(copy);
    uassert(f, "null transform or wrong type in expand()");
    // A copy with a vacuous part is dropped, so expanded can be shorter than transforms and even
    // empty.
    if (copy->anyVacuous()) continue;
    expanded.push_back(f);
  }
  // The copies are expanded only after all of them exist, because a nested transform node cannot
  // be cloned once it is expanded.
  filter = nullptr;
  for (MFilter* f : expanded) f->expand(r);
}

// Without a range the first matching copy decides and the rest are not tried. With a range every
// copy is tried, and the number of matches must lie in the range. If no copies are left, the count
// is 0, which matches only a range that contains 0.
bool TransformNode::match(RunState& r) {
  uassert(filter == nullptr, "tn not expanded");
  count = 0;
  for (MFilter* f : expanded) {
    if (!f->match(r)) continue;
    ++count;
    if (range == nullptr) return true;
  }
  return range != nullptr && range->contains(count);
}

bool TransformNode::isSet() const {
  // A range turns the result into a count, so such a node cannot serve as a square set.
  if (range != nullptr) return false;
  if (filter != nullptr) return filter->isSet();
  for (MFilter* f : expanded)
    if (!f->isSet()) return false;
  return true;
}

SquareMask TransformNode::getSquares(RunState& r) {
  uassert(isSet(),
          "Attempt to use a transform node as a square set when its argument is not a set");
  uassert(filter == nullptr, "tsn not expanded");
  SquareMask out = 0;
  for (MFilter* f : expanded) {
    auto* s = dynamic_cast<SetBase*>(f);
    uassert(s, "Internal error in transformnode.getSquares: a transformed filter is not a setbase");
    uassert(s->isSet(),
            "internal error in TransformNode::GetSquares: converted transformed filter is not a "
            "set");
    out |= s->getSquares(r);
  }
  return out;
}

// Runs match() for its side effect on count, and writes value only when the count lies in the
// range.
bool TransformNode::match_count(RunState& r, std::int32_t& value) {
  uassert(range != nullptr,
          "Attempt to sort or count transform that lacks a range. Only transforms with ranges can "
          "be sorted or counted");
  if (!match(r)) return false;
  value = count;
  return true;
}

void TransformNode::print(RunState& r) const {
  r.print("<%s ntransforms: %d nfilters: %d", name(), static_cast<int>(transforms.size()),
          static_cast<int>(expanded.size()));
  if (range != nullptr) {
    r.print("range: ");
    printRange(r, range);
  }
  indentMore(r);
  for (std::size_t i = 0; i < transforms.size(); ++i) {
    printLine(r);
    r.print("Transform %d of %d: ", static_cast<int>(i), static_cast<int>(transforms.size()));
    transforms[i]->print(r);
  }
  if (filter != nullptr) {
    printLine(r);
    r.print("Filter: ");
    filter->print(r);
  }
  for (std::size_t i = 0; i < expanded.size(); ++i) {
    printLine(r);
    r.print("TransformedFilter %d of %d: ", static_cast<int>(i), static_cast<int>(expanded.size()));
    expanded[i]->print(r);
  }
  indentLess(r);
  r.print(" %s>", name());
}

Node* createTransformNode(RunState& r, const TransformList& transforms, Node* filter,
                          const Range* range) {
  // Two nested nodes merge only if neither has a range, since a range must count the copies of its
  // own node.
  auto* inner = dynamic_cast<TransformNode*>(filter);
  if (range == nullptr && inner != nullptr && inner->range == nullptr) {
    cqlAssert(inner->filter != nullptr && inner->expanded.empty());
    // Checked before the list is built: shift over shift makes 225 * 225 = 50625 and passes, while
    // a third shift would make 11390625 and fails.
    const std::size_t product = transforms.size() * inner->transforms.size();
    uassert(product <= kMaxTransformCopies,
            "the transform filters of this query make more than 100000 transformed copies");
    TransformList list;
    list.reserve(product);
    for (const auto& t : transforms)
      for (const auto& u : inner->transforms)
        list.push_back(std::make_shared<ComposeTransform>(u, t));
    return createTransformNode(r, list, inner->filter, nullptr);
  }
  auto* f = dynamic_cast<MFilter*>(filter);
  uassert(f, "tb::create: invalid node");
  return r.make<TransformNode>(transforms, f, range);
}

// ---- what a transform changes in the nodes that hold board data ------------------

void PieceLoc::transformSelf(RunState& r, const Transform& t) {
  // Pieces change only under a colour flip, squares only under a geometric transform, so one
  // location can need both steps.
  pieces = t.pieces(pieces);
  squares = t.mask(r, squares);
}

void ColorNode::transformSelf(RunState&, const Transform& t) { color = t.color(color); }

void PlayerNode::transformSelf(RunState&, const Transform& t) { color = t.color(color); }

void EloNode::transformSelf(RunState&, const Transform& t) { color = t.color(color); }

// Results 1 and 2 trade places under a colour flip, and 3 stays.
void ResultNode::transformSelf(RunState&, const Transform& t) {
  if (!t.flipsColor()) return;
  uassert(result >= 1 && result <= 3, "bad result");
  if (result == 1)
    result = 2;
  else if (result == 2)
    result = 1;
}

void RayNode::transformSelf(RunState& r, const Transform& t) {
  for (Direction& d : directions) d = t.direction(r, d);
}

void VectorNode::transformSelf(RunState& r, const Transform& t) {
  std::vector<Direction> mapped;
  for (const Direction& d : parameter.directions) mapped.push_back(t.direction(r, d));
  parameter = DirectionParameter(std::move(mapped), parameter.range);
}

}  // namespace cql
