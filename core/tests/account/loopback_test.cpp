// The sign-in listener over raw sockets: what each request is answered, which ones end the wait
// and with what, and the result page.
#include "account/loopback/loopback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "lib/language.h"
#include "support/tcp_listeners.h"
#include "support/wait.h"
#include "util/base64.h"
#include "util/runtime.h"
#include "util/unique_fd.h"

namespace pel {
namespace {

using namespace std::chrono_literals;

// 43 characters, all of them allowed in a query as they stand, so the tests can paste the state
// into a target without escaping it.
const std::string kState = "Zq3b9v0mH1cX4kTtYw2sLr8pNf6aJd5eGu7oBi_-QzA";

// Reads on the returned socket give up after 10 s, so a listener that never answers makes a test
// fail instead of hanging it. A failed connection comes back as an invalid descriptor for the
// caller to check.
UniqueFd connect_to(std::uint16_t port) {
  UniqueFd fd = test::connect_to_loopback(port);
  if (!fd.valid()) return fd;
  timeval limit{10, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// Everything the listener sends until it closes its side.
std::string read_to_end(const UniqueFd& fd) {
  std::string answer;
  char buffer[4096];
  while (true) {
    auto n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    // A close, an error and the 10 s receive limit all end the loop alike, and whatever arrived
    // before is returned. An empty result therefore means only that no byte came.
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return answer;
}

// Sends `request` (and, when `end`, the end of the stream) and reads the answer to its end.
std::string exchange(std::uint16_t port, const std::string& request, bool end = false) {
  auto fd = connect_to(port);
  // No HTTP answer looks like this, so a refused connection can be told from one that was closed
  // without a word.
  if (!fd.valid()) return "(refused)";
  std::size_t sent = 0;
  while (sent < request.size()) {
    // send may take only part of the request, hence the loop. The listener may also answer and
    // close before it has read everything; MSG_NOSIGNAL turns that into an error result instead of
    // a SIGPIPE that would end the test program.
    auto n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  // Only the sending side is closed: the listener sees the end of the stream, yet its answer can
  // still be read.
  if (end) ::shutdown(fd.get(), SHUT_WR);
  return read_to_end(fd);
}

// Sets the message language for a test and restores the one found.
class ScopedLanguage {
 public:
  // `before_` is filled in the initialiser list, ahead of the body that changes the setting; the
  // other way round, the destructor would restore the wrong language.
  explicit ScopedLanguage(bool english) : before_(messages_in_english()) {
    set_messages_in_english(english);
  }
  ~ScopedLanguage() { set_messages_in_english(before_); }

 private:
  bool before_;
};

std::string status_of(const std::string& answer) {
  // Without a line end the whole text is returned, so "(refused)" or an empty answer shows up as
  // such in a failed comparison.
  return answer.substr(0, answer.find("\r\n"));
}
std::string body_of(const std::string& answer) {
  auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}
std::string callback(const std::string& query) {
  return get("/callback?" + query);
}

// One listener and its wait, run on a strand of the shared runtime.
struct Waiting {
  // Strand, listener and result are built in the order of their declarations, each from the one
  // before. The listener and its wait share the strand, so their handlers never run at the same
  // time, although the test itself runs on another thread.
  explicit Waiting(LoopbackLimits limits = {})
      : strand(asio::make_strand(Runtime::instance().io())),
        listener(LoopbackListener::bind(strand, limits)),
        result(asio::co_spawn(strand, loopback_wait(listener, SecretText(kState)),
                              asio::use_future)) {}
  ~Waiting() { close(); }
  void close() {
    // The listener is closed on its own strand, not on the test's thread. The handler holds its
    // own shared pointer, so it may run after this object is gone. The destructor posts a close
    // even after an explicit one, so closing twice must stay harmless.
    asio::post(strand, [l = listener] { l->close(); });
  }
  // A wait of zero only asks: a timeout means that no result is there yet.
  bool pending() { return result.wait_for(0ms) == std::future_status::timeout; }
  CallbackResult outcome() {
    EXPECT_EQ(result.wait_for(10s), std::future_status::ready);
    // get() empties the future, so a test may take the outcome once and must not call pending()
    // afterwards.
    return result.get();
  }
  std::uint16_t port() const { return listener->port(); }

  asio::strand<asio::io_context::executor_type> strand;
  std::shared_ptr<LoopbackListener> listener;
  std::future<CallbackResult> result;
};

std::string error_text(const CallbackResult& result) {
  // Folds both alternatives into one text, so that a table needs a single column: "code abc" for a
  // code, "cancelled: ..." or "other: ..." for an error's kind and message.
  if (auto* error = std::get_if<AppError>(&result)) {
    return std::string(error->kind()) + ": " + error->message();
  }
  return "code " + std::get<SecretText>(result).str();
}

// A request whose head (blank line included) is exactly `size` bytes.
std::string head_of_size(const std::string& target, std::size_t size) {
  std::string start = "GET " + target + " HTTP/1.1\r\nX-Pad: ";
  // The 4 is the line end and blank line that close the head. For the target "/x" the start takes
  // 24 bytes, so a size of 100 gives 72 bytes of padding: 24 + 72 + 4 = 100. `size` must be at
  // least the start plus 4, or the unsigned subtraction wraps.
  const std::size_t pad = size - start.size() - 4;
  return start + std::string(pad, 'a') + "\r\n\r\n";
}

TEST(LoopbackListener, RequestsThatAreNoUsableCallbackAreAnsweredAndTheWaitGoesOn) {
  ScopedLanguage english(true);
  // A head time far beyond the client's own 10 s: every row must be answered on what it sent,
  // never on a deadline.
  LoopbackLimits limits;
  limits.head_time = 10min;
  // All rows use this one listener and this one wait, so a row that wrongly ended the wait is
  // caught by its own pending() check.
  Waiting waiting(limits);
  struct Row {
    const char* what;
    std::string request;
    bool end_stream;
    const char* status;
    bool failed_page;  // else an empty body
  };
  // State and code are right here; only the byte ff in a header, which never occurs in UTF-8, can
  // be the reason for refusing the request.
  const std::string bad_utf8 =
      "GET /callback?state=" + kState + "&code=abc HTTP/1.1\r\nX: \xff\r\n\r\n";
  // Many rows carry the right state and a code, so that just the fault named can refuse them. A
  // readable request line for another path or method gets 404, a malformed head or a repeated
  // parameter 400. The 8193-byte head is one byte past the size accepted in the next test. Only a
  // callback whose state is missing or wrong gets the failed page; its state may be off by a
  // single character, as in the row that leaves out the first of the 43.
  const Row rows[] = {
      {"another path", get("/favicon.ico"), false, "HTTP/1.1 404 Not Found", false},
      {"POST to the callback", "POST /callback?code=abc&state=" + kState + " HTTP/1.1\r\n\r\n",
       false, "HTTP/1.1 404 Not Found", false},
      {"method in lower case", "get /callback?code=abc&state=" + kState + " HTTP/1.1\r\n\r\n",
       false, "HTTP/1.1 404 Not Found", false},
      {"a seven-character version", "GET /favicon.ico HTTP/1.\r\n\r\n", false,
       "HTTP/1.1 404 Not Found", false},
      {"HTTP/2", "GET /callback?code=abc&state=" + kState + " HTTP/2\r\n\r\n", false,
       "HTTP/1.1 400 Bad Request", false},
      {"a doubled space", "GET  /callback?code=abc&state=" + kState + " HTTP/1.1\r\n\r\n", false,
       "HTTP/1.1 400 Bad Request", false},
      {"a target without /", "GET callback HTTP/1.1\r\n\r\n", false, "HTTP/1.1 400 Bad Request",
       false},
      {"a head that is not UTF-8", bad_utf8, false, "HTTP/1.1 400 Bad Request", false},
      {"the stream ends in the head", "GET /callback?code=abc", true, "HTTP/1.1 400 Bad Request",
       false},
      {"code twice", callback("code=a&code=b&state=" + kState), false, "HTTP/1.1 400 Bad Request",
       false},
      {"state twice", callback("state=" + kState + "&state=" + kState + "&code=a"), false,
       "HTTP/1.1 400 Bad Request", false},
      {"error twice", callback("error=x&error=y&state=" + kState), false,
       "HTTP/1.1 400 Bad Request", false},
      {"bare line feeds", "GET /callback?code=abc&state=" + kState + " HTTP/1.1\n\n", false,
       "HTTP/1.1 400 Bad Request", false},
      {"a bare line feed and no blank line yet",
       "GET /callback?code=abc&state=" + kState + " HTTP/1.1\nHost: 127.0.0.1", false,
       "HTTP/1.1 400 Bad Request", false},
      {"a bare line feed inside a full head",
       "GET /callback?code=abc&state=" + kState + " HTTP/1.1\nHost: a\r\n\r\n", false,
       "HTTP/1.1 400 Bad Request", false},
      {"a head of 8193 bytes", head_of_size("/callback?code=abc&state=" + kState, 8193), false,
       "HTTP/1.1 431 Request Header Fields Too Large", false},
      // Another sign-in's answer (or a forged one) must not end this one.
      {"a wrong state with a code", callback("code=abc&state=other"), false,
       "HTTP/1.1 400 Bad Request", true},
      {"no state, access denied", callback("error=access_denied"), false,
       "HTTP/1.1 400 Bad Request", true},
      {"a state one byte short", callback("code=abc&state=" + kState.substr(1)), false,
       "HTTP/1.1 400 Bad Request", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string answer = exchange(waiting.port(), row.request, row.end_stream);
    EXPECT_EQ(status_of(answer), row.status);
    if (row.failed_page) {
      EXPECT_NE(body_of(answer).find("<h1>Sign-in failed</h1>"), std::string::npos);
    } else {
      // These refusals must still state their length, so the client knows that no body follows.
      EXPECT_EQ(body_of(answer), "");
      EXPECT_NE(answer.find("Content-Length: 0\r\n"), std::string::npos);
    }
    EXPECT_TRUE(waiting.pending());
  }
  // After all those refusals the same wait must still accept a proper callback and deliver its
  // code.
  const std::string answer = exchange(waiting.port(), callback("state=" + kState + "&code=c0de"));
  EXPECT_EQ(status_of(answer), "HTTP/1.1 200 OK");
  EXPECT_EQ(error_text(waiting.outcome()), "code c0de");
  // The owner closes the listener once the wait is over; then the port refuses.
  waiting.close();
  // The close is only posted to the strand and may not have run yet, so the port is tried until it
  // refuses.
  EXPECT_TRUE(test::wait_until([&] { return exchange(waiting.port(), get("/x")) == "(refused)"; }));
}

TEST(LoopbackListener, CallbacksWithTheRightStateEndTheWait) {
  ScopedLanguage english(true);
  const std::string state = "state=" + kState;
  struct Row {
    const char* what;
    std::string request;
    const char* status;
    const char* title;
    std::string result;
  };
  // The pairs of rows mark the limits: a code of 512 characters passes and one of 513 does not. An
  // error goes before a code, so access_denied with code=abc still cancels. Error texts are
  // filtered, codes are not: "a+b%3Cc" loses the plus and the decoded "<" and becomes "abc",
  // whereas "ab+c" as a code is refused outright. Of 70 letters "e" in an error, 64 are kept.
  const Row rows[] = {
      {"a code", callback(state + "&code=Ab-_.~9"), "HTTP/1.1 200 OK", "You're signed in",
       "code Ab-_.~9"},
      {"a code and unknown pairs", callback("x=1&" + state + "&code=k&scope=a+b"),
       "HTTP/1.1 200 OK", "You're signed in", "code k"},
      {"a head of exactly 8192 bytes", head_of_size("/callback?" + state + "&code=big", 8192),
       "HTTP/1.1 200 OK", "You're signed in", "code big"},
      {"a code of 512 characters", callback(state + "&code=" + std::string(512, 'c')),
       "HTTP/1.1 200 OK", "You're signed in", "code " + std::string(512, 'c')},
      {"access denied", callback(state + "&error=access_denied&code=abc"),
       "HTTP/1.1 400 Bad Request", "Sign-in cancelled", "cancelled: cancelled by the user"},
      {"another error, reduced to safe characters", callback(state + "&error=a+b%3Cc"),
       "HTTP/1.1 400 Bad Request", "Sign-in failed", "other: the sign-in was refused: abc"},
      {"an error cut after 64 kept characters",
       callback(state + "&error=" + std::string(70, 'e') + "%C3%A9"), "HTTP/1.1 400 Bad Request",
       "Sign-in failed", "other: the sign-in was refused: " + std::string(64, 'e')},
      {"an empty error", callback(state + "&error="), "HTTP/1.1 400 Bad Request", "Sign-in failed",
       "other: the sign-in was refused: "},
      {"a code of 513 characters", callback(state + "&code=" + std::string(513, 'c')),
       "HTTP/1.1 400 Bad Request", "Sign-in failed",
       "other: the browser returned no authorization code"},
      {"a code with +", callback(state + "&code=ab+c"), "HTTP/1.1 400 Bad Request",
       "Sign-in failed", "other: the browser returned no authorization code"},
      {"an empty code", callback(state + "&code="), "HTTP/1.1 400 Bad Request", "Sign-in failed",
       "other: the browser returned no authorization code"},
      {"no code", callback(state), "HTTP/1.1 400 Bad Request", "Sign-in failed",
       "other: the browser returned no authorization code"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Every request in this table ends its wait, so each row needs a listener of its own.
    Waiting waiting;
    const std::string answer = exchange(waiting.port(), row.request);
    EXPECT_EQ(status_of(answer), row.status);
    EXPECT_NE(body_of(answer).find(std::string("<h1>") + row.title + "</h1>"), std::string::npos);
    // The browser's page and the wait's result are checked separately: the page has only a general
    // title, while the reason goes to the caller.
    EXPECT_EQ(error_text(waiting.outcome()), row.result);
  }
}

TEST(LoopbackListener, AnIdleConnectionGetsBadRequestAtItsDeadline) {
  LoopbackLimits limits;
  // Far below the client's 10 s receive limit, so what ends the read is the listener's answer and
  // not the client giving up.
  limits.head_time = 300ms;
  Waiting waiting(limits);
  auto idle = connect_to(waiting.port());
  ASSERT_TRUE(idle.valid());
  EXPECT_EQ(status_of(read_to_end(idle)), "HTTP/1.1 400 Bad Request");
  // The deadline concerns the one connection: the wait goes on, and a callback on a new connection
  // still succeeds.
  EXPECT_TRUE(waiting.pending());
  EXPECT_EQ(status_of(exchange(waiting.port(), callback("state=" + kState + "&code=later"))),
            "HTTP/1.1 200 OK");
  EXPECT_EQ(error_text(waiting.outcome()), "code later");
}

// Nothing the connection has sent yet, without blocking.
bool answered_yet(const UniqueFd& fd) {
  char byte;
  // recv gives -1 while nothing has arrived, 1 for a waiting byte and 0 for a closed connection,
  // so a silent close counts as an answer too. MSG_PEEK leaves the byte in place for a later read.
  return ::recv(fd.get(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) >= 0;
}

TEST(LoopbackListener, IdleAndSlowConnectionsDoNotHoldUpTheCallback) {
  // Connections that stay silent or send half a head, from a browser's spares or a process
  // that keeps reconnecting. Their deadline is far off: the callback must not wait for it.
  LoopbackLimits limits;
  limits.head_time = 10min;
  struct Row {
    const char* what;
    std::size_t idle;
    std::size_t slow;
  };
  // The last row holds the limit plus 6 connections before the callback arrives as one more, so
  // the listener has to drop some to serve it.
  const Row rows[] = {
      {"a few idle connections", 4, 0},
      {"idle and half-sent heads", 3, 3},
      {"more connections than are served at once", kLoopbackConnectionLimit + 4, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Waiting waiting(limits);
    std::vector<UniqueFd> held;
    for (std::size_t i = 0; i < row.idle + row.slow; ++i) {
      held.push_back(connect_to(waiting.port()));
      ASSERT_TRUE(held.back().valid());
      // The first `idle` connections stay silent; the rest send the beginning of a head. With 3
      // and 3, indexes 0 to 2 are silent and 3 to 5 half sent.
      if (i >= row.idle) {
        const std::string partial = "GET /callback?state=";
        ::send(held.back().get(), partial.data(), partial.size(), MSG_NOSIGNAL);
      }
    }
    const std::string answer =
        exchange(waiting.port(), callback("state=" + kState + "&code=through"));
    EXPECT_EQ(status_of(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(error_text(waiting.outcome()), "code through");
    // The newest held connections were still being waited on, unanswered; past the limit the
    // oldest were dropped without a word.
    EXPECT_FALSE(answered_yet(held.back()));
    // The front is the connection opened first. It must have been closed without a byte, whereas
    // the check above finds the last one still open.
    if (held.size() > kLoopbackConnectionLimit) EXPECT_EQ(read_to_end(held.front()), "");
  }
}

TEST(LoopbackListener, ClosingEndsTheWaitAndDropsTheConnectionInProgress) {
  Waiting waiting;
  auto half = connect_to(waiting.port());
  ASSERT_TRUE(half.valid());
  const std::string partial = "GET /callback?state=";
  ::send(half.get(), partial.data(), partial.size(), MSG_NOSIGNAL);
  // Gives the listener time to accept the connection and read the half head, so that the close
  // meets a request in progress.
  std::this_thread::sleep_for(50ms);
  waiting.close();
  // Closing from this side ends the wait with the same error as a refusal by the user in the
  // browser.
  EXPECT_EQ(error_text(waiting.outcome()), "cancelled: cancelled by the user");
  char byte;
  EXPECT_LE(::recv(half.get(), &byte, 1, 0), 0);  // closed without an answer
  // One try is enough here: the outcome above could only come from the close, so that has already
  // taken effect.
  EXPECT_EQ(exchange(waiting.port(), get("/callback")), "(refused)");
}

TEST(LoopbackListener, TheAnswerHeadIsFixedAndThePageFollowsTheLanguage) {
  ScopedLanguage language(false);
  Waiting waiting;
  const std::string answer = exchange(waiting.port(), callback("state=" + kState + "&code=x"));
  // Switched only once the answer has been read: the page checked below was made while Russian was
  // set.
  set_messages_in_english(true);
  const std::string body = body_of(answer);
  // The whole head, blank line included, is compared as one text, so an added, missing or
  // reordered header fails. Content-Length counts bytes, as body.size() does; counting characters
  // would fall short, since each Cyrillic letter takes two bytes in UTF-8.
  EXPECT_EQ(answer.substr(0, answer.find("\r\n\r\n") + 4),
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Length: " +
                std::to_string(body.size()) +
                "\r\n"
                "Cache-Control: no-store\r\n"
                "Referrer-Policy: no-referrer\r\n"
                "X-Content-Type-Options: nosniff\r\n"
                "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; "
                "img-src data:\r\n"
                "Connection: close\r\n\r\n");
  EXPECT_TRUE(body.starts_with("<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\">"));
  EXPECT_NE(body.find("<h1>Готово</h1><p>Вернитесь в Pellmora \u2014 вход завершится "
                      "автоматически. Эту вкладку можно закрыть.</p><p class=\"by\">Ternwick</p>"),
            std::string::npos);
  EXPECT_EQ(body.find('\n'), std::string::npos);
  // The policy in the head allows inline styles and data: images but no scripts, so a script in
  // the page would not run.
  EXPECT_EQ(body.find("<script"), std::string::npos);
  EXPECT_EQ(error_text(waiting.outcome()), "code x");

  struct Row {
    LoginOutcome outcome;
    bool english;
    const char* title;
    const char* text;
  };
  const Row rows[] = {
      {LoginOutcome::signedIn, true, "You're signed in",
       "Return to Pellmora \u2014 sign-in finishes automatically. You can close this tab."},
      {LoginOutcome::cancelled, true, "Sign-in cancelled",
       "Pellmora did not get access to your account. You can close this tab."},
      {LoginOutcome::cancelled, false, "Вход отменён",
       "Pellmora не получил доступ к аккаунту. Эту вкладку можно закрыть."},
      {LoginOutcome::failed, true, "Sign-in failed",
       "Return to Pellmora and try to sign in again."},
      {LoginOutcome::failed, false, "Вход не выполнен",
       "Вернитесь в Pellmora и попробуйте войти ещё раз."},
  };
  for (const auto& row : rows) {
    set_messages_in_english(row.english);  // restored by `language`
    // The page is made directly here, without a listener, which reaches every listed outcome in
    // the chosen language.
    const std::string page = login_result_page(row.outcome);
    EXPECT_NE(page.find(std::string(row.english ? "lang=\"en\"" : "lang=\"ru\"")),
              std::string::npos);
    // Title and text are searched as one piece, so a right title above another outcome's text does
    // not pass.
    EXPECT_NE(page.find(std::string("<h1>") + row.title + "</h1><p>" + row.text + "</p>"),
              std::string::npos)
        << page;
  }
}

TEST(LoopbackListener, TheLogoIsA128PixelRgbaPngMadeOnce) {
  const std::string& url = login_logo_data_url();
  ASSERT_TRUE(url.starts_with("data:image/png;base64,"));
  // Equal addresses, not merely equal texts: both calls must return the same string object.
  EXPECT_EQ(&url, &login_logo_data_url());
  const std::string encoded = url.substr(std::string("data:image/png;base64,").size());
  // Base64 turns 4 characters into at most 3 bytes, so a buffer of the encoded length is large
  // enough. It is cut to the decoded length afterwards.
  std::string png(encoded.size(), '\0');
  std::size_t length = 0;
  ASSERT_EQ(
      sodium_base642bin(reinterpret_cast<unsigned char*>(png.data()), png.size(), encoded.data(),
                        encoded.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
      0);
  png.resize(length);
  // The PNG signature takes 8 bytes and the IHDR chunk 25: length 4, type 4, data 13 and checksum
  // 4. Past 33 bytes, all the offsets read below exist.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  auto be32 = [&](std::size_t at) {
    // Each byte goes through uint8_t first because char may be signed. The bytes 00 00 00 80 give
    // 128; without that step the last one could widen to ffffff80 and spoil the sum.
    return (std::uint32_t(std::uint8_t(png[at])) << 24) |
           (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png[at + 2])) << 8) |
           std::uint32_t(std::uint8_t(png[at + 3]));
  };
  // The chunk type follows the signature and the 4-byte length, at 8 + 4 = 12. Width and height
  // come next, at 16 and 20, with the most significant byte first.
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(be32(16), 128u);
  EXPECT_EQ(be32(20), 128u);
  EXPECT_EQ(png[24], 8);  // bits per channel
  EXPECT_EQ(png[25], 6);  // RGBA
  const std::string page = login_result_page(LoginOutcome::failed);
  // The page must embed the very URL decoded above, so the checks on the image hold for what the
  // browser shows.
  EXPECT_NE(page.find("<img src=\"" + url + "\" alt=\"\"><span>Pellmora</span>"),
            std::string::npos);
}

}  // namespace
}  // namespace pel
