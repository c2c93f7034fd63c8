// The platform's atomic exchange of two directory entries on one volume
// (exchange_linux.cpp, exchange_macos.cpp).
#pragma once

// Returns 0, or -1 with errno set and nothing changed.
int platform_exchange(const char* a, const char* b);
