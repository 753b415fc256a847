terraform {
  required_providers {
    kalvora = {
      source  = "registry.terraform.io/kalvora/kalvora"
      version = "0.11.0"
    }
  }
}

# Object storage lives in a project of its own: its resources take a
# provider configuration with an alias and that project's token.
provider "kalvora" {
  alias = "s3"
  token = var.object_storage_token
}

variable "object_storage_token" {
  type      = string
  sensitive = true
}
