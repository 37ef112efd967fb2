// The transform filters: flip, flipvertical, fliphorizontal, flipcolor,
// rotate90, rotate45, flipdihedral, dihedral, shift, shiftvertical and
// shifthorizontal ask whether a filter matches in some mirrored, rotated,
// shifted or colour-exchanged version of the board. Each keyword stands for
// a list of board transforms; when the query is expanded, the node makes one
// transformed copy of its filter per transform (squares, pieces, colours,
// results and directions rewritten once), so matching costs no transform
// work. Nested transforms without ranges are flattened into one list of
// composites; the copies of one node are capped (kMaxTransformCopies).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cql/node.h"

namespace cql {

class Transform {
 public:
  virtual ~Transform() = default;
  virtual std::uint8_t square(RunState& r, std::uint8_t s) const = 0;
  virtual void print(RunState& r) const;
  virtual Direction direction(RunState& r, Direction d) const = 0;
  virtual SquareMask mask(RunState& r, SquareMask m) const = 0;
  virtual const char* name() const = 0;
  Node* apply(RunState& r, const Node* node) const;
  std::uint8_t color(std::uint8_t c) const;
  unsigned piece(unsigned code) const;
  std::uint64_t pieces(std::uint64_t codes) const;
  virtual bool flipsColor() const { return false; }
};

using TransformList = std::vector<std::shared_ptr<const Transform>>;

class IdentityTransform : public Transform {
 public:
  std::uint8_t square(RunState&, std::uint8_t s) const override { return s; }
  Direction direction(RunState&, Direction d) const override { return d; }
  SquareMask mask(RunState&, SquareMask m) const override { return m; }
  const char* name() const override { return "IdentityTransform"; }
};

class ColorTransform : public IdentityTransform {
 public:
  const char* name() const override { return "ColorTransform"; }
  bool flipsColor() const override { return true; }
};

class DihedralTransform : public Transform {
 public:
  DihedralTransform(bool flipFiles, bool flipRanks, bool transpose)
      : flipFiles(flipFiles), flipRanks(flipRanks), transpose(transpose) {}
  std::uint8_t square(RunState& r, std::uint8_t s) const override;
  void print(RunState& r) const override;
  Direction direction(RunState& r, Direction d) const override;
  SquareMask mask(RunState& r, SquareMask m) const override;
  const char* name() const override { return "DihedralTransform"; }
  bool flipFiles, flipRanks, transpose;
};

class ShiftTransform : public Transform {
 public:
  ShiftTransform(std::int32_t dx, std::int32_t dy);
  std::uint8_t square(RunState& r, std::uint8_t s) const override;
  void print(RunState& r) const override;
  Direction direction(RunState&, Direction d) const override { return d; }
  SquareMask mask(RunState& r, SquareMask m) const override;
  const char* name() const override { return "ShiftTransform"; }
  std::int32_t dx, dy;
};

class PiOver4Transform : public Transform {
 public:
  explicit PiOver4Transform(std::uint32_t times);
  std::uint8_t square(RunState& r, std::uint8_t s) const override;
  void print(RunState& r) const override;
  Direction direction(RunState& r, Direction d) const override;
  SquareMask mask(RunState& r, SquareMask m) const override;
  const char* name() const override { return "PiOver4Transform"; }
  std::uint32_t times;
};

// The first part applied first, then the second.
class ComposeTransform : public Transform {
 public:
  ComposeTransform(std::shared_ptr<const Transform> first, std::shared_ptr<const Transform> second);
  std::uint8_t square(RunState& r, std::uint8_t s) const override;
  void print(RunState& r) const override;
  Direction direction(RunState& r, Direction d) const override;
  SquareMask mask(RunState& r, SquareMask m) const override;
  const char* name() const override { return "ComposeTransform"; }
  bool flipsColor() const override;
  std::vector<std::shared_ptr<const Transform>> parts;
};

// Copies one transform node may make: far above what real queries use
// (flip shift makes 2025), low enough that shift shift shift K fails at once.
constexpr std::size_t kMaxTransformCopies = 100000;

// The list of a transform keyword (the identity first); empty for another word.
TransformList transformListOfKeyword(const char* word);
bool isShiftKeyword(const char* word);

class TransformNode : public SetBase, public Countable {
 public:
  TransformNode(TransformList transforms, MFilter* filter, const Range* range);
  CQL_NODE_COMMON(TransformNode)
  void print(RunState& r) const override;
  std::vector<Node*> children() const override;
  void deepify(RunState& r) override;
  void expand(RunState& r) override;
  void transform_in_place(RunState& r, const Transform& t) override;
  bool match(RunState& r) override;
  bool isSet() const override;
  bool isCountable() const override { return range != nullptr; }
  SquareMask getSquares(RunState& r) override;
  bool match_count(RunState& r, std::int32_t& value) override;

  TransformList transforms;
  MFilter* filter;
  std::int32_t count = 0;
  const Range* range;
  std::vector<MFilter*> expanded;
};

// The node of a transform keyword over a filter: a nested transform node
// without ranges is flattened into one list of composites.
Node* createTransformNode(RunState& r, const TransformList& transforms, Node* filter,
                          const Range* range);

}  // namespace cql
