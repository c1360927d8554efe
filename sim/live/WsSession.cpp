// The WebSocket side of the server: a client's lines in, its output queued
// and written in one message per frame, pings, and the close at stop.
#include "sim/live/ServerImpl.h"

namespace sim {
namespace {

using namespace std::chrono_literals;

// A client whose write takes longer is dropped.
constexpr auto kWriteTimeout = 2s;
// At stop, how long a client has to answer the close frame once it is sent.
constexpr auto kCloseReply = 100ms;
constexpr auto kPingEvery = 5s;
constexpr int kMissedPings = 2;
// A client's socket holds this much unsent output: one that stops reading
// fills it within seconds, and its next write then times out. (Left to the
// kernel, the buffer grows to megabytes first.)
constexpr int kSendBuffer = 32 * 1024;

}  // namespace

Server::Impl::WsSession::WsSession(Impl& server, uint64_t id, beast::tcp_stream&& stream,
                                   http::request<http::empty_body>&& request)
    : server_(server),
      id_(id),
      ws_(ServerStream(std::move(stream))),
      request_(std::move(request)),
      writeTimer_(server.io),
      pingTimer_(server.io),
      waiting_(std::make_shared<std::atomic<uint32_t>>(0)) {}

void Server::Impl::WsSession::Accept() {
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

void Server::Impl::WsSession::Queue(std::string_view line) {
  if (done_) return;
  if (pending_.size() + writing_.size() + line.size() + 1 > server_.options.outboxBytes) {
    Drop();  // memory stays bounded: a client that does not read is let go
    return;
  }
  pending_.append(line);
  pending_.push_back('\n');
}

void Server::Impl::WsSession::Flush() {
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

void Server::Impl::WsSession::Drop() {
  if (done_) return;
  if (!peerClosed_ && !closing_) ++server_.dropped;
  Finish();
}

void Server::Impl::WsSession::Close() {
  closing_ = true;
  if (done_) return;
  if (!accepted_) {
    Finish();
  } else if (!writingNow_ && pending_.empty()) {
    SendClose();
  }
}

void Server::Impl::WsSession::Finish() {
  if (done_) return;
  done_ = true;
  server_.Leave(*this);
  writeTimer_.cancel();
  pingTimer_.cancel();
  beast::error_code ec;
  beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
  beast::get_lowest_layer(ws_).close();
}

void Server::Impl::WsSession::OnAccepted(beast::error_code ec) {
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

void Server::Impl::WsSession::Read() {
  ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
}

void Server::Impl::WsSession::OnRead(beast::error_code ec) {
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

void Server::Impl::WsSession::OnWritten(beast::error_code ec, size_t n) {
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

void Server::Impl::WsSession::Ping() {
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

void Server::Impl::WsSession::SendClose() {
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

}  // namespace sim
