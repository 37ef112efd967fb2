#include "app/startup_args.h"

#include <gtest/gtest.h>

namespace {

TEST(StartupArguments, VectorForTk) {
  const char* none[] = {"/opt/vorq/vorq"};
  EXPECT_EQ(
      interpreterArguments(1, none, "/opt/vorq/kord.gui"),
      (std::vector<std::string>{"/opt/vorq/vorq", "-encoding", "utf-8", "/opt/vorq/kord.gui"}));

  // User arguments follow the script in order; "-encoding" among them is passed on.
  const char* some[] = {"vorq", "game.ki4", "-encoding", "iso8859-1", "x y"};
  EXPECT_EQ(interpreterArguments(5, some, "/d/kord.gui"),
            (std::vector<std::string>{"vorq", "-encoding", "utf-8", "/d/kord.gui", "game.ki4",
                                      "-encoding", "iso8859-1", "x y"}));
}

TEST(StartupArguments, ScriptBesideTheProgram) {
  EXPECT_EQ(userInterfaceScriptPath("/usr/lib/vorq/vorq"), "/usr/lib/vorq/kord.gui");
  EXPECT_EQ(userInterfaceScriptPath("/vorq"), "/kord.gui");
  EXPECT_EQ(userInterfaceScriptPath("vorq"), "kord.gui");
  // The kernel's name of this very program.
  const std::string self = currentExecutablePath("fallback");
  EXPECT_EQ(self.substr(self.rfind('/') + 1), "test_app");
}

}  // namespace
