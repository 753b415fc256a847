// The checks a new server must pass before anything is ordered: seven rules
// on the configuration itself and a check against the platform's catalogue
// (server types, the images of the type, its pricing). They run at plan time
// for every plan that creates a server (with a note added to each error) and
// again in Create just before the order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "internal/klapi/records.h"
#include "internal/provider/server_model.h"
#include "tfplugin/framework/diagnostics.h"

namespace klclient {
class Client;
}

namespace provider {

// Whether a `public_ipv4` value chooses a form of address (an id, new or reuse).
enum class PublicIPv4Form {
  kNotChosen,  // null, or a block that asks for none of them
  kChosen,
  kUndecided,  // an unknown part keeps it open until apply
};
PublicIPv4Form publicIPv4FormChosen(const framework::Value& v);
// True when the value contains no unknown anywhere.
bool fullyKnown(const framework::Value& v);
// 1 to 64 bytes of dot-separated parts, each of letters, digits and inner hyphens.
bool validCreateHostname(std::string_view name);
// Windows refuses a password that contains its account name.
bool passwordHasForbiddenWord(std::string_view password);
// The largest system disk in GB a type allows; a missing or non-positive
// limit counts as 5000.
int64_t diskCapGB(const klapi::Pricing_Limits& limits);

// The seven rules on the configuration model.
void validateCreationRules(const serverModel& m, framework::Diagnostics& diags);
// The catalogue check; nothing without a client or a known server type.
void validateCatalog(const base::Context& ctx, klclient::Client* client, const serverModel& m,
                     framework::Diagnostics& diags);
// Rules and catalogue at plan time, each error with the note on destroys and
// replacements; true when nothing was found.
bool creationRulesOnPlan(const base::Context& ctx, klclient::Client* client, const serverModel& m,
                         framework::Diagnostics& diags);
// Two spellings of one label never converge.
void validateTags(const serverModel& m, framework::Diagnostics& diags);

// The steps of validateCatalog, exposed for their tests.
// What the catalogue check makes of the image.
enum class CatalogImage {
  kUnjudged,  // unknown, or the catalogue unreadable: the checks after it are skipped
  kRouter,    // a router image: the checks after it do not apply
  kOther,     // any other image, also one refused (the error is in `diags`)
};
// Checks the image against the type's catalogue.
CatalogImage validateCatalogImage(const base::Context& ctx, klclient::Client& client, const serverModel& m,
                                  int64_t typeID, const std::string& typeName, framework::Diagnostics& diags);
void validateCatalogLimits(const base::Context& ctx, klclient::Client& client, const serverModel& m, int64_t typeID,
                           const std::string& typeName, framework::Diagnostics& diags);
void validateCatalogPackage(const base::Context& ctx, klclient::Client& client, const std::string& pkg, int64_t typeID,
                            const std::string& typeName, framework::Diagnostics& diags);
void validateCatalogPlan(const base::Context& ctx, klclient::Client& client, int64_t planID, int64_t typeID,
                         const std::string& typeName, framework::Diagnostics& diags);

}  // namespace provider
