/*
 * Manages the object storage reservation, counted in whole terabytes, as a resource that can only
 * keep or raise it. At plan time planOrder compares the configured reserved_tb with the platform's
 * current reservation and emits warnings for growth and errors for what cannot be ordered. At
 * apply time the reservation is read again under a process-wide lock, lowering is refused, growth
 * is ordered through ObjectStorageReserve, and the platform's answer becomes the state. The
 * private-state key holding the last applied or imported size is what lets planOrder tell a
 * configuration lowered below its own earlier apply from a reservation raised outside Terraform.
 * tbText and appliedTB format the size for messages and parse that key back.
 */
#include "internal/provider/object_storage_reservation_resource.h"

#include <charconv>
#include <utility>

#include "internal/provider/imports.h"
#include "internal/provider/object_storage_common.h"
#include "internal/provider/operation_diags.h"
#include "internal/provider/resource_skeleton.h"
#include "tfplugin/framework/validators.h"

namespace provider {

namespace fw = framework;
using fw::types::Int64;

namespace {

// Bytes per terabyte (2^40), used to compare a reported byte count with whole TB and to show
// fractions: 3 TB is 3298534883328 bytes.
constexpr int64_t kTB = int64_t{1} << 40;
// The key under which every apply of this type is counted in the process, so a second reservation
// resource in one run is detected.
constexpr const char* kType = "kalvora_object_storage_reservation";

const char* const kDescription =
    "The storage reservation of the object storage project of this provider configuration. The reservation is what "
    "the project is billed for, hour by hour, for every reserved terabyte (1 TB = 2^40 bytes), whatever is stored. "
    "Raising `reserved_tb` orders more storage at once and is irreversible: the reservation cannot be lowered, here "
    "or in the client area, and the only way down is deleting the whole storage with its data in the client area. A "
    "typo (100 for 10) is an hourly bill from then on, so read the plan. Ordering needs a payment method on the "
    "account (a verified card or credit) and no unpaid invoices; otherwise the platform refuses with "
    "`card_verification_required` or `client_has_debt` and nothing is ordered. There is one reservation per project "
    "and the project is set by the token, which is why the resource has no identifier field; a second reservation "
    "resource in one run is refused. Removing the resource from the configuration or terraform destroy changes "
    "nothing on the platform: the reservation stays and keeps being billed. The import ID is the word `project`; "
    "anything else, a project number included, is refused.";

const char* const kReservedTBDescription =
    "Reserved storage in whole terabytes (1 TB = 2^40 bytes). Not below the current reservation, within the bounds "
    "and step of the `reservation_limits` of the `kalvora_object_storage` data source. A value equal to the current "
    "reservation orders nothing.";

// Plain decimal text, the form appliedTB parses back with a base-10 from_chars; the two must stay
// in step.
std::string appliedText(int64_t tb) { return std::to_string(tb); }

class reservationResource final : public SettingSkeleton<reservationModel>,
                                  public fw::ResourceWithImportState,
                                  public fw::ResourceWithModifyPlan {
 public:
  reservationResource()
      : SettingSkeleton(
            {.typeSuffix = "_object_storage_reservation", .readFailure = "Could not read the storage reservation"}) {}

  void Schema(fw::ResourceSchemaResponse& resp) override {
    auto& s = describedBlock(resp.schema, kDescription);
    // The upper bound is 2^20, and the overflow argument at the step check in planOrder relies on
    // it.
    s.attributes["reserved_tb"] = described(fw::Int64Attribute().Required(), kReservedTBDescription)
                                      .Validators({fw::int64validator::Between(0, 1048576)});
    s.attributes["reserved_bytes"] =
        described(fw::Int64Attribute().Computed(), "The reservation in bytes, as the platform reports it.");
  }

  void ModifyPlan(const base::Context& ctx, const fw::ModifyPlanRequest& req, fw::ModifyPlanResponse& resp) override {
    modifyPlan(ctx, req, resp);
  }

  void ImportState(const base::Context& ctx, const fw::ImportStateRequest& req,
                   fw::ImportStateResponse& resp) override {
    importState(ctx, req, resp);
  }

 protected:
  // An accepted import reads the live reservation and also records it as applied, so the next plan
  // treats any lower reserved_tb as a lowering below this resource's own value and refuses it.
  void importID(const Call& call, const fw::ImportStateRequest& req, fw::ImportStateResponse& resp) override {
    if (!importProjectWord(req, resp, "storage reservation")) return;
    auto storage = call.client.ObjectStorageGet(call.ctx);
    if (!storage.ok()) {
      resp.diagnostics.AddError("Could not read the storage reservation", storage.error().Message());
      return;
    }
    resp.state.SetAttribute(fw::Path::Root("reserved_tb"), fw::types::Int64Value(storage->ReservedTb),
                            resp.diagnostics);
    resp.state.SetAttribute(fw::Path::Root("reserved_bytes"), fw::types::Int64Value(storage->ReservedBytes),
                            resp.diagnostics);
    resp.private_state.SetKey(kAppliedTBKey, appliedText(storage->ReservedTb), resp.diagnostics);
  }

  // Built from the prior state alone, with no platform call; it is a warning, not an error, so the
  // destroy still goes ahead and only drops the resource from state.
  void planDestroy(const PlanCall&, const reservationModel& prior, fw::ModifyPlanResponse& resp) override {
    const std::string text = tbText(prior.ReservedTB.ValueInt64(), prior.ReservedBytes);
    resp.diagnostics.AddWarning("The storage reservation stays as it is",
                                "Removing this resource from state changes nothing on the platform: the reservation "
                                "is " +
                                    text + ", and it stays " + text +
                                    " and keeps being billed every hour. The reservation cannot be lowered; only "
                                    "deleting the whole storage with its data in the client area ends the bill.");
  }

  void planCreate(const PlanCall& call, const reservationModel& plan, fw::ModifyPlanResponse& resp) override {
    planOrder(call.ctx, plan, nullptr, resp);
  }

  void planUpdate(const PlanCall& call, const reservationModel& plan, const reservationModel& prior,
                  fw::ModifyPlanResponse& resp) override {
    planOrder(call.ctx, plan, &prior, resp);
  }

  // Refreshes both attributes from the platform and returns a read failure unchanged; the private
  // applied value is left as it was, even when the platform has grown.
  base::Error read(const Call& call, reservationModel& state, fw::ReadResponse&) override {
    auto storage = call.client.ObjectStorageGet(call.ctx);
    if (!storage.ok()) return storage.error();
    state.ReservedTB = fw::types::Int64Value(storage->ReservedTb);
    state.ReservedBytes = fw::types::Int64Value(storage->ReservedBytes);
    return {};
  }

 private:
  // The plan of an order: reserved_bytes known only while the size stays,
  // then what the platform would make of the new size.
  void planOrder(const base::Context& ctx, reservationModel plan, const reservationModel* priorOrNone,
                 fw::ModifyPlanResponse& resp) {
    // An unknown reserved_tb, for example one taken from another resource not yet created, gives
    // nothing to compare, so the plan is left as proposed.
    if (!plan.ReservedTB.IsKnown()) return;
    const int64_t T = plan.ReservedTB.ValueInt64();
    const bool hasPrior = priorOrNone != nullptr;
    // Default-constructed on create; every later use of prior is guarded by hasPrior.
    reservationModel prior = hasPrior ? *priorOrNone : reservationModel{};
    // reserved_bytes is only predictable while the size stays: prior 10 and plan 10 keeps the
    // prior bytes, while 10 to 12 leaves it unknown until apply reports it.
    plan.ReservedBytes = hasPrior && prior.ReservedTB.IsKnown() && prior.ReservedTB.ValueInt64() == T
                             ? prior.ReservedBytes
                             : Int64::Unknown();
    // The plan is written before any platform check, so the reserved_bytes decision stands even
    // when a later check returns early.
    resp.plan.Set(plan, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    if (!client) return;  // validation before configuration: nothing to compare with

    const fw::Path at = fw::Path::Root("reserved_tb");
    auto storage = client->ObjectStorageGet(ctx);
    if (!storage.ok()) {
      // When the read fails and the last known reservation already covers T, no warning is given;
      // otherwise the user is told the plan may order storage it could not verify.
      if (hasPrior && prior.ReservedTB.IsKnown() && prior.ReservedTB.ValueInt64() >= T) return;
      const std::string reason =
          hasPrior ? "the last known reservation is " + tbText(prior.ReservedTB.ValueInt64(), prior.ReservedBytes)
                   : "nothing is known about it yet";
      const std::string t = std::to_string(T);
      resp.diagnostics.AddAttributeWarning(
          at, "THE RESERVATION MAY GROW - the current reservation could not be read",
          "The plan could not read the current reservation (" + reason + "). If the project reserves less than " + t +
              " TB, applying ORDERS storage up to " + t +
              " TB, billed every hour for every reserved terabyte from then on; this is irreversible. Run the plan "
              "again before you approve.\n\n" +
              storage.error().Message());
      return;
    }
    const int64_t R = storage->ReservedTb;
    const std::string text = tbText(R, fw::types::Int64Value(storage->ReservedBytes));
    if (T == R) {
      // Only a create at the current size gets this notice, because it means taking over an
      // existing reservation; an update at the same size is silent.
      if (!hasPrior) {
        resp.diagnostics.AddWarning("The current reservation is taken under Terraform",
                                    "The project already reserves " + text +
                                        ". Nothing is ordered: Terraform only starts to manage the reservation.");
      }
      return;
    }
    if (T < R) {
      std::optional<int64_t> A;
      // The applied value is only looked at on update, and only when private state exists; on
      // create A stays empty.
      if (hasPrior && resp.private_state) A = appliedTB(*resp.private_state);
      // Example: applied 10, platform 12. A configuration of 8 is below this resource's own apply
      // and is an error; a configuration of 10 means the platform grew outside Terraform, which is
      // only a warning here, although the apply will still refuse it.
      if (hasPrior && A && T < *A) {
        const std::string a = std::to_string(*A);
        resp.diagnostics.AddAttributeError(
            at, "The reservation cannot be lowered",
            "The configuration asks for " + std::to_string(T) + " TB, but " + a +
                " TB is already reserved, and a reservation only grows. Write reserved_tb = " + a +
                ". The only way down is deleting the whole storage with its data in the client area." +
                destroyHint("reservation"));
      } else {
        resp.diagnostics.AddAttributeWarning(
            at, "The reservation is larger than the configuration",
            "The project reserves " + text + " now - more than the " + std::to_string(T) +
                " TB in the configuration (it was raised outside Terraform, for example in the client area). A "
                "reservation cannot be lowered, so applying this resource will be refused without asking the "
                "platform anything. Write reserved_tb = " +
                std::to_string(R) + ".");
      }
      return;
    }
    // Checked only once T is above R, so a configuration equal to or below the reservation never
    // needs the limits.
    if (!storage->ReservationLimits) {
      resp.diagnostics.AddAttributeError(at, "The reservation is not counted in terabytes",
                                         "This storage counts its reservation in another unit, and reserved_tb cannot "
                                         "express it. Change the reservation in the client area." +
                                             destroyHint("reservation"));
      return;
    }
    // Once the platform reports the maximum, no T above R can be ordered, whatever the limits say.
    if (storage->ReservedAtMax) {
      resp.diagnostics.AddAttributeError(at, "The reservation cannot grow any further",
                                         "The project already reserves the most this storage can order (" + text +
                                             "). Write reserved_tb = " + std::to_string(R) + "." +
                                             destroyHint("reservation"));
      return;
    }
    const auto& l = *storage->ReservationLimits;
    // A step below 1 is treated as 1, so the modulo never divides by zero or by a negative step.
    const int64_t step = l.StepTb < 1 ? 1 : l.StepTb;
    // T - min cannot overflow here: T is at most 2^20 by the schema, and a
    // T below min_tb is refused before the subtraction.
    if (T < l.MinTb || T > l.MaxTb || (T - l.MinTb) % step != 0) {
      // Example: min 1, max 100, step 5 accepts 11 (10 % 5 == 0) and refuses 12 and 101.
      resp.diagnostics.AddAttributeError(at, "This reservation cannot be ordered",
                                         "A reservation is ordered from " + std::to_string(l.MinTb) + " to " +
                                             std::to_string(l.MaxTb) + " TB in steps of " + std::to_string(step) +
                                             " TB. Got " + std::to_string(T) + "." + destroyHint("reservation"));
      return;
    }
    // Reached only when T is above the live reservation and passes every limit, which is exactly
    // the case in which an apply will order storage.
    resp.diagnostics.AddAttributeWarning(
        at, "THE RESERVATION WILL GROW, AND IT CANNOT BE LOWERED",
        "Applying orders storage: the reservation grows from " + text + " to " + std::to_string(T) +
            " TB, and the project is billed every hour for every reserved terabyte from then on, whatever is stored. "
            "This is irreversible: the only way down is deleting the whole storage with its data in the client "
            "area. Check the number before you approve.");
  }

  // Create and Update alike. Delete sends nothing: the reservation stays on
  // the platform, as the destroy plan warned.
  void apply(const Call& call, reservationModel& plan, fw::Data& state, fw::PrivateState& privateState,
             fw::Diagnostics& diags) override {
    // Held over the whole apply, from the count to the private-state write,
    // so two applies of this process never interleave their read and order.
    auto lock = lockObjectStorage();
    // The first apply in the process counts 1 and goes on; any later apply of this type in the
    // same run is refused before it reads or orders anything.
    const int32_t n = countReservationApply(kType);
    if (n > 1) {
      diags.AddError("More than one storage reservation in the configuration",
                     "The `kalvora_object_storage_reservation` resource has already been applied " + std::to_string(n) +
                         " times in this run, and a token has exactly one project. So the configuration holds several "
                         "such resources - they would order one value after another. Leave one.");
      return;
    }
    // Read again rather than trusting the plan, since the reservation may have changed between
    // plan and apply.
    auto storage = call.client.ObjectStorageGet(call.ctx);
    if (!storage.ok()) {
      callFailedDiag(diags, storage.error(), "Could not read the storage reservation");
      return;
    }
    const int64_t T = plan.ReservedTB.ValueInt64();
    const int64_t R = storage->ReservedTb;
    // Compared with the live value, not with the applied value in private state, so a reservation
    // raised elsewhere since the plan is never lowered.
    if (T < R) {
      diags.AddError("The reservation cannot be lowered",
                     "The project reserves " + tbText(R, fw::types::Int64Value(storage->ReservedBytes)) +
                         ", more than the " + std::to_string(T) +
                         " TB in the configuration, and a reservation only grows. Nothing was ordered or changed. "
                         "Write reserved_tb = " +
                         std::to_string(R) + ".");
      return;
    }
    // When T equals R, nothing is ordered and the state is only refreshed from the read.
    if (T > R) {
      auto ordered = call.client.ObjectStorageReserve(call.ctx, T);
      if (!ordered.ok()) {
        // The two refusal codes named in the resource description get their own titles and advice;
        // the final argument to failureByCode is the title passed along with them.
        static const FailureText<> kTexts[] = {
            {"client_has_debt", "The account has unpaid invoices",
             "Storage is not ordered while invoices are unpaid; nothing was ordered. Pay them in the client area and "
             "apply again.\n\n"},
            {"card_verification_required", "A payment method is needed to order storage",
             "The account has no verified card and no credit, so the reservation was not raised and nothing was "
             "ordered. Add a card or credit in the client area and apply again.\n\n"},
        };
        // No read-back after any of them: the next plan reads what the
        // platform holds.
        failureByCode(diags, ordered.error(), kTexts, "Could not raise the storage reservation");
        return;
      }
      *storage = std::move(*ordered);
    }
    // The state takes the platform's values, not the planned T, so it records whatever the read or
    // the order actually returned.
    plan.ReservedTB = fw::types::Int64Value(storage->ReservedTb);
    plan.ReservedBytes = fw::types::Int64Value(storage->ReservedBytes);
    state.Set(plan, diags);
    // Written after every successful apply, including one that ordered nothing; later plans
    // compare any lowering against this value.
    privateState.SetKey(kAppliedTBKey, appliedText(storage->ReservedTb), diags);
  }
};

}  // namespace

std::string tbText(int64_t tb, const Int64& bytes) {
  // tb * 2^40 overflows above 2^23 TB; such a tb never equals a known bytes
  // value then, so the long form is right for it.
  const bool fits = tb <= (INT64_MAX / kTB) && tb >= (INT64_MIN / kTB);
  // Example: tb 3 with 3298534883328 bytes gives "3 TB"; tb 3 with 3848290697216 bytes gives "3.5
  // TB (3848290697216 bytes; reserved_tb reads it as 3)"; unknown bytes also gives "3 TB".
  if (bytes.IsKnown() && (!fits || bytes.ValueInt64() != tb * kTB)) {
    char buf[400];
    const double v = static_cast<double>(bytes.ValueInt64()) / static_cast<double>(kTB);
    // Fixed format with no precision gives the shortest form that reads back to the same value,
    // such as "3.5"; std::to_string with six decimals is used only if to_chars reports an error.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    const std::string num = ec == std::errc() ? std::string(buf, end) : std::to_string(v);
    return num + " TB (" + std::to_string(bytes.ValueInt64()) + " bytes; reserved_tb reads it as " +
           std::to_string(tb) + ")";
  }
  return std::to_string(tb) + " TB";
}

std::optional<int64_t> appliedTB(const fw::PrivateState& priv) {
  fw::Diagnostics d;
  const auto v = priv.GetKey(kAppliedTBKey, d);
  // A GetKey error, a missing key and an empty value all count as no applied value.
  if (d.HasError() || !v || v->empty()) return std::nullopt;
  std::string_view text = *v;
  // One leading '+' is stripped because from_chars does not accept it.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);  // as a base-10 parse accepts
  // A second '+' or a lone '+' is refused: "+12" gives 12, while "++12" and "+" give nullopt.
  if (text.empty() || text.front() == '+') return std::nullopt;
  int64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 10);
  // Trailing text and out-of-range numbers are refused, so "12 TB" or a value beyond int64 gives
  // nullopt.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// The factory that builds a fresh resource instance on each call.
std::unique_ptr<fw::Resource> NewReservationResource() { return std::make_unique<reservationResource>(); }

}  // namespace provider
