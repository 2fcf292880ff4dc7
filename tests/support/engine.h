// What the tests against a real Docker engine share: the private engine that
// tests/engine/run-engine-tests.sh starts (reached through DOCKER_HOST), writable copies of the
// engine fixture apps, project records named apart from every other run, a plain HTTP client
// for published ports, and the removal of everything a project left in the engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "models.h"
#include "support/brew_locations.h"
#include "support/temp_dir.h"

namespace harvoke::testing::engine {

// The uid and gid that own fixture copies, as a user's first account on Debian.
inline constexpr uint32_t kFixtureOwner = 1000;

// A copy of one of tests/engine/fixtures in a temporary folder, as a user's checkout is: owned
// by kFixtureOwner, folders 0755, files 0644 (0755 when executable), nothing world-writable.
class FixtureCopy {
 public:
  explicit FixtureCopy(const std::string& fixture);
  const std::filesystem::path& path() const { return path_; }

 private:
  TempDir dir_;
  std::filesystem::path path_;
};

// What below `folder` kFixtureOwner may not write, as that user's own `find -writable` sees it.
std::vector<std::string> not_writable_by_owner(const std::filesystem::path& folder);

// A project on `folder` whose name ends in a random word, so its containers, network, volume
// and database are its own: no hosts entries, PHP 8.3, Node 22.
models::Project project_on(const std::string& label, const std::filesystem::path& folder, models::ProjectStack stack);

// Every container (running or not), network and volume of the engine whose name starts with the
// project's prefix and "-", asked of the engine directly.
struct EngineObjects {
  std::vector<std::string> containers;
  std::vector<std::string> networks;
  std::vector<std::string> volumes;
};
EngineObjects engine_objects(const models::Project& project);

// Removes the project's containers, network and database volume; never fails.
void remove_from_engine(const models::Project& project);

struct HttpResponse {
  int status = 0;
  std::string body;
};
// One HTTP/1.0 GET to 127.0.0.1:port with the given Host header. Throws std::runtime_error when
// nothing answers within 30 seconds.
HttpResponse http_get(uint16_t port, const std::string& host, const std::string& target = "/");

// One HTTP/1.0 POST of a form, as a browser submits it from a page of `origin`, with the form's
// fields as multipart/form-data. Throws as http_get does.
HttpResponse http_post_form(uint16_t port, const std::string& host, const std::string& target,
                            const std::string& origin, const std::vector<std::pair<std::string, std::string>>& fields);

class LoopbackConnection;

// A WebSocket opened as a browser page opens it: an HTTP/1.1 upgrade of `target` to
// 127.0.0.1:port with the page's Host and Origin. Throws std::runtime_error when nothing answers
// on the port.
class WebSocketSession {
 public:
  WebSocketSession(uint16_t port, const std::string& host, const std::string& target, const std::string& origin);
  ~WebSocketSession();
  WebSocketSession(const WebSocketSession&) = delete;
  WebSocketSession& operator=(const WebSocketSession&) = delete;

  // The answer's status; 0 when the connection closed without one.
  int status() const { return status_; }
  // The server's next text message; pings on the way are answered. Throws std::runtime_error
  // when none comes within 30 seconds or the socket closes.
  std::string next_message();

 private:
  // Reads until `pending_` holds `size` bytes.
  void fill(std::size_t size);

  std::unique_ptr<LoopbackConnection> connection_;
  std::string pending_;
  int status_ = 0;
};

// The status of one WebSocket upgrade request (see WebSocketSession).
int websocket_upgrade_status(uint16_t port, const std::string& host, const std::string& target,
                             const std::string& origin);

// Whether something accepts connections on 127.0.0.1:port.
bool port_answers(uint16_t port);

// The value of `key` in the .env text ("" when absent).
std::string env_value(const std::string& env_text, const std::string& key);

// The command lines of the processes in the container that hold `word` (the container's `ps`).
std::vector<std::string> processes_with(const std::string& container, const std::string& word);

// Polls every 100 ms until `done` holds; false when it did not within `seconds`.
bool within_seconds(int seconds, const std::function<bool()>& done);

// Names of a list of containers or steps, in order.
std::vector<std::string> container_names(const std::vector<models::ContainerInfo>& containers);
std::vector<std::string> step_names(const std::vector<models::WorkflowStep>& steps);

// Skips without an engine, keeps HOME and the data folder in a temporary folder, and removes
// every tracked project from the engine at the end, also when the test failed.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Answers the project, which is removed from the engine when the test ends.
  models::Project track(models::Project project);

  TempHome home_;
  ScopedBrewLocations no_brew_;

 private:
  std::vector<models::Project> tracked_;
};

// An engine test whose projects are reached through the router on 127.0.0.1:80: skipped when
// something else has that port, and the router removed at the end.
class RoutedEngineTest : public EngineTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace harvoke::testing::engine
