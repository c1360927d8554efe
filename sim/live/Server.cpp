#include "sim/live/Server.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/lockfree/spsc_queue.hpp>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

namespace sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kWebSocketPath = "/ws";
// A new connection has this long to present its request, and the token with
// it; the opening and closing handshakes as long.
constexpr auto kRequestTimeout = 2s;
// An authorized answer (the panel's script) has this long to go out.
constexpr auto kResponseTimeout = 10s;
// A client whose write takes longer is dropped.
constexpr auto kWriteTimeout = 2s;
// At stop, how long a client has to answer the close frame once it is sent.
constexpr auto kCloseReply = 100ms;
constexpr auto kPingEvery = 5s;
constexpr int kMissedPings = 2;
// Connections that have not presented a request yet; a new one beyond it
// closes the oldest, so that they cannot use up the descriptors.
constexpr size_t kMaxUnheard = 128;
constexpr size_t kHeaderLimit = 8 * 1024;
// A client's socket holds this much unsent output: one that stops reading
// fills it within seconds, and its next write then times out. (Left to the
// kernel, the buffer grows to megabytes first.)
constexpr int kSendBuffer = 32 * 1024;
// Lines from the loop that the network thread has not taken yet.
constexpr size_t kOutboundLines = 8192;
// Clients whose line found that queue full, to be dropped once it has room.
constexpr size_t kMaxLost = 64;

// A client's connection on the server. Its WebSocket teardown closes it at
// once, as the server is to close first, instead of waiting for the client to
// close its end: one that sent a frame beyond the limit, or a close, and then
// keeps the connection open holds nothing.
class ServerStream : public beast::tcp_stream {
 public:
  explicit ServerStream(beast::tcp_stream&& stream) : beast::tcp_stream(std::move(stream)) {}
};

template <class Handler>
void async_teardown(beast::role_type, ServerStream& stream, Handler&& handler) {
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.socket().close(ignored);
  asio::post(stream.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), beast::error_code()));
}

bool SameSecret(std::string_view given, std::string_view token) {
  if (token.empty() || given.size() != token.size()) return false;
  // Every byte is looked at, so the time taken does not tell how much matched.
  unsigned char diff = 0;
  for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

bool IsTokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '~' || c == '-';
}

std::string_view Unbracketed(std::string_view address) {
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
    return address.substr(1, address.size() - 2);
  return address;
}

bool IsLoopback(const asio::ip::address& a) {
  if (a.is_v4()) return a.to_v4().is_loopback();
  const asio::ip::address_v6 v6 = a.to_v6();
  return v6.is_loopback() || (v6.is_v4_mapped() && asio::ip::make_address_v4(asio::ip::v4_mapped, v6).is_loopback());
}

// An address as a URL names it: IPv6 in brackets.
std::string UrlHost(const asio::ip::address& a) { return a.is_v6() ? "[" + a.to_string() + "]" : a.to_string(); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `name` in a request target's query, percent-decoded.
std::optional<std::string> QueryValue(std::string_view target, std::string_view name) {
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) != name || eq == std::string_view::npos) continue;
    std::string value;
    const std::string_view raw = pair.substr(eq + 1);
    for (size_t i = 0; i < raw.size(); ++i) {
      const int hi = raw[i] == '%' && i + 2 < raw.size() ? HexDigit(raw[i + 1]) : -1;
      const int lo = hi >= 0 ? HexDigit(raw[i + 2]) : -1;
      if (lo >= 0) {
        value.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
      } else {
        value.push_back(raw[i]);
      }
    }
    return value;
  }
  return std::nullopt;
}

std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

void Signal(int eventFd) {
  const uint64_t one = 1;
  // A full counter still wakes the reader; nothing else can fail here.
  [[maybe_unused]] const ssize_t n = ::write(eventFd, &one, sizeof(one));
}

}  // namespace

std::string NewToken() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof(bytes)) {
    const ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string TokenError(std::string_view token) {
  if (token.size() < 8 || token.size() > 128) {
    return "a token has 8 to 128 characters (this one has " + std::to_string(token.size()) + ")";
  }
  const auto bad = std::find_if_not(token.begin(), token.end(), IsTokenChar);
  if (bad == token.end()) return "";
  char shown[16];
  if (std::isprint(static_cast<unsigned char>(*bad)) != 0) {
    std::snprintf(shown, sizeof(shown), "'%c'", *bad);
  } else {
    std::snprintf(shown, sizeof(shown), "byte 0x%02x", static_cast<unsigned char>(*bad));
  }
  return std::string("a token takes letters, digits, '.', '_', '~' and '-' only, not ") + shown;
}

std::string ListenAddressError(std::string_view address) {
  if (address.empty()) return "an address is needed, e.g. 127.0.0.1 or ::1";
  if (address.find_first_of(", \t") != std::string_view::npos) {
    return "one address, not a list: '" + std::string(address) + "'";
  }
  beast::error_code ec;
  asio::ip::make_address(Unbracketed(address), ec);
  if (!ec) return "";
  // 127.0.0.1:8125 or [::1]:8125
  const size_t colon = address.rfind(':');
  if (colon != std::string_view::npos && colon + 1 < address.size()) {
    const std::string_view host = address.substr(0, colon);
    asio::ip::make_address(Unbracketed(host), ec);
    if (!ec && (host.find(':') == std::string_view::npos || host.front() == '[')) {
      return "'" + std::string(address) + "' holds a port: give the address alone and the port with --port";
    }
  }
  return "'" + std::string(address) + "' is not an IPv4 or IPv6 address (e.g. 127.0.0.1, ::1 or 0.0.0.0)";
}

class Server::Impl {
 public:
  class HttpSession;
  class WsSession;

  // What the network thread hands the loop, and the other way.
  struct InSlot {
    Inbound message;
    std::shared_ptr<std::atomic<uint32_t>> waiting;  // the client's messages in the inbox
  };
  struct OutSlot {
    uint64_t client = 0;
    std::string line;
    bool drop = false;  // no line: drop the client
  };

  explicit Impl(ServerOptions o)
      : options(std::move(o)),
        inbox(std::max<size_t>(1, options.inboxTotal)),
        outbound(kOutboundLines),
        inboxEvent(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
        outboundEventFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
        places(std::max<size_t>(1, options.maxClients)),
        listed(new std::atomic<uint64_t>[places]),
        slotTaken(places, false) {
    for (size_t i = 0; i < places; ++i) listed[i].store(0);
  }

  ~Impl() {
    // The sessions go before the io_context their sockets belong to.
    sessions.clear();
    unheard.clear();
    if (inboxEvent >= 0) ::close(inboxEvent);
    if (outboundEventFd >= 0) ::close(outboundEventFd);
  }

  // Network thread.
  void Accept();
  void WatchOutbound();
  void DrainOutbound();
  void Receive(WsSession& session, std::string text);
  bool Authorized(const http::request<http::empty_body>& request) const;
  bool OriginAllowed(const http::request<http::empty_body>& request) const;
  void Admit(beast::tcp_stream&& stream, http::request<http::empty_body>&& request);
  void List(WsSession& session);
  void Leave(WsSession& session);
  void Heard(HttpSession& session);
  void Shutdown(std::chrono::milliseconds grace);
  void FinishStop();

  // Any thread.
  void WakeLoop() { Signal(inboxEvent); }

  ServerOptions options;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer acceptRetry{io};
  asio::steady_timer stopDeadline{io};
  asio::posix::stream_descriptor outboundEvent{io};
  uint64_t outboundCount = 0;
  std::thread thread;
  int port = 0;
  asio::ip::address bound;
  std::string urlHost;

  // The network thread's own.
  std::list<std::weak_ptr<HttpSession>> unheard;
  // The clients admitted, handshake done or not: the places taken.
  std::map<uint64_t, std::shared_ptr<WsSession>> sessions;
  uint64_t nextClient = 1;
  bool stopping = false;

  // Between the loop and the network thread, without locks.
  boost::lockfree::spsc_queue<InSlot> inbox;      // network thread to loop
  boost::lockfree::spsc_queue<OutSlot> outbound;  // loop to network thread
  int inboxEvent = -1;                            // the loop sleeps on it
  int outboundEventFd = -1;                       // the network thread watches it (a copy of it)
  std::atomic<bool> outboundSignalled{false};
  std::atomic<bool> wake{false};
  std::atomic<bool> inboxOpen{true};
  // The clients the loop sees, one per place, 0 where free.
  const size_t places;
  std::unique_ptr<std::atomic<uint64_t>[]> listed;
  std::vector<bool> slotTaken;  // network thread's
  std::atomic<uint64_t> received{0};
  std::atomic<uint64_t> busy{0};
  std::atomic<uint64_t> refused{0};
  std::atomic<uint64_t> dropped{0};
  // The loop's own.
  std::vector<uint64_t> lost;

  std::mutex doneMutex;
  std::condition_variable doneChanged;
  bool ioDone = false;
};

// A connection until its request: a file, a refusal, or a WebSocket handshake.
class Server::Impl::HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}

  void Start() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    stream_.expires_after(kRequestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRequest(ec); });
  }

  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  std::list<std::weak_ptr<HttpSession>>::iterator where;
  bool unheard = false;

 private:
  void OnRequest(beast::error_code ec) {
    server_.Heard(*this);
    if (ec) {
      Close();  // no request in time, or not one we read
      return;
    }
    http::request<http::empty_body> request = parser_->release();
    const std::string_view path = PathOf(request.target());
    if (!server_.Authorized(request)) {
      ++server_.refused;
      Respond(request, http::status::forbidden,
              "a token is needed: open the address that quelbor-sim --serve printed\n");
      return;
    }
    if (websocket::is_upgrade(request)) {
      if (path != kWebSocketPath) {
        Respond(request, http::status::not_found, "not found\n");
      } else if (!server_.OriginAllowed(request)) {
        ++server_.refused;
        Respond(request, http::status::forbidden, "pages from elsewhere may not drive the robot\n");
      } else if (server_.stopping) {
        Respond(request, http::status::service_unavailable, "the server is stopping\n");
      } else if (server_.sessions.size() >= server_.options.maxClients) {
        // Checked and taken in one step: the places are counted on this thread only.
        Respond(request, http::status::service_unavailable,
                "too many clients: the server takes " + std::to_string(server_.options.maxClients) + "\n");
      } else {
        server_.Admit(std::move(stream_), std::move(request));
      }
      return;
    }
    if (request.method() != http::verb::get) {
      Respond(request, http::status::method_not_allowed, "only GET\n");
      return;
    }
    const auto asset = server_.options.assets.find(path);
    if (asset == server_.options.assets.end()) {
      Respond(request, http::status::not_found, "not found\n");
      return;
    }
    Respond(request, http::status::ok, std::string(asset->second.body), asset->second.type);
  }

  void Respond(const http::request<http::empty_body>& request, http::status status, std::string body,
               const char* type = "text/plain; charset=utf-8") {
    auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
    response->set(http::field::content_type, type);
    response->set(http::field::cache_control, "no-store");
    response->set("X-Content-Type-Options", "nosniff");
    // The token is in the page's address: no request of the page passes it on.
    response->set("Referrer-Policy", "no-referrer");
    response->keep_alive(false);
    response->body() = std::move(body);
    response->prepare_payload();
    stream_.expires_after(status == http::status::ok ? kResponseTimeout : kRequestTimeout);
    http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code, size_t) {
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      self->stream_.close();
    });
  }

  Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_{kHeaderLimit};
  std::optional<http::request_parser<http::empty_body>> parser_;
};

// One client: its lines in, and its output written by the network thread.
class Server::Impl::WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(Impl& server, uint64_t id, beast::tcp_stream&& stream, http::request<http::empty_body>&& request)
      : server_(server),
        id_(id),
        ws_(ServerStream(std::move(stream))),
        request_(std::move(request)),
        writeTimer_(server.io),
        pingTimer_(server.io),
        waiting_(std::make_shared<std::atomic<uint32_t>>(0)) {}

  uint64_t id() const { return id_; }
  const std::shared_ptr<std::atomic<uint32_t>>& waiting() const { return waiting_; }
  size_t slot = SIZE_MAX;  // its place among the listed ones, once the handshake is done

  void Accept() {
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = kRequestTimeout;
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;  // ours go every kPingEvery
    ws_.set_option(timeout);
    // The frame's declared length is checked against this before anything is read or allocated.
    ws_.read_message_max(server_.options.maxMessage);
    ws_.auto_fragment(false);
    ws_.text(true);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      heard_ = true;
      if (kind == websocket::frame_type::close) {
        // Leaving: its place is free before the close is answered.
        peerClosed_ = true;
        server_.Leave(*this);
      }
    });
    beast::get_lowest_layer(ws_).expires_never();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(asio::socket_base::send_buffer_size(kSendBuffer), ignored);
    ws_.async_accept(request_, [self = shared_from_this()](beast::error_code ec) { self->OnAccepted(ec); });
  }

  // Output for the client; it goes out with the next write.
  void Queue(std::string_view line) {
    if (done_) return;
    if (pending_.size() + writing_.size() + line.size() + 1 > server_.options.outboxBytes) {
      Drop();  // memory stays bounded: a client that does not read is let go
      return;
    }
    pending_.append(line);
    pending_.push_back('\n');
  }

  // Everything queued goes out as one message, unless a write is under way.
  void Flush() {
    if (done_ || !accepted_ || writingNow_ || pending_.empty()) return;
    writing_.swap(pending_);
    pending_.clear();
    writingNow_ = true;
    const uint64_t write = ++writes_;
    writeTimer_.expires_after(kWriteTimeout);
    writeTimer_.async_wait([self = shared_from_this(), write](beast::error_code ec) {
      if (!ec && self->writingNow_ && self->writes_ == write) self->Drop();
    });
    ws_.async_write(asio::buffer(writing_),
                    [self = shared_from_this()](beast::error_code ec, size_t n) { self->OnWritten(ec, n); });
  }

  // A client that does not keep up: counted, its socket closed, its place free.
  void Drop() {
    if (done_) return;
    if (!peerClosed_ && !closing_) ++server_.dropped;
    Finish();
  }

  // At stop: what is queued goes out, then a close frame.
  void Close() {
    closing_ = true;
    if (done_) return;
    if (!accepted_) {
      Finish();
    } else if (!writingNow_ && pending_.empty()) {
      SendClose();
    }
  }

  void Finish() {
    if (done_) return;
    done_ = true;
    server_.Leave(*this);
    writeTimer_.cancel();
    pingTimer_.cancel();
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).close();
  }

 private:
  void OnAccepted(beast::error_code ec) {
    if (ec || done_) {
      Finish();
      return;
    }
    accepted_ = true;
    heard_ = true;
    if (closing_) {
      SendClose();
      return;
    }
    server_.List(*this);
    Read();
    Ping();
    Flush();
  }

  void Read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (done_) return;
    if (ec) {
      // Closed, gone, or a frame beyond the limit (closed with 1009 by now).
      Finish();
      return;
    }
    heard_ = true;
    std::string text = beast::buffers_to_string(in_.data());
    in_.consume(in_.size());
    server_.Receive(*this, std::move(text));
    Read();
  }

  void OnWritten(beast::error_code ec, size_t n) {
    writingNow_ = false;
    writeTimer_.cancel();
    if (done_) return;
    if (ec || n != writing_.size()) {
      Drop();
      return;
    }
    writing_.clear();
    if (!pending_.empty()) {
      Flush();
    } else if (closing_) {
      SendClose();
    }
  }

  // A ping every kPingEvery; a client that answers none of kMissedPings in a row is dropped.
  void Ping() {
    pingTimer_.expires_after(kPingEvery);
    pingTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->done_ || self->closing_) return;
      if (self->heard_) {
        self->missed_ = 0;
      } else if (++self->missed_ >= kMissedPings) {
        self->Drop();
        return;
      }
      self->heard_ = false;
      if (!self->pinging_) {
        self->pinging_ = true;
        self->ws_.async_ping({}, [self](beast::error_code e) {
          self->pinging_ = false;
          if (e) self->Drop();
        });
      }
      self->Ping();
    });
  }

  void SendClose() {
    if (closeSent_ || done_) return;
    closeSent_ = true;
    ws_.async_close(websocket::close_code::going_away,
                    [self = shared_from_this()](beast::error_code) { self->Finish(); });
    // A client that does not answer (a suspended tab) holds no one up.
    pingTimer_.expires_after(kCloseReply);
    pingTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->Finish();
    });
  }

  Impl& server_;
  uint64_t id_;
  websocket::stream<ServerStream> ws_;
  http::request<http::empty_body> request_;
  beast::flat_buffer in_;
  asio::steady_timer writeTimer_;
  asio::steady_timer pingTimer_;  // and, once closing, the wait for the close's answer
  std::shared_ptr<std::atomic<uint32_t>> waiting_;
  std::string pending_;  // queued, not yet being written
  std::string writing_;  // the message being written
  uint64_t writes_ = 0;
  int missed_ = 0;
  bool accepted_ = false;
  bool writingNow_ = false;
  bool pinging_ = false;
  bool heard_ = false;  // a frame came since the last ping
  bool closing_ = false;
  bool closeSent_ = false;
  bool peerClosed_ = false;
  bool done_ = false;
};

void Server::Impl::Accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (stopping || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors, most likely: try again shortly rather than spin.
      acceptRetry.expires_after(50ms);
      acceptRetry.async_wait([this](beast::error_code e) {
        if (!e && !stopping) Accept();
      });
      return;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto session = std::make_shared<HttpSession>(*this, std::move(socket));
    if (unheard.size() >= kMaxUnheard) {
      const std::shared_ptr<HttpSession> oldest = unheard.front().lock();
      unheard.pop_front();
      if (oldest) {
        oldest->unheard = false;
        oldest->Close();
      }
    }
    session->where = unheard.insert(unheard.end(), session);
    session->unheard = true;
    session->Start();
    Accept();
  });
}

void Server::Impl::Heard(HttpSession& session) {
  if (!session.unheard) return;
  session.unheard = false;
  unheard.erase(session.where);
}

void Server::Impl::WatchOutbound() {
  outboundEvent.async_read_some(asio::buffer(&outboundCount, sizeof(outboundCount)),
                                [this](beast::error_code ec, size_t) {
                                  if (ec) return;
                                  DrainOutbound();
                                  WatchOutbound();
                                });
}

void Server::Impl::DrainOutbound() {
  // Cleared before draining: a line queued from here on signals again.
  outboundSignalled.store(false);
  outbound.consume_all([this](OutSlot& out) {
    const auto it = sessions.find(out.client);
    if (it == sessions.end()) return;
    if (out.drop) {
      it->second->Drop();
    } else {
      it->second->Queue(out.line);
    }
  });
  // All of a frame's lines to a client go out in one write.
  std::vector<std::shared_ptr<WsSession>> all;
  all.reserve(sessions.size());
  for (const auto& [id, session] : sessions) all.push_back(session);
  for (const auto& session : all) session->Flush();
}

void Server::Impl::Receive(WsSession& session, std::string text) {
  ++received;
  const char* refusal = nullptr;
  if (!inboxOpen.load()) {
    refusal = "error: the server is stopping";
  } else if (session.waiting()->fetch_add(1) >= options.inboxPerClient) {
    session.waiting()->fetch_sub(1);
    refusal = "busy";
  } else if (!inbox.push(InSlot{Inbound{session.id(), std::move(text), Clock::now()}, session.waiting()})) {
    session.waiting()->fetch_sub(1);
    refusal = "busy";
  }
  if (refusal == nullptr) {
    WakeLoop();
    return;
  }
  if (refusal[0] == 'b') ++busy;
  session.Queue(refusal);
  session.Flush();
}

bool Server::Impl::Authorized(const http::request<http::empty_body>& request) const {
  if (const std::optional<std::string> token = QueryValue(request.target(), "token");
      token && SameSecret(*token, options.token)) {
    return true;
  }
  const std::string_view auth = request[http::field::authorization];
  if (!StartsWithNoCase(auth, "Bearer ")) return false;
  std::string_view given = auth.substr(7);
  while (!given.empty() && given.front() == ' ') given.remove_prefix(1);
  while (!given.empty() && given.back() == ' ') given.remove_suffix(1);
  return SameSecret(given, options.token);
}

// A browser names the page that opens a WebSocket in Origin: only the panel's
// own pages may. Clients that are not browsers send none.
bool Server::Impl::OriginAllowed(const http::request<http::empty_body>& request) const {
  const auto field = request.find(http::field::origin);
  if (field == request.end()) return true;
  const std::string_view origin = field->value();
  const std::string suffix = ":" + std::to_string(port);
  std::vector<std::string> own;
  for (const std::string& host : {std::string("127.0.0.1"), std::string("localhost"), std::string("[::1]"), urlHost}) {
    own.push_back("http://" + host + suffix);
  }
  // Listening on every address: the page was opened by one of them, as its Host says.
  if (bound.is_unspecified()) {
    const std::string_view host = request[http::field::host];
    if (host.size() > suffix.size() && host.substr(host.size() - suffix.size()) == suffix) {
      beast::error_code ec;
      asio::ip::make_address(Unbracketed(host.substr(0, host.size() - suffix.size())), ec);
      if (!ec) own.push_back("http://" + std::string(host));
    }
  }
  return std::find(own.begin(), own.end(), origin) != own.end();
}

void Server::Impl::Admit(beast::tcp_stream&& stream, http::request<http::empty_body>&& request) {
  const uint64_t id = nextClient++;
  auto session = std::make_shared<WsSession>(*this, id, std::move(stream), std::move(request));
  sessions[id] = session;
  session->Accept();
}

void Server::Impl::List(WsSession& session) {
  for (size_t i = 0; i < slotTaken.size(); ++i) {
    if (slotTaken[i]) continue;
    slotTaken[i] = true;
    session.slot = i;
    listed[i].store(session.id(), std::memory_order_release);
    wake.store(true);
    WakeLoop();
    return;
  }
}

void Server::Impl::Leave(WsSession& session) {
  const auto it = sessions.find(session.id());
  if (it == sessions.end()) return;
  const std::shared_ptr<WsSession> keep = it->second;
  sessions.erase(it);
  if (session.slot != SIZE_MAX) {
    listed[session.slot].store(0, std::memory_order_release);
    slotTaken[session.slot] = false;
    session.slot = SIZE_MAX;
    wake.store(true);
    WakeLoop();
  }
  if (stopping && sessions.empty()) FinishStop();
}

void Server::Impl::Shutdown(std::chrono::milliseconds grace) {
  stopping = true;
  beast::error_code ignored;
  acceptor.close(ignored);
  acceptRetry.cancel();
  for (const std::weak_ptr<HttpSession>& waiting : unheard) {
    if (const std::shared_ptr<HttpSession> session = waiting.lock()) session->Close();
  }
  // The loop's last lines ("bye") first.
  DrainOutbound();
  if (sessions.empty()) {
    FinishStop();
    return;
  }
  std::vector<std::shared_ptr<WsSession>> all;
  for (const auto& [id, session] : sessions) all.push_back(session);
  for (const auto& session : all) session->Close();
  if (sessions.empty()) return;  // FinishStop ran as the last one left
  stopDeadline.expires_after(grace);
  stopDeadline.async_wait([this](beast::error_code ec) {
    if (ec) return;
    std::vector<std::shared_ptr<WsSession>> left;
    for (const auto& [id, session] : sessions) left.push_back(session);
    for (const auto& session : left) session->Finish();
    FinishStop();
  });
}

// Nothing is left to wait for: the network thread's run ends.
void Server::Impl::FinishStop() {
  stopDeadline.cancel();
  beast::error_code ignored;
  outboundEvent.close(ignored);
}

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() { Stop(std::chrono::milliseconds(0)); }

void Server::SetAssets(std::map<std::string, Asset, std::less<>> assets) { impl_->options.assets = std::move(assets); }

bool Server::Start(std::string* error) {
  Impl& s = *impl_;
  if (s.inboxEvent < 0 || s.outboundEventFd < 0) {
    *error = "cannot make the server's event descriptors";
    return false;
  }
  if (const std::string why = ListenAddressError(s.options.listen); !why.empty()) {
    *error = "--listen: " + why;
    return false;
  }
  const asio::ip::address address = asio::ip::make_address(Unbracketed(s.options.listen));
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(s.options.port));
  beast::error_code ec;
  s.acceptor.open(endpoint.protocol(), ec);
  if (!ec) s.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    *error = "cannot listen on " + UrlHost(address) + ":" + std::to_string(s.options.port) + ": " + ec.message();
    if (ec == boost::system::errc::address_not_available) *error += " (the address is not this machine's)";
    beast::error_code ignored;
    s.acceptor.close(ignored);
    return false;
  }
  s.port = s.acceptor.local_endpoint().port();
  s.bound = address;
  s.urlHost = address.is_unspecified() ? (address.is_v4() ? "127.0.0.1" : "[::1]") : UrlHost(address);
  if (!IsLoopback(address)) {
    std::fprintf(stderr,
                 "quelbor-sim: warning: listening on %s, beyond this machine: whoever reaches port %d and holds "
                 "the token drives the robot, and the token and every line cross the network unencrypted\n",
                 address.is_unspecified() ? (address.to_string() + " (every address of this machine)").c_str()
                                          : address.to_string().c_str(),
                 s.port);
  }
  const int watched = ::dup(s.outboundEventFd);
  if (watched < 0) {
    *error = "cannot make the server's event descriptors";
    return false;
  }
  s.outboundEvent.assign(watched);
  s.Accept();
  s.WatchOutbound();
  s.thread = std::thread([&s] {
    // Ctrl-C reaches the loop's thread, whose wait it ends at once.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    s.io.run();
    std::lock_guard lock(s.doneMutex);
    s.ioDone = true;
    s.doneChanged.notify_all();
  });
  return true;
}

void Server::Stop(std::chrono::milliseconds grace) {
  Impl& s = *impl_;
  if (!s.thread.joinable()) return;
  asio::post(s.io, [&s, grace] { s.Shutdown(grace); });
  {
    std::unique_lock lock(s.doneMutex);
    s.doneChanged.wait_for(lock, grace + 100ms, [&s] { return s.ioDone; });
  }
  // An answer still going out (the panel's script) is cut short.
  s.io.stop();
  s.thread.join();
}

int Server::port() const { return impl_->port; }

std::string Server::Url() const {
  return "http://" + impl_->urlHost + ":" + std::to_string(impl_->port) + "/?token=" + impl_->options.token;
}

bool Server::Take(std::chrono::steady_clock::time_point until, Inbound* out) {
  Impl& s = *impl_;
  for (;;) {
    if (s.inbox.consume_one([out](Impl::InSlot& slot) {
          *out = std::move(slot.message);
          slot.waiting->fetch_sub(1);
        })) {
      return true;
    }
    if (s.wake.exchange(false)) return false;
    const Clock::time_point now = Clock::now();
    if (now >= until) return false;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
    const timespec wait{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    pollfd event{s.inboxEvent, POLLIN, 0};
    const int ready = ::ppoll(&event, 1, &wait, nullptr);
    if (ready < 0) return false;  // a signal: the loop looks at it now
    if (ready > 0) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(s.inboxEvent, &count, sizeof(count));
    }
  }
}

void Server::Wake() {
  impl_->wake.store(true);
  impl_->WakeLoop();
}

void Server::CloseInbox() { impl_->inboxOpen.store(false); }

void Server::Send(uint64_t client, std::string_view line) {
  Impl& s = *impl_;
  bool queued = false;
  // Clients whose line was lost are dropped, so no stream goes out of step.
  while (!s.lost.empty() && s.outbound.push(Impl::OutSlot{s.lost.back(), {}, true})) {
    s.lost.pop_back();
    queued = true;
  }
  if (std::find(s.lost.begin(), s.lost.end(), client) == s.lost.end()) {
    if (s.outbound.push(Impl::OutSlot{client, std::string(line), false})) {
      queued = true;
    } else if (s.lost.size() < kMaxLost) {
      s.lost.push_back(client);
    }
  }
  if (queued && !s.outboundSignalled.exchange(true)) Signal(s.outboundEventFd);
}

std::vector<uint64_t> Server::Clients() const {
  std::vector<uint64_t> out;
  for (size_t i = 0; i < impl_->places; ++i) {
    const uint64_t id = impl_->listed[i].load(std::memory_order_acquire);
    if (id != 0) out.push_back(id);
  }
  // Numbered as they came.
  std::sort(out.begin(), out.end());
  return out;
}

ServerStats Server::Stats() const {
  const Impl& s = *impl_;
  return ServerStats{s.received.load(), s.busy.load(), s.refused.load(), s.dropped.load()};
}

}  // namespace sim
