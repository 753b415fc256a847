// Parsing of import IDs, kept apart from the framework so that the exact
// grammar can be tested on its own. The import operations in imports.h build
// on these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace provider {

// A strict signed base-10 64-bit integer: an optional sign and digits only
// (no blanks, no underscores, no prefix). nullopt when it does not parse or
// does not fit.
std::optional<int64_t> ParseInt64Strict(std::string_view text);

struct ServerScopedID {
  int64_t server_id = 0;
  std::string slot;
};

// Scans "<integer>,<word>": optional blanks, an optional sign and digits, a
// comma right after the digits, optional blanks, then the run of non-blank
// characters; anything after that run is ignored. A line break where blanks
// may stand fails the scan, as does a number that does not fit. The server ID
// is not range-checked here.
std::optional<ServerScopedID> ScanServerScopedID(std::string_view text);

}  // namespace provider
