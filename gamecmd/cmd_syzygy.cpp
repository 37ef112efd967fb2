/*
 * Lets Tcl scripts set up and question the endgame tables by handing path lists and FEN texts to
 * the prober and turning its packed result words into Tcl values. Both init and largest answer the
 * prober's present piece count. A probe first sorts out the states without a move, then builds a
 * list from the overall result and the single moves. The tables stay with the prober between
 * calls; nothing is kept here.
 */
#include "gamecmd/cmd_syzygy.h"

#include <cstdio>
#include <cstring>

#include "engine/syzygy_prober.h"

namespace {

constexpr const char* kSyzygyUsage = "Usage: ko_syzygy init <paths> | largest | probe <fen>";

int usage(Tcl_Interp* interp) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(kSyzygyUsage, -1));
  return TCL_ERROR;
}

Tcl_Obj* unsignedObj(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%u", value);
  return Tcl_NewStringObj(text, -1);
}

// {move verdict dtz} of one result word.
Tcl_Obj* moveTriple(std::uint32_t word) {
  // Room for the longest coordinate move, five characters such as e7e8q, and the closing null.
  char move[6];
  syzygyMoveText(word, move);
  Tcl_Obj* items[3] = {Tcl_NewStringObj(move, -1),
                       Tcl_NewStringObj(syzygyVerdictWord(syzygyVerdict(word)), -1),
                       unsignedObj(syzygyDtz(word))};
  return Tcl_NewListObj(3, items);
}

int probe(Tcl_Interp* interp, const char* fen) {
  SyzygyRootProbe answer;
  syzygyProbeFen(fen, answer);
  switch (answer.status) {
    case SyzygyStatus::InvalidFen:
      Tcl_SetObjResult(interp, Tcl_NewStringObj("Invalid FEN", -1));
      return TCL_ERROR;
    // No result is set, so the caller sees the empty one that Tcl starts a command with.
    case SyzygyStatus::NoAnswer: return TCL_OK;
    case SyzygyStatus::Checkmate:
      Tcl_SetObjResult(interp, Tcl_NewStringObj("mate", -1));
      return TCL_OK;
    case SyzygyStatus::Stalemate:
      Tcl_SetObjResult(interp, Tcl_NewStringObj("stalemate", -1));
      return TCL_OK;
    case SyzygyStatus::Found: break;
  }
  Tcl_Obj* moves = Tcl_NewListObj(0, nullptr);
  // The move list ends at the first failure mark or, when it is full, at the array's end; the
  // bound is tested first so that nothing beyond it is read.
  for (unsigned i = 0; i < kSyzygyMaxMoves && answer.moves[i] != kSyzygyFailed; ++i)
    Tcl_ListObjAppendElement(interp, moves, moveTriple(answer.moves[i]));
  char best[6];
  syzygyMoveText(answer.result, best);
  Tcl_Obj* items[4] = {Tcl_NewStringObj(syzygyVerdictWord(syzygyVerdict(answer.result)), -1),
                       unsignedObj(syzygyDtz(answer.result)), Tcl_NewStringObj(best, -1), moves};
  Tcl_SetObjResult(interp, Tcl_NewListObj(4, items));
  return TCL_OK;
}

}  // namespace

int cmdSyzygy(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc < 2) return usage(interp);
  const char* sub = argv[1];
  if (std::strcmp(sub, "init") == 0 && argc == 3) {
    syzygyInit(argv[2]);
    Tcl_SetObjResult(interp, unsignedObj(syzygyLargest()));
    return TCL_OK;
  }
  if (std::strcmp(sub, "largest") == 0) {
    Tcl_SetObjResult(interp, unsignedObj(syzygyLargest()));
    return TCL_OK;
  }
  if (std::strcmp(sub, "probe") == 0 && argc == 3) return probe(interp, argv[2]);
  return usage(interp);
}
