// The server's insides, shared by its files in sim/live only: the Impl that
// owns the network thread, and the two kinds of session on it.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/lockfree/spsc_queue.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/live/Addresses.h"
#include "sim/live/Server.h"

namespace sim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// A new connection has this long to present its request, and the token with
// it; the opening and closing handshakes as long.
constexpr auto kRequestTimeout = std::chrono::seconds(2);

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
  };
  using OutQueue = boost::lockfree::spsc_queue<OutSlot>;

  explicit Impl(ServerOptions o);
  ~Impl();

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
  void WakeLoop();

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
  boost::lockfree::spsc_queue<InSlot> inbox;  // network thread to loop
  int inboxEvent = -1;                        // the loop sleeps on it
  int outboundEventFd = -1;                   // the network thread watches it (a copy of it)
  std::atomic<bool> outboundSignalled{false};
  std::atomic<bool> wake{false};
  std::atomic<bool> inboxOpen{true};
  // The clients the loop sees, one per place, 0 where free.
  const size_t places;
  std::unique_ptr<std::atomic<uint64_t>[]> listed;
  // Loop to network thread, one bounded queue per place: a client whose own
  // queue overflows is named in `overflowed` and dropped, and no one else.
  std::vector<std::unique_ptr<OutQueue>> outbound;
  std::unique_ptr<std::atomic<uint64_t>[]> overflowed;
  std::vector<bool> slotTaken;  // network thread's
  std::atomic<uint64_t> received{0};
  std::atomic<uint64_t> busy{0};
  std::atomic<uint64_t> refused{0};
  std::atomic<uint64_t> dropped{0};

  std::mutex doneMutex;
  std::condition_variable doneChanged;
  bool ioDone = false;
};

// A connection until its request: a file, a refusal, or a WebSocket handshake.
class Server::Impl::HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Impl& server, tcp::socket socket);

  void Start();
  void Close();

  std::list<std::weak_ptr<HttpSession>>::iterator where;
  bool unheard = false;

 private:
  void OnRequest(beast::error_code ec);
  void Respond(const http::request<http::empty_body>& request, http::status status, std::string body,
               const char* type = "text/plain; charset=utf-8");

  Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
};

// One client: its lines in, and its output written by the network thread.
class Server::Impl::WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(Impl& server, uint64_t id, beast::tcp_stream&& stream, http::request<http::empty_body>&& request);

  uint64_t id() const { return id_; }
  const std::shared_ptr<std::atomic<uint32_t>>& waiting() const { return waiting_; }
  size_t slot = SIZE_MAX;  // its place among the listed ones, once the handshake is done

  void Accept();
  // Output for the client; it goes out with the next write.
  void Queue(std::string_view line);
  // Everything queued goes out as one message, unless a write is under way.
  void Flush();
  // A client that does not keep up: counted, its socket closed, its place free.
  void Drop();
  // At stop: what is queued goes out, then a close frame.
  void Close();
  void Finish();

 private:
  void OnAccepted(beast::error_code ec);
  void Read();
  void OnRead(beast::error_code ec);
  void OnWritten(beast::error_code ec, size_t n);
  // A ping every kPingEvery; a client that answers none of kMissedPings in a row is dropped.
  void Ping();
  void SendClose();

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

}  // namespace sim
