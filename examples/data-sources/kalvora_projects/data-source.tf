# Needs an account key; no project_id is needed.
data "kalvora_projects" "prod" {
  label = "prod"
}

output "prod_project_ids" {
  value = [for p in data.kalvora_projects.prod.projects : p.id]
}
