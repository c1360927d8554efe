// The live server's network side: HTTP for the panel's files and one
// WebSocket per client for lines in and the stream out, all on one network
// thread. That thread never touches the host, and the loop never waits for it:
// messages and lines cross between the two through bounded lock-free queues,
// so a client that reads slowly, or a network thread that the scheduler holds
// back, never holds up the robot.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// A file the server hands out, by its path.
struct Asset {
  std::string_view body;
  const char* type = "text/plain; charset=utf-8";
};

struct ServerOptions {
  std::string listen = "127.0.0.1";  // one IPv4 or IPv6 address (ListenAddressError)
  int port = 0;                      // 0: a free port
  std::string token;
  std::map<std::string, Asset, std::less<>> assets;  // "/" is the panel
  size_t maxClients = 16;
  size_t inboxPerClient = 16;    // messages waiting for the loop, per client
  size_t inboxTotal = 256;       // and in all
  size_t outboxBytes = 1 << 20;  // unsent output per client before it is dropped
  size_t maxMessage = 4096;      // a longer message closes its connection
};

// One message of a client, as the loop takes it.
struct Inbound {
  uint64_t client = 0;
  std::string text;
  std::chrono::steady_clock::time_point arrived;
};

// Counters for the soak test and the benchmark.
struct ServerStats {
  uint64_t received = 0;  // messages
  uint64_t busy = 0;      // answered "busy" without reaching the loop
  uint64_t refused = 0;   // connections without the token or from a foreign origin
  uint64_t dropped = 0;   // clients let go: a stalled or failed write, too much unsent output, missed pings
};

// 32 hexadecimal digits from the kernel's random source.
std::string NewToken();

// Why `token` cannot be the token ("" when it can): it goes into the printed
// address as it stands, so only characters that need no escaping there.
std::string TokenError(std::string_view token);
// Why `address` cannot be listened on ("" when it can): one IPv4 or IPv6
// address, with or without brackets; no names, lists or ports.
std::string ListenAddressError(std::string_view address);

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Before Start: the files it hands out.
  void SetAssets(std::map<std::string, Asset, std::less<>> assets);
  // Binds and listens (connections wait in the backlog until Start). An
  // address beyond loopback is named on standard error with what it exposes.
  bool Listen(std::string* error);
  // Listens if it does not yet, and starts the network thread.
  bool Start(std::string* error);
  // Sends each client what is queued for it and a close frame, waiting up to
  // `grace` for that (and 100 ms at most for each answer to the close), then
  // closes what is left and joins the network thread.
  void Stop(std::chrono::milliseconds grace);

  int port() const;
  // The panel's address with the token, as the user opens it.
  std::string Url() const;

  // The loop's side, from its one thread; none of these waits for the
  // network thread.
  // Takes the next message, waiting until `until` at most.
  bool Take(std::chrono::steady_clock::time_point until, Inbound* out);
  // Wakes a Take early (from any thread).
  void Wake();
  // New messages are answered "error: the server is stopping" from now on.
  void CloseInbox();
  // Queues one line for a client; lines to a client that left are dropped.
  void Send(uint64_t client, std::string_view line);
  // The clients connected now, in the order they came.
  std::vector<uint64_t> Clients() const;
  ServerStats Stats() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
