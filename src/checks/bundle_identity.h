// The check of what a bundle says of itself against the journal's record.
#pragma once

#include "info_plist/bundle_value.h"

// Returns only when the bundle's identifier equals `expected` byte for byte.
void check_bundle_id(const char* bundle_path, const char* expected);
