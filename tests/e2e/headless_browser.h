/* A headless chromium driven over its DevTools pipe (fds 3 and 4 of the
   browser, no network port), for tests that look at a page as a person
   would: evaluate script in it, click with the mouse, take a screenshot. */
#ifndef VT_TESTS_E2E_HEADLESS_BROWSER_H
#define VT_TESTS_E2E_HEADLESS_BROWSER_H

#include <sys/types.h>

#include <string>

class HeadlessBrowser {
public:
  /* The browser's executable on PATH ("chromium", else
     "chromium-browser"), or "" when there is none. */
  static std::string find();

  /* Starts browser with a fresh profile directory and a window of
     width x height, and opens url in it. ok() tells whether it answered;
     problem() says why not. */
  HeadlessBrowser(const std::string &browser, const std::string &url, int width, int height);
  /* Closes the browser, ends what is left of its processes and removes
     the profile directory. */
  ~HeadlessBrowser();
  HeadlessBrowser(const HeadlessBrowser &) = delete;
  HeadlessBrowser &operator=(const HeadlessBrowser &) = delete;

  bool ok() const { return !session_.empty(); }
  const std::string &problem() const { return problem_; }

  /* The value of a script expression that gives a string (a promise is
     awaited), or "" with problem() set. */
  std::string evaluate(const std::string &expression);
  /* A left click at the page's coordinates x, y. */
  bool click(double x, double y);
  /* Types text into the element that has the focus. */
  bool type(const std::string &text);
  /* A PNG screenshot of the window, base64 as the browser gives it. */
  std::string screenshot();

private:
  // Sends method with its params (a JSON object) and returns the answer's
  // "result" text, or "" with problem_ set.
  std::string call(const std::string &method, const std::string &params, bool in_session = true);

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  int next_id_ = 1;
  std::string profile_dir_, session_, pending_, problem_;
};

/* The JSON text of a string. */
std::string jsonQuoted(const std::string &s);
/* The string value of the first "name":"..." in json, unescaped; "" when
   there is none. */
std::string jsonStringField(const std::string &json, const std::string &name);

#endif
