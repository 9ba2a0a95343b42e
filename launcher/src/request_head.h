// A request's head as the page sent it: the request line and header fields kept byte for
// byte, found in the bytes read so far without any library deciding about them first.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Longest request line and longest head (request line, fields and the blank line) read.
constexpr size_t requestLineLimitBytes = 8192;
constexpr size_t headLimitBytes = 32768;

// Where the bytes read so far stand.
struct HeadScan {
  enum class State { incomplete, lineTooLong, headTooLarge, bareLineFeed, complete };
  State state = State::incomplete;
  bool lineComplete = false;  // the request line's CRLF has come
  size_t headBytes = 0;       // when complete: the head's length, blank line included
};

// Looks for the end of a head at the start of data. A line feed without its carriage
// return is refused at once: readers that disagree on line ends disagree on requests.
HeadScan scanHead(const char* data, size_t size);

struct RequestHead {
  std::string method;
  std::string target;   // as sent
  std::string path;     // the target up to "?" (not decoded: "/%70ing" is no "/ping")
  std::string version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> fields;  // name and value, as received
  bool lineUnreadable = false;  // the request line is not "METHOD SP target SP version"

  // The values of every field of that name (names compare without case).
  std::vector<const std::string*> all(const char* name) const;
  // The value of the only field of that name; nullptr when absent. A name sent twice gives
  // its first value (callers that care ask all()).
  const std::string* find(const char* name) const;
  // The value, or "" when absent.
  std::string value(const char* name) const;
  bool has(const char* name) const { return find(name) != nullptr; }
};

// Splits a complete head (as scanHead found it). Never throws; lines that are no field
// are left out (the strict parse that follows refuses such a head anyway).
RequestHead splitHead(const char* data, size_t headBytes);
