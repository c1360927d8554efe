// The live server's network side: HTTP for the panel's files and one
// WebSocket per client for lines in and the stream out. Network threads never
// touch the host: they hand each message to a bounded inbox that the live
// loop drains, and each client's output goes through a bounded outbox written
// by a thread of its own, so a client that reads slowly never holds up the
// robot.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct mg_connection;
struct mg_context;

namespace sim {

// A file the server hands out, by its path.
struct Asset {
  std::string_view body;
  const char* type = "text/plain; charset=utf-8";
};

struct ServerOptions {
  std::string listen = "127.0.0.1";
  int port = 0;  // 0: a free port
  std::string token;
  std::map<std::string, Asset, std::less<>> assets;  // "/" is the panel
  size_t maxClients = 16;
  size_t inboxPerClient = 16;    // messages waiting for the loop, per client
  size_t inboxTotal = 256;       // and in all
  size_t outboxBytes = 1 << 20;  // unsent output per client before it is dropped
  size_t maxMessage = 4096;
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
  uint64_t dropped = 0;   // clients whose outbox overflowed
};

// 32 hexadecimal digits from the kernel's random source.
std::string NewToken();

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Before Start: the files it hands out.
  void SetAssets(std::map<std::string, Asset, std::less<>> assets) { options_.assets = std::move(assets); }
  bool Start(std::string* error);
  // Waits up to `grace` for the outboxes to empty, then closes every
  // connection and joins the network threads.
  void Stop(std::chrono::milliseconds grace);

  int port() const { return port_; }
  // The panel's address with the token, as the user opens it.
  std::string Url() const;

  // The loop's side. Takes the next message, waiting until `until` at most.
  bool Take(std::chrono::steady_clock::time_point until, Inbound* out);
  // Wakes a Take early (from the loop's own thread or a signal watcher).
  void Wake();
  // New messages are answered "error: the server is stopping" from now on.
  void CloseInbox();
  // Queues one line for a client; lines to a client that left are dropped.
  void Send(uint64_t client, std::string_view line);
  // The clients connected now, in the order they came.
  std::vector<uint64_t> Clients() const;
  ServerStats Stats() const;

 private:
  struct Client;
  static int OnRequest(mg_connection* conn, void* self);
  static int OnWsConnect(const mg_connection* conn, void* self);
  static void OnWsReady(mg_connection* conn, void* self);
  static int OnWsData(mg_connection* conn, int bits, char* data, size_t size, void* self);
  static void OnWsClose(const mg_connection* conn, void* self);

  bool Authorized(const mg_connection* conn) const;
  bool OriginAllowed(const mg_connection* conn) const;
  int ServeAsset(mg_connection* conn, const Asset& asset, bool setCookie);
  void Receive(const std::shared_ptr<Client>& client, std::string text);
  void Push(Client& client, std::string_view line);
  static void Write(const std::shared_ptr<Client>& client);

  ServerOptions options_;
  mg_context* context_ = nullptr;
  int port_ = 0;

  mutable std::mutex clientsMutex_;
  std::map<uint64_t, std::shared_ptr<Client>> clients_;
  uint64_t nextClient_ = 1;

  mutable std::mutex inboxMutex_;
  std::condition_variable inboxReady_;
  std::deque<Inbound> inbox_;
  std::map<uint64_t, size_t> waiting_;  // messages in the inbox, by client
  bool inboxOpen_ = true;
  bool wake_ = false;
  ServerStats stats_;
};

}  // namespace sim
