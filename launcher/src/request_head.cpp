// A request's head, kept as received.
#include "request_head.h"

#include <cstring>

namespace {

// Folds ASCII letters only ('A', 65, becomes 'a', 97), whatever the locale; other bytes pass
// unchanged.
char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool sameName(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  // Equal lengths first, so the loop never reads past either name.
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; i++)
    if (lowered(a[i]) != lowered(b[i])) return false;
  return true;
}

// Optional white space around a field value (spaces and tabs only).
std::string trimmed(const char* begin, const char* end) {
  while (begin < end && (*begin == ' ' || *begin == '\t')) begin++;
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) end--;
  return std::string(begin, end);
}

}  // namespace

HeadScan scanHead(const char* data, size_t size) {
  HeadScan scan;
  size_t limit = size < headLimitBytes ? size : headLimitBytes;
  for (size_t i = 0; i < limit; i++) {
    if (data[i] != '\n') continue;
    // The i == 0 test comes first so that data[i - 1] stays inside the buffer.
    if (i == 0 || data[i - 1] != '\r') {
      scan.state = HeadScan::State::bareLineFeed;
      return scan;
    }
    if (!scan.lineComplete) {
      scan.lineComplete = true;
      // i is the line feed's index, so i + 1 counts the line with its CRLF: exactly 8192 bytes
      // still pass.
      if (i + 1 > requestLineLimitBytes) {
        scan.state = HeadScan::State::lineTooLong;
        return scan;
      }
    } else if (i >= 3 && data[i - 2] == '\n') {
      scan.state = HeadScan::State::complete;
      scan.headBytes = i + 1;
      return scan;
    }
  }
  // Reached only when no blank line was found within the limit; a head of exactly headLimitBytes
  // has already returned as complete.
  if (!scan.lineComplete && size > requestLineLimitBytes)
    scan.state = HeadScan::State::lineTooLong;
  else if (size >= headLimitBytes)
    scan.state = HeadScan::State::headTooLarge;
  return scan;
}

RequestHead splitHead(const char* data, size_t headBytes) {
  RequestHead head;
  const char* end = data + headBytes;
  const char* lineEnd = static_cast<const char*>(std::memchr(data, '\r', headBytes));
  if (!lineEnd) lineEnd = end;
  // Request line: exactly three parts with one space between each.
  const char* sp1 = static_cast<const char*>(std::memchr(data, ' ', lineEnd - data));
  const char* sp2 =
      sp1 ? static_cast<const char*>(std::memchr(sp1 + 1, ' ', lineEnd - sp1 - 1)) : nullptr;
  // Two spaces in a row put sp2 at sp1 + 1 and fail here, as do an empty method, an empty version
  // or a third space.
  bool threeParts = sp1 && sp2 && sp1 > data && sp2 > sp1 + 1 && sp2 + 1 < lineEnd &&
                    !std::memchr(sp2 + 1, ' ', lineEnd - sp2 - 1);
  if (threeParts) {
    head.method.assign(data, sp1);
    head.target.assign(sp1 + 1, sp2);
    head.version.assign(sp2 + 1, lineEnd);
    // Without "?", find gives npos and substr keeps the whole target.
    head.path = head.target.substr(0, head.target.find('?'));
  } else {
    head.lineUnreadable = true;
  }
  const char* at = lineEnd + 2;
  while (at < end) {
    const char* next = static_cast<const char*>(std::memchr(at, '\r', end - at));
    if (!next || next == at) break;  // the blank line
    const char* colon = static_cast<const char*>(std::memchr(at, ':', next - at));
    // The name is not trimmed: "Host : a" is stored as "Host " and a lookup of "Host" misses it.
    if (colon && colon > at)
      head.fields.emplace_back(std::string(at, colon), trimmed(colon + 1, next));
    at = next + 2;
  }
  return head;
}

// The pointers refer into fields, so they hold only while this head lives and its fields stay
// unchanged.
std::vector<const std::string*> RequestHead::all(const char* name) const {
  std::vector<const std::string*> found;
  for (const auto& field : fields)
    if (sameName(field.first, name)) found.push_back(&field.second);
  return found;
}

const std::string* RequestHead::find(const char* name) const {
  for (const auto& field : fields)
    if (sameName(field.first, name)) return &field.second;
  return nullptr;
}

// An absent field and an empty one both give ""; has() tells them apart.
std::string RequestHead::value(const char* name) const {
  const std::string* found = find(name);
  return found ? *found : "";
}
