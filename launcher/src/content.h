// The page compiled into the executable (generated from build/index.html by the build), and
// its content security policy (build/index.csp, made with the page from the digests of its
// one script and one style sheet).
#pragma once
#include <cstddef>

extern const unsigned char* const pageBytes;
extern const std::size_t pageSize;
extern const unsigned char* const policyBytes;
extern const std::size_t policySize;
