# Object storage lives in a project of its own: its resources take a provider
# configuration with an alias and that project's token.
provider "kalvora" {
  alias = "s3"
  token = var.object_storage_token
}

variable "object_storage_token" {
  type      = string
  sensitive = true
}

resource "kalvora_object_storage_bucket" "logs" {
  provider = kalvora.s3
  name     = "acme-logs"
}

resource "kalvora_object_storage_bucket" "archive" {
  provider    = kalvora.s3
  name        = "acme-archive"
  object_lock = true
}
