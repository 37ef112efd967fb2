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
  virtual std::uint8_t Square(RunState& r, std::uint8_t s) const = 0;
  virtual void Print(RunState& r) const;
  virtual Direction MapDirection(RunState& r, Direction d) const = 0;
  virtual SquareMask Mask(RunState& r, SquareMask m) const = 0;
  virtual const char* Name() const = 0;
  Node* Apply(RunState& r, const Node* node) const;
  std::uint8_t Color(std::uint8_t c) const;
  unsigned Piece(unsigned code) const;
  std::uint64_t Pieces(std::uint64_t codes) const;
  virtual bool FlipsColor() const { return false; }
};

using TransformList = std::vector<std::shared_ptr<const Transform>>;

class IdentityTransform : public Transform {
 public:
  std::uint8_t Square(RunState&, std::uint8_t s) const override { return s; }
  Direction MapDirection(RunState&, Direction d) const override { return d; }
  SquareMask Mask(RunState&, SquareMask m) const override { return m; }
  const char* Name() const override { return "IdentityTransform"; }
};

class ColorTransform : public IdentityTransform {
 public:
  const char* Name() const override { return "ColorTransform"; }
  bool FlipsColor() const override { return true; }
};

class DihedralTransform : public Transform {
 public:
  DihedralTransform(bool flipFiles, bool flipRanks, bool transpose)
      : flipFiles(flipFiles), flipRanks(flipRanks), transpose(transpose) {}
  std::uint8_t Square(RunState& r, std::uint8_t s) const override;
  void Print(RunState& r) const override;
  Direction MapDirection(RunState& r, Direction d) const override;
  SquareMask Mask(RunState& r, SquareMask m) const override;
  const char* Name() const override { return "DihedralTransform"; }
  bool flipFiles, flipRanks, transpose;
};

class ShiftTransform : public Transform {
 public:
  ShiftTransform(std::int32_t dx, std::int32_t dy);
  std::uint8_t Square(RunState& r, std::uint8_t s) const override;
  void Print(RunState& r) const override;
  Direction MapDirection(RunState&, Direction d) const override { return d; }
  SquareMask Mask(RunState& r, SquareMask m) const override;
  const char* Name() const override { return "ShiftTransform"; }
  std::int32_t dx, dy;
};

class PiOver4Transform : public Transform {
 public:
  explicit PiOver4Transform(std::uint32_t times);
  std::uint8_t Square(RunState& r, std::uint8_t s) const override;
  void Print(RunState& r) const override;
  Direction MapDirection(RunState& r, Direction d) const override;
  SquareMask Mask(RunState& r, SquareMask m) const override;
  const char* Name() const override { return "PiOver4Transform"; }
  std::uint32_t times;
};

// The first part applied first, then the second.
class ComposeTransform : public Transform {
 public:
  ComposeTransform(std::shared_ptr<const Transform> first, std::shared_ptr<const Transform> second);
  std::uint8_t Square(RunState& r, std::uint8_t s) const override;
  void Print(RunState& r) const override;
  Direction MapDirection(RunState& r, Direction d) const override;
  SquareMask Mask(RunState& r, SquareMask m) const override;
  const char* Name() const override { return "ComposeTransform"; }
  bool FlipsColor() const override;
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
  void Print(RunState& r) const override;
  std::vector<Node*> Children() const override;
  void Deepify(RunState& r) override;
  void Expand(RunState& r) override;
  void TransformInPlace(RunState& r, const Transform& t) override;
  bool Match(RunState& r) override;
  bool IsSet() const override;
  bool IsCountable() const override { return range != nullptr; }
  SquareMask GetSquares(RunState& r) override;
  bool MatchCount(RunState& r, std::int32_t& value) override;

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
