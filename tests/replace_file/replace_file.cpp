// Replaces one file through the library, so a test can do it as another user.
// Arguments: file, new content. Prints the error and exits 1 when the replace fails.
#include <cstdio>

#include "error.h"
#include "files.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: harvoke_replace_file FILE CONTENT\n");
    return 2;
  }
  try {
    harvoke::files::replace(argv[1], argv[2]);
    return 0;
  } catch (const harvoke::Error& error) {
    std::fprintf(stderr, "%s\n", error.message().c_str());
    return 1;
  }
}
