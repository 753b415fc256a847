/*
 * Turns an error answer of the API into an APIError and classifies such errors. parseAPIError
 * decodes the body as a problem record through DecodeProblem; when that fails or yields no code,
 * it keeps the body squashed by squashForDiagnostic instead. parseRetryAfter reads Retry-After as
 * a seconds count or as one of three HTTP date forms. Each date form is read with a Cursor,
 * checked by Valid and turned into epoch seconds by DaysFromCivil. The predicates all go through
 * AsAPIError and test status and code only.
 */
#include "internal/klclient/problem.h"

#include <array>
#include <cctype>
#include <charconv>
#include <ctime>

#include "base/json/json.h"
#include "base/json/utf8.h"

namespace klclient {
namespace {

constexpr Duration kSecond = std::chrono::seconds(1);

// Strips bytes that isspace accepts from both ends; an all-blank value yields an empty view.
std::string_view TrimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) b++;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) e--;
  return s.substr(b, e - b);
}

// --- HTTP dates (the three forms of the HTTP standard) ---

constexpr std::array<const char*, 7> kDayShort = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 7> kDayLong = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                 "Thursday", "Friday", "Saturday"};
constexpr std::array<const char*, 12> kMonth = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A tiny cursor over the value; every step fails softly.
struct Cursor {
  std::string_view s;
  // Once false, every step does nothing, so a parser chains its steps unchecked and tests ok a
  // single time at the end.
  bool ok = true;

  bool Lit(std::string_view lit) {
    // A mismatch sets ok to false and yields false, leaving the view as it was.
    if (!ok || s.substr(0, lit.size()) != lit) return ok = false;
    s.remove_prefix(lit.size());
    return true;
  }
  // One of `names`, letter case ignored; returns its index.
  template <size_t N>
  int Name(const std::array<const char*, N>& names) {
    if (!ok) return -1;
    // Names are tried in array order and the first that matches as a prefix wins, without looking
    // at what follows; the next literal rejects any rest.
    for (size_t i = 0; i < N; i++) {
      std::string_view n = names[i];
      if (s.size() >= n.size()) {
        bool eq = true;
        for (size_t k = 0; k < n.size() && eq; k++) {
          eq = std::tolower(static_cast<unsigned char>(s[k])) == std::tolower(static_cast<unsigned char>(n[k]));
        }
        if (eq) {
          s.remove_prefix(n.size());
          return static_cast<int>(i);
        }
      }
    }
    ok = false;
    return -1;
  }
  // Exactly `min`..`max` digits.
  int Num(int min, int max) {
    if (!ok) return -1;
    int n = 0, v = 0;
    // At most max digits are taken, and further digits stay in the view for the next step to
    // reject. Fewer than min fails, so Num(2, 2) on "6 " fails after reading one digit.
    while (n < max && n < static_cast<int>(s.size()) && std::isdigit(static_cast<unsigned char>(s[n]))) {
      v = v * 10 + (s[n] - '0');
      n++;
    }
    if (n < min) {
      ok = false;
      return -1;
    }
    s.remove_prefix(n);
    return v;
  }
  // A zone name of upper-case letters (taken as UTC, as an unknown zone is).
  void Zone() {
    size_t n = 0;
    while (n < s.size() && std::isupper(static_cast<unsigned char>(s[n]))) n++;
    // Three to five letters pass; any other count fails and consumes nothing.
    if (n < 3 || n > 5) ok = false;
    s.remove_prefix(ok ? n : 0);
  }
};

struct DateParts {
  int year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0;
};

bool Valid(const DateParts& d) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month is the 0-based index from Name, so the -1 of a failed Name is rejected here. Negative
  // time fields need no test, as Num yields -1 only after setting ok to false, which the callers
  // test first.
  if (d.month < 0 || d.month > 11 || d.day < 1 || d.hour > 23 || d.min > 59 || d.sec > 59) return false;
  int dim = kDays[d.month];
  bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
  // February gets 29 days in years divisible by 4 but not by 100, or divisible by 400: 2000 is
  // leap, 1900 is not.
  if (d.month == 1 && leap) dim = 29;
  return d.day <= dim;
}

void Clock(Cursor& c, DateParts& d) {
  d.hour = c.Num(1, 2);
  c.Lit(":");
  d.min = c.Num(2, 2);
  c.Lit(":");
  d.sec = c.Num(2, 2);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool ImfFixdate(std::string_view v, DateParts& d) {
  Cursor c{v};
  c.Name(kDayShort);
  c.Lit(", ");
  d.day = c.Num(2, 2);
  c.Lit(" ");
  d.month = c.Name(kMonth);
  c.Lit(" ");
  d.year = c.Num(4, 4);
  c.Lit(" ");
  Clock(c, d);
  c.Lit(" GMT");
  // Any text left after GMT, such as another zone name, fails this form.
  return c.ok && c.s.empty() && Valid(d);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
bool Rfc850(std::string_view v, DateParts& d) {
  Cursor c{v};
  c.Name(kDayLong);
  c.Lit(", ");
  d.day = c.Num(2, 2);
  c.Lit("-");
  d.month = c.Name(kMonth);
  c.Lit("-");
  int yy = c.Num(2, 2);
  // Two-digit years from 69 up are read as 19xx, the rest as 20xx: 70 gives 1970, 68 gives 2068.
  d.year = yy >= 69 ? 1900 + yy : 2000 + yy;
  c.Lit(" ");
  Clock(c, d);
  c.Lit(" ");
  c.Zone();
  return c.ok && c.s.empty() && Valid(d);
}

// "Sun Nov  6 08:49:37 1994"
bool Asctime(std::string_view v, DateParts& d) {
  Cursor c{v};
  c.Name(kDayShort);
  c.Lit(" ");
  d.month = c.Name(kMonth);
  c.Lit(" ");
  // A one-digit day is padded with a second blank; skipping it lets Num read one or two digits.
  if (c.ok && !c.s.empty() && c.s[0] == ' ') c.s.remove_prefix(1);
  d.day = c.Num(1, 2);
  c.Lit(" ");
  Clock(c, d);
  c.Lit(" ");
  d.year = c.Num(4, 4);
  return c.ok && c.s.empty() && Valid(d);
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March so the leap day ends a year; an era of 400 years holds 146097 days,
  // and subtracting 719468 moves day 0 to the epoch. For the epoch itself, y becomes 1969, era 4,
  // yoe 369, doy 306 and doe 135080, and 4*146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

std::string APIError::Error() const {
  // Hints come first, each followed by a blank line. Then come the code or HTTP status, title,
  // detail, one line per invalid field, body, request ID and documentation link, each only when
  // set.
  std::string out;
  if (!ProductHint.empty()) out += ProductHint + "\n\n";
  if (!Hint.empty()) out += Hint + "\n\n";
  out += "kalvora API: ";
  out += Code.empty() ? "HTTP " + std::to_string(Status) : Code;
  if (!Title.empty()) out += " (" + Title + ")";
  if (!Detail.empty()) out += ": " + Detail;
  for (const auto& p : InvalidParams) out += "\n  field " + p.Name + ": " + p.Reason;
  if (!Body.empty()) out += "\n  response body: " + Body;
  if (!RequestID.empty()) out += "\n  request ID: " + RequestID;
  if (!DocURL.empty()) out += "\n  see " + DocURL;
  return out;
}

const std::set<std::string, std::less<>>& preHandlerCodes() {
  // Built once on first call. idempotency_in_progress is listed, but HandlerCertainlyNotRun
  // excludes it.
  static const std::set<std::string, std::less<>> codes = {"unauthorized",
                                                           "forbidden",
                                                           "not_found",
                                                           "invalid_token",
                                                           "token_expired",
                                                           "insufficient_scope",
                                                           "rate_limited",
                                                           "invalid_request",
                                                           "unsupported_media_type",
                                                           "method_not_allowed",
                                                           "payload_too_large",
                                                           "idempotency_key_required",
                                                           "idempotency_key_reused",
                                                           "idempotency_in_progress",
                                                           "service_suspended",
                                                           "client_has_debt",
                                                           "email_verification_required",
                                                           "card_verification_required",
                                                           "project_required",
                                                           "invalid_project_header",
                                                           "project_mismatch",
                                                           "account_key_required"};
  return codes;
}

std::string squashForDiagnostic(std::string_view text, int max) {
  // Invalid UTF-8 becomes U+FFFD: the text ends up in protocol strings,
  // which must be valid UTF-8, and a cut must never split a sequence.
  std::string out;
  int64_t runes = 0;
  // Set after white space only once some text is out, so leading and trailing runs vanish and an
  // inner run becomes one blank, written before the next character.
  bool pending_space = false;
  bool cut = false;
  for (size_t i = 0; i < text.size();) {
    uint32_t r = 0;
    i += json::utf8::Decode(text.substr(i), &r);
    if (json::utf8::IsWhiteSpace(r)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      // The blank counts against max as well. For "ab cd" with max 3, a and b make 2 and the blank
      // makes 3, so c is cut, giving "ab ...".
      if (max > 0 && runes >= max) {
        cut = true;
        break;
      }
      out.push_back(' ');
      runes++;
      pending_space = false;
    }
    // A max of 0 or below sets no limit.
    if (max > 0 && runes >= max) {
      cut = true;
      break;
    }
    json::utf8::Append(&out, r);
    runes++;
  }
  if (cut) out += "...";
  return out;
}

Duration parseRetryAfter(std::string_view value, base::WallTime now) {
  std::string_view v = TrimSpace(value);
  if (v.empty()) return Duration(0);
  std::string_view digits = v;
  if (digits[0] == '+') digits.remove_prefix(1);
  int64_t secs = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), secs);
  // The sign check keeps a '+' followed by '-' from reading as a number. An integer too large for
  // 64 bits fails from_chars and falls through to the date forms, which then yield 0.
  if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size() &&
      (digits.data() == v.data() || digits[0] != '-')) {
    if (secs <= 0) return Duration(0);
    // The multiplication saturates, so a huge count yields Duration::max() instead of overflowing.
    return base::SaturatingMul(kSecond, secs);
  }
  DateParts d;
  // Each later form starts from fresh parts, since a failed form may already have filled some
  // fields.
  if (!ImfFixdate(v, d) && !Rfc850(v, (d = DateParts{})) && !Asctime(v, (d = DateParts{}))) return Duration(0);
  // month is 0-based, hence the +1; the date becomes seconds since the epoch, read as UTC.
  int64_t epoch = DaysFromCivil(d.year, static_cast<unsigned>(d.month + 1), static_cast<unsigned>(d.day)) * 86400 +
                  d.hour * 3600 + d.min * 60 + d.sec;
  auto now_ns = std::chrono::duration_cast<Duration>(now.time_since_epoch());
  Duration until = base::SaturatingAdd(base::SaturatingMul(kSecond, epoch), -now_ns);
  return until.count() > 0 ? until : Duration(0);
}

std::shared_ptr<APIError> AsAPIError(const base::Error& err) { return err.As<APIError>(); }

std::string ErrorCode(const base::Error& err) {
  auto e = AsAPIError(err);
  return e ? e->Code : "";
}

bool IsNotFound(const base::Error& err) {
  auto e = AsAPIError(err);
  return e && e->Status == 404;
}

bool Gone(const base::Error& err, std::string_view code) {
  auto e = AsAPIError(err);
  return e && e->Status == 404 && e->Code == code;
}

bool isBusy(const APIError& e) {
  // 429 is busy whatever its code; 409 is busy only with one of the codes below.
  if (e.Status == 429) return true;
  if (e.Status != 409) return false;
  static const std::set<std::string, std::less<>> busy = {"server_busy",          "network_busy",
                                                          "project_busy",         "object_storage_busy",
                                                          "service_provisioning", "idempotency_in_progress"};
  return busy.count(e.Code) > 0;
}

bool isTransient(const APIError& e) { return e.Status == 503 || isBusy(e); }

bool isInflight(const APIError& e) { return e.Status == 409 && e.Code == "idempotency_in_progress"; }

bool IsBusy(const base::Error& err) {
  auto e = AsAPIError(err);
  return e && isBusy(*e);
}

bool IsTransient(const base::Error& err) {
  auto e = AsAPIError(err);
  return e && isTransient(*e);
}

bool IsInflight(const base::Error& err) {
  auto e = AsAPIError(err);
  return e && isInflight(*e);
}

std::optional<Duration> RetryDelay(const base::Error& err) {
  auto e = AsAPIError(err);
  // A zero RetryAfter, which parseRetryAfter also returns for unusable headers, reads as no delay.
  if (!e || e->RetryAfter.count() <= 0) return std::nullopt;
  return e->RetryAfter;
}

bool HandlerCertainlyNotRun(const base::Error& err) {
  auto e = AsAPIError(err);
  // idempotency_in_progress is tested first because it is also in the pre-handler set.
  if (!e || e->Code == "idempotency_in_progress") return false;
  return preHandlerCodes().count(e->Code) > 0;
}

bool HostSelectionUnsupported(const base::Error& err) { return ErrorCode(err) == "host_not_supported"; }

bool IpInUse(const base::Error& err) { return ErrorCode(err) == "ip_in_use"; }

bool ProductMismatch(const base::Error& err) {
  auto e = AsAPIError(err);
  // parseAPIError never sets ProductHint, so this is true only once a hint was added later; status
  // and code play no part.
  return e && !e->ProductHint.empty();
}

bool ProjectProvisioning(const base::Error& err) {
  auto e = AsAPIError(err);
  return e && e->Status == 409 && e->Code == "service_provisioning";
}

}  // namespace klclient

// --- parsing an error answer ---

namespace klclient {
namespace {

// The problem body as the API's Problem record reads it: declared members
// matched by exact name, a null member leaves its field empty, a value of
// the wrong JSON kind fails the whole decode.
struct ProblemFields {
  std::string code, title, type, request_id;
  std::optional<std::string> detail;
  std::vector<InvalidParam> invalid_params;
};

bool StringMember(const json::Node& obj, std::string_view key, std::string* out) {
  const json::Node* n = obj.Find(key);
  // An absent or null member leaves out untouched and succeeds; a value of any other non-string
  // kind fails.
  if (n == nullptr || n->is_null()) return true;
  return n->GetString(out).ok();
}

bool DecodeProblem(const json::Node& root, ProblemFields* p) {
  // A null body decodes with an empty code, which makes parseAPIError keep the raw body instead.
  if (root.is_null()) return true;
  if (!root.is_object()) return false;
  if (!StringMember(root, "code", &p->code) || !StringMember(root, "title", &p->title) ||
      !StringMember(root, "type", &p->type) || !StringMember(root, "request_id", &p->request_id)) {
    return false;
  }
  if (const json::Node* d = root.Find("detail"); d != nullptr && !d->is_null()) {
    std::string detail;
    if (!d->GetString(&detail).ok()) return false;
    p->detail = std::move(detail);
  }
  if (const json::Node* s = root.Find("status"); s != nullptr && !s->is_null()) {
    int64_t status;
    // status is only checked for its kind and the value is dropped; Status comes from the HTTP
    // answer.
    if (!s->GetInt64(&status).ok()) return false;
  }
  if (const json::Node* b = root.Find("blockers"); b != nullptr && !b->is_null()) {
    if (!b->is_object()) return false;
    // Only these keys are kind-checked, and other members of blockers pass, which ProjectNotEmpty
    // later reads as integers where it can.
    for (const char* k : {"ips", "isos", "networks", "server_images", "servers"}) {
      int64_t v;
      const json::Node* n = b->Find(k);
      if (n != nullptr && !n->is_null() && !n->GetInt64(&v).ok()) return false;
    }
  }
  if (const json::Node* ip = root.Find("invalid_params"); ip != nullptr && !ip->is_null()) {
    if (!ip->is_array()) return false;
    for (const json::Node& item : ip->items()) {
      InvalidParam param;
      // A null item still adds an InvalidParam with empty name and reason.
      if (!item.is_null()) {
        if (!item.is_object() || !StringMember(item, "name", &param.Name) ||
            !StringMember(item, "reason", &param.Reason)) {
          return false;
        }
      }
      p->invalid_params.push_back(std::move(param));
    }
  }
  return true;
}

}  // namespace

std::shared_ptr<APIError> parseAPIError(int status, std::string_view body, const klapi::HttpHeaders& headers,
                                        base::WallTime now) {
  auto e = std::make_shared<APIError>();
  e->Status = status;
  json::Node root;
  ProblemFields p;
  // Invalid JSON, a wrong member kind or a missing code all fall back to the squashed body, cut to
  // 512 code points.
  if (!json::Parse(body, &root).ok() || !DecodeProblem(root, &p) || p.code.empty()) {
    e->Body = squashForDiagnostic(body, 512);
  } else {
    e->Code = p.code;
    e->Title = p.title;
    e->DocURL = p.type;
    e->RequestID = p.request_id;
    if (p.detail) e->Detail = *p.detail;
    e->InvalidParams = std::move(p.invalid_params);
    // Every top-level member is kept as raw text, so ProjectNotEmpty can decode members the record
    // does not declare.
    for (const auto& m : root.members()) e->Members[m.key] = std::string(m.value.raw());
  }
  // A request ID in the body wins over the X-Request-Id header.
  if (e->RequestID.empty()) e->RequestID = headers.Get("X-Request-Id");
  e->RetryAfter = parseRetryAfter(headers.Get("Retry-After"), now);
  return e;
}

std::optional<std::map<std::string, int64_t>> ProjectNotEmpty(const base::Error& err) {
  auto e = AsAPIError(err);
  if (!e || e->Status != 409 || e->Code != "project_not_empty") return std::nullopt;
  std::map<std::string, int64_t> counts;
  auto it = e->Members.find("blockers");
  json::Node b;
  // A missing or unparsable blockers member still yields an empty map; nullopt means only that the
  // error is no 409 project_not_empty.
  if (it != e->Members.end() && json::Parse(it->second, &b).ok() && b.is_object()) {
    // Members of another kind are skipped, the others kept.
    for (const auto& m : b.members()) {
      int64_t v;
      if (m.value.GetInt64(&v).ok()) counts[m.key] = v;
    }
  }
  return counts;
}

}  // namespace klclient
