resource "kalvora_object_storage_access_key" "ci" {
  provider = kalvora.s3

  # Rotating with terraform apply -replace: the new key must exist before the
  # old one is deleted, since a project keeps at least one key.
  lifecycle {
    create_before_destroy = true
  }
}

output "ci_access_key_id" {
  value = kalvora_object_storage_access_key.ci.access_key_id
}

output "ci_secret_access_key" {
  value     = kalvora_object_storage_access_key.ci.secret_access_key
  sensitive = true
}
