/*
 * Apart from one readlink this is plain string work: the executable's path gives the script's
 * path, which then goes into the argument vector.
 */
#include "app/startup_args.h"

#include <unistd.h>

#include <climits>

std::string userInterfaceScriptPath(const std::string& exePath) {
  const std::size_t slash = exePath.rfind('/');
  if (slash == std::string::npos) return kUserInterfaceScript;
  // The slash itself is kept, so "/opt/x/vorq" gives "/opt/x/kord.gui".
  return exePath.substr(0, slash + 1) + kUserInterfaceScript;
}

std::string currentExecutablePath(const char* fallback) {
  char path[PATH_MAX + 1];
  const ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
  if (length <= 0) return fallback != nullptr ? fallback : "";
  // readlink writes no terminating null, so the returned length must bound the string.
  return std::string(path, std::size_t(length));
}

std::vector<std::string> interpreterArguments(int argc, const char* const argv[],
                                              const std::string& scriptPath) {
  std::vector<std::string> arguments;
  arguments.reserve(std::size_t(argc) + 3);
  arguments.emplace_back(argc > 0 && argv[0] != nullptr ? argv[0] : "vorq");
  arguments.emplace_back("-encoding");
  arguments.emplace_back("utf-8");
  arguments.push_back(scriptPath);
  // Starts at 1 because the program name already leads the vector.
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}
