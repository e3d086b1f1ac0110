/*
 * Starts a browser as a child process, talks to it in NUL-ended JSON messages over two pipes and
 * picks strings out of its answers. The constructor forks, opens the page and stores the session
 * id that the page methods send with each call. Those methods go through call(), which sends one
 * message and waits for the answer with the same id; bytes read beyond that answer stay in
 * pending_ for the next call. A failed call returns an empty string and leaves its reason in
 * problem_.
 */
#include "headless_browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "files.h"

namespace {

constexpr auto kAnswerTime = std::chrono::seconds(60);

// An empty entry means the current directory, as in a shell. The loop still runs when at equals
// the size, so a last empty entry counts too: in "/usr/bin:" the colon is at 8, at becomes 9, and
// "./" plus the name is tried.
bool onPath(const std::string &name, std::string &path) {
  const char *env = std::getenv("PATH");
  std::string dirs = env != nullptr ? env : "/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t colon = dirs.find(':', at);
    std::string dir = dirs.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) {
      path = candidate;
      return true;
    }
    if (colon == std::string::npos)
      break;
    at = colon + 1;
  }
  return false;
}

}  // namespace

std::string jsonQuoted(const std::string &s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string jsonStringField(const std::string &json, const std::string &name) {
  // A plain text search, not a parse: the value's opening quote must follow the colon directly, so
  // a number or an object under this name does not match.
  std::string key = "\"" + name + "\":\"";
  size_t at = json.find(key);
  if (at == std::string::npos)
    return "";
  std::string out;
  for (at += key.size(); at < json.size() && json[at] != '"'; ++at) {
    char c = json[at];
    if (c != '\\' || at + 1 >= json.size()) {
      out += c;
      continue;
    }
    char e = json[++at];
    switch (e) {
    case 'n':
      out += '\n';
      break;
    case 't':
      out += '\t';
      break;
    case 'r':
      out += '\r';
      break;
    case 'b':
      out += '\b';
      break;
    case 'f':
      out += '\f';
      break;
    case 'u': {
      unsigned code = static_cast<unsigned>(std::strtoul(json.substr(at + 1, 4).c_str(), nullptr, 16));
      at += 4;
      // The tests' texts are ASCII; anything else stands as one '?'.
      out += code < 0x80 ? static_cast<char>(code) : '?';
      break;
    }
    default:
      out += e;
    }
  }
  return out;
}

std::string HeadlessBrowser::find() {
  std::string path;
  for (const char *name : {"chromium", "chromium-browser"})
    if (onPath(name, path))
      return path;
  return "";
}

HeadlessBrowser::HeadlessBrowser(const std::string &browser, const std::string &url, int width, int height) {
  // A browser that went away must fail the call, not end the tests.
  signal(SIGPIPE, SIG_IGN);
  profile_dir_ = vttest::makeTempDir();
  int to[2], from[2];
  if (profile_dir_.empty() || pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) {
    problem_ = std::string("cannot make the browser's pipes: ") + std::strerror(errno);
    return;
  }
  std::vector<std::string> args = {browser,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-extensions",
                                   "--hide-scrollbars",
                                   "--remote-debugging-pipe",
                                   "--user-data-dir=" + profile_dir_,
                                   "--window-size=" + std::to_string(width) + "," + std::to_string(height)};
  // The sandbox refuses to run as root; elsewhere it stays on.
  if (geteuid() == 0)
    args.push_back("--no-sandbox");
  args.push_back("about:blank");
  // These pointers lead into the strings of args, so args must not change until execv has run.
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string log = profile_dir_ + "/browser.log";

  pid_ = fork();
  if (pid_ == 0) {
    // Its own process group, so that its helpers end with it.
    setpgid(0, 0);
    int logfd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (logfd >= 0) {
      dup2(logfd, 1);
      dup2(logfd, 2);
    }
    // Out of the way first: a pipe end may itself be fd 3 or 4.
    int in = fcntl(to[0], F_DUPFD, 10), out = fcntl(from[1], F_DUPFD, 10);
    // dup2 makes 3 and 4 without the close-on-exec flag, so they live through execv while the
    // original pipe ends close there. The copies from F_DUPFD lack the flag too and are closed by
    // hand.
    if (in < 0 || out < 0 || dup2(in, 3) < 0 || dup2(out, 4) < 0)
      _exit(127);
    close(in);
    close(out);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // If the parent kept from[1] open, its reads would never see the end of the stream after the
  // browser died.
  close(to[0]);
  close(from[1]);
  to_ = to[1];
  from_ = from[0];
  if (pid_ < 0) {
    problem_ = std::string("cannot start the browser: ") + std::strerror(errno);
    return;
  }
  // Done in both processes, so that the group exists whichever runs first; the destructor kills by
  // group.
  setpgid(pid_, pid_);

  // There is no session yet, so both calls address the browser itself: the first gives a targetId,
  // the second trades it for the sessionId. Without an id the second is skipped and the first
  // call's problem stands.
  std::string target = call("Target.createTarget", "{\"url\":" + jsonQuoted(url) + "}", false);
  std::string id = jsonStringField(target, "targetId");
  std::string attached =
      id.empty() ? "" : call("Target.attachToTarget", "{\"targetId\":" + jsonQuoted(id) + ",\"flatten\":true}", false);
  session_ = jsonStringField(attached, "sessionId");
  if (session_.empty() && problem_.empty())
    problem_ = "the browser gave no page to attach to";
  if (session_.empty()) {
    std::string tail;
    if (FILE *f = std::fopen(log.c_str(), "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, f) != nullptr)
        tail = line;
      std::fclose(f);
    }
    if (!tail.empty())
      problem_ += "; its last words: " + tail;
  }
}

HeadlessBrowser::~HeadlessBrowser() {
  if (pid_ > 0) {
    if (to_ >= 0)
      call("Browser.close", "{}", false);
    close(to_);
    close(from_);
    // Marks both as closed, so that the checks below, which serve a failed fork, do not close them
    // again.
    to_ = from_ = -1;
    int status = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(pid_, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < end)
      usleep(20000);
    // Whatever of its group is still there ends now.
    kill(-pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  if (to_ >= 0)
    close(to_);
  if (from_ >= 0)
    close(from_);
  if (!profile_dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(profile_dir_, ignored);
  }
}

std::string HeadlessBrowser::call(const std::string &method, const std::string &params, bool in_session) {
  int id = next_id_++;
  std::string message = "{\"id\":" + std::to_string(id) + ",\"method\":" + jsonQuoted(method) + ",\"params\":" + params;
  if (in_session)
    message += ",\"sessionId\":" + jsonQuoted(session_);
  message += "}";
  // The NUL ends the message and counts in size(), so the loop below sends it too.
  message += '\0';
  for (size_t done = 0; done < message.size();) {
    ssize_t n = write(to_, message.data() + done, message.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      problem_ = method + ": the browser's pipe is closed";
      return "";
    }
    done += static_cast<size_t>(n);
  }

  // Answers and events come in one stream, each ended by a NUL.
  std::string prefix = "{\"id\":" + std::to_string(id) + ",";
  auto end = std::chrono::steady_clock::now() + kAnswerTime;
  for (;;) {
    for (size_t nul; (nul = pending_.find('\0')) != std::string::npos;) {
      std::string answer = pending_.substr(0, nul);
      pending_.erase(0, nul + 1);
      // The comma in the prefix keeps id 1 from matching id 10. Events carry no id at the front
      // and are dropped here, as are late answers to earlier calls.
      if (answer.rfind(prefix, 0) != 0)
        continue;
      if (answer.find("\"error\":", prefix.size()) == prefix.size()) {
        problem_ = method + ": " + answer;
        return "";
      }
      return answer;
    }
    // The deadline holds for the whole call, so a steady stream of events cannot prolong it.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      problem_ = method + ": no answer from the browser within a minute";
      return "";
    }
    pollfd p{from_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR)
      continue;
    char buf[65536];
    ssize_t n = r > 0 ? read(from_, buf, sizeof buf) : 0;
    if (r > 0 && n <= 0) {
      problem_ = method + ": the browser closed its pipe";
      return "";
    }
    pending_.append(buf, n > 0 ? static_cast<size_t>(n) : 0);
  }
}

std::string HeadlessBrowser::evaluate(const std::string &expression) {
  std::string answer = call("Runtime.evaluate", "{\"expression\":" + jsonQuoted(expression) +
                                                    ",\"awaitPromise\":true,\"returnByValue\":true}");
  // A script that throws still gets a regular answer from the protocol, so call() reports no error
  // for it.
  if (answer.find("\"exceptionDetails\"") != std::string::npos) {
    problem_ = "script failed: " + answer;
    return "";
  }
  return jsonStringField(answer, "value");
}

bool HeadlessBrowser::click(double x, double y) {
  for (const char *type : {"mousePressed", "mouseReleased"}) {
    std::string params = "{\"type\":\"" + std::string(type) + "\",\"x\":" + std::to_string(x) +
                         ",\"y\":" + std::to_string(y) + ",\"button\":\"left\",\"clickCount\":1}";
    // A good answer holds at least its id, so empty means failure; the release is not sent after a
    // failed press.
    if (call("Input.dispatchMouseEvent", params).empty())
      return false;
  }
  return true;
}

std::string HeadlessBrowser::screenshot() {
  return jsonStringField(call("Page.captureScreenshot", "{\"format\":\"png\"}"), "data");
}

bool HeadlessBrowser::type(const std::string &text) {
  return !call("Input.insertText", "{\"text\":" + jsonQuoted(text) + "}").empty();
}
