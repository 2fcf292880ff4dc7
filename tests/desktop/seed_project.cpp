// Stores one project (name, folder) in the database under $HOME and prints its id, for the
// desktop window test.
#include <cstdio>
#include <exception>

#include "db.h"
#include "uuid.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: harvoke_test_seed NAME FOLDER\n");
    return 2;
  }
  try {
    auto database = harvoke::db::Database::open();
    harvoke::models::Project project;
    project.id = harvoke::uuid::new_v4();
    project.name = argv[1];
    project.path = argv[2];
    project.domain = "acme.test";
    project.created_at = project.updated_at = harvoke::db::now_iso();
    database.insert_project(project);
    std::printf("%s\n", project.id.c_str());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "harvoke_test_seed: %s\n", error.what());
    return 1;
  }
}
