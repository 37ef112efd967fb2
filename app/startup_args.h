// The argument vector that the GUI program hands to Tk's main function:
// program, "-encoding", "utf-8", the path of the user-interface script
// kord.gui in the program's own directory, then the user's arguments in
// order. Tk takes "-encoding utf-8 <file>" as the script and its encoding and
// gives the remaining entries to the script.
#pragma once

#include <string>
#include <vector>

constexpr const char* kUserInterfaceScript = "kord.gui";

// The script path for the program file at exePath: everything after its last
// '/' replaced by "kord.gui" (a path without '/' gives "kord.gui").
std::string userInterfaceScriptPath(const std::string& exePath);

// The program's own file as the kernel names it (/proc/self/exe), or
// `fallback` when that cannot be read.
std::string currentExecutablePath(const char* fallback);

// The argc + 3 entries for Tk_MainEx, in order.
std::vector<std::string> interpreterArguments(int argc, const char* const argv[],
                                              const std::string& scriptPath);
