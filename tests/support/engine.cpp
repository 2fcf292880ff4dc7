/*
 * Supplies what tests against a Docker engine need around it: fixture copies with a fixed owner,
 * listing and removal of a project's objects, and small HTTP and WebSocket clients on loopback. An
 * HTTP request opens its own connection and reads until the server closes it, while a
 * WebSocketSession keeps one connection open and holds unread bytes in pending_. Projects passed
 * to track are cleared from the engine in TearDown.
 */
#include "support/engine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "docker.h"
#include "process.h"
#include "proxy.h"
#include "text.h"
#include "uuid.h"

namespace harvoke::testing::engine {

namespace fs = std::filesystem;
using docker::DockerManager;

FixtureCopy::FixtureCopy(const std::string& fixture) : path_(dir_.path() / fixture) {
  fs::copy(fs::path(HARVOKE_ENGINE_FIXTURES_DIR) / fixture, path_, fs::copy_options::recursive);
  // As a checkout looks: folders 0755, files 0644 (0755 when executable), all the user's.
  const auto ordinary = [](const fs::path& path) {
    // The link itself is looked at, because setting permissions through it would change its
    // target.
    const auto status = fs::symlink_status(path);
    if (fs::is_symlink(status)) return;
    // A file with mode 0600 becomes 0644 and one with 0700 becomes 0755.
    const bool executable = fs::is_directory(status) || (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
    fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
  };
  for (const auto& entry : fs::recursive_directory_iterator(path_)) {
    ordinary(entry.path());
    // lchown changes a link's own owner and leaves its target alone. Giving files to another user
    // needs privileges, without which this throws.
    if (::lchown(entry.path().c_str(), kFixtureOwner, kFixtureOwner) != 0) throw std::runtime_error("lchown failed");
  }
  // The iterator yields only what lies below path_, so the top folder gets its mode and owner
  // here.
  ordinary(path_);
  if (::chown(path_.c_str(), kFixtureOwner, kFixtureOwner) != 0) throw std::runtime_error("chown failed");
  // The owner reaches the copy through the temporary folder.
  fs::permissions(dir_.path(), fs::perms(0755));
}

std::vector<std::string> not_writable_by_owner(const fs::path& folder) {
  const std::string id = std::to_string(kFixtureOwner);
  // The check runs under the owner's ids and without extra groups, since root would find
  // everything writable. Links are left out.
  const auto output = process::run({"setpriv",
                                    {"--reuid", id, "--regid", id, "--clear-groups", "find", folder.string(), "!",
                                     "-type", "l", "!", "-writable"},
                                    {}});
  if (!output.success()) throw std::runtime_error("find as the owner failed: " + output.stderr_text());
  return text::split_lines(output.stdout_text());
}

models::Project project_on(const std::string& label, const fs::path& folder, models::ProjectStack stack) {
  models::Project project;
  project.id = uuid::new_v4();
  // Part of the fresh id goes into the name, so projects with the same label stay apart.
  project.name = label + " " + project.id.substr(0, 8);
  project.path = folder.string();
  project.stack = stack;
  project.php_version = "8.3";
  // A prefix of "harvoke-shop" would give the domain "shop.test".
  project.domain = DockerManager::prefix(project).substr(std::string("harvoke-").size()) + ".test";
  project.use_hosts = false;
  project.has_frontend = models::Project::detect_frontend(project.path, stack);
  project.created_at = project.updated_at = "2026-01-01T00:00:00+00:00";
  return project;
}

EngineObjects engine_objects(const models::Project& project) {
  // The closing dash keeps a longer name out: "harvoke-shop-" does not match "harvoke-shop2-php".
  const std::string start = DockerManager::prefix(project) + "-";
  const auto names = [&](const std::vector<std::string>& listing) {
    std::vector<std::string> found;
    for (const auto& name : text::split_lines(DockerManager::run_success(listing))) {
      if (name.starts_with(start)) found.push_back(name);
    }
    return found;
  };
  return {names({"ps", "-a", "--format", "{{.Names}}"}), names({"network", "ls", "--format", "{{.Name}}"}),
          names({"volume", "ls", "--format", "{{.Name}}"})};
}

void remove_from_engine(const models::Project& project) {
  try {
    const auto objects = engine_objects(project);
    // Containers go first, because Docker refuses to remove a network or volume that a container
    // still uses.
    for (const auto& name : objects.containers) DockerManager::run({"rm", "-f", name});
    for (const auto& name : objects.networks) DockerManager::run({"network", "rm", name});
    for (const auto& name : objects.volumes) DockerManager::run({"volume", "rm", "-f", name});
  } catch (const std::exception& error) {
    // The error becomes a test failure instead of leaving this function, so TearDown goes on to
    // the remaining projects.
    ADD_FAILURE() << "could not clear the engine of " << project.name << ": " << error.what();
  }
}

namespace {

// A socket connected to 127.0.0.1:port, or -1.
int connect_loopback(uint16_t port) {
  const int socket_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_fd < 0) return -1;
  // The limit applies to each single send or receive, so a silent server fails the test instead of
  // hanging it.
  timeval timeout{30, 0};
  setsockopt(socket_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(socket_fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(socket_fd);
    return -1;
  }
  return socket_fd;
}

}  // namespace

// A connection to 127.0.0.1:port, closed when it goes. Throws std::runtime_error when nothing
// answers on the port.
class LoopbackConnection {
 public:
  explicit LoopbackConnection(uint16_t port) : fd_(connect_loopback(port)) {
    // A constructor that throws runs no destructor, so close is not called with -1.
    if (fd_ < 0) throw std::runtime_error("nothing answers on 127.0.0.1:" + std::to_string(port));
  }
  ~LoopbackConnection() { close(fd_); }
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  int fd() const { return fd_; }

  // Sends `request` at once; throws std::runtime_error when not all of it goes.
  void send_request(const std::string& request) const {
    // With MSG_NOSIGNAL a connection closed by the peer gives an error here rather than a SIGPIPE
    // that would end the test program.
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      throw std::runtime_error("could not send the request");
    }
  }

 private:
  int fd_;
};

namespace {

// Sends `request` and reads the answer until the server closes the connection.
HttpResponse http_exchange(uint16_t port, const std::string& request) {
  const LoopbackConnection connection(port);
  connection.send_request(request);
  std::string reply;
  char buffer[8192];
  // Zero bytes mean that the server has closed its side, which marks the end of the answer; a
  // timeout gives a negative count and throws.
  for (ssize_t got; (got = recv(connection.fd(), buffer, sizeof buffer, 0)) != 0;) {
    if (got < 0) throw std::runtime_error("no complete answer from 127.0.0.1:" + std::to_string(port));
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  // "HTTP/1.x 200 OK\r\n...headers...\r\n\r\nbody"
  HttpResponse response;
  const auto space = reply.find(' ');
  if (!reply.starts_with("HTTP/") || space == std::string::npos) throw std::runtime_error("not HTTP: " + reply);
  // atoi stops at the first character that is no digit, so "HTTP/1.1 404 Not Found" gives 404.
  response.status = std::atoi(reply.c_str() + space + 1);
  if (const auto end = reply.find("\r\n\r\n"); end != std::string::npos) response.body = reply.substr(end + 4);
  return response;
}

}  // namespace

bool port_answers(uint16_t port) {
  const int socket_fd = connect_loopback(port);
  if (socket_fd < 0) return false;
  close(socket_fd);
  return true;
}

HttpResponse http_get(uint16_t port, const std::string& host, const std::string& target) {
  // HTTP/1.0 keeps the server from sending a chunked body, which http_exchange would return
  // undecoded, and asking for a close ends its read loop.
  return http_exchange(port, "GET " + target + " HTTP/1.0\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
}

HttpResponse http_post_form(uint16_t port, const std::string& host, const std::string& target,
                            const std::string& origin, const std::vector<std::pair<std::string, std::string>>& fields) {
  const std::string boundary = "----harvokeformboundary";
  std::string body;
  for (const auto& [name, value] : fields) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  }
  // The closing boundary has two more dashes and counts towards Content-Length.
  body += "--" + boundary + "--\r\n";
  return http_exchange(port, "POST " + target + " HTTP/1.0\r\nHost: " + host + "\r\nOrigin: " + origin +
                            "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                            body);
}

WebSocketSession::WebSocketSession(uint16_t port, const std::string& host, const std::string& target,
                                   const std::string& origin)
    : connection_(std::make_unique<LoopbackConnection>(port)) {
  connection_->send_request("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + origin +
                            "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  std::size_t end = std::string::npos;
  // Each round asks for one byte more than is held, which forces at least one further read.
  try {
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) fill(pending_.size() + 1);
  } catch (const std::runtime_error&) {
    // Closed or silent before the headers ended: the status line is all there is to tell.
  }
  // Without a complete first line status_ keeps its initial value, and the constructor does not
  // throw.
  if (pending_.find("\r\n") == std::string::npos) return;
  const auto space = pending_.find(' ');
  if (!pending_.starts_with("HTTP/") || space == std::string::npos) throw std::runtime_error("not HTTP: " + pending_);
  status_ = std::atoi(pending_.c_str() + space + 1);
  // Bytes behind the headers may already belong to the first frame, so they stay in pending_.
  pending_.erase(0, end == std::string::npos ? pending_.size() : end + 4);
}

WebSocketSession::~WebSocketSession() = default;

// Reads until pending_ holds at least `size` bytes. A read may bring more, and the surplus waits
// there for the next frame.
void WebSocketSession::fill(std::size_t size) {
  char buffer[8192];
  while (pending_.size() < size) {
    const ssize_t got = recv(connection_->fd(), buffer, sizeof buffer, 0);
    if (got == 0) throw std::runtime_error("the socket closed");
    if (got < 0) throw std::runtime_error("nothing came on the socket within 30 seconds");
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string WebSocketSession::next_message() {
  for (;;) {
    // A server's frames are unmasked: opcode, a 7-bit length or 126/127 and a 16/64-bit one.
    fill(2);
    // Going through unsigned char keeps bytes from 0x80 up from turning negative, which would
    // spoil the shifts below.
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(pending_[at]); };
    const int opcode = byte(0) & 0x0f;
    std::size_t header = 2;
    uint64_t length = byte(1) & 0x7f;
    if (length >= 126) {
      const std::size_t width = length == 126 ? 2 : 8;
      fill(2 + width);
      length = 0;
      // The length is big-endian: a second byte of 126 followed by 0x01 0x2c gives 1 * 256 + 44 =
      // 300, with a header of 4 bytes.
      for (std::size_t i = 0; i < width; ++i) length = (length << 8) | byte(2 + i);
      header += width;
    }
    fill(header + length);
    std::string payload = pending_.substr(header, length);
    // The frame is removed before its opcode is acted on, so the next read starts at a frame
    // boundary whichever way this one ends.
    pending_.erase(0, header + length);
    if (opcode == 0x8) throw std::runtime_error("the server closed the socket");
    if (opcode == 0x1) return payload;
    // A ping is answered as a browser answers it (servers drop clients that stay silent): a pong
    // with the same payload, masked, as a client's frames are (a zero mask leaves it as it is).
    if (opcode == 0x9) {
      // A control frame carries at most 125 bytes, so one length byte is enough: 5 bytes of
      // payload give 0x85, the mask bit plus 5.
      connection_->send_request(std::string{'\x8a', static_cast<char>(0x80 | payload.size()), 0, 0, 0, 0} + payload);
    }
  }
}

int websocket_upgrade_status(uint16_t port, const std::string& host, const std::string& target,
                             const std::string& origin) {
  // The session is a temporary, so its connection closes before the caller gets the status.
  return WebSocketSession(port, host, target, origin).status();
}

std::string env_value(const std::string& env_text, const std::string& key) {
  for (const auto& line : text::split_lines(env_text)) {
    // Matching the "=" too keeps the key "APP" from finding "APP_ENV=local". The first match wins,
    // and an empty value looks the same as a missing key.
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return "";
}

std::vector<std::string> processes_with(const std::string& container, const std::string& word) {
  std::vector<std::string> found;
  for (auto& line : text::split_lines(DockerManager::run_success({"exec", container, "ps", "-eo", "args"}))) {
    // The listing contains the ps command that produced it, whose arguments could hold the word.
    if (text::contains(line, word) && !text::contains(line, "ps -eo")) found.push_back(std::move(line));
  }
  return found;
}

bool within_seconds(int seconds, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The condition is tested before the deadline, so it runs at least once even with 0 seconds.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

std::vector<std::string> container_names(const std::vector<models::ContainerInfo>& containers) {
  std::vector<std::string> names;
  for (const auto& container : containers) names.push_back(container.name);
  return names;
}

std::vector<std::string> step_names(const std::vector<models::WorkflowStep>& steps) {
  std::vector<std::string> names;
  for (const auto& step : steps) names.push_back(step.name);
  return names;
}

void EngineTest::SetUp() {
  if (std::getenv("DOCKER_HOST") == nullptr) GTEST_SKIP() << "run through tests/engine/run-engine-tests.sh";
}

void EngineTest::TearDown() {
  for (const auto& project : tracked_) remove_from_engine(project);
}

void RoutedEngineTest::SetUp() {
  EngineTest::SetUp();
  // The skip in the base SetUp only returns from that function, so it has to be asked for here
  // before the port is tried.
  if (!IsSkipped() && port_answers(80)) GTEST_SKIP() << "127.0.0.1:80 is taken on this machine";
}

void RoutedEngineTest::TearDown() {
  EngineTest::TearDown();
  // After a skip the router is left alone, as this test did not start it.
  if (!IsSkipped()) DockerManager::stop_container(proxy::kRouterContainer);
}

models::Project EngineTest::track(models::Project project) {
  // A copy is kept, so later changes to the returned project do not reach the clean-up. Track a
  // project before starting it, and a test that fails midway is still cleared.
  tracked_.push_back(project);
  return project;
}

}  // namespace harvoke::testing::engine
