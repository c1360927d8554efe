/*
 * Serves a token-protected web panel and a WebSocket endpoint through civetweb, passing client
 * messages to one consumer. civetweb worker threads run the handlers. Each accepted WebSocket
 * becomes a Client, kept in clients_ under clientsMutex_ and given its own writer thread, which
 * drains the client's outbound queue. Incoming messages are appended by Receive to a shared,
 * bounded inbox guarded by inboxMutex_; the consumer pulls them with Take and answers through
 * Send. Wake tells the consumer about clients joining or leaving. Shutdown is CloseInbox, to
 * refuse new work, then Stop, which lets queued output drain before civetweb closes every socket
 * and each close handler joins its writer.
 */
#include "sim/Server.h"

#include <civetweb.h>
#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace sim {
namespace {

constexpr const char* kCookie = "quelbor_token";
constexpr const char* kWebSocketPath = "/ws";

// An empty token never matches, so an unset token refuses every request instead of accepting an
// empty one.
bool SameSecret(std::string_view given, std::string_view token) {
  if (token.empty() || given.size() != token.size()) return false;
  // Every byte is looked at, so the time taken does not tell how much matched.
  unsigned char diff = 0;
  for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

// Accepts only digits and dots, which keeps a host name from being added to the allowed origins.
bool IsIpv4(std::string_view host) {
  return !host.empty() &&
         std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace

std::string NewToken() {
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom may return fewer bytes or fail; the loop retries until all 16 bytes are filled.
  while (got < sizeof(bytes)) {
    const ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The 16 bytes become 32 lowercase hex characters, high nibble first.
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// Shared between the civetweb callbacks and the writer thread through shared_ptr; the fields from
// out to dead are read and written under mutex.
struct Server::Client {
  uint64_t id = 0;
  mg_connection* conn = nullptr;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> out;
  // Counts each queued line plus its newline, which is the size the writer sends, so it can be
  // checked against outboxBytes.
  size_t bytes = 0;
  bool closing = false;   // the connection is going away
  bool overflow = false;  // too much unsent output: the client is dropped
  bool dead = false;      // a write failed
  std::thread writer;
};

Server::Server(ServerOptions options) : options_(std::move(options)) {}

Server::~Server() { Stop(std::chrono::milliseconds(0)); }

bool Server::Start(std::string* error) {
  mg_init_library(0);
  const std::string ports = options_.listen + ":" + std::to_string(options_.port);
  // Each WebSocket keeps a worker thread for as long as it is open.
  const std::string threads = std::to_string(2 * options_.maxClients + 8);
  const char* config[] = {"listening_ports",
                          ports.c_str(),
                          "num_threads",
                          threads.c_str(),
                          "request_timeout_ms",
                          "10000",
                          "enable_keep_alive",
                          "no",
                          "tcp_nodelay",
                          "1",
                          nullptr};
  mg_callbacks callbacks{};
  // civetweb's own error pages and logs go nowhere; refusals are counted.
  callbacks.log_message = [](const mg_connection*, const char*) { return 1; };
  context_ = mg_start(&callbacks, this, config);
  if (context_ == nullptr) {
    *error = "cannot listen on " + ports + " (is the port taken, or the address not this machine's?)";
    return false;
  }
  mg_server_port bound[4]{};
  const int n = mg_get_server_ports(context_, 4, bound);
  // With port 0 the system picks a free port; this reads back the port actually bound, so Url and
  // the origin check use it.
  port_ = n > 0 ? bound[0].port : options_.port;
  mg_set_request_handler(context_, "/", &Server::OnRequest, this);
  mg_set_websocket_handler(context_, kWebSocketPath, &Server::OnWsConnect, &Server::OnWsReady, &Server::OnWsData,
                           &Server::OnWsClose, this);
  return true;
}

void Server::Stop(std::chrono::milliseconds grace) {
  if (context_ == nullptr) return;
  const auto until = std::chrono::steady_clock::now() + grace;
  for (;;) {
    bool empty = true;
    // The ids are copied first and each client is looked up again, because a client may close
    // while this loop runs.
    for (uint64_t id : Clients()) {
      std::shared_ptr<Client> c;
      {
        std::lock_guard lock(clientsMutex_);
        auto it = clients_.find(id);
        if (it == clients_.end()) continue;
        c = it->second;
      }
      std::lock_guard lock(c->mutex);
      // A client whose writes failed never empties its queue, so it does not hold up shutdown.
      empty = empty && (c->out.empty() || c->dead);
    }
    // Polls every 5 ms until all output is flushed or the grace period ends; the destructor's zero
    // grace makes this a single pass.
    if (empty || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Stopping civetweb closes each WebSocket, whose close handler joins its writer.
  mg_stop(context_);
  context_ = nullptr;
}

std::string Server::Url() const {
  const std::string host = options_.listen == "0.0.0.0" ? "127.0.0.1" : options_.listen;
  return "http://" + host + ":" + std::to_string(port_) + "/?token=" + options_.token;
}

bool Server::Authorized(const mg_connection* conn) const {
  const mg_request_info* info = mg_get_request_info(conn);
  char value[128];
  // The token may come from the query string, from the cookie set when the page is served, or from
  // a Bearer Authorization header; the first that matches is enough.
  if (info->query_string != nullptr &&
      mg_get_var(info->query_string, std::strlen(info->query_string), "token", value, sizeof(value)) > 0 &&
      SameSecret(value, options_.token)) {
    return true;
  }
  if (const char* cookie = mg_get_header(conn, "Cookie"); cookie != nullptr &&
                                                          mg_get_cookie(cookie, kCookie, value, sizeof(value)) > 0 &&
                                                          SameSecret(value, options_.token)) {
    return true;
  }
  const char* auth = mg_get_header(conn, "Authorization");
  return auth != nullptr && std::strncmp(auth, "Bearer ", 7) == 0 && SameSecret(auth + 7, options_.token);
}

// A browser names the page that opens a WebSocket in Origin: only the panel's
// own pages may. Clients that are not browsers send none.
bool Server::OriginAllowed(const mg_connection* conn) const {
  const char* origin = mg_get_header(conn, "Origin");
  if (origin == nullptr) return true;
  const std::string port = std::to_string(port_);
  const auto at = [&port](std::string_view host) {
    std::string o = "http://";
    o += host;
    o += ':';
    o += port;
    return o;
  };
  // Loopback names always count as the panel's own pages, as does the listen address when it is a
  // specific one.
  std::vector<std::string> own = {at("127.0.0.1"), at("localhost")};
  if (options_.listen != "0.0.0.0") own.push_back(at(options_.listen));
  // Reached by its address from another machine (--listen 0.0.0.0).
  if (const char* host = mg_get_header(conn, "Host"); host != nullptr) {
    const std::string_view h(host);
    const size_t colon = h.rfind(':');
    // The Host header is trusted only when its port is this server's and its host is a dotted
    // number, so the Origin has to equal what the browser itself used to reach the server.
    if (colon != std::string_view::npos && h.substr(colon + 1) == port && IsIpv4(h.substr(0, colon))) {
      own.push_back(at(h.substr(0, colon)));
    }
  }
  return std::find(own.begin(), own.end(), origin) != own.end();
}

int Server::ServeAsset(mg_connection* conn, const Asset& asset, bool setCookie) {
  mg_response_header_start(conn, 200);
  mg_response_header_add(conn, "Content-Type", asset.type, -1);
  mg_response_header_add(conn, "Content-Length", std::to_string(asset.body.size()).c_str(), -1);
  mg_response_header_add(conn, "Cache-Control", "no-store", -1);
  mg_response_header_add(conn, "X-Content-Type-Options", "nosniff", -1);
  if (setCookie) {
    // Lets the page's own requests and its WebSocket through without the token in each address.
    const std::string cookie = std::string(kCookie) + "=" + options_.token + "; Path=/; HttpOnly; SameSite=Strict";
    mg_response_header_add(conn, "Set-Cookie", cookie.c_str(), -1);
  }
  mg_response_header_send(conn);
  mg_write(conn, asset.body.data(), asset.body.size());
  return 200;
}

int Server::OnRequest(mg_connection* conn, void* self) {
  auto& server = *static_cast<Server*>(self);
  if (!server.Authorized(conn)) {
    {
      std::lock_guard lock(server.inboxMutex_);
      ++server.stats_.refused;
    }
    mg_send_http_error(conn, 403, "%s", "a token is needed: open the address that quelbor-sim --serve printed\n");
    return 403;
  }
  const std::string_view uri = mg_get_request_info(conn)->local_uri;
  const auto it = server.options_.assets.find(uri);
  // The cookie is set only with the root page, so loading the panel once authorizes its later
  // requests.
  if (it != server.options_.assets.end()) return server.ServeAsset(conn, it->second, uri == "/");
  mg_send_http_error(conn, 404, "%s", "not found\n");
  return 404;
}

int Server::OnWsConnect(const mg_connection* conn, void* self) {
  auto& server = *static_cast<Server*>(self);
  // Authorization is checked before origin; either failure refuses the handshake with 403 and
  // counts as refused.
  const char* why = nullptr;
  if (!server.Authorized(conn)) {
    why = "a token is needed";
  } else if (!server.OriginAllowed(conn)) {
    why = "pages from elsewhere may not drive the robot";
  }
  if (why != nullptr) {
    {
      std::lock_guard lock(server.inboxMutex_);
      ++server.stats_.refused;
    }
    // civetweb hands the handshake's connection over as const; the refusal is its last write.
    mg_send_http_error(const_cast<mg_connection*>(conn), 403, "%s\n", why);
    return 1;
  }
  std::lock_guard lock(server.clientsMutex_);
  // Clients are added to clients_ only in OnWsReady, so this count covers sockets whose handshake
  // has completed.
  if (server.clients_.size() >= server.options_.maxClients) {
    mg_send_http_error(const_cast<mg_connection*>(conn), 503, "%s", "too many clients\n");
    return 1;
  }
  // Returning 0 lets civetweb finish the handshake; the 1 returned above refuses it.
  return 0;
}

void Server::OnWsReady(mg_connection* conn, void* self) {
  auto& server = *static_cast<Server*>(self);
  auto client = std::make_shared<Client>();
  client->conn = conn;
  {
    std::lock_guard lock(server.clientsMutex_);
    // Ids grow monotonically and are not reused, so a Send to a closed client's id finds nothing
    // and is dropped.
    client->id = server.nextClient_++;
    server.clients_[client->id] = client;
  }
  client->writer = std::thread([client] { Write(client); });
  // The heap shared_ptr keeps the Client alive for as long as the connection holds it; OnWsClose
  // deletes it.
  mg_set_user_connection_data(conn, new std::shared_ptr<Client>(client));
  server.Wake();
}

int Server::OnWsData(mg_connection* conn, int bits, char* data, size_t size, void* self) {
  auto& server = *static_cast<Server*>(self);
  auto* slot = static_cast<std::shared_ptr<Client>*>(mg_get_user_connection_data(conn));
  // Data can arrive without a slot when the connection has no stored client; returning 0 asks
  // civetweb to close it.
  if (slot == nullptr) return 0;
  const std::shared_ptr<Client>& client = *slot;
  {
    std::lock_guard lock(client->mutex);
    // Once a client has overflowed or its writes failed, returning 0 asks civetweb to close the
    // connection.
    if (client->overflow || client->dead) return 0;
  }
  const int opcode = bits & 0x0F;
  if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) return 0;
  if (opcode != MG_WEBSOCKET_OPCODE_TEXT && opcode != MG_WEBSOCKET_OPCODE_BINARY &&
      opcode != MG_WEBSOCKET_OPCODE_CONTINUATION) {
    return 1;  // ping and pong
  }
  {
    std::lock_guard lock(server.inboxMutex_);
    ++server.stats_.received;
  }
  // The low four bits are the opcode and bit 0x80 marks the final frame. Each message has to
  // arrive whole in a single frame, so fragments are answered with an error and not reassembled.
  if (opcode == MG_WEBSOCKET_OPCODE_CONTINUATION || (bits & 0x80) == 0) {
    server.Push(*client, "error: send each message in one frame");
    return 1;
  }
  if (size > server.options_.maxMessage) {
    server.Push(*client, "error: message longer than " + std::to_string(server.options_.maxMessage) + " bytes");
    return 1;
  }
  server.Receive(client, std::string(data, size));
  return 1;
}

void Server::OnWsClose(const mg_connection* conn, void* self) {
  auto& server = *static_cast<Server*>(self);
  auto* slot = static_cast<std::shared_ptr<Client>*>(mg_get_user_connection_data(conn));
  if (slot == nullptr) return;
  // The pointer is copied before the slot is deleted, so the Client stays alive for the join
  // below.
  const std::shared_ptr<Client> client = *slot;
  delete slot;
  mg_set_user_connection_data(conn, nullptr);
  {
    std::lock_guard lock(client->mutex);
    client->closing = true;
  }
  client->wake.notify_all();
  // The connection is freed after this returns: its writer must be done with it.
  if (client->writer.joinable()) client->writer.join();
  {
    std::lock_guard lock(server.clientsMutex_);
    server.clients_.erase(client->id);
  }
  // Tells the consumer that a client has gone.
  server.Wake();
}

void Server::Receive(const std::shared_ptr<Client>& client, std::string text) {
  const char* refusal = nullptr;
  {
    std::lock_guard lock(inboxMutex_);
    // Creates a zero count for a first message. Take erases the entry when it falls back to zero,
    // so the map only holds clients with queued messages.
    size_t& waiting = waiting_[client->id];
    if (!inboxOpen_) {
      refusal = "error: the server is stopping";
    } else if (waiting >= options_.inboxPerClient || inbox_.size() >= options_.inboxTotal) {
      refusal = "busy";
      ++stats_.busy;
    } else {
      ++waiting;
      inbox_.push_back(Inbound{client->id, std::move(text), std::chrono::steady_clock::now()});
    }
  }
  // The refusal is pushed after inboxMutex_ is released, because Push may take inboxMutex_ itself
  // while it holds the client's mutex.
  if (refusal != nullptr) {
    Push(*client, refusal);
  } else {
    inboxReady_.notify_one();
  }
}

bool Server::Take(std::chrono::steady_clock::time_point until, Inbound* out) {
  std::unique_lock lock(inboxMutex_);
  // The wait ends on a message, a Wake or the deadline. Because wake_ is cleared on every return,
  // false means either a timeout or a bare wake-up.
  inboxReady_.wait_until(lock, until, [&] { return !inbox_.empty() || wake_; });
  wake_ = false;
  if (inbox_.empty()) return false;
  *out = std::move(inbox_.front());
  inbox_.pop_front();
  auto it = waiting_.find(out->client);
  if (it != waiting_.end() && --it->second == 0) waiting_.erase(it);
  return true;
}

void Server::Wake() {
  {
    std::lock_guard lock(inboxMutex_);
    wake_ = true;
  }
  inboxReady_.notify_one();
}

void Server::CloseInbox() {
  std::lock_guard lock(inboxMutex_);
  inboxOpen_ = false;
}

void Server::Send(uint64_t id, std::string_view line) {
  std::shared_ptr<Client> client;
  {
    std::lock_guard lock(clientsMutex_);
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    client = it->second;
  }
  Push(*client, line);
}

void Server::Push(Client& client, std::string_view line) {
  {
    std::lock_guard lock(client.mutex);
    // Output to a client that is gone or being dropped is discarded silently.
    if (client.overflow || client.dead || client.closing) return;
    if (client.bytes + line.size() > options_.outboxBytes) {
      // Memory stays bounded: a client that does not read is let go.
      client.overflow = true;
      client.out.clear();
      client.bytes = 0;
      // stats_ lives under inboxMutex_, taken here while client.mutex is held; nothing here takes
      // client.mutex while holding inboxMutex_.
      std::lock_guard statsLock(inboxMutex_);
      ++stats_.dropped;
    } else {
      client.out.emplace_back(line);
      client.bytes += line.size() + 1;
    }
  }
  client.wake.notify_one();
}

// The client's writer: everything queued goes out as one message of lines.
void Server::Write(const std::shared_ptr<Client>& client) {
  std::unique_lock lock(client->mutex);
  bool closeSent = false;
  for (;;) {
    client->wake.wait(lock,
                      [&] { return client->closing || !client->out.empty() || (client->overflow && !closeSent); });
    // Closing is checked first: once OnWsClose sets it, the writer exits without touching the
    // connection, which is freed after the join.
    if (client->closing) return;
    if (client->overflow && !closeSent) {
      closeSent = true;
      // The lock is released around each socket write so that Push and the data handler are not
      // blocked by a slow client.
      lock.unlock();
      static constexpr char kGoingAway[] = "\x03\xe9too slow";  // status 1001
      mg_websocket_write(client->conn, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, kGoingAway, sizeof(kGoingAway) - 1);
      lock.lock();
      continue;
    }
    std::string message;
    // Everything queued since the last write goes out as one text message, each line ending in
    // '\n'.
    for (const std::string& line : client->out) {
      message += line;
      message += '\n';
    }
    client->out.clear();
    client->bytes = 0;
    lock.unlock();
    const int written = mg_websocket_write(client->conn, MG_WEBSOCKET_OPCODE_TEXT, message.data(), message.size());
    lock.lock();
    // After a failed write, later pushes are dropped and the writer idles until closing is set.
    if (written <= 0) {
      client->dead = true;
      client->out.clear();
    }
  }
}

std::vector<uint64_t> Server::Clients() const {
  std::lock_guard lock(clientsMutex_);
  std::vector<uint64_t> out;
  // A snapshot of the ids, so callers iterate without holding clientsMutex_.
  for (const auto& [id, client] : clients_) out.push_back(id);
  return out;
}

ServerStats Server::Stats() const {
  std::lock_guard lock(inboxMutex_);
  // Returns a copy taken under the lock that every counter update uses.
  return stats_;
}

}  // namespace sim
