// vqbiblio: digests, book files, positions and accelerator files of a database.
#include <cstdio>
#include <new>

#include "tools/bookbuilder/book_tool.h"

int main(int argc, char** argv) {
  try {
    return runBookTool(argc, argv, stdout);
  } catch (const std::bad_alloc&) {
    std::fputs("ERREUR out of memory\n", stdout);
    std::fflush(stdout);
    return 1;
  }
}
