// Answers as the server sends them.
#include "reply.h"

// The status header uses std::ostream without including it (Boost 1.74).
#include <ostream>

#include <boost/beast/http/status.hpp>

const char* const textPlain = "text/plain; charset=utf-8";

namespace {

std::string statusLine(int status) {
  namespace http = boost::beast::http;
  auto known = http::int_to_status(static_cast<unsigned>(status));
  std::string reason =
      known == http::status::unknown ? "Status" : std::string(http::obsolete_reason(known));
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
}

void appendFields(std::string& out,
                  const std::vector<std::pair<std::string, std::string>>& fields) {
  for (const auto& [name, value] : fields) out += name + ": " + value + "\r\n";
}

}  // namespace

bool statusWithoutBody(int status) { return status < 200 || status == 204 || status == 304; }

Answer textAnswer(int status, const char* text) {
  Answer answer;
  answer.status = status;
  answer.fields = {{"Content-Type", textPlain}};
  answer.body = text;
  return answer;
}

Answer closingAnswer(int status, const std::string& text, const char* type) {
  Answer answer;
  answer.status = status;
  answer.fields = {{"Content-Type", type}};
  answer.body = text;
  answer.closing = true;
  return answer;
}

std::string answerHead(const Answer& answer) {
  // Connection first: readers of the answer find it before anything else.
  std::string out = statusLine(answer.status);
  if (answer.closing) out += "Connection: close\r\n";
  appendFields(out, answer.fields);
  if (!statusWithoutBody(answer.status))
    out += "Content-Length: " + std::to_string(answer.content().size()) + "\r\n";
  return out + "\r\n";
}

std::string streamHead(int status, const std::string& contentType, bool closing, bool chunked) {
  std::string out = statusLine(status);
  if (closing) out += "Connection: close\r\n";
  // A type that would break the head (a line end, a control byte) is left out.
  bool typeUsable = contentType.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
  if (!contentType.empty() && typeUsable) out += "Content-Type: " + contentType + "\r\n";
  if (chunked && !statusWithoutBody(status)) out += "Transfer-Encoding: chunked\r\n";
  return out + "\r\n";
}
