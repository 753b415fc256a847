# Needs an account key; the key issued here belongs to one project only.
resource "kalvora_project" "ci" {
  name = "ci"
}

resource "kalvora_project_token" "pipeline" {
  project_id      = kalvora_project.ci.id
  name            = "pipeline"
  scope           = "rw"
  expires_in_days = 90
}

output "pipeline_key" {
  value     = kalvora_project_token.pipeline.secret
  sensitive = true
}
