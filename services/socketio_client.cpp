/*
 * Runs one WebSocket connection at a time on a private I/O thread and turns its frames into
 * handler calls. Connect, Send and Close post their work to that thread, so session state needs no
 * lock. An attempt goes through resolution, TCP, optional TLS and the WebSocket handshake, then
 * waits for the open packet, sends the CONNECT frame and waits for the reply. After the handshake
 * a read loop handles packets while a queue lets out one write at a time. Stopping means closing
 * the socket: the pending operation fails, and its handler leads to the one final report in Ended.
 */
#include "services/socketio_client.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <deque>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "platform/engine/debug.h"
#include "platform/engine/web/web_request.h"
#include "services/socketio_codec.h"

namespace corvend::services {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

bool SocketOrigin::Parse(const std::string& origin, SocketOrigin& out, std::string& error) {
  out = SocketOrigin{};
  const std::size_t scheme = origin.find("://");
  if (scheme == std::string::npos) {
    error = "the socket origin has no scheme: \"" + origin + "\"";
    return false;
  }
  std::string s = origin.substr(0, scheme);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (s == "wss" || s == "https") {
    out.tls = true;
  } else if (s != "ws" && s != "http") {
    error = "the socket origin's scheme is not wss, https, ws or http: \"" + origin + "\"";
    return false;
  }
  std::string rest = origin.substr(scheme + 3);
  const std::size_t slash = rest.find_first_of("/?#");
  if (slash != std::string::npos) {
    // A lone trailing "/" is accepted and cut off; anything longer is refused, since the request
    // path is fixed by the codec's kRequestPath.
    if (rest.substr(slash) != "/") {
      error = "the socket origin must not have a path or query: \"" + origin + "\"";
      return false;
    }
    rest.resize(slash);
  }
  // Checked before the split at the colon, because "user@host" would otherwise pass as a host
  // name.
  if (rest.find('@') != std::string::npos) {
    error = "the socket origin must not carry user information";
    return false;
  }
  std::string host = rest, port = out.tls ? "443" : "80";
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos) {
      error = "the socket origin has a bad IPv6 address";
      return false;
    }
    host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') {
        error = "the socket origin has a bad port";
        return false;
      }
      port = rest.substr(close + 2);
    }
  } else if (const std::size_t colon = rest.rfind(':'); colon != std::string::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  // The length and digit tests come first so that std::stoi, which throws on bad or oversized
  // text, sees one to five digits only. "65536" gets that far and then fails the range test.
  const bool portOk = !port.empty() && port.size() <= 5 &&
                      std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                      std::stoi(port) >= 1 && std::stoi(port) <= 65535;
  if (host.empty() || !portOk) {
    error = "the socket origin has no host or a bad port: \"" + origin + "\"";
    return false;
  }
  out.host = host;
  out.port = port;
  return true;
}

// The work guard keeps run() from returning while nothing is pending, for example before the first
// Connect. It is built from ctx, so ctx must be declared before it.
struct SocketIoClient::Io {
  asio::io_context ctx{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(ctx);
  std::thread thread;
};

// One connection attempt and, once established, the connection. Lives on the I/O thread;
// its handlers hold it alive.
class SocketIoClient::Session : public std::enable_shared_from_this<Session> {
 public:
  virtual ~Session() = default;
  virtual void Start(SocketOrigin origin, std::string connectFrame, std::chrono::milliseconds timeout) = 0;
  virtual void Send(std::string frame, std::function<void(bool)> done, bool internal) = 0;
  virtual void Close(std::function<void()> done) = 0;
  // Ends it without telling the owner anything more.
  virtual void Abort() = 0;

 protected:
  // SocketIoClient befriends Session alone, and friendship is not inherited, so the derived
  // sessions reach the client's private members through these two functions.
  static SocketIoClient::Handlers& HandlersOf(SocketIoClient& c) { return c.handlers_; }
  static void SetConnected(SocketIoClient& c, bool v) { c.connected_ = v; }
};

namespace {

using Plain = websocket::stream<beast::tcp_stream>;
using Secure = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// One implementation serves both stream types; only the TLS step and the default port differ,
// chosen at compile time through kTls. Each asynchronous handler captures a shared pointer to the
// session, so it lives until its last pending operation has completed, even after the client has
// let go of it.
template <class Ws>
class SessionImpl final : public SocketIoClient::Session {
 public:
  static constexpr bool kTls = std::is_same_v<Ws, Secure>;

  // `keep` holds what the stream refers to (the TLS context) until the stream is gone.
  template <class... StreamArgs>
  SessionImpl(SocketIoClient* owner, std::shared_ptr<void> keep, asio::io_context& ctx, StreamArgs&&... args)
      : owner_(owner),
        keep_(std::move(keep)),
        resolver_(ctx),
        ws_(std::forward<StreamArgs>(args)...),
        connectTimer_(ctx),
        pingTimer_(ctx),
        closeTimer_(ctx) {}

  void Start(SocketOrigin origin, std::string connectFrame, std::chrono::milliseconds timeout) override {
    origin_ = std::move(origin);
    connectFrame_ = std::move(connectFrame);
    auto self = Self();
    // One timer covers the whole attempt, from resolution to the server's CONNECT reply, and is
    // cancelled when that reply arrives.
    connectTimer_.expires_after(timeout);
    connectTimer_.async_wait([self, timeout](error_code ec) {
      // The phase is tested as well as the error, because a timer that had already expired when it
      // was cancelled still calls its handler without an error.
      if (ec || self->phase_ == Phase::Connected || self->phase_ == Phase::Done) return;
      const auto ms = timeout.count();
      // Whole seconds are shown as seconds: 20000 gives "20 s", 1500 gives "1500 ms". The text is
      // set before Drop, so that the error of the aborted operation does not take its place in
      // Failed.
      self->failure_ = "timed out after " + (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
      self->Drop();
    });
    resolver_.async_resolve(origin_.host, origin_.port,
                            [self](error_code ec, tcp::resolver::results_type results) {
                              if (ec) return self->Failed("cannot resolve " + self->origin_.host + ": " + ec.message());
                              self->OnResolved(results);
                            });
  }

  void Send(std::string frame, std::function<void(bool)> done, bool internal) override {
    // Internal frames, the CONNECT packet and pongs, may go out before the connection is
    // established. Once closing_ is set even those are refused, which keeps the WebSocket close
    // last in the queue.
    if (phase_ == Phase::Done || (!internal && phase_ != Phase::Connected) || closing_) {
      if (done) done(false);
      return;
    }
    writes_.push_back({std::move(frame), std::move(done), false});
    if (!writing_) WriteNext();
  }

  void Close(std::function<void()> done) override {
    if (phase_ == Phase::Done) {
      if (done) done();
      return;
    }
    // The callback is kept before the closing_ test, so a second Close during a running one also
    // gets its answer, from Ended.
    if (done) closeWaiters_.push_back(std::move(done));
    if (closing_) return;
    closing_ = true;
    // Before the connection is established there is nobody to say goodbye to; the pending step is
    // broken off and the owner hears of it through connectFailed.
    if (phase_ != Phase::Connected) {
      failure_ = "the connection was closed by the client";
      Drop();
      return;
    }
    // Set now because the read loop will end with an error of its own, and OnRead fills in a
    // reason only when there is none.
    reason_ = "io client disconnect";
    // The Socket.IO goodbye, then the WebSocket close; a peer that does not answer is cut.
    writes_.push_back({socketio::EncodeDisconnect(), nullptr, false});
    writes_.push_back({{}, nullptr, true});
    if (!writing_) WriteNext();
    auto self = Self();
    closeTimer_.expires_after(std::chrono::seconds(2));
    closeTimer_.async_wait([self](error_code ec) {
      if (!ec) self->Drop();
    });
  }

  // With owner_ cleared, a late end of this session can neither call handlers nor reset connected_
  // under its successor. Waiting Close callbacks are discarded uncalled, while queued writes are
  // still told false when the session ends.
  void Abort() override {
    owner_ = nullptr;
    closeWaiters_.clear();
    Drop();
  }

 private:
  // Connecting lasts until the WebSocket handshake is done, AwaitOpen until the Engine.IO open
  // packet, and AwaitConnect until the answer to the CONNECT frame. Done can follow any of them
  // and is final.
  enum class Phase { Connecting, AwaitOpen, AwaitConnect, Connected, Done };
  struct Write {
    std::string frame;
    std::function<void(bool)> done;
    bool close;
  };

  std::shared_ptr<SessionImpl> Self() { return std::static_pointer_cast<SessionImpl>(shared_from_this()); }

  // Does not change the phase or report anything itself; it makes the pending resolve, connect,
  // handshake or read fail, and that handler goes on to Ended. Errors are ignored because the
  // socket may not be open yet or may already be closed, so repeated calls do no harm.
  void Drop() {
    error_code ignored;
    resolver_.cancel();
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  void OnResolved(const tcp::resolver::results_type& results) {
    auto self = Self();
    beast::get_lowest_layer(ws_).async_connect(results, [self](error_code ec, const tcp::endpoint&) {
      if (ec) return self->Failed("cannot connect to " + self->origin_.host + ":" + self->origin_.port + ": " +
                                  ec.message());
      self->OnTcp();
    });
  }

  void OnTcp() {
    if constexpr (kTls) {
      auto& ssl = ws_.next_layer();
      // SNI only for names; the certificate's name is checked either way.
      error_code ec;
      // Used only as a test: an error means the host is not an IP literal, so it is a name that
      // may be sent as SNI.
      asio::ip::make_address(origin_.host, ec);
      if (ec && SSL_set_tlsext_host_name(ssl.native_handle(), origin_.host.c_str()) != 1)
        return Failed("cannot set the TLS server name");
      // Both settings must precede the handshake, which does the checking. Without verify_peer a
      // failed chain check would not stop a client, and without the callback a valid certificate
      // for another host would be accepted.
      ssl.set_verify_mode(asio::ssl::verify_peer);
      ssl.set_verify_callback(asio::ssl::host_name_verification(origin_.host));
      auto self = Self();
      ssl.async_handshake(asio::ssl::stream_base::client, [self](error_code hec) {
        if (hec) return self->Failed("TLS handshake with " + self->origin_.host + " failed: " + hec.message());
        self->OnTransport();
      });
    } else {
      OnTransport();
    }
  }

  void OnTransport() {
    beast::get_lowest_layer(ws_).expires_never();  // the connect timer and pings watch it instead
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.set(beast::http::field::user_agent, "Corvend"); }));
    // This limit holds until the open packet arrives, when Handle may lower it to the server's own
    // maximum.
    ws_.read_message_max(socketio::kMaxFrameBytes);
    const bool defaultPort = origin_.port == (kTls ? "443" : "80");
    // An IPv6 host gets its brackets back and a default port is left out: "::1" with port 8443
    // becomes "[::1]:8443", while a TLS host on 443 is sent as the bare name.
    const std::string host = (origin_.host.find(':') != std::string::npos ? "[" + origin_.host + "]" : origin_.host) +
                             (defaultPort ? "" : ":" + origin_.port);
    auto self = Self();
    ws_.async_handshake(host, socketio::kRequestPath, [self](error_code ec) {
      if (ec) return self->Failed("WebSocket handshake failed: " + ec.message());
      self->ws_.text(true);
      // Must be set before the first read, since Handle ignores an open packet in any other phase.
      self->phase_ = Phase::AwaitOpen;
      self->Read();
    });
  }

  void Read() {
    auto self = Self();
    ws_.async_read(buffer_, [self](error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(error_code ec) {
    if (ec) {
      // A reason already set by Close or the ping timer is the real cause; the read error is only
      // its consequence.
      if (reason_.empty())
        reason_ = ec == websocket::error::closed ? "transport close"
                  : ec == websocket::error::message_too_big ? "transport error: a frame over the size limit"
                                                             : "transport error: " + ec.message();
      return Ended();
    }
    if (!ws_.got_text()) {
      engine::Debug::LogWarning("[SocketManager] A binary frame was dropped.");
      // Each read appends to the buffer, so a dropped message must be consumed too, or it would
      // become the start of the next one.
      buffer_.consume(buffer_.size());
      return Read();
    }
    const std::string frame = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    socketio::Decoded d = socketio::Decode(frame);
    if (!d.packet) {
      engine::Debug::LogWarning("[SocketManager] A malformed frame was dropped: " + d.error);
      return Read();
    }
    // The next read starts only after the packet has been handled, so packets are processed in
    // order and one read at most is outstanding.
    if (!Handle(*d.packet)) return Ended();
    Read();
  }

  // False when the connection is ending.
  bool Handle(socketio::Packet& p) {
    using K = socketio::PacketKind;
    switch (p.kind) {
      case K::Open:
        if (phase_ != Phase::AwaitOpen) return true;
        handshake_ = p.handshake;
        // The server may lower the frame limit but not raise it above the codec's own.
        ws_.read_message_max(std::min(handshake_.maxPayload, socketio::kMaxFrameBytes));
        phase_ = Phase::AwaitConnect;
        // Relies on handshake_ having been stored above, since the delay is computed from it.
        ArmPingTimer();
        Send(connectFrame_, nullptr, true);
        return true;
      case K::Ping:
        ArmPingTimer();
        Send(socketio::EncodePong(), nullptr, true);
        return true;
      case K::Close:
        reason_ = "transport close";
        Drop();
        return false;
      case K::Connect:
        if (phase_ != Phase::AwaitConnect || p.nsp != "/") return true;
        // From here on the ping timer alone watches for a silent server.
        connectTimer_.cancel();
        phase_ = Phase::Connected;
        if (owner_) {
          SetConnected(*owner_, true);
          if (HandlersOf(*owner_).connected) HandlersOf(*owner_).connected(*owner_);
        }
        return true;
      case K::ConnectError:
        if (phase_ != Phase::AwaitConnect) return true;
        failure_ = p.message;
        failureFromServer_ = true;
        Drop();
        return false;
      case K::Disconnect:
        if (p.nsp != "/") return true;
        reason_ = "io server disconnect";
        Drop();
        return false;
      case K::Event:
        if (phase_ != Phase::Connected || p.nsp != "/") return true;
        if (p.ackId)
          engine::Debug::LogWarning("[SocketManager] The event \"" + p.eventName +
                                    "\" asked for an acknowledgement, which is not sent.");
        if (owner_ && HandlersOf(*owner_).event) HandlersOf(*owner_).event(p.eventName, socketio::ArgumentText(p.args));
        return true;
      case K::Ack:
      case K::BinaryEvent:
      case K::BinaryAck:
        engine::Debug::LogWarning("[SocketManager] A binary or acknowledgement packet was dropped.");
        return true;
      case K::Pong:
      case K::Upgrade:
      case K::Noop:
        return true;
    }
    return true;
  }

  void ArmPingTimer() {
    // With an interval of 25000 and a time-out of 20000, the server has 45000 ms to send its next
    // ping. Setting a new expiry cancels the earlier wait, whose handler then sees an error and
    // returns.
    pingTimer_.expires_after(std::chrono::milliseconds(handshake_.pingIntervalMs + handshake_.pingTimeoutMs));
    auto self = Self();
    pingTimer_.async_wait([self](error_code ec) {
      if (ec || self->phase_ == Phase::Done) return;
      if (self->phase_ == Phase::Connected) {
        if (self->reason_.empty()) self->reason_ = "ping timeout";
      } else {
        self->failure_ = "ping timeout";
      }
      self->Drop();
    });
  }

  // Starts the write at the front of the queue; each completion calls it again until the queue is
  // empty. Beast allows one outstanding write per stream, and writing_ guards that, so callers
  // start it only when the flag is false.
  void WriteNext() {
    if (phase_ == Phase::Done) FailWrites();  // every frame still waiting learns it was not written
    if (writes_.empty()) {
      writing_ = false;
      return;
    }
    writing_ = true;
    auto self = Self();
    if (writes_.front().close) {
      ws_.async_close(websocket::close_code::normal, [self](error_code) {
        self->writes_.pop_front();
        self->WriteNext();
      });
      return;
    }
    // The frame stays in the queue during the write because the buffer only points at its text;
    // adding to the end of a deque does not move it.
    ws_.async_write(asio::buffer(writes_.front().frame), [self](error_code ec, std::size_t) {
      Write w = std::move(self->writes_.front());
      self->writes_.pop_front();
      // True means the frame was written to the stream, not that the server has received or
      // processed it.
      if (w.done) w.done(!ec);
      if (ec) {
        self->FailWrites();
        self->writing_ = false;
        return;
      }
      self->WriteNext();
    });
  }

  void FailWrites() {
    // The queue is emptied before any callback runs, so the callbacks work on a list nobody else
    // is changing.
    std::deque<Write> pending;
    pending.swap(writes_);
    for (Write& w : pending)
      if (w.done) w.done(false);
  }

  void Failed(std::string why) {
    if (failure_.empty()) failure_ = std::move(why);
    Ended();
  }

  // The read loop or the attempt is over: tell the owner once.
  void Ended() {
    if (phase_ == Phase::Done) return;
    // Remembered before the phase changes, as it decides between the disconnected and
    // connectFailed handlers.
    const bool wasConnected = phase_ == Phase::Connected;
    phase_ = Phase::Done;
    connectTimer_.cancel();
    pingTimer_.cancel();
    closeTimer_.cancel();
    Drop();
    // While a write is under way its text must stay in the queue; that write's own handler then
    // fails the rest.
    if (!writing_) FailWrites();
    SocketIoClient* owner = owner_;
    // Cleared before the handlers run, and connected_ is lowered first too, so they already see
    // the client as not connected.
    owner_ = nullptr;
    if (owner != nullptr) {
      SetConnected(*owner, false);
      if (wasConnected) {
        if (HandlersOf(*owner).disconnected) HandlersOf(*owner).disconnected(reason_.empty() ? "transport close" : reason_);
      } else if (HandlersOf(*owner).connectFailed) {
        // A server close or read error during the attempt sets only reason_, which then stands in
        // for the missing failure_.
        HandlersOf(*owner).connectFailed(failure_.empty() ? reason_ : failure_, failureFromServer_);
      }
    }
    for (auto& done : std::exchange(closeWaiters_, {})) done();
  }

  SocketIoClient* owner_;
  // Declared before ws_, so it is destroyed after it.
  std::shared_ptr<void> keep_;
  tcp::resolver resolver_;
  Ws ws_;
  asio::steady_timer connectTimer_, pingTimer_, closeTimer_;
  beast::flat_buffer buffer_;
  SocketOrigin origin_;
  std::string connectFrame_;
  socketio::Handshake handshake_;
  Phase phase_ = Phase::Connecting;
  std::deque<Write> writes_;
  bool writing_ = false;
  bool closing_ = false;
  std::string reason_, failure_;
  bool failureFromServer_ = false;
  std::vector<std::function<void()>> closeWaiters_;
};

}  // namespace

SocketIoClient::SocketIoClient(Handlers handlers) : io_(std::make_unique<Io>()), handlers_(std::move(handlers)) {
  // Started in the body, when all members exist. The raw pointer stays valid because the
  // destructor joins the thread before it releases Io.
  io_->thread = std::thread([io = io_.get()] { io->ctx.run(); });
}

// Must not run inside a handler, since it joins the thread that handlers run on. After the join
// nothing else touches session_, so it can be released here; the context goes last because the
// sockets and timers depend on it.
SocketIoClient::~SocketIoClient() {
  io_->ctx.stop();
  if (io_->thread.joinable()) io_->thread.join();
  session_.reset();
  io_.reset();  // pending handlers, and with them the sessions, go with the context
}

// asio::post never runs the work inside the call, so a handler may call Connect, Send or Close
// without re-entering the session that is calling it.
void SocketIoClient::Post(std::function<void()> work) { asio::post(io_->ctx, std::move(work)); }

void SocketIoClient::Connect(std::string origin, nlohmann::json auth, std::chrono::milliseconds timeout) {
  Post([this, origin = std::move(origin), auth = std::move(auth), timeout] {
    if (session_) session_->Abort();
    session_.reset();
    // Lowered here because the aborted session no longer has an owner to report to.
    connected_ = false;
    SocketOrigin o;
    std::string error;
    if (!SocketOrigin::Parse(origin, o, error)) {
      if (handlers_.connectFailed) handlers_.connectFailed(error, false);
      return;
    }
    if (o.tls) {
      auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
      // With these versions switched off, TLS 1.2 is the lowest one left.
      tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
      error_code ec;
      const std::string caFile = engine::WebRequest::TrustedCaFile();
      if (caFile.empty())
        tls->set_default_verify_paths(ec);
      else
        tls->load_verify_file(caFile, ec);
      if (ec) {
        if (handlers_.connectFailed)
          handlers_.connectFailed("cannot load the trusted certificates" + (caFile.empty() ? "" : " from " + caFile) +
                                      ": " + ec.message(),
                                  false);
        return;
      }
      // The context is passed twice: first for the resolver and timers, then, with *tls, to build
      // the stream. The shared tls pointer becomes keep_.
      session_ = std::make_shared<SessionImpl<Secure>>(this, tls, io_->ctx, io_->ctx, *tls);
    } else {
      session_ = std::make_shared<SessionImpl<Plain>>(this, nullptr, io_->ctx, io_->ctx);
    }
    session_->Start(std::move(o), socketio::EncodeConnect(auth), timeout);
  });
}

void SocketIoClient::Send(std::string frame, std::function<void(bool)> done) {
  Post([this, frame = std::move(frame), done = std::move(done)]() mutable {
    // No session exists before the first Connect or after one that failed on its origin or
    // certificates. A session that has ended stays here and refuses the frame itself.
    if (!session_) {
      if (done) done(false);
      return;
    }
    session_->Send(std::move(frame), std::move(done), false);
  });
}

void SocketIoClient::Close(std::function<void()> done) {
  Post([this, done = std::move(done)]() mutable {
    if (!session_) {
      if (done) done();
      return;
    }
    session_->Close(std::move(done));
  });
}

}  // namespace corvend::services
