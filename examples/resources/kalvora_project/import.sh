# A project is imported by its ID (listed by GET /v1/projects or the kalvora_projects data source).
terraform import kalvora_project.shop 4211
