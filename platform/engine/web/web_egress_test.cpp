// Public-only requests against real HTTP servers on loopback addresses.

#include "platform/engine/web/web_egress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/web/web_request.h"

namespace corvend::engine {
namespace {

// One server on a loopback address, counting the requests it serves.
struct Peer {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::string address;
  // Atomic because the server's threads count while the test thread reads and resets.
  std::atomic<int> hits{0};

  explicit Peer(const std::string& bindTo) : address(bindTo) {
    // Any path is served. A `to` parameter answers with a redirect to its value, and the hit is
    // counted first, so a redirecting hop counts as well.
    server.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      if (req.has_param("to")) return res.set_redirect(req.get_param_value("to"));
      res.set_content("hello", "text/plain");
    });
    // Bound before the thread starts, so the port is already known when the constructor returns
    // and Url can use it.
    port = server.bind_to_any_port(bindTo);
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Peer() {
    // Makes listen_after_bind return; without it the join would wait forever. The thread must be
    // gone before the server it uses is destroyed.
    server.stop();
    thread.join();
  }
  std::string Url(const std::string& pathAndQuery) const {
    return "http://" + address + ":" + std::to_string(port) + pathAndQuery;
  }
};

class EgressTest : public testing::EngineTest {
 protected:
  // Both servers are shared by the whole suite. Two loopback addresses let a check treat one as
  // public and the other as internal, with no outside network needed.
  static void SetUpTestSuite() {
    outside = new Peer("127.0.0.1");
    inside = new Peer("127.0.0.2");
  }
  static void TearDownTestSuite() {
    delete outside;
    delete inside;
  }
  void SetUp() override {
    EngineTest::SetUp();
    // The servers outlive each test, so their counts start from zero here.
    outside->hits = inside->hits = 0;
  }
  void TearDown() override {
    // The check is global to the process; left in place, it would change what later tests see as
    // internal.
    egress::SetAddressCheckForTesting({});
    EngineTest::TearDown();
  }
  // Stands 127.0.0.1 in for a public address; everything else counts as internal.
  static void OnlyOutsideIsPublic() {
    egress::SetAddressCheckForTesting([](const sockaddr* a) {
      if (a->sa_family != AF_INET) return true;
      return ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) != 0x7F000001;
    });
  }
  // Sends the request and steps frames until it is done. The wait is bounded: 1000 rounds of at
  // least 2 ms give a stuck request about two seconds or more before the test fails.
  Ref<WebRequest> Run(const std::string& url, WebRequest::Reach reach, const char* proxiedHost = nullptr) {
    Ref<WebRequest> r = WebRequest::Get(url);
    r->reach = reach;
    if (proxiedHost) {
      r->SetProxiedDestination(proxiedHost, 80);
      r->redirectLimit = 0;
    }
    auto op = r->SendWebRequest();
    for (int i = 0; i < 1000 && !op->isDone(); ++i) {
      clock.StepFrame(0.01);
      // The transfer runs on a worker thread in real time, so stepping the test clock alone would
      // not give it time to finish.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(r->isDone()) << url;
    return r;
  }

  static inline Peer* outside = nullptr;
  static inline Peer* inside = nullptr;
};

// Runs with the built-in check, under which even the outside server is internal. The URLs cover
// IPv4 and IPv6 loopback, a name that resolves to loopback, link-local and private ranges.
TEST_F(EgressTest, PublicOnlyRefusesInternalAddressesByNumberOrName) {
  const std::string port = std::to_string(outside->port);
  for (const std::string& url : {outside->Url("/a"), "http://localhost:" + port + "/a", "http://[::1]:" + port + "/a",
                                std::string("http://169.254.169.254/latest/meta-data/"), std::string("http://10.0.0.1/"),
                                std::string("http://192.168.1.1/")}) {
    Ref<WebRequest> r = Run(url, WebRequest::Reach::PublicOnly);
    EXPECT_EQ(r->result(), WebRequest::Result::ConnectionError) << url;
    EXPECT_NE(r->error().find("internal address"), std::string::npos) << url << ": " << r->error();
  }
  // The error alone would not show that nothing was sent; a count of zero shows the server was
  // never asked.
  EXPECT_EQ(outside->hits, 0);
  // Not restricted: the platform's own requests.
  Ref<WebRequest> open = Run(outside->Url("/a"), WebRequest::Reach::Any);
  EXPECT_EQ(open->result(), WebRequest::Result::Success);
  EXPECT_EQ(outside->hits, 1);
}

TEST_F(EgressTest, ARedirectToAnInternalAddressIsRefusedAtTheConnection) {
  OnlyOutsideIsPublic();
  // The outside server gets the inside server's URL as its `to` value and redirects there.
  const std::string hop = outside->Url("/hop?to=") + inside->Url("/secret");
  Ref<WebRequest> r = Run(hop, WebRequest::Reach::PublicOnly);
  EXPECT_EQ(r->result(), WebRequest::Result::ConnectionError);
  // The first host passes the check made before the transfer, so the refusal comes from the socket
  // gate on the second hop, which reports exactly this message.
  EXPECT_EQ(r->error(), egress::kRefusedConnection);
  EXPECT_EQ(outside->hits, 1);
  EXPECT_EQ(inside->hits, 0);

  // A public hop is followed as usual.
  Ref<WebRequest> ok = Run(outside->Url("/hop?to=") + outside->Url("/b"), WebRequest::Reach::PublicOnly);
  EXPECT_EQ(ok->result(), WebRequest::Result::Success);
  EXPECT_EQ(ok->downloadHandler()->text(), "hello");

  Ref<WebRequest> open = Run(hop, WebRequest::Reach::Any);
  EXPECT_EQ(open->result(), WebRequest::Result::Success);
  // The same URL without the restriction reaches the inside server, so the refusal above came from
  // the reach and not from a broken redirect.
  EXPECT_EQ(inside->hits, 1);
}

TEST_F(EgressTest, ThroughTheProxyTheDestinationIsCheckedAndNoRedirectFollowed) {
  // The server stands in for the egress proxy; the proxied host is what is checked.
  Ref<WebRequest> refused = Run(outside->Url("/proxy/a"), WebRequest::Reach::PublicOnly, "127.0.0.1");
  EXPECT_EQ(refused->result(), WebRequest::Result::ConnectionError);
  EXPECT_NE(refused->error().find("internal address (127.0.0.1)"), std::string::npos) << refused->error();
  Ref<WebRequest> name = Run(outside->Url("/proxy/a"), WebRequest::Reach::PublicOnly, "localhost");
  EXPECT_NE(name->error().find("internal address"), std::string::npos) << name->error();
  EXPECT_EQ(outside->hits, 0);

  // A numeric public address needs no name server. It is only checked: the connection itself goes
  // to the outside server.
  Ref<WebRequest> ok = Run(outside->Url("/proxy/a"), WebRequest::Reach::PublicOnly, "93.184.216.34");
  EXPECT_EQ(ok->result(), WebRequest::Result::Success);
  Ref<WebRequest> hop = Run(outside->Url("/proxy/h?to=") + inside->Url("/secret"), WebRequest::Reach::PublicOnly,
                            "93.184.216.34");
  EXPECT_EQ(hop->responseCode(), 302);  // left to the caller, who checks and proxies the next hop
  // One hit for the plain request and one for the redirecting one; the two refused requests added
  // none.
  EXPECT_EQ(outside->hits, 2);
  EXPECT_EQ(inside->hits, 0);
}

TEST(EgressAddresses, InternalRanges) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true},      {"10.200.0.1", true},     {"172.16.0.1", true},    {"172.32.0.1", false},
      {"192.168.1.1", true},    {"169.254.169.254", true}, {"100.64.0.1", true},    {"100.128.0.1", false},
      {"0.0.0.0", true},        {"224.0.0.1", true},       {"255.255.255.255", true}, {"8.8.8.8", false},
      {"::1", true},            {"::", true},              {"fe80::1", true},       {"fd00::1", true},
      {"::ffff:127.0.0.1", true}, {"::ffff:8.8.8.8", false}, {"64:ff9b::a00:1", true}, {"2606:4700::1111", false},
      {"[::1]", true},          {"example.com", false},
  };
  for (const auto& [text, internal] : cases) EXPECT_EQ(egress::IsInternalAddressText(text), internal) << text;
}

TEST(EgressAddresses, RedirectTargets) {
  // A path with a leading slash replaces the whole path, a bare name replaces only the last
  // segment, and a full URL ignores the base.
  EXPECT_EQ(egress::ResolveRedirect("http://a.com/x/y.png", "/z.png"), "http://a.com/z.png");
  EXPECT_EQ(egress::ResolveRedirect("http://a.com/x/y.png", "w.png"), "http://a.com/x/w.png");
  EXPECT_EQ(egress::ResolveRedirect("http://a.com/x", "https://b.org/q?k=1"), "https://b.org/q?k=1");
}

}  // namespace
}  // namespace corvend::engine
