// Starts one project's public tunnel through the library, prints its address and ends, as a
// program that is closed after sharing its app would: the tunnel must not depend on it.
// Arguments: project id, domain, project folder (the project is named "Shop").
#include <cstdio>
#include <exception>

#include "expose.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: harvoke_tunnel_starter ID DOMAIN FOLDER\n");
    return 2;
  }
  harvoke::models::Project project;
  project.id = argv[1];
  project.name = "Shop";
  project.domain = argv[2];
  project.path = argv[3];
  project.use_hosts = false;
  try {
    std::printf("%s\n", harvoke::expose::ExposeManager::expose(project, {}).url.c_str());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
