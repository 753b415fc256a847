terraform {
  required_providers {
    kalvora = {
      source  = "registry.terraform.io/kalvora/kalvora"
      version = "0.11.0"
    }
  }
}

# An account key, read from KALVORA_TOKEN: projects are managed above any
# one project.
provider "kalvora" {}
