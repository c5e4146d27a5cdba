// SPDX-License-Identifier: Apache-2.0
// The HTTP front door's requests per second on one kept-alive connection,
// plain and over TLS, beside cpp-httplib's server on the same trivial route
// and with the same client, in the same run; a client's rate while another
// holds its limit of trickling connections; and 1,000 event streams open at
// once, their memory per stream and every one of them fed.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "station/http/Server.h"
#include "support/ScratchDirectory.h"
#include "support/Waiting.h"

namespace quorlan::bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;

constexpr auto kRoute = "/api/v1/ping";
constexpr auto kBody = R"({"ok":true})";
// One client address's connections that trickle their headers: its limit.
constexpr int kTricklers = 32;

std::unique_ptr<http::Server> StartFrontDoor(const std::string& cert = {},
                                             const std::string& key = {},
                                             unsigned handler_threads = 4,
                                             unsigned io_threads = 2) {
  http::ServerOptions options;
  options.handler_threads = handler_threads;
  options.io_threads = io_threads;
  options.tls_cert = cert;
  options.tls_key = key;
  auto server = std::make_unique<http::Server>(
      options, [](const http::Request& request, http::Answer& answer) {
        if (request.path == kRoute) {
          answer.Respond(200, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
                         kBody);
        }
      });
  server->Start();
  return server;
}

// Kept-alive requests over any stream; counts them as a rate.
template <class Stream>
void Drive(benchmark::State& state, Stream& stream) {
  bhttp::request<bhttp::empty_body> request(bhttp::verb::get, kRoute, 11);
  request.set(bhttp::field::host, "127.0.0.1");
  request.set(bhttp::field::authorization, "Bearer 0123456789abcdef0123456789abcdef");
  beast::flat_buffer buffer;
  for (auto _ : state) {
    bhttp::write(stream, request);
    bhttp::response<bhttp::string_body> response;
    bhttp::read(stream, buffer, response);
    Require(response.result_int() == 200, "the route did not answer 200");
  }
  state.counters["requests/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

asio::ip::tcp::endpoint Local(std::uint16_t port) {
  return {asio::ip::make_address("127.0.0.1"), port};
}

void PlainRequests(benchmark::State& state, std::uint16_t port) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(Local(port));
  Drive(state, stream);
}

void FrontDoorPlain(benchmark::State& state) {
  auto server = StartFrontDoor();
  PlainRequests(state, server->Port());
}

void FrontDoorInline(benchmark::State& state) {
  auto server = StartFrontDoor({}, {}, 0);
  PlainRequests(state, server->Port());
}

void FrontDoorOneThread(benchmark::State& state) {
  auto server = StartFrontDoor({}, {}, 0, 1);
  PlainRequests(state, server->Port());
}

void FrontDoorTls(benchmark::State& state) {
  ScratchDirectory scratch;
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
      "-subj /CN=localhost -keyout '" +
      scratch.File("key.pem") + "' -out '" + scratch.File("cert.pem") + "' 2>/dev/null";
  Require(std::system(command.c_str()) == 0, "openssl could not make a certificate");
  auto server = StartFrontDoor(scratch.File("cert.pem"), scratch.File("key.pem"));
  asio::io_context io;
  asio::ssl::context context(asio::ssl::context::tls_client);
  context.set_verify_mode(asio::ssl::verify_none);
  beast::ssl_stream<beast::tcp_stream> stream(io, context);
  beast::get_lowest_layer(stream).connect(Local(server->Port()));
  stream.handshake(asio::ssl::stream_base::client);
  Drive(state, stream);
}

void HttplibPlain(benchmark::State& state, bool no_delay) {
  httplib::Server server;
  // The station leaves it off: header and body then go as two segments and
  // the second waits for the client's delayed acknowledgement.
  server.set_tcp_nodelay(no_delay);
  // Its default closes a connection after 5 requests; kept alive as the front door.
  server.set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
  server.Get(kRoute, [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_content(kBody, "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  Require(port > 0, "cpp-httplib could not bind");
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  PlainRequests(state, static_cast<std::uint16_t>(port));
  server.stop();
  listener.join();
}

// Another address than the tricklers', as another till on the forecourt.
void FrontDoorBesideTricklers(benchmark::State& state) {
  auto server = StartFrontDoor();
  std::vector<int> tricklers;
  for (int i = 0; i < kTricklers; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server->Port());
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    Require(connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0, "connect");
    constexpr std::string_view kPartial = "GET / HTTP/1.1\r\nX-Slow: ";
    Require(send(fd, kPartial.data(), kPartial.size(), MSG_NOSIGNAL) > 0, "send");
    tricklers.push_back(fd);
  }
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.socket().open(asio::ip::tcp::v4());
  stream.socket().bind({asio::ip::make_address("127.0.0.2"), 0});
  stream.connect(Local(server->Port()));
  Drive(state, stream);
  for (const int fd : tricklers) close(fd);
}

// The resident memory of this process, in bytes.
std::size_t ResidentBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  Require(statm != nullptr, "no /proc/self/statm");
  unsigned long size = 0, resident = 0;
  const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
  std::fclose(statm);
  Require(read == 2, "/proc/self/statm unreadable");
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// 1,000 event streams: the growth of the process's memory per stream once
// all are open, then one event to every stream and every client reading it
// per iteration.
void FrontDoorThousandStreams(benchmark::State& state) {
  constexpr int kStreams = 1000;
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  Require(files.rlim_cur > 2 * kStreams + 64, "too few file descriptors for 1,000 streams");

  std::mutex mutex;
  std::vector<std::shared_ptr<http::EventStream>> streams;
  http::ServerOptions options;
  options.max_streams = kStreams;
  options.max_connections = kStreams + 16;
  options.max_connections_per_client = kStreams + 16;
  http::Server server(options, [&](const http::Request&, http::Answer& answer) {
    if (auto stream = answer.Stream()) {
      std::lock_guard lock(mutex);
      streams.push_back(std::move(stream));
    }
  });
  server.Start();
  const std::size_t before = ResidentBytes();

  std::vector<int> clients;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server.Port());
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  constexpr std::string_view kOpen = "GET /api/v1/events HTTP/1.1\r\nHost: station\r\n\r\n";
  for (int i = 0; i < kStreams; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    Require(connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0, "connect");
    Require(send(fd, kOpen.data(), kOpen.size(), MSG_NOSIGNAL) > 0, "send");
    clients.push_back(fd);
  }
  // Each client reads its answer's head before the count is taken.
  std::vector<char> buffer(64 * 1024);
  for (const int fd : clients) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
      Require(got > 0, "a stream closed before its head");
      head.append(buffer.data(), static_cast<std::size_t>(got));
    }
  }
  {
    std::lock_guard lock(mutex);
    Require(streams.size() == kStreams, "not every stream opened");
  }
  const std::size_t after = ResidentBytes();

  const std::string data = R"({"channel":1,"dispenser":1,"state":"filling","volume":12.34})";
  for (auto _ : state) {
    for (const auto& stream : streams) stream->Send("dispenser", data);
    for (const int fd : clients) {
      const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
      Require(got > 0, "a stream closed");
    }
  }
  state.counters["bytes per stream"] =
      static_cast<double>(after > before ? after - before : 0) / kStreams;
  state.counters["events/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kStreams, benchmark::Counter::kIsRate);
  for (const int fd : clients) close(fd);
  server.Stop();
}

BENCHMARK(FrontDoorPlain)->Name("Http/front door/plain")->UseRealTime()->MinTime(2.0);
BENCHMARK(FrontDoorInline)
    ->Name("Http/front door/plain, routes on the network threads")
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(FrontDoorOneThread)
    ->Name("Http/front door/plain, routes on one network thread")
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(FrontDoorTls)->Name("Http/front door/TLS")->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(HttplibPlain, as the station sets it, false)
    ->Name("Http/cpp-httplib/plain, as the station sets it")
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(HttplibPlain, with TCP_NODELAY, true)
    ->Name("Http/cpp-httplib/plain, TCP_NODELAY")
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(FrontDoorThousandStreams)
    ->Name("Http/front door/1,000 event streams, one event to each")
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(FrontDoorBesideTricklers)
    ->Name("Http/front door/plain, another client holding its limit")
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
}  // namespace quorlan::bench
