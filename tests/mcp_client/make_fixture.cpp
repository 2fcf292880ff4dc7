// Stores one project in the store under $HOME and prints its id: the client test's database.
// Without an argument a Laravel project at /code/shop; `make_fixture FOLDER` a JavaScript
// project in that folder.
#include <iostream>

#include "db.h"
#include "uuid.h"

int main(int argc, char** argv) {
  harvoke::models::Project project;
  project.id = harvoke::uuid::new_v4();
  project.name = "Shop";
  project.path = "/code/shop";
  if (argc > 1) {
    project.path = argv[1];
    project.stack = harvoke::models::ProjectStack::Javascript;
  }
  project.php_version = "8.3";
  project.domain = "shop.test";
  project.created_at = project.updated_at = harvoke::db::now_iso();
  harvoke::db::Database::open().insert_project(project);
  std::cout << project.id << '\n';
}
