# The bucket the account may write to.
resource "kalvora_object_storage_bucket" "logs" {
  provider = kalvora.s3
  name     = "acme-logs"
}
