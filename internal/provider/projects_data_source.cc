/*
 * Builds the data source that lists the account's projects. Its schema has an optional label
 * filter and a computed list of nested project entries. The read passes the label to the client's
 * AccountProjectList call and turns each returned project into one entry. The class supplies only
 * the schema and the read hook to DataSourceSkeleton. The skeleton requires a configured client,
 * reads the configuration into projectsModel before the hook runs, reports a returned error under
 * the readFailure summary and writes the model to state afterwards. entryAttrs serves both the
 * schema and the element type of the built list, so the two describe the same shape.
 */
#include "internal/provider/projects_data_source.h"

#include <map>
#include <string>
#include <vector>

#include "internal/provider/patterns.h"
#include "internal/provider/resource_skeleton.h"
#include "internal/provider/shared_validators.h"
#include "tfplugin/framework/data.h"
#include "tfplugin/framework/validators.h"

namespace provider {

namespace fw = framework;

namespace {

const char* const kDescription =
    "The Virtual Data Center projects of the account: active, suspended and those being set up, including those "
    "ordered in the client area; closed projects are not listed. It needs an account key (no `project_id` is "
    "needed for it); a project key is answered with `account_key_required`. Projects come in the order of their "
    "ids, oldest first, and the labels of a project alphabetically without regard to letter case.";

// Called by Schema and again by read, which takes the list's element type from it. The keys must
// match the names projectEntryModel binds, or the built list would not fit the declared attribute.
std::map<std::string, fw::Attribute> entryAttrs() {
  std::map<std::string, fw::Attribute> a;
  a["id"] = described(fw::Int64Attribute().Computed(),
                      "ID of the project - the value for `project_id` of a provider configuration.");
  a["name"] = described(fw::StringAttribute().Computed(), "Name of the project.");
  a["status"] = described(fw::StringAttribute().Computed(),
                          "`Active`, `Suspended`, or `Pending` while a new project is being set up.");
  a["labels"] = described(fw::ListAttribute(fw::Type::String()).Computed(),
                          "Labels of the project, alphabetically without regard to letter case.");
  a["created_at"] = described(fw::StringAttribute().Computed(), "When the project was created (RFC 3339).");
  return a;
}

// Labels keep the client's order. A project without labels gets an empty list, not null, which the
// test expects for the second project.
projectEntryModel entryOf(const klclient::AccountProject& p) {
  projectEntryModel e;
  e.ID = fw::types::Int64Value(p.ID);
  e.Name = fw::types::StringValue(p.Name);
  e.Status = fw::types::StringValue(p.Status);
  std::vector<fw::Value> labels;
  labels.reserve(p.Labels.size());
  for (const auto& l : p.Labels) labels.push_back(fw::Value::String(l));
  e.Labels = fw::Value::List(fw::Type::String(), std::move(labels));
  // A missing or empty creation time becomes null rather than an empty string.
  e.CreatedAt = p.CreatedAt && !p.CreatedAt->empty() ? fw::types::StringValue(*p.CreatedAt) : fw::types::String::Null();
  return e;
}

class projectsDataSource final : public DataSourceSkeleton<projectsModel> {
 public:
  // projectNotFound stays false, so a not_found from the listing is reported as a plain read
  // failure under this summary, not as an unavailable project.
  projectsDataSource()
      : DataSourceSkeleton({.typeSuffix = "_projects", .readFailure = "Could not list the projects of the account"}) {}

  void Schema(fw::DataSourceSchemaResponse& resp) override {
    auto& s = describedBlock(resp.schema, kDescription);
    // No reserved-prefix check here: the filter only reads.
    s.attributes["label"] =
        described(fw::StringAttribute().Optional(),
                  "Only projects that carry this label (letter case does not matter).")
            .Validators({fw::stringvalidator::UTF8LengthBetween(1, 50),
                         matchesPattern(patterns().projectLabelPattern,
                                        "must consist of Latin letters, digits, dot, underscore and dash")});
    s.attributes["projects"] = described(fw::ListNestedAttribute(entryAttrs()).Computed(), "The projects, by id.");
  }

 protected:
  // With no label configured, the test shows no query string is sent. A client error goes back to
  // the skeleton unchanged, which adds it under readFailure and leaves state unwritten.
  base::Error read(const Call& call, projectsModel& m, fw::Diagnostics& diags) override {
    // Matching the label is the platform's work; the answer is kept as is.
    auto projects = call.client.AccountProjectList(call.ctx, m.Label.ValueString());
    if (!projects.ok()) return projects.error();
    std::vector<projectEntryModel> rows;
    rows.reserve(projects->size());
    for (const auto& p : *projects) rows.push_back(entryOf(p));
    // ListFrom adds any conversion problem to diags. The skeleton checks diags after a clean
    // return and then skips writing state.
    const fw::Type element = fw::ListNestedAttribute(entryAttrs()).ValueType().element();
    m.Projects = fw::ListFrom(element, rows, diags);
    return {};
  }
};

}  // namespace

std::unique_ptr<fw::DataSource> NewProjectsDataSource() { return std::make_unique<projectsDataSource>(); }

}  // namespace provider
