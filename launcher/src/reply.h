// Answers as the server sends them: status line, fields and body, written by hand so that
// every byte of an answer is the launcher's own choice.
#pragma once

#include <string>
#include <utility>
#include <vector>

extern const char* const textPlain;  // "text/plain; charset=utf-8"

struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> fields;  // besides framing and Connection
  std::string body;
  const std::string* sharedBody = nullptr;  // sent instead of body, without a copy (the page)
  // The connection ends after it: what is left of a request's unread body must never be
  // read as a request of its own.
  bool closing = false;
  // A relay refusal of a declared body over the limit: what comes of the body is read and
  // dropped first, so a page sending without waiting hears the answer instead of a reset.
  bool dropBodyFirst = false;

  const std::string& content() const { return sharedBody ? *sharedBody : body; }
};

Answer textAnswer(int status, const char* text);
Answer closingAnswer(int status, const std::string& text, const char* type);

// Statuses whose answers carry no body and no length (1xx, 204, 304).
bool statusWithoutBody(int status);

// The status line and fields of a whole answer (Content-Length framing; the answer to HEAD
// sends this head alone).
std::string answerHead(const Answer& answer);

// The head of a streamed answer: chunked, or for an HTTP/1.0 client ended by the close.
std::string streamHead(int status, const std::string& contentType, bool closing, bool chunked);
