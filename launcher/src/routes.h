// The launcher's own answers, by path: "/" (the page), "/ping" (the heartbeat) and the
// refusals of every other path. One place for every field these answers carry.
#pragma once

#include <string>

#include "reply.h"
#include "request_head.h"

// The answer to a request by its path, for any method; "/ping" counts as a heartbeat and
// answers a valid challenge with its proof. page must outlive the answer (it is sent without
// a copy).
Answer answerByPath(const RequestHead& head, const std::string& page);

// The token "/ping" proves the launcher's identity with (identity.h). Set once, before the
// server runs, by the launcher that owns the fixed port; without one no proof is given.
void useInstanceToken(const std::string& token);
