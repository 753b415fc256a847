resource "kalvora_object_storage_service_account" "uploader" {
  provider = kalvora.s3
  name     = "uploader"
  bucket   = kalvora_object_storage_bucket.logs.name
  access   = "write"
}

output "uploader_secret_access_key" {
  value     = kalvora_object_storage_service_account.uploader.secret_access_key
  sensitive = true
}
