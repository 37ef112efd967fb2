// The one fatal line that ends a vqbiblio run. The steps of the tool answer
// false and fill a BookFatal; only runBookTool prints it, so the steps can be
// run and tested in-process.
#pragma once

#include <cstdio>
#include <string>

struct BookFatal {
  std::string text;  // "opening the index ", "writing ", ...
  std::string path;  // the file concerned, or empty
};

// Prints "ERREUR <text><path>", flushes and answers the exit code 1.
inline int printBookFatal(std::FILE* out, const BookFatal& fatal) {
  std::fprintf(out, "ERREUR %s%s\n", fatal.text.c_str(), fatal.path.c_str());
  std::fflush(out);
  return 1;
}
