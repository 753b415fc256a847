// kalvora_projects: the Virtual Data Center projects of the account, listed
// with an account key, optionally only those carrying one label.
#pragma once

#include <memory>

#include "tfplugin/framework/datasource.h"
#include "tfplugin/framework/types.h"

namespace provider {

struct projectEntryModel {
  framework::types::Int64 ID;
  framework::types::String Name;
  framework::types::String Status;
  framework::Value Labels;  // list of strings, in the platform's order
  framework::types::String CreatedAt;

  template <class B>
  void Bind(B& b) {
    b("id", ID);
    b("name", Name);
    b("status", Status);
    b("labels", Labels);
    b("created_at", CreatedAt);
  }
};

struct projectsModel {
  framework::types::String Label;
  framework::Value Projects;

  template <class B>
  void Bind(B& b) {
    b("label", Label);
    b("projects", Projects);
  }
};

std::unique_ptr<framework::DataSource> NewProjectsDataSource();

}  // namespace provider
