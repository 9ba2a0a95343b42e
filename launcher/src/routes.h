// The launcher's own answers, by path: "/" (the page), "/ping" (the heartbeat) and the
// refusals of every other path. One place for every field these answers carry.
#pragma once

#include <string>

#include "reply.h"

// The answer to a request by path alone, for any method; "/ping" counts as a heartbeat.
// page must outlive the answer (it is sent without a copy).
Answer answerByPath(const std::string& path, const std::string& page);
