// A plain Tcl interpreter (no Tk) for testing the command layer.
#pragma once

#include <gtest/gtest.h>
#include <tcl.h>

#include <string>

class TclTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool found = false;
    if (!found) {
      Tcl_FindExecutable(nullptr);
      found = true;
    }
    interp_ = Tcl_CreateInterp();
  }
  void TearDown() override { Tcl_DeleteInterp(interp_); }

  // Evaluates a script; answers the code and leaves the result in result().
  int Eval(const std::string& script) { return Tcl_Eval(interp_, script.c_str()); }
  std::string Result() const { return Tcl_GetStringResult(interp_); }

  Tcl_Interp* interp_ = nullptr;
};
