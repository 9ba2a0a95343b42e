// The page compiled into the executable (generated from build/index.html by the build).
#pragma once
#include <cstddef>

extern const unsigned char* const pageBytes;
extern const std::size_t pageSize;
