/*
 * Runs the local HTTP side of a browser sign-in on one worker thread. The owner calls Bind, then
 * Start; the worker gathers bytes from several connections until one holds a full header block,
 * parses it, turns it into an outcome, sends a page and stores the outcome. Owner and worker share
 * outcome_ under the mutex and two atomic flags: stop_ carries the request to end, done_ the news
 * that it has. From Start until the join in Stop, fd_ belongs to the worker. Parsing, decoding and
 * PKCE touch none of that state and can be called alone.
 */
#include "services/loopback_redirect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace corvend::services {

namespace {

constexpr std::size_t kVerifierBytes = 32;  // 43 characters, the shortest RFC 7636 allows
// Upper bound on one poll wait, so the loop in Run looks at stop_ again even when no bytes arrive.
constexpr int kPollSliceMs = 50;
constexpr std::size_t kMaxShownError = 64;

// Gives -1 for a character that is no hex digit; PercentDecode tests for it before combining two
// digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Callers put this before a comma and std::nullopt: the comma drops the bool and the empty
// optional is returned. A null error pointer is allowed.
bool Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

// A provider's error code fit to show: its token characters only, short.
std::string ShownCode(std::string_view code) {
  std::string out;
  // The cut comes before the filter, so dropped characters still count towards the limit and the
  // result may be shorter: "a b!" gives "ab".
  for (char c : code.substr(0, kMaxShownError))
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') out += c;
  return out.empty() ? "unknown" : out;
}

void SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // could end the process. A failed send is dropped quietly, because the outcome does not depend
    // on the page arriving.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The message goes into the HTML unescaped, so pass fixed text only, never anything taken from the
// request.
std::string Page(int status, const char* reason, const char* message) {
  const std::string body = std::string("<!doctype html><html><head><meta charset=\"utf-8\"><title>Corvend</title></head>"
                                       "<body><p>") + message + "</p></body></html>";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

std::string Base64Url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Length without padding: 32 bytes give (128 + 2) / 3 = 43 characters, ten groups of four and
  // three more for the last two bytes.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts keep bytes of 0x80 and above from sign-extending over their neighbours' bits.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One leftover byte gives two characters and two give three, with the missing low bits zero and
  // no "=" added: the single byte 0x41 becomes "QQ".
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (rest == 2) out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string RandomUrlToken(std::size_t bytes) {
  std::string raw(bytes, '\0');
  // Throws when RAND_bytes fails, so a caller never goes on with the zero-filled buffer as its
  // token.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1)
    throw std::runtime_error("the system's random generator failed");
  return Base64Url(raw);
}

std::string Pkce::ChallengeOf(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // The hash covers the verifier's text, not the random bytes behind it, as S256 requires.
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return Base64Url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

Pkce Pkce::Make() {
  Pkce p;
  p.verifier = RandomUrlToken(kVerifierBytes);
  p.challenge = ChallengeOf(p.verifier);
  return p;
}

bool PercentDecode(std::string_view in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must be present: "%4" fails here, while "%41" passes and yields 4 * 16 + 1 =
      // 65, "A". On false, out holds whatever was decoded so far.
      if (i + 2 >= in.size()) return false;
      const int hi = HexValue(in[i + 1]), lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return true;
}

std::optional<LoopbackRequest> ParseLoopbackRequest(std::string_view head, std::string* error) {
  const std::size_t lineEnd = head.find("\r\n");
  if (lineEnd == std::string_view::npos) return Fail(error, "no request line"), std::nullopt;
  const std::string_view line = head.substr(0, lineEnd);
  const std::size_t sp1 = line.find(' ');
  // A missing first space carries npos into sp2, so the one test below covers both spaces.
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return Fail(error, "the request line is not METHOD TARGET VERSION"), std::nullopt;
  LoopbackRequest r;
  r.method = std::string(line.substr(0, sp1));
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return Fail(error, "not an HTTP/1 request"), std::nullopt;
  if (r.method != "GET") return Fail(error, "not a GET request"), std::nullopt;
  if (target.empty() || target.front() != '/') return Fail(error, "the target is not a path"), std::nullopt;
  for (char c : target)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
      return Fail(error, "the target holds a control or non-ASCII character"), std::nullopt;
  const std::size_t q = target.find('?');
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  // A fragment is cut off before splitting, or it would end up in the last value.
  if (const std::size_t hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  if (!PercentDecode(target.substr(0, q), r.path)) return Fail(error, "the path has a bad escape"), std::nullopt;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    // A pair without "=" becomes a key with an empty value: "a=1&&b" gives a = "1" and b = "", the
    // empty pair being skipped.
    const std::size_t eq = pair.find('=');
    std::string key, value;
    if (!PercentDecode(pair.substr(0, eq), key) ||
        (eq != std::string_view::npos && !PercentDecode(pair.substr(eq + 1), value)))
      return Fail(error, "the query has a bad escape"), std::nullopt;
    // Keys are compared after decoding, so "code" and "c%6Fde" count as the same key.
    if (!r.query.emplace(std::move(key), std::move(value)).second)
      return Fail(error, "the query repeats a key"), std::nullopt;
  }
  return r;
}

// An empty expectedState refuses every request, since a redirect with an empty state would
// otherwise match it. The error key is read before code, so an answer holding both never yields a
// code.
RedirectOutcome ReadRedirect(const LoopbackRequest& request, const std::string& expectedState) {
  RedirectOutcome o;
  const auto state = request.query.find("state");
  // The state goes first: an answer that is not ours says nothing, not even "declined".
  if (state == request.query.end() || expectedState.empty() || state->second != expectedState) {
    o.error = "Sign in refused: the browser's answer does not belong to this sign-in";
    return o;
  }
  if (const auto e = request.query.find("error"); e != request.query.end()) {
    // This code means the player declined, so it is reported as cancelled with no error text.
    if (e->second == "access_denied") o.cancelled = true;
    else o.error = "Sign in failed: the provider answered " + ShownCode(e->second);
    return o;
  }
  const auto code = request.query.find("code");
  if (code == request.query.end() || code->second.empty()) {
    o.error = "Sign in failed: the browser's answer holds no authorization code";
    return o;
  }
  o.code = code->second;
  return o;
}

LoopbackRedirectListener::~LoopbackRedirectListener() {
  // Stop joins the worker before fd_ is read here. Run leaves fd_ at -1, so the close below
  // matters when Bind succeeded but Start was never called.
  Stop();
  if (fd_ >= 0) ::close(fd_);
}

bool LoopbackRedirectListener::Bind(int port, std::string& error) {
  // Overwrites fd_, so call Bind on a listener that has no socket open.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    error = std::string("Sign in failed: cannot open a socket (") + std::strerror(errno) + ")";
    return false;
  }
  // A sign-in just ended may leave its port's connections in TIME_WAIT; a second
  // listener on the port is still refused.
  const int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0) {
    // Saved first, because close may change errno before the message is chosen.
    const int e = errno;
    ::close(fd_);
    fd_ = -1;
    if (e == EADDRINUSE)
      error = "Sign in failed: port " + std::to_string(port) +
              " on 127.0.0.1 is in use by another program; close it and try again";
    else
      error = "Sign in failed: cannot listen on 127.0.0.1:" + std::to_string(port) + " (" + std::strerror(e) + ")";
    return false;
  }
  // Reads the port back from the system: with port 0 the real number is known only after bind.
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  return true;
}

void LoopbackRedirectListener::Start(std::string expectedState, std::chrono::milliseconds timeout) {
  // Fixed before the thread starts, on the steady clock, so neither a slow start nor a change of
  // the wall clock moves it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Call once per listener: assigning over a thread that is still joinable ends the program, and
  // stop_ is never reset.
  thread_ = std::thread([this, s = std::move(expectedState), deadline]() mutable { Run(std::move(s), deadline); });
}

RedirectOutcome LoopbackRedirectListener::Outcome() const {
  // Returns a copy made under the lock. Before Done() it is the default outcome: no code, not
  // cancelled, no error.
  std::lock_guard lock(mutex_);
  return outcome_;
}

void LoopbackRedirectListener::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  // Run finishes with an outcome on its normal paths, so after the join this mainly serves a
  // listener that was never started.
  if (!done_) {
    RedirectOutcome o;
    o.cancelled = true;
    Finish(std::move(o));
  }
}

void LoopbackRedirectListener::Finish(RedirectOutcome o) {
  std::lock_guard lock(mutex_);
  // The first outcome stays; a later one is dropped.
  if (done_) return;
  outcome_ = std::move(o);
  done_ = true;
}

void LoopbackRedirectListener::Run(std::string expectedState, std::chrono::steady_clock::time_point deadline) {
  // Browsers may open a connection ahead of the one that carries the request: every open
  // connection is read at once, and the first complete request is the one taken.
  struct Pending {
    int fd;
    std::string head;
  };
  std::vector<Pending> pending;
  auto closeAll = [&] {
    for (const Pending& p : pending) ::close(p.fd);
    pending.clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  };
  std::optional<std::size_t> taken;
  bool complete = false;
  while (!stop_ && !taken) {
    // Rounded down to whole milliseconds, so less than one left counts as expired. With 30 ms left
    // the poll waits 30, with 2000 left it waits 50.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // Slot 0 is the listening socket, so pending[i] is found at fds[i + 1].
    std::vector<pollfd> fds{{fd_, POLLIN, 0}};
    for (const Pending& p : pending) fds.push_back({p.fd, POLLIN, 0});
    const int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left.count(), kPollSliceMs)));
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    // Runs backwards so that an erase shifts only entries already visited and the match with fds
    // holds for the rest.
    for (std::size_t i = pending.size(); i-- > 0;) {
      // Hang-ups and errors are read too: recv then reports the end and the entry is removed,
      // where otherwise poll would keep waking for it.
      if (!(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[2048];
      const ssize_t got = ::recv(pending[i].fd, buf, sizeof buf, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {  // closed without a request: it was not the one
        ::close(pending[i].fd);
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      pending[i].head.append(buf, static_cast<std::size_t>(got));
      // Searches the whole buffer, since the blank line may be split across two reads.
      complete = pending[i].head.find("\r\n\r\n") != std::string::npos;
      // The size is tested after appending, so a head can reach 16383 + 2048 = 18431 bytes. One
      // that is full but not complete is still taken, and is answered with 400 below.
      if (complete || pending[i].head.size() >= kMaxRequestBytes) {
        taken = i;
        break;
      }
    }
    if (taken || !(fds[0].revents & POLLIN)) continue;
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Over the limit the connection is accepted and closed at once; left in the queue, it would
    // make every poll return immediately.
    if (pending.size() >= kMaxConnections) ::close(client);
    else pending.push_back({client, {}});
  }
  if (!taken) {
    closeAll();
    RedirectOutcome timedOut;
    timedOut.cancelled = true;
    return Finish(timedOut);
  }
  // Copied and removed from the list first, so that closeAll leaves this descriptor open for the
  // answer.
  const Pending request = pending[*taken];
  pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(*taken));
  closeAll();  // one request only: nothing else reaches this sign-in
  RedirectOutcome o;
  std::string why;
  const std::optional<LoopbackRequest> parsed = complete ? ParseLoopbackRequest(request.head, &why) : std::nullopt;
  if (!parsed) {
    o.error = "Sign in failed: the browser's answer could not be read";
    SendAll(request.fd, Page(400, "Bad Request", "This sign-in answer could not be read. Return to Corvend and try again."));
  } else {
    o = ReadRedirect(*parsed, expectedState);
    if (o.code)
      SendAll(request.fd, Page(200, "OK", "You are signed in. You can close this window and return to Corvend."));
    else if (o.cancelled)
      SendAll(request.fd, Page(200, "OK", "Sign-in was cancelled. You can close this window."));
    else
      SendAll(request.fd, Page(400, "Bad Request", "Sign-in failed. Return to Corvend and try again."));
  }
  ::shutdown(request.fd, SHUT_WR);
  ::close(request.fd);
  // Comes last, so by the time Done() turns true the page has been handed to the socket and the
  // listening socket is closed.
  Finish(std::move(o));
}

}  // namespace corvend::services
